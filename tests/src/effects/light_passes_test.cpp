// Projected-texture lights, their shadow maps and the environment cube map, drawn through
// the Scene effect. Where a projection lands follows the light's LookAtLH and
// PerspectiveFovLH matrices with the texel-centre bias; colours follow Direct3D's blending
// (SRCCOLOR x src + dst, max, dst - src, dst x src) and lighting formulas.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "display/display_setup.h"
#include "platform/os/log.h"
#include "render/shadow_mapper.h"
#include "resources/state_set.h"
#include "resources/target.h"
#include "scene_fixture.h"
#include "timeline/effect.h"

using namespace scenetest;
using gfx::Caps;

namespace {

constexpr float kTanHalf = 0.41421356f;  // tan(pi / 8): half the field of view pi / 4

uint32_t Argb(int r, int g, int b) { return 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b); }

fxtest::TextureFile Solid(const std::string& name, uint32_t argb) { return {name, 2, 2, {argb, argb, argb, argb}}; }

scene::MAPPEDLIGHTPARAMS Projector(int type, int blending, const std::string& texture) {
  scene::MAPPEDLIGHTPARAMS p;
  p.texture = texture;
  p.angle = 2 * std::atan(kTanHalf);
  p.light_type = type;
  p.blending_type = blending;
  return p;
}

// The device as start-up leaves it, with the depth-texture format it would find, under
// optionally lowered caps.
void SetUpDevice(const std::function<void(Caps&)>& lower = {}) {
  restest::SetUpDisplay(64, 64, lower);
  gfx::Ref<gfx::Direct3D> d3d;
  gDevice->GetDirect3D(d3d.Out());
  gfx::DisplayMode mode;
  gDevice->GetDisplayMode(&mode);
  gDisplaySetup->depthTextureFormat = gfx::D3DFMT_UNKNOWN;
  for (gfx::Format f : {gfx::D3DFMT_D24S8, gfx::D3DFMT_D24X8, gfx::D3DFMT_D32, gfx::D3DFMT_D16})
    if (gfx::Succeeded(d3d->CheckDeviceFormat(0, gfx::D3DDEVTYPE_HAL, mode.Format_, gfx::D3DUSAGE_DEPTHSTENCIL,
                                              gfx::D3DRTYPE_TEXTURE, f))) {
      gDisplaySetup->depthTextureFormat = f;
      break;
    }
}

class LightPassTest : public SceneEffectTest {
 protected:
  void SetUp() override {
    SceneEffectTest::SetUp();
    SetUpDevice();
  }
  scene::MappedLight& Light(size_t i) { return *TheScene().mappedLights.at(i); }
  // A table case starts on a fresh device: what the last case made goes before the reset.
  void Restart(const std::function<void(Caps&)>& lower = {}) {
    effect_.reset();
    SceneLibrary::DestroyInstance();
    DestroyShadowMapper();
    DestroySingletons();
    SetUpDevice(lower);
  }
};

// ---- where the projection lands, and how it blends ----

// A 4 x 4 test pattern of four quadrants: red, green / blue, grey.
const uint32_t kQuadrant[2][2] = {{0xFFFF0000u, 0xFF00FF00u}, {0xFF0000FFu, 0xFF808080u}};

fxtest::TextureFile Pattern() {
  fxtest::TextureFile t{"pattern.dds", 4, 4, {}};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) t.argb.push_back(kQuadrant[y / 2][x / 2]);
  return t;
}

// The pattern read bilinearly at (u, v) with clamped addressing, texel centres at (i + 0.5) / 4.
int PatternChannel(float u, float v, int shift) {
  auto texel = [&](int x, int y) {
    x = std::clamp(x, 0, 3);
    y = std::clamp(y, 0, 3);
    return float((kQuadrant[y / 2][x / 2] >> shift) & 0xFF);
  };
  const float tx = u * 4 - 0.5f, ty = v * 4 - 0.5f;
  const int x0 = int(std::floor(tx)), y0 = int(std::floor(ty));
  const float fx = tx - float(x0), fy = ty - float(y0);
  const float top = texel(x0, y0) * (1 - fx) + texel(x0 + 1, y0) * fx;
  const float bottom = texel(x0, y0 + 1) * (1 - fx) + texel(x0 + 1, y0 + 1) * fx;
  return int(top * (1 - fy) + bottom * fy + 0.5f);
}

