#include "platform/gfx/gl/matrices.h"

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace gfx::gl {

namespace {

// General 4x4 inverse; false when the matrix is singular.
bool Invert(const Matrix& a, Matrix* out) {
  const float* m = &a.m[0][0];
  float inv[16];
  inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
           m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
  inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
           m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
  inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
           m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
  inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
            m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
  inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
           m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
  inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
           m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
  inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
           m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
  inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
            m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
  inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
           m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
  inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
           m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
  inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
            m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
  inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
            m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
  inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
           m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
  inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
           m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
  inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
            m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
  inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
            m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
  const double det = double(m[0]) * inv[0] + double(m[1]) * inv[4] + double(m[2]) * inv[8] + double(m[3]) * inv[12];
  if (det == 0 || !std::isfinite(det)) return false;
  for (int i = 0; i < 16; ++i) (&out->m[0][0])[i] = float(inv[i] / det);
  return true;
}

Matrix Transpose(const Matrix& a) {
  Matrix r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r.m[i][j] = a.m[j][i];
  return r;
}

}  // namespace

Matrix MultiplyPlain(const Matrix& a, const Matrix& b) {
  Matrix r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      float s = 0;
      for (int k = 0; k < 4; ++k) s += a.m[i][k] * b.m[k][j];
      r.m[i][j] = s;
    }
  return r;
}

Matrix NormalMatrixPlain(const Matrix& worldView) {
  Matrix inverse;
  if (!Invert(worldView, &inverse)) return worldView;
  return Transpose(inverse);
}

#if defined(__SSE2__)

namespace {

// Lanes (a, b, c, d) of v.
template <int A, int B, int C, int D>
__m128 Pick(__m128 v) {
  return _mm_shuffle_ps(v, v, _MM_SHUFFLE(D, C, B, A));
}

// In the lanes mask sets wholly: x - y; elsewhere x + y (each lane the scalar operation).
__m128 AddOrSubtract(__m128 x, __m128 y, __m128 mask) {
  return _mm_or_ps(_mm_and_ps(mask, _mm_sub_ps(x, y)), _mm_andnot_ps(mask, _mm_add_ps(x, y)));
}


// The four cofactors of one row of the normal matrix, from the other three rows x < y < z
// of the matrix (as their elements at columns P, Q and R, below). signs: the sign bits of the
// lanes whose first term is negated; negated and others: those lanes whole, and the rest.
[[gnu::always_inline]] inline __m128 Cofactors(__m128 px, __m128 qx, __m128 rx, __m128 py, __m128 qy, __m128 ry,
                                               __m128 pz, __m128 qz, __m128 rz, __m128 signs, __m128 negated,
                                               __m128 others) {
  __m128 s = _mm_mul_ps(_mm_mul_ps(_mm_xor_ps(px, signs), qy), rz);
  s = AddOrSubtract(s, _mm_mul_ps(_mm_mul_ps(px, ry), qz), others);
  s = AddOrSubtract(s, _mm_mul_ps(_mm_mul_ps(py, qx), rz), others);
  s = AddOrSubtract(s, _mm_mul_ps(_mm_mul_ps(py, rx), qz), negated);
  s = AddOrSubtract(s, _mm_mul_ps(_mm_mul_ps(pz, qx), ry), negated);
  return AddOrSubtract(s, _mm_mul_ps(_mm_mul_ps(pz, rx), qy), others);
}

// The same cofactors when no term can overflow (every element at most 2^40 in magnitude, no
// NaN: a term is at most 2^120, a sum of six below 2^123): then no NaN arises either, and
// subtracting a term is adding it negated, bit for bit, zeros' signs included. Here the
// subtracted lanes' terms have their sign bits flipped: signs in the lanes the first term
// negates, otherSigns in the others.
[[gnu::always_inline]] inline __m128 CofactorsFinite(__m128 px, __m128 qx, __m128 rx, __m128 py, __m128 qy, __m128 ry,
                                                     __m128 pz, __m128 qz, __m128 rz, __m128 signs,
                                                     __m128 otherSigns) {
  __m128 s = _mm_mul_ps(_mm_mul_ps(_mm_xor_ps(px, signs), qy), rz);
  s = _mm_add_ps(s, _mm_xor_ps(_mm_mul_ps(_mm_mul_ps(px, ry), qz), otherSigns));
  s = _mm_add_ps(s, _mm_xor_ps(_mm_mul_ps(_mm_mul_ps(py, qx), rz), otherSigns));
  s = _mm_add_ps(s, _mm_xor_ps(_mm_mul_ps(_mm_mul_ps(py, rx), qz), signs));
  s = _mm_add_ps(s, _mm_xor_ps(_mm_mul_ps(_mm_mul_ps(pz, qx), ry), signs));
  return _mm_add_ps(s, _mm_xor_ps(_mm_mul_ps(_mm_mul_ps(pz, rx), qy), otherSigns));
}

// Whether every element of the four rows is at most 2^40 in magnitude (false for NaN).
[[gnu::always_inline]] inline bool Moderate(__m128 row0, __m128 row1, __m128 row2, __m128 row3) {
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  const __m128 limit = _mm_set1_ps(1099511627776.0f);  // 2^40
  const __m128 ok = _mm_and_ps(_mm_and_ps(_mm_cmple_ps(_mm_and_ps(row0, magnitude), limit),
                                          _mm_cmple_ps(_mm_and_ps(row1, magnitude), limit)),
                               _mm_and_ps(_mm_cmple_ps(_mm_and_ps(row2, magnitude), limit),
                                          _mm_cmple_ps(_mm_and_ps(row3, magnitude), limit)));
  return _mm_movemask_ps(ok) == 0xF;
}

// Row g of the normal matrix: its cofactors divided by the determinant in double precision.
[[gnu::always_inline]] inline __m128 Divided(__m128 cofactors, __m128d det) {
  const __m128 low = _mm_cvtpd_ps(_mm_div_pd(_mm_cvtps_pd(cofactors), det));
  const __m128 high = _mm_cvtpd_ps(_mm_div_pd(_mm_cvtps_pd(_mm_movehl_ps(cofactors, cofactors)), det));
  return _mm_movelh_ps(low, high);
}

}  // namespace

