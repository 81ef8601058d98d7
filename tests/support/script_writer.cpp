/*
 * Serialises script records for tests. Parameters become tagged bytes, ScriptRecord puts kind and
 * time before them, and RawRecord adds the little-endian length prefix. ScriptRecord passes the
 * payload's true size, while a direct call to RawRecord can declare another.
 */
#include "support/script_writer.h"

#include <cstring>

namespace testsupport {
namespace {

void PutInt(ByteVector& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

ByteVector IntParam(int32_t value) {
  ByteVector out{0xFF};
  PutInt(out, static_cast<uint32_t>(value));
  return out;
}

ByteVector FloatParam(float value) {
  uint32_t raw;
  std::memcpy(&raw, &value, 4);
  ByteVector out{0xFE};
  PutInt(out, raw);
  return out;
}

// The high length byte comes first, so 300 characters start with 1, 44. Text must stay under
// 0xFE00 bytes, or that first byte would equal a number tag.
ByteVector TextParam(const std::string& text) {
  ByteVector out{static_cast<uint8_t>(text.size() >> 8), static_cast<uint8_t>(text.size() & 0xFF)};
  for (char c : text) out.push_back(static_cast<uint8_t>(c));
  return out;
}

ByteVector ScriptRecord(int8_t kind, int32_t time, const std::vector<ByteVector>& params) {
  ByteVector payload{static_cast<uint8_t>(kind)};
  PutInt(payload, static_cast<uint32_t>(time));
  for (const ByteVector& p : params) payload.insert(payload.end(), p.begin(), p.end());
  return RawRecord(static_cast<int32_t>(payload.size()), payload);
}

ByteVector RawRecord(int32_t length, const ByteVector& payload) {
  ByteVector out;
  PutInt(out, static_cast<uint32_t>(length));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

ByteVector Concat(const std::vector<ByteVector>& parts) {
  ByteVector out;
  for (const ByteVector& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace testsupport
