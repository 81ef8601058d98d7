#include "support/script_writer.h"

#include <cstring>

namespace testsupport {
namespace {

void PutInt(Bytes& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

Bytes IntParam(int32_t value) {
  Bytes out{0xFF};
  PutInt(out, static_cast<uint32_t>(value));
  return out;
}

Bytes FloatParam(float value) {
  uint32_t raw;
  std::memcpy(&raw, &value, 4);
  Bytes out{0xFE};
  PutInt(out, raw);
  return out;
}

Bytes TextParam(const std::string& text) {
  Bytes out{static_cast<uint8_t>(text.size() >> 8), static_cast<uint8_t>(text.size() & 0xFF)};
  for (char c : text) out.push_back(static_cast<uint8_t>(c));
  return out;
}

Bytes ScriptRecord(int8_t kind, int32_t time, const std::vector<Bytes>& params) {
  Bytes payload{static_cast<uint8_t>(kind)};
  PutInt(payload, static_cast<uint32_t>(time));
  for (const Bytes& p : params) payload.insert(payload.end(), p.begin(), p.end());
  return RawRecord(static_cast<int32_t>(payload.size()), payload);
}

Bytes RawRecord(int32_t length, const Bytes& payload) {
  Bytes out;
  PutInt(out, static_cast<uint32_t>(length));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Bytes Concat(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace testsupport
