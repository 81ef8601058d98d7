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
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

std::string DecompileScript(std::span<const uint8_t> bytes);

// Throws ScriptTextError naming the line of the first mistake.
std::vector<uint8_t> CompileScript(const std::string& text);

class ScriptTextError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