void NormalMatrix(const Matrix& worldView, Matrix* out) {
  // Row g of the result is column g of the inverse: its four cofactors are sums of six
  // products of one element from each of the other three rows, and within a term the four
  // lanes take their elements from the same row at columns P = (1,0,0,0), Q = (2,2,1,1) or
  // R = (3,3,3,2). The plain form's signs alternate by lane: it negates the first factor of
  // the first term and subtracts or adds each later one; the same here lane by lane.
  const __m128 row0 = _mm_loadu_ps(worldView.m[0]), row1 = _mm_loadu_ps(worldView.m[1]),
               row2 = _mm_loadu_ps(worldView.m[2]), row3 = _mm_loadu_ps(worldView.m[3]);
  const __m128 p0 = Pick<1, 0, 0, 0>(row0), q0 = Pick<2, 2, 1, 1>(row0), r0 = Pick<3, 3, 3, 2>(row0);
  const __m128 p1 = Pick<1, 0, 0, 0>(row1), q1 = Pick<2, 2, 1, 1>(row1), r1 = Pick<3, 3, 3, 2>(row1);
  const __m128 p2 = Pick<1, 0, 0, 0>(row2), q2 = Pick<2, 2, 1, 1>(row2), r2 = Pick<3, 3, 3, 2>(row2);
  const __m128 p3 = Pick<1, 0, 0, 0>(row3), q3 = Pick<2, 2, 1, 1>(row3), r3 = Pick<3, 3, 3, 2>(row3);
  // Lanes 1 and 3, lanes 0 and 2: their sign bits, and the whole lanes. Rows 0 and 2 negate
  // the first term in lanes 1 and 3, rows 1 and 3 in lanes 0 and 2.
  const __m128 oddSigns = _mm_castsi128_ps(_mm_set_epi32(int(0x80000000u), 0, int(0x80000000u), 0));
  const __m128 evenSigns = _mm_castsi128_ps(_mm_set_epi32(0, int(0x80000000u), 0, int(0x80000000u)));
  const __m128 oddLanes = _mm_castsi128_ps(_mm_set_epi32(-1, 0, -1, 0));
  const __m128 evenLanes = _mm_castsi128_ps(_mm_set_epi32(0, -1, 0, -1));
  __m128 c0, c1, c2, c3;
  if (Moderate(row0, row1, row2, row3)) {
    c0 = CofactorsFinite(p1, q1, r1, p2, q2, r2, p3, q3, r3, oddSigns, evenSigns);
    c1 = CofactorsFinite(p0, q0, r0, p2, q2, r2, p3, q3, r3, evenSigns, oddSigns);
    c2 = CofactorsFinite(p0, q0, r0, p1, q1, r1, p3, q3, r3, oddSigns, evenSigns);
    c3 = CofactorsFinite(p0, q0, r0, p1, q1, r1, p2, q2, r2, evenSigns, oddSigns);
  } else {
    c0 = Cofactors(p1, q1, r1, p2, q2, r2, p3, q3, r3, oddSigns, oddLanes, evenLanes);
    c1 = Cofactors(p0, q0, r0, p2, q2, r2, p3, q3, r3, evenSigns, evenLanes, oddLanes);
    c2 = Cofactors(p0, q0, r0, p1, q1, r1, p3, q3, r3, oddSigns, oddLanes, evenLanes);
    c3 = Cofactors(p0, q0, r0, p1, q1, r1, p2, q2, r2, evenSigns, evenLanes, oddLanes);
  }
  float first[4];
  _mm_storeu_ps(first, c0);
  const float* m = &worldView.m[0][0];
  const double det = double(m[0]) * first[0] + double(m[1]) * first[1] + double(m[2]) * first[2] + double(m[3]) * first[3];
  if (det == 0 || !std::isfinite(det)) {
    *out = worldView;
    return;
  }
  const __m128d d = _mm_set1_pd(det);
  _mm_storeu_ps(out->m[0], Divided(c0, d));
  _mm_storeu_ps(out->m[1], Divided(c1, d));
  _mm_storeu_ps(out->m[2], Divided(c2, d));
  _mm_storeu_ps(out->m[3], Divided(c3, d));
}

