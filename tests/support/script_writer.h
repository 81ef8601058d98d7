#pragma once
// Builds demo_script.bin bytes in tests: records of kind, time and tagged parameters.
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

using ByteVector = std::vector<uint8_t>;

ByteVector IntParam(int32_t value);      // 0xFF + 4 bytes
ByteVector FloatParam(float value);      // 0xFE + 4 bytes
ByteVector TextParam(const std::string& text);  // big-endian 16-bit length + bytes

// A whole record: length prefix, kind id, time, then the parameter bytes as given.
ByteVector ScriptRecord(int8_t kind, int32_t time, const std::vector<ByteVector>& params);
// A record with an explicit length prefix and raw payload (damaged files).
ByteVector RawRecord(int32_t length, const ByteVector& payload);

ByteVector Concat(const std::vector<ByteVector>& parts);

}  // namespace testsupport
