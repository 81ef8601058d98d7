// Pixel shaders 1.x from token streams: arithmetic with instruction and source modifiers,
// co-issue, constants, texture addressing instructions, ps.1.4's texld, texcrd, phase and bem,
// and refusal of malformed streams.
#include <cmath>
#include <cstring>
#include <vector>

#include "device_fixture.h"

namespace gfxtest {
namespace {

using namespace gfx;

enum : uint32_t { kTemp = 0, kInput = 1, kConst = 2, kTex = 3 };
constexpr uint32_t kXYZW = 0xE4;
constexpr uint32_t Dst(uint32_t type, uint32_t num, uint32_t mask = 0xF, uint32_t shift = 0, bool sat = false) {
  return 0x80000000u | (type << 28) | (shift << 24) | (sat ? 1u << 20 : 0) | (mask << 16) | num;
}
constexpr uint32_t Src(uint32_t type, uint32_t num, uint32_t mod = 0, uint32_t swizzle = kXYZW) {
  return 0x80000000u | (type << 28) | (swizzle << 16) | (mod << 24) | num;
}
constexpr uint32_t R(uint32_t n, uint32_t mask = 0xF) { return Dst(kTemp, n, mask); }
constexpr uint32_t C(uint32_t n, uint32_t mod = 0) { return Src(kConst, n, mod); }
constexpr uint32_t Rs(uint32_t n, uint32_t mod = 0) { return Src(kTemp, n, mod); }
constexpr uint32_t T(uint32_t n) { return Src(kTex, n); }
constexpr uint32_t TD(uint32_t n) { return Dst(kTex, n); }
constexpr uint32_t kCoissue = 0x40000000;
constexpr uint32_t kAlpha = 0xFF;  // .a replicate

enum Op : uint32_t {
  MOV = 1, ADD = 2, SUB = 3, MAD = 4, MUL = 5, DP3 = 8, DP4 = 9, LRP = 18, TEXCOORD = 64, TEXKILL = 65, TEX = 66,
  TEXBEM = 67, TEXBEML = 68, TEXREG2AR = 69, TEXREG2GB = 70, TEXM3x2PAD = 71, TEXM3x2TEX = 72, TEXM3x3PAD = 73,
  TEXM3x3TEX = 74, CND = 80, DEF = 81, TEXREG2RGB = 82, TEXDP3 = 85, TEXM3x3 = 86, CMP = 88, BEM = 89,
  PHASE = 0xFFFD,
};

uint32_t F(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

struct Vec {
  float x, y, z, w;
};

uint32_t Pack(Vec v) {
  auto c = [](float f) { return uint32_t(std::lround(std::clamp(f, 0.0f, 1.0f) * 255.0f)); };
  return c(v.w) << 24 | c(v.x) << 16 | c(v.y) << 8 | c(v.z);
}

class PixelShaderTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    dev->SetRenderState(D3DRS_ZENABLE, 0);
    const Vec constants[4] = {{0.5f, 0.25f, 0.75f, 1.0f}, {0.2f, 0.4f, 0.6f, 0.8f}, {0.1f, 0.9f, 0.5f, 0.3f},
                              {-0.5f, 0.5f, 0.0f, -0.1f}};
    dev->SetPixelShaderConstant(0, constants, 4);
  }
  void TearDown() override {
    dev->SetPixelShader(0);
    for (uint32_t h : handles) dev->DeletePixelShader(h);
    for (uint32_t s = 0; s < 8; ++s) dev->SetTexture(s, nullptr);
  }
  uint32_t Create(uint32_t minor, const std::vector<uint32_t>& body) {
    std::vector<uint32_t> tokens = {0xFFFF0100 | minor};
    tokens.insert(tokens.end(), body.begin(), body.end());
    tokens.push_back(0x0000FFFF);
    uint32_t handle = 0;
    EXPECT_EQ(dev->CreatePixelShader(tokens.data(), &handle), D3D_OK);
    if (handle) handles.push_back(handle);
    return handle;
  }
  // The whole target with texture coordinates 0..1 and diffuse 0x80402010.
  void Draw(uint32_t handle) {
    EXPECT_EQ(dev->SetPixelShader(handle), D3D_OK);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1, 0);
    EXPECT_EQ(DrawFull(0x80402010), D3D_OK);
  }
  Ref<gfx::Texture> MakeTexture(uint32_t w, uint32_t h, std::vector<uint32_t> texels, Format format = D3DFMT_A8R8G8B8) {
    Ref<gfx::Texture> t;
    dev->CreateTexture(w, h, 1, 0, format, D3DPOOL_MANAGED, t.Out());
    LockedRect l;
    t->LockRect(0, &l, nullptr, 0);
    const uint32_t bytes = format == D3DFMT_V8U8 ? 2 : 4;
    for (uint32_t y = 0; y < h; ++y)
      std::memcpy(static_cast<uint8_t*>(l.pBits) + y * l.Pitch, &texels[y * w], w * bytes);
    t->UnlockRect(0);
    return t;
  }
  std::vector<uint32_t> handles;
};