void Multiply(const Matrix& a, const Matrix& b, Matrix* out) {
  const __m128 b0 = _mm_loadu_ps(b.m[0]), b1 = _mm_loadu_ps(b.m[1]), b2 = _mm_loadu_ps(b.m[2]),
               b3 = _mm_loadu_ps(b.m[3]);
  for (int i = 0; i < 4; ++i) {
    // Row i, every column at once: from zero, k in order, as the plain loop sums.
    __m128 s = _mm_add_ps(_mm_setzero_ps(), _mm_mul_ps(_mm_set1_ps(a.m[i][0]), b0));
    s = _mm_add_ps(s, _mm_mul_ps(_mm_set1_ps(a.m[i][1]), b1));
    s = _mm_add_ps(s, _mm_mul_ps(_mm_set1_ps(a.m[i][2]), b2));
    s = _mm_add_ps(s, _mm_mul_ps(_mm_set1_ps(a.m[i][3]), b3));
    _mm_storeu_ps(out->m[i], s);
  }
}

#else

void Multiply(const Matrix& a, const Matrix& b, Matrix* out) { *out = MultiplyPlain(a, b); }
void NormalMatrix(const Matrix& worldView, Matrix* out) { *out = NormalMatrixPlain(worldView); }

#endif

}  // namespace gfx::gl
