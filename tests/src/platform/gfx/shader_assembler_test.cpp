// The shader assembler: text to tokens and back, refusal of malformed text with its line,
// and assembled shaders drawn through the device.
#include "platform/d3dx/shader_assembler.h"

#include <vector>

#include "device_fixture.h"

namespace gfxtest {
namespace {

using namespace gfx;

// Checks the shader assembler against expected tokens, error messages and the device. Text goes
// through AssembleShader into a token vector, which is then disassembled, compared with hand-built
// values, validated or used to create a shader. The round-trip, damage and drawing tests loop over
// this table, so an entry added here has to assemble, pass ValidateShaderFunction and be accepted
// by the device. The high half of a stream's first token tells vertex from pixel shaders, and
// those device loops choose their create and delete calls by it.
const char* const kShaders[] = {
    "vs.1.1\n"
    "m4x4 oPos, v0, c0\n"
    "dp3 r0.x, v3, c4\n"
    "mov a0.x, c5.x\n"
    "mad oD0, r0.x, c[a0.x + 6], -c7.wzyx\n"
    "lit r1, r0\n"
    "dst r2, r1, r0\n"
    "expp r3, r0.y\n"
    "logp r3.xz, r0.w\n"
    "frc r4.xy, v7\n"
    "rcp r5.w, c8.x\n"
    "rsq r5.z, c8\n"
    "m3x2 oT0.xy, v3, c[a0.x]\n"
    "mov oFog.x, r5.w\n"
    "mov oPts.x, c9.y\n"
    "sge r6, v0, c10\n"
    "slt r7, v0, c10\n"
    "min r8, r6, r7\n"
    "max r9, r6, r7\n"
    "exp r10.y, c11.z\n"
    "log r11, c11\n"
    "nop\n",
    "ps.1.1\n"
    "def c7, 0.5, -1, 0.25, 1\n"
    "tex t0\n"
    "texbem t1, t0\n"
    "texm3x2pad t2, t0\n"
    "texm3x2tex t3, t0\n"
    "mul_x2_sat r0.xyz, t1, v0_bx2\n"
    "+add_d2 r0.w, 1-t1.w, -c7_bias.w\n"
    "cnd r1, r0.w, t3, c2\n"
    "lrp_x4 r0, v1.w, r1, -r0\n",
    "ps.1.3\n"
    "texcoord t0\n"
    "tex t1\n"
    "texreg2ar t2, t1\n"
    "texm3x3pad t3, t0\n"
    "texkill t0\n"
    "dp4 r0, t2, c0\n"
    "cmp r1, r0, t2, 1-t1\n"
    "mov r0, r1\n",
    "ps.1.3\n"
    "tex t0\n"
    "texbeml t1, t0\n"
    "texreg2gb t2, t1\n"
    "texreg2rgb t3, t1\n"
    "mov r0, t3\n",
    "ps.1.3\n"
    "tex t0\n"
    "texm3x3pad t1, t0\n"
    "texm3x3pad t2, t0\n"
    "texm3x3spec t3, t0, c0\n"
    "mov r0, t3\n",
    "ps.1.3\n"
    "tex t0\n"
    "texm3x3pad t1, t0\n"
    "texm3x3pad t2, t0\n"
    "texm3x3vspec t3, t0\n"
    "mov r0, t3\n",
    "ps.1.3\n"
    "tex t0\n"
    "texm3x3pad t1, t0\n"
    "texm3x3pad t2, t0\n"
    "texm3x3tex t3, t0\n"
    "mov r0, t3\n",
    "ps.1.3\n"
    "tex t0\n"
    "texdp3tex t1, t0\n"
    "texm3x2pad t2, t0\n"
    "texm3x2depth t3, t0\n"
    "mov r0, t1\n",
    "ps.1.2\n"
    "tex t0\n"
    "texm3x3pad t1, t0\n"
    "texm3x3pad t2, t0\n"
    "texm3x3 t3, t0\n"
    "mov r0, t3\n",
    "ps.1.2\n"
    "tex t0\n"
    "texdp3 t1, t0\n"
    "sub_d2 r0, t1, -t0_bx2\n",
    "vs.1.1\n"
    "m4x3 oT1.xyz, v0, c0\n"
    "m3x4 oT2, v3, c4\n"
    "m3x3 oT3.xyz, v3, c8\n"
    "mov oPos, v0\n",
    "ps.1.4\n"
    "texcrd r1.xyz, t0\n"
    "texld r0, t0_dz.xyz\n"
    "bem r1.xy, r1, r0\n"
    "phase\n"
    "texld r1, r1\n"
    "mul r0, r1, r0_x2\n"
    "texdepth r5\n",
};

TEST(ShaderAssembler, DisassemblyRoundTripsToTheSameTokens) {
  for (const char* text : kShaders) {
    std::vector<uint32_t> tokens, again;
    std::string error, disassembled, twice;
    ASSERT_TRUE(d3dx::AssembleShader(text, &tokens, &error)) << error << "\n" << text;
    ASSERT_TRUE(d3dx::DisassembleShader(tokens, &disassembled, &error)) << error;
    ASSERT_TRUE(d3dx::AssembleShader(disassembled, &again, &error)) << error << "\n" << disassembled;
    // The tokens are compared rather than the texts, since the disassembler may spell a shader
    // differently from the table.
    EXPECT_EQ(tokens, again) << disassembled;
    ASSERT_TRUE(d3dx::DisassembleShader(again, &twice, &error));
    EXPECT_EQ(disassembled, twice);
  }
}

TEST(ShaderAssembler, KnownEncodings) {
  std::vector<uint32_t> tokens;
  std::string error;
  ASSERT_TRUE(d3dx::AssembleShader("vs.1.1\nmov oD0.xz, -c[a0.x + 5].y ; comment\n", &tokens, &error)) << error;
  // In the destination, bits 28 to 30 give the register type and bits 16 to 19 the write mask, so
  // .xz is 1 + 4 = 0x5. In the source, bit 24 negates, the swizzle takes two bits per component,
  // so .y repeated is 01010101 = 0x55, and bit 13 marks a0.x addressing with 5 as the offset. The
  // trailing comment leaves no token.
  const std::vector<uint32_t> expected = {0xFFFE0101, 0x00000001, 0x80000000u | 5u << 28 | 0x5u << 16,
                                          0x80000000u | 2u << 28 | 1u << 24 | 0x55u << 16 | 1u << 13 | 5, 0x0000FFFF};
  EXPECT_EQ(tokens, expected);
  ASSERT_TRUE(d3dx::AssembleShader("ps.1.1\n// x\n+mul_x4_sat r0.a, t0_bx2, 1-v1.b\n", &tokens, &error)) << error;
  // The vector still held the vertex shader, so equality also needs the assembler to replace its
  // contents. Bit 30 on opcode 5 is the + pairing, 2 << 24 the x4 shift (2 to the power 2), 1 <<
  // 20 saturation, and .a is w, mask 0x8. An unswizzled source is 0xE4, and .b repeats component
  // 2, giving 0xAA.
  const std::vector<uint32_t> ps = {0xFFFF0101, 0x40000005, 0x80000000u | 2u << 24 | 1u << 20 | 0x8u << 16,
                                    0x80000000u | 3u << 28 | 4u << 24 | 0xE4u << 16,
                                    0x80000000u | 1u << 28 | 6u << 24 | 0xAAu << 16 | 1, 0x0000FFFF};
  EXPECT_EQ(tokens, ps);
}

TEST(ShaderAssembler, MalformedTextIsRefusedWithItsLine) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"mov r0, c0\n", "line 1: expected a version line"},
      {"vs.2.0\n", "line 1: unsupported shader version"},
      {"vs.1.1\n\nfoo r0, r1\n", "line 3: unknown instruction \"foo\""},
      {"vs.1.1\nmov r0\n", "line 2: mov takes 2 operands"},
      {"vs.1.1\nmov q0, c0\n", "line 2: bad destination register \"q0\""},
      {"vs.1.1\nmov .x, c0\n", "line 2: bad destination register \".x\""},
      {"ps.1.1\nmov r0, .x\n", "line 2: "},
      {"vs.1.1\nmov a0.x, v8289\n", "line 2: bad source register \"v8289\""},
      {"vs.1.1\nmov r0, c[a0.x + 2048]\n", "line 2: bad source register"},
      {"vs.1.1\nmov r0.yx, c0\n", "line 2: bad write mask"},
      {"vs.1.1\nmov r0, c0.xyzwx\n", "line 2: bad swizzle"},
      {"vs.1.1\nmov r0, c0_bx2\n", "line 2: vertex shaders only negate sources"},
      {"vs.1.1\nmov_sat r0, c0\n", "line 2: instruction modifiers are for pixel shaders"},
      {"ps.1.1\ntexld r0, t0\n", "line 2: texld needs ps.1.4"},
      {"ps.1.1\ndef c0, 1, 2, x, 4\n", "line 2: def needs four numbers"},
      {"ps.1.1\nmul_x3 r0, r0, r0\n", "line 2: unknown instruction modifier _x3"},
      {"ps.1.1\nmov r0, r0_foo\n", "line 2: unknown source modifier _foo"},
  };
  for (const auto& c : cases) {
    std::vector<uint32_t> tokens;
    std::string error;
    EXPECT_FALSE(d3dx::AssembleShader(c.text, &tokens, &error)) << c.text;
    EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
  }
  std::string text, error;
  // The first stream ends right after the mov opcode, without operands or end token; the second
  // has its end token but uses opcode 300, which Direct3D 8 does not define.
  EXPECT_FALSE(d3dx::DisassembleShader({0xFFFE0101, 0x00000001}, &text, &error));
  EXPECT_FALSE(d3dx::DisassembleShader({0xFFFE0101, 300, 0x80000000, 0x80000000, 0x0000FFFF}, &text, &error));
}