TEST_F(PixelShaderTest, ArithmeticAndModifiers) {
  Caps caps;
  dev->GetDeviceCaps(&caps);
  EXPECT_EQ(caps.PixelShaderVersion, D3DPS_VERSION(1, 4));
  const Vec c0 = {0.5f, 0.25f, 0.75f, 1.0f}, c1 = {0.2f, 0.4f, 0.6f, 0.8f};
  auto lerp = [](float s, float a, float b) { return s * a + (1 - s) * b; };
  struct Case {
    const char* name;
    uint32_t minor;
    std::vector<uint32_t> body;
    Vec expected;
  };
  const std::vector<Case> cases = {
      {"mov", 1, {MOV, R(0), C(0)}, c0},
      {"add", 1, {ADD, R(0), C(0), C(1)}, {0.7f, 0.65f, 1, 1}},
      {"sub", 1, {SUB, R(0), C(0), C(1)}, {0.3f, 0, 0.15f, 0.2f}},
      {"mul", 1, {MUL, R(0), C(0), C(1)}, {0.1f, 0.1f, 0.45f, 0.8f}},
      {"mad", 1, {MAD, R(0), C(0), C(1), C(2)}, {0.2f, 1.0f, 0.95f, 1.0f}},
      {"lrp", 1, {LRP, R(0), C(2), C(0), C(1)}, {lerp(0.1f, 0.5f, 0.2f), lerp(0.9f, 0.25f, 0.4f), lerp(0.5f, 0.75f, 0.6f), lerp(0.3f, 1, 0.8f)}},
      {"dp3", 1, {DP3, R(0), C(0), C(1)}, {0.65f, 0.65f, 0.65f, 0.65f}},
      {"dp4", 2, {DP4, R(0), C(1), C(2)}, {0.92f, 0.92f, 0.92f, 0.92f}},
      {"cnd on r0.a", 1, {MOV, R(0), C(2), CND, R(0), Src(kTemp, 0, 0, kAlpha), C(0), C(1)}, c1},
      {"cmp", 2, {CMP, R(0), C(3), C(0), C(1)}, {0.2f, 0.25f, 0.75f, 0.8f}},
      {"_x2", 1, {MUL, Dst(kTemp, 0, 0xF, 1), C(0), C(1)}, {0.2f, 0.2f, 0.9f, 1}},
      {"_x4", 1, {MUL, Dst(kTemp, 0, 0xF, 2), C(0), C(1)}, {0.4f, 0.4f, 1, 1}},
      {"_d2", 1, {ADD, Dst(kTemp, 0, 0xF, 15), C(0), C(1)}, {0.35f, 0.325f, 0.675f, 0.9f}},
      {"_sat", 1, {SUB, Dst(kTemp, 1, 0xF, 0, true), C(1), C(0), ADD, R(0), Rs(1), C(2)}, {0.1f, 1.0f, 0.5f, 0.3f}},
      {"no _sat", 1, {SUB, R(1), C(1), C(0), ADD, R(0), Rs(1), C(2)}, {0, 1.0f, 0.35f, 0.1f}},
      {"negate", 1, {ADD, R(0), C(1, 1), C(0)}, {0.3f, 0, 0.15f, 0.2f}},
      {"_bias", 1, {ADD, R(0), C(1, 2), C(0)}, {0.2f, 0.15f, 0.85f, 1}},
      {"_bx2", 1, {MOV, R(0), C(0, 4)}, {0, 0, 0.5f, 1}},
      {"complement", 1, {MOV, R(0), C(1, 6)}, {0.8f, 0.6f, 0.4f, 0.2f}},
      {"negated _bias", 1, {ADD, R(0), C(1, 3), C(0)}, {0.8f, 0.35f, 0.65f, 0.7f}},
      {"negated _bx2", 1, {ADD, R(0), C(2, 5), C(0)}, {1, 0, 0.75f, 1}},
      {"nop", 1, {0 /* nop */, MOV, R(0), C(0)}, c0},
      {"alpha replicate", 1, {MOV, R(0), Src(kConst, 2, 0, kAlpha)}, {0.3f, 0.3f, 0.3f, 0.3f}},
      {"colour input", 1, {MOV, R(0), Src(kInput, 0)}, {64 / 255.0f, 32 / 255.0f, 16 / 255.0f, 128 / 255.0f}},
      {"co-issue reads before writing", 1, {MOV, R(0), C(1), MOV, R(0, 7), C(0), MOV | kCoissue, R(0, 8), Src(kTemp, 0, 0, 0x00)}, {0.5f, 0.25f, 0.75f, 0.2f}},
      {"def", 1, {DEF, Dst(kConst, 5), F(0.3f), F(0.6f), F(2.0f), F(-1), MOV, R(0), C(5)}, {0.3f, 0.6f, 1, 0}},
      {"ps.1.4 _x2 source and phase", 4, {MOV, R(1), C(1, 7), PHASE, MOV, R(0), Rs(1)}, {0.4f, 0.8f, 1, 1}},
      {"ps.1.4 cmp on six temporaries", 4, {MOV, R(5), C(3), CMP, R(0), Rs(5), C(0), C(1)}, {0.2f, 0.25f, 0.75f, 0.8f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t handle = Create(c.minor, c.body);
    if (!handle) continue;
    Draw(handle);
    EXPECT_TRUE(ColorNear(Probe(32, 32), Pack(c.expected), 1, true));
  }
}

// Texture addressing of ps.1.0 to 1.3 and ps.1.4's texld and texcrd.
TEST_F(PixelShaderTest, TextureInstructions) {
  // tex / texcoord: the sample and the clamped coordinates (at pixel 16, 48: u 0.26, v 0.76).
  Ref<gfx::Texture> quad = MakeTexture(2, 2, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF});
  dev->SetTexture(0, quad.Get());
  Draw(Create(1, {TEX, TD(0), MOV, R(0), T(0)}));
  EXPECT_TRUE(ColorNear(Probe(16, 16), 0xFF0000, 0));
  EXPECT_TRUE(ColorNear(Probe(48, 48), 0xFFFFFF, 0));
  Draw(Create(1, {TEXCOORD, TD(0), MOV, R(0, 3), T(0), MOV, R(0, 0xC), C(2)}));
  EXPECT_TRUE(ColorNear(Probe(16, 48), Pack({16.5f / 64, 48.5f / 64, 0.5f, 0.3f}), 2));
  // texkill: coordinates moved below zero on the left half by the texture matrix are killed.
  // (Pre-transformed coordinates are not transformed, so the quad carries them directly.)
  {
    const TLVertex v[4] = {{-0.5f, -0.5f, 0.5f, 1, 0xFFFFFFFF, -1, 0}, {63.5f, -0.5f, 0.5f, 1, 0xFFFFFFFF, 1, 0},
                           {-0.5f, 63.5f, 0.5f, 1, 0xFFFFFFFF, -1, 1}, {63.5f, 63.5f, 0.5f, 1, 0xFFFFFFFF, 1, 1}};
    EXPECT_EQ(dev->SetPixelShader(Create(1, {TEXKILL, TD(0), MOV, R(0), C(0)})), D3D_OK);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1, 0);
    dev->SetVertexShader(kTLFvf);
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TLVertex)), D3D_OK);
    EXPECT_TRUE(ColorNear(Probe(10, 32), 0x0000FF, 0));
    EXPECT_TRUE(ColorNear(Probe(54, 32), Pack({0.5f, 0.25f, 0.75f, 1}), 1));
  }
  // texbem: stage 0 holds the offset (du = 0.5), stage 1 is sampled half a texture further.
  Ref<gfx::Texture> bump = MakeTexture(1, 1, {0x00000040}, D3DFMT_V8U8);
  Ref<gfx::Texture> strip = MakeTexture(2, 1, {0xFFFF0000, 0xFF00FF00});
  dev->SetTexture(0, bump.Get());
  dev->SetTexture(1, strip.Get());
  dev->SetTextureStageState(1, D3DTSS_BUMPENVMAT00, FloatToState(1.0f));
  dev->SetTextureStageState(1, D3DTSS_BUMPENVMAT11, FloatToState(1.0f));
  dev->SetTextureStageState(1, D3DTSS_ADDRESSU, D3DTADDRESS_CLAMP);
  dev->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 0);
  Draw(Create(1, {TEX, TD(0), TEXBEM, TD(1), T(0), MOV, R(0), T(1)}));
  EXPECT_TRUE(ColorNear(Probe(10, 32), 0x00FF00, 0));
  // texbeml: the luminance (blue channel of the bump texel, 0 here) x scale + offset.
  dev->SetTextureStageState(1, D3DTSS_BUMPENVLSCALE, FloatToState(0.0f));
  dev->SetTextureStageState(1, D3DTSS_BUMPENVLOFFSET, FloatToState(0.5f));
  Draw(Create(1, {TEX, TD(0), TEXBEML, TD(1), T(0), MOV, R(0), T(1)}));
  EXPECT_TRUE(ColorNear(Probe(10, 32), 0x008000, 1));
  // texreg2ar / texreg2gb / texreg2rgb: stage 1 sampled at coordinates taken from t0's channels.
  Ref<gfx::Texture> source = MakeTexture(1, 1, {0xC040C0C0});  // a 0.75, r 0.25, g 0.75, b 0.75
  dev->SetTexture(0, source.Get());
  dev->SetTexture(1, quad.Get());
  dev->SetTextureStageState(1, D3DTSS_ADDRESSV, D3DTADDRESS_CLAMP);
  Draw(Create(1, {TEX, TD(0), TEXREG2AR, TD(1), T(0), MOV, R(0), T(1)}));
  EXPECT_TRUE(ColorNear(Probe(32, 32), 0x00FF00, 0));  // (0.75, 0.25): top right
  Draw(Create(1, {TEX, TD(0), TEXREG2GB, TD(1), T(0), MOV, R(0), T(1)}));
  EXPECT_TRUE(ColorNear(Probe(32, 32), 0xFFFFFF, 0));  // (0.75, 0.75): bottom right
  Draw(Create(2, {TEX, TD(0), TEXREG2RGB, TD(1), T(0), MOV, R(0), T(1)}));
  EXPECT_TRUE(ColorNear(Probe(32, 32), 0x0000FF, 0));  // (0.25, 0.75): bottom left
  // texm3x2pad / texm3x2tex: (u, v) = (tc1 . t0, tc2 . t0) with tc = (u, v, 0) at the centre.
  Ref<gfx::Texture> normal = MakeTexture(1, 1, {0xFF000000 | 0x33 << 16 | 0x19 << 8 | 0x00});  // (0.2, 0.1, 0)
  dev->SetTexture(0, normal.Get());
  dev->SetTexture(2, quad.Get());
  for (uint32_t s : {1u, 2u, 3u}) dev->SetTextureStageState(s, D3DTSS_TEXCOORDINDEX, 0);
  Draw(Create(1, {TEX, TD(0), TEXM3x2PAD, TD(1), T(0), TEXM3x2TEX, TD(2), T(0), MOV, R(0), T(2)}));
  // At pixel (48, 16): u = 0.2 x 0.758 + 0.1 x 0.258 = 0.18 -> left; the same for v -> top.
  EXPECT_TRUE(ColorNear(Probe(48, 16), 0xFF0000, 0));
  // texm3x3 (1.2): the three dot products as a colour; texdp3 one replicated.
  Draw(Create(2, {TEX, TD(0), TEXM3x3PAD, TD(1), T(0), TEXM3x3PAD, TD(2), T(0), TEXM3x3, TD(3), T(0), MOV, R(0), T(3)}));
  const float d = 0.2f * 32.5f / 64 + 0.1f * 32.5f / 64;
  EXPECT_TRUE(ColorNear(Probe(32, 32), Pack({d, d, d, 1}), 2));
  Draw(Create(2, {TEX, TD(0), TEXDP3, TD(1), T(0), MOV, R(0), T(1)}));
  EXPECT_TRUE(ColorNear(Probe(32, 32), Pack({d, d, d, d}), 2));
  // texdp3tex samples stage 1 at (dot product, 0): a row of four texels, the first two here.
  Ref<gfx::Texture> row = MakeTexture(4, 1, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF});
  dev->SetTexture(1, row.Get());
  Draw(Create(2, {TEX, TD(0), 83 /* texdp3tex */, TD(1), T(0), MOV, R(0), T(1)}));
  EXPECT_TRUE(ColorNear(Probe(32, 32), 0xFF0000, 0));  // 0.2 x 0.51 + 0.1 x 0.51 = 0.15
  EXPECT_TRUE(ColorNear(Probe(60, 60), 0x00FF00, 0));  // 0.3 x 0.95 = 0.28
  dev->SetTexture(1, quad.Get());
  // texm3x3tex samples a cube map in the direction of the three dot products.
  Ref<CubeTexture> cube;
  ASSERT_EQ(dev->CreateCubeTexture(1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, cube.Out()), D3D_OK);
  for (uint32_t face = 0; face < 6; ++face) {
    LockedRect l;
    cube->LockRect(CubeFace(face), 0, &l, nullptr, 0);
    *static_cast<uint32_t*>(l.pBits) = 0xFF102030;
    cube->UnlockRect(CubeFace(face), 0);
  }
  dev->SetTexture(3, cube.Get());
  Draw(Create(1, {TEX, TD(0), TEXM3x3PAD, TD(1), T(0), TEXM3x3PAD, TD(2), T(0), TEXM3x3TEX, TD(3), T(0), MOV, R(0), T(3)}));
  EXPECT_TRUE(ColorNear(Probe(32, 32), 0x102030, 0));
  dev->SetTexture(3, nullptr);
  // ps.1.4: texld samples the destination register's stage, texcrd copies coordinates.
  dev->SetTexture(0, quad.Get());
  Draw(Create(4, {TEX, R(0), T(0)}));
  EXPECT_TRUE(ColorNear(Probe(48, 16), 0x00FF00, 0));
  Draw(Create(4, {TEXCOORD, R(0, 7), T(0), MOV, R(0, 8), C(2)}));
  EXPECT_TRUE(ColorNear(Probe(16, 48), Pack({16.5f / 64, 48.5f / 64, 0, 0.3f}), 2));  // a two-component set
  // bem (1.4): r1.rg = t0 coordinates + the stage-1 bump matrix x r0.rg; then texld r1 in phase 2.
  dev->SetTexture(0, bump.Get());
  dev->SetTexture(1, strip.Get());
  Draw(Create(4, {TEXCOORD, R(1), T(0), TEX, R(0), T(0), BEM, R(1, 3), Rs(1), Rs(0), PHASE, TEX, R(1), Rs(1), MOV, R(0), Rs(1)}));
  EXPECT_TRUE(ColorNear(Probe(10, 32), 0x00FF00, 0));
}

