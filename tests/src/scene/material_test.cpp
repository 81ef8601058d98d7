// Materials: fallbacks on weaker devices, vertex-shader variants, blending, the recorded
// material colours and the opacity texture factor.
#include <gtest/gtest.h>

#include <map>

#include "resources/texture_library.h"
#include "scene/material.h"
#include "src/resources/resource_fixture.h"
#include "support/record_fixtures.h"

using namespace restest;
using namespace gfx;
using testsupport::HexBytes;

namespace {

// With all numbers zero the texture is loaded as A8R8G8B8, without compression and without a
// colour key.
std::string TextureEntry(const std::string& name) {
  // The type matters, since HexBytes writes out the bytes of the value it is given and the record
  // fields are 32-bit integers.
  const int32_t zero = 0;
  return testsupport::RecordText({{"Type", "Texture"},
                                  {"color_key", HexBytes(zero)},
                                  {"compression", HexBytes(zero)},
                                  {"filename", name},
                                  {"mipmaps", HexBytes(zero)},
                                  {"testing_threshold", HexBytes(zero)},
                                  {"texture_format", HexBytes(zero)}});
}

class MaterialTest : public ResourceTest {
 protected:
  // A library with t1.dds and t2.dds on a device lowered by filter.
  void Prepare(const std::function<void(Caps&)>& filter = {}) {
    // The display comes first, because the textures are created on its device and the lowered
    // capabilities have to be in force by then.
    SetUpDisplay(64, 64, filter);
    auto files = MakeFiles({{"textures.bin", Bytes(testsupport::ListRecordText(
                                                 "TextureList", {TextureEntry("t1.dds"), TextureEntry("t2.dds")}))},
                            {"t1.dds", DdsImage(1, 1, {0xFFFF0000})},
                            {"t2.dds", DdsImage(1, 1, {0xFF00FF00})}});
    TextureLibrary::CreateInstance(*files, nullptr);
  }

  // The entry is used without a check, so the name has to be one of those that Prepare listed.
  BaseTexture* Library(const char* name) { return TextureLibrary::Instance()->FindTexture(name)->texture.Get(); }

