/*
 * Places a node on a matrix stack by combining a position, a rotation and a scale track, each
 * evaluated at a millisecond time. ReadBinary loads the tracks and picks the rotation mode, which
 * later decides what the two apply methods do. Apply handles rest and Euler rotation and adds
 * scale, while ApplyWithRoll adds only the translation and returns the roll angle to its caller.
 * Each apply method throws on the mode that belongs to the other. Both change the top of the
 * caller's stack in place, without pushing or popping.
 */
#include "animation/tm_controller.h"

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace animation {

namespace {

std::unique_ptr<Controller3D> CloneOf(const std::unique_ptr<Controller3D>& c) {
  return c ? std::make_unique<Controller3D>(*c) : nullptr;
}

// Whether two matrices hold the same bits (sixteen words compared at once where SSE2 is).
bool SameBits(const Matrix& a, const Matrix& b) {
#if defined(__SSE2__)
  // Unaligned loads are used, so the matrices need no 16-byte alignment.
  const auto* x = reinterpret_cast<const __m128i*>(&a.m[0][0]);
  const auto* y = reinterpret_cast<const __m128i*>(&b.m[0][0]);
  const __m128i equal = _mm_and_si128(
      _mm_and_si128(_mm_cmpeq_epi32(_mm_loadu_si128(x), _mm_loadu_si128(y)),
                    _mm_cmpeq_epi32(_mm_loadu_si128(x + 1), _mm_loadu_si128(y + 1))),
      _mm_and_si128(_mm_cmpeq_epi32(_mm_loadu_si128(x + 2), _mm_loadu_si128(y + 2)),
                    _mm_cmpeq_epi32(_mm_loadu_si128(x + 3), _mm_loadu_si128(y + 3))));
  // The mask has one bit per byte, so 0xFFFF means all 64 bytes matched. Being a bit test, it
  // tells 0 from -0 and accepts identical NaNs.
  return _mm_movemask_epi8(equal) == 0xFFFF;
#else
  return std::memcmp(&a, &b, sizeof a) == 0;
#endif
}

}  // namespace

TMController::TMController() : restRotation(d3dx::MatrixIdentity()) {}

// Tracks are cloned, so the copy shares none with its source. The memo of the last rest product is
// not carried over; the copy builds its own on its first rest-mode Apply.
TMController::TMController(const TMController& other)
    : position(CloneOf(other.position)),
      rotation(CloneOf(other.rotation)),
      scale(CloneOf(other.scale)),
      roll(other.roll),
      eulerOrder(other.eulerOrder),
      restRotation(other.restRotation),
      restRoll(other.restRoll),
      rotationMode(other.rotationMode),
      spin(other.spin) {}

TMController& TMController::operator=(const TMController& other) {
  // All cloning happens in the temporary, so an exception there leaves this object unchanged.
  if (this != &other) *this = TMController(other);
  return *this;
}

TMController::~TMController() = default;

void TMController::ReadBinary(ByteReader& reader, const RestPose& rest, bool rollForm) {
  // The three tracks lie one after another in the stream, so they must be read in this order:
  // position, roll or Euler rotation, scale.
  position = std::make_unique<Controller3D>(Vector3{0, 0, 0});
  position->ReadBinary(reader, rest.position);

  restRoll = 0;
  // Half angle in extended precision, as the rest pose was made with it.
  const long double half = static_cast<long double>(rest.angle) / 2;
  const float s = static_cast<float>(std::sin(half));
  const float c = static_cast<float>(std::cos(half));
  // Axis and angle become the quaternion (axis * sin(angle/2), cos(angle/2)). A half turn about z,
  // for example, gives about (0, 0, 1, 0).
  restRotation = d3dx::MatrixRotationQuaternion(
      Quaternion{rest.axis.x * s, rest.axis.y * s, rest.axis.z * s, c});

  rotation.reset();
  if (rollForm) {
    roll.ReadBinary(reader, 0);
    rotationMode = roll.IsConstant() ? kRestRotation : kRollRotation;
  } else {
    auto euler = std::make_unique<Controller3D>(Vector3{0, 0, 0});
    eulerOrder = euler->ReadBinary(reader, Vector3{0, 0, 0});
    if (euler->IsConstant()) {
      // A constant rotation is the rest rotation; drop it so static objects skip it.
      rotationMode = kRestRotation;
    } else {
      rotation = std::move(euler);
      rotationMode = kEulerRotation;
    }
  }

  scale.reset();
  auto scaling = std::make_unique<Controller3D>(Vector3{0, 0, 0});
  scaling->ReadBinary(reader, rest.scale);
  // A constant track has the same value at any time, so time 0 stands for all. A constant scale of
  // exactly 1 is dropped, and Apply then skips scaling.
  const Vector3 atZero = scaling->Evaluate(0);
  if (!(scaling->IsConstant() && atZero.x == 1 && atZero.y == 1 && atZero.z == 1))
    scale = std::move(scaling);
}

void TMController::Apply(int time, d3dx::MatrixStack& stack) {
  if (rotationMode == kRestRotation) {
    // The same inputs, bit for bit, give the same product: static objects under static
    // parents reuse the last one.
    const Vector3 p = position ? position->Evaluate(time) : Vector3{};
    const Vector3 s = scale ? scale->Evaluate(time) : Vector3{};
    const Matrix& top = stack.GetTop();
    auto same = [](const auto& x, const auto& y) { return std::memcmp(&x, &y, sizeof x) == 0; };
    RestMemo* memo = restMemo_.get();
    // The presence flags matter because a missing track also yields a zero vector here, yet it
    // skips its stack call.
    if (memo && memo->hasPosition == (position != nullptr) && memo->hasScale == (scale != nullptr) &&
        same(memo->position, p) && same(memo->scaling, s) && SameBits(memo->top, top) &&
        SameBits(memo->rotation, restRotation)) {
      stack.LoadMatrix(memo->result);
      return;
    }
    if (!memo) restMemo_ = std::make_unique<RestMemo>(), memo = restMemo_.get();
    // The inputs are saved before the stack calls below, because top refers to the matrix that
    // those calls change.
    memo->top = top;
    memo->rotation = restRotation;
    memo->position = p, memo->scaling = s;
    memo->hasPosition = position != nullptr, memo->hasScale = scale != nullptr;
    if (position) stack.TranslateLocal(p.x, p.y, p.z);
    stack.MultMatrixLocal(restRotation);
    if (scale) stack.ScaleLocal(s.x, s.y, s.z);
    memo->result = stack.GetTop();
    return;
  }
  if (position) {
    const Vector3 p = position->Evaluate(time);
    stack.TranslateLocal(p.x, p.y, p.z);
  }
  switch (rotationMode) {
    case kRollRotation:
      // The thrown value is a string literal, so handlers must catch const char*.
      throw "TM controller cannot apply roll rotation because it is improperly used";
    case kRestRotation:
      stack.MultMatrixLocal(restRotation);
      break;
    default:
      if (!rotation) break;
      if (rotation->IsQuaternion()) {
        Quaternion q;
        rotation->EvaluateQuaternion(time, q);
        stack.MultMatrixLocal(d3dx::MatrixRotationQuaternion(q));
        break;
      }
      const Vector3 e = rotation->Evaluate(time);
      // The x angle is recorded even when the rotation turns out to be zero.
      spin = e.x;
      if (e.x == 0 && e.y == 0 && e.z == 0) break;
      const Matrix rx = d3dx::MatrixRotationX(e.x);
      const Matrix ry = d3dx::MatrixRotationY(e.y);
      const Matrix rz = d3dx::MatrixRotationZ(e.z);
      // The matrices in call order; the vertex meets the last one first.
      const Matrix* order[9][3] = {
          {&ry, &rz, &rx}, {&rz, &ry, &rx}, {&rx, &ry, &rz}, {&ry, &rx, &rz}, {&rz, &rx, &ry},
          {&rx, &rz, &ry}, {&rx, &rz, &rx}, {&rz, &ry, &rz}, {&ry, &rx, &ry},
      };
      // Orders beyond the table (the header leaves room for 15) turn nothing.
      if (eulerOrder < 0 || eulerOrder > 8) break;
      // Order 2, for example, multiplies rx, ry, rz locally in turn, so a vertex is turned about
      // z, then y, then x.
      for (const Matrix* m : order[eulerOrder]) stack.MultMatrixLocal(*m);
      break;
  }
  // Scale comes last in call order, so it acts on the vertex first, before rotation and
  // translation.
  if (scale) {
    const Vector3 s = scale->Evaluate(time);
    stack.ScaleLocal(s.x, s.y, s.z);
  }
}

float TMController::ApplyWithRoll(int time, d3dx::MatrixStack& stack) {
  if (position) {
    const Vector3 p = position->Evaluate(time);
    stack.TranslateLocal(p.x, p.y, p.z);
  }
  switch (rotationMode) {
    case kEulerRotation:
      throw "TM controller cannot apply euler rotation because it is improperly used";
    case kRestRotation:
      // No matrix is applied for the rotation here; the caller gets only the angle, and spin keeps
      // its earlier value.
      return restRoll;
    default:
      spin = roll.Evaluate(time);
      return spin;
  }
}

}  // namespace animation
