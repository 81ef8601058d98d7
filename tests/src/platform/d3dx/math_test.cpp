#include "platform/d3dx/math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

namespace d3dx {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kEps = 1e-5f;

void ExpectVec(const Vector3& actual, const Vector3& expected) {
  EXPECT_NEAR(actual.x, expected.x, kEps);
  EXPECT_NEAR(actual.y, expected.y, kEps);
  EXPECT_NEAR(actual.z, expected.z, kEps);
}

void ExpectMatrix(const Matrix& actual, const float (&expected)[4][4], float eps = kEps) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(actual(r, c), expected[r][c], eps) << "at row " << r << " column " << c;
}

void ExpectMatrix(const Matrix& actual, const Matrix& expected, float eps = kEps) { ExpectMatrix(actual, expected.m, eps); }

Vector3 Apply(const Matrix& m, const Vector3& v) { return Vec3TransformCoord(v, m); }

TEST(D3dxMath, RotationsTurnAxesTheLeftHandedWay) {
  // A quarter turn about each axis, row vectors: v' = v * M.
  struct Case {
    Matrix m;
    Vector3 in, out;
  };
  const Case cases[] = {
      {MatrixRotationX(kPi / 2), {0, 1, 0}, {0, 0, 1}},
      {MatrixRotationX(kPi / 2), {0, 0, 1}, {0, -1, 0}},
      {MatrixRotationY(kPi / 2), {1, 0, 0}, {0, 0, -1}},
      {MatrixRotationY(kPi / 2), {0, 0, 1}, {1, 0, 0}},
      {MatrixRotationZ(kPi / 2), {1, 0, 0}, {0, 1, 0}},
      {MatrixRotationZ(kPi / 2), {0, 1, 0}, {-1, 0, 0}},
      // About an axis that is not normalised: (0, 0, 2) is Z.
      {MatrixRotationAxis({0, 0, 2}, kPi / 2), {1, 0, 0}, {0, 1, 0}},
      // A third of a turn about the diagonal cycles the axes x -> y -> z.
      {MatrixRotationAxis({1, 1, 1}, 2 * kPi / 3), {1, 0, 0}, {0, 1, 0}},
      {MatrixRotationAxis({1, 1, 1}, 2 * kPi / 3), {0, 1, 0}, {0, 0, 1}},
  };
  for (const Case& c : cases) ExpectVec(Apply(c.m, c.in), c.out);
}

TEST(D3dxMath, YawPitchRollRollsFirstThenPitchesThenYaws) {
  // Each a quarter turn: x -roll-> y -pitch-> z -yaw-> x; y -> -x -> -x -> z; z -> z -> -y -> -y.
  const Matrix m = MatrixRotationYawPitchRoll(kPi / 2, kPi / 2, kPi / 2);
  const float expected[4][4] = {{1, 0, 0, 0}, {0, 0, 1, 0}, {0, -1, 0, 0}, {0, 0, 0, 1}};
  ExpectMatrix(m, expected);

  // Yaw alone is a rotation about Y, pitch alone about X, roll alone about Z.
  ExpectMatrix(MatrixRotationYawPitchRoll(0.7f, 0, 0), MatrixRotationY(0.7f));
  ExpectMatrix(MatrixRotationYawPitchRoll(0, 0.7f, 0), MatrixRotationX(0.7f));
  ExpectMatrix(MatrixRotationYawPitchRoll(0, 0, 0.7f), MatrixRotationZ(0.7f));
}

TEST(D3dxMath, LookAtLHPutsTheEyeAtTheOriginLookingDownZ) {
  // Eye on +X looking at the origin: forward is -X, up Y, right = up x forward = +Z.
  const Matrix m = MatrixLookAtLH({5, 0, 0}, {0, 0, 0}, {0, 1, 0});
  const float expected[4][4] = {{0, 0, -1, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 5, 1}};
  ExpectMatrix(m, expected);
  ExpectVec(Apply(m, {5, 0, 0}), {0, 0, 0});
  ExpectVec(Apply(m, {0, 0, 0}), {0, 0, 5});

  // A tilted up vector is made orthogonal to the view direction.
  const Matrix tilted = MatrixLookAtLH({0, 0, -5}, {0, 0, 0}, {0, 1, -1});
  const float expectedTilted[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 5, 1}};
  ExpectMatrix(tilted, expectedTilted);
}

