// The texture-stage combiner: every colour operation, argument modifiers, alpha operations,
// stages without textures, TEMP results.
#include <algorithm>
#include <cmath>

#include "device_fixture.h"

namespace gfxtest {
namespace {

using namespace gfx;

// Untransformed full-target quad, diffuse colour only (no texture coordinates: a 1x1
// texture is sampled all the same).
void DrawQuad(uint32_t diffuse) {
  const LVertex v[4] = {{-1, -1, 0.1f, diffuse}, {-1, 1, 0.1f, diffuse}, {1, -1, 0.1f, diffuse}, {1, 1, 0.1f, diffuse}};
  Device* dev = SharedDevice();
  dev->SetVertexShader(kLFvf);
  ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(LVertex)), D3D_OK);
}

struct Rgba {
  double r, g, b, a;
};
Rgba Unpack(uint32_t c) {
  return {((c >> 16) & 255) / 255.0, ((c >> 8) & 255) / 255.0, (c & 255) / 255.0, (c >> 24) / 255.0};
}
uint32_t Pack(Rgba c) {
  auto q = [](double v) { return uint32_t(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
  return (q(c.a) << 24) | (q(c.r) << 16) | (q(c.g) << 8) | q(c.b);
}

// Direct3D's documented formula of each colour operation, per channel.
double OpFormula(uint32_t op, double a0, double a1, double a2, double a1Alpha, double texAlpha, double diffuseAlpha,
                 double factorAlpha, double currentAlpha) {
  switch (op) {
    case D3DTOP_SELECTARG1: return a1;
    case D3DTOP_SELECTARG2: return a2;
    case D3DTOP_MODULATE: return a1 * a2;
    case D3DTOP_MODULATE2X: return 2 * a1 * a2;
    case D3DTOP_MODULATE4X: return 4 * a1 * a2;
    case D3DTOP_ADD: return a1 + a2;
    case D3DTOP_ADDSIGNED: return a1 + a2 - 0.5;
    case D3DTOP_ADDSIGNED2X: return 2 * (a1 + a2 - 0.5);
    case D3DTOP_SUBTRACT: return a1 - a2;
    case D3DTOP_ADDSMOOTH: return a1 + a2 - a1 * a2;
    case D3DTOP_BLENDDIFFUSEALPHA: return a1 * diffuseAlpha + a2 * (1 - diffuseAlpha);
    case D3DTOP_BLENDTEXTUREALPHA: return a1 * texAlpha + a2 * (1 - texAlpha);
    case D3DTOP_BLENDFACTORALPHA: return a1 * factorAlpha + a2 * (1 - factorAlpha);
    case D3DTOP_BLENDTEXTUREALPHAPM: return a1 + a2 * (1 - texAlpha);
    case D3DTOP_BLENDCURRENTALPHA: return a1 * currentAlpha + a2 * (1 - currentAlpha);
    case D3DTOP_MODULATEALPHA_ADDCOLOR: return a1 + a1Alpha * a2;
    case D3DTOP_MODULATECOLOR_ADDALPHA: return a1 * a2 + a1Alpha;
    case D3DTOP_MODULATEINVALPHA_ADDCOLOR: return (1 - a1Alpha) * a2 + a1;
    case D3DTOP_MODULATEINVCOLOR_ADDALPHA: return (1 - a1) * a2 + a1Alpha;
    case D3DTOP_MULTIPLYADD: return a0 + a1 * a2;
    case D3DTOP_LERP: return a0 * a1 + (1 - a0) * a2;
    default: return -1;
  }
}

class CombinerTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    dev->SetRenderState(D3DRS_ZENABLE, 0);
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    dev->SetRenderState(D3DRS_TEXTUREFACTOR, kFactor);
    texture_ = SolidTexture(kTexel);
    dev->SetTexture(0, texture_.Get());
  }
  void TearDown() override { dev->SetTexture(0, nullptr); }
  static constexpr uint32_t kTexel = 0x9900FF00;    // alpha 0.6, green
  static constexpr uint32_t kDiffuse = 0x55FF0000;  // alpha 1/3, red
  static constexpr uint32_t kFactor = 0xDD333333;
  Ref<Texture> texture_;
};

