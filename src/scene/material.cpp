/*
 * Turns a material's fields into Direct3D state and reapplies that state for each draw.
 * BuildStateBlock resolves the shaders, picks a texture-stage set-up by material_type, falls back
 * to plain texturing where the device cannot run it, and records the result in a state block.
 * UpdateMaterial evaluates the animated values, and ApplyMaterial replays the block, then adds
 * what cannot be recorded in advance: shader constants, light colours, textures and opacity.
 * BuildStateBlock has to come first, because the other two branch on the shader handles and
 * effectiveType it stores. The stage set-ups are stateless objects shared through one table.
 */
#include "scene/material.h"

#include <bit>
#include <memory>

#include "display/display_setup.h"
#include "resources/painter.h"
#include "resources/shader_library.h"
#include "resources/target.h"
#include "resources/texture_library.h"
#include "scene/objects.h"

using namespace gfx;

namespace {

void SetStage(uint32_t stage, TextureStageStateType type, uint32_t value) {
  gDevice->SetTextureStageState(stage, type, value);
}

// The device takes float stage states as raw 32-bit patterns, so the bits are copied, not
// converted: 1.0f must arrive as 0x3F800000, not as the integer 1.
void SetStageFloat(uint32_t stage, TextureStageStateType type, float value) {
  gDevice->SetTextureStageState(stage, type, std::bit_cast<uint32_t>(value));
}

const ::Texture* Find(const std::string& name) {
  TextureLibrary* library = TextureLibrary::Instance();
  return library ? library->FindTexture(name) : nullptr;
}

// Finds a texture only for a non-empty name.
const ::Texture* FindNamed(const std::string& name) { return name.empty() ? nullptr : Find(name); }

// Without a texture library the stage is emptied, so a texture from an earlier draw cannot show
// through.
void Bind(uint32_t stage, const ::Texture* texture) {
  if (TextureLibrary* library = TextureLibrary::Instance())
    library->BindWithAlphaTest(stage, texture);
  else
    gDevice->SetTexture(stage, nullptr);
}

// Sets only the texture. The types use it for their additional stages, while the texture on stage
// 0 goes through Bind and its alpha-test handling.
void BindPlain(uint32_t stage, const ::Texture* texture) {
  gDevice->SetTexture(stage, texture ? texture->texture.Get() : nullptr);
}

void BindCube(uint32_t stage) {
  if (Target* target = Target::Instance())
    target->BindCubeMap(stage);
  else
    gDevice->SetTexture(stage, nullptr);
}

// Returns 0 for an empty name or when there is no library; HasPixelShader and HasVertexShader read
// 0 as "no shader".
uint32_t FindShader(const std::string& name) {
  if (name.empty()) return 0;
  ShaderLibrary* library = ShaderLibrary::Instance();
  return library ? library->FindShader(name) : 0;
}

void Filters(uint32_t stage, bool cube) {
  if (gDisplaySetup) gDisplaySetup->SetTextureFilter(stage, true, cube);
}

// Stage set-ups shared by several types.
void CameraSpaceNormal(uint32_t stage) {
  // Generated normals replace the vertex coordinates. COUNT2 passes on two components after the
  // matrix has moved them from -1..1 to 0..1.
  SetStage(stage, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACENORMAL);
  SetStage(stage, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
  const Matrix m = SphereMapMatrix();
  gDevice->SetTransform(D3DTS_TEXTURE0 + stage, &m);
}

// A cube map is addressed by a direction, so three components are kept and the matrix is the
// identity. The cube filter is set here and replaces the 2D one from MaterialType::SetupStates, so
// call this after it.
void ReflectionVector(uint32_t stage) {
  SetStage(stage, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR);
  SetStage(stage, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT3);
  const Matrix m = d3dx::MatrixIdentity();
  gDevice->SetTransform(D3DTS_TEXTURE0 + stage, &m);
  Filters(stage, true);
}

// Combines the stage's texture with the result of the stage before, using whichever operations are
// passed in. The alpha arguments are not touched: for stage 1 they are those of
// MaterialType::SetupStates, texture first and current second.
void StageAdds(uint32_t stage, uint32_t colorOp, uint32_t alphaOp) {
  SetStage(stage, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  SetStage(stage, D3DTSS_COLORARG2, D3DTA_CURRENT);
  SetStage(stage, D3DTSS_COLOROP, colorOp);
  SetStage(stage, D3DTSS_ALPHAOP, alphaOp);
}

// Stages 0 to 2 are the ones materials use, so clearing stops at 2.
void NoTexturesFrom(uint32_t first) {
  for (uint32_t stage = first; stage < 3; ++stage) gDevice->SetTexture(stage, nullptr);
}

// Code 0 and every type that only changes stage 0 and binds texture1 there.
class MTTexture : public MaterialType {};

// Selecting the texture argument alone drops the vertex lighting from the colour. ApplyMaterial
// also uses this type for the depth shadow-map pass.
class MTTextureUnlit : public MaterialType {
 public:
  void SetupStates() const override {
    MaterialType::SetupStates();
    SetStage(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  }
};

class MTSphereMap : public MaterialType {
 public:
  void SetupStates() const override {
    MaterialType::SetupStates();
    CameraSpaceNormal(0);
  }
};

// Adds texture2, looked up as a sphere map by camera-space normal, to the lit texture1. Alpha
// stays that of stage 0 because stage 1 selects its second argument, the current value.
class MTReflective : public MaterialType {
 public:
  void SetupStates() const override {
    MaterialType::SetupStates();
    StageAdds(1, D3DTOP_ADD, D3DTOP_SELECTARG2);
    CameraSpaceNormal(1);
  }
  void SetTextures(const ::Texture* t1, const ::Texture* t2, const ::Texture*) const override {
    Bind(0, t1);
    BindPlain(1, t2);
    NoTexturesFrom(2);
  }
  bool IsSupported() const override { return CurrentMaterialCaps().twoTextures; }
};

// Stage 0 takes the dot product of texture2 and the texture factor; stage 1 adds texture1 times
// the vertex diffuse to it. The textures are therefore bound in swapped order, and both stages
// read coordinate set 0 so that they line up.
class MTBumpDot3 : public MaterialType {
 public:
  void SetupStates() const override {
    MaterialType::SetupStates();
    SetStage(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
    SetStage(0, D3DTSS_COLOROP, D3DTOP_DOTPRODUCT3);
    SetStage(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    SetStage(1, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    SetStage(1, D3DTSS_COLORARG0, D3DTA_CURRENT);
    SetStage(1, D3DTSS_COLOROP, D3DTOP_MULTIPLYADD);
    SetStage(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    SetStage(1, D3DTSS_TEXCOORDINDEX, 0);
  }
  void SetTextures(const ::Texture* t1, const ::Texture* t2, const ::Texture*) const override {
    Bind(0, t2);
    BindPlain(1, t1);
    NoTexturesFrom(2);
  }
  int FallbackTexture() const override { return 1; }
  bool IsSupported() const override { return CurrentMaterialCaps().dot3; }
};

// On stage 0 the current colour is the vertex diffuse, so its complement makes unlit areas
// brightest: a diffuse of 0.25 scales the texture by 0.75.
class MTGlow : public MaterialType {
 public:
  void SetupStates() const override {
    MaterialType::SetupStates();
    SetStage(0, D3DTSS_COLORARG2, D3DTA_CURRENT | D3DTA_COMPLEMENT);
  }
};

// Shows just the environment cube map and ignores the material's own textures. Without a cube map
// the type is unsupported and the material falls back to plain texturing with texture1.
class MTMirror : public MaterialType {
 public:
  void SetupStates() const override {
    MaterialType::SetupStates();
    SetStage(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    ReflectionVector(0);
  }
  void SetTextures(const ::Texture*, const ::Texture*, const ::Texture*) const override {
    BindCube(0);
    NoTexturesFrom(1);
  }
  bool IsSupported() const override { return CurrentMaterialCaps().environmentMap; }
};

class MTEnvironmentMap : public MaterialType {
 public:
  void SetupStates() const override {
    MaterialType::SetupStates();
    // ADDSMOOTH computes a + b - a x b, so the reflection cannot push the sum past 1: 0.5 and 0.5
    // give 0.75.
    StageAdds(1, D3DTOP_ADDSMOOTH, D3DTOP_SELECTARG2);
    ReflectionVector(1);
  }
  void SetTextures(const ::Texture* t1, const ::Texture*, const ::Texture*) const override {
    Bind(0, t1);
    BindCube(1);
    NoTexturesFrom(2);
  }
  bool IsSupported() const override {
    const MaterialCaps caps = CurrentMaterialCaps();
    return caps.environmentMap && caps.twoTextures;
  }
};

// Stage 1 reads texture2 as offsets that shift the coordinates of stage 2, where texture3 is
// sampled as a sphere map and added. The stages must stay adjacent, since a bump stage perturbs
// the one directly after it.
class MTReflectiveBump : public MaterialType {
 public:
  void SetupStates() const override {
    MaterialType::SetupStates();
    StageAdds(1, D3DTOP_BUMPENVMAP, D3DTOP_SELECTARG2);
    SetStage(1, D3DTSS_TEXCOORDINDEX, 0);
    // The identity matrix applies the offsets unscaled and unrotated.
    SetStageFloat(1, D3DTSS_BUMPENVMAT00, 1.0f);
    SetStageFloat(1, D3DTSS_BUMPENVMAT01, 0.0f);
    SetStageFloat(1, D3DTSS_BUMPENVMAT10, 0.0f);
    SetStageFloat(1, D3DTSS_BUMPENVMAT11, 1.0f);
    SetStageFloat(1, D3DTSS_BUMPENVLSCALE, 1.0f);
    SetStageFloat(1, D3DTSS_BUMPENVLOFFSET, 0.0f);
    StageAdds(2, D3DTOP_ADD, D3DTOP_SELECTARG2);
    CameraSpaceNormal(2);
  }
  void SetTextures(const ::Texture* t1, const ::Texture* t2, const ::Texture* t3) const override {
    Bind(0, t1);
    BindPlain(1, t2);
    BindPlain(2, t3);
  }
  bool IsSupported() const override { return CurrentMaterialCaps().bumpEnvMap; }
};

class MTTextureBrightened : public MaterialType {
 public:
  void SetupStates() const override {
    MaterialType::SetupStates();
    SetStage(0, D3DTSS_COLOROP, D3DTOP_MODULATE2X);
  }
};

// Colour comes from the texture alone; the texture's alpha is multiplied by the alpha of the
// texture factor, so the factor fades the alpha.
class MTParticleAlpha : public MaterialType {
 public:
  void SetupStates() const override {
    MaterialType::SetupStates();
    SetStage(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    SetStage(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    SetStage(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
  }
};

// Here the factor's alpha, copied to all colour channels, darkens the colour instead: a texel of
// 0.8 with a factor alpha of 0.5 gives 0.4. The alpha output remains the texture's.
class MTParticleColor : public MaterialType {
 public:
  void SetupStates() const override {
    MaterialType::SetupStates();
    SetStage(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    SetStage(0, D3DTSS_COLORARG2, D3DTA_TFACTOR | D3DTA_ALPHAREPLICATE);
  }
};

// Types for vertex-shader materials: textures are bound by ApplyMaterial, not by the type.
class VertexShaderType : public MaterialType {
 public:
  void SetTextures(const ::Texture*, const ::Texture*, const ::Texture*) const override {}
  bool IsSupported() const override { return CurrentMaterialCaps().twoTextures; }
};

// One class serves codes 128 to 130, which differ only in how stage 1 combines its texture with
// stage 0.
class MTVS2Combine : public VertexShaderType {
 public:
  explicit MTVS2Combine(uint32_t op) : op_(op) {}
  void SetupStates() const override {
    MaterialType::SetupStates();
    StageAdds(1, op_, D3DTOP_SELECTARG2);
  }

 private:
  uint32_t op_;
};

// Stage 0 takes the dot product of its texture and the interpolated diffuse colour, and stage 1
// multiplies its own texture by that and doubles it. Since texture1 feeds the dot product, the
// fallback shows texture2.
class MTVS2Bump : public VertexShaderType {
 public:
  void SetupStates() const override {
    MaterialType::SetupStates();
    SetStage(0, D3DTSS_COLOROP, D3DTOP_DOTPRODUCT3);
    StageAdds(1, D3DTOP_MODULATE2X, D3DTOP_SELECTARG1);
  }
  int FallbackTexture() const override { return 1; }
  bool IsSupported() const override { return CurrentMaterialCaps().dot3; }
};

// Like the plain bump type, but stage 1 scales its texture by the texture factor instead of by
// stage 0's colour. The dot product's colour is therefore not carried on; stage 0 contributes its
// alpha, which is smoothly added to the factor's alpha.
class MTVS2BumpAmbient : public VertexShaderType {
 public:
  void SetupStates() const override {
    MaterialType::SetupStates();
    SetStage(0, D3DTSS_COLOROP, D3DTOP_DOTPRODUCT3);
    SetStage(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    SetStage(1, D3DTSS_COLORARG2, D3DTA_TFACTOR);
    SetStage(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
    SetStage(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
    SetStage(1, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
    SetStage(1, D3DTSS_ALPHAOP, D3DTOP_ADDSMOOTH);
  }
  int FallbackTexture() const override { return 1; }
  bool IsSupported() const override { return CurrentMaterialCaps().dot3; }
};

class MTVS2Detail : public VertexShaderType {
 public:
  void SetupStates() const override {
    MaterialType::SetupStates();
    SetStage(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    // ADDSIGNED computes a + b - 0.5, so a mid-grey detail texel leaves the base unchanged. Stage
    // 2 then multiplies in the vertex diffuse, which stage 0 left out.
    StageAdds(1, D3DTOP_ADDSIGNED, D3DTOP_SELECTARG2);
    SetStage(2, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    SetStage(2, D3DTSS_COLORARG2, D3DTA_CURRENT);
    SetStage(2, D3DTSS_COLOROP, D3DTOP_MODULATE);
    SetStage(2, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
  }
};

// Owns one object for each class code; byCode holds plain pointers into owned, with null for codes
// that have no class. The array has exactly as many slots as there are put calls, so a new type
// needs a larger array as well.
struct TypeTable {
  std::unique_ptr<MaterialType> owned[18];
  const MaterialType* byCode[256] = {};

  TypeTable() {
    int n = 0;
    auto put = [&](int code, MaterialType* type) {
      owned[n++].reset(type);
      byCode[code] = type;
    };
    put(0, new MTTexture);
    put(1, new MTTextureUnlit);
    put(2, new MTSphereMap);
    put(3, new MTReflective);
    put(4, new MTBumpDot3);
    put(5, new MTGlow);
    put(6, new MTMirror);
    put(7, new MTEnvironmentMap);
    put(8, new MTReflectiveBump);
    put(9, new MTTextureBrightened);
    put(10, new MTParticleAlpha);
    put(11, new MTParticleColor);
    put(128, new MTVS2Combine(D3DTOP_ADD));
    put(129, new MTVS2Combine(D3DTOP_ADDSMOOTH));
    put(130, new MTVS2Combine(D3DTOP_MODULATE));
    put(131, new MTVS2Bump);
    put(132, new MTVS2BumpAmbient);
    put(133, new MTVS2Detail);
  }
};

// The type that stands for codes without a class: plain texturing.
const MaterialType& PlainType() { return *FindMaterialType(0); }

// Cannot fail for any code, because code 0 is in the table.
const MaterialType& TypeOrPlain(int32_t code) {
  const MaterialType* type = FindMaterialType(code);
  return type ? *type : PlainType();
}

void SetFloatConstant(uint32_t reg, float x, float y, float z, float w) {
  const float v[4] = {x, y, z, w};
  gDevice->SetVertexShaderConstant(reg, v, 1);
}

}  // namespace

const MaterialType* FindMaterialType(int32_t code) {
  // Built on the first call and kept until the program ends, so the returned pointers may be held.
  // The range check must precede the lookup, as codes come from material records and may be
  // anything.
  static const TypeTable table;
  if (code < 0 || code > 255) return nullptr;
  return table.byCode[code];
}

// Evaluated anew on each call. With no display set-up all flags stay false, which leaves only the
// types that need no capability. A material keeps the choice made when its block was built, so a
// later change here takes effect only on a rebuild.
MaterialCaps CurrentMaterialCaps() {
  MaterialCaps result;
  if (!gDisplaySetup) return result;
  const Caps& caps = gDisplaySetup->caps;
  result.twoTextures = caps.MaxSimultaneousTextures >= 2;
  result.bumpEnvMap =
      caps.MaxSimultaneousTextures >= 3 && (caps.TextureOpCaps & D3DTEXOPCAPS(D3DTOP_BUMPENVMAP)) != 0;
  result.dot3 = caps.MaxSimultaneousTextures >= 2 && (caps.TextureOpCaps & D3DTEXOPCAPS_DOTPRODUCT3) &&
                (caps.TextureOpCaps & D3DTEXOPCAPS_MULTIPLYADD);
  const Target* target = Target::Instance();
  result.environmentMap = target && target->GetCubeMap().texture;
  return result;
}

// Any variant found also fills slot 1, which is why HasVertexShader need test only slots 0 and 1.
void ResolveVertexShaders(const std::string& name, const std::function<uint32_t(const std::string&)>& find,
                          uint32_t (&shaders)[5]) {
  for (uint32_t& handle : shaders) handle = 0;
  if (name.empty()) return;
  shaders[0] = find(name);
  // Names shorter than their ".vso" ending have no variants.
  if (name.size() < 4) return;
  const std::string stem = name.substr(0, name.size() - 4);
  // Going from 4 down to 1 lets a smaller variant overwrite the low slots of a larger one. If
  // variants 2 and 4 exist, k = 4 fills slots 1 to 4, then k = 2 replaces 1 and 2, so three bones
  // use variant 4.
  for (int k = 4; k >= 1; --k) {
    const uint32_t handle = find(stem + "." + std::to_string(k) + ".vso");
    if (handle == 0) continue;
    for (int j = 1; j <= k; ++j) shaders[j] = handle;
  }
}

// Maps x to 0.5x + 0.5 and y to -0.5y + 0.5, with y flipped because texture v grows downwards: the
// normal (0, 0, -1) lands at (0.5, 0.5) and (0, 1, 0) at (0.5, 0).
Matrix SphereMapMatrix() {
  Matrix m;
  m.m[0][0] = 0.5f;
  m.m[1][1] = -0.5f;
  m.m[2][2] = 1.0f;
  m.m[3][0] = 0.5f;
  m.m[3][1] = 0.5f;
  m.m[3][3] = 1.0f;
  return m;
}

uint32_t PackChannel(float value) {
  if (value >= 1.0f) return 255;
  // Written as a negated comparison so that NaN also gives 0 instead of reaching the integer
  // conversion.
  if (!(value > 0.0f)) return 0;
  return uint32_t(value * 255.0f + 0.5f);
}

// The packed order is alpha, red, green, blue from the top byte down: 0x00800000 becomes red
// 128/255, about 0.5, with the other three at 0.
ColorValue ColorFromArgb(uint32_t argb) {
  return ColorValue{float((argb >> 16) & 0xFF) / 255.0f, float((argb >> 8) & 0xFF) / 255.0f,
                    float(argb & 0xFF) / 255.0f, float(argb >> 24) / 255.0f};
}

// The baseline that the overrides call first and then modify. It rewrites stages 0 and 1 and
// switches stage 2 off, so that settings of the previous material do not leak in; an override has
// to enable the further stages it uses.
void MaterialType::SetupStates() const {
  gDevice->SetRenderState(D3DRS_ALPHATESTENABLE, 0);
  SetStage(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  SetStage(0, D3DTSS_COLORARG2, D3DTA_CURRENT);
  SetStage(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  SetStage(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  // Alpha is argument 1 alone, which lets ApplyMaterial swap in the animated opacity by changing
  // just that argument.
  SetStage(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  SetStage(0, D3DTSS_TEXCOORDINDEX, 0);
  SetStage(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
  Filters(0, false);
  SetStage(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  SetStage(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  SetStage(1, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  SetStage(1, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
  SetStage(1, D3DTSS_TEXCOORDINDEX, 1);
  SetStage(1, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
  Filters(1, false);
  SetStage(2, D3DTSS_COLOROP, D3DTOP_DISABLE);
  SetStage(2, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  SetStage(2, D3DTSS_TEXCOORDINDEX, 2);
  SetStage(2, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
}

void MaterialType::SetTextures(const ::Texture* t1, const ::Texture*, const ::Texture*) const {
  Bind(0, t1);
  NoTexturesFrom(1);
}

// ---- MATERIALPARAMS ----

std::string MATERIALPARAMS::Pack() const {
  // Numbers are stored as their four raw bytes and the controllers as nested packed records. Keys
  // and sizes must match Unpack.
  KeyValueRecord r;
  r.Set("Type", "Material");
  r.Set("orig_name", orig_name);
  r.Set("texture1", texture1);
  r.Set("texture2", texture2);
  r.Set("texture3", texture3);
  r.SetBytes("material_type", &material_type, 4);
  r.SetBytes("surface_type", &surface_type, 4);
  r.SetBytes("translucency_type", &translucency_type, 4);
  r.SetBytes("translucency_base", &translucency_base, 4);
  r.SetBytes("ambient", &ambient, 4);
  r.SetBytes("diffuse", &diffuse, 4);
  r.SetBytes("specular", &specular, 4);
  r.SetBytes("emissive", &emissive, 4);
  r.SetBytes("power", &power, 4);
  r.Set("pixel_shader", pixel_shader);
  r.Set("vertex_shader", vertex_shader);
  r.SetBytes("texcoord1", &texcoord1, 4);
  r.SetBytes("texcoord2", &texcoord2, 4);
  r.SetBytes("texcoord3", &texcoord3, 4);
  r.Set("ps_ctrl1", ps_ctrl1.Pack());
  r.Set("ps_ctrl2", ps_ctrl2.Pack());
  r.Set("vs_ctrl1", vs_ctrl1.Pack());
  r.Set("vs_ctrl2", vs_ctrl2.Pack());
  return r.Serialize();
}

void MATERIALPARAMS::Unpack(const std::string& text) {
  const KeyValueRecord r(text);
  // Only the record fields change here. Shader handles, effectiveType and the recorded block still
  // describe the old values until BuildStateBlock runs again.
  if (r.Get("Type") != "Material") return;
  orig_name = r.Get("orig_name");
  texture1 = r.Get("texture1");
  texture2 = r.Get("texture2");
  texture3 = r.Get("texture3");
  r.GetBytes("material_type", &material_type, 4);
  r.GetBytes("surface_type", &surface_type, 4);
  r.GetBytes("translucency_type", &translucency_type, 4);
  r.GetBytes("translucency_base", &translucency_base, 4);
  r.GetBytes("ambient", &ambient, 4);
  r.GetBytes("diffuse", &diffuse, 4);
  r.GetBytes("specular", &specular, 4);
  r.GetBytes("emissive", &emissive, 4);
  r.GetBytes("power", &power, 4);
  pixel_shader = r.Get("pixel_shader");
  vertex_shader = r.Get("vertex_shader");
  r.GetBytes("texcoord1", &texcoord1, 4);
  r.GetBytes("texcoord2", &texcoord2, 4);
  r.GetBytes("texcoord3", &texcoord3, 4);
  ps_ctrl1.Unpack(r.Get("ps_ctrl1"));
  ps_ctrl2.Unpack(r.Get("ps_ctrl2"));
  vs_ctrl1.Unpack(r.Get("vs_ctrl1"));
  vs_ctrl2.Unpack(r.Get("vs_ctrl2"));
}

// ---- SceneMaterial ----

void SceneMaterial::UpdateMaterial(int time) {
  // With a pixel shader, ps_ctrl2 drives the three colour components and ps_ctrl1 the alpha of
  // constant 0. Opacity is then not evaluated, matching ApplyMaterial, which uses it only without
  // a pixel shader.
  if (HasPixelShader()) {
    const float a = ps_ctrl1.Evaluate(time), b = ps_ctrl2.Evaluate(time);
    psConstant[0] = psConstant[1] = psConstant[2] = b;
    psConstant[3] = a;
  } else {
    opacity = opacityController.Evaluate(time);
  }
  if (HasVertexShader()) {
    vsConstant[0] = vs_ctrl1.Evaluate(time);
    vsConstant[1] = vs_ctrl2.Evaluate(time);
    vsConstant[2] = 0.5f;
    vsConstant[3] = power;
  }
}

namespace {
// Indexed by surface_type and shared by BuildStateBlock and AppliedCullMode, so the reported cull
// mode cannot drift from the recorded one.
const uint32_t kSurfaceCull[4] = {D3DCULL_CCW, D3DCULL_CW, D3DCULL_NONE, D3DCULL_NONE};
}  // namespace

bool SceneMaterial::AppliedCullMode(uint32_t* cull) const {
  if (!stateBlock.valid || surface_type < 0 || surface_type > 3) return false;
  *cull = kSurfaceCull[surface_type];
  return true;
}

void SceneMaterial::BuildStateBlock(Color sceneAmbient) {
  // The old block is released before its handle is reused. Device state set from BeginStateBlock
  // to EndStateBlock is recorded rather than applied, so nothing takes effect until ApplyMaterial.
  stateBlock.Release();
  gDevice->BeginStateBlock();

  Material m;
  m.Diffuse = ColorFromArgb(diffuse);
  m.Ambient = ColorFromArgb(ambient);
  m.Specular = ColorFromArgb(specular);
  m.Emissive = ColorFromArgb(emissive);
  // A black specular colour, whatever its alpha byte, forces the power to 0.
  m.Power = (specular & 0x00FFFFFFu) == 0 ? 0.0f : power;
  gDevice->SetMaterial(&m);

  static const uint32_t kFill[4] = {D3DFILL_SOLID, D3DFILL_SOLID, D3DFILL_SOLID, D3DFILL_WIREFRAME};
  if (surface_type >= 0 && surface_type <= 3) {
    gDevice->SetRenderState(D3DRS_FILLMODE, kFill[surface_type]);
    gDevice->SetRenderState(D3DRS_CULLMODE, kSurfaceCull[surface_type]);
  }

  if (translucency_type == 0) {
    gDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
  } else {
    gDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    SetBlendMode(translucency_base != 0, translucency_type);
  }

  pixelShader = FindShader(pixel_shader);
  // Recorded even when the handle is 0, so that applying this material switches off the pixel
  // shader of the one before.
  gDevice->SetPixelShader(pixelShader);

  // Must precede the HasVertexShader tests below. The handles are only stored, not recorded.
  ResolveVertexShaders(vertex_shader, FindShader, vertexShaders);

  if (HasVertexShader()) {
    const ColorValue a = ColorFromArgb(ambient), s = ColorFromArgb(sceneAmbient), e = ColorFromArgb(emissive);
    // Ambient light is baked into constant 41, so a new scene ambient needs a rebuild. Per
    // channel, ambient 0.5 under scene ambient 0.4 with emissive 0.1 gives 0.3.
    SetFloatConstant(41, a.r * s.r + e.r, a.g * s.g + e.g, a.b * s.b + e.b, a.a);
    const ColorValue sp = ColorFromArgb(specular);
    SetFloatConstant(42, sp.r, sp.g, sp.b, sp.a);
  }

  const MaterialType* requested = FindMaterialType(material_type);
  // Unknown and unsupported codes both become 0. ApplyMaterial compares this with material_type to
  // see whether the type's own textures may be bound.
  effectiveType = requested && requested->IsSupported() ? material_type : 0;
  TypeOrPlain(effectiveType).SetupStates();

  // Runs after SetupStates to override its coordinates: source 0 is the vertex coordinates, 1 the
  // sphere-mapped normal, 2 the cube-map reflection. Other values keep the type's setting.
  if (HasPixelShader()) {
    const int32_t sources[3] = {texcoord1, texcoord2, texcoord3};
    for (uint32_t stage = 0; stage < 3; ++stage) {
      switch (sources[stage]) {
        case 0:
          SetStage(stage, D3DTSS_TEXCOORDINDEX, stage);
          SetStage(stage, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
          Filters(stage, false);
          break;
        case 1:
          CameraSpaceNormal(stage);
          Filters(stage, false);
          break;
        case 2:
          ReflectionVector(stage);
          break;
        default:
          break;
      }
    }
  }
  // A vertex shader outputs its own coordinates, so this comes last and undoes any generated
  // coordinates or transforms set above.
  if (HasVertexShader()) {
    for (uint32_t stage = 0; stage < 3; ++stage) {
      SetStage(stage, D3DTSS_TEXCOORDINDEX, stage);
      SetStage(stage, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    }
  }

  uint32_t token = StateBlockHandle::kNone;
  const Result r = gDevice->EndStateBlock(&token);
  if (Failed(r)) {
    ReportDeviceError("EndStateBlock", r);
  } else {
    stateBlock.token = token;
    stateBlock.valid = true;
  }

  texture = Find(texture1);
  // Shaders and codes from 128 request the cube map through a texcoord source of 2; of the fixed
  // types only mirror (6) and environment map (7) use it. The effective type is tested, so a
  // material that fell back does not ask for it.
  if (HasPixelShader() || material_type >= 128)
    needsEnvironment = texcoord1 == 2 || texcoord2 == 2 || texcoord3 == 2;
  else
    needsEnvironment = effectiveType == 6 || effectiveType == 7;
}

void SceneMaterial::ApplyMaterial(int mode) {
  if (HasPixelShader() && mode != 2) gDevice->SetPixelShaderConstant(0, psConstant, 1);
  if (HasVertexShader()) gDevice->SetVertexShaderConstant(43, vsConstant, 1);

  // The depth pass bypasses the recorded block and sets unlit texturing directly, keeping only the
  // wireframe choice of surface type 3.
  if (mode == 2) {
    gDevice->SetRenderState(D3DRS_FILLMODE, surface_type == 3 ? D3DFILL_WIREFRAME : D3DFILL_SOLID);
    FindMaterialType(1)->SetupStates();
  } else {
    if (stateBlock.valid) gDevice->ApplyStateBlock(stateBlock.token);
    const scene::DrawContext& context = scene::CurrentDrawContext();
    const ColorValue d = ColorFromArgb(diffuse);
    // Light colours change between draws, so they are set after the block. Each light has a stride
    // of three registers: 31, 34, 37 and 40. The limit of four keeps them below constants 41 to
    // 43, which hold other material values.
    for (int i = 0; i < context.lightCount && i < 4; ++i) {
      const ColorValue& l = context.lightDiffuse[i];
      SetFloatConstant(uint32_t(31 + 3 * i), d.r * l.r, d.g * l.g, d.b * l.b, d.a * l.a);
    }
  }

  texture = Find(texture1);

  // True when the requested type was accepted. Fixed types then bind their own textures, pixel
  // shaders and codes from 128 bind stage by stage, and the depth pass and fallbacks bind one
  // texture.
  const bool ownType = effectiveType == material_type;
  if (mode != 2 && !HasPixelShader() && ownType && material_type < 128) {
    FindMaterialType(material_type)->SetTextures(texture, FindNamed(texture2), FindNamed(texture3));
  } else if (mode != 2 && (HasPixelShader() || (ownType && material_type >= 128))) {
    const int32_t sources[3] = {texcoord1, texcoord2, texcoord3};
    const std::string* names[3] = {&texture1, &texture2, &texture3};
    for (uint32_t stage = 0; stage < 3; ++stage) {
      // Source 2 takes the cube map, and the texture name for that stage is ignored.
      if (sources[stage] == 2) {
        BindCube(stage);
        continue;
      }
      const ::Texture* t = stage == 0 ? texture : Find(*names[stage]);
      if (t)
        Bind(stage, t);
      else
        gDevice->SetTexture(stage, nullptr);
    }
  } else {
    // The requested code is asked, not the effective one: an unsupported 131 is drawn with plain
    // texturing but still puts texture2 on stage 0.
    const ::Texture* t = TypeOrPlain(material_type).FallbackTexture() == 0 ? texture : Find(texture2);
    if (t)
      Bind(0, t);
    else
      gDevice->SetTexture(0, nullptr);
  }

  // Has to follow the state set-up above, which points this alpha argument back at the texture.
  if (translucency_base == 2 && !HasPixelShader()) {
    SetStage(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
    // Truncated, and kept inside the byte for opacities outside 0 to 1.
    const float scaled = opacity * 255.0f;
    const uint32_t alpha = scaled >= 255.0f ? 255u : scaled > 0.0f ? uint32_t(scaled) : 0u;
    // An opacity of 0.5 gives 127.5, cut to 127, so the factor is 0x7F000000; its colour bytes are
    // zero.
    gDevice->SetRenderState(D3DRS_TEXTUREFACTOR, alpha << 24);
  }
}
