// The scene list: which keys become scenes, progress, the ScenePack settings, the split by
// translucency, geometry binding and lookup by name.
#include <gtest/gtest.h>

#include "datastore/progress.h"
#include "scene/scene_library.h"
#include "src/resources/resource_fixture.h"
#include "support/geometry_writer.h"
#include "support/record_fixtures.h"
#include "support/scene_writer.h"

using namespace testsupport;
using namespace scene;
using restest::Bytes;

namespace {

class Recorder : public ProgressSink {
 public:
  // Keeps each percentage in call order, repeats included, so a test can compare the exact
  // sequence.
  void Draw(int percent) override { values.push_back(percent); }
  std::vector<int> values;
};

class SceneLibraryTest : public restest::ResourceTest {
 protected:
  void TearDown() override {
    // The library goes first, while everything the base fixture set up still exists.
    SceneLibrary::DestroyInstance();
    ResourceTest::TearDown();
  }

  SceneLibrary& Load(const restest::FileMap& files, Recorder* progress = nullptr) {
    // A test may call Load several times. Each call destroys the previous library, so references
    // from an earlier call must not be used afterwards.
    SceneLibrary::DestroyInstance();
    table_ = restest::MakeFiles(files);
    SceneLibrary* library = SceneLibrary::CreateInstance();
    library->LoadScenes(*table_, progress);
    return *library;
  }

