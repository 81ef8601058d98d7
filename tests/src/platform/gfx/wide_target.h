#pragma once
// A 640 x 480 render target without depth buffer, so the probe positions of the published
// Direct3D conformance scenarios apply unchanged; read back once per check.
#include <cmath>
#include <cstring>
#include <vector>

#include "device_fixture.h"

namespace gfxtest {

class WideTargetTest : public DeviceTest {
 protected:
  static constexpr uint32_t kWidth = 640, kHeight = 480;
  void SetUp() override {
    DeviceTest::SetUp();
    ASSERT_EQ(dev->CreateRenderTarget(kWidth, kHeight, gfx::D3DFMT_A8R8G8B8, gfx::D3DMULTISAMPLE_NONE, true,
                                      target.Out()),
              gfx::D3D_OK);
    ASSERT_EQ(dev->SetRenderTarget(target.Get(), nullptr), gfx::D3D_OK);
    dev->SetRenderState(gfx::D3DRS_ZENABLE, 0);
  }
  // Default-pool resources must be gone before the next test resets the device.
  void TearDown() override {
    for (uint32_t s = 0; s < 8; ++s) dev->SetTexture(s, nullptr);
    gfx::Ref<gfx::Surface> back;
    dev->GetBackBuffer(0, 0, back.Out());
    dev->SetRenderTarget(back.Get(), nullptr);
    target = nullptr;
  }
  void Read() {
    pixels.assign(size_t(kWidth) * kHeight, 0);
    gfx::LockedRect locked;
    ASSERT_EQ(target->LockRect(&locked, nullptr, gfx::D3DLOCK_READONLY), gfx::D3D_OK);
    for (uint32_t y = 0; y < kHeight; ++y)
      std::memcpy(&pixels[size_t(y) * kWidth], static_cast<const uint8_t*>(locked.pBits) + size_t(y) * locked.Pitch,
                  kWidth * 4);
    target->UnlockRect();
  }
  uint32_t At(int x, int y) const { return pixels[size_t(y) * kWidth + size_t(x)]; }
  void ClearTo(uint32_t color) { dev->Clear(0, nullptr, gfx::D3DCLEAR_TARGET, color, 1.0f, 0); }

  gfx::Ref<gfx::Surface> target;
  std::vector<uint32_t> pixels;
};

inline gfx::Matrix Identity() {
  gfx::Matrix m;
  for (int i = 0; i < 4; ++i) m.m[i][i] = 1;
  return m;
}

inline gfx::Matrix Rows(std::initializer_list<float> values) {
  gfx::Matrix m;
  int i = 0;
  for (float v : values) (&m.m[0][0])[i++] = v;
  return m;
}

}  // namespace gfxtest
