#pragma once
// Keyed scalar controllers: animated numbers evaluated at an integer millisecond time.
// Each key starts a segment (Bezier, step, linear or Hermite) that runs to the next key.
// Two stored forms: a text record (scripts) and a packed binary form (scene files).
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "datastore/byte_reader.h"
#include "datastore/key_value_record.h"

namespace animation {

static_assert(std::endian::native == std::endian::little,
              "binary controllers are read from little-endian files as they stand");

// Tag shared by the scalar and the three-component controllers.
class Controller {};

// Curve of the segment that leaves a key. Any code above Hermite behaves as Hermite.
enum KeyCurve : uint8_t {
  Bezier = 0,
  Step = 1,
  Linear = 2,
  Hermite = 3,
};

// One key. In files it is 13 packed bytes in field order (type, value, value1, value2);
// in memory it is naturally aligned so that its floats can be used freely.
struct ScalarKey {
  uint8_t type = Step;  // KeyCurve of the outgoing segment
  float value = 0;      // value at the key's time
  float value1 = 0;     // Bezier: first control point; Hermite: start tangent
  float value2 = 0;     // Bezier: second control point; Hermite: end tangent
};
inline constexpr size_t kScalarKeyBytes = 13;

// Cubic coefficients of one segment: value = a*x^3 + b*x^2 + c*x + d, x in [0, 1).
struct CubicCoefficients {
  float a = 0, b = 0, c = 0, d = 0;
};

// The coefficients of the cubic through (p0, s1, s2, p1) for a segment of the given curve:
// Bezier control points for Bezier, start and end tangents for every other type.
CubicCoefficients CubicSegment(uint8_t type, float p0, float s1, float s2, float p1);

class Controller1DBase : public SELFPACKING {
 public:
  ~Controller1DBase() override = default;
  // The value at a time; never fails.
  virtual void Evaluate(int time, float& out) = 0;
  virtual std::unique_ptr<Controller1DBase> Clone() const = 0;
  virtual bool IsConstant() const { return false; }
};

class Controller1D : public Controller1DBase, public Controller {
 public:
  // One Step key at time 0 holding d.
  explicit Controller1D(float d = 0);

  void Evaluate(int time, float& out) override;
  float Evaluate(int time) {
    float out;
    Evaluate(time, out);
    return out;
  }
  std::unique_ptr<Controller1DBase> Clone() const override;
  bool IsConstant() const override { return keys_.size() < 2; }

  // Back to the single Step key of construction.
  void Reset(float d);

  // Text form: a "Controller1D" record with one nested record per key.
  std::string Pack() const override;
  // Reads the text form; unusable text yields the constant 0. Never fails.
  void Unpack(const std::string& text) override;

  // Binary form; d is the value when the stored controller has no keys.
  // Throws "Invalid 1D controller" for a bad header, "Damaged data" when truncated.
  void ReadBinary(ByteReader& reader, float d);

  // Replaces the keys (times ascending, at least one key); for tools and tests.
  void SetKeys(std::vector<int32_t> times, std::vector<ScalarKey> keys);

  const std::vector<int32_t>& Times() const { return times_; }
  const std::vector<ScalarKey>& Keys() const { return keys_; }

 private:
  void ComputeCoefficients(int segment);

  std::vector<int32_t> times_;
  int32_t cachedSegment_ = 0;
  // Where the next segment search starts: the last segment evaluated, of any curve, so
  // that step and linear runs are found in a step or two as well. For ascending times
  // the search finds the same segment from any start.
  int32_t searchStart_ = -1;
  std::vector<ScalarKey> keys_;
  CubicCoefficients coefficients_;
};

// Finds the segment i with times[i] <= t < times[i+1], walking forward from the segment
// after start, then back. Requires times[0] < t < times[n-1]; the result is then a valid
// segment start (0 .. n-2) from any start and whatever order the times are in.
int FindSegment(const int32_t* times, int count, int start, int time);

// Position of a time inside segment [t0, t1), in single precision.
inline float SegmentPosition(int32_t t0, int32_t t1, int time) {
  // Differences in 64 bits: extreme key times must not overflow.
  return static_cast<float>(int64_t{time} - t0) / static_cast<float>(int64_t{t1} - t0);
}

}  // namespace animation