// Coordinate sets read by texcoord, texcrd and the dot-product instructions: components the
// vertex does not supply are 0, the fourth 1 (the 1 after the last given component is only
// what a texture matrix takes in). Set 0 has one component, set 1 two, set 2 three, set 3
// none; pre-transformed and untransformed vertices alike.
TEST_F(PixelShaderTest, MissingCoordinateComponentsReadAsZero) {
  Ref<gfx::Texture> white = MakeTexture(1, 1, {0xFFFFFFFF});  // t0 = (1, 1, 1) for the dot products
  dev->SetTexture(0, white.Get());
  const float u = 0.25f, v = 0.5f, w = 0.75f;
  const uint32_t sets = D3DFVF_TEX3 | D3DFVF_TEXCOORDSIZE1(0) | D3DFVF_TEXCOORDSIZE2(1) | D3DFVF_TEXCOORDSIZE3(2);
  const float d1 = u, d2 = u + v;  // (1, 1, 1) . (u, 0, 0) and . (u, v, 0)
  struct Case {
    const char* name;
    uint32_t minor;
    std::vector<uint32_t> body;
    Vec expected;
  };
  const std::vector<Case> cases = {
      {"texcoord, one component", 1, {TEXCOORD, TD(0), MOV, R(0), T(0)}, {u, 0, 0, 1}},
      {"texcoord, two components", 1, {TEXCOORD, TD(1), MOV, R(0), T(1)}, {u, v, 0, 1}},
      {"texcoord, three components", 1, {TEXCOORD, TD(2), MOV, R(0), T(2)}, {u, v, w, 1}},
      {"texcoord, no such set", 1, {TEXCOORD, TD(3), MOV, R(0), T(3)}, {0, 0, 0, 1}},
      {"texcrd, one component", 4, {TEXCOORD, R(0, 7), T(0), MOV, R(0, 8), C(0)}, {u, 0, 0, 1}},
      {"texcrd, two components", 4, {TEXCOORD, R(0, 7), T(1), MOV, R(0, 8), C(0)}, {u, v, 0, 1}},
      {"texdp3, one component", 2, {TEX, TD(0), TEXDP3, TD(1), T(0), MOV, R(0), T(1)}, {d1, d1, d1, d1}},
      {"texdp3, two components", 2, {TEX, TD(0), TEXDP3, TD(2), T(0), MOV, R(0), T(2)}, {d2, d2, d2, d2}},
  };
  dev->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 0);  // texdp3 t1 reads set 0
  dev->SetTextureStageState(2, D3DTSS_TEXCOORDINDEX, 1);  // and t2 set 1
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // texcoord reads its own stage's set: undo the remapping for those rows.
    const bool dot = c.body[0] == TEX;
    dev->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, dot ? 0 : 1);
    dev->SetTextureStageState(2, D3DTSS_TEXCOORDINDEX, dot ? 1 : 2);
    const uint32_t handle = Create(c.minor, c.body);
    if (!handle) continue;
    for (bool pretransformed : {true, false}) {
      std::vector<float> vertices;
      const float xs[2] = {-1, 1}, ys[2] = {1, -1};
      for (int i = 0; i < 4; ++i) {
        const float x = xs[i & 1], y = ys[i >> 1];
        if (pretransformed) vertices.insert(vertices.end(), {(x + 1) * 32 - 0.5f, (1 - y) * 32 - 0.5f, 0.5f, 1});
        else vertices.insert(vertices.end(), {x, y, 0.5f});
        vertices.insert(vertices.end(), {u, u, v, u, v, w});
      }
      EXPECT_EQ(dev->SetPixelShader(handle), D3D_OK);
      dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1, 0);
      dev->SetVertexShader((pretransformed ? D3DFVF_XYZRHW : D3DFVF_XYZ) | sets);
      const uint32_t stride = uint32_t(vertices.size() / 4 * sizeof(float));
      ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, vertices.data(), stride), D3D_OK);
      EXPECT_TRUE(ColorNear(Probe(32, 32), Pack(c.expected), 1, true)) << (pretransformed ? "XYZRHW" : "XYZ");
    }
  }
}

