#pragma once
// Scenes drawn the way the player draws them: scene and geometry files written byte by
// byte, loaded by the scene library, drawn by the "Scene" effect into a 64 x 64 back
// buffer. Set CORVALITH_TEST_PICTURES=DIR to keep every frame drawn as a PNG.
#include <gtest/gtest.h>

#include <stb_image_write.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "display/display_setup.h"
#include "effect_fixture.h"
#include "platform/d3dx/math.h"
#include "render/shadow_mapper.h"
#include "resources/target.h"
#include "scene/lights.h"
#include "scene/scene_library.h"
#include "support/geometry_writer.h"
#include "support/record_fixtures.h"
#include "support/scene_writer.h"

namespace scenetest {

using namespace testsupport;
using d3dx::Vector3;
using fxtest::Blue;
using fxtest::Green;
using fxtest::Int;
using fxtest::Picture;
using fxtest::Red;
using fxtest::Text;

inline constexpr float kFov = 0.785398f;  // the camera's vertical field of view, pi / 4
inline constexpr int kSize = 64;

inline std::string SortedRecord(RecordEntries entries) {
  std::sort(entries.begin(), entries.end());
  return RecordText(entries);
}

// A ScenePack: scene parameters and full material records by name.
struct Pack {
  int32_t fog = 100;
  uint32_t background = 0;
  uint32_t fogColour = 0x00FFFFFF;
  uint32_t ambient = 0x00404040;
  std::vector<MATERIALPARAMS> materials = {};
  std::vector<scene::MAPPEDLIGHTPARAMS> mappedLights = {};  // by position in the scene file

  std::string Text(const std::string& filename = "test.scn") const {
    const std::string params = SortedRecord({{"Type", "Scene"},
                                             {"ambient_color", HexBytes(ambient)},
                                             {"bg_color", HexBytes(background)},
                                             {"filename", filename},
                                             {"fog_color", HexBytes(fogColour)},
                                             {"fog_percentage", HexBytes(fog)}});
    RecordEntries byName;
    for (const MATERIALPARAMS& m : materials) byName.emplace_back(m.orig_name, m.Pack());
    RecordEntries entries = {{"Type", "ScenePack"}, {"Params", params}, {"Materials", SortedRecord(byName)}};
    if (!mappedLights.empty()) {
      std::vector<std::string> lights;
      for (const scene::MAPPEDLIGHTPARAMS& light : mappedLights) lights.push_back(light.Pack());
      entries.emplace_back("MappedLights", ListRecordText("MappedLights", lights));
    }
    return SortedRecord(entries);
  }
};

// A material lit only by what it emits (no diffuse, no ambient): its colour on screen is exact.
inline MATERIALPARAMS Glowing(const std::string& name, uint32_t emissive, int translucency = 0, int base = 0) {
  MATERIALPARAMS m;
  m.orig_name = name;
  m.ambient = m.diffuse = m.specular = 0;
  m.emissive = emissive;
  m.translucency_type = translucency;
  m.translucency_base = base;
  return m;
}

inline RestPoseFields At(float x, float y, float z) {
  RestPoseFields r;
  r.position = {x, y, z};
  return r;
}

// Screen pixel of a world point through a camera at eye looking at `at` (64 x 64, fov pi/4).
inline std::pair<int, int> Project(const Vector3& eye, const Vector3& at, const Vector3& point) {
  const d3dx::Matrix view = d3dx::MatrixLookAtLH(eye, at, Vector3{0, 1, 0});
  const d3dx::Matrix projection = d3dx::MatrixPerspectiveFovLH(kFov, 1.0f, 1.0f, 1000.0f);
  const Vector3 p = d3dx::Vec3TransformCoord(point, d3dx::MatrixMultiply(view, projection));
  return {int((p.x + 1) * 0.5f * kSize), int((1 - p.y) * 0.5f * kSize)};
}

class SceneEffectTest : public fxtest::EffectTest {
 protected:
  void TearDown() override {
    effect_.reset();
    SceneLibrary::DestroyInstance();
    DestroyShadowMapper();
    EffectTest::TearDown();
  }

