#pragma once
// Builds controller records in their binary file form (little-endian), field by field,
// so that tests show the bytes that matter.
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace testsupport {

struct ControllerBytes {
  std::vector<uint8_t> bytes;

  ControllerBytes& U8(uint8_t v) {
    bytes.push_back(v);
    return *this;
  }
  ControllerBytes& U16(uint16_t v) { return Raw(&v, 2); }
  ControllerBytes& I32(int32_t v) { return Raw(&v, 4); }
  ControllerBytes& F32(float v) { return Raw(&v, 4); }
  ControllerBytes& Times(std::initializer_list<int32_t> times) {
    for (int32_t t : times) I32(t);
    return *this;
  }
  // A 13-byte scalar key.
  ControllerBytes& ScalarKey(uint8_t type, float value, float value1 = 0, float value2 = 0) {
    return U8(type).F32(value).F32(value1).F32(value2);
  }
  // A 37-byte vector key.
  ControllerBytes& VectorKey(uint8_t type, std::initializer_list<float> value,
                             std::initializer_list<float> value1 = {0, 0, 0},
                             std::initializer_list<float> value2 = {0, 0, 0}) {
    U8(type);
    for (auto list : {value, value1, value2})
      for (float f : list) F32(f);
    return *this;
  }
  // A scalar controller holding one constant value.
  ControllerBytes& ConstantScalar(float value) { return U8(0).U16(1).I32(0).ScalarKey(1, value); }
  // A key-form vector controller holding one constant vector.
  ControllerBytes& ConstantVector(float x, float y, float z, uint8_t high = 0) {
    return U8(static_cast<uint8_t>(high << 4 | 1)).U16(1).I32(0).VectorKey(1, {x, y, z});
  }
  ControllerBytes& Append(const ControllerBytes& other) {
    bytes.insert(bytes.end(), other.bytes.begin(), other.bytes.end());
    return *this;
  }

 private:
  ControllerBytes& Raw(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    bytes.insert(bytes.end(), b, b + n);
    return *this;
  }
};

}  // namespace testsupport
