/*
 * Evaluates a scalar animated by keys: times outside the key range give the first or last value,
 * times inside a stepped, blended or cubic one. SetKeys, Unpack and ReadBinary each replace times_
 * and keys_ together and reset the evaluation state. Evaluate then locates the segment with
 * FindSegment and, for cubic curves, reuses coefficients_ while cachedSegment_ names that segment.
 * Because evaluation writes this state, calls on one controller from several threads need outside
 * locking.
 */
#include "animation/controller.h"

#include <cstring>
#include <stdexcept>
#include <utility>

namespace animation {

namespace {

// Basis matrices applied to the row (p0, s1, s2, p1), giving (a, b, c, d).
constexpr float kBezierBasis[4][4] = {
    {-1, 3, -3, 1},
    {3, -6, 3, 0},
    {-3, 3, 0, 0},
    {1, 0, 0, 0},
};
constexpr float kHermiteBasis[4][4] = {
    {2, -3, 0, 1},
    {1, -2, 1, 0},
    {1, -1, 0, 0},
    {-2, 3, 0, 0},
};

template <typename T>
T ReadValue(ByteReader& reader) {
  T value;
  reader.ReadBytes(&value, sizeof value);
  return value;
}

}  // namespace

CubicCoefficients CubicSegment(uint8_t type, float p0, float s1, float s2, float p1) {
  const auto& m = type == Bezier ? kBezierBasis : kHermiteBasis;
  // Row vector times matrix, summed in row order.
  CubicCoefficients c;
  // Example for Hermite with p0 = 0, both tangents 0 and p1 = 10: a = -20, b = 30, c = 0, d = 0,
  // so x = 0.5 gives -2.5 + 7.5 = 5.
  c.a = p0 * m[0][0] + s1 * m[1][0] + s2 * m[2][0] + p1 * m[3][0];
  c.b = p0 * m[0][1] + s1 * m[1][1] + s2 * m[2][1] + p1 * m[3][1];
  c.c = p0 * m[0][2] + s1 * m[1][2] + s2 * m[2][2] + p1 * m[3][2];
  c.d = p0 * m[0][3] + s1 * m[1][3] + s2 * m[2][3] + p1 * m[3][3];
  return c;
}

// With times 0, 100, 200, 300 and time 150, start -1 walks j up to 2 and returns 1; start 2 begins
// at j = 3, steps back from 2 and also returns 1. Where ascending keys share a time, the last of
// them is chosen.
int FindSegment(const int32_t* times, int count, int start, int time) {
  int j = start + 1;
  if (j < 0) j = 0;
  while (j < count && times[j] <= time) ++j;
  int i = j - 1;
  // A start beyond the end would index past times. Clamped to the last key, whose time is above
  // the one sought, the walk then steps back at least once.
  if (i > count - 1) i = count - 1;
  while (i > 0 && times[i] > time) --i;
  return i;
}

Controller1D::Controller1D(float d) { Reset(d); }

void Controller1D::Reset(float d) {
  times_.assign(1, 0);
  keys_.assign(1, ScalarKey{Step, d, 0, 0});
  cachedSegment_ = 0;
  searchStart_ = -1;
}

void Controller1D::SetKeys(std::vector<int32_t> times, std::vector<ScalarKey> keys) {
  if (times.empty() || times.size() != keys.size())
    throw std::invalid_argument("a controller needs one time per key and at least one key");
  times_ = std::move(times);
  keys_ = std::move(keys);
  // The coefficients may belong to an old segment with the same index, so the cache has to be
  // dropped along with the keys.
  cachedSegment_ = -1;
  searchStart_ = -1;
}

void Controller1D::ComputeCoefficients(int segment) {
  cachedSegment_ = segment;
  // The last key has no outgoing segment. Evaluate does not ask for it, but ReadBinary does after
  // loading a single key.
  if (segment < 0 || segment + 1 >= static_cast<int>(keys_.size())) return;
  const ScalarKey& k = keys_[segment];
  coefficients_ = CubicSegment(k.type, k.value, k.value1, k.value2, keys_[segment + 1].value);
}

void Controller1D::Evaluate(int time, float& out) {
  const int n = static_cast<int>(times_.size());
  if (n == 0) {  // unreachable through the public interface; keeps a broken state harmless
    out = 0;
    return;
  }
  // The two end tests establish the precondition of FindSegment. With a single key one of them
  // always holds, so the search and the accesses to i + 1 are not reached.
  if (time <= times_[0]) {
    out = keys_[0].value;
    return;
  }
  if (time >= times_[n - 1]) {
    out = keys_[n - 1].value;
    return;
  }
  const int i = FindSegment(times_.data(), n, searchStart_, time);
  searchStart_ = i;
  const ScalarKey& k = keys_[i];
  if (k.type == Step) {
    out = k.value;
    return;
  }
  const float x = SegmentPosition(times_[i], times_[i + 1], time);
  if (k.type == Linear) {
    out = (1 - x) * k.value + x * keys_[i + 1].value;
    return;
  }
  // searchStart_ also follows step and linear segments, so only cachedSegment_ tells which segment
  // the coefficients belong to.
  if (i != cachedSegment_) ComputeCoefficients(i);
  const CubicCoefficients& c = coefficients_;
  out = c.a * x * x * x + c.b * x * x + c.c * x + c.d;
}

std::unique_ptr<Controller1DBase> Controller1D::Clone() const {
  return std::make_unique<Controller1D>(*this);
}

std::string Controller1D::Pack() const {
  KeyValueRecord record;
  record.Set("Type", "Controller1D");
  for (size_t i = 0; i < keys_.size(); ++i) {
    const ScalarKey& k = keys_[i];
    const int32_t time = times_[i];
    const float value = k.value, value1 = k.value1, value2 = k.value2;
    KeyValueRecord key;
    key.SetBytes("time", &time, 4);
    key.SetBytes("type", &k.type, 1);
    key.SetBytes("value", &value, 4);
    key.SetBytes("value1", &value1, 4);
    key.SetBytes("value2", &value2, 4);
    record.Set(std::to_string(i), key.Serialize());
  }
  return record.Serialize();
}

void Controller1D::Unpack(const std::string& text) {
  times_.clear();
  keys_.clear();
  const KeyValueRecord record(text);
  if (record.Get("Type") == "Controller1D") {
    for (int i = 0;; ++i) {
      const std::string& entry = record.GetAt(i);
      if (entry.empty()) break;
      const KeyValueRecord key(entry);
      int32_t time;
      ScalarKey k;
      float value, value1, value2;
      key.GetBytes("time", &time, 4);
      key.GetBytes("type", &k.type, 1);
      key.GetBytes("value", &value, 4);
      key.GetBytes("value1", &value1, 4);
      key.GetBytes("value2", &value2, 4);
      k.value = value;
      k.value1 = value1;
      k.value2 = value2;
      times_.push_back(time);
      keys_.push_back(k);
    }
  }
  if (keys_.empty()) Reset(0);
  cachedSegment_ = -1;
  searchStart_ = -1;
}

void Controller1D::ReadBinary(ByteReader& reader, float d) {
  const uint8_t header = ReadValue<uint8_t>(reader);
  if ((header & 0x0F) != 0) throw "Invalid 1D controller";
  const uint16_t count = ReadValue<uint16_t>(reader);
  if (count == 0) {
    Reset(d);
    return;
  }
  // Read into fresh vectors so that truncated data leaves this controller as it was.
  std::vector<int32_t> times(count);
  reader.ReadBytes(times.data(), count * sizeof(int32_t));
  std::vector<uint8_t> packed(count * kScalarKeyBytes);
  reader.ReadBytes(packed.data(), packed.size());
  std::vector<ScalarKey> keys(count);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = &packed[i * kScalarKeyBytes];
    keys[i].type = p[0];
    std::memcpy(&keys[i].value, p + 1, 4);
    std::memcpy(&keys[i].value1, p + 5, 4);
    std::memcpy(&keys[i].value2, p + 9, 4);
  }
  times_ = std::move(times);
  keys_ = std::move(keys);
  searchStart_ = -1;
  // Called without comparing cachedSegment_, which may already be 0 for the earlier keys.
  ComputeCoefficients(0);
}

}  // namespace animation
