#pragma once
// Builds demo_script.bin bytes in tests: records of kind, time and tagged parameters.
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

using Bytes = std::vector<uint8_t>;

Bytes IntParam(int32_t value);      // 0xFF + 4 bytes
Bytes FloatParam(float value);      // 0xFE + 4 bytes
Bytes TextParam(const std::string& text);  // big-endian 16-bit length + bytes

// A whole record: length prefix, kind id, time, then the parameter bytes as given.
Bytes ScriptRecord(int8_t kind, int32_t time, const std::vector<Bytes>& params);
// A record with an explicit length prefix and raw payload (damaged files).
Bytes RawRecord(int32_t length, const Bytes& payload);

Bytes Concat(const std::vector<Bytes>& parts);

}  // namespace testsupport
