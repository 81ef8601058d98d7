// Vertex shaders 1.1 from token streams: every instruction against its documented
// definition, swizzles, negation, write masks, a0-relative constants, declarations with
// constants, outputs to colours and texture coordinates, and refusal of malformed streams.
#include <cmath>
#include <vector>

#include "device_fixture.h"

namespace gfxtest {
namespace {

using namespace gfx;

// Token helpers (Direct3D 8 shader token layout).
enum : uint32_t { kTemp = 0, kInput = 1, kConst = 2, kAddr = 3, kRastOut = 4, kAttrOut = 5, kTexOut = 6 };
constexpr uint32_t kXYZW = 0xE4;
constexpr uint32_t Dst(uint32_t type, uint32_t num, uint32_t mask = 0xF) {
  return 0x80000000u | (type << 28) | (mask << 16) | num;
}
constexpr uint32_t Src(uint32_t type, uint32_t num, uint32_t swizzle = kXYZW, uint32_t mod = 0, bool relative = false) {
  return 0x80000000u | (type << 28) | (swizzle << 16) | (mod << 24) | (relative ? 1u << 13 : 0) | num;
}
constexpr uint32_t Rep(uint32_t c) { return c | c << 2 | c << 4 | c << 6; }  // replicate swizzle
constexpr uint32_t C(uint32_t n) { return Src(kConst, n); }

enum Op : uint32_t {
  NOP = 0, MOV = 1, ADD = 2, SUB = 3, MAD = 4, MUL = 5, RCP = 6, RSQ = 7, DP3 = 8, DP4 = 9, MIN = 10, MAX = 11,
  SLT = 12, SGE = 13, EXP = 14, LOG = 15, LIT = 16, DST = 17, FRC = 19, M4x4 = 20, M4x3 = 21, M3x4 = 22,
  M3x3 = 23, M3x2 = 24, EXPP = 78, LOGP = 79,
};

const uint32_t kDeclaration[] = {0x20000000, 0x40020000, 0xFFFFFFFF};  // stream 0, v0 = FLOAT3

struct Vec {
  float x, y, z, w;
};

class VertexShaderTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    dev->SetRenderState(D3DRS_ZENABLE, 0);
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  }
  void TearDown() override {
    dev->SetVertexShader(D3DFVF_XYZ);
    for (uint32_t h : handles) dev->DeleteVertexShader(h);
    dev->SetTexture(0, nullptr);
  }
  uint32_t Create(const std::vector<uint32_t>& body, const uint32_t* declaration = kDeclaration) {
    std::vector<uint32_t> tokens = {0xFFFE0101, MOV, Dst(kRastOut, 0), Src(kInput, 0)};
    tokens.insert(tokens.end(), body.begin(), body.end());
    tokens.push_back(0x0000FFFF);
    uint32_t handle = 0;
    EXPECT_EQ(dev->CreateVertexShader(declaration, tokens.data(), &handle, 0), D3D_OK);
    if (handle) handles.push_back(handle);
    return handle;
  }
  void Constant(uint32_t reg, Vec v) { dev->SetVertexShaderConstant(reg, &v, 1); }
  uint32_t DrawCentre(uint32_t handle) {
    struct P {
      float x, y, z;
    };
    const P quad[4] = {{-1, -1, 0.5f}, {-1, 1, 0.5f}, {1, -1, 0.5f}, {1, 1, 0.5f}};
    EXPECT_EQ(dev->SetVertexShader(handle), D3D_OK);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
    EXPECT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(P)), D3D_OK);
    return Probe(32, 32);
  }
  std::vector<uint32_t> handles;
};

uint32_t Pack(Vec v) {
  auto c = [](float f) { return uint32_t(std::lround(std::clamp(f, 0.0f, 1.0f) * 255.0f)); };
  return c(v.w) << 24 | c(v.x) << 16 | c(v.y) << 8 | c(v.z);
}

