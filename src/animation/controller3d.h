#pragma once
// Three-component controllers: a vector (x, y, z) for a time, either from keys of their
// own (key form) or from one scalar controller per component (component form).
#include <cstdint>
#include <memory>
#include <vector>

#include "animation/controller.h"
#include "datastore/byte_reader.h"
#include "platform/d3dx/math.h"

namespace animation {

using d3dx::Matrix;
using d3dx::Quaternion;
using d3dx::Vector3;

// One key. In files it is 37 packed bytes in field order (type, value, value1, value2);
// in memory it is naturally aligned.
struct VectorKey {
  uint8_t type = Step;   // KeyCurve of the outgoing segment
  float value[3] = {};   // x, y, z at the key's time
  float value1[3] = {};  // Bezier: first control point; Hermite: start tangent
  float value2[3] = {};  // Bezier: second control point; Hermite: end tangent
};
inline constexpr size_t kVectorKeyBytes = 37;

class Controller3DBase {
 public:
  virtual ~Controller3DBase() = default;
  // Rotation controllers that hold quaternions override this; the base gives identity.
  virtual void EvaluateQuaternion(int time, Quaternion& out);
  virtual void Evaluate(int time, Vector3& out) = 0;
  virtual bool IsQuaternion() const { return false; }
  virtual bool IsConstant() const = 0;
  virtual std::unique_ptr<Controller3DBase> Clone() const = 0;
};

class Controller3D : public Controller, public Controller3DBase {
 public:
  // Key form with one Step key at time 0 holding d.
  explicit Controller3D(const Vector3& d = {});
  Controller3D(const Controller3D& other);
  Controller3D& operator=(const Controller3D& other);
  ~Controller3D() override;

  void Evaluate(int time, Vector3& out) override;
  Vector3 Evaluate(int time) {
    Vector3 out;
    Evaluate(time, out);
    return out;
  }
  bool IsConstant() const override;
  std::unique_ptr<Controller3DBase> Clone() const override;

  // Reads the binary form; d is the value (or, per component, the default) when nothing
  // is stored. Returns the high four bits of the header (the Euler order of rotations).
  // Throws "Invalid 3D controller" for a bad header, "Damaged data" when truncated.
  int ReadBinary(ByteReader& reader, const Vector3& d);

  // Key form with the given keys (times ascending, at least one key); for tools and tests.
  void SetKeys(std::vector<int32_t> times, std::vector<VectorKey> keys);
  // Component form with the given tracks; a null track leaves its component at 0.
  void SetTracks(std::unique_ptr<Controller1D> x, std::unique_ptr<Controller1D> y,
                 std::unique_ptr<Controller1D> z);

  bool KeyForm() const { return keyForm_; }
  const std::vector<int32_t>& Times() const { return times_; }
  const std::vector<VectorKey>& Keys() const { return keys_; }
  const Controller1D* Track(int component) const { return tracks_[component].get(); }

 private:
  void ComputeCoefficients(int segment);

  std::vector<int32_t> times_;
  int32_t cachedSegment_ = 0;
  // Where the next segment search starts: the last segment evaluated, of any curve, so
  // that step and linear runs are found in a step or two as well. For ascending times
  // the search finds the same segment from any start.
  int32_t searchStart_ = -1;
  bool keyForm_ = true;
  std::vector<VectorKey> keys_;
  // Rows: the x^3, x^2, x and constant coefficient vectors of segment cachedSegment_.
  Matrix coefficients_;
  std::unique_ptr<Controller1D> tracks_[3];
};

}  // namespace animation
