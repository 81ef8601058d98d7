/*
 * Tests a transform controller that reads position, rotation and scale from one record, in that
 * order, and applies them to a matrix stack. Expected matrices are built here in double precision
 * by M4 and its helpers, so they do not depend on the d3dx functions. Most tests assemble a
 * record, pass it with a rest pose through Read, apply it at a chosen time and compare the top of
 * the stack. The last argument of Read selects the roll form, whose middle part is a scalar
 * instead of a vector and which is applied through ApplyWithRoll.
 */
#include "animation/tm_controller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "datastore/byte_reader.h"
#include "support/controller_bytes.h"
#include "thrown.h"

namespace animation {
namespace {

using testsupport::ControllerBytes;

// Left-handed row-vector matrices written out from their definitions.
struct M4 {
  // Starting as the identity lets each builder below write just the cells that differ from it.
  double m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
};
// Points are row vectors multiplied from the left, so in a * b the transform a acts first. The
// expected products below read left to right in that order.
M4 operator*(const M4& a, const M4& b) {
  M4 r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      // A new M4 is the identity, so the cell must be cleared before summing or the diagonal would
      // come out 1 too large.
      r.m[i][j] = 0;
      for (int k = 0; k < 4; ++k) r.m[i][j] += a.m[i][k] * b.m[k][j];
    }
  return r;
}
M4 RotX(double a) {
  M4 r;
  // Row 1 is where the y axis goes: a quarter turn sends (0, 1, 0) to (0, 0, 1). Swapping the
  // signs of the two sines would turn the other way.
  r.m[1][1] = std::cos(a), r.m[1][2] = std::sin(a), r.m[2][1] = -std::sin(a), r.m[2][2] = std::cos(a);
  return r;
}
M4 RotY(double a) {
  M4 r;
  r.m[0][0] = std::cos(a), r.m[0][2] = -std::sin(a), r.m[2][0] = std::sin(a), r.m[2][2] = std::cos(a);
  return r;
}
M4 RotZ(double a) {
  M4 r;
  r.m[0][0] = std::cos(a), r.m[0][1] = std::sin(a), r.m[1][0] = -std::sin(a), r.m[1][1] = std::cos(a);
  return r;
}
M4 Translate(double x, double y, double z) {
  M4 r;
  // With row vectors the offset sits in the bottom row, not in the last column.
  r.m[3][0] = x, r.m[3][1] = y, r.m[3][2] = z;
  return r;
}
M4 Scale(double x, double y, double z) {
  M4 r;
  r.m[0][0] = x, r.m[1][1] = y, r.m[2][2] = z;
  return r;
}

void ExpectMatrix(const Matrix& actual, const M4& expected, const std::string& what) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(actual.m[i][j], expected.m[i][j], 1e-5) << what << " [" << i << "][" << j << "]";
}

// An animated key-form rotation holding (x, y, z) from time 0 to 1000, then 0.
ControllerBytes AnimatedEuler(int order, float x, float y, float z) {
  ControllerBytes b;
  // The header byte holds the order in its high four bits and 1 in the low ones: order 2 gives
  // 0x21. Two keys are written so that the rotation counts as animated, since a constant one would
  // be replaced by the rest rotation.
  b.U8(static_cast<uint8_t>(order << 4 | 1)).U16(2).Times({0, 1000}).VectorKey(Step, {x, y, z}).VectorKey(Step, {0, 0, 0});
  return b;
}

TMController Read(const ControllerBytes& bytes, const RestPose& rest, bool rollForm) {
  ByteReader reader(bytes.bytes);
  TMController tm;
  tm.ReadBinary(reader, rest, rollForm);
  return tm;
}

RestPose Rest() {
  RestPose rest;
  // This differs from the (4, 5, 6) the records store, so a result shows which of the two
  // positions was used. The angle of 0 and the scale of 1 add nothing to the matrix.
  rest.position = {1, 2, 3};
  rest.axis = {0, 0, 1};
  rest.angle = 0;
  rest.scale = {1, 1, 1};
  return rest;
}

TEST(TMController, EulerOrdersAreProductsOfSingleAxisRotations) {
  // Three different angles, one of them negative, make a swapped axis or a wrong sign change the
  // product.
  const double x = 0.3, y = -0.7, z = 1.1;
  const M4 rx = RotX(x), ry = RotY(y), rz = RotZ(z);
  // The three matrices in call order; each call multiplies in front of the top.
  const M4* calls[9][3] = {
      {&ry, &rz, &rx}, {&rz, &ry, &rx}, {&rx, &ry, &rz}, {&ry, &rx, &rz}, {&rz, &rx, &ry},
      {&rx, &rz, &ry}, {&rx, &rz, &rx}, {&rz, &ry, &rz}, {&ry, &rx, &ry},
  };
  for (int order = 0; order < 9; ++order) {
    ControllerBytes record;
    record.ConstantVector(4, 5, 6).Append(AnimatedEuler(order, x, y, z)).ConstantVector(1, 1, 1);
    TMController tm = Read(record, Rest(), false);
    ASSERT_EQ(tm.rotationMode, kEulerRotation);
    ASSERT_EQ(tm.eulerOrder, order);
    EXPECT_EQ(tm.scale, nullptr);
    d3dx::MatrixStack stack;
    tm.Apply(0, stack);
    // Each call goes in front of the top, so the last call ends up leftmost and acts first. Order
    // 0 calls Y, Z, X and therefore expects X * Z * Y * translation.
    const M4 expected = *calls[order][2] * *calls[order][1] * *calls[order][0] * Translate(4, 5, 6);
    ExpectMatrix(stack.GetTop(), expected, "order " + std::to_string(order));
    // The spin is the x angle whatever the order, even for order 7 (Z, Y, Z), which does not turn
    // about X at all.
    EXPECT_FLOAT_EQ(tm.spin, 0.3f);
  }
}