TEST(D3dxMath, PerspectiveFovLHMapsNearToZeroAndFarToOne) {
  // fovY 90 degrees: yScale = cot(45) = 1; xScale = yScale / aspect.
  const Matrix m = MatrixPerspectiveFovLH(kPi / 2, 2.0f, 1.0f, 3.0f);
  const float expected[4][4] = {{0.5f, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1.5f, 1}, {0, 0, -1.5f, 0}};
  ExpectMatrix(m, expected);
  EXPECT_NEAR(Apply(m, {0, 0, 1}).z, 0.0f, kEps);
  EXPECT_NEAR(Apply(m, {0, 0, 3}).z, 1.0f, kEps);
  // The top edge of the view cone lands on y = 1.
  EXPECT_NEAR(Apply(m, {0, 2, 2}).y, 1.0f, kEps);

  const Matrix ortho = MatrixOrthoLH(4, 2, 1, 5);
  const float expectedOrtho[4][4] = {{0.5f, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0.25f, 0}, {0, 0, -0.25f, 1}};
  ExpectMatrix(ortho, expectedOrtho);
}

TEST(D3dxMath, ReflectMirrorsPointsAboutThePlane) {
  struct Case {
    Plane plane;
    Vector3 in, out;
  };
  const Case cases[] = {
      {{0, 2, 0, -4}, {1, 5, 3}, {1, -1, 3}},  // y = 2, given unnormalised
      {{1, 1, 0, 0}, {1, 0, 0}, {0, -1, 0}},   // x + y = 0
      {{0, 0, 1, 0}, {2, 3, 4}, {2, 3, -4}},   // z = 0
      {{0, 0, 1, 0}, {2, 3, 0}, {2, 3, 0}},    // points on the plane stay
  };
  for (const Case& c : cases) ExpectVec(Apply(MatrixReflect(c.plane), c.in), c.out);
}

TEST(D3dxMath, InverseUndoesTheMatrix) {
  // Scale then translate; the inverse translates back then scales down.
  Matrix inverse;
  float det = 0;
  ASSERT_TRUE(MatrixInverse(inverse, &det, MatrixScaling(2, 4, 8) * MatrixTranslation(1, 2, 3)));
  EXPECT_NEAR(det, 64.0f, kEps);
  const float expected[4][4] = {{0.5f, 0, 0, 0}, {0, 0.25f, 0, 0}, {0, 0, 0.125f, 0}, {-0.5f, -0.5f, -0.375f, 1}};
  ExpectMatrix(inverse, expected);

  // A general matrix, projective column included.
  Matrix m = MatrixRotationYawPitchRoll(0.3f, -1.1f, 2.0f) * MatrixScaling(1.5f, 0.5f, 3) *
             MatrixTranslation(4, -2, 7) * MatrixPerspectiveFovLH(1.0f, 1.3f, 0.5f, 100);
  m(0, 3) = 0.25f;
  ASSERT_TRUE(MatrixInverse(inverse, nullptr, m));
  ExpectMatrix(inverse * m, MatrixIdentity(), 1e-4f);
  ExpectMatrix(m * inverse, MatrixIdentity(), 1e-4f);
}

TEST(D3dxMath, InverseRefusesSingularMatrices) {
  // Row 2 = 2 * row 1 - row 0.
  Matrix rowsDependent = MatrixIdentity();
  const float rows[3][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) rowsDependent(r, c) = rows[r][c];

  const Matrix untouched = MatrixTranslation(9, 9, 9);
  for (const Matrix& singular : {MatrixScaling(0, 1, 1), rowsDependent, Matrix{}}) {
    Matrix out = untouched;
    float det = 1;
    EXPECT_FALSE(MatrixInverse(out, &det, singular));
    EXPECT_EQ(det, 0.0f);
    ExpectMatrix(out, untouched, 0);
  }
}