  // Held by the fixture so that the files outlive the Load call and stay available to the library
  // during the test.
  std::unique_ptr<DataFiles> table_;
};

std::vector<uint8_t> MinimalScene() {
  SceneWriter w;
  w.Object(5, "cam", kNoIndex, CameraBody(1));
  w.Object(0, "root", kNoIndex, GroupBody());
  return w.Build();
}

std::vector<uint8_t> SceneList(const RecordEntries& scenes) {
  // Works on a copy, adds the type entry a scene list needs, and sorts by key in byte order, so
  // capitals come before small letters.
  RecordEntries entries = scenes;
  entries.emplace_back("Type", "SceneList");
  std::sort(entries.begin(), entries.end());
  return Bytes(RecordText(entries));
}

// Unlike SceneList this adds no type entry, and it returns text, so one record can be nested as a
// value inside another.
std::string Record(RecordEntries entries) {
  std::sort(entries.begin(), entries.end());
  return RecordText(entries);
}

TEST_F(SceneLibraryTest, KeysBecomeScenesWithProgress) {
  Recorder progress;
  // The key is "Types" but the file is "types": file lookup disregards case, while FindScene does
  // not.
  SceneLibrary& library =
      Load({{"scenes.bin", SceneList({{"intro.scn", ""}, {"outro.scn", ""}, {"Types", ""}})},
            {"intro.scn", MinimalScene()},
            {"outro.scn", MinimalScene()},
            {"types", MinimalScene()}},
           &progress);
  EXPECT_EQ(library.scenes().size(), 3u);
  ASSERT_NE(library.FindScene("Types"), nullptr) << "only the exact key Type is passed over";
  ASSERT_NE(library.FindScene("intro.scn"), nullptr);
  EXPECT_EQ(library.FindScene("Intro.scn"), nullptr);
  EXPECT_EQ(library.FindScene("intro.scn")->params.filename, "intro.scn");
  // Keys in byte order: Type, Types, intro.scn, outro.scn (n = 4): 25 x 4 / 10, 50 x 4 / 10, 75 x 4 / 10.
  EXPECT_EQ(progress.values, (std::vector<int>{10, 20, 30}));

  Recorder two;
  Load({{"scenes.bin", SceneList({{"intro.scn", ""}, {"outro.scn", ""}})},
        {"intro.scn", MinimalScene()},
        {"outro.scn", MinimalScene()}},
       &two);
  // Type counts as a key but reports nothing, so n is 3 here: 33 x 4 / 10 = 13 and 66 x 4 / 10 =
  // 26 in whole numbers.
  EXPECT_EQ(two.values, (std::vector<int>{13, 26}));

  // A list of another type is ignored as a whole, and so is a missing one; neither makes loading
  // throw.
  const restest::FileMap foreign = {{"scenes.bin", Bytes(RecordText({{"Type", "Other"}, {"a.scn", ""}}))}};
  EXPECT_TRUE(Load(foreign).scenes().empty());
  EXPECT_TRUE(Load({}).scenes().empty());
}

TEST_F(SceneLibraryTest, ScenePackSettings) {
  SceneWriter w;
  // Two materials share a name on purpose, since settings are matched by name.
  w.Material("metal").Material("metal").Material("wood", {1, 1, 1}, {1, 1, 1}, "wood.png");
  w.Object(5, "cam", kNoIndex, CameraBody(1));
  w.Object(2, "a", kNoIndex, MeshBody(0, 0, "a.geo"));
  w.Object(2, "b", kNoIndex, MeshBody(0, 1, "a.geo"));
  w.Object(2, "c", kNoIndex, MeshBody(0, 2, "a.geo"));
  w.Object(7, "beam", kNoIndex, MappedBody(1));
  w.Object(11, "sparks", kNoIndex, ParticlesBody(0, 2, {}));
  w.Object(11, "smoke", kNoIndex, ParticlesBody(0, 2, {}));

  MATERIALPARAMS metal;
  metal.orig_name = "metal";
  metal.material_type = 9;
  metal.translucency_type = 1;
  // No material in the scene has this name, so the entry must be passed over without harm.
  MATERIALPARAMS stranger;
  stranger.orig_name = "stranger";
  MAPPEDLIGHTPARAMS light;
  light.texture = "cone.dds";
  light.light_type = 3;
  PARTICLESPARAMS sparks;
  sparks.max_particles = 7;
  sparks.birth_rate = 12;
  // The file name in here must lose to the key in the scene list, and ambient_color is left out on
  // purpose.
  const std::string params = Record({{"Type", "Scene"},
                                     {"filename", "ignored.scn"},
                                     {"fog_percentage", HexBytes(int32_t(40))},
                                     {"bg_color", HexBytes(0xFF102030u)}});
  // Materials are keyed by name, lights and particle systems by position. Light "1" has no
  // counterpart in the scene, and the second particle system has no entry.
  const std::string pack = Record({
      {"Type", "ScenePack"},
      {"Params", params},
      {"Materials", Record({{"metal", metal.Pack()}, {"stranger", stranger.Pack()}})},
      {"MappedLights", Record({{"0", light.Pack()}, {"1", light.Pack()}})},
      {"ParticleSystems", Record({{"0", sparks.Pack()}})},
  });

  MeshFixture mesh;
  // A single triangle, shared by all three meshes.
  mesh.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  mesh.normalXY = {{0, 0}, {0, 0}, {0, 0}};
  mesh.texCoords = {{0, 0}, {1, 0}, {0, 1}};
  SceneLibrary& library = Load({{"scenes.bin", SceneList({{"s.scn", pack}})}, {"s.scn", w.Build()}, {"a.geo", mesh.File()}});
  const Scene& scene = *library.FindScene("s.scn");

  EXPECT_EQ(scene.params.filename, "s.scn");
  EXPECT_EQ(scene.params.fog_percentage, 40);
  EXPECT_EQ(scene.params.bg_color, 0xFF102030u);
  // A settings record of the right type replaces the defaults entirely; the default 0x00404040
  // survives only when the record is foreign, as the next test shows.
  EXPECT_EQ(scene.params.ambient_color, 0u) << "missing numbers read as 0";
  EXPECT_EQ(scene.materials[0]->material_type, 9);
  EXPECT_EQ(scene.materials[1]->material_type, 9) << "both materials of that name";
  EXPECT_EQ(scene.materials[2]->texture1, "wood.png");
  EXPECT_EQ(scene.mappedLights.at(0)->params.texture, "cone.dds");
  EXPECT_EQ(scene.mappedLights[0]->params.light_type, 3);
  EXPECT_EQ(scene.particleSystems.at(0)->params.max_particles, 7);
  EXPECT_FLOAT_EQ(scene.particleSystems[0]->params.birth_rate, 12.0f);
  EXPECT_EQ(scene.particleSystems[1]->params.max_particles, 100) << "no entry: defaults";

  std::vector<std::string> opaque, translucent;
  for (auto* o : scene.opaqueObjects) opaque.push_back(o->name);
  for (auto* o : scene.translucentObjects) translucent.push_back(o->name);
  EXPECT_EQ(opaque, (std::vector<std::string>{"c", "sparks", "smoke"}));
  // Objects a and b are translucent only because the pack gave "metal" a translucency type, so the
  // split has to come after the settings are applied. Within each list the file order is kept.
  EXPECT_EQ(translucent, (std::vector<std::string>{"a", "b", "beam"}));

  // Geometry is built after all scenes and bound to every drawable; materials learn the bone counts.
  auto* c = dynamic_cast<GeomObject*>(scene.opaqueObjects[0]);
  ASSERT_NE(c->geometry, nullptr);
  // The same pointer as in the library: meshes naming one file share its geometry.
  EXPECT_EQ(c->geometry, library.geometry().Find("a.geo"));
  EXPECT_EQ(c->geometry->indexCount, 3u);
  EXPECT_EQ(scene.materials[2]->boneUse, 1u);
  EXPECT_FALSE(scene.materials[2]->stateBlock.valid) << "blocks are dropped after loading";
}

TEST_F(SceneLibraryTest, ForeignParamsKeepDefaultsAndInvalidationDropsBlocks) {
  // The pack itself is valid, but its Params record has another type and must be ignored.
  const std::string pack = Record({{"Type", "ScenePack"}, {"Params", Record({{"Type", "Other"}})}});
  SceneLibrary& library = Load({{"scenes.bin", SceneList({{"a.scn", pack}})}, {"a.scn", MinimalScene()}});
  Scene& scene = *library.FindScene("a.scn");
  EXPECT_EQ(scene.params.fog_percentage, 100);
  EXPECT_EQ(scene.params.bg_color, 0u);
  EXPECT_EQ(scene.params.ambient_color, 0x00404040u);

  // Loading leaves no valid state block behind, so one is built by hand to give the invalidation
  // something to drop.
  auto material = std::make_unique<SceneMaterial>();
  material->BuildStateBlock(0);
  ASSERT_TRUE(material->stateBlock.valid);
  scene.materials.push_back(std::move(material));
  // Cleared first, so that true below can only come from InvalidateAllScenes.
  scene.rebuildStateBlocks = false;
  library.InvalidateAllScenes();
  EXPECT_FALSE(scene.materials.back()->stateBlock.valid);
  EXPECT_TRUE(scene.rebuildStateBlocks);
}

}  // namespace