// texm3x3tex, texm3x3spec and texm3x3vspec against a cube map whose faces differ: a vertex
// shader feeds the rows of the matrix (and the eye in their w) through oT1..oT3, the
// normal (0, 0, 1) comes from stage 0's texel.
TEST_F(PixelShaderTest, CubeLookupsOfTheTexm3x3Family) {
  const uint32_t vsTokens[] = {0xFFFE0101, 1, 0x80000000u | 4u << 28 | 0xFu << 16, 0x80000000u | 1u << 28 | 0xE4u << 16,
                               1, 0x80000000u | 6u << 28 | 0xFu << 16 | 1, 0x80000000u | 2u << 28 | 0xE4u << 16 | 1,
                               1, 0x80000000u | 6u << 28 | 0xFu << 16 | 2, 0x80000000u | 2u << 28 | 0xE4u << 16 | 2,
                               1, 0x80000000u | 6u << 28 | 0xFu << 16 | 3, 0x80000000u | 2u << 28 | 0xE4u << 16 | 3,
                               0x0000FFFF};
  const uint32_t declaration[] = {0x20000000, 0x40020000, 0xFFFFFFFF};
  uint32_t vs = 0;
  ASSERT_EQ(dev->CreateVertexShader(declaration, vsTokens, &vs, 0), D3D_OK);
  const float rows[12] = {1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1, 0.5f};  // eye (0, 1, 0.5) in the w column
  dev->SetVertexShaderConstant(1, rows, 3);
  const float eye[4] = {0, 1, 0.5f, 0};
  dev->SetPixelShaderConstant(4, eye, 1);
  Ref<gfx::Texture> normal = MakeTexture(1, 1, {0xFF0000FF});
  Ref<CubeTexture> cube;
  ASSERT_EQ(dev->CreateCubeTexture(1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, cube.Out()), D3D_OK);
  const uint32_t faces[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFF00FFFF, 0xFFFF00FF};
  for (uint32_t face = 0; face < 6; ++face) {
    LockedRect l;
    cube->LockRect(CubeFace(face), 0, &l, nullptr, 0);
    *static_cast<uint32_t*>(l.pBits) = faces[face];
    cube->UnlockRect(CubeFace(face), 0);
  }
  dev->SetTexture(0, normal.Get());
  dev->SetTexture(3, cube.Get());
  dev->SetRenderState(D3DRS_ZENABLE, 0);
  struct P {
    float x, y, z;
  };
  const P quad[4] = {{-1, -1, 0.5f}, {-1, 1, 0.5f}, {1, -1, 0.5f}, {1, 1, 0.5f}};
  const struct {
    std::vector<uint32_t> lookup;
    uint32_t expected;
  } cases[] = {{{TEXM3x3TEX, TD(3), T(0)}, faces[D3DCUBEMAP_FACE_POSITIVE_Z]},
               {{76, TD(3), T(0), C(4)}, faces[D3DCUBEMAP_FACE_NEGATIVE_Y]},  // texm3x3spec: R = (0, -1, 0.5)
               {{77, TD(3), T(0)}, faces[D3DCUBEMAP_FACE_NEGATIVE_Y]}};      // texm3x3vspec, eye from w
  for (const auto& c : cases) {
    std::vector<uint32_t> body = {TEX, TD(0), TEXM3x3PAD, TD(1), T(0), TEXM3x3PAD, TD(2), T(0)};
    body.insert(body.end(), c.lookup.begin(), c.lookup.end());
    body.insert(body.end(), {MOV, R(0), T(3)});
    EXPECT_EQ(dev->SetPixelShader(Create(1, body)), D3D_OK);
    EXPECT_EQ(dev->SetVertexShader(vs), D3D_OK);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(P)), D3D_OK);
    EXPECT_TRUE(ColorNear(Probe(32, 32), c.expected & 0xFFFFFF, 0)) << c.lookup[0];
  }
  dev->SetVertexShader(D3DFVF_XYZ);
  dev->DeleteVertexShader(vs);
}