  // Loads one scene "test.scn" with its geometry files (and an optional ScenePack) and makes
  // the Scene effect that shows it through camera `camera`.
  void LoadScene(const SceneWriter& writer, const std::vector<MeshFixture>& meshes, const Pack& pack = {},
                 std::vector<ScriptValue> extraParams = {}) {
    LoadScenes({{"test.scn", writer, pack}}, meshes, {}, 0, std::move(extraParams));
  }

  struct SceneFile {
    std::string name;
    SceneWriter writer;
    Pack pack;
  };
  // Every scene with the geometry, textures and cube-map size given; the Scene effect shows
  // the first. The shadow mapper starts afresh, so that it takes the device's caps as they are.
  void LoadScenes(const std::vector<SceneFile>& scenes, const std::vector<MeshFixture>& meshes,
                  const std::vector<fxtest::TextureFile>& textures = {}, int envmap = 0,
                  std::vector<ScriptValue> extraParams = {}) {
    // A table case loads one scene after another.
    effect_.reset();
    SceneLibrary::DestroyInstance();
    DestroyShadowMapper();
    DestroySingletons();
    restest::FileMap files;
    RecordEntries list = {{"Type", "SceneList"}};
    for (const SceneFile& s : scenes) {
      files[s.name] = s.writer.Build();
      list.emplace_back(s.name, s.pack.Text(s.name));
    }
    for (const MeshFixture& mesh : meshes) files[mesh.name] = mesh.File();
    files["scenes.bin"] = Bytes(SortedRecord(list));
    Load({0}, 0, textures, files, envmap);
    CreateShadowMapper();
    SceneLibrary::CreateInstance()->LoadScenes(*this->files, nullptr);
    std::vector<ScriptValue> params = {Text(scenes.front().name), Int(0)};
    for (ScriptValue& v : extraParams) params.push_back(std::move(v));
    effect_ = Make("Scene", 0, std::move(params));
    // A fresh device lights its vertices; the shared test device was left with lighting off.
    gDevice->SetRenderState(gfx::D3DRS_LIGHTING, 1);
  }

  Scene& TheScene() { return *SceneLibrary::Instance()->FindScene("test.scn"); }

  // One frame of the player with the effect on its channel.
  Picture Show(int time, Effect* effect = nullptr) {
    BeginFrame();
    gDisplaySetup->stencilMaskActive = false;
    (effect ? effect : effect_.get())->Render(time);
    EndFrame();
    Picture picture = Read(0);
    Keep(picture, time);
    return picture;
  }

  // With CORVALITH_TEST_PICTURES=DIR set, every frame drawn is kept there as a PNG to look at.
  static void Keep(const Picture& picture, int time) {
    const char* dir = std::getenv("CORVALITH_TEST_PICTURES");
    if (!dir) return;
    std::vector<uint8_t> rgb;
    for (uint32_t c : picture.pixels) rgb.insert(rgb.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
    static int count = 0;
    const std::string name = std::string(dir) + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                             "-" + std::to_string(count++) + "-t" + std::to_string(time) + ".png";
    stbi_write_png(name.c_str(), int(picture.width), int(picture.height), 3, rgb.data(), int(picture.width) * 3);
  }

  fxtest::EffectPtr effect_;
};

inline void ExpectColour(const Picture& picture, std::pair<int, int> at, int r, int g, int b, int tolerance,
                  const char* what) {
  const uint32_t c = picture(at.first, at.second);
  EXPECT_NEAR(Red(c), r, tolerance) << what << " at " << at.first << "," << at.second;
  EXPECT_NEAR(Green(c), g, tolerance) << what << " at " << at.first << "," << at.second;
  EXPECT_NEAR(Blue(c), b, tolerance) << what << " at " << at.first << "," << at.second;
}

// Objects 0: camera, 1: the point it looks at (the origin).
inline SceneWriter CameraLookingAtOrigin(const Vector3& eye, float farPlane = 1000.0f) {
  SceneWriter w;
  w.Object(5, "camera", kNoIndex, CameraBody(1, kFov, farPlane), At(eye.x, eye.y, eye.z));
  w.Object(0, "aim", kNoIndex, GroupBody());
  return w;
}

}  // namespace scenetest