  // The Ref drops its reference on return, so the pointer is good for comparing while the stage or
  // the library still holds the texture, and not for keeping.
  BaseTexture* Stage(uint32_t stage) {
    Ref<BaseTexture> t;
    gDevice->GetTexture(stage, t.Out());
    return t.Get();
  }
};

TEST_F(MaterialTest, TypesTheDeviceCannotDoFallBack) {
  // The texture on stage 0 is checked apart from the effective type, because a fallback to type 0
  // does not always show texture1: types 4 and 131 fall back to t2.dds, types 3, 6, 8 and 77 to
  // t1.dds.
  struct Case {
    const char* what;
    std::function<void(Caps&)> filter;
    int32_t type;
    int32_t effective;
    const char* stage0;
  };
  const Case cases[] = {
      {"type 8 with two textures", [](Caps& c) { c.MaxSimultaneousTextures = 2; }, 8, 0, "t1.dds"},
      {"type 4 without DOTPRODUCT3", [](Caps& c) { c.TextureOpCaps &= ~D3DTEXOPCAPS_DOTPRODUCT3; }, 4, 0, "t2.dds"},
      {"type 4 supported: bump map on stage 0", {}, 4, 4, "t2.dds"},
      {"type 3 with one texture", [](Caps& c) { c.MaxSimultaneousTextures = 1; }, 3, 0, "t1.dds"},
      {"type 131 without MULTIPLYADD", [](Caps& c) { c.TextureOpCaps &= ~D3DTEXOPCAPS_MULTIPLYADD; }, 131, 0,
       "t2.dds"},
      {"type 6 without an environment map", {}, 6, 0, "t1.dds"},
      {"type 77 has no class", {}, 77, 0, "t1.dds"},
  };
  for (const Case& c : cases) {
    // Each row needs its own device and library, as the capabilities are set when the display is
    // set up.
    Prepare(c.filter);
    SceneMaterial m;
    m.texture1 = "t1.dds";
    m.texture2 = "t2.dds";
    m.material_type = c.type;
    // The block is built from the fields as they are now, so they are all assigned beforehand.
    m.BuildStateBlock(0);
    EXPECT_TRUE(m.stateBlock.valid) << c.what;
    EXPECT_EQ(m.effectiveType, c.effective) << c.what;
    // Emptying the stage makes sure that the texture found below was put there by ApplyMaterial
    // and is not left from building the block.
    gDevice->SetTexture(0, nullptr);
    m.ApplyMaterial(0);
    EXPECT_EQ(Stage(0), Library(c.stage0)) << c.what;
    // This comes after the last use of Library, and it clears the way for the next row's
    // CreateInstance.
    DestroySingletons();
  }
}

TEST_F(MaterialTest, VertexShaderVariants) {
  const std::map<std::string, uint32_t> library = {{"skin.vso", 10}, {"skin.2.vso", 12}, {"skin.4.vso", 14}};
  // Stands in for the shader library; 0 is the handle for a name that is not there.
  auto find = [&](const std::string& name) {
    const auto found = library.find(name);
    return found == library.end() ? 0u : found->second;
  };
  uint32_t shaders[5];
  ResolveVertexShaders("skin.vso", find, shaders);
  // Slots 2 and 4 have variants of their own. Slots 1 and 3 have none and take the next larger
  // one, so 1 gets 12 and 3 gets 14, while slot 0 keeps the plain shader, 10.
  EXPECT_EQ(std::vector<uint32_t>(shaders, shaders + 5), (std::vector<uint32_t>{10, 12, 12, 14, 14}));
  ResolveVertexShaders("plain.vso", find, shaders);
  // The array still held the handles from the first call, so this also shows that a miss
  // overwrites all five slots.
  EXPECT_EQ(std::vector<uint32_t>(shaders, shaders + 5), (std::vector<uint32_t>{0, 0, 0, 0, 0}));

  // Without shaders in the library a shader material draws with the fixed pipeline.
  SceneMaterial m;
  m.vertex_shader = "skin.vso";
  m.material_type = 128;
  m.BuildStateBlock(0);
  // The material still names a shader, so it is the resolved handle that counts here and not the
  // name.
  EXPECT_FALSE(m.HasVertexShader());
  EXPECT_TRUE(m.stateBlock.valid);
}

TEST_F(MaterialTest, BlendingColoursAndPower) {
  struct Case {
    int32_t type, base;
    uint32_t enable, src, dest;
  };
  // Type 0 leaves blending off whatever the base. For type 2 the base picks the factors: 0 blends
  // by source colour, 1 by source alpha. Type 9 has no factors of its own but still switches
  // blending on.
  const Case cases[] = {{0, 1, 0, D3DBLEND_ONE, D3DBLEND_ZERO},
                        {2, 0, 1, D3DBLEND_SRCCOLOR, D3DBLEND_INVSRCCOLOR},
                        {2, 1, 1, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA},
                        {9, 0, 1, D3DBLEND_ONE, D3DBLEND_ZERO}};
  for (const Case& c : cases) {
    SceneMaterial m;
    m.translucency_type = c.type;
    m.translucency_base = c.base;
    m.BuildStateBlock(0);
    // The 7 is neither of the expected values, so ApplyMaterial must write this state. The factors
    // are preset to ONE and ZERO, and rows expecting those would pass whether the material writes
    // them or leaves them alone.
    gDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, 7);
    gDevice->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    gDevice->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ZERO);
    m.ApplyMaterial(0);
    uint32_t enable = 0, src = 0, dest = 0;
    gDevice->GetRenderState(D3DRS_ALPHABLENDENABLE, &enable);
    gDevice->GetRenderState(D3DRS_SRCBLEND, &src);
    gDevice->GetRenderState(D3DRS_DESTBLEND, &dest);
    EXPECT_EQ(enable, c.enable) << c.type;
    EXPECT_EQ(src, c.src) << c.type << "/" << c.base;
    EXPECT_EQ(dest, c.dest) << c.type << "/" << c.base;
  }

  // Black specular with full alpha gives power 0, while a green of just 1 is enough to keep the
  // power of 20, even with alpha 0.
  for (uint32_t specular : {0xFF000000u, 0x00000100u}) {
    SceneMaterial m;
    m.diffuse = 0xFF336699;
    m.specular = specular;
    m.power = 20;
    m.surface_type = 1;
    m.BuildStateBlock(0);
    // Culling is preset to something else, so that CW below has to come from the material.
    gDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    m.ApplyMaterial(0);
    Material read;
    gDevice->GetMaterial(&read);
    EXPECT_FLOAT_EQ(read.Power, specular == 0xFF000000u ? 0.0f : 20.0f) << std::hex << specular;
    // 0x66 is 102, and 102 / 255 = 0.4, read from the green byte of 0xFF336699.
    EXPECT_FLOAT_EQ(read.Diffuse.g, 0x66 / 255.0f);
    uint32_t cull = 0;
    gDevice->GetRenderState(D3DRS_CULLMODE, &cull);
    EXPECT_EQ(cull, D3DCULL_CW);
  }
}

