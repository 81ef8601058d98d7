// A JSON reader that keeps places. nlohmann-json reads the sources for building; it keeps no
// places and writes its own layout, so the editor's write-back needs this small one.
#include "editor_json.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace stagewright {
namespace {

// Parses JSON text by recursive descent into a tree whose nodes know their byte range, and formats
// floats for writing back. ReadJsonSpans starts the reader at the root; Value chooses by the first
// character, and Object and Array call Value again for their parts. The methods share the position
// at_, which only moves forward, and a value that fails makes the whole read fail. The text is
// held by reference and must outlive the reader.
class Reader {
 public:
  explicit Reader(const std::string& text) : text_(text) {}

  bool Value(JsonSpanNode& node, int depth) {
    // The root has depth 0. The limit bounds the recursion, so deeply nested text fails instead of
    // using up the stack.
    if (depth > 200) return false;
    Blanks();
    if (at_ >= text_.size()) return false;
    // Taken after the blanks, and the end right after the value's last character, so replacing the
    // span leaves the spacing around it alone.
    node.span.begin = at_;
    const char c = text_[at_];
    bool ok = false;
    if (c == '{') ok = Object(node, depth);
    else if (c == '[') ok = Array(node, depth);
    else if (c == '"') ok = (node.kind = JsonSpanNode::kString, String(node.string));
    else if (Word("true") || Word("false")) ok = (node.kind = JsonSpanNode::kBool, true);
    else if (Word("null")) ok = (node.kind = JsonSpanNode::kNull, true);
    else ok = Number(node);
    node.span.end = at_;
    return ok;
  }
  bool AtEnd() {
    Blanks();
    return at_ == text_.size();
  }

 private:
  // strchr also finds the terminating zero of its list, so the second test is needed to keep a
  // zero byte in the text from passing as a blank.
  void Blanks() {
    while (at_ < text_.size() && std::strchr(" \t\r\n", text_[at_]) && text_[at_]) ++at_;
  }
  bool Take(char c) {
    Blanks();
    if (at_ < text_.size() && text_[at_] == c) return ++at_, true;
    return false;
  }
  // Compares only the start: of "trueish" it takes "true", and the rest then fails at the next
  // separator or at AtEnd.
  bool Word(const char* word) {
    const size_t n = std::strlen(word);
    if (text_.compare(at_, n, word) != 0) return false;
    at_ += n;
    return true;
  }
  bool Number(JsonSpanNode& node) {
    const char* begin = text_.c_str() + at_;
    char* end = nullptr;
    node.number = std::strtod(begin, &end);
    if (end == begin) return false;
    node.kind = JsonSpanNode::kNumber;
    at_ += size_t(end - begin);
    return true;
  }
  bool String(std::string& out) {
    if (!Take('"')) return false;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') return true;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= text_.size()) return false;
      const char e = text_[at_++];
      switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u':
          // Names the editor looks up are plain; a \u escape only has to be passed over.
          if (at_ + 4 > text_.size()) return false;
          out += '?';
          at_ += 4;
          break;
        default: out += e;
      }
    }
    return false;
  }
  bool Object(JsonSpanNode& node, int depth) {
    node.kind = JsonSpanNode::kObject;
    ++at_;
    if (Take('}')) return true;
    // A comma must be followed by another member, so {"a": 1,} fails: String finds no quote after
    // the comma.
    do {
      Blanks();
      std::string name;
      if (!String(name) || !Take(':')) return false;
      JsonSpanNode value;
      if (!Value(value, depth + 1)) return false;
      node.members.emplace_back(std::move(name), std::move(value));
    } while (Take(','));
    return Take('}');
  }
  bool Array(JsonSpanNode& node, int depth) {
    node.kind = JsonSpanNode::kArray;
    ++at_;
    if (Take(']')) return true;
    do {
      JsonSpanNode item;
      if (!Value(item, depth + 1)) return false;
      node.items.push_back(std::move(item));
    } while (Take(','));
    return Take(']');
  }

  const std::string& text_;
  size_t at_ = 0;
};

}  // namespace

JsonSpanNode::JsonSpanNode() = default;
JsonSpanNode::JsonSpanNode(const JsonSpanNode&) = default;
JsonSpanNode::JsonSpanNode(JsonSpanNode&&) noexcept = default;
JsonSpanNode& JsonSpanNode::operator=(const JsonSpanNode&) = default;
JsonSpanNode& JsonSpanNode::operator=(JsonSpanNode&&) noexcept = default;
JsonSpanNode::~JsonSpanNode() = default;

// When a name occurs twice the first one wins. Nodes that are not objects have no members and give
// nullptr. The result points into this node.
const JsonSpanNode* JsonSpanNode::Member(const std::string& name) const {
  for (const auto& [key, value] : members)
    if (key == name) return &value;
  return nullptr;
}

std::optional<JsonSpanNode> ReadJsonSpans(const std::string& text) {
  Reader reader(text);
  JsonSpanNode root;
  if (!reader.Value(root, 0) || !reader.AtEnd()) return std::nullopt;
  return root;
}

std::string JsonFloatText(float value) {
  if (!std::isfinite(value)) return "0";
  // Takes the fewest digits, from six up, that read back to the same float: 0.1f gives "0.1",
  // while 16777216 needs eight, since six would give 16777200. Nine are enough for any finite
  // float.
  for (int precision = 6; precision <= 9; ++precision) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*g", precision, double(value));
    if (float(std::strtod(text, nullptr)) == value) return text;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.9g", double(value));
  return text;
}

}  // namespace stagewright
