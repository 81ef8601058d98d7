#pragma once
// JSON sources as the preview's editor sees them: every value with its place in the text,
// so that an edit replaces only the values it changes and the rest of the file (key order,
// spacing, line breaks) stays as it was written.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "editor_script.h"

namespace stagewright {

struct JsonSpanNode {
  // Made where the node is complete: the members' pairs hold nodes themselves.
  JsonSpanNode();
  JsonSpanNode(const JsonSpanNode&);
  JsonSpanNode(JsonSpanNode&&) noexcept;
  JsonSpanNode& operator=(const JsonSpanNode&);
  JsonSpanNode& operator=(JsonSpanNode&&) noexcept;
  ~JsonSpanNode();

  enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
  TextSpan span;
  double number = 0;
  std::string string;  // kString, escapes undone
  std::vector<std::pair<std::string, JsonSpanNode>> members;  // kObject, in the text's order
  std::vector<JsonSpanNode> items;                            // kArray

  const JsonSpanNode* Member(const std::string& name) const;
};

// The text as a tree of values with their places; nullopt when it is not JSON.
std::optional<JsonSpanNode> ReadJsonSpans(const std::string& text);

// A float as a JSON number that reads back (through a double) to the same float.
std::string JsonFloatText(float value);

}  // namespace stagewright
