#pragma once
// Vector, matrix and quaternion math with D3DX's conventions: row vectors (v' = v * M),
// left-handed coordinates, angles in radians, rotations clockwise when looking along
// the axis towards the origin.
#include <cmath>
#include <cstdint>

#include "platform/gfx/types.h"

namespace d3dx {

using gfx::Matrix;
using gfx::Vector3;
using gfx::Vector4;

struct Vector2 {
  float x = 0, y = 0;
};

struct Quaternion {
  float x = 0, y = 0, z = 0, w = 1;
};

// Plane a*x + b*y + c*z + d = 0.
struct Plane {
  float a = 0, b = 0, c = 0, d = 0;
};

Vector3 operator+(const Vector3& a, const Vector3& b);
Vector3 operator-(const Vector3& a, const Vector3& b);
Vector3 operator-(const Vector3& a);
Vector3 operator*(const Vector3& a, float s);
Vector3 operator*(float s, const Vector3& a);
Vector3& operator+=(Vector3& a, const Vector3& b);
Vector3& operator-=(Vector3& a, const Vector3& b);
bool operator==(const Vector3& a, const Vector3& b);
bool operator!=(const Vector3& a, const Vector3& b);

inline float Vec3Dot(const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vector3 Vec3Cross(const Vector3& a, const Vector3& b);
inline float Vec3LengthSq(const Vector3& v) { return Vec3Dot(v, v); }
inline float Vec3Length(const Vector3& v) { return std::sqrt(Vec3LengthSq(v)); }
// A zero vector stays zero.
Vector3 Vec3Normalize(const Vector3& v);
Vector3 Vec3Lerp(const Vector3& a, const Vector3& b, float s);
// Component-wise minimum and maximum (bounding boxes).
Vector3 Vec3Minimize(const Vector3& a, const Vector3& b);
Vector3 Vec3Maximize(const Vector3& a, const Vector3& b);
// The transforms are inline: the scene's visibility test runs them for every object.
inline Vector4 Vec4Transform(const Vector4& v, const Matrix& m) {
  Vector4 out;
  out.x = v.x * m(0, 0) + v.y * m(1, 0) + v.z * m(2, 0) + v.w * m(3, 0);
  out.y = v.x * m(0, 1) + v.y * m(1, 1) + v.z * m(2, 1) + v.w * m(3, 1);
  out.z = v.x * m(0, 2) + v.y * m(1, 2) + v.z * m(2, 2) + v.w * m(3, 2);
  out.w = v.x * m(0, 3) + v.y * m(1, 3) + v.z * m(2, 3) + v.w * m(3, 3);
  return out;
}
// (x, y, z, 1) * M.
inline Vector4 Vec3Transform(const Vector3& v, const Matrix& m) { return Vec4Transform({v.x, v.y, v.z, 1.0f}, m); }
// (x, y, z, 1) * M, divided by the resulting w.
Vector3 Vec3TransformCoord(const Vector3& v, const Matrix& m);
// (x, y, z, 0) * M: directions, without translation.
inline Vector3 Vec3TransformNormal(const Vector3& v, const Matrix& m) {
  const Vector4 r = Vec4Transform({v.x, v.y, v.z, 0.0f}, m);
  return {r.x, r.y, r.z};
}

Matrix MatrixIdentity();
bool MatrixIsIdentity(const Matrix& m);
// a * b: first a, then b.
Matrix MatrixMultiply(const Matrix& a, const Matrix& b);
Matrix operator*(const Matrix& a, const Matrix& b);
Matrix MatrixTranspose(const Matrix& m);
// False (and out untouched) when m is singular; determinant receives det(m) if given.
bool MatrixInverse(Matrix& out, float* determinant, const Matrix& m);
float MatrixDeterminant(const Matrix& m);
Matrix MatrixTranslation(float x, float y, float z);
Matrix MatrixScaling(float x, float y, float z);
Matrix MatrixRotationX(float angle);
Matrix MatrixRotationY(float angle);
Matrix MatrixRotationZ(float angle);
// The axis need not be normalised.
Matrix MatrixRotationAxis(const Vector3& axis, float angle);
Matrix MatrixRotationQuaternion(const Quaternion& q);
// Roll about Z first, then pitch about X, then yaw about Y.
Matrix MatrixRotationYawPitchRoll(float yaw, float pitch, float roll);
Matrix MatrixLookAtLH(const Vector3& eye, const Vector3& at, const Vector3& up);
Matrix MatrixPerspectiveFovLH(float fovY, float aspect, float zNear, float zFar);
Matrix MatrixOrthoLH(float width, float height, float zNear, float zFar);
// Reflection about the plane (normalised first).
Matrix MatrixReflect(const Plane& plane);

Plane PlaneNormalize(const Plane& p);
Plane PlaneFromPointNormal(const Vector3& point, const Vector3& normal);
float PlaneDotCoord(const Plane& p, const Vector3& v);

Quaternion QuaternionIdentity();
// a * b: rotation a, then rotation b (as D3DXQuaternionMultiply).
Quaternion QuaternionMultiply(const Quaternion& a, const Quaternion& b);
Quaternion QuaternionNormalize(const Quaternion& q);
Quaternion QuaternionRotationAxis(const Vector3& axis, float angle);
Quaternion QuaternionRotationYawPitchRoll(float yaw, float pitch, float roll);
Quaternion QuaternionRotationMatrix(const Matrix& m);
Quaternion QuaternionSlerp(const Quaternion& a, const Quaternion& b, float t);

// Smallest sphere around the centroid of count points, each at the start of a
// stride-byte record. Fails with D3DERR_INVALIDCALL for null data or a stride below 12;
// no points give a zero sphere at the origin.
gfx::Result ComputeBoundingSphere(const void* points, uint32_t count, uint32_t stride, Vector3& center, float& radius);

}  // namespace d3dx
