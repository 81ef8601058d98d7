// Depth compare and write, stencil operations, functions, masks and reference.
#include "device_fixture.h"

namespace gfxtest {
namespace {

using namespace gfx;

class DepthStencilTest : public DeviceTest {
 protected:
  // The base SetUp has to run first: it assigns dev and resets the device, which would wipe the
  // stage states set here. Stage 0 then outputs the vertex colour alone.
  void SetUp() override {
    DeviceTest::SetUp();
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  }
  // Green marks the draw under test; other draws use blue or white and clears use black, so one
  // pixel of the full-target quad shows the outcome. Alpha is masked off.
  bool Drawn() { return (Probe(32, 32) & 0xFFFFFF) == 0x00FF00; }
};

// a is the incoming value (new depth or stencil reference) and b the stored one, so order matters:
// LESS with 0.25 against 0.5 is true. D3DCMP_ALWAYS takes the default branch.
bool Compare(uint32_t func, double a, double b) {
  switch (func) {
    case D3DCMP_NEVER: return false;
    case D3DCMP_LESS: return a < b;
    case D3DCMP_EQUAL: return a == b;
    case D3DCMP_LESSEQUAL: return a <= b;
    case D3DCMP_GREATER: return a > b;
    case D3DCMP_NOTEQUAL: return a != b;
    case D3DCMP_GREATEREQUAL: return a >= b;
    default: return true;
  }
}

TEST_F(DepthStencilTest, EveryDepthFunctionComparesTheNewDepthWithTheStoredOne) {
  dev->SetRenderState(D3DRS_ZWRITEENABLE, 0);
  for (uint32_t func = D3DCMP_NEVER; func <= D3DCMP_ALWAYS; ++func) {
    for (float z : {0.25f, 0.5f, 0.75f}) {
      // The stored 0.5 is written by a draw, so an equal depth is bit-for-bit equal.
      dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1, 0);
      dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
      // The previous pass left depth writes off, so without this 0.5 would not be stored. Colour
      // writes go off meanwhile to keep the target black.
      dev->SetRenderState(D3DRS_ZWRITEENABLE, 1);
      dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
      DrawFull(0xFF0000FF, 0.5f);
      dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
      dev->SetRenderState(D3DRS_ZWRITEENABLE, 0);
      dev->SetRenderState(D3DRS_ZFUNC, func);
      DrawFull(0xFF00FF00, z);
      EXPECT_EQ(Drawn(), Compare(func, z, 0.5)) << "ZFUNC " << func << " z " << z;
    }
  }
}

TEST_F(DepthStencilTest, DepthWritesFollowZWriteEnableAndZEnable) {
  dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
  dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1, 0);
  dev->SetRenderState(D3DRS_ZWRITEENABLE, 0);
  DrawFull(0xFF0000FF, 0.3f);  // passes, writes no depth
  DrawFull(0xFF00FF00, 0.6f);  // passes against the cleared 1.0
  EXPECT_TRUE(Drawn());
  dev->SetRenderState(D3DRS_ZWRITEENABLE, 1);
  // Passes against 1.0, stores 0.3 and paints over the earlier green, so the next check can see a
  // rejected draw.
  DrawFull(0xFF0000FF, 0.3f);
  DrawFull(0xFF00FF00, 0.6f);  // fails against 0.3
  EXPECT_FALSE(Drawn());
  // Turning the depth test off also turns depth writing off, so the 0.9 draw leaves 0.3 stored.
  // The check after Present depends on that: against 0.9 the last 0.6 draw would pass.
  dev->SetRenderState(D3DRS_ZENABLE, 0);
  DrawFull(0xFF00FF00, 0.9f);  // no depth test at all
  EXPECT_TRUE(Drawn());
  // Depth survives Present.
  dev->SetRenderState(D3DRS_ZENABLE, 1);
  dev->Present(nullptr, nullptr, nullptr, nullptr);
  dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
  DrawFull(0xFF00FF00, 0.6f);
  EXPECT_FALSE(Drawn());
}

// Draws a full quad with the given stencil states; returns whether it was drawn.
class StencilProbe {
 public:
  explicit StencilProbe(Device* dev) : dev_(dev) {}
  // Depth too: what a depth buffer holds before its first clear is left undefined, and the
  // draws are depth tested (LESSEQUAL).
  void Fill(uint32_t value) {
    dev_->Clear(0, nullptr, D3DCLEAR_STENCIL | D3DCLEAR_ZBUFFER | D3DCLEAR_TARGET, 0xFF000000, 1, value);
  }
  // True when the stored stencil value equals value (tested through an EQUAL draw).
  bool Holds(uint32_t value) {
    Set(D3DCMP_EQUAL, value, 0xFF, 0, D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP);
    dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
    DrawFull(0xFF00FF00);
    return (Probe(32, 32) & 0xFFFFFF) == 0x00FF00;
  }
  void Set(uint32_t func, uint32_t ref, uint32_t mask, uint32_t writeMask, uint32_t fail, uint32_t zfail,
           uint32_t pass) {
    dev_->SetRenderState(D3DRS_STENCILENABLE, 1);
    dev_->SetRenderState(D3DRS_STENCILFUNC, func);
    dev_->SetRenderState(D3DRS_STENCILREF, ref);
    dev_->SetRenderState(D3DRS_STENCILMASK, mask);
    dev_->SetRenderState(D3DRS_STENCILWRITEMASK, writeMask);
    dev_->SetRenderState(D3DRS_STENCILFAIL, fail);
    dev_->SetRenderState(D3DRS_STENCILZFAIL, zfail);
    dev_->SetRenderState(D3DRS_STENCILPASS, pass);
  }

