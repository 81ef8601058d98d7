// The device's per-draw matrix products: the four-lane forms give the plain loops' bits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "platform/gfx/gl/matrices.h"

namespace gfxtest {
namespace {

using gfx::Matrix;

bool SameBits(const Matrix& a, const Matrix& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Matrices of every kind the device meets and the corners of the arithmetic: rigid motions
// with a translation, scales from tiny to huge, signed zeros, singular and nearly singular
// matrices, subnormals, the largest elements whose products cannot overflow and the next ones
// up, values whose products overflow, infinities and NaN.
std::vector<Matrix> Cases() {
  std::mt19937 random(41);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::uniform_int_distribution<int> exponent(-40, 40);
  std::vector<Matrix> cases;
  for (int n = 0; n < 20000; ++n) {
    Matrix m;
    const int kind = n % 5;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) {
        float v = unit(random);
        if (kind == 1) v = std::ldexp(v, exponent(random));       // wide magnitudes
        if (kind == 2 && (i + j + n) % 3 == 0) v = (n & 1) ? -0.0f : 0.0f;  // signed zeros
        if (kind == 3 && j == 3) v = i == 3 ? 1.0f : 0.0f;         // affine, like a world-view
        if (kind == 4) v = std::round(v * 4) / 4;                  // small lattice: many singular
        m.m[i][j] = v;
      }
    cases.push_back(m);
  }
  // Matrices with a few elements so large that some cofactors overflow and others not, and
  // some with a zero as well.
  std::uniform_int_distribution<int> place(0, 15), huge(41, 127);
  for (int n = 0; n < 4000; ++n) {
    Matrix m;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) m.m[i][j] = unit(random);
    for (int k = n % 4; k >= 0; --k) (&m.m[0][0])[place(random)] *= std::ldexp(1.0f, huge(random));
    if (n & 1) (&m.m[0][0])[place(random)] = 0;  // zero times an overflowed product: NaN
    cases.push_back(m);
  }
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  for (float special : {0.0f, -0.0f, 1e-40f, 3e38f, 1e20f, 0x1p40f, -0x1p40f, 0x1.000002p40f, inf, -inf, nan}) {
    Matrix m;
    for (int i = 0; i < 4; ++i) m.m[i][i] = 1;
    m.m[1][2] = special;
    cases.push_back(m);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) m.m[i][j] = (i * 4 + j) % 3 ? special : 1.0f;
    cases.push_back(m);
  }
  cases.push_back(Matrix{});
  return cases;
}

TEST(DeviceMatrices, FourLaneFormsGiveThePlainLoopsBits) {
  const std::vector<Matrix> cases = Cases();
  int failures = 0;
  for (size_t n = 0; n < cases.size() && failures < 5; ++n) {
    const Matrix& a = cases[n];
    const Matrix& b = cases[(n * 7 + 3) % cases.size()];
    if (!SameBits(gfx::gl::Multiply(a, b), gfx::gl::MultiplyPlain(a, b))) ADD_FAILURE() << "product " << n, ++failures;
    if (!SameBits(gfx::gl::NormalMatrix(a), gfx::gl::NormalMatrixPlain(a)))
      ADD_FAILURE() << "normal matrix " << n, ++failures;
  }
}

}  // namespace
}  // namespace gfxtest