// texdepth replaces the pixel's depth with r5.r / r5.g for the depth test and write.
// texm3x2depth (1.3): the depth is tc1 . t0 / tc2 . t0, and 1 when the divisor is 0.
TEST_F(PixelShaderTest, Texm3x2depthWritesTheRatio) {
  dev->SetRenderState(D3DRS_ZENABLE, 1);
  dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
  Ref<gfx::Texture> red = MakeTexture(1, 1, {0xFFFF0000});  // t0 = (1, 0, 0)
  dev->SetTexture(0, red.Get());
  dev->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 0);
  dev->SetTextureStageState(2, D3DTSS_TEXCOORDINDEX, 1);
  const uint32_t ps = Create(3, {TEX, TD(0), 71 /* texm3x2pad */, TD(1), T(0), 84 /* texm3x2depth */, TD(2), T(0),
                                 MOV, R(0), C(0)});
  struct V {
    float x, y, z, rhw;
    uint32_t diffuse;
    float u0, v0, u1, v1;
  };
  // (set 0 u, set 1 u) gives depth 0.25 / 1 = 0.25; with set 1 u = 0 the depth is 1.
  for (const auto& [u1, expected] : {std::pair{1.0f, 0x8040BFu}, std::pair{0.0f, 0x00FF00u}}) {
    SCOPED_TRACE(u1);
    const V quad[4] = {{-0.5f, -0.5f, 0.9f, 1, 0xFFFFFFFF, 0.25f, 0, u1, 0},
                       {63.5f, -0.5f, 0.9f, 1, 0xFFFFFFFF, 0.25f, 0, u1, 0},
                       {-0.5f, 63.5f, 0.9f, 1, 0xFFFFFFFF, 0.25f, 0, u1, 0},
                       {63.5f, 63.5f, 0.9f, 1, 0xFFFFFFFF, 0.25f, 0, u1, 0}};
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1, 0);
    ASSERT_EQ(dev->SetPixelShader(ps), D3D_OK);
    dev->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX2);
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK);
    dev->SetPixelShader(0);
    dev->SetTexture(0, nullptr);
    EXPECT_EQ(DrawFull(0xFF00FF00, 0.5f), D3D_OK);  // passes against 1, not against 0.25
    dev->SetTexture(0, red.Get());
    EXPECT_TRUE(ColorNear(Probe(32, 32), expected, 1));
  }
}

