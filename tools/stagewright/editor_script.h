#pragma once
// script.txt as the preview's editor sees it: every command line with the place of each of
// its words in the file's text, so that an edit rewrites exactly the words it changes and
// leaves comments, order, spacing and every other line as they stand.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "timeline/script_text.h"

namespace stagewright {

// A stretch of the file's text, [begin, end).
struct TextSpan {
  size_t begin = 0, end = 0;
};

struct ScriptParam {
  enum Kind { kInt, kFloat, kText, kKeys } kind = kInt;
  TextSpan value;  // the number, the quoted text, or the inside of keys(...)
  int64_t integer = 0;
  float real = 0;
  std::string text;
  std::vector<ControllerKeyBits> keys;  // kKeys
  std::vector<TextSpan> keyPieces;      // kKeys: each key's words, blanks trimmed
};

struct ScriptCommand {
  int line = 0;  // 1-based
  TextSpan timeWord;
  int32_t time = 0;
  int kind = -1;  // the kind id, -1 for a kind word that names none
  std::vector<ScriptParam> params;

  // Animate's fields (kind 2), 0 or empty where the parameter is missing or of another kind.
  bool IsAnimate() const;
  std::string EffectName() const;
  int32_t Int(size_t param) const;
};

// The command lines of a script text that read as such; other lines (comments, raw records,
// lines with mistakes) are passed over, CompileScript reports those.
std::vector<ScriptCommand> ReadScriptCommands(const std::string& text);

// The text with one command's time rewritten (in the form its time word had: m:ss:mmm or
// milliseconds).
std::string WithCommandTime(const std::string& text, const ScriptCommand& command, int32_t time);
// The text with an int parameter's number rewritten.
std::string WithIntParam(const std::string& text, const ScriptParam& param, int32_t value);
// The text with a float parameter's number rewritten.
std::string WithFloatParam(const std::string& text, const ScriptParam& param, float value);
// The text with a keys(...) parameter's keys replaced; only the keys that differ are
// rewritten (an added or removed key touches its own place only).
std::string WithKeys(const std::string& text, const ScriptParam& param, const std::vector<ControllerKeyBits>& keys);

// One key as keys(...) writes it: TIME TYPE VALUE [VALUE1 VALUE2].
std::string KeyPieceText(const ControllerKeyBits& key);

}  // namespace stagewright