TEST_F(LightPassTest, ProjectedPatternLandsWhereTheLightsViewAndProjectionPutIt) {
  // Camera 10 and projector 5 in front of a white wall at z = 0, both looking at the origin;
  // blending type 3 multiplies the wall by the texture alone (lighting off).
  SceneWriter w = CameraLookingAtOrigin({0, 0, -10});
  w.Material("wall");
  w.Object(2, "wall", kNoIndex, MeshBody(0, 0, "quad.geo"));
  w.Object(7, "projector", kNoIndex, MappedBody(1), At(0, 0, -5));
  Pack pack;
  pack.ambient = 0;
  pack.materials = {Glowing("wall", 0xFFFFFFFF)};
  pack.mappedLights = {Projector(0, 3, "pattern.dds")};
  LoadScenes({{"test.scn", w, pack}}, {QuadMesh(4, "quad.geo")}, {Pattern()});
  const Picture p = Show(0);

  // Pixel (px, py) samples the wall at x = (2 px / 64 - 1) 10 tan(pi/8), y likewise (Direct3D
  // pixel centres). The projector's clip x is x cot(pi/8) / 5, and the bias puts it at
  // u = 0.5 x_clip + 0.5 + 0.5 / 4; v = -0.5 y_clip + 0.5 + 0.5 / 4.
  int checked = 0;
  for (int py = 2; py < 62; py += 7)
    for (int px = 3; px < 62; px += 6) {
      const float x = (2.0f * float(px) / 64 - 1) * 10 * kTanHalf, y = (1 - 2.0f * float(py) / 64) * 10 * kTanHalf;
      const float u = 0.5f * (x / (5 * kTanHalf)) + 0.5f + 0.125f;
      const float v = -0.5f * (y / (5 * kTanHalf)) + 0.5f + 0.125f;
      ExpectColour(p, {px, py}, PatternChannel(u, v, 16), PatternChannel(u, v, 8), PatternChannel(u, v, 0), 6,
                   "pattern");
      ++checked;
    }
  EXPECT_EQ(checked, 90);
}