TEST_F(PixelShaderTest, TexdepthWritesTheDepth) {
  dev->SetRenderState(D3DRS_ZENABLE, 1);
  dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
  const float depth[4] = {0.25f, 1, 0, 0};
  dev->SetPixelShaderConstant(5, depth, 1);
  const uint32_t ps = Create(4, {MOV, R(5), C(5), 87 /* texdepth */, R(5), MOV, R(0), C(0)});
  for (bool withTexdepth : {true, false}) {
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1, 0);
    if (withTexdepth) {
      EXPECT_EQ(dev->SetPixelShader(ps), D3D_OK);
    } else {
      EXPECT_EQ(dev->SetPixelShader(Create(4, {MOV, R(0), C(0)})), D3D_OK);
    }
    EXPECT_EQ(DrawFull(0xFFFFFFFF, 0.9f), D3D_OK);  // written at 0.25 with texdepth, else 0.9
    dev->SetPixelShader(0);
    EXPECT_EQ(DrawFull(0xFF00FF00, 0.5f), D3D_OK);  // passes only against 0.9
    EXPECT_TRUE(ColorNear(Probe(32, 32), withTexdepth ? 0x8040BF : 0x00FF00, 1)) << withTexdepth;
  }
}

TEST_F(PixelShaderTest, MalformedShadersAreRefused) {
  const std::vector<std::vector<uint32_t>> functions = {
      {0xFFFE0101, 0x0000FFFF},                           // a vertex shader version
      {0xFFFF0105, 0x0000FFFF},                           // ps.1.5 does not exist
      {0xFFFF0101, MOV, R(2), C(0), 0x0000FFFF},          // r2 needs ps.1.4
      {0xFFFF0101, MOV, R(0), C(8), 0x0000FFFF},          // c8 does not exist
      {0xFFFF0101, DP4, R(0), C(0), C(1), 0x0000FFFF},    // dp4 needs ps.1.2
      {0xFFFF0101, MOV, R(0), C(0, 7), 0x0000FFFF},       // _x2 source needs ps.1.4
      {0xFFFF0104, MOV, R(0), T(0), 0x0000FFFF},          // 1.4 arithmetic cannot read t0
      {0xFFFF0101, TEXBEM, TD(0), T(1), 0x0000FFFF},      // texbem reads an earlier stage
      {0xFFFF0101, 300, R(0), C(0), 0x0000FFFF},          // unknown opcode
      // A def that swallows the end token as one of its values; the stream still ends
      // within its buffer (creation takes no length, so a stream must be terminated).
      {0xFFFF0101, DEF, Dst(kConst, 0), 0, 0x0000FFFF, 0, 0, 0x0000FFFF},
  };
  for (const auto& f : functions) {
    uint32_t handle = 77;
    const Result r = dev->CreatePixelShader(f.data(), &handle);
    EXPECT_TRUE(r == D3DERR_INVALIDCALL || (f[1] == DEF && r == D3D_OK)) << &f - functions.data();
    if (r == D3D_OK) handles.push_back(handle);
    else EXPECT_EQ(handle, 0u);
  }
  EXPECT_EQ(dev->SetPixelShader(999), D3DERR_INVALIDCALL);
  EXPECT_EQ(dev->DeletePixelShader(999), D3DERR_INVALIDCALL);
}

}  // namespace
}  // namespace gfxtest