TEST_F(MaterialTest, OpacityGoesToTheTextureFactor) {
  SceneMaterial m;
  m.translucency_type = 2;
  m.translucency_base = 2;
  m.opacityController = animation::Controller1D(0.5f);
  // UpdateMaterial evaluates the opacity controller, so it runs before the material is built and
  // applied; the factor would otherwise not reflect the 0.5.
  m.UpdateMaterial(0);
  m.BuildStateBlock(0);
  m.ApplyMaterial(0);
  uint32_t factor = 0, arg = 0;
  gDevice->GetRenderState(D3DRS_TEXTUREFACTOR, &factor);
  gDevice->GetTextureStageState(0, D3DTSS_ALPHAARG1, &arg);
  // 0.5 * 255 = 127.5 is cut down to 127, not rounded up, and goes into the top byte, with the
  // colour bytes at zero.
  EXPECT_EQ(factor, 127u << 24);
  EXPECT_EQ(arg, D3DTA_TFACTOR);

  // The depth pass sets wireframe from the surface type and the unlit stages directly.
  m.surface_type = 3;
  // The block is not rebuilt after the change of surface_type, so this pass has to read the field
  // itself and not the recorded state.
  m.ApplyMaterial(2);
  uint32_t fill = 0, op = 0;
  gDevice->GetRenderState(D3DRS_FILLMODE, &fill);
  gDevice->GetTextureStageState(0, D3DTSS_COLOROP, &op);
  EXPECT_EQ(fill, D3DFILL_WIREFRAME);
  EXPECT_EQ(op, D3DTOP_SELECTARG1);
}

TEST_F(MaterialTest, ParamsRoundTripAndForeignRecords) {
  MATERIALPARAMS p;
  p.orig_name = "steel";
  p.texture2 = "n.dds";
  p.material_type = 131;
  p.specular = 0x11223344;
  p.power = 12.5f;
  p.vertex_shader = "skin.vso";
  p.texcoord3 = 2;
  // Controllers travel through the record too; a constant one gives the same value at whatever
  // time it is evaluated.
  p.vs_ctrl2 = animation::Controller1D(3.0f);
  MATERIALPARAMS q;
  q.Unpack(p.Pack());
  EXPECT_EQ(q.orig_name, "steel");
  EXPECT_EQ(q.texture2, "n.dds");
  EXPECT_EQ(q.material_type, 131);
  EXPECT_EQ(q.specular, 0x11223344u);
  EXPECT_FLOAT_EQ(q.power, 12.5f);
  EXPECT_EQ(q.vertex_shader, "skin.vso");
  EXPECT_EQ(q.texcoord3, 2);
  EXPECT_FLOAT_EQ(q.vs_ctrl2.Evaluate(0), 3.0f);

  // The type is checked before any field is touched, so q keeps what the round trip gave it.
  q.Unpack(testsupport::RecordText({{"Type", "Texture"}, {"orig_name", "other"}}));
  EXPECT_EQ(q.orig_name, "steel") << "a foreign record changes nothing";
  // A record of the right type with no other keys does the opposite: missing keys reset their
  // fields to defaults, so values from an earlier Unpack do not survive.
  q.Unpack(testsupport::RecordText({{"Type", "Material"}}));
  EXPECT_EQ(q.orig_name, "");
  EXPECT_EQ(q.material_type, 0);
  EXPECT_FLOAT_EQ(q.vs_ctrl2.Evaluate(0), 0.0f);
}

}  // namespace