// Cut or corrupted token streams: every cut is refused by the length check, and a corrupted
// stream the check accepts is one the device creates (the check and creation agree).
TEST_F(DeviceTest, DamagedTokenStreamsAreRefusedOrCreated) {
  // Stream 0 feeds v0 with three floats, then comes the end marker.
  const uint32_t declaration[] = {0x20000000, 0x40020000, 0xFFFFFFFF};
  const uint32_t replacements[] = {0, 0xFFFFFFFF, 0x0000FFFF, 0x80000000, 0x8FFF2FFF, 0xA0E40000, 0x40000005, 0xFFFE0101};
  for (const char* text : kShaders) {
    std::vector<uint32_t> tokens;
    std::string error;
    ASSERT_TRUE(d3dx::AssembleShader(text, &tokens, &error)) << error;
    EXPECT_TRUE(ValidateShaderFunction(tokens.data(), tokens.size())) << text;
    // Lengths run from 0, where data() may be null, to one short of the whole, which loses only
    // the end token.
    for (size_t n = 0; n < tokens.size(); ++n) {
      const std::vector<uint32_t> cut(tokens.begin(), tokens.begin() + n);  // exactly n tokens on the heap
      EXPECT_FALSE(ValidateShaderFunction(cut.data(), cut.size())) << text << " cut at " << n;
    }
    // The version token and the final end token stay intact, so damaged[0] still tells the shader
    // kind below. A stream of n tokens gives 8 * (n - 2) variants.
    for (size_t i = 1; i + 1 < tokens.size(); ++i) {
      for (uint32_t r : replacements) {
        std::vector<uint32_t> damaged = tokens;
        damaged[i] = r;
        // Refusal is a valid outcome for damage; only a stream that passes the check must also be
        // created.
        if (!ValidateShaderFunction(damaged.data(), damaged.size())) continue;
        uint32_t handle = 0;
        if ((damaged[0] & 0xFFFF0000u) == 0xFFFE0000u) {
          EXPECT_EQ(dev->CreateVertexShader(declaration, damaged.data(), &handle, 0), D3D_OK);
          dev->DeleteVertexShader(handle);
        } else {
          EXPECT_EQ(dev->CreatePixelShader(damaged.data(), &handle), D3D_OK);
          dev->DeletePixelShader(handle);
        }
      }
    }
  }
}