 private:
  Device* dev_;
};

TEST_F(DepthStencilTest, EveryStencilOperationOnPassFailAndDepthFail) {
  StencilProbe stencil(dev);
  struct Case {
    // after assumes reference 9, which REPLACE stores. INVERT flips all eight bits, 0x05 to 0xFA;
    // the rows starting at 255 and 0 separate saturating from wrapping operations.
    uint32_t op, before, after;
  } cases[] = {
      {D3DSTENCILOP_KEEP, 5, 5},      {D3DSTENCILOP_ZERO, 5, 0},      {D3DSTENCILOP_REPLACE, 5, 9},
      {D3DSTENCILOP_INCRSAT, 5, 6},   {D3DSTENCILOP_INCRSAT, 255, 255}, {D3DSTENCILOP_DECRSAT, 5, 4},
      {D3DSTENCILOP_DECRSAT, 0, 0},   {D3DSTENCILOP_INVERT, 5, 0xFA}, {D3DSTENCILOP_INCR, 5, 6},
      {D3DSTENCILOP_INCR, 255, 0},    {D3DSTENCILOP_DECR, 5, 4},      {D3DSTENCILOP_DECR, 0, 255},
  };
  const uint32_t K = D3DSTENCILOP_KEEP;
  for (int where = 0; where < 3; ++where) {  // 0 pass, 1 stencil fail, 2 depth fail
    for (const Case& c : cases) {
      stencil.Fill(c.before);
      dev->SetRenderState(D3DRS_ZFUNC, where == 2 ? D3DCMP_NEVER : D3DCMP_ALWAYS);
      // Only the outcome under test gets the operation; the other two get KEEP, so taking the
      // wrong path leaves the old value.
      stencil.Set(where == 1 ? D3DCMP_NEVER : D3DCMP_ALWAYS, 9, 0xFF, 0xFF, where == 1 ? c.op : K,
                  where == 2 ? c.op : K, where == 0 ? c.op : K);
      DrawFull(0xFFFFFFFF);
      // Holds draws as well, so a NEVER left from the depth-fail case would make it report false.
      dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
      EXPECT_TRUE(stencil.Holds(c.after)) << "op " << c.op << " on " << c.before << " case " << where;
    }
  }
}

TEST_F(DepthStencilTest, StencilFunctionsCompareMaskedReferenceWithMaskedValue) {
  StencilProbe stencil(dev);
  const uint32_t K = D3DSTENCILOP_KEEP;
  for (uint32_t func = D3DCMP_NEVER; func <= D3DCMP_ALWAYS; ++func) {
    for (uint32_t ref : {4u, 5u, 6u}) {
      stencil.Fill(5);
      stencil.Set(func, ref, 0xFF, 0, K, K, K);
      DrawFull(0xFF00FF00);
      EXPECT_EQ(Drawn(), Compare(func, ref, 5)) << "func " << func << " ref " << ref;
    }
  }
  // Only the bits of the read mask take part: 0x13 & 0x0F == 0x03 & 0x0F.
  stencil.Fill(0x03);
  stencil.Set(D3DCMP_EQUAL, 0x13, 0x0F, 0, K, K, K);
  DrawFull(0xFF00FF00);
  EXPECT_TRUE(Drawn());
  // Only the bits of the write mask change.
  stencil.Fill(0x50);
  // REPLACE writes 0xFF through mask 0x0F: (0x50 & 0xF0) | (0xFF & 0x0F) = 0x5F.
  stencil.Set(D3DCMP_ALWAYS, 0xFF, 0xFF, 0x0F, K, K, D3DSTENCILOP_REPLACE);
  DrawFull(0xFFFFFFFF);
  EXPECT_TRUE(stencil.Holds(0x5F));
}

TEST_F(DepthStencilTest, MaskBuiltFromAlphaTestRestrictsLaterDrawing) {
  // Bit 0 set by a draw of the left half only; later drawing with EQUAL 1 lands there only.
  StencilProbe stencil(dev);
  const uint32_t K = D3DSTENCILOP_KEEP;
  stencil.Fill(0);
  // ALWAYS ignores the zero read mask, and write mask 1 confines REPLACE to bit 0.
  stencil.Set(D3DCMP_ALWAYS, 1, 0, 1, K, K, D3DSTENCILOP_REPLACE);
  dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
  DrawRect(0, 0, kSize / 2, kSize, 0xFFFFFFFF);
  dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
  stencil.Set(D3DCMP_EQUAL, 1, 1, 0, K, K, K);
  dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
  DrawFull(0xFF00FF00);
  EXPECT_TRUE(ColorNear(Probe(10, 10), 0x0000FF00, 0));
  EXPECT_TRUE(ColorNear(Probe(50, 10), 0, 0));
}

}  // namespace
}  // namespace gfxtest