TEST(D3dxMath, TransposeAndMultiplyOrder) {
  // a * b applies a first: translate then rotate a quarter about Z.
  const Matrix m = MatrixTranslation(1, 0, 0) * MatrixRotationZ(kPi / 2);
  ExpectVec(Apply(m, {0, 0, 0}), {0, 1, 0});
  const Matrix t = MatrixTranspose(MatrixTranslation(1, 2, 3));
  EXPECT_EQ(t(0, 3), 1.0f);
  EXPECT_EQ(t(2, 3), 3.0f);
  EXPECT_EQ(t(3, 2), 0.0f);
  EXPECT_TRUE(MatrixIsIdentity(MatrixIdentity()));
  EXPECT_FALSE(MatrixIsIdentity(t));
}

TEST(D3dxMath, VectorTransformsTreatWDifferently) {
  const Matrix m = MatrixScaling(2, 2, 2) * MatrixTranslation(1, 2, 3);
  const Vector4 p = Vec3Transform({1, 1, 1}, m);
  EXPECT_FLOAT_EQ(p.x, 3);
  EXPECT_FLOAT_EQ(p.y, 4);
  EXPECT_FLOAT_EQ(p.z, 5);
  EXPECT_FLOAT_EQ(p.w, 1);
  ExpectVec(Vec3TransformNormal({1, 1, 1}, m), {2, 2, 2});
  const Vector4 v = Vec4Transform({1, 0, 0, 2}, m);
  EXPECT_FLOAT_EQ(v.x, 4);
  EXPECT_FLOAT_EQ(v.w, 2);
}

TEST(D3dxMath, VectorBasics) {
  ExpectVec(Vec3Cross({1, 0, 0}, {0, 1, 0}), {0, 0, 1});
  EXPECT_FLOAT_EQ(Vec3Dot({1, 2, 3}, {4, -5, 6}), 12);
  EXPECT_FLOAT_EQ(Vec3Length({3, 4, 12}), 13);
  ExpectVec(Vec3Normalize({0, 3, 4}), {0, 0.6f, 0.8f});
  ExpectVec(Vec3Normalize({0, 0, 0}), {0, 0, 0});
  ExpectVec(Vec3Lerp({0, 0, 0}, {2, 4, 6}, 0.25f), {0.5f, 1, 1.5f});
  ExpectVec(Vec3Minimize({1, 5, -2}, {3, 0, -1}), {1, 0, -2});
  ExpectVec(Vec3Maximize({1, 5, -2}, {3, 0, -1}), {3, 5, -1});
  EXPECT_FLOAT_EQ(PlaneDotCoord(PlaneFromPointNormal({0, 2, 0}, {0, 1, 0}), {7, 5, 1}), 3);
}

TEST(D3dxMath, QuaternionMatrixAgreesWithAxisRotation) {
  struct Case {
    Vector3 axis;
    float angle;
  };
  const Case cases[] = {{{1, 0, 0}, 0.5f}, {{0, 3, 0}, -1.2f}, {{0, 0, 1}, kPi / 2}, {{1, -2, 0.5f}, 2.5f},
                        {{-1, 1, 1}, 3.0f}};
  for (const Case& c : cases) {
    const Quaternion q = QuaternionRotationAxis(c.axis, c.angle);
    ExpectMatrix(MatrixRotationQuaternion(q), MatrixRotationAxis(c.axis, c.angle));
    // And back: the same rotation (q or -q).
    const Quaternion back = QuaternionRotationMatrix(MatrixRotationQuaternion(q));
    const float sign = (back.w * q.w + back.x * q.x + back.y * q.y + back.z * q.z) < 0 ? -1.0f : 1.0f;
    EXPECT_NEAR(back.x * sign, q.x, kEps);
    EXPECT_NEAR(back.y * sign, q.y, kEps);
    EXPECT_NEAR(back.z * sign, q.z, kEps);
    EXPECT_NEAR(back.w * sign, q.w, kEps);
  }
  // A quarter turn about Z by hand: (0, 0, sin 45, cos 45) turns x into y.
  const float h = std::sqrt(0.5f);
  ExpectVec(Apply(MatrixRotationQuaternion({0, 0, h, h}), {1, 0, 0}), {0, 1, 0});
}

