/*
 * Implements the vector, plane, matrix and quaternion functions, which keep no state between
 * calls. Matrices are laid out for row vectors: the images of the axes are in the first three
 * rows, translation is in the fourth, and products apply from left to right. Most builders start
 * from the identity or a default Matrix and write just the cells that differ. Determinant and
 * inverse share one adjugate computation, and the quaternion functions use the same turning
 * direction and order as the matrix ones, so either form can be used. Only the inverse and the
 * bounding sphere report failure, and they give their results through references.
 */
#include "platform/d3dx/math.h"

#include <cmath>
#include <cstring>

namespace d3dx {

Vector3 operator+(const Vector3& a, const Vector3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vector3 operator-(const Vector3& a, const Vector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vector3 operator-(const Vector3& a) { return {-a.x, -a.y, -a.z}; }
Vector3 operator*(const Vector3& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
Vector3 operator*(float s, const Vector3& a) { return a * s; }
Vector3& operator+=(Vector3& a, const Vector3& b) { return a = a + b; }
Vector3& operator-=(Vector3& a, const Vector3& b) { return a = a - b; }
// Exact comparison without tolerance; a NaN component makes a vector unequal even to itself.
bool operator==(const Vector3& a, const Vector3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
bool operator!=(const Vector3& a, const Vector3& b) { return !(a == b); }

// The order of the operands sets the sign: X cross Y is +Z, Y cross X is -Z.
Vector3 Vec3Cross(const Vector3& a, const Vector3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

Vector3 Vec3Normalize(const Vector3& v) {
  const float length = Vec3Length(v);
  // Dividing by a zero length would fill the result with NaNs.
  if (length == 0.0f) return {};
  return v * (1.0f / length);
}

// s is not clamped: 0 gives a, 1 gives b up to rounding, and 2 goes as far again beyond b.
Vector3 Vec3Lerp(const Vector3& a, const Vector3& b, float s) { return a + (b - a) * s; }

Vector3 Vec3Minimize(const Vector3& a, const Vector3& b) {
  // fmin and fmax return the other operand when one is NaN, so a single bad component does not
  // spread into a bounding box.
  return {std::fmin(a.x, b.x), std::fmin(a.y, b.y), std::fmin(a.z, b.z)};
}

Vector3 Vec3Maximize(const Vector3& a, const Vector3& b) {
  return {std::fmax(a.x, b.x), std::fmax(a.y, b.y), std::fmax(a.z, b.z)};
}

Vector3 Vec3TransformCoord(const Vector3& v, const Matrix& m) {
  // With an affine matrix w is 1 and the division changes nothing; after MatrixPerspectiveFovLH it
  // is the view depth.
  const Vector4 r = Vec3Transform(v, m);
  // As D3DX: no guard for w == 0 (a point on the eye plane projects to infinity).
  const float inv = 1.0f / r.w;
  return {r.x * inv, r.y * inv, r.z * inv};
}

Matrix MatrixIdentity() {
  // Relies on a default Matrix being all zeros, as do the other functions that write only some of
  // the cells.
  Matrix m;
  for (int i = 0; i < 4; ++i) m(i, i) = 1.0f;
  return m;
}

// Exact test: a matrix that is off by one rounding step does not count as the identity.
bool MatrixIsIdentity(const Matrix& m) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (m(r, c) != (r == c ? 1.0f : 0.0f)) return false;
  return true;
}

Matrix MatrixMultiply(const Matrix& a, const Matrix& b) {
  // Built in a separate matrix, so the result may be assigned to one of the operands.
  Matrix out;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      out(r, c) = a(r, 0) * b(0, c) + a(r, 1) * b(1, c) + a(r, 2) * b(2, c) + a(r, 3) * b(3, c);
  return out;
}

Matrix operator*(const Matrix& a, const Matrix& b) { return MatrixMultiply(a, b); }

Matrix MatrixTranspose(const Matrix& m) {
  Matrix out;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out(r, c) = m(c, r);
  return out;
}

namespace {

// Cofactor expansion in double precision: the 2x2 minors of the top and bottom row
// pairs give the determinant and the adjugate with few roundings.
struct Adjugate {
  // Already transposed, so dividing by det gives the inverse directly.
  double adj[4][4];
  double det;
};

// s0 to s5 are the 2x2 minors of rows 0 and 1, c0 to c5 those of rows 2 and 3, both over the
// column pairs 01, 02, 03, 12, 13, 23. Each s is multiplied by the c of the two other columns, so
// the indices add up to 5. For a scaling by 2, 3, 4, s0 is 6 and c5 is 4, so det is 24; adj[0][0]
// is 3 * 4 = 12, and 12 / 24 is the expected 1/2.
Adjugate ComputeAdjugate(const Matrix& m) {
  // Widened before multiplying, or the products would already be rounded to float.
  double a[4][4];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) a[r][c] = m(r, c);

  const double s0 = a[0][0] * a[1][1] - a[1][0] * a[0][1];
  const double s1 = a[0][0] * a[1][2] - a[1][0] * a[0][2];
  const double s2 = a[0][0] * a[1][3] - a[1][0] * a[0][3];
  const double s3 = a[0][1] * a[1][2] - a[1][1] * a[0][2];
  const double s4 = a[0][1] * a[1][3] - a[1][1] * a[0][3];
  const double s5 = a[0][2] * a[1][3] - a[1][2] * a[0][3];
  const double c5 = a[2][2] * a[3][3] - a[3][2] * a[2][3];
  const double c4 = a[2][1] * a[3][3] - a[3][1] * a[2][3];
  const double c3 = a[2][1] * a[3][2] - a[3][1] * a[2][2];
  const double c2 = a[2][0] * a[3][3] - a[3][0] * a[2][3];
  const double c1 = a[2][0] * a[3][2] - a[3][0] * a[2][2];
  const double c0 = a[2][0] * a[3][1] - a[3][0] * a[2][1];

  Adjugate r;
  r.det = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
  r.adj[0][0] = a[1][1] * c5 - a[1][2] * c4 + a[1][3] * c3;
  r.adj[0][1] = -a[0][1] * c5 + a[0][2] * c4 - a[0][3] * c3;
  r.adj[0][2] = a[3][1] * s5 - a[3][2] * s4 + a[3][3] * s3;
  r.adj[0][3] = -a[2][1] * s5 + a[2][2] * s4 - a[2][3] * s3;
  r.adj[1][0] = -a[1][0] * c5 + a[1][2] * c2 - a[1][3] * c1;
  r.adj[1][1] = a[0][0] * c5 - a[0][2] * c2 + a[0][3] * c1;
  r.adj[1][2] = -a[3][0] * s5 + a[3][2] * s2 - a[3][3] * s1;
  r.adj[1][3] = a[2][0] * s5 - a[2][2] * s2 + a[2][3] * s1;
  r.adj[2][0] = a[1][0] * c4 - a[1][1] * c2 + a[1][3] * c0;
  r.adj[2][1] = -a[0][0] * c4 + a[0][1] * c2 - a[0][3] * c0;
  r.adj[2][2] = a[3][0] * s4 - a[3][1] * s2 + a[3][3] * s0;
  r.adj[2][3] = -a[2][0] * s4 + a[2][1] * s2 - a[2][3] * s0;
  r.adj[3][0] = -a[1][0] * c3 + a[1][1] * c1 - a[1][2] * c0;
  r.adj[3][1] = a[0][0] * c3 - a[0][1] * c1 + a[0][2] * c0;
  r.adj[3][2] = -a[3][0] * s3 + a[3][1] * s1 - a[3][2] * s0;
  r.adj[3][3] = a[2][0] * s3 - a[2][1] * s1 + a[2][2] * s0;
  return r;
}

}  // namespace

float MatrixDeterminant(const Matrix& m) { return static_cast<float>(ComputeAdjugate(m).det); }

bool MatrixInverse(Matrix& out, float* determinant, const Matrix& m) {
  const Adjugate a = ComputeAdjugate(m);
  // Written before the singularity test, so the caller gets the determinant on failure too.
  if (determinant) *determinant = static_cast<float>(a.det);
  // A NaN or infinity in m usually ends up in the determinant and is refused here.
  if (a.det == 0.0 || !std::isfinite(a.det)) return false;
  // Filled separately so that out stays as it was if a later cell fails; out may also be the same
  // matrix as m.
  Matrix result;
  const double inv = 1.0 / a.det;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      result(r, c) = static_cast<float>(a.adj[r][c] * inv);
      // A determinant that is tiny but not zero would overflow float: refuse it as singular.
      if (!std::isfinite(result(r, c))) return false;
    }
  out = result;
  return true;
}

Matrix MatrixTranslation(float x, float y, float z) {
  Matrix m = MatrixIdentity();
  // The fourth row is multiplied by the vector's w, so points (w = 1) move and directions (w = 0)
  // do not.
  m(3, 0) = x;
  m(3, 1) = y;
  m(3, 2) = z;
  return m;
}

Matrix MatrixScaling(float x, float y, float z) {
  Matrix m;
  m(0, 0) = x;
  m(1, 1) = y;
  m(2, 2) = z;
  m(3, 3) = 1.0f;
  return m;
}

// Row 1 is where the Y axis goes: at 90 degrees it becomes (0, 0, 1), so Y turns towards Z.
Matrix MatrixRotationX(float angle) {
  const float c = std::cos(angle), s = std::sin(angle);
  Matrix m = MatrixIdentity();
  m(1, 1) = c;
  m(1, 2) = s;
  m(2, 1) = -s;
  m(2, 2) = c;
  return m;
}

// The signs sit the other way round from X and Z because the cycle runs Z to X: at 90 degrees row
// 2 is (1, 0, 0).
Matrix MatrixRotationY(float angle) {
  const float c = std::cos(angle), s = std::sin(angle);
  Matrix m = MatrixIdentity();
  m(0, 0) = c;
  m(0, 2) = -s;
  m(2, 0) = s;
  m(2, 2) = c;
  return m;
}

// At 90 degrees row 0 is (0, 1, 0): X turns towards Y.
Matrix MatrixRotationZ(float angle) {
  const float c = std::cos(angle), s = std::sin(angle);
  Matrix m = MatrixIdentity();
  m(0, 0) = c;
  m(0, 1) = s;
  m(1, 0) = -s;
  m(1, 1) = c;
  return m;
}

// Rodrigues' formula for a turn about any axis through the origin. With the axis (0, 0, 1) it
// gives the same cells as MatrixRotationZ. The axis must have a length for the result to be a
// rotation.
Matrix MatrixRotationAxis(const Vector3& axis, float angle) {
  const Vector3 v = Vec3Normalize(axis);
  const float c = std::cos(angle), s = std::sin(angle), t = 1.0f - c;
  Matrix m = MatrixIdentity();
  m(0, 0) = t * v.x * v.x + c;
  m(0, 1) = t * v.x * v.y + s * v.z;
  m(0, 2) = t * v.x * v.z - s * v.y;
  m(1, 0) = t * v.x * v.y - s * v.z;
  m(1, 1) = t * v.y * v.y + c;
  m(1, 2) = t * v.y * v.z + s * v.x;
  m(2, 0) = t * v.x * v.z + s * v.y;
  m(2, 1) = t * v.y * v.z - s * v.x;
  m(2, 2) = t * v.z * v.z + c;
  return m;
}

// Expects a unit quaternion and does not normalise it. For 90 degrees about Z, z and w are both
// about 0.7071, so m(0, 0) is 1 - 2 * 0.5 = 0 and m(0, 1) is 2 * 0.5 = 1, as in MatrixRotationZ.
Matrix MatrixRotationQuaternion(const Quaternion& q) {
  Matrix m = MatrixIdentity();
  m(0, 0) = 1.0f - 2.0f * (q.y * q.y + q.z * q.z);
  m(0, 1) = 2.0f * (q.x * q.y + q.z * q.w);
  m(0, 2) = 2.0f * (q.x * q.z - q.y * q.w);
  m(1, 0) = 2.0f * (q.x * q.y - q.z * q.w);
  m(1, 1) = 1.0f - 2.0f * (q.x * q.x + q.z * q.z);
  m(1, 2) = 2.0f * (q.y * q.z + q.x * q.w);
  m(2, 0) = 2.0f * (q.x * q.z + q.y * q.w);
  m(2, 1) = 2.0f * (q.y * q.z - q.x * q.w);
  m(2, 2) = 1.0f - 2.0f * (q.x * q.x + q.y * q.y);
  return m;
}

Matrix MatrixRotationYawPitchRoll(float yaw, float pitch, float roll) {
  return MatrixRotationZ(roll) * MatrixRotationX(pitch) * MatrixRotationY(yaw);
}

// Builds the camera's axes from the view direction and up. Eye and at must differ and up must not
// be parallel to the view direction, or a cross product or direction is zero and an axis vanishes.
Matrix MatrixLookAtLH(const Vector3& eye, const Vector3& at, const Vector3& up) {
  const Vector3 zaxis = Vec3Normalize(at - eye);
  const Vector3 xaxis = Vec3Normalize(Vec3Cross(up, zaxis));
  // Both operands are perpendicular unit vectors, so this needs no normalising.
  const Vector3 yaxis = Vec3Cross(zaxis, xaxis);
  Matrix m;
  // The axes stand in the columns, so multiplying a row vector by the matrix takes its dot product
  // with each axis.
  m(0, 0) = xaxis.x; m(0, 1) = yaxis.x; m(0, 2) = zaxis.x;
  m(1, 0) = xaxis.y; m(1, 1) = yaxis.y; m(1, 2) = zaxis.y;
  m(2, 0) = xaxis.z; m(2, 1) = yaxis.z; m(2, 2) = zaxis.z;
  // Moves the eye to the origin. With the eye at (0, 0, -5) looking at the origin, m(3, 2) is 5,
  // so the origin ends up 5 units ahead.
  m(3, 0) = -Vec3Dot(xaxis, eye);
  m(3, 1) = -Vec3Dot(yaxis, eye);
  m(3, 2) = -Vec3Dot(zaxis, eye);
  m(3, 3) = 1.0f;
  return m;
}

// Depth runs from 0 at zNear to 1 at zFar after the division by w. With planes at 1 and 101, m(2,
// 2) is 1.01 and m(3, 2) is -1.01: z = 1 gives 0, and z = 101 gives 101 / 101 = 1. The two planes
// must differ, and aspect must not be 0.
Matrix MatrixPerspectiveFovLH(float fovY, float aspect, float zNear, float zFar) {
  const float yScale = 1.0f / std::tan(fovY * 0.5f);
  Matrix m;
  m(0, 0) = yScale / aspect;
  m(1, 1) = yScale;
  m(2, 2) = zFar / (zFar - zNear);
  // Copies the view depth into w for the perspective division; m(3, 3) therefore stays 0.
  m(2, 3) = 1.0f;
  m(3, 2) = -zNear * zFar / (zFar - zNear);
  return m;
}

// Maps a box centred on the view axis: for a width of 800, x = 400 gives 1. Depth runs from 0 to 1
// as in the perspective matrix, but w stays 1, so distance does not change size.
Matrix MatrixOrthoLH(float width, float height, float zNear, float zFar) {
  Matrix m;
  m(0, 0) = 2.0f / width;
  m(1, 1) = 2.0f / height;
  m(2, 2) = 1.0f / (zFar - zNear);
  m(3, 2) = zNear / (zNear - zFar);
  m(3, 3) = 1.0f;
  return m;
}

Matrix MatrixReflect(const Plane& plane) {
  const Plane p = PlaneNormalize(plane);
  // The fourth entry, d, produces the translation row. For the plane y = 2, (0, 1, 0, -2), m(1, 1)
  // is -1 and m(3, 1) is 4, so y = 5 goes to -1, equally far on the other side.
  const float n[4] = {p.a, p.b, p.c, p.d};
  Matrix m = MatrixIdentity();
  // p' = p - 2 (n.p + d) n, written as a row-vector matrix.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 3; ++c) m(r, c) -= 2.0f * n[r] * n[c];
  return m;
}

Plane PlaneNormalize(const Plane& p) {
  // Only the normal sets the length, and d is scaled along with it so the plane stays put: (0, 2,
  // 0, -4) becomes (0, 1, 0, -2).
  const float length = std::sqrt(p.a * p.a + p.b * p.b + p.c * p.c);
  if (length == 0.0f) return {};
  const float inv = 1.0f / length;
  return {p.a * inv, p.b * inv, p.c * inv, p.d * inv};
}

Plane PlaneFromPointNormal(const Vector3& point, const Vector3& normal) {
  // The normal is used at the length given; PlaneDotCoord gives a true distance only if it is a
  // unit vector.
  return {normal.x, normal.y, normal.z, -Vec3Dot(point, normal)};
}

// Positive on the side the normal points to, 0 on the plane.
float PlaneDotCoord(const Plane& p, const Vector3& v) { return p.a * v.x + p.b * v.y + p.c * v.z + p.d; }

Quaternion QuaternionIdentity() { return {}; }

Quaternion QuaternionMultiply(const Quaternion& a, const Quaternion& b) {
  // The Hamilton product b * a: rotating by a first, then by b.
  Quaternion out;
  out.x = b.w * a.x + b.x * a.w + b.y * a.z - b.z * a.y;
  out.y = b.w * a.y - b.x * a.z + b.y * a.w + b.z * a.x;
  out.z = b.w * a.z + b.x * a.y - b.y * a.x + b.z * a.w;
  out.w = b.w * a.w - b.x * a.x - b.y * a.y - b.z * a.z;
  return out;
}

Quaternion QuaternionNormalize(const Quaternion& q) {
  const float length = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  // Spelled out because an empty initialiser would give w = 1, the identity.
  if (length == 0.0f) return {0, 0, 0, 0};
  const float inv = 1.0f / length;
  return {q.x * inv, q.y * inv, q.z * inv, q.w * inv};
}

// A quaternion holds the half angle: 180 degrees about X gives (1, 0, 0, 0), with w zero up to
// rounding.
Quaternion QuaternionRotationAxis(const Vector3& axis, float angle) {
  const Vector3 v = Vec3Normalize(axis);
  const float s = std::sin(angle * 0.5f);
  return {v.x * s, v.y * s, v.z * s, std::cos(angle * 0.5f)};
}

Quaternion QuaternionRotationYawPitchRoll(float yaw, float pitch, float roll) {
  const Quaternion qRoll = QuaternionRotationAxis({0, 0, 1}, roll);
  const Quaternion qPitch = QuaternionRotationAxis({1, 0, 0}, pitch);
  const Quaternion qYaw = QuaternionRotationAxis({0, 1, 0}, yaw);
  // Roll, then pitch, then yaw, the same order as MatrixRotationYawPitchRoll.
  return QuaternionMultiply(QuaternionMultiply(qRoll, qPitch), qYaw);
}

// Reads only the upper 3x3 part, which must be a pure rotation; scaling would distort the result.
Quaternion QuaternionRotationMatrix(const Matrix& m) {
  // Pick the largest of w, x, y, z to divide by, for stability.
  const float trace = m(0, 0) + m(1, 1) + m(2, 2);
  Quaternion q;
  if (trace > 0.0f) {
    // For a rotation the trace is 4w² - 1, so the root is 2w. A positive trace means w is above
    // 1/2, which keeps the divisor s above 2.
    const float s = std::sqrt(trace + 1.0f) * 2.0f;  // 4w
    q.w = 0.25f * s;
    q.x = (m(1, 2) - m(2, 1)) / s;
    q.y = (m(2, 0) - m(0, 2)) / s;
    q.z = (m(0, 1) - m(1, 0)) / s;
  } else if (m(0, 0) >= m(1, 1) && m(0, 0) >= m(2, 2)) {
    // Reached when w is at most 1/2, so the largest of x, y and z is at least 1/2 and s at least
    // 2. For 180 degrees about X the diagonal is 1, -1, -1: the root of 4 is 2, s is 4 and x is 1.
    const float s = std::sqrt(1.0f + m(0, 0) - m(1, 1) - m(2, 2)) * 2.0f;  // 4x
    q.x = 0.25f * s;
    q.y = (m(0, 1) + m(1, 0)) / s;
    q.z = (m(0, 2) + m(2, 0)) / s;
    q.w = (m(1, 2) - m(2, 1)) / s;
  } else if (m(1, 1) >= m(2, 2)) {
    const float s = std::sqrt(1.0f + m(1, 1) - m(0, 0) - m(2, 2)) * 2.0f;  // 4y
    q.y = 0.25f * s;
    q.x = (m(0, 1) + m(1, 0)) / s;
    q.z = (m(1, 2) + m(2, 1)) / s;
    q.w = (m(2, 0) - m(0, 2)) / s;
  } else {
    const float s = std::sqrt(1.0f + m(2, 2) - m(0, 0) - m(1, 1)) * 2.0f;  // 4z
    q.z = 0.25f * s;
    q.x = (m(0, 2) + m(2, 0)) / s;
    q.y = (m(1, 2) + m(2, 1)) / s;
    q.w = (m(0, 1) - m(1, 0)) / s;
  }
  return q;
}

// Expects unit quaternions; the result is not normalised again.
Quaternion QuaternionSlerp(const Quaternion& a, const Quaternion& b, float t) {
  float cosTheta = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
  // Take the shorter way round: q and -q are the same rotation.
  float sign = 1.0f;
  if (cosTheta < 0.0f) {
    sign = -1.0f;
    cosTheta = -cosTheta;
  }
  // Linear weights, kept when the two are nearly the same, where sinTheta would be close to zero.
  float wa = 1.0f - t, wb = t;
  // Also keeps a cosine that rounding has pushed above 1 away from acos.
  if (1.0f - cosTheta > 0.001f) {
    const float theta = std::acos(cosTheta);
    const float sinTheta = std::sin(theta);
    wa = std::sin(theta * (1.0f - t)) / sinTheta;
    wb = std::sin(theta * t) / sinTheta;
  }
  // Flips b's share only, so a keeps its sign and t = 0 returns a.
  wb *= sign;
  return {wa * a.x + wb * b.x, wa * a.y + wb * b.y, wa * a.z + wb * b.z, wa * a.w + wb * b.w};
}

gfx::Result ComputeBoundingSphere(const void* points, uint32_t count, uint32_t stride, Vector3& center,
                                  float& radius) {
  // Returns before center and radius are written, so they keep their values on failure.
  if (!points || stride < sizeof(float) * 3) return gfx::D3DERR_INVALIDCALL;
  center = {};
  radius = 0.0f;
  // An empty array has no centroid; a zero sphere at the origin instead of NaNs.
  if (count == 0) return gfx::D3D_OK;

  const auto* bytes = static_cast<const unsigned char*>(points);
  // Finds each record by its byte offset; widening i first keeps a large index times stride from
  // wrapping at 32 bits.
  auto pointAt = [&](uint32_t i) {
    float p[3];
    std::memcpy(p, bytes + static_cast<size_t>(i) * stride, sizeof p);  // records may be unaligned
    return Vector3{p[0], p[1], p[2]};
  };

  // Summed in double so that many points do not wear away the float precision.
  double sx = 0, sy = 0, sz = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const Vector3 p = pointAt(i);
    sx += p.x;
    sy += p.y;
    sz += p.z;
  }
  center = {static_cast<float>(sx / count), static_cast<float>(sy / count), static_cast<float>(sz / count)};

  // Compares squared distances and takes one root at the end. The centre is the mean, so a smaller
  // sphere may exist: points at x = 0, 0 and 3 give centre 1 and radius 2, though 1.5 would do
  // around another centre.
  float maxSq = 0.0f;
  for (uint32_t i = 0; i < count; ++i) maxSq = std::fmax(maxSq, Vec3LengthSq(pointAt(i) - center));
  radius = std::sqrt(maxSq);
  return gfx::D3D_OK;
}

}  // namespace d3dx
