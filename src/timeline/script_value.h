#pragma once
// Parameters of the demo script: each is held as text, integer and real at once, so a
// command reads whichever view it needs whatever the file stored.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// How a parameter was stored: tools that check a script tell an int from a float or a text
// by it; the player reads only the three views.
enum class ValueForm : uint8_t { kMissing, kInt, kFloat, kText };

struct ScriptValue {
  std::string text;
  int32_t asInt = 0;
  float asFloat = 0.0f;
  ValueForm form = ValueForm::kMissing;  // kMissing: past the list's end, or cut short in the file

  static ScriptValue FromInt(int32_t value);
  static ScriptValue FromFloat(float value);
  // Numbers are read from the text with atoi and atof rules (leading blanks, sign,
  // digits; 0 when there are none).
  static ScriptValue FromText(std::string text);
};

class ParamList {
 public:
  ParamList() = default;
  explicit ParamList(std::vector<ScriptValue> values) : values_(std::move(values)) {}

  // Past the end a command reads an empty parameter (no text, 0, 0.0): records carrying
  // fewer parameters than their kind expects never read outside the list.
  const ScriptValue& operator[](size_t index) const;
  size_t size() const { return values_.size(); }
  bool empty() const { return values_.empty(); }
  void push_back(ScriptValue value) { values_.push_back(std::move(value)); }
  // The parameters from index on, as a list of their own.
  ParamList Tail(size_t index) const;
  const std::vector<ScriptValue>& values() const { return values_; }

 private:
  std::vector<ScriptValue> values_;
};

// Tag bytes of a stored parameter; any smaller first byte starts a text.
constexpr uint8_t kFloatTag = 0xFE;
constexpr uint8_t kIntTag = 0xFF;
constexpr size_t kMaxTextLength = 0xFDFF;

// Reads parameters back to back until the bytes run out. Every tag gives exactly one
// value; a value cut short by the end gives an empty one and the remaining bytes are
// read as further tags.
ParamList ParseParams(std::span<const uint8_t> bytes);