// Each instruction reads c0..c2 (and the matrix rows c4..c7), writes r0, and the result
// leaves through oD0 as r0 x c8 + c9 so that values outside 0..1 become visible.
TEST_F(VertexShaderTest, EveryInstructionMatchesItsDefinition) {
  const Vec a = {0.5f, -0.25f, 2.0f, 4.0f}, b = {0.25f, 0.5f, -1.0f, 0.5f}, c = {0.1f, 0.2f, 0.3f, 0.4f};
  const Vec rows[4] = {{0.1f, 0.2f, 0.0f, 0.0f}, {0.0f, 0.1f, 0.1f, 0.05f}, {0.2f, 0.0f, 0.1f, 0.0f}, {0.05f, 0.05f, 0.05f, 0.05f}};
  auto dot4 = [](Vec p, Vec q) { return p.x * q.x + p.y * q.y + p.z * q.z + p.w * q.w; };
  auto dot3 = [](Vec p, Vec q) { return p.x * q.x + p.y * q.y + p.z * q.z; };
  const Vec unit = {1, 1, 1, 1}, zero = {0, 0, 0, 0}, quarter = {0.25f, 0.25f, 0.25f, 0.25f};
  const Vec half = {0.5f, 0.5f, 0.5f, 0.5f};
  struct Case {
    const char* name;
    std::vector<uint32_t> instruction;
    Vec expected;
    Vec scale = {1, 1, 1, 1}, bias = {0, 0, 0, 0};
  };
  const uint32_t r0 = Dst(kTemp, 0);
  std::vector<Case> cases = {
      {"mov", {MOV, r0, C(2)}, c},
      {"mov swizzle and negate", {MOV, r0, Src(kConst, 1, 0x1B, 1)}, {-0.5f, 1.0f, -0.5f, -0.25f}, unit, unit},
      {"add", {ADD, r0, C(0), C(1)}, {0.75f, 0.25f, 1.0f, 4.5f}, quarter, zero},
      {"sub", {SUB, r0, C(0), C(1)}, {0.25f, -0.75f, 3.0f, 3.5f}, quarter, half},
      {"mad", {MAD, r0, C(0), C(1), C(2)}, {0.225f, 0.075f, -1.7f, 2.4f}, quarter, half},
      {"mul", {MUL, r0, C(0), C(1)}, {0.125f, -0.125f, -2.0f, 2.0f}, quarter, half},
      {"rcp of w", {RCP, r0, C(0)}, {0.25f, 0.25f, 0.25f, 0.25f}},
      {"rcp of a replicated x", {RCP, r0, Src(kConst, 0, Rep(0))}, {2, 2, 2, 2}, quarter, zero},
      {"rsq", {RSQ, r0, Src(kConst, 0, Rep(3))}, half},
      {"dp3", {DP3, r0, C(0), C(2)}, {0.6f, 0.6f, 0.6f, 0.6f}},
      {"dp4", {DP4, r0, C(0), C(2)}, {2.2f, 2.2f, 2.2f, 2.2f}, quarter, zero},
      {"min", {MIN, r0, C(0), C(1)}, {0.25f, -0.25f, -1.0f, 0.5f}, half, half},
      {"max", {MAX, r0, C(0), C(1)}, {0.5f, 0.5f, 2.0f, 4.0f}, quarter, zero},
      {"slt", {SLT, r0, C(0), C(1)}, {0, 1, 0, 0}},
      {"sge", {SGE, r0, C(0), C(1)}, {1, 0, 1, 1}},
      {"exp", {EXP, r0, Src(kConst, 1, Rep(2))}, half},
      {"log", {LOG, r0, Src(kConst, 2, Rep(3))}, {std::log2(0.4f), std::log2(0.4f), std::log2(0.4f), std::log2(0.4f)}, quarter, half},
      {"lit lit", {LIT, r0, C(10)}, {1, 0.5f, 0.64f, 1}},
      {"lit facing away", {LIT, r0, C(11)}, {1, 0, 0, 1}},
      {"dst", {DST, r0, C(2), C(1)}, {1, 0.2f * 0.5f, 0.3f, 0.5f}},
      {"frc", {FRC, r0, C(12)}, {0.25f, 0.75f, 0.5f, 0.75f}},
      {"expp", {EXPP, r0, Src(kConst, 12, Rep(0))}, {2, 0.25f, std::exp2(1.25f), 1}, quarter, zero},
      {"logp", {LOGP, r0, Src(kConst, 13, Rep(0))}, {2, 1.5f, std::log2(6.0f), 1}, quarter, zero},
      {"m4x4", {M4x4, r0, C(2), C(4)}, {dot4(c, rows[0]), dot4(c, rows[1]), dot4(c, rows[2]), dot4(c, rows[3])}, {4, 4, 4, 4}, zero},
      {"m4x3", {MOV, r0, C(3), M4x3, r0, C(2), C(4)}, {dot4(c, rows[0]), dot4(c, rows[1]), dot4(c, rows[2]), 0.7f}, {4, 4, 4, 1}, zero},
      {"m3x4", {M3x4, r0, C(2), C(4)}, {dot3(c, rows[0]), dot3(c, rows[1]), dot3(c, rows[2]), dot3(c, rows[3])}, {4, 4, 4, 4}, zero},
      {"m3x3", {MOV, r0, C(3), M3x3, r0, C(2), C(4)}, {dot3(c, rows[0]), dot3(c, rows[1]), dot3(c, rows[2]), 0.7f}, {4, 4, 4, 1}, zero},
      {"m3x2", {MOV, r0, C(3), M3x2, r0, C(2), C(4)}, {dot3(c, rows[0]), dot3(c, rows[1]), 0.7f, 0.7f}, {4, 4, 1, 1}, zero},
      {"write mask", {MOV, r0, C(3), MOV, Dst(kTemp, 0, 0x5), C(2)}, {0.1f, 0.7f, 0.3f, 0.7f}},
      {"a0 relative", {MOV, Dst(kAddr, 0, 1), Src(kConst, 14, Rep(0)), MOV, r0, Src(kConst, 3, kXYZW, 0, true)}, rows[1], {4, 4, 4, 4}, zero},
      {"a0 negative offset", {MOV, Dst(kAddr, 0, 1), Src(kConst, 14, Rep(1)), MOV, r0, Src(kConst, 6, kXYZW, 0, true)}, rows[1], {4, 4, 4, 4}, zero},
      {"nop", {NOP, MOV, r0, C(2)}, c},
  };
  Constant(0, a);
  Constant(1, b);
  Constant(2, c);
  Constant(3, {0.7f, 0.7f, 0.7f, 0.7f});
  for (int i = 0; i < 4; ++i) Constant(4 + uint32_t(i), rows[i]);
  Constant(10, {0.5f, 0.8f, 0.0f, 2.0f});
  Constant(11, {-0.2f, 0.8f, 0.0f, 2.0f});
  Constant(12, {1.25f, -0.25f, 2.5f, 0.75f});
  Constant(13, {6.0f, 0, 0, 0});
  Constant(14, {2.7f, -0.5f, 0, 0});  // a0 = floor(2.7) = 2 -> c5; floor(-0.5) = -1 -> c5 from c6
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    std::vector<uint32_t> body = t.instruction;
    body.insert(body.end(), {MAD, r0, Src(kTemp, 0), C(8), C(9), MOV, Dst(kAttrOut, 0), Src(kTemp, 0)});
    const uint32_t handle = Create(body);
    if (!handle) continue;
    Constant(8, t.scale);
    Constant(9, t.bias);
    const Vec e = t.expected;
    const Vec mapped = {e.x * t.scale.x + t.bias.x, e.y * t.scale.y + t.bias.y, e.z * t.scale.z + t.bias.z,
                        e.w * t.scale.w + t.bias.w};
    // The back buffer keeps alpha: all four channels are compared.
    EXPECT_TRUE(ColorNear(DrawCentre(handle), Pack(mapped), 1, true));
  }
}