TEST(TMController, EulerEdgeCases) {
  // Order 2 with only an x angle is a plain rotation about X.
  ControllerBytes record;
  record.ConstantVector(0, 0, 0).Append(AnimatedEuler(2, 0.5f, 0, 0)).ConstantVector(1, 1, 1);
  TMController tm = Read(record, Rest(), false);
  d3dx::MatrixStack stack;
  tm.Apply(0, stack);
  ExpectMatrix(stack.GetTop(), RotX(0.5), "x only");
  EXPECT_FLOAT_EQ(tm.spin, 0.5f);

  // All angles 0 at this time: the top stays as it was, and spin follows the x angle.
  d3dx::MatrixStack zero;
  const Matrix start = d3dx::MatrixRotationY(0.25f);
  zero.LoadMatrix(start);
  // Time 5000 is past the second key, where all three angles are 0. The cells are then compared
  // exactly, so even the rounding of a needless multiplication could show.
  tm.Apply(5000, zero);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_EQ(zero.GetTop().m[i][j], start.m[i][j]);
  // The earlier Apply left 0.5 here, so this also shows that spin is written again when nothing
  // turns.
  EXPECT_EQ(tm.spin, 0);

  // An order outside the table turns nothing.
  ControllerBytes odd;
  // The table has the orders 0 to 8, while 12 still fits in the header's four bits.
  odd.ConstantVector(0, 0, 0).Append(AnimatedEuler(12, 0.5f, 0.1f, 0.2f)).ConstantVector(1, 1, 1);
  TMController unknown = Read(odd, Rest(), false);
  d3dx::MatrixStack none;
  unknown.Apply(0, none);
  ExpectMatrix(none.GetTop(), M4{}, "order 12");
}

TEST(TMController, TransformOrderIsScaleRotationTranslation) {
  ControllerBytes record;
  // The unequal scale makes the order visible, because it does not commute with a turn about Z.
  // The origin must land at (4, 5, 106): the parent's 100 is added last and is not scaled.
  record.ConstantVector(4, 5, 6).Append(AnimatedEuler(2, 0, 0, 0.9f)).ConstantVector(2, 3, 4);
  TMController tm = Read(record, Rest(), false);
  ASSERT_NE(tm.scale, nullptr);
  d3dx::MatrixStack stack;
  stack.LoadMatrix(d3dx::MatrixTranslation(0, 0, 100));  // the parent
  tm.Apply(0, stack);
  ExpectMatrix(stack.GetTop(), Scale(2, 3, 4) * RotZ(0.9) * Translate(4, 5, 6) * Translate(0, 0, 100), "S R T parent");
}

TEST(TMController, ConstantRotationUsesTheRestRotation) {
  struct Case {
    Vector3 axis;
    float angle;
    M4 expected;
  };
  const Case cases[] = {
      {{0, 0, 1}, 0.8f, RotZ(0.8f)},
      {{1, 0, 0}, -1.2f, RotX(-1.2f)},
      {{0, 1, 0}, 3.0f, RotY(3.0f)},
  };
  for (const Case& c : cases) {
    RestPose rest = Rest();
    rest.axis = c.axis;
    rest.angle = c.angle;
    ControllerBytes record;
    // The stored constant rotation (1, 1, 1) is ignored in favour of the rest pose.
    record.ConstantVector(0, 0, 0).ConstantVector(1, 1, 1, 3).ConstantVector(1, 1, 1);
    TMController tm = Read(record, rest, false);
    EXPECT_EQ(tm.rotationMode, kRestRotation);
    // No rotation controller is kept for a constant rotation; the matrix comes from the axis and
    // angle of the rest pose, and spin stays 0.
    EXPECT_EQ(tm.rotation, nullptr);
    d3dx::MatrixStack stack;
    tm.Apply(0, stack);
    ExpectMatrix(stack.GetTop(), c.expected, "rest rotation");
    EXPECT_EQ(tm.spin, 0);
  }
}

