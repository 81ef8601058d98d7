/*
 * Works on the last entry of a list that is never empty, since the constructor adds an identity
 * and Pop keeps the final entry, so no method checks before using back().
 */
#include "platform/d3dx/matrix_stack.h"

namespace d3dx {

MatrixStack::MatrixStack() : stack_{MatrixIdentity()} {}

void MatrixStack::Push() { stack_.push_back(stack_.back()); }

void MatrixStack::Pop() {
  if (stack_.size() > 1) stack_.pop_back();
}

// The reference follows later changes to the top, and a Push may reallocate the vector and leave
// it dangling.
const Matrix& MatrixStack::GetTop() const { return stack_.back(); }

void MatrixStack::LoadIdentity() { stack_.back() = MatrixIdentity(); }

void MatrixStack::LoadMatrix(const Matrix& m) { stack_.back() = m; }

void MatrixStack::MultMatrix(const Matrix& m) { stack_.back() = stack_.back() * m; }

void MatrixStack::MultMatrixLocal(const Matrix& m) { stack_.back() = m * stack_.back(); }

void MatrixStack::TranslateLocal(float x, float y, float z) { MultMatrixLocal(MatrixTranslation(x, y, z)); }

void MatrixStack::ScaleLocal(float x, float y, float z) { MultMatrixLocal(MatrixScaling(x, y, z)); }

void MatrixStack::RotateAxisLocal(const Vector3& axis, float angle) {
  MultMatrixLocal(MatrixRotationAxis(axis, angle));
}

}  // namespace d3dx
