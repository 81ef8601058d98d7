/*
 * Checks vector controllers in both of their forms: keys that hold all three components, and a
 * separate scalar track for each component. Scalar controllers serve as the reference for the key
 * form, and small hand-computed values for the rest. The binary tests feed hand-built records
 * through a ByteReader, first well-formed ones and then damaged ones, whose exact error message is
 * compared.
 */
#include "animation/controller3d.h"

#include <gtest/gtest.h>

#include <vector>

#include "datastore/byte_reader.h"
#include "support/controller_bytes.h"
#include "thrown.h"

namespace animation {
namespace {

using testsupport::ControllerBytes;

TEST(Controller3D, KeyFormMatchesScalarControllersPerComponent) {
  std::vector<int32_t> times;
  std::vector<VectorKey> keys;
  std::vector<ScalarKey> component[3];
  for (int i = 0; i < 12; ++i) {
    // Every other key is 40 late, which gives the times 0, 290, 500, 790 and so on up to 2790, so
    // the segments differ in length.
    times.push_back(i * 250 + (i % 2) * 40);
    VectorKey k;
    k.type = static_cast<uint8_t>(i % 5);
    for (int c = 0; c < 3; ++c) {
      k.value[c] = float(i * (c + 1)) - 3 * c;
      k.value1[c] = float((i + c) % 4) - 1.5f;
      k.value2[c] = float((i * c) % 3) + 0.25f;
      component[c].push_back({k.type, k.value[c], k.value1[c], k.value2[c]});
    }
    keys.push_back(k);
  }
  Controller3D controller;
  controller.SetKeys(times, keys);
  Controller1D scalar[3];
  for (int c = 0; c < 3; ++c) scalar[c].SetKeys(times, component[c]);
  std::vector<int> order;
  // Runs from before the first key to past the last one and then back with another step, so
  // evaluation has to work for falling times as well as rising ones.
  for (int t = -100; t < 3000; t += 11) order.push_back(t);
  for (int t = 3000; t > -100; t -= 37) order.push_back(t);
  for (int t : order) {
    const Vector3 v = controller.Evaluate(t);
    EXPECT_NEAR(v.x, scalar[0].Evaluate(t), 1e-4) << t;
    EXPECT_NEAR(v.y, scalar[1].Evaluate(t), 1e-4) << t;
    EXPECT_NEAR(v.z, scalar[2].Evaluate(t), 1e-4) << t;
  }
  EXPECT_FALSE(controller.IsConstant());
}

TEST(Controller3D, ComponentFormInterpolatesEachTrackOnItsOwnKeys) {
  auto track = [](std::vector<int32_t> times, std::vector<float> values) {
    auto c = std::make_unique<Controller1D>();
    std::vector<ScalarKey> keys;
    for (float v : values) keys.push_back({Linear, v, 0, 0});
    c->SetKeys(std::move(times), std::move(keys));
    return c;
  };
  Controller3D controller;
  // At time 50 the x track is halfway through its 100, giving 5, while y has covered a twentieth
  // of its 1000, giving 0.5. One shared set of times could not give both.
  controller.SetTracks(track({0, 100}, {0, 10}), track({0, 1000}, {0, 10}), nullptr);
  const Vector3 v = controller.Evaluate(50);
  EXPECT_FLOAT_EQ(v.x, 5);
  EXPECT_FLOAT_EQ(v.y, 0.5f);
  EXPECT_EQ(v.z, 0);  // absent track
  EXPECT_FALSE(controller.IsConstant());

  // Absent and single-key tracks count as constant.
  Controller3D constant;
  constant.SetTracks(track({0}, {1}), nullptr, track({5}, {2}));
  EXPECT_TRUE(constant.IsConstant());

  // Copies own their tracks.
  auto clone = controller.Clone();
  // Dropping the original's tracks shows that the clone does not depend on them.
  controller.SetTracks(nullptr, nullptr, nullptr);
  Vector3 c;
  clone->Evaluate(50, c);
  EXPECT_FLOAT_EQ(c.x, 5);
  EXPECT_FLOAT_EQ(c.y, 0.5f);
}

TEST(Controller3D, ReadBinaryForms) {
  // Key form, high bits 2.
  ControllerBytes keyed;
  // In 0x21 the low digit, 1, selects the key form, and the high digit, 2, is what ReadBinary
  // returns. The 0xEE after the record is not part of it; reading it back below proves that
  // exactly the record was consumed.
  keyed.U8(0x21).U16(2).Times({0, 1000}).VectorKey(Linear, {0, 10, -4}, {1, 2, 3}, {4, 5, 6}).VectorKey(Step, {10, 20, 4}).U8(0xEE);
  ByteReader reader(keyed.bytes);
  Controller3D controller;
  EXPECT_EQ(controller.ReadBinary(reader, Vector3{1, 2, 3}), 2);
  EXPECT_TRUE(controller.KeyForm());
  ASSERT_EQ(controller.Keys().size(), 2u);
  // The extra values of a linear key do not affect its result, but they are in the record and must
  // be read and kept in order.
  const VectorKey& first = controller.Keys()[0];
  EXPECT_EQ(first.type, Linear);
  EXPECT_EQ((std::vector<float>{first.value1[0], first.value1[1], first.value1[2], first.value2[0], first.value2[1],
                                first.value2[2]}),
            (std::vector<float>{1, 2, 3, 4, 5, 6}));
  // A quarter of the way from the first key to the second: 0 + 10 / 4, 10 + 10 / 4 and -4 + 8 / 4.
  const Vector3 v = controller.Evaluate(250);
  EXPECT_FLOAT_EQ(v.x, 2.5f);
  EXPECT_FLOAT_EQ(v.y, 12.5f);
  EXPECT_FLOAT_EQ(v.z, -2);
  uint8_t next = 0;
  reader.ReadBytes(&next, 1);
  EXPECT_EQ(next, 0xEE);

  // Key form with no keys: the default vector.
  ByteReader empty(ControllerBytes().U8(0x51).U16(0).bytes);
  Controller3D defaulted;
  EXPECT_EQ(defaulted.ReadBinary(empty, Vector3{1, 2, 3}), 5);
  EXPECT_TRUE(defaulted.IsConstant());
  const Vector3 d = defaulted.Evaluate(777);
  EXPECT_EQ(d.x, 1);
  EXPECT_EQ(d.y, 2);
  EXPECT_EQ(d.z, 3);

  // Component form: three scalar controllers, each defaulting to its component.
  ControllerBytes components;
  components.U8(0x32);
  components.U8(0).U16(2).Times({0, 100}).ScalarKey(Linear, 0).ScalarKey(Linear, 1);
  // A track without keys takes its component of the default vector, here the 5 of {4, 5, 6}.
  components.U8(0).U16(0);
  // The high digit of a track's own header, 7 here, does not reach the result: the 3 returned
  // comes from the outer 0x32.
  components.U8(0x70).U16(1).I32(0).ScalarKey(Step, 9);
  ByteReader componentReader(components.bytes);
  Controller3D split;
  EXPECT_EQ(split.ReadBinary(componentReader, Vector3{4, 5, 6}), 3);
  EXPECT_FALSE(split.KeyForm());
  const Vector3 s = split.Evaluate(50);
  EXPECT_FLOAT_EQ(s.x, 0.5f);
  EXPECT_EQ(s.y, 5);
  EXPECT_EQ(s.z, 9);
  EXPECT_FALSE(split.IsConstant());
}

TEST(Controller3D, ReadBinaryRefusals) {
  ControllerBytes keyed;
  keyed.U8(0x01).U16(1).I32(0).VectorKey(Step, {1, 2, 3});
  ControllerBytes split;
  split.U8(0x02).ConstantScalar(1).ConstantScalar(2).ConstantScalar(3);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* error;
  };
  // The low digit is judged by the reader it belongs to: 0 is refused for a vector but right for a
  // scalar track, and 1 is the reverse, which the third case uses to make an inner track fail.
  std::vector<Case> cases = {
      {"header 0x30", ControllerBytes().U8(0x30).U16(0).bytes, "Invalid 3D controller"},
      {"header 0x00", ControllerBytes().U8(0x00).U16(0).bytes, "Invalid 3D controller"},
      {"bad scalar track", ControllerBytes().U8(0x02).U8(0x01).U16(0).bytes, "Invalid 1D controller"},
      {"no header", {}, "Damaged data"},
  };
  // Cuts both forms after every possible byte short of the full record. The cuts start at one byte
  // because the empty input is already listed above.
  for (const auto* full : {&keyed, &split})
    for (size_t n = 1; n < full->bytes.size(); ++n)
      cases.push_back({"truncated", std::vector<uint8_t>(full->bytes.begin(), full->bytes.begin() + n), "Damaged data"});
  for (const Case& c : cases) {
    ByteReader reader(c.bytes);
    Controller3D controller;
    EXPECT_EQ(Thrown([&] { controller.ReadBinary(reader, Vector3{}); }), c.error) << c.name << " " << c.bytes.size();
  }
}

}  // namespace
}  // namespace animation