TEST(TMController, ScaleIsDroppedOnlyWhenConstantIdentity) {
  struct Case {
    const char* name;
    ControllerBytes scale;
    bool kept;
  };
  ControllerBytes animatedOne;  // animated, though it starts at (1, 1, 1)
  // The scale is (1, 1, 1) at time 0 but reaches 2 at time 100, so dropping it on the strength of
  // its first key would lose the animation.
  animatedOne.U8(1).U16(2).Times({0, 100}).VectorKey(Linear, {1, 1, 1}).VectorKey(Linear, {2, 2, 2});
  ControllerBytes defaultScale;  // no keys: the rest scale stands
  defaultScale.U8(1).U16(0);
  const Case cases[] = {
      {"constant identity", ControllerBytes().ConstantVector(1, 1, 1), false},
      {"constant 2", ControllerBytes().ConstantVector(2, 2, 2), true},
      {"animated from 1", animatedOne, true},
      {"rest scale 1 by default", defaultScale, false},
  };
  for (const Case& c : cases) {
    ControllerBytes record;
    record.ConstantVector(0, 0, 0).ConstantVector(0, 0, 0).Append(c.scale);
    TMController tm = Read(record, Rest(), false);
    EXPECT_EQ(tm.scale != nullptr, c.kept) << c.name;
  }
  ControllerBytes record;
  // The rest scale is 1, so a result of 2 shows that a constant scale comes from the record,
  // unlike a constant rotation.
  record.ConstantVector(0, 0, 0).ConstantVector(0, 0, 0).ConstantVector(2, 2, 2);
  TMController tm = Read(record, Rest(), false);
  d3dx::MatrixStack stack;
  tm.Apply(0, stack);
  ExpectMatrix(stack.GetTop(), Scale(2, 2, 2), "scale 2");
}

TEST(TMController, RollForm) {
  ControllerBytes constant;
  // The record carries a scale of 3, yet the matrix expected below has none: the roll form leaves
  // it out.
  constant.ConstantVector(4, 5, 6).ConstantScalar(0.5f).ConstantVector(3, 3, 3);
  TMController fixed = Read(constant, Rest(), true);
  EXPECT_EQ(fixed.rotationMode, kRestRotation);
  d3dx::MatrixStack stack;
  EXPECT_EQ(fixed.ApplyWithRoll(0, stack), 0);  // a constant roll is the rest roll
  ExpectMatrix(stack.GetTop(), Translate(4, 5, 6), "translation only, no scale");

  ControllerBytes animated;
  animated.ConstantVector(0, 0, 0).U8(0).U16(2).Times({0, 1000}).ScalarKey(Linear, 0).ScalarKey(Linear, 2);
  animated.ConstantVector(1, 1, 1);
  TMController rolling = Read(animated, Rest(), true);
  EXPECT_EQ(rolling.rotationMode, kRollRotation);
  d3dx::MatrixStack s2;
  // The roll runs from 0 to 2 over 1000 ms, so at 250 it is 0.5. That angle is both returned and
  // stored in spin.
  EXPECT_FLOAT_EQ(rolling.ApplyWithRoll(250, s2), 0.5f);
  EXPECT_FLOAT_EQ(rolling.spin, 0.5f);

  // Each form has its own apply call, and using the wrong one throws instead of giving a wrong
  // matrix.
  EXPECT_EQ(Thrown([&] { rolling.Apply(0, s2); }),
            "TM controller cannot apply roll rotation because it is improperly used");
  ControllerBytes euler;
  euler.ConstantVector(0, 0, 0).Append(AnimatedEuler(0, 1, 0, 0)).ConstantVector(1, 1, 1);
  TMController eulerTm = Read(euler, Rest(), false);
  EXPECT_EQ(Thrown([&] { eulerTm.ApplyWithRoll(0, s2); }),
            "TM controller cannot apply euler rotation because it is improperly used");
}

TEST(TMController, DefaultsCopiesAndDamagedRecords) {
  TMController fresh;
  EXPECT_EQ(fresh.position, nullptr);
  EXPECT_EQ(fresh.rotationMode, kEulerRotation);
  d3dx::MatrixStack stack;
  fresh.Apply(0, stack);
  ExpectMatrix(stack.GetTop(), M4{}, "fresh");

  // A position with no keys takes the rest position.
  ControllerBytes record;
  record.U8(1).U16(0).Append(AnimatedEuler(2, 0.5f, 0, 0)).ConstantVector(1, 1, 1);
  TMController tm = Read(record, Rest(), false);
  TMController copy = tm;
  // The original is changed in two ways, by dropping its rotation and by rewriting the keys its
  // position points to. The second would reach the copy if both shared one position controller.
  tm.rotation.reset();
  tm.position->SetKeys({0}, {VectorKey{}});
  d3dx::MatrixStack s;
  copy.Apply(0, s);
  ExpectMatrix(s.GetTop(), RotX(0.5) * Translate(1, 2, 3), "copy keeps its own controllers");

  // Each proper prefix, the empty one included, must be refused, so a cut inside the position,
  // rotation or scale is noticed wherever it falls.
  for (size_t n = 0; n < record.bytes.size(); ++n) {
    ByteReader reader(std::vector<uint8_t>(record.bytes.begin(), record.bytes.begin() + n));
    TMController damaged;
    EXPECT_EQ(Thrown([&] { damaged.ReadBinary(reader, Rest(), false); }), "Damaged data") << n;
  }
}

}  // namespace
}  // namespace animation