TEST(D3dxMath, QuaternionMultiplyAppliesTheFirstRotationFirst) {
  const Quaternion a = QuaternionRotationAxis({1, 0, 0}, 0.8f);
  const Quaternion b = QuaternionRotationAxis({0, 1, 1}, -1.3f);
  ExpectMatrix(MatrixRotationQuaternion(QuaternionMultiply(a, b)), MatrixRotationAxis({1, 0, 0}, 0.8f) *
                                                                       MatrixRotationAxis({0, 1, 1}, -1.3f));
  ExpectMatrix(MatrixRotationQuaternion(QuaternionRotationYawPitchRoll(0.4f, -0.9f, 2.2f)),
               MatrixRotationYawPitchRoll(0.4f, -0.9f, 2.2f));
}

TEST(D3dxMath, SlerpTakesTheShortWay) {
  const Quaternion id = QuaternionIdentity();
  const Quaternion quarter = QuaternionRotationAxis({0, 0, 1}, kPi / 2);
  ExpectMatrix(MatrixRotationQuaternion(QuaternionSlerp(id, quarter, 0.5f)), MatrixRotationZ(kPi / 4));
  // -quarter is the same rotation; halfway is still 45 degrees, not the long way round.
  const Quaternion negated{-quarter.x, -quarter.y, -quarter.z, -quarter.w};
  ExpectMatrix(MatrixRotationQuaternion(QuaternionSlerp(id, negated, 0.5f)), MatrixRotationZ(kPi / 4));
  // Nearly equal inputs fall back to linear blending without dividing by ~0.
  const Quaternion tiny = QuaternionRotationAxis({0, 0, 1}, 1e-4f);
  const Quaternion mid = QuaternionSlerp(id, tiny, 0.5f);
  EXPECT_TRUE(std::isfinite(mid.w));
  EXPECT_NEAR(mid.z, tiny.z * 0.5f, 1e-6f);
}

TEST(D3dxMath, BoundingSphereIsCentroidAndFarthestPointOfAStridedArray) {
  struct Vertex {
    float x, y, z;
    uint32_t color;
    float u, v;
  };
  // Centroid (1, 0, 2); distances sqrt(5), sqrt(13), sqrt(37), sqrt(5). Not the minimal sphere.
  const std::vector<Vertex> vertices = {
      {0, 0, 0, 0xFFFFFFFF, 1e9f, -1e9f}, {4, 0, 0, 0xFFFFFFFF, 1e9f, -1e9f},
      {0, 0, 8, 0xFFFFFFFF, 1e9f, -1e9f}, {0, 0, 0, 0xFFFFFFFF, 1e9f, -1e9f}};
  Vector3 center;
  float radius = 0;
  ASSERT_EQ(ComputeBoundingSphere(vertices.data(), 4, sizeof(Vertex), center, radius), gfx::D3D_OK);
  ExpectVec(center, {1, 0, 2});
  EXPECT_NEAR(radius, std::sqrt(37.0f), kEps);

  // Odd stride, so the floats are unaligned.
  std::vector<unsigned char> packed(3 * 13, 0xAB);
  const float points[3][3] = {{1, 1, 1}, {3, 1, 1}, {2, 4, 1}};
  for (int i = 0; i < 3; ++i) std::memcpy(packed.data() + i * 13, points[i], 12);
  ASSERT_EQ(ComputeBoundingSphere(packed.data(), 3, 13, center, radius), gfx::D3D_OK);
  ExpectVec(center, {2, 2, 1});
  EXPECT_NEAR(radius, 2.0f, kEps);
}

TEST(D3dxMath, BoundingSphereRejectsBadArguments) {
  const float point[3] = {1, 2, 3};
  Vector3 center{7, 7, 7};
  float radius = 7;
  EXPECT_EQ(ComputeBoundingSphere(nullptr, 1, 12, center, radius), gfx::D3DERR_INVALIDCALL);
  EXPECT_EQ(ComputeBoundingSphere(point, 1, 8, center, radius), gfx::D3DERR_INVALIDCALL);
  ASSERT_EQ(ComputeBoundingSphere(point, 0, 12, center, radius), gfx::D3D_OK);
  ExpectVec(center, {0, 0, 0});
  EXPECT_EQ(radius, 0.0f);
  ASSERT_EQ(ComputeBoundingSphere(point, 1, 12, center, radius), gfx::D3D_OK);
  ExpectVec(center, {1, 2, 3});
  EXPECT_EQ(radius, 0.0f);
}

}  // namespace
}  // namespace d3dx