TEST_F(CombinerTest, EveryColourOperationMatchesItsFormula) {
  // Arg0 diffuse, arg1 texture, arg2 texture factor: the published values of this setup are
  // reproduced (MODULATE 0x003300, ADDSIGNED 0x00B200, DOTPRODUCT3 0x999999, LERP 0x003333...).
  dev->SetTextureStageState(0, D3DTSS_COLORARG0, D3DTA_DIFFUSE);
  dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  dev->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
  const Rgba d = Unpack(kDiffuse), t = Unpack(kTexel), f = Unpack(kFactor);
  for (uint32_t op = D3DTOP_SELECTARG1; op <= D3DTOP_LERP; ++op) {
    if (op == D3DTOP_PREMODULATE || op == D3DTOP_BUMPENVMAP || op == D3DTOP_BUMPENVMAPLUMINANCE) continue;
    dev->SetTextureStageState(0, D3DTSS_COLOROP, op);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
    DrawQuad(kDiffuse);
    Rgba e;
    if (op == D3DTOP_DOTPRODUCT3) {
      const double dot = 4 * ((t.r - .5) * (f.r - .5) + (t.g - .5) * (f.g - .5) + (t.b - .5) * (f.b - .5));
      e = {dot, dot, dot, dot};
    } else {
      auto ch = [&](double a0, double a1, double a2) {
        return OpFormula(op, a0, a1, a2, t.a, t.a, d.a, f.a, d.a);
      };
      e = {ch(d.r, t.r, f.r), ch(d.g, t.g, f.g), ch(d.b, t.b, f.b), 0};
    }
    EXPECT_TRUE(ColorNear(Probe(32, 32), Pack(e) & 0xFFFFFF, 2)) << "COLOROP " << op;
  }
}

TEST_F(CombinerTest, ArgumentModifiersComplementAndReplicateAlpha) {
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  struct Case {
    uint32_t arg, expected;
  } cases[] = {
      {D3DTA_TEXTURE | D3DTA_COMPLEMENT, 0x00FF00FF},
      {D3DTA_TEXTURE | D3DTA_ALPHAREPLICATE, 0x00999999},
      {D3DTA_TFACTOR | D3DTA_ALPHAREPLICATE | D3DTA_COMPLEMENT, 0x00222222},
      {D3DTA_DIFFUSE | D3DTA_COMPLEMENT, 0x0000FFFF},
      {D3DTA_CURRENT, 0x00FF0000},  // on stage 0 current is the diffuse colour
      {D3DTA_SPECULAR, 0x00000000},  // no specular in the vertex: black
  };
  for (const Case& c : cases) {
    dev->SetTextureStageState(0, D3DTSS_COLORARG1, c.arg);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF808080, 1, 0);
    DrawQuad(kDiffuse);
    EXPECT_TRUE(ColorNear(Probe(32, 32), c.expected, 1)) << "arg 0x" << std::hex << c.arg;
  }
}

TEST_F(CombinerTest, AlphaOperationsWriteTheTargetAlpha) {
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  struct Case {
    uint32_t op, arg1, arg2;
    uint32_t alpha;
  } cases[] = {
      {D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT, 0x99},
      {D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_TFACTOR, 0xDD},
      {D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0x33},  // 0.6 x 1/3
      {D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_TFACTOR, 0xFF},       // clamped
      {D3DTOP_SUBTRACT, D3DTA_TEXTURE, D3DTA_TFACTOR, 0x00},  // clamped
      {D3DTOP_SELECTARG1, D3DTA_TEXTURE | D3DTA_COMPLEMENT, D3DTA_CURRENT, 0x66},
      {D3DTOP_DISABLE, D3DTA_TEXTURE, D3DTA_CURRENT, 0x55},  // keeps the incoming (diffuse) alpha
  };
  for (const Case& c : cases) {
    dev->SetTextureStageState(0, D3DTSS_ALPHAOP, c.op);
    dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, c.arg1);
    dev->SetTextureStageState(0, D3DTSS_ALPHAARG2, c.arg2);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0x80000000, 1, 0);
    DrawQuad(kDiffuse);
    EXPECT_NEAR(int(Probe(32, 32) >> 24), int(c.alpha), 1) << "ALPHAOP " << c.op;
  }
}

