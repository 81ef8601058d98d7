#pragma once
// The transform of one scene object: position, rotation (animated Euler angles, animated
// roll or a fixed rest rotation) and scale, multiplied into a matrix stack each frame.
#include <memory>

#include "animation/controller.h"
#include "animation/controller3d.h"
#include "datastore/byte_reader.h"
#include "platform/d3dx/math.h"
#include "platform/d3dx/matrix_stack.h"

namespace animation {

// The rest pose stored in an object record: ten floats.
struct RestPose {
  Vector3 position;
  Vector3 axis;      // rotation axis
  float angle = 0;   // rotation angle in radians
  Vector3 scale;
};

// How the rotation of a TMController is given.
enum RotationMode : int {
  kEulerRotation = 0,  // animated Euler angles (rotation controller)
  kRollRotation = 1,   // animated roll angle (roll controller)
  kRestRotation = 2,   // fixed rest rotation and rest roll
};

class TMController {
 public:
  TMController();
  TMController(const TMController& other);
  TMController& operator=(const TMController& other);
  TMController(TMController&&) noexcept = default;
  TMController& operator=(TMController&&) noexcept = default;
  ~TMController();

  // Reads the three transform controllers of an object record. rollForm: the rotation
  // is stored as a scalar roll (objects aimed at a target) instead of Euler angles.
  void ReadBinary(ByteReader& reader, const RestPose& rest, bool rollForm);

  // top := scale * rotation * translation * top. Throws when the rotation is a roll.
  void Apply(int time, d3dx::MatrixStack& stack);
  // top := translation * top; returns the roll angle. Throws when the rotation is Euler.
  float ApplyWithRoll(int time, d3dx::MatrixStack& stack);

  std::unique_ptr<Controller3D> position;
  std::unique_ptr<Controller3D> rotation;
  std::unique_ptr<Controller3D> scale;
  Controller1D roll{0.0f};
  int eulerOrder = 0;
  Matrix restRotation;  // identity until read
  float restRoll = 0;
  int rotationMode = kEulerRotation;
  // The x Euler angle of the last Euler Apply, or the last animated roll; billboards turn by it.
  float spin = 0;

 private:
  // The inputs and result of the last Apply of a rest rotation.
  struct RestMemo {
    Matrix top, rotation;
    Vector3 position, scaling;
    bool hasPosition = false, hasScale = false;
    Matrix result;
  };
  std::unique_ptr<RestMemo> restMemo_;
};

}  // namespace animation
