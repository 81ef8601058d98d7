#pragma once
// The whole render target as a 5 x 5 vertex grid (x and y from -1 to 1 under identity
// transforms) at one depth, every normal (0, 0, -1): 32 triangles, so per-vertex lighting
// shows its interpolation over the target.
#include <cstdint>
#include <initializer_list>

namespace testsupport {

struct GridVertex {
  float x, y, z, nx, ny, nz;
};

inline void TargetGrid(float z, GridVertex (&vertices)[25], uint16_t (&indices)[96]) {
  for (int j = 0; j < 5; ++j)
    for (int i = 0; i < 5; ++i) vertices[j * 5 + i] = {-1.0f + 0.5f * float(i), -1.0f + 0.5f * float(j), z, 0, 0, -1};
  int n = 0;
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) {
      const uint16_t a = uint16_t(j * 5 + i);
      for (uint16_t k : {a, uint16_t(a + 5), uint16_t(a + 1), uint16_t(a + 1), uint16_t(a + 5), uint16_t(a + 6)})
        indices[n++] = k;
    }
}

}  // namespace testsupport