TEST_F(CombinerTest, StagesCascadeThroughCurrentAndTemp) {
  // Stage 0 puts the texture into TEMP, stage 1 modulates the diffuse colour with the
  // factor, stage 2 adds TEMP back: green + red x 0.2.
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  dev->SetTextureStageState(0, D3DTSS_RESULTARG, D3DTA_TEMP);
  dev->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
  dev->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
  dev->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TFACTOR);
  dev->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_ADD);
  dev->SetTextureStageState(2, D3DTSS_COLORARG1, D3DTA_CURRENT);
  dev->SetTextureStageState(2, D3DTSS_COLORARG2, D3DTA_TEMP);
  dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
  DrawQuad(kDiffuse);
  EXPECT_TRUE(ColorNear(Probe(32, 32), 0x0033FF00, 1));
  // A disabled stage ends the cascade even when later stages are set.
  dev->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
  DrawQuad(kDiffuse);
  EXPECT_TRUE(ColorNear(Probe(32, 32), 0x00FF0000, 1));  // TEMP holds the texture, current is diffuse
}

TEST_F(CombinerTest, OperationsOnAStageWithoutTexturePassTheCurrentColour) {
  dev->SetTexture(0, nullptr);
  for (uint32_t op : {D3DTOP_SELECTARG1, D3DTOP_MODULATE, D3DTOP_ADD}) {
    dev->SetTextureStageState(0, D3DTSS_COLOROP, op);
    dev->SetTextureStageState(0, D3DTSS_ALPHAOP, op);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
    DrawQuad(0x4000FF00);
    EXPECT_TRUE(ColorNear(Probe(32, 32), 0x4000FF00, 1, true)) << "op " << op;
  }
  // SELECTARG2 of the current colour does not read the texture and works as usual.
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
  dev->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
  DrawQuad(0x4000FF00);
  EXPECT_TRUE(ColorNear(Probe(32, 32), 0x00333333, 1));
}

TEST_F(CombinerTest, TexCoordIndexPicksTheCoordinateSet) {
  // A 2x2 texture: red, green / blue, white. Set 0 samples the top-left texel, set 1 the
  // bottom-right one.
  Ref<Texture> quad;
  ASSERT_EQ(dev->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, quad.Out()), D3D_OK);
  LockedRect locked;
  quad->LockRect(0, &locked, nullptr, 0);
  auto* rows = static_cast<uint8_t*>(locked.pBits);
  reinterpret_cast<uint32_t*>(rows)[0] = 0xFFFF0000;
  reinterpret_cast<uint32_t*>(rows)[1] = 0xFF00FF00;
  reinterpret_cast<uint32_t*>(rows + locked.Pitch)[0] = 0xFF0000FF;
  reinterpret_cast<uint32_t*>(rows + locked.Pitch)[1] = 0xFFFFFFFF;
  quad->UnlockRect(0);
  dev->SetTexture(0, quad.Get());
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  struct V {
    float x, y, z, rhw;
    float u0, v0, u1, v1;
  };
  auto draw = [&] {
    V v[4];
    const float xs[2] = {-0.5f, 63.5f};
    for (int i = 0; i < 4; ++i) v[i] = {xs[i & 1], xs[i >> 1], 0.5f, 1, 0.25f, 0.25f, 0.75f, 0.75f};
    dev->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_TEX2);
    dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(V));
  };
  draw();
  EXPECT_TRUE(ColorNear(Probe(32, 32), 0x00FF0000, 0));
  dev->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 1);
  draw();
  EXPECT_TRUE(ColorNear(Probe(32, 32), 0x00FFFFFF, 0));
}

TEST_F(CombinerTest, ValidateDeviceFollowsTheCaps) {
  uint32_t passes = 0;
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MULTIPLYADD);
  EXPECT_EQ(dev->ValidateDevice(&passes), D3D_OK);
  EXPECT_EQ(passes, 1u);
  // Lowered caps (taken by the device at Reset) make the same setup fail, as on a device
  // without MULTIPLYADD; the full set comes back with the filter removed.
  SetCapsFilter([](Caps& caps) { caps.TextureOpCaps &= ~D3DTEXOPCAPS_MULTIPLYADD; });
  ResetDevice();
  Caps caps;
  dev->GetDeviceCaps(&caps);
  EXPECT_EQ(caps.TextureOpCaps & D3DTEXOPCAPS_MULTIPLYADD, 0u);
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MULTIPLYADD);
  EXPECT_EQ(dev->ValidateDevice(&passes), D3DERR_UNSUPPORTEDCOLOROPERATION);
  SetCapsFilter(nullptr);
  ResetDevice();
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MULTIPLYADD);
  EXPECT_EQ(dev->ValidateDevice(&passes), D3D_OK);
}

}  // namespace
}  // namespace gfxtest
