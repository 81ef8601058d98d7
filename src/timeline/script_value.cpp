/*
 * Decodes packed parameter bytes into values and fills the integer and real views of each one up
 * front, so readers never convert. ParseParams picks a conversion by tag byte and appends the
 * result in stored order. Out-of-range numbers are clamped or turned into infinity on the way in,
 * and ParamList answers an index past its end with an empty value.
 */
#include "timeline/script_value.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Float to int truncating toward zero; values beyond the int range saturate and NaN
// gives 0 instead of undefined behaviour.
int32_t TruncateToInt(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return INT32_MAX;
  if (value <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(value);
}

float NarrowToFloat(double value) {
  // Casting a double beyond float's range is undefined, so the range is tested first: 1e39 becomes
  // infinity.
  if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
  constexpr double kMax = std::numeric_limits<float>::max();
  if (value > kMax) return std::numeric_limits<float>::infinity();
  if (value < -kMax) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

}  // namespace

ScriptValue ScriptValue::FromInt(int32_t value) {
  // The real view rounds above 2^24: 16777217 reads as 16777216.0.
  return ScriptValue{{}, value, static_cast<float>(value), ValueForm::kInt};
}

ScriptValue ScriptValue::FromFloat(float value) {
  return ScriptValue{{}, TruncateToInt(value), value, ValueForm::kFloat};
}

ScriptValue ScriptValue::FromText(std::string text) {
  ScriptValue result;
  // The conversions stop at the first NUL, as they would on the terminated copy.
  const char* start = text.c_str();
  // The two views parse separately: "12.7" gives 12 and 12.7, while "1e3" gives 1 and 1000.
  long long integer = std::strtoll(start, nullptr, 10);
  if (integer > INT32_MAX) integer = INT32_MAX;
  if (integer < INT32_MIN) integer = INT32_MIN;
  result.asInt = static_cast<int32_t>(integer);
  result.asFloat = NarrowToFloat(std::strtod(start, nullptr));
  // start points into text, so the move must follow both conversions.
  result.text = std::move(text);
  result.form = ValueForm::kText;
  return result;
}

const ScriptValue& ParamList::operator[](size_t index) const {
  // Shared by all lists, so the returned reference stays valid after the call.
  static const ScriptValue empty;
  return index < values_.size() ? values_[index] : empty;
}

ParamList ParamList::Tail(size_t index) const {
  if (index >= values_.size()) return {};
  return ParamList(std::vector<ScriptValue>(values_.begin() + static_cast<std::ptrdiff_t>(index), values_.end()));
}

ParamList ParseParams(std::span<const uint8_t> bytes) {
  ParamList params;
  size_t at = 0;
  const size_t size = bytes.size();
  while (at < size) {
    const uint8_t tag = bytes[at++];
    if (tag == kFloatTag || tag == kIntTag) {
      // at never exceeds size, so the unsigned subtraction cannot wrap.
      if (size - at < 4) {
        params.push_back({});
        // Only the tag is consumed: FF 01 41 gives one empty value here, then 01 41 is read as a
        // text length of 321, giving a second.
        continue;
      }
      uint32_t raw = uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
                     uint32_t(bytes[at + 3]) << 24;
      at += 4;
      if (tag == kIntTag) {
        params.push_back(ScriptValue::FromInt(static_cast<int32_t>(raw)));
      } else {
        float value;
        std::memcpy(&value, &raw, sizeof value);
        params.push_back(ScriptValue::FromFloat(value));
      }
      continue;
    }
    // Text: the tag is the high byte of a big-endian length.
    if (at >= size) {
      params.push_back({});
      continue;
    }
    // Bytes 01 2C mean 300 characters.
    const size_t length = size_t(tag) * 256 + bytes[at++];
    if (size - at < length) {
      params.push_back({});
      continue;
    }
    params.push_back(ScriptValue::FromText(std::string(reinterpret_cast<const char*>(bytes.data() + at), length)));
    at += length;
  }
  return params;
}