// Assembled shaders drawn: a vertex shader passing position and a colour from constants,
// a pixel shader modulating it with a constant.
TEST_F(DeviceTest, AssembledShadersDraw) {
  std::vector<uint32_t> vs, ps;
  std::string error;
  ASSERT_TRUE(d3dx::AssembleShader("vs.1.1\nmov oPos, v0\nadd oD0, c0, c1\n", &vs, &error)) << error;
  ASSERT_TRUE(d3dx::AssembleShader("ps.1.1\ndef c1, 0.5, 1, 1, 1\nmul r0, v0, c1\n", &ps, &error)) << error;
  const uint32_t declaration[] = {0x20000000, 0x40020000, 0xFFFFFFFF};
  uint32_t vsHandle = 0, psHandle = 0;
  ASSERT_EQ(dev->CreateVertexShader(declaration, vs.data(), &vsHandle, 0), D3D_OK);
  ASSERT_EQ(dev->CreatePixelShader(ps.data(), &psHandle), D3D_OK);
  // Vertex constants c0 and c1 add up to (1, 0.25, 0.5, 1). The pixel shader's c1 from def is a
  // separate register and halves red, giving 0x80, 0x40, 0x80.
  const float c[8] = {0.5f, 0.25f, 0, 1, 0.5f, 0, 0.5f, 0};
  dev->SetVertexShaderConstant(0, c, 2);
  dev->SetVertexShader(vsHandle);
  dev->SetPixelShader(psHandle);
  dev->SetRenderState(D3DRS_ZENABLE, 0);
  struct P {
    float x, y, z;
  };
  // The shader passes v0 through, so these are clip-space corners covering the viewport, with w
  // filled in as 1. The first triangle runs clockwise, which the default D3DCULL_CCW keeps.
  const P quad[4] = {{-1, -1, 0.5f}, {-1, 1, 0.5f}, {1, -1, 0.5f}, {1, 1, 0.5f}};
  dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
  ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(P)), D3D_OK);
  EXPECT_TRUE(ColorNear(Probe(32, 32), 0x804080, 1));  // (1.0 x 0.5, 0.25, 0.5)
  // Both shaders are unbound before they are deleted: 0 returns to the texture stages, an FVF code
  // to fixed vertex processing.
  dev->SetPixelShader(0);
  dev->SetVertexShader(D3DFVF_XYZ);
  dev->DeletePixelShader(psHandle);
  dev->DeleteVertexShader(vsHandle);

  // Every round-trip shader is one the device takes.
  for (const char* text : kShaders) {
    std::vector<uint32_t> tokens;
    ASSERT_TRUE(d3dx::AssembleShader(text, &tokens, &error)) << error;
    uint32_t handle = 0;
    if ((tokens[0] & 0xFFFF0000u) == 0xFFFE0000u) {
      ASSERT_EQ(dev->CreateVertexShader(declaration, tokens.data(), &handle, 0), D3D_OK) << text;
      EXPECT_EQ(dev->DeleteVertexShader(handle), D3D_OK);
    } else {
      ASSERT_EQ(dev->CreatePixelShader(tokens.data(), &handle), D3D_OK) << text;
      EXPECT_EQ(dev->DeletePixelShader(handle), D3D_OK);
    }
  }
}

}  // namespace
}  // namespace gfxtest
