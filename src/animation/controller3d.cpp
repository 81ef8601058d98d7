/*
 * Evaluates a three-component animated value held in one of two forms, selected by keyForm_:
 * vector keys sharing one list of times, or three Controller1D tracks with times of their own.
 * SetKeys and SetTracks switch the form, and ReadBinary picks it from the stored header. In key
 * form FindSegment locates the segment and one cached coefficient matrix serves all three
 * components; in track form each component is left to its track and that track's own cache.
 */
#include "animation/controller3d.h"

#include <cstring>
#include <stdexcept>
#include <utility>

namespace animation {

namespace {

// Basis matrices applied from the left to the control rows (p0, s1, s2, p1).
constexpr float kBezierBasis[4][4] = {
    {-1, 3, -3, 1},
    {3, -6, 3, 0},
    {-3, 3, 0, 0},
    {1, 0, 0, 0},
};
// Transpose of the scalar Hermite table in controller.cpp, because the control values stand on the
// right here. The Bezier table is symmetric and so reads the same in both files.
constexpr float kHermiteBasis[4][4] = {
    {2, 1, 1, -2},
    {-3, -2, -1, 3},
    {0, 1, 0, 0},
    {1, 0, 0, 0},
};

template <typename T>
T ReadValue(ByteReader& reader) {
  T value;
  reader.ReadBytes(&value, sizeof value);
  return value;
}

Vector3 KeyValue(const VectorKey& k) { return Vector3{k.value[0], k.value[1], k.value[2]}; }

}  // namespace

void Controller3DBase::EvaluateQuaternion(int, Quaternion& out) { out = Quaternion{0, 0, 0, 1}; }

Controller3D::Controller3D(const Vector3& d)
    : times_(1, 0), keys_(1, VectorKey{Step, {d.x, d.y, d.z}, {}, {}}) {}

// The tracks are held by unique_ptr, so each is duplicated and an absent one stays absent. A new
// member has to be added both here and in operator=, which list the members by hand.
Controller3D::Controller3D(const Controller3D& other)
    : Controller(other),
      Controller3DBase(other),
      times_(other.times_),
      cachedSegment_(other.cachedSegment_),
      searchStart_(other.searchStart_),
      keyForm_(other.keyForm_),
      keys_(other.keys_),
      coefficients_(other.coefficients_) {
  for (int c = 0; c < 3; ++c)
    if (other.tracks_[c]) tracks_[c] = std::make_unique<Controller1D>(*other.tracks_[c]);
}

Controller3D& Controller3D::operator=(const Controller3D& other) {
  if (this != &other) {
    // The allocations happen while this copy is built and the rest only moves, so running out of
    // memory leaves the target unchanged.
    Controller3D copy(other);
    times_ = std::move(copy.times_);
    cachedSegment_ = copy.cachedSegment_;
    searchStart_ = copy.searchStart_;
    keyForm_ = copy.keyForm_;
    keys_ = std::move(copy.keys_);
    coefficients_ = copy.coefficients_;
    for (int c = 0; c < 3; ++c) tracks_[c] = std::move(copy.tracks_[c]);
  }
  return *this;
}

Controller3D::~Controller3D() = default;

// Counts keys without comparing values, so two equal keys are not constant. An absent track is
// constant, matching the 0 that Evaluate gives for it.
bool Controller3D::IsConstant() const {
  if (keyForm_) return keys_.size() < 2;
  for (const auto& track : tracks_)
    if (track && !track->IsConstant()) return false;
  return true;
}

std::unique_ptr<Controller3DBase> Controller3D::Clone() const {
  return std::make_unique<Controller3D>(*this);
}

void Controller3D::SetKeys(std::vector<int32_t> times, std::vector<VectorKey> keys) {
  if (times.empty() || times.size() != keys.size())
    throw std::invalid_argument("a controller needs one time per key and at least one key");
  times_ = std::move(times);
  keys_ = std::move(keys);
  keyForm_ = true;
  cachedSegment_ = -1;
  searchStart_ = -1;
}

// Takes ownership of the tracks; a null one makes its component 0. The vector keys stay stored but
// are not evaluated while keyForm_ is false.
void Controller3D::SetTracks(std::unique_ptr<Controller1D> x, std::unique_ptr<Controller1D> y,
                             std::unique_ptr<Controller1D> z) {
  tracks_[0] = std::move(x);
  tracks_[1] = std::move(y);
  tracks_[2] = std::move(z);
  keyForm_ = false;
}

void Controller3D::ComputeCoefficients(int segment) {
  cachedSegment_ = segment;
  if (segment < 0 || segment + 1 >= static_cast<int>(keys_.size())) return;
  const VectorKey& k = keys_[segment];
  const VectorKey& next = keys_[segment + 1];
  const float* rows[4] = {k.value, k.value1, k.value2, next.value};
  const auto& b = k.type == Bezier ? kBezierBasis : kHermiteBasis;
  // coefficients = B * G, G having the control rows (fourth component 0).
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 3; ++c)
      coefficients_.m[r][c] =
          b[r][0] * rows[0][c] + b[r][1] * rows[1][c] + b[r][2] * rows[2][c] + b[r][3] * rows[3][c];
    coefficients_.m[r][3] = 0;
  }
}

