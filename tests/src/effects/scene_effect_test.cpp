// The scene renderer through the Scene effect: expected colours follow Direct3D's lighting,
// fog and blending formulas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "display/display_setup.h"
#include "effects/scene_effect.h"
#include "platform/d3dx/math.h"
#include "platform/d3dx/shader_assembler.h"
#include "render/scene_renderer.h"
#include "resources/shader_library.h"
#include "resources/target.h"
#include "scene/scene_library.h"
#include "support/geometry_writer.h"
#include "support/record_fixtures.h"
#include "support/scene_writer.h"
#include "scene_fixture.h"

using namespace scenetest;

namespace {

// A position controller moving linearly from a to b between 0 and 1000 ms.
SceneData Moving(std::array<float, 3> a, std::array<float, 3> b) {
  ControllerBytes c;
  c.U8(1).U16(2).Times({0, 1000}).VectorKey(2, {a[0], a[1], a[2]}).VectorKey(2, {b[0], b[1], b[2]});
  SceneBytes tm;
  tm.Add(c.bytes).Add(EmptyVector()).Add(EmptyVector());
  return tm.bytes;
}

TEST_F(SceneEffectTest, LitCubeUnderADirectionalLightWithAmbient) {
  const Vector3 eye{4, 0, -4};
  SceneWriter w = CameraLookingAtOrigin(eye);
  w.Material("red", {255, 0, 0}, {255, 255, 255});
  w.Object(2, "cube", kNoIndex, MeshBody(0, 0, "box.geo"));
  // Shining from (-10, 0, -10) towards the origin: direction (1, 0, 1) / sqrt 2.
  w.Object(9, "sun", kNoIndex, DirectionalBody(1), At(-10, 0, -10));
  LoadScene(w, {BoxMesh(1, 1, 1, "box.geo")});
  const Picture p = Show(0);

  // colour = scene ambient x material ambient + light diffuse x material diffuse x max(0, N . -L)
  const float ambient = 64.0f / 255.0f;  // 0x404040
  const float front = std::max(0.0f, -(0 * 1 + 0 * 0 + -1 * 1) / std::sqrt(2.0f));  // N (0, 0, -1)
  const float side = std::max(0.0f, -(1 * 1 + 0 * 0 + 0 * 1) / std::sqrt(2.0f));    // N (1, 0, 0)
  ExpectColour(p, Project(eye, {0, 0, 0}, {0, 0, -1}), int((ambient + front) * 255 + 0.5f), 64, 64, 3,
               "front face");
  ExpectColour(p, Project(eye, {0, 0, 0}, {1, 0, 0}), int((ambient + side) * 255 + 0.5f), 64, 64, 3, "side face");
  ExpectColour(p, {1, 1}, 0, 0, 0, 0, "background");
}

TEST_F(SceneEffectTest, DepthHidesAndTranslucentObjectsBlendFarthestFirst) {
  const Vector3 eye{0, 0, -10};
  SceneWriter w = CameraLookingAtOrigin(eye);
  w.Material("far").Material("near").Material("hidden").Material("wall");
  // Two half-transparent quads overlapping in the middle; an opaque wall hiding a blue quad.
  w.Object(2, "far", kNoIndex, MeshBody(0, 0, "quad.geo"), At(0.5f, 1, 2));
  w.Object(2, "near", kNoIndex, MeshBody(0, 1, "quad.geo"), At(-0.5f, 1, 0));
  w.Object(2, "hidden", kNoIndex, MeshBody(0, 2, "small.geo"), At(0, -1.5f, 3));
  w.Object(2, "wall", kNoIndex, MeshBody(0, 3, "quad.geo"), At(0, -1.5f, 1));
  Pack pack;
  pack.ambient = 0;
  // Translucency 2 with an alpha base: source x alpha + destination x (1 - alpha), alpha from
  // the opacity controller (1.0 here, scaled to 255 in the texture factor) ...
  pack.materials = {Glowing("far", 0xFFFF0000, 2, 2), Glowing("near", 0xFF00FF00, 2, 2),
                    Glowing("hidden", 0xFF0000FF), Glowing("wall", 0xFFFFFFFF)};
  LoadScene(w, {QuadMesh(1, "quad.geo"), QuadMesh(0.5f, "small.geo")}, pack);
  // ... set to one half for both.
  for (auto& m : TheScene().materials) m->opacityController = animation::Controller1D(0.5f);
  const Picture p = Show(0);

  const float a = float(int(0.5f * 255)) / 255;  // the opacity truncated into the factor's alpha
  const int farAlone = int(255 * a + 0.5f);
  // far first: red x a; then green x a over it, red x (1 - a).
  ExpectColour(p, Project(eye, {0, 0, 0}, {0, 1, 0}), int(farAlone * (1 - a) + 0.5f), farAlone, 0, 2,
               "overlap, far drawn first");
  ExpectColour(p, Project(eye, {0, 0, 0}, {-1.2f, 1, 0}), 0, farAlone, 0, 2, "near alone");
  ExpectColour(p, Project(eye, {0, 0, 0}, {0, -1.5f, 1}), 255, 255, 255, 0, "the wall hides the blue quad");
}

TEST_F(SceneEffectTest, LinearFogFromDistanceOneToTheFarPlane) {
  // The quad stands 48 units from the camera; the far plane is 100, so fog ends at 95.
  const Vector3 eye{0, 0, -48};
  for (const int percentage : {100, 0}) {
    SCOPED_TRACE(percentage);
    SceneWriter w = CameraLookingAtOrigin(eye, 100.0f);
    w.Material("red");
    w.Object(2, "quad", kNoIndex, MeshBody(0, 0, "quad.geo"));
    Pack pack;
    pack.fog = percentage;
    pack.ambient = 0;
    pack.materials = {Glowing("red", 0xFFFF0000)};
    LoadScene(w, {QuadMesh(5, "quad.geo")}, pack);
    const Picture p = Show(0);
    // f = (end - d) / (end - start) with start = 1 for 0 %; colour = f x object + (1 - f) x fog colour.
    const float end = 0.95f * 100.0f, f = percentage > 99 ? 1.0f : (end - 48.0f) / (end - 1.0f);
    const int fogged = int((1 - f) * 255 + 0.5f);
    ExpectColour(p, {32, 32}, 255, fogged, fogged, 3, "quad centre");
  }
}

TEST_F(SceneEffectTest, MirrorPlaneShowsTheReflectedObjectFromTheFront) {
  const Vector3 eye{0, 0, -10};
  // A cube right of the mirror x = 0, lit from the camera's side: its front face is bright, its
  // back face gets the ambient only.
  auto scene = [&] {
    SceneWriter w = CameraLookingAtOrigin(eye);
    w.Material("white", {255, 255, 255}, {255, 255, 255});
    w.Object(2, "cube", kNoIndex, MeshBody(0, 0, "box.geo"), At(3, 0, 0));
    w.Object(9, "sun", kNoIndex, DirectionalBody(1), At(0, 0, -10));
    return w;
  };
  const auto right = Project(eye, {0, 0, 0}, {3, 0, -1}), left = Project(eye, {0, 0, 0}, {-3, 0, -1});
  const struct {
    const char* what;
    float plane[4];
    bool mirrored;
  } cases[] = {{"no plane", {0, 0, 0, 0}, false},
               {"a plane too small to count", {0.0009f, 0.0009f, -0.0009f, 5}, false},
               {"the plane x = 0", {1, 0, 0, 0}, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LoadScene(scene(), {BoxMesh(1, 1, 1, "box.geo")}, {},
              {ScriptValue::FromFloat(c.plane[0]), ScriptValue::FromFloat(c.plane[1]),
               ScriptValue::FromFloat(c.plane[2]), ScriptValue::FromFloat(c.plane[3])});
    const Picture p = Show(0);
    // Front face: ambient 64 + full diffuse: white.
    ExpectColour(p, c.mirrored ? left : right, 255, 255, 255, 2, "the cube's front face");
    ExpectColour(p, c.mirrored ? right : left, 0, 0, 0, 0, "nothing on the other side");
  }
}

TEST_F(SceneEffectTest, AnimationFollowsTheFrameAndTheParent) {
  const Vector3 eye{0, 0, -10};
  SceneWriter w = CameraLookingAtOrigin(eye);
  w.sceneLength = 1000;
  w.Material("red");
  // A group moving from x = -3 to x = 3 over the scene's second; the quad rides on it.
  w.Object(0, "carrier", kNoIndex, GroupBody(Moving({-3, 0, 0}, {3, 0, 0})));
  w.Object(2, "rider", 2, MeshBody(0, 0, "quad.geo"));
  Pack pack;
  pack.ambient = 0;
  pack.materials = {Glowing("red", 0xFFFF0000)};
  LoadScene(w, {QuadMesh(0.5f, "quad.geo")}, pack);

  auto redAt = [&](const Picture& p, float x) { return Red(p(Project(eye, {}, {x, 0, 0}).first, 32)) > 200; };
  const struct {
    int time;
    float x;
  } frames[] = {
      {500, 0},     // halfway
      {-200, -3},   // a negative frame is frame 0
      {1000, -3},   // the frame wraps at the scene's length
      {1750, 1.5f}, // 750 after the wrap
  };
  for (const auto& f : frames) {
    const Picture p = Show(f.time);
    EXPECT_TRUE(redAt(p, f.x)) << "time " << f.time << ": the quad at x = " << f.x;
    EXPECT_FALSE(redAt(p, f.x + 1.5f)) << "time " << f.time;
  }
  EXPECT_EQ(TheScene().lastUpdateTime, 750);
}

TEST_F(SceneEffectTest, SkinnedObjectBendsWithItsBones) {
  const Vector3 eye{0, 0, -10};
  SceneWriter w = CameraLookingAtOrigin(eye);
  w.Material("red");
  w.Object(0, "hip", kNoIndex, GroupBody());
  w.Object(0, "shoulder", kNoIndex, GroupBody(Moving({0, 0, 0}, {2, 0, 0})));
  BoneFields hip, shoulder;
  hip.object = 2;
  shoulder.object = 3;
  w.Object(3, "skin", kNoIndex, SkinBody(0, 0, "skin.geo", {hip, shoulder}));
  // A 2 x 2 square: the bottom corners follow the hip (weight 1 for the first bone), the top
  // ones the shoulder (weight 0 for the first, so 1 for the second).
  MeshFixture square = QuadMesh(1, "skin.geo");
  square.weightCount = 3;
  square.weightPlanes = {{0, 0, 255, 255}, {0, 0, 0, 0}, {0, 0, 0, 0}};
  Pack pack;
  pack.ambient = 0;
  pack.materials = {Glowing("red", 0xFFFF0000)};
  LoadScene(w, {square}, pack);
  ASSERT_EQ(TheScene().maxBones, 2);

  // At 999 ms (the last frame before the scene wraps) the shoulder stands at x = 1.998: the top
  // edge runs from about x = 1 to 3, the bottom one stays at -1 to 1; the sides slant.
  const Picture p = Show(999);
  auto redAt = [&](float x, float y) {
    const auto at = Project(eye, {}, {x, y, 0});
    return Red(p(at.first, at.second)) > 200;
  };
  const float shift = 2.0f * 999 / 1000;
  EXPECT_TRUE(redAt(-0.6f + 0.9f * shift, 0.8f)) << "near the top, shifted right";
  EXPECT_TRUE(redAt(0.6f + 0.9f * shift, 0.8f));
  EXPECT_FALSE(redAt(-0.6f, 0.8f)) << "the top left corner has moved away";
  EXPECT_TRUE(redAt(-0.6f + 0.1f * shift, -0.8f)) << "near the bottom, barely moved";
  EXPECT_FALSE(redAt(2.5f, -0.8f));
}

TEST_F(SceneEffectTest, TwoChannelsAtOneTimeAnimateOnce) {
  SceneWriter w = CameraLookingAtOrigin({0, 0, -10});
  w.Material("red");
  w.Object(2, "quad", kNoIndex, MeshBody(0, 0, "quad.geo"));
  LoadScene(w, {QuadMesh(0.5f, "quad.geo")});
  Scene& scene = TheScene();
  fxtest::EffectPtr second = Make("Scene", 0, {Text("test.scn"), Int(5)});
  Show(300);
  // The material's per-frame update runs once per frame: mark it and see that the second
  // draw of the same frame leaves the mark alone.
  scene.materials[0]->opacity = -1;
  BeginFrame();
  second->Render(300);
  EndFrame();
  EXPECT_EQ(scene.materials[0]->opacity, -1) << "the same frame is not updated again";
  second->Render(301);
  EXPECT_EQ(scene.materials[0]->opacity, 1.0f) << "a new frame updates";
  EXPECT_EQ(render::CurrentSceneContext().camera, scene.cameras[0]) << "camera 5 of one falls back to camera 0";
}

TEST_F(SceneEffectTest, BillboardFacesTheCameraFromEverySide) {
  for (const Vector3 eye : {Vector3{0, 0, -10}, Vector3{10, 0, 0}, Vector3{-6, 5, 6}}) {
    SCOPED_TRACE(eye.x);
    SceneWriter w = CameraLookingAtOrigin(eye);
    w.Material("red");
    w.Object(4, "board", kNoIndex, BillboardBody(0, 0, 2, 2));
    Pack pack;
    pack.ambient = 0;
    pack.materials = {Glowing("red", 0xFFFF0000)};
    pack.materials[0].surface_type = 0;  // culled as usual: only a front face shows
    LoadScene(w, {}, pack);
    const Picture p = Show(0);
    // Facing the camera, the 2 x 2 square spans the same pixels from any side: its half-size
    // on screen is 1 / (distance x tan(fov / 2)) of half the frame.
    const float distance = d3dx::Vec3Length(eye);
    const float half = 1.0f / (distance * std::tan(kFov / 2)) * kSize / 2;
    ExpectColour(p, {32, 32}, 255, 0, 0, 0, "centre");
    ExpectColour(p, {int(32 + half - 2), int(32 - half + 2)}, 255, 0, 0, 0, "just inside the top-right corner");
    ExpectColour(p, {int(32 - half + 1), int(32 + half - 1)}, 255, 0, 0, 0, "just inside the bottom-left corner");
    ExpectColour(p, {int(32 + half + 2), 32}, 0, 0, 0, 0, "just outside the right edge");
  }
}

TEST_F(SceneEffectTest, WithoutLightsLightZeroIsOffAndTheBumpFactorUsesWhiteAtTheCamera) {
  SceneWriter w = CameraLookingAtOrigin({0, 0, -10});
  w.Material("red");
  w.Object(2, "quad", kNoIndex, MeshBody(0, 0, "quad.geo"));
  LoadScene(w, {QuadMesh(0.5f, "quad.geo")});
  gDevice->LightEnable(0, true);
  Show(0);
  bool enabled = true;
  gDevice->GetLightEnable(0, &enabled);
  EXPECT_FALSE(enabled);
  const render::SceneRenderContext& context = render::CurrentSceneContext();
  EXPECT_TRUE(context.lightList.empty());
  EXPECT_EQ(context.factorLight.Diffuse.r, 1.0f);
  EXPECT_TRUE(d3dx::operator==(context.factorLight.Position, Vector3{0, 0, -10}));
  // Type 132: the light's diffuse in red, green and blue, the ambient's red in alpha (0x40).
  EXPECT_EQ(render::BumpTextureFactor(132, {0, 0, 0}, context), 0x40FFFFFFu);
  // Type 4: the light-to-object direction in view space, (-x, y, 0) normalised and clamped.
  render::SceneRenderContext side = context;
  side.view = d3dx::MatrixIdentity();
  side.factorLight.Position = {-1, 0, 0};
  // d = (0, 0, 0) - (-1, 0, 0) = (1, 0, 0); (-1, 0, 0) packs to red 0 (clamped), green 0.
  EXPECT_EQ(render::BumpTextureFactor(4, {0, 0, 0}, side), 0x00000000u);
  side.factorLight.Position = {1, -1, 0};
  // d = (-1, 1, 0): (1, 1, 0) / sqrt 2 -> 0.7071 x 255 + 0.5 = 180 in red and green.
  EXPECT_EQ(render::BumpTextureFactor(4, {0, 0, 0}, side), 0x00B4B400u);
}

TEST_F(SceneEffectTest, AnObjectOutOfViewLosesThePassBit) {
  SceneWriter w = CameraLookingAtOrigin({0, 0, -10});
  w.Material("red");
  w.Object(2, "seen", kNoIndex, MeshBody(0, 0, "quad.geo"));
  w.Object(2, "behind", kNoIndex, MeshBody(0, 0, "quad.geo"), At(0, 0, -20));
  LoadScene(w, {QuadMesh(0.5f, "quad.geo")});
  Scene& scene = TheScene();
  for (auto* object : scene.opaqueObjects) object->renderFlags |= scene::kFlagMainPass;
  Show(0);
  ASSERT_EQ(scene.opaqueObjects.size(), 2u);
  EXPECT_TRUE(scene.opaqueObjects[0]->renderFlags & scene::kFlagMainPass);
  EXPECT_FALSE(scene.opaqueObjects[1]->renderFlags & scene::kFlagMainPass);
}

TEST_F(SceneEffectTest, AfterADeviceResetTheSameFrameIsDrawnAgain) {
  const Vector3 eye{4, 0, -4};
  SceneWriter w = CameraLookingAtOrigin(eye);
  w.Material("red", {255, 0, 0}, {255, 255, 255});
  w.Object(2, "cube", kNoIndex, MeshBody(0, 0, "box.geo"));
  w.Object(9, "sun", kNoIndex, DirectionalBody(1), At(-10, 0, -10));
  Pack fogged;
  fogged.fog = 50;
  LoadScene(w, {BoxMesh(1, 1, 1, "box.geo")}, fogged);
  const Picture before = Show(250);

  // The frame loop's recovery: everything that dies with the device goes, then the reset.
  effect_->ReleaseStates();
  Target::Instance()->ReleaseDeviceObjects();
  StateSetBase::ReleaseAll();
  SceneLibrary::Instance()->InvalidateAllScenes();
  EXPECT_TRUE(TheScene().rebuildStateBlocks);
  ASSERT_FALSE(gfx::Failed(gDevice->Reset(&gDisplaySetup->presentParams)));
  Target::Instance()->RestoreDeviceObjects();

  const Picture after = Show(250);
  EXPECT_FALSE(TheScene().rebuildStateBlocks);
  EXPECT_TRUE(TheScene().sceneBlock.valid);
  EXPECT_EQ(before.pixels, after.pixels);
}

}  // namespace

namespace {

// Every material type on a quad whose lit colour is a plain grey L = 0.8 (emissive only), with
// solid textures t1 = (0.8, 0.6, 0.4), t2 = (0.2, 0.4, 0.6), t3 = (0.1, 0.2, 0.3) on their
// stages. The colour each type's stage operations give, from Direct3D's definitions:
// MODULATE a x b, MODULATE2X 2ab, ADD a + b, ADDSMOOTH a + b - ab, ADDSIGNED a + b - 0.5,
// DOTPRODUCT3 4 x sum((a - 0.5)(b - 0.5)) in every channel, MULTIPLYADD arg0 + arg1 x arg2,
// COMPLEMENT 1 - x; every result saturated.
struct Rgb {
  float r, g, b;
};
constexpr Rgb kT1{0.8f, 0.6f, 0.4f}, kT2{0.2f, 0.4f, 0.6f}, kLit{0.8f, 0.8f, 0.8f};

Rgb Mul(Rgb a, Rgb b) { return {a.r * b.r, a.g * b.g, a.b * b.b}; }
Rgb Add(Rgb a, Rgb b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
Rgb Scale(Rgb a, float s) { return {a.r * s, a.g * s, a.b * s}; }
Rgb Grey(float v) { return {v, v, v}; }
float Dot3(Rgb a, Rgb b) {
  return 4 * ((a.r - 0.5f) * (b.r - 0.5f) + (a.g - 0.5f) * (b.g - 0.5f) + (a.b - 0.5f) * (b.b - 0.5f));
}
float Sat(float v) { return std::clamp(v, 0.0f, 1.0f); }

std::vector<fxtest::TextureFile> SolidTextures() {
  auto solid = [](const std::string& name, uint32_t argb) {
    fxtest::TextureFile t;
    t.name = name;
    t.width = t.height = 2;
    t.argb.assign(4, argb);
    return t;
  };
  return {solid("t1.dds", 0xFFCC9966), solid("t2.dds", 0xFF336699), solid("t3.dds", 0xFF1A334D)};
}

class MaterialTypeTest : public SceneEffectTest {
 protected:
  // The quad's centre pixel drawn with one material, loaded with the given extra files.
  uint32_t DrawWith(const MATERIALPARAMS& material, const restest::FileMap& shaders = {}) {
    effect_.reset();
    SceneLibrary::DestroyInstance();
    DestroySingletons();
    SceneWriter w = CameraLookingAtOrigin({0, 0, -10});
    w.Material(material.orig_name);
    w.Object(2, "quad", kNoIndex, MeshBody(0, 0, "quad.geo"));
    Pack pack;
    pack.ambient = 0;
    pack.materials = {material};
    restest::FileMap files = shaders;
    files["test.scn"] = w.Build();
    files["quad.geo"] = QuadMesh(2, "quad.geo").File();
    files["scenes.bin"] = Bytes(SortedRecord({{"Type", "SceneList"}, {"test.scn", pack.Text()}}));
    Load({0}, 0, SolidTextures(), files);
    ShaderLibrary::CreateInstance(*this->files);
    SceneLibrary::CreateInstance()->LoadScenes(*this->files, nullptr);
    effect_ = Make("Scene", 0, {Text("test.scn"), Int(0)});
    gDevice->SetRenderState(gfx::D3DRS_LIGHTING, 1);
    return Show(0)(32, 32);
  }
};

MATERIALPARAMS OfType(int type) {
  MATERIALPARAMS m = Glowing("m" + std::to_string(type), 0xFFCCCCCC);
  m.material_type = type;
  m.texture1 = "t1.dds";
  m.texture2 = "t2.dds";
  m.texture3 = "t3.dds";
  // Alpha from the opacity (1.0) through the texture factor, which the particle types read.
  m.translucency_base = 2;
  return m;
}

void ExpectRgb(uint32_t c, Rgb want, const std::string& what) {
  EXPECT_NEAR(Red(c), Sat(want.r) * 255, 3) << what;
  EXPECT_NEAR(Green(c), Sat(want.g) * 255, 3) << what;
  EXPECT_NEAR(Blue(c), Sat(want.b) * 255, 3) << what;
}

TEST_F(MaterialTypeTest, EveryTypeGivesTheColourOfItsStages) {
  const Rgb a = Mul(kT1, kLit);  // stage 0 of most types: t1 x lit
  // Type 4's factor: no lights, so white at the camera (0, 0, -10); the quad at the origin is
  // straight ahead, d = (0, 0, 20) in view space, and (-0, 0, 0) normalises to 0: factor 0.
  const float bump = Sat(Dot3(kT2, Grey(0)));
  const struct {
    int type;
    Rgb want;
  } cases[] = {
      {0, a},
      {1, kT1},
      {2, a},                                      // sphere-mapped, but the texture is one colour
      {3, Add(a, kT2)},                            // + t2 on stage 1
      {4, Add(Grey(bump), Mul(kT1, kLit))},        // dot3(t2, factor), then + t1 x diffuse
      {5, Mul(kT1, Add(Grey(1), Scale(kLit, -1)))},  // t1 x (1 - lit)
      {6, a},                                      // no cube map: plain texturing
      {7, a},
      {9, Scale(a, 2)},
      {10, kT1},
      {11, kT1},                                   // x the factor's alpha, 1
      {128, Add(a, kT2)},
      {129, Add(Add(a, kT2), Scale(Mul(a, kT2), -1))},
      {130, Mul(a, kT2)},
      {131, Scale(Mul(kT2, Grey(Sat(Dot3(kT1, kLit)))), 2)},  // dot3(t1, lit), then x t2 x 2
      {132, kT2},                                  // t2 x the factor (white light)
      {133, Scale(kLit, Sat(kT2.r + kT1.r - 0.5f))},  // t1, + t2 - 0.5 = 0.5 grey, x diffuse
  };
  for (const auto& c : cases) ExpectRgb(DrawWith(OfType(c.type)), c.want, "type " + std::to_string(c.type));
}

TEST_F(MaterialTypeTest, TypesTheDeviceCannotDoDrawAsPlainTexturing) {
  restest::SetUpDisplay(64, 64, [](gfx::Caps& caps) {
    caps.MaxSimultaneousTextures = 1;
    caps.TextureOpCaps &= ~(gfx::D3DTEXOPCAPS_DOTPRODUCT3 | gfx::D3DTEXOPCAPS_MULTIPLYADD);
  });
  const Rgb t1Lit = Mul(kT1, kLit), t2Lit = Mul(kT2, kLit);
  // Types that bind texture2 first fall back to it.
  const struct {
    int type;
    Rgb want;
  } cases[] = {{3, t1Lit}, {4, t2Lit}, {7, t1Lit}, {8, t1Lit}, {128, t1Lit}, {131, t2Lit}, {132, t2Lit}, {133, t1Lit}};
  for (const auto& c : cases) ExpectRgb(DrawWith(OfType(c.type)), c.want, "type " + std::to_string(c.type));
}

std::vector<uint8_t> Assembled(const std::string& text) {
  std::vector<uint32_t> tokens;
  std::string error;
  EXPECT_TRUE(d3dx::AssembleShader(text, &tokens, &error)) << error;
  std::vector<uint8_t> bytes(tokens.size() * 4);
  std::memcpy(bytes.data(), tokens.data(), bytes.size());
  return bytes;
}

std::string ShaderEntry(const std::string& name, bool pixel, const std::vector<uint32_t>& declaration = {}) {
  std::string tokens;
  for (uint32_t t : declaration) tokens += HexBytes(t);
  RecordEntries entries = {{"b_pixel", HexBytes(uint8_t(pixel))},
                           {"filename", name},
                           {"num_constants", HexBytes(uint16_t(declaration.size()))}};
  if (!declaration.empty()) entries.emplace_back("constants", tokens);
  return SortedRecord(entries);
}

TEST_F(MaterialTypeTest, ShaderMaterialsDrawThroughTheirShaders) {
  // Position, normal and one coordinate pair from stream 0.
  const std::vector<uint32_t> declaration = {0x20000000, 0x40020000, 0x40020003, 0x40010007, 0xFFFFFFFF};
  restest::FileMap shaders;
  shaders["shaders.bin"] = Bytes(ListRecordText(
      "ShaderList", {ShaderEntry("half.pso", true), ShaderEntry("glow.vso", false, declaration)}));
  // The pixel shader scales texture 1 by its constant c0 = (ps_ctrl2, ps_ctrl2, ps_ctrl2, ps_ctrl1).
  shaders["half.pso"] = Assembled("ps.1.1\ntex t0\nmul r0, t0, c0\n");
  // The vertex shader places the vertex with c16-c19 (world x view x projection, transposed) and
  // colours it with c41 (ambient x scene ambient + emissive).
  shaders["glow.vso"] = Assembled(
      "vs.1.1\ndp4 oPos.x, v0, c16\ndp4 oPos.y, v0, c17\ndp4 oPos.z, v0, c18\ndp4 oPos.w, v0, c19\n"
      "mov oT0, v7\nmov oD0, c41\n");

  MATERIALPARAMS pixel = OfType(0);
  pixel.pixel_shader = "half.pso";
  pixel.ps_ctrl2 = animation::Controller1D(0.5f);
  ExpectRgb(DrawWith(pixel, shaders), Scale(kT1, 0.5f), "pixel shader");

  MATERIALPARAMS vertex = OfType(0);
  vertex.vertex_shader = "glow.vso";
  ExpectRgb(DrawWith(vertex, shaders), Mul(kT1, kLit), "vertex shader");
}

}  // namespace
