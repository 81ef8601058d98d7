#pragma once
// A readable text form of demo_script.bin, for authoring and checking demos.
//
// One command per line: the time (m:ss:mmm or plain milliseconds), the kind by name
// (Animate, EnableChannel, EnableClear, SetTarget, SetValue, Script, or a number for a
// kind without a name), then the parameters, each typed:
//   int 7    float 0.5    text "Scene"
// Bytes that do not form a whole record (a record cut short, a damaged length, stray
// bytes at the end) are kept as `raw` followed by their hex digits, so that decompiling
// and compiling again gives the original bytes. '#' starts a comment.
//
// A text parameter that holds an animated value (the Controller1D record text) may be
// written as its keys instead: keys(TIME TYPE VALUE [VALUE1 VALUE2], ...), for example
//   keys(0 linear 0, 1200 linear 1)
// TIME in milliseconds, TYPE bezier, step, linear, hermite or a number 0-255; VALUE1 and
// VALUE2 (the curve's shape values) default to 0. Decompiling writes keys(...) only for
// text that is exactly what keys(...) compiles to.
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

std::string DecompileScript(std::span<const uint8_t> bytes);

// A command kind as the text form writes it: its name, or its number when it has none.
std::string CommandKindText(int kind);

// Where a line's bytes start in the compiled file.
struct ScriptLineStart {
  size_t offset = 0;
  int line = 0;  // from 1
};

// Throws ScriptTextError naming the line of the first mistake. lines, when given, receives
// one entry for each line that made bytes, in order, so that a record of the compiled file
// can be traced to its line.
std::vector<uint8_t> CompileScript(const std::string& text, std::vector<ScriptLineStart>* lines = nullptr);
// The line whose bytes hold offset (0 when lines is empty).
int LineOfOffset(const std::vector<ScriptLineStart>& lines, size_t offset);

// A time as the script writes it: m:ss:mmm or plain (signed) milliseconds; nullopt otherwise.
std::optional<int32_t> ParseScriptTime(const std::string& word);

// One key of a Controller1D record; the float values are kept as their bits, so that
// any value, NaN payloads included, passes through unchanged.
struct ControllerKeyBits {
  int32_t time = 0;
  uint8_t type = 0;
  uint32_t value = 0, value1 = 0, value2 = 0;
  bool operator==(const ControllerKeyBits&) const = default;
};

// The Controller1D record text of the keys, as the player's controllers write it.
std::string ControllerRecordText(std::span<const ControllerKeyBits> keys);
// The keys of a record text that is exactly ControllerRecordText of them, else nullopt.
std::optional<std::vector<ControllerKeyBits>> ControllerKeysOf(std::string_view text);
// A float as the script writes it: the shortest decimal that reads back to the same bits,
// or bits:XXXXXXXX when none does.
std::string ScriptFloatText(uint32_t bits);
// "bezier", "step", "linear", "hermite", or the code in decimal.
std::string KeyCurveName(uint8_t type);
// The code of such a name or of a decimal number 0-255.
std::optional<uint8_t> KeyCurveCode(std::string_view name);

class ScriptTextError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