void Controller3D::Evaluate(int time, Vector3& out) {
  if (!keyForm_) {
    float v[3] = {0, 0, 0};
    for (int c = 0; c < 3; ++c)
      if (tracks_[c]) tracks_[c]->Evaluate(time, v[c]);
    out = Vector3{v[0], v[1], v[2]};
    return;
  }
  const int n = static_cast<int>(times_.size());
  if (n == 0) {
    out = Vector3{0, 0, 0};
    return;
  }
  if (time <= times_[0]) {
    out = KeyValue(keys_[0]);
    return;
  }
  if (time >= times_[n - 1]) {
    out = KeyValue(keys_[n - 1]);
    return;
  }
  const int i = FindSegment(times_.data(), n, searchStart_, time);
  searchStart_ = i;
  const VectorKey& k = keys_[i];
  if (k.type == Step) {
    out = KeyValue(k);
    return;
  }
  // FindSegment returns i with times_[i] <= time < times_[i + 1], so the divisor is above zero
  // even when keys share a time. Times 100 and 300 with time 150 give x = 0.25.
  const float x = SegmentPosition(times_[i], times_[i + 1], time);
  if (k.type == Linear) {
    const VectorKey& next = keys_[i + 1];
    out = Vector3{(1 - x) * k.value[0] + x * next.value[0], (1 - x) * k.value[1] + x * next.value[1],
                  (1 - x) * k.value[2] + x * next.value[2]};
    return;
  }
  if (i != cachedSegment_) ComputeCoefficients(i);
  // (x^3, x^2, x, 1) times the coefficient rows.
  const float x3 = x * x * x, x2 = x * x;
  const auto& m = coefficients_.m;
  out = Vector3{x3 * m[0][0] + x2 * m[1][0] + x * m[2][0] + m[3][0],
                x3 * m[0][1] + x2 * m[1][1] + x * m[2][1] + m[3][1],
                x3 * m[0][2] + x2 * m[1][2] + x * m[2][2] + m[3][2]};
}

int Controller3D::ReadBinary(ByteReader& reader, const Vector3& d) {
  const uint8_t header = ReadValue<uint8_t>(reader);
  // The low four bits choose the form: 1 is vector keys, any other nonzero value three tracks. The
  // high four go back to the caller uninterpreted, so 0x21 reads vector keys and returns 2.
  const int form = header & 0x0F;
  if (form == 0) throw "Invalid 3D controller";
  if (form == 1) {
    for (auto& track : tracks_) track.reset();
    keyForm_ = true;
    const uint16_t count = ReadValue<uint16_t>(reader);
    if (count == 0) {
      times_.assign(1, 0);
      keys_.assign(1, VectorKey{Step, {d.x, d.y, d.z}, {}, {}});
      cachedSegment_ = 0;
      searchStart_ = -1;
      return header >> 4;
    }
    // Fresh vectors, so that truncated data leaves this controller as it was.
    std::vector<int32_t> times(count);
    reader.ReadBytes(times.data(), count * sizeof(int32_t));
    std::vector<uint8_t> packed(count * kVectorKeyBytes);
    reader.ReadBytes(packed.data(), packed.size());
    std::vector<VectorKey> keys(count);
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* p = &packed[i * kVectorKeyBytes];
      keys[i].type = p[0];
      // After the type byte come three groups of three floats at offsets 1, 13 and 25. They are
      // not aligned for float access, hence the memcpy.
      std::memcpy(keys[i].value, p + 1, 12);
      std::memcpy(keys[i].value1, p + 13, 12);
      std::memcpy(keys[i].value2, p + 25, 12);
    }
    times_ = std::move(times);
    keys_ = std::move(keys);
    searchStart_ = -1;
    ComputeCoefficients(0);
  } else {
    const float defaults[3] = {d.x, d.y, d.z};
    for (int c = 0; c < 3; ++c) {
      tracks_[c].reset();
      auto track = std::make_unique<Controller1D>(0.0f);
      // Each track brings its own header, key count and times; the component's default is used
      // only when that track stores no keys.
      track->ReadBinary(reader, defaults[c]);
      tracks_[c] = std::move(track);
    }
    keyForm_ = false;
  }
  return header >> 4;
}

}  // namespace animation