// The declaration's constants are loaded when the shader is set; D3DCOLOR inputs arrive as
// 0..1 in BGRA order; oD1 is the specular colour and oT0 feeds the texture stage.
TEST_F(VertexShaderTest, DeclarationsColoursAndTextureCoordinates) {
  const uint32_t declaration[] = {0x80000000u | (1u << 25) | 20,  // one constant at c20
                                  0x3F000000,  0x3E800000, 0,   0x3F800000,  // (0.5, 0.25, 0, 1)
                                  0x20000000,  0x40020000,  // v0 FLOAT3
                                  0x40040005,               // v5 D3DCOLOR
                                  0x40010007,               // v7 FLOAT2
                                  0xFFFFFFFF};
  const uint32_t handle =
      Create({ADD, Dst(kAttrOut, 0), Src(kInput, 5), C(20), MOV, Dst(kAttrOut, 1), C(21), MOV, Dst(kTexOut, 0),
              Src(kInput, 7)},
             declaration);
  ASSERT_NE(handle, 0u);
  struct V {
    float x, y, z;
    uint32_t colour;
    float u, v;
  };
  const V quad[4] = {{-1, -1, 0.5f, 0xFF102030, 0, 1},
                     {-1, 1, 0.5f, 0xFF102030, 0, 0},
                     {1, -1, 0.5f, 0xFF102030, 1, 1},
                     {1, 1, 0.5f, 0xFF102030, 1, 0}};
  Constant(21, {0.0f, 0.0f, 0.5f, 1.0f});
  ASSERT_EQ(dev->SetVertexShader(handle), D3D_OK);
  dev->SetRenderState(D3DRS_SPECULARENABLE, 1);
  dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
  ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK);
  // (0x10, 0x20, 0x30) / 255 + c20 (0.5, 0.25, 0) + specular (0, 0, 0.5): c20 came from the
  // declaration when the shader was set.
  EXPECT_TRUE(ColorNear(Probe(32, 32), 0x00905FB0, 2));

  // oT0 from the vertex's coordinates, sampled by stage 0: a 2x2 texture, left column red.
  Ref<Texture> texture = SolidTexture(0xFF00FF00, 2);
  LockedRect l;
  texture->LockRect(0, &l, nullptr, 0);
  static_cast<uint32_t*>(l.pBits)[0] = 0xFFFF0000;
  reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(l.pBits) + l.Pitch)[0] = 0xFFFF0000;
  texture->UnlockRect(0);
  dev->SetTexture(0, texture.Get());
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  dev->SetRenderState(D3DRS_SPECULARENABLE, 0);
  dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
  ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK);
  EXPECT_TRUE(ColorNear(Probe(10, 32), 0xFF0000, 0));
  EXPECT_TRUE(ColorNear(Probe(54, 32), 0x00FF00, 0));
}

