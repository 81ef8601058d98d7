#pragma once
// The matrix products the device computes for every draw: the same arithmetic as the plain
// loops, operation for operation, four lanes at a time where the processor has SSE2, so that
// the uploaded values are the same bits either way (IEEE rounding is per operation and
// symmetric under negation, and nothing here fuses a multiply with an add).

#include "platform/gfx/types.h"

namespace gfx::gl {

// a x b, row vectors: each element summed from zero over k in order. The forms with an out
// parameter write the result where it is kept (out must not be a or b).
void Multiply(const Matrix& a, const Matrix& b, Matrix* out);
inline Matrix Multiply(const Matrix& a, const Matrix& b) {
  Matrix r;
  Multiply(a, b, &r);
  return r;
}
// The matrix that carries normals: the inverse transpose by cofactors, divided in double
// precision; a singular matrix (or one whose determinant overflows) carries them itself.
void NormalMatrix(const Matrix& worldView, Matrix* out);
inline Matrix NormalMatrix(const Matrix& worldView) {
  Matrix r;
  NormalMatrix(worldView, &r);
  return r;
}

// The plain loops: the fallback without SSE2, and what the forms above must equal.
Matrix MultiplyPlain(const Matrix& a, const Matrix& b);
Matrix NormalMatrixPlain(const Matrix& worldView);

}  // namespace gfx::gl
