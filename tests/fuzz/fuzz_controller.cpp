// Scalar and transform controllers in both stored forms: the first byte chooses the scalar
// text record (script and material parameters), the scalar binary form, the three-component
// binary form or an object's transform (Euler or roll form), as scene files hold them; the
// rest is the controller. Each one read is evaluated across and beyond its keys.
#include <cstdint>
#include <string>
#include <vector>

#include "animation/controller.h"
#include "animation/controller3d.h"
#include "animation/tm_controller.h"
#include "datastore/byte_reader.h"
#include "fuzz_support.h"
#include "platform/d3dx/matrix_stack.h"

using namespace animation;

namespace {

const int kTimes[] = {INT32_MIN, -1000, -1, 0, 1, 17, 500, 1000, 33333, 1 << 20, INT32_MAX};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0] % 5;
  std::vector<uint8_t> rest(data + 1, data + size);
  if (mode == 0) {
    Controller1D controller;
    controller.Unpack(std::string(rest.begin(), rest.end()));
    for (int t : kTimes) (void)controller.Evaluate(t);
    Controller1D copy;
    copy.Unpack(controller.Pack());
    for (int t : kTimes) (void)copy.Evaluate(t);
    return 0;
  }
  ByteReader reader(std::move(rest));
  FUZZ_EXPECT_REFUSAL({
    if (mode == 1) {
      Controller1D controller;
      controller.ReadBinary(reader, 0.5f);
      for (int t : kTimes) (void)controller.Evaluate(t);
    } else if (mode == 2) {
      Controller3D controller;
      controller.ReadBinary(reader, Vector3{1, 2, 3});
      Quaternion q;
      for (int t : kTimes) {
        (void)controller.Evaluate(t);
        controller.EvaluateQuaternion(t, q);
      }
    } else {
      TMController tm;
      RestPose rest;
      rest.scale = Vector3{1, 1, 1};
      rest.axis = Vector3{0, 1, 0};
      const bool rollForm = mode == 4;
      tm.ReadBinary(reader, rest, rollForm);
      d3dx::MatrixStack stack;
      for (int t : kTimes) {
        if (tm.rotationMode == kEulerRotation) tm.Apply(t, stack);
        else (void)tm.ApplyWithRoll(t, stack);
      }
    }
  });
  return 0;
}