// Without a function the declaration feeds the fixed-function pipeline: its registers are
// the fixed inputs, packed in their fixed order.
TEST_F(VertexShaderTest, DeclarationOnlyShadersDriveTheFixedPipeline) {
  const uint32_t declaration[] = {0x20000000, 0x40020000, 0x40040005, 0x40010007, 0xFFFFFFFF};
  uint32_t handle = 0;
  ASSERT_EQ(dev->CreateVertexShader(declaration, nullptr, &handle, 0), D3D_OK);
  handles.push_back(handle);
  struct V {
    float x, y, z;
    uint32_t colour;
    float u, v;
  };
  const V quad[4] = {{-1, -1, 0.5f, 0xFF102030, 0, 1},
                     {-1, 1, 0.5f, 0xFF102030, 0, 0},
                     {1, -1, 0.5f, 0xFF102030, 1, 1},
                     {1, 1, 0.5f, 0xFF102030, 1, 0}};
  dev->SetRenderState(D3DRS_LIGHTING, 0);
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
  ASSERT_EQ(dev->SetVertexShader(handle), D3D_OK);
  dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
  ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK);
  EXPECT_TRUE(ColorNear(Probe(32, 32), 0x102030, 1));

  // v7 is texture coordinate set 0: a 2x2 texture, left column red.
  Ref<Texture> texture = SolidTexture(0xFF00FF00, 2);
  LockedRect l;
  texture->LockRect(0, &l, nullptr, 0);
  static_cast<uint32_t*>(l.pBits)[0] = 0xFFFF0000;
  reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(l.pBits) + l.Pitch)[0] = 0xFFFF0000;
  texture->UnlockRect(0);
  dev->SetTexture(0, texture.Get());
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
  ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK);
  EXPECT_TRUE(ColorNear(Probe(10, 32), 0xFF0000, 0));
  EXPECT_TRUE(ColorNear(Probe(54, 32), 0x00FF00, 0));
  // A stride shorter than the declared vertex is refused.
  EXPECT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, 16), D3DERR_INVALIDCALL);

  // Declarations the fixed inputs cannot express are refused.
  const uint32_t refused[][5] = {
      {0x20000000, 0x40040005, 0x40020000, 0xFFFFFFFF, 0},  // colour packed before the position
      {0x20000000, 0x40020000, 0x40010008, 0xFFFFFFFF, 0},  // texture set 1 without set 0
      {0x20000000, 0x40020000, 0x40050002, 0xFFFFFFFF, 0},  // blend indices
      {0x20000000, 0x40030000, 0xFFFFFFFF, 0, 0},           // FLOAT4 position
      {0x20000000, 0x40040005, 0xFFFFFFFF, 0, 0},           // no position
  };
  for (const auto& d : refused) {
    uint32_t refusedHandle = 7;
    EXPECT_EQ(dev->CreateVertexShader(d, nullptr, &refusedHandle, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(refusedHandle, 0u);
  }
}

// Without table fog the fog factor is the shader's oFog.
TEST_F(VertexShaderTest, OFogIsTheFogFactor) {
  const uint32_t handle = Create({MOV, Dst(kAttrOut, 0), C(0), MOV, Dst(kRastOut, 1, 1), Src(kConst, 1, Rep(0))});
  ASSERT_NE(handle, 0u);
  Constant(0, {1, 0, 0, 1});
  Constant(1, {0.25f, 0, 0, 0});
  dev->SetRenderState(D3DRS_FOGENABLE, 1);
  dev->SetRenderState(D3DRS_FOGCOLOR, 0xFF00FF00);
  EXPECT_TRUE(ColorNear(DrawCentre(handle), 0x40BF00, 1));  // 0.25 red + 0.75 green
  dev->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
  EXPECT_TRUE(ColorNear(DrawCentre(handle), 0x40BF00, 1));
}

// Malformed declarations and functions fail creation with INVALIDCALL; unknown handles are
// refused by SetVertexShader and DeleteVertexShader.
TEST_F(VertexShaderTest, MalformedShadersAreRefused) {
  const std::vector<std::vector<uint32_t>> functions = {
      {0xFFFF0101, 0x0000FFFF},                                              // a pixel shader version
      {0xFFFE0101, 200, Dst(kTemp, 0), C(0), 0x0000FFFF},                    // unknown opcode
      {0xFFFE0101, MOV, Dst(kTemp, 12), C(0), 0x0000FFFF},                   // r12 does not exist
      {0xFFFE0101, MOV, Dst(kTemp, 0), C(96), 0x0000FFFF},                   // c96 does not exist
      {0xFFFE0101, MOV, Dst(kTemp, 0), 0x00000000, 0x0000FFFF},              // parameter without marker
      {0xFFFE0101, MOV, Dst(kTemp, 0), Src(kConst, 0, kXYZW, 2), 0x0000FFFF},  // _bias in a vertex shader
      {0xFFFE0101, MOV, Dst(kInput, 0), C(0), 0x0000FFFF},                   // inputs are read-only
  };
  for (const auto& f : functions) {
    uint32_t handle = 123;
    EXPECT_EQ(dev->CreateVertexShader(kDeclaration, f.data(), &handle, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(handle, 0u);
  }
  const uint32_t ok[] = {0xFFFE0101, MOV, Dst(kRastOut, 0), Src(kInput, 0), 0x0000FFFF};
  const uint32_t badDeclarations[][3] = {{0x40020000, 0xFFFFFFFF, 0},             // data before a stream
                                         {0x20000000, 0x400F0000, 0xFFFFFFFF},     // unknown data type
                                         {0x20000001, 0x40020000, 0xFFFFFFFF}};    // stream 1 (one stream only)
  for (const auto& d : badDeclarations) {
    uint32_t handle = 0;
    EXPECT_EQ(dev->CreateVertexShader(d, ok, &handle, 0), D3DERR_INVALIDCALL);
  }
  // Shader files are checked against their length before creation: a stream cut before its
  // end token is refused without reading past it.
  const uint32_t whole[] = {0xFFFE0101, MOV, Dst(kRastOut, 0), Src(kInput, 0), 0x0000FFFF};
  EXPECT_TRUE(ValidateShaderFunction(whole, 5));
  EXPECT_FALSE(ValidateShaderFunction(whole, 4));
  EXPECT_FALSE(ValidateShaderFunction(whole, 3));
  const uint32_t pixel[] = {0xFFFF0101, 0x00000001, Dst(kTemp, 0), Src(kConst, 0), 0x0000FFFF};
  EXPECT_TRUE(ValidateShaderFunction(pixel, 5));
  EXPECT_FALSE(ValidateShaderFunction(pixel, 2));
  EXPECT_FALSE(ValidateShaderFunction(nullptr, 0));
  EXPECT_EQ(dev->SetVertexShader(0x7777), D3DERR_INVALIDCALL);
  uint32_t handle = 0;
  ASSERT_EQ(dev->CreateVertexShader(kDeclaration, ok, &handle, 0), D3D_OK);
  EXPECT_EQ(handle & 1, 1u);  // never mistaken for a vertex format
  EXPECT_EQ(dev->SetVertexShader(handle), D3D_OK);
  EXPECT_EQ(dev->DeleteVertexShader(handle), D3D_OK);
  EXPECT_EQ(dev->DeleteVertexShader(handle), D3DERR_INVALIDCALL);
  uint32_t current = 1;
  dev->GetVertexShader(&current);
  EXPECT_EQ(current, 0u);
}

}  // namespace
}  // namespace gfxtest