TEST_F(LightPassTest, FourBlendingTypesOnAKnownSurface) {
  // Surface S = (200, 100, 40); light texture T = (128, 64, 255); straight in front of the
  // projector the white material is lit with N.L = 1, so the source colour is T.
  const int S[3] = {200, 100, 40}, T[3] = {128, 64, 255};
  const struct {
    const char* what;
    int blending;
    bool blendOps;
    std::function<int(int, int)> result;  // dst, src
  } cases[] = {
      {"0: add, src x src + dst", 0, true, [](int d, int s) { return std::min(255, d + s * s / 255); }},
      {"1: maximum", 1, true, [](int d, int s) { return std::max(d, s); }},
      {"2: reverse subtract, dst - src", 2, true, [](int d, int s) { return std::max(0, d - s); }},
      {"3: modulate, dst x src", 3, true, [](int d, int s) { return d * s / 255; }},
      {"1 without blend operations: add", 1, false, [](int d, int s) { return std::min(255, d + s * s / 255); }},
      {"7 (no such type): add", 7, true, [](int d, int s) { return std::min(255, d + s * s / 255); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Restart([&](Caps& caps) {
      if (!c.blendOps) caps.PrimitiveMiscCaps &= ~gfx::D3DPMISCCAPS_BLENDOP;
    });
    SceneWriter w = CameraLookingAtOrigin({0, 0, -10});
    w.Material("wall");
    w.Object(2, "wall", kNoIndex, MeshBody(0, 0, "grid.geo"));
    w.Object(7, "projector", kNoIndex, MappedBody(1), At(0, 0, -5));
    Pack pack;
    pack.ambient = 0;
    pack.materials = {Glowing("wall", Argb(S[0], S[1], S[2]))};
    pack.mappedLights = {Projector(0, c.blending, "t.dds")};
    LoadScenes({{"test.scn", w, pack}}, {GridMesh(4, 16, "grid.geo")}, {Solid("t.dds", Argb(T[0], T[1], T[2]))});
    const Picture p = Show(0);
    ExpectColour(p, {32, 32}, c.result(S[0], T[0]), c.result(S[1], T[1]), c.result(S[2], T[2]), 3, "centre");
  }
}

// ---- shadows ----

// Camera at (-6, 0, -10); projector at (0, 0, -10) aiming at a white wall at z = 0 (a shadow
// receiver); a green square of half size 0.5 at z = -5 (a caster) throws a shadow of half
// size 1 around the origin. Blending type 3 (lighting off) makes lit parts the light
// texture's white and shadowed parts black.
const Vector3 kEye{-6, 0, -10};

SceneWriter ShadowScene() {
  SceneWriter w;
  w.Object(5, "camera", kNoIndex, CameraBody(1), At(kEye.x, kEye.y, kEye.z));
  w.Object(0, "aim", kNoIndex, GroupBody());
  w.Material("wall").Material("occluder");
  w.Object(2, "wall", kNoIndex, MeshBody(1, 0, "wall.geo"));
  w.Object(2, "occluder", kNoIndex, MeshBody(2, 1, "occluder.geo"), At(0, 0, -5));
  w.Object(7, "projector", kNoIndex, MappedBody(1), At(0, 0, -10));
  return w;
}

Pack ShadowPack(int type, const std::string& texture) {
  Pack pack;
  pack.ambient = 0;
  pack.materials = {Glowing("wall", 0xFFFFFFFF), Glowing("occluder", 0xFF00FF00)};
  pack.mappedLights = {Projector(type, 3, texture)};
  return pack;
}

// mirrored: the view reflected about the plane x = 0, where a world point shows where its
// reflection (-x, y, z) shows unmirrored.
void ExpectShadow(const Picture& p, bool shadowed, bool mirrored = false) {
  const int inShadow = shadowed ? 0 : 255;
  const float sx = mirrored ? -1.0f : 1.0f;
  // Seen past the occluder's left edge, inside |x|, |y| < 1 on the wall.
  ExpectColour(p, Project(kEye, {}, {0.6f * sx, 0, 0}), inShadow, inShadow, inShadow, 3, "in the shadow, right");
  ExpectColour(p, Project(kEye, {}, {-0.6f * sx, 0.5f, 0}), inShadow, inShadow, inShadow, 3, "in the shadow, left");
  ExpectColour(p, Project(kEye, {}, {1.6f * sx, 0, 0}), 255, 255, 255, 3, "lit wall, right");
  ExpectColour(p, Project(kEye, {}, {0, 1.7f, 0}), 255, 255, 255, 3, "lit wall, above");
  ExpectColour(p, Project(kEye, {}, {0, 0, -5}), 0, 255, 0, 3, "the occluder keeps its colour");
}

TEST_F(LightPassTest, ShadowsOfColourAndDepthMaps) {
  const struct {
    const char* what;
    int type;
    std::string texture;
    std::function<void(Caps&)> lower;
    int depthBits;  // of the light's slot; -1 without one
    bool shadowed;
  } cases[] = {
      {"type 1: colour map", 1, "white.dds", {}, 0, true},
      {"type 2: depth map", 2, "white.dds", {}, 24, true},
      {"type 2 on a two-stage device: colour map", 2, "white.dds",
       [](Caps& caps) { caps.MaxTextureBlendStages = 2; }, 0, true},
      {"type 1 without its texture: the casters over the white clear", 1, "missing.dds", {}, 0, true},
      {"no square map size accepted: unshadowed", 1, "white.dds",
       [](Caps& caps) { caps.MaxTextureHeight = 128; }, -1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Restart(c.lower);
    LoadScenes({{"test.scn", ShadowScene(), ShadowPack(c.type, c.texture)}},
               {QuadMesh(4, "wall.geo"), QuadMesh(0.5f, "occluder.geo")}, {Solid("white.dds", 0xFFFFFFFF)});
    const Picture p = Show(0);
    const int slot = Light(0).shadowSlot;
    EXPECT_EQ(slot < 0 ? -1 : gShadowMapper->ShadowDepthBits(slot), c.depthBits);
    if (c.depthBits < 0) {
      EXPECT_EQ(gShadowMapper->MapSize(), 1u);
    }
    ExpectShadow(p, c.shadowed);
  }
}

// Mirrored about x = 0 every triangle turns round, so each pass culls the other way: the
// casters' and the receivers' sub-passes of a colour map alike, and a material whose
// surface_type sets no culling keeps the culling in force, mirrored.
TEST_F(LightPassTest, MirroredViewKeepsTheProjectedLightAndTheShadow) {
  const struct {
    const char* what;
    int type;
    int wallSurface;
  } cases[] = {{"colour map", 1, 0}, {"depth map", 2, 0}, {"colour map, the wall's surface_type sets no culling", 1, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Restart();
    Pack pack = ShadowPack(c.type, "white.dds");
    pack.materials[0].surface_type = c.wallSurface;
    LoadScenes({{"test.scn", ShadowScene(), pack}}, {QuadMesh(4, "wall.geo"), QuadMesh(0.5f, "occluder.geo")},
               {Solid("white.dds", 0xFFFFFFFF)}, 0,
               {ScriptValue::FromFloat(1), ScriptValue::FromFloat(0), ScriptValue::FromFloat(0),
                ScriptValue::FromFloat(0)});
    // Twice: the second frame starts from the states the first one left.
    Show(0);
    ExpectShadow(Show(0), true, true);
  }
}

TEST_F(LightPassTest, TwoScenesInOneFrameShareTheSlotsInTheSameOrder) {
  // Scene a: a colour-mapped then a depth-mapped light; scene b the other way round.
  auto scene = [](int first, int second) {
    Pack pack = ShadowPack(first, "white.dds");
    pack.mappedLights.push_back(Projector(second, 0, "white.dds"));
    return pack;
  };
  SceneWriter w = ShadowScene();
  w.Object(7, "second", kNoIndex, MappedBody(1), At(1, 0, -10));
  LoadScenes({{"a.scn", w, scene(1, 2)}, {"b.scn", w, scene(2, 1)}},
             {QuadMesh(4, "wall.geo"), QuadMesh(0.5f, "occluder.geo")}, {Solid("white.dds", 0xFFFFFFFF)});
  Scene& a = *SceneLibrary::Instance()->FindScene("a.scn");
  Scene& b = *SceneLibrary::Instance()->FindScene("b.scn");
  // Loading handed them out already: the textures exist before the first frame.
  ASSERT_EQ(gShadowMapper->SlotCount(), 2u);
  for (size_t i = 0; i < 2; ++i) EXPECT_TRUE(gShadowMapper->Slot(int(i))->texture);
  const int colourSlot = a.mappedLights[0]->shadowSlot, depthSlot = a.mappedLights[1]->shadowSlot;
  EXPECT_EQ(gShadowMapper->ShadowDepthBits(colourSlot), 0);
  EXPECT_EQ(gShadowMapper->ShadowDepthBits(depthSlot), 24);

  fxtest::EffectPtr second = Make("Scene", 0, {Text("b.scn"), Int(0)});
  for (int frame = 0; frame < 2; ++frame) {
    BeginFrame();
    effect_->Render(frame);
    EXPECT_EQ(a.mappedLights[0]->shadowSlot, colourSlot);
    EXPECT_EQ(a.mappedLights[1]->shadowSlot, depthSlot);
    second->Render(frame);
    EXPECT_EQ(b.mappedLights[0]->shadowSlot, depthSlot);
    EXPECT_EQ(b.mappedLights[1]->shadowSlot, colourSlot);
    EndFrame();
  }
  EXPECT_EQ(gShadowMapper->SlotCount(), 2u);
}

TEST_F(LightPassTest, AfterADeviceResetEverySlotHasATextureAndTheFrameIsTheSame) {
  SceneWriter w = ShadowScene();
  w.Object(7, "second", kNoIndex, MappedBody(1), At(0, 0, -10));
  Pack pack = ShadowPack(1, "white.dds");
  pack.mappedLights.push_back(Projector(2, 3, "white.dds"));
  LoadScenes({{"test.scn", w, pack}}, {QuadMesh(4, "wall.geo"), QuadMesh(0.5f, "occluder.geo")},
             {Solid("white.dds", 0xFFFFFFFF)});
  const Picture before = Show(0);
  ExpectShadow(before, true);
  ASSERT_EQ(gShadowMapper->SlotCount(), 2u);
  // A slot texture left on a stage must not keep the reset from happening.
  gDevice->SetTexture(1, gShadowMapper->Slot(0)->texture.Get());

  // The frame loop's recovery (this test's one effect releasing its states).
  effect_->ReleaseStates();
  Target::Instance()->ReleaseDeviceObjects();
  gShadowMapper->ReleaseShadowSurfaces();
  StateSetBase::ReleaseAll();
  SceneLibrary::Instance()->InvalidateAllScenes();
  EXPECT_FALSE(gShadowMapper->Slot(0)->texture);
  ASSERT_FALSE(gfx::Failed(gDevice->Reset(&gDisplaySetup->presentParams)));
  Target::Instance()->RestoreDeviceObjects();
  gShadowMapper->CreateShadowSurfaces();
  for (size_t i = 0; i < gShadowMapper->SlotCount(); ++i) EXPECT_TRUE(gShadowMapper->Slot(int(i))->texture) << i;

  const Picture after = Show(0);
  EXPECT_EQ(before.pixels, after.pixels);
}

TEST_F(LightPassTest, MappedLightsBeyondTheFreeRenderFlagBitsAreNotProjected) {
  // 27 projectors: the 27th would get the top bit, which every drawable starts with.
  SceneWriter w = CameraLookingAtOrigin({0, 0, -10});
  w.Material("wall");
  w.Object(2, "wall", kNoIndex, MeshBody(0, 0, "quad.geo"));
  Pack pack;
  pack.ambient = 0;
  pack.materials = {Glowing("wall", 0xFF000000)};
  for (int i = 0; i < 27; ++i) {
    w.Object(7, "projector" + std::to_string(i), kNoIndex, MappedBody(1), At(0, 0, -5));
    // Only the last one adds its texture to the black wall.
    pack.mappedLights.push_back(Projector(0, 0, i == 26 ? "white.dds" : "missing.dds"));
  }
  os::LogCapture log;
  LoadScenes({{"test.scn", w, pack}}, {QuadMesh(4, "quad.geo")}, {Solid("white.dds", 0xFFFFFFFF)});
  EXPECT_NE(log.Text().find("Corvalith: Mapped light 27 of scene \"test.scn\" is ignored: a scene projects at "
                            "most 26 mapped lights\r\n"),
            std::string::npos)
      << log.Text();
  EXPECT_EQ(Light(25).lightBit, 0x40000000u);
  EXPECT_EQ(Light(26).lightBit, 0u);
  ExpectColour(Show(0), {32, 32}, 0, 0, 0, 0, "the 27th light is not projected");
}

// ---- the environment cube map ----

// A room of six differently coloured walls 20 from the origin, and five mirrors (material type
// 6 reads the cube map along the camera-space reflection vector) facing the camera, each
// turned so that it reflects one direction.
struct Wall {
  Vector3 normal;  // pointing into the room
  uint32_t colour;
};
const Wall kWalls[6] = {{{-1, 0, 0}, 0xFFFF0000}, {{1, 0, 0}, 0xFF00FFFF}, {{0, -1, 0}, 0xFF00FF00},
                        {{0, 1, 0}, 0xFFFF00FF}, {{0, 0, -1}, 0xFF0000FF}, {{0, 0, 1}, 0xFFFFFF00}};

struct Mirror {
  Vector3 centre, normal;
};
const Mirror kMirrors[5] = {{{0, 0, 0}, {0, 0, -1}},
                            {{3, 0, 0}, {0.70710678f, 0, -0.70710678f}},
                            {{-3, 0, 0}, {-0.70710678f, 0, -0.70710678f}},
                            {{0, 3, 0}, {0, 0.70710678f, -0.70710678f}},
                            {{0, -3, 0}, {0, -0.70710678f, -0.70710678f}}};

MeshFixture Square(const Vector3& centre, const Vector3& normal, float half, const std::string& name) {
  // Two in-plane axes: across (horizontal where possible) and down.
  const Vector3 up = std::fabs(normal.y) > 0.9f ? Vector3{0, 0, 1} : Vector3{0, 1, 0};
  const Vector3 across = d3dx::Vec3Normalize(d3dx::Vec3Cross(up, normal));
  const Vector3 down = d3dx::Vec3Normalize(d3dx::Vec3Cross(across, normal));
  auto corner = [&](float a, float d) {
    const Vector3 p = d3dx::operator+(centre, d3dx::operator+(d3dx::operator*(across, a * half),
                                                                d3dx::operator*(down, d * half)));
    return std::array<float, 3>{p.x, p.y, p.z};
  };
  return FaceMesh({corner(-1, -1), corner(1, -1), corner(-1, 1), corner(1, 1)}, {normal.x, normal.y, normal.z}, name);
}

// The wall a ray from the origin along r meets: its largest component.
uint32_t WallAlong(const Vector3& r) {
  const float a[3] = {std::fabs(r.x), std::fabs(r.y), std::fabs(r.z)};
  const int axis = a[0] >= a[1] && a[0] >= a[2] ? 0 : (a[1] >= a[2] ? 1 : 2);
  const float s = axis == 0 ? r.x : axis == 1 ? r.y : r.z;
  return kWalls[axis * 2 + (s > 0 ? 0 : 1)].colour;
}

TEST_F(LightPassTest, MirrorsShowTheRoomsWallsInTheirDirections) {
  SceneWriter w;
  w.Object(5, "front", kNoIndex, CameraBody(2), At(0, 0, -10));
  w.Object(5, "back", kNoIndex, CameraBody(2), At(0, 0, 10));
  w.Object(0, "aim", kNoIndex, GroupBody());
  Pack pack;
  pack.ambient = 0;
  std::vector<MeshFixture> meshes;
  uint16_t material = 0;
  for (int i = 0; i < 6; ++i) {
    const std::string name = "wall" + std::to_string(i);
    w.Material(name);
    MATERIALPARAMS m = Glowing(name, kWalls[i].colour);
    m.surface_type = 2;  // both sides
    pack.materials.push_back(m);
    w.Object(2, name, kNoIndex, MeshBody(0, material++, name + ".geo"));
    meshes.push_back(Square(d3dx::operator*(kWalls[i].normal, -20.0f), kWalls[i].normal, 20, name + ".geo"));
  }
  w.Material("mirror");
  MATERIALPARAMS mirror = Glowing("mirror", 0);
  mirror.material_type = 6;
  mirror.surface_type = 2;
  pack.materials.push_back(mirror);
  for (int i = 0; i < 5; ++i) {
    const std::string name = "mirror" + std::to_string(i);
    w.Object(2, name, kNoIndex, MeshBody(0, material, name + ".geo"));
    meshes.push_back(Square(kMirrors[i].centre, kMirrors[i].normal, 0.8f, name + ".geo"));
  }
  LoadScenes({{"test.scn", w, pack}}, meshes, {}, 1);
  ASSERT_TRUE(Target::Instance()->GetCubeMap().texture);
  fxtest::EffectPtr back = Make("Scene", 0, {Text("test.scn"), Int(1)});

  // Reflection of the view ray I about the mirror's normal: R = I - 2 (N.I) N.
  auto reflected = [](const Vector3& eye, const Mirror& m) {
    const Vector3 i = d3dx::Vec3Normalize(d3dx::operator-(m.centre, eye));
    return d3dx::operator-(i, d3dx::operator*(m.normal, 2 * d3dx::Vec3Dot(m.normal, i)));
  };
  const Vector3 front{0, 0, -10}, behind{0, 0, 10};
  for (int frame = 0; frame < 2; ++frame) {
    const Picture p = Show(frame);
    EXPECT_EQ(Target::Instance()->Current(), 0u);
    for (const Mirror& m : kMirrors) {
      const uint32_t c = WallAlong(reflected(front, m));
      ExpectColour(p, Project(front, {}, m.centre), Red(c), Green(c), Blue(c), 2, "mirror");
    }
    // Past the mirrors the camera sees the far wall itself, in the scene's own target.
    ExpectColour(p, {2, 2}, 0, 0, 255, 0, "the far wall");
  }
  // From behind, the middle mirror shows the wall that lies in front of the first camera.
  const Picture p = Show(2, back.get());
  const uint32_t c = WallAlong(reflected(behind, kMirrors[0]));
  EXPECT_EQ(c, kWalls[4].colour);
  ExpectColour(p, Project(behind, {}, kMirrors[0].centre), Red(c), Green(c), Blue(c), 2, "middle mirror from behind");
}

}  // namespace
