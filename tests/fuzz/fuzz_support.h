#pragma once
// What the fuzz targets share: a headless device for the readers that make resources, and
// the exceptions the player's readers are allowed to end with.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace gfx {
class Device;
}

namespace fuzz {

// The process-wide 64 x 64 headless device (SDL offscreen, llvmpipe), with the display
// object filled from it as the player does at start-up; made on first use.
gfx::Device* SharedDevice();

// Several named files in one input, for targets that read a set of data files: each file is
// a name-length byte, the name, a 32-bit little-endian size and the bytes (a size past the
// end takes what is left). JoinFiles writes that form for the seeds.
using NamedFiles = std::vector<std::pair<std::string, std::vector<uint8_t>>>;
NamedFiles SplitFiles(const uint8_t* data, size_t size);
std::vector<uint8_t> JoinFiles(const NamedFiles& files);

// Prints a reader's refusal when CORVALITH_FUZZ_VERBOSE is set (to see what an input gets).
void Refused(const std::string& message);

// A file holding the bytes, rewritten on each call (one path per process).
std::string WriteTempFile(const uint8_t* data, size_t size, const char* suffix = "");

}  // namespace fuzz

// Runs the statement; the refusals the readers raise with a message of their own (a string, a
// C string, a PanException or another runtime_error) end the input cleanly. A logic_error
// (out_of_range from at(), length_error, ...) or bad_alloc is a fault: it escapes and the
// fuzzer reports it.
#define FUZZ_EXPECT_REFUSAL(...)              \
  try {                                       \
    __VA_ARGS__;                              \
  } catch (const std::string& text) {         \
    fuzz::Refused(text);                      \
  } catch (const char* text) {                \
    fuzz::Refused(text);                      \
  } catch (const std::runtime_error& error) { \
    fuzz::Refused(error.what());              \
  }
