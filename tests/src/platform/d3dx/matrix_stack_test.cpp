/*
 * Checks the order in which a matrix stack combines transforms, and how push and pop save and
 * restore them, by sending points through the top matrix.
 */
#include "platform/d3dx/matrix_stack.h"

#include <gtest/gtest.h>

#include <numbers>

namespace d3dx {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;

void ExpectPoint(const MatrixStack& stack, const Vector3& in, const Vector3& out) {
  const Vector3 p = Vec3TransformCoord(in, stack.GetTop());
  EXPECT_NEAR(p.x, out.x, 1e-5f);
  EXPECT_NEAR(p.y, out.y, 1e-5f);
  EXPECT_NEAR(p.z, out.z, 1e-5f);
}

TEST(D3dxMatrixStack, LocalOperationsActOnVerticesFirst) {
  MatrixStack stack;
  // A new stack already holds one identity entry, so points pass unchanged.
  ExpectPoint(stack, {1, 2, 3}, {1, 2, 3});
  // Translate, then a local scale: the vertex is scaled first, then moved.
  stack.TranslateLocal(10, 0, 0);
  stack.ScaleLocal(2, 2, 2);
  // 1 * 2 + 10 = 12 in x; moving first would give 22.
  ExpectPoint(stack, {1, 1, 1}, {12, 2, 2});

  // MultMatrixLocal goes in front, MultMatrix behind.
  MatrixStack local;
  local.LoadMatrix(MatrixRotationZ(kPi / 2));
  local.MultMatrixLocal(MatrixTranslation(1, 0, 0));
  ExpectPoint(local, {0, 0, 0}, {0, 1, 0});
  MatrixStack global;
  global.LoadMatrix(MatrixRotationZ(kPi / 2));
  global.MultMatrix(MatrixTranslation(1, 0, 0));
  // The rotation leaves the origin in place, so only the later move shows.
  ExpectPoint(global, {0, 0, 0}, {1, 0, 0});

  MatrixStack rotated;
  rotated.TranslateLocal(0, 0, 5);
  rotated.RotateAxisLocal({0, 0, 1}, kPi / 2);
  ExpectPoint(rotated, {1, 0, 0}, {0, 1, 5});
}

TEST(D3dxMatrixStack, PushDuplicatesAndPopRestores) {
  MatrixStack stack;
  stack.TranslateLocal(1, 2, 3);
  stack.Push();
  ExpectPoint(stack, {0, 0, 0}, {1, 2, 3});
  stack.ScaleLocal(5, 5, 5);
  // The scale acts before the inherited move: 1 * 5 + 1 = 6.
  ExpectPoint(stack, {1, 0, 0}, {6, 2, 3});
  stack.Pop();
  ExpectPoint(stack, {1, 0, 0}, {2, 2, 3});
  // The bottom entry is never popped.
  stack.Pop();
  stack.Pop();
  // The extra pops neither empty the stack nor reset its last matrix.
  ExpectPoint(stack, {0, 0, 0}, {1, 2, 3});
  stack.LoadIdentity();
  EXPECT_TRUE(MatrixIsIdentity(stack.GetTop()));
}

}  // namespace
}  // namespace d3dx
