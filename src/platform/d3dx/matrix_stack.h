#pragma once
// A stack of matrices; the local operations multiply the new matrix in front of the
// top (top = M * top), so it acts on vertices before what is already on the stack.
#include <vector>

#include "platform/d3dx/math.h"

namespace d3dx {

class MatrixStack {
 public:
  MatrixStack();  // one identity matrix

  void Push();  // duplicates the top
  void Pop();   // never pops the last entry
  const Matrix& GetTop() const;
  void LoadIdentity();
  void LoadMatrix(const Matrix& m);
  void MultMatrix(const Matrix& m);       // top = top * m
  void MultMatrixLocal(const Matrix& m);  // top = m * top
  void TranslateLocal(float x, float y, float z);
  void ScaleLocal(float x, float y, float z);
  void RotateAxisLocal(const Vector3& axis, float angle);

 private:
  std::vector<Matrix> stack_;
};

}  // namespace d3dx
