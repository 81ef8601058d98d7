// stagewright shader assemble|disassemble: vertex and pixel shader 1.x text to the token
// files the player loads (32-bit little-endian words) and back.
#include <cstdio>
#include <exception>
#include <string>

#include "command.h"
#include "platform/d3dx/shader_assembler.h"
#include "support_io.h"

namespace stagewright {
namespace {

// Registers a command that converts shaders between text and a token file, reading the whole input
// and writing the output only once the conversion has succeeded. Both directions share one
// argument shape, and failures are returned through Usage or Fail rather than thrown.
int RunShader(const std::vector<std::string>& args);

const Command kShader = {"shader", "assemble IN -o OUT | disassemble IN -o OUT",
                         "assembles vs.1.1 / ps.1.x shader text into a token file, or writes a token file as text",
                         &RunShader};
const CommandRegistration registration(kShader);

int RunShader(const std::vector<std::string>& args) {
  // The mode is checked here, so whatever passes the assemble branch below must be disassemble.
  if (args.size() != 4 || args[2] != "-o" || (args[0] != "assemble" && args[0] != "disassemble"))
    return Usage(kShader);
  try {
    const std::vector<uint8_t> input = ReadFile(args[1]);
    std::string error;
    if (args[0] == "assemble") {
      std::vector<uint32_t> tokens;
      if (!d3dx::AssembleShader(std::string(input.begin(), input.end()), &tokens, &error))
        return Fail(args[1] + ": " + error);
      std::vector<uint8_t> bytes;
      // Shifting writes the low byte first whatever the host's byte order: 0xFFFE0101 becomes 01
      // 01 FE FF.
      for (uint32_t t : tokens)
        for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(t >> (8 * i)));
      WriteFile(args[3], bytes);
      return 0;
    }
    if (input.size() % 4) return Fail(args[1] + ": not a whole number of 32-bit tokens");
    std::vector<uint32_t> tokens(input.size() / 4);
    // Each byte is widened to uint32_t before the shift, since a plain byte would promote to
    // signed int and 0xFF << 24 does not fit there.
    for (size_t i = 0; i < tokens.size(); ++i)
      tokens[i] = uint32_t(input[4 * i]) | uint32_t(input[4 * i + 1]) << 8 | uint32_t(input[4 * i + 2]) << 16 |
                  uint32_t(input[4 * i + 3]) << 24;
    std::string text;
    if (!d3dx::DisassembleShader(tokens, &text, &error)) return Fail(args[1] + ": " + error);
    WriteFile(args[3], std::vector<uint8_t>(text.begin(), text.end()));
    return 0;
  } catch (...) {
    return Fail(ErrorText(std::current_exception()));
  }
}

}  // namespace
}  // namespace stagewright
