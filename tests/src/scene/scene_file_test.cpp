// The scene file reader: its messages with their ids, the built-in materials, mapped-light
// bits, render flags, links between objects, and mutated files.
#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <random>

#include "scene/scene.h"
#include "src/resources/resource_fixture.h"
#include "support/scene_writer.h"

using namespace testsupport;
using namespace scene;

namespace {

// Camera 0 looks at object 1, a plain root.
SceneWriter Minimal() {
  // Ids follow writing order: the camera is object 0 and the root object 1, so the first object a
  // test appends gets id 2.
  SceneWriter w;
  w.Object(5, "cam", kNoIndex, CameraBody(1));
  w.Object(0, "root", kNoIndex, GroupBody());
  return w;
}

// The id is printed as a signed decimal, so a magic of 0xFFFFFFFE shows as -2 and a version of
// 0x241 as 577. The file name is fixed because LoadError gives every scene that name.
std::string Damage(const std::string& message, long id) {
  return "Scene \"test.scn\" is damaged\r\n" + message + " (id " + std::to_string(id) + ")";
}

// The text of what loading threw, or "" when it loaded.
std::string LoadError(const SceneData& bytes, Scene* into = nullptr) {
  // Callers that only want the message load into a throwaway scene; those that go on to inspect
  // the result pass their own.
  Scene local;
  Scene& scene = into ? *into : local;
  scene.params.filename = "test.scn";
  try {
    LoadSceneBytes(scene, bytes, nullptr, "");
  } catch (const std::string& text) {
    // The two kinds of text are returned unchanged, so a test can compare the whole message.
    return text;
  } catch (const char* text) {
    return text;
  } catch (const std::exception& e) {
    // The prefix sets library exceptions, such as a failed allocation or a bad index, apart from
    // the reader's own messages. MutatedFilesFailWithAMessage searches for exactly this prefix.
    return std::string("std::exception: ") + e.what();
  }
  return "";
}

// ASSERT_EQ needs a void function and on failure leaves only this helper; the calling test carries
// on with whatever was loaded.
void Load(Scene& scene, const SceneWriter& w) { ASSERT_EQ(LoadError(w.Build(), &scene), ""); }

class SceneFileTest : public restest::ResourceTest {};

TEST_F(SceneFileTest, EveryMessageWithItsId) {
  struct Case {
    const char* what;
    // Applied to a fresh Minimal() scene, so it need only make the one change under test.
    std::function<void(SceneWriter&)> bend;
    std::string expected;
  };
  // Appended objects start at id 2. A parent of 3 is therefore one past the end when one object is
  // added, but a real object when two are, which is how the two-object cycle is made. In that
  // cycle the lower id, 2, is reported. Magic and version put the value read in place of an id,
  // and a bad material reports its own index. The last three cases fail while raw data is being
  // read, and their messages carry neither file name nor id.
  const std::vector<Case> cases = {
      {"magic", [](SceneWriter& w) { w.magic = 0xFFFFFFFE; }, Damage(kUnrecognizedFormat, -2)},
      {"version", [](SceneWriter& w) { w.version = 0x241; }, Damage(kUnsupportedVersion, 577)},
      {"material kind",
       [](SceneWriter& w) { w.Material("a").Material("b", {1, 2, 3}, {1, 2, 3}, "", EmptyScalar(), 2); },
       Damage(kMaterialExpected, 1)},
      {"kind 12", [](SceneWriter& w) { w.Object(12, "x", kNoIndex, {}); }, Damage("Unrecognized object 0C", 2)},
      {"kind 1", [](SceneWriter& w) { w.Object(1, "x", kNoIndex, {}); }, Damage(kObjectExpected, 2)},
      {"parent = objectCount", [](SceneWriter& w) { w.Object(0, "x", 3, GroupBody()); }, Damage(kBadParent, 2)},
      {"target", [](SceneWriter& w) { w.Object(9, "sun", kNoIndex, DirectionalBody(7)); }, Damage(kBadTarget, 2)},
      {"own parent", [](SceneWriter& w) { w.Object(0, "x", 2, GroupBody()); }, Damage(kParentCycle, 2)},
      {"two-object cycle",
       [](SceneWriter& w) { w.Object(0, "x", 3, GroupBody()).Object(0, "y", 2, GroupBody()); },
       Damage(kParentCycle, 2)},
      {"bone index",
       [](SceneWriter& w) { w.Object(3, "skin", kNoIndex, SkinBody(0, 0, "s.geo", {{1}, {9}})); },
       Damage(kBadBone, 2)},
      {"five bones",
       [](SceneWriter& w) { w.Object(3, "skin", kNoIndex, SkinBody(0, 0, "s.geo", {{1}, {1}, {1}, {1}, {1}})); },
       Damage(kTooManyBones, 2)},
      {"particle link", [](SceneWriter& w) { w.Object(11, "p", kNoIndex, ParticlesBody(0, 0, {1, 3})); },
       Damage(kBadLink, 2)},
      {"truncated", [](SceneWriter& w) { w.objectCount = 3; }, "Damaged data"},
      {"controller header",
       [](SceneWriter& w) { w.Material("m", {0, 0, 0}, {0, 0, 0}, "", SceneData{5, 0, 0}); }, "Invalid 1D controller"},
      {"TM header", [](SceneWriter& w) { w.Object(0, "x", kNoIndex, SceneData{0, 0, 0}); }, "Invalid 3D controller"},
  };
  for (const Case& c : cases) {
    SceneWriter w = Minimal();
    c.bend(w);
    // The whole text is compared, so a changed id or line break fails as well as a changed
    // message.
    EXPECT_EQ(LoadError(w.Build()), c.expected) << c.what;
  }

  // Minimal() has a camera, so this scene is written by hand. The fault belongs to no single
  // object and the id is -1.
  SceneWriter noCamera;
  noCamera.Object(0, "root", kNoIndex, GroupBody());
  EXPECT_EQ(LoadError(noCamera.Build()), Damage(kNoCameras, -1));

  // An empty file table makes the lookup itself fail, before any scene bytes are read.
  auto files = restest::MakeFiles({});
  GeometryLibrary geometry;
  Scene scene;
  scene.params.filename = "missing.scn";
  try {
    LoadSceneFile(scene, *files, geometry, "");
    // Without this line a load that wrongly succeeded would skip the catch block and the test
    // would pass.
    ADD_FAILURE() << "loaded";
  } catch (const std::string& text) {
    EXPECT_EQ(text, "Cannot open scene file \"missing.scn\"");
  }
}

TEST_F(SceneFileTest, MaterialsFromRecordsAndTheBuiltInOnes) {
  struct Case {
    const char* what;
    std::function<void(SceneWriter&)> add;
    // Expected names in index order: the file's own materials first, then the built-in ones that
    // were kept.
    std::vector<std::string> names;
  };
  // With two records in the file, the volumetric material takes index 2 and the default one index
  // 3. That is why material 2 in the billboard case means the volumetric one. Using only the
  // default keeps both, so it stays at index 3.
  const std::vector<Case> cases = {
      {"nothing uses a built-in one", [](SceneWriter&) {}, {"wood", "metal"}},
      {"fallback index 0xFFFF keeps both",
       [](SceneWriter& w) { w.Object(2, "box", 1, MeshBody(0, 0xFFFF, "box.geo")); },
       {"wood", "metal", "<Volumetric Lights>", "<Default>"}},
      {"a mapped light keeps the volumetric one",
       [](SceneWriter& w) { w.Object(7, "beam", kNoIndex, MappedBody(1)); },
       {"wood", "metal", "<Volumetric Lights>"}},
      {"explicit use of the volumetric index keeps it",
       [](SceneWriter& w) { w.Object(4, "glow", kNoIndex, BillboardBody(0, 2, 1, 1)); },
       {"wood", "metal", "<Volumetric Lights>"}},
  };
  for (const Case& c : cases) {
    SceneWriter w = Minimal();
    w.Material("wood", {10, 20, 30}, {40, 50, 60}, "wood.png").Material("metal");
    c.add(w);
    Scene scene;
    Load(scene, w);
    std::vector<std::string> names;
    for (const auto& m : scene.materials) names.push_back(m->orig_name);
    EXPECT_EQ(names, c.names) << c.what;
  }

  // One record this time, so the built-in materials move down to indices 1 and 2.
  SceneWriter w = Minimal();
  w.Material("wood", {10, 20, 30}, {40, 50, 60}, "wood.png", ControllerBytes().ConstantScalar(0.25f).bytes, 1,
             SceneData{9, 9, 9});  // trailing bytes inside the record are skipped
  // Index 7 is past the end of the list. The mesh falls back to the default material instead of
  // being refused, and this use is what keeps the built-in materials checked below.
  w.Object(2, "box", kNoIndex, MeshBody(0, 7, "box.geo"));
  Scene scene;
  Load(scene, w);
  SceneMaterial& wood = *scene.materials[0];
  // Colours are packed as alpha, red, green, blue with alpha full: 10, 20, 30 become 0A, 14, 1E.
  EXPECT_EQ(wood.diffuse, 0xFF0A141Eu);
  EXPECT_EQ(wood.ambient, 0xFF28323Cu);
  EXPECT_EQ(wood.specular, 0xFF000000u);
  EXPECT_EQ(wood.texture1, "wood.png");
  EXPECT_FLOAT_EQ(wood.opacityController.Evaluate(0), 0.25f);
  const SceneMaterial& volumetric = *scene.materials[1];
  EXPECT_EQ(volumetric.texture1, "volumetric.png");
  EXPECT_EQ(volumetric.diffuse, 0xFFFFFFFFu);
  EXPECT_EQ(volumetric.material_type, 1);
  EXPECT_EQ(volumetric.surface_type, 2);
  EXPECT_EQ(volumetric.translucency_type, 5);
  EXPECT_EQ(volumetric.translucency_base, 1);
  const SceneMaterial& fallback = *scene.materials[2];
  EXPECT_EQ(fallback.orig_name, "<Default>");
  EXPECT_EQ(fallback.texture1, "default.png");
  EXPECT_EQ(fallback.ambient, 0xFF7F7F7Fu);
  // The stored index matches the position in the list.
  EXPECT_EQ(fallback.index, 2);
  // Comparing addresses shows that the mesh points at the scene's own material and not at a copy.
  EXPECT_EQ(scene.opaqueObjects.at(0)->material, &fallback);
}

TEST_F(SceneFileTest, MappedLightBitsAndLowCaps) {
  SceneWriter w = Minimal();
  for (const char* name : {"a", "b", "c"}) w.Object(7, name, kNoIndex, MappedBody(1, 1.5f));
  Scene scene;
  Load(scene, w);
  ASSERT_EQ(scene.mappedLights.size(), 3u);
  // Bits are handed out in file order, each double the one before, starting at 32.
  EXPECT_EQ(scene.mappedLights[0]->lightBit, 32u);
  EXPECT_EQ(scene.mappedLights[1]->lightBit, 64u);
  EXPECT_EQ(scene.mappedLights[2]->lightBit, 128u);
  EXPECT_FLOAT_EQ(scene.mappedLights[0]->params.angle, 1.5f);
  // The angle is halved before the tangent is taken: 1.5 / 2 = 0.75. The tolerance covers the
  // rounding of a float against a double.
  EXPECT_NEAR(scene.mappedLights[0]->tanHalfAngle, std::tan(0.75), 1e-6);
  EXPECT_EQ(scene.mappedLights[0]->material->orig_name, "<Volumetric Lights>");

  // The display has to be set up again before the second load, because the number of blend stages
  // decides during loading whether mapped lights are listed.
  restest::SetUpDisplay(64, 64, [](gfx::Caps& caps) { caps.MaxTextureBlendStages = 1; });
  Scene low;
  Load(low, w);
  EXPECT_TRUE(low.mappedLights.empty());
  // The file has no material records, so the one material left is the volumetric one.
  EXPECT_EQ(low.materials.size(), 1u) << "the lights still keep their material";
  // Camera, root and three lights make five.
  EXPECT_EQ(low.roots.size(), 5u) << "the lights stay in the tree";
}

TEST_F(SceneFileTest, RenderFlagsFromTheFlagsByte) {
  struct Case {
    uint8_t kind;
    uint8_t flags;
    // Bits expected on top of 0x80000000, which is set in every case.
    uint32_t added;
  };
  // Flags 1 and 2 rank differently by kind. For kind 2, flag 1 wins, so 3 adds 4. For kind 4, flag
  // 2 wins, so 3 adds 2, and without flag 2 the result is 4 even when no flag is set.
  const Case cases[] = {{2, 0, 0}, {2, 1, 4}, {2, 2, 2}, {2, 3, 4}, {3, 1, 4}, {3, 2, 2},
                        {4, 0, 4}, {4, 1, 4}, {4, 2, 2}, {4, 3, 2}, {11, 0, 4}, {11, 2, 2}};
  for (const Case& c : cases) {
    SceneWriter w = Minimal();
    // Each kind has its own body layout, so the body must match the kind written below; the last
    // branch serves kind 11.
    const SceneData body = c.kind == 2   ? MeshBody(c.flags, 0, "g")
                       : c.kind == 3 ? SkinBody(c.flags, 0, "g", {})
                       : c.kind == 4 ? BillboardBody(c.flags, 0, 1, 1)
                                     : ParticlesBody(c.flags, 0, {});
    w.Object(c.kind, "x", kNoIndex, body);
    Scene scene;
    Load(scene, w);
    // The camera and the root group are not drawables, so the list holds just the object under
    // test.
    ASSERT_EQ(scene.opaqueObjects.size(), 1u);
    EXPECT_EQ(scene.opaqueObjects[0]->renderFlags, 0x80000000u | c.added)
        << "kind " << int(c.kind) << " flags " << int(c.flags);
  }
}

TEST_F(SceneFileTest, LinksParentsTargetsBonesAndParticles) {
  SceneWriter w;
  // A parent may have a higher index than its child, so links cannot be settled while records are
  // still being read in order.
  w.Object(0, "child", 2, GroupBody(), {{0, 5, 0}});                          // 0: parent comes later
  w.Object(5, "cam", kNoIndex, CameraBody(2, 0.5f, 300.0f));                  // 1
  w.Object(0, "base", kNoIndex, GroupBody(), {{10, 0, 0}});                   // 2
  w.Object(10, "wind", 2, ForceBody(0));                                      // 3: uniform
  w.Object(10, "pull", 2, ForceBody(1));                                      // 4: falloff
  // Link 4 is repeated and link 0 is a group, to show how duplicates and objects of the wrong kind
  // are treated.
  w.Object(11, "sparks", 0, ParticlesBody(0, 0, {4, 3, 4, 0}));               // 5
  w.Object(3, "skin", kNoIndex, SkinBody(1, 0, "skin.geo", {{0, {1, 2, 3}}, {2}}));  // 6
  w.Object(8, "spot", kNoIndex, SpotBody(2, 0.25f, 0.5f));                    // 7
  w.sceneLength = 4321;
  Scene scene;
  Load(scene, w);

  // Roots keep file order: cam, base, skin, spot. The other four objects have parents.
  ASSERT_EQ(scene.roots.size(), 4u);
  EXPECT_EQ(scene.roots[0]->name, "cam");
  EXPECT_EQ(scene.roots[1]->name, "base");
  const Object& base = *scene.roots[1];
  // These are child, wind and pull; sparks hangs one level lower, under child.
  ASSERT_EQ(base.children.size(), 3u);
  EXPECT_EQ(base.children[0]->name, "child");
  EXPECT_EQ(base.children[0]->parent, &base);
  EXPECT_EQ(base.children[0]->children.at(0)->name, "sparks");

  EXPECT_EQ(scene.sceneLength, 4321);
  EXPECT_EQ(scene.cameras.at(0)->target, &base);
  EXPECT_FLOAT_EQ(scene.cameras[0]->farPlane, 300.0f);
  EXPECT_FLOAT_EQ(scene.cameras[0]->fovController.Evaluate(0), 0.5f);

  Particles& sparks = *scene.particleSystems.at(0);
  // The scene length is also handed to every particle system, here the only one.
  EXPECT_EQ(sparks.sceneLength, 4321);
  EXPECT_EQ(sparks.direction->name, "pull");
  ASSERT_EQ(sparks.uniformForces.size(), 1u);
  EXPECT_EQ(sparks.uniformForces[0]->name, "wind");
  // The links were 4, 3, 4, 0, yet "pull" is listed once, and it is also the direction object
  // checked above.
  ASSERT_EQ(sparks.falloffForces.size(), 1u) << "a linked object that is no force is passed over";

  auto* skin = dynamic_cast<SkinnedObject*>(scene.roots[2].get());
  ASSERT_NE(skin, nullptr);
  // The highest bone count of any skin in the scene; the only skin here has two bones.
  EXPECT_EQ(scene.maxBones, 2);
  ASSERT_EQ(skin->bones.size(), 2u);
  EXPECT_EQ(skin->bones[0].object->name, "child");
  // The translation sits in the fourth row of the matrix, so column 1 holds y, the 2 of {1, 2, 3}.
  EXPECT_FLOAT_EQ(skin->bones[0].offset.m[3][1], 2.0f);

  auto* spot = dynamic_cast<SpotLight*>(scene.lights.at(0));
  ASSERT_NE(spot, nullptr);
  EXPECT_EQ(spot->target, &base);
  EXPECT_EQ(spot->light.Type, gfx::D3DLIGHT_SPOT);
  EXPECT_FLOAT_EQ(spot->light.Theta, 0.25f);
  EXPECT_FLOAT_EQ(spot->light.Phi, 0.5f);
  // The writer is given no falloff; the reader supplies 1.
  EXPECT_FLOAT_EQ(spot->light.Falloff, 1.0f);

  std::vector<std::string> drawables;
  for (auto* o : scene.opaqueObjects) drawables.push_back(o->name);
  // Drawables keep file order too: sparks is object 5 and skin object 6.
  EXPECT_EQ(drawables, (std::vector<std::string>{"sparks", "skin"}));
}

// Record sizes: a longer record is skipped to its end; a shorter one makes the next record
// start inside this one's fields.
TEST_F(SceneFileTest, RecordSizesDecideWhereTheNextRecordStarts) {
  SceneWriter longer = Minimal();
  // Forty filler bytes follow the known fields. If they were not skipped, the camera record would
  // be read from the middle of them.
  longer.Material("m", {1, 2, 3}, {4, 5, 6}, "", EmptyScalar(), 1, SceneData(40, 0xEE));
  Scene scene;
  Load(scene, longer);
  EXPECT_EQ(scene.materials.at(0)->orig_name, "m");

  // Declared 10 bytes: the second record starts inside the camera's rest pose and its
  // fields run on through the camera's, until a controller header is refused.
  SceneWriter shorter;
  shorter.Object(5, "cam", kNoIndex, CameraBody(1)).DeclareLastSize(10);
  shorter.Object(0, "root", kNoIndex, GroupBody());
  EXPECT_EQ(LoadError(shorter.Build()), "Invalid 3D controller");
}

// A spot or directional light cannot turn by an animated roll: the scene is refused when it
// loads, with the message the frame would otherwise stop the show with. A constant roll is fine.
TEST_F(SceneFileTest, LightsWithAnAnimatedRollAreRefused) {
  ControllerBytes roll;
  // Two keys, 0 at time 0 and 1.5 at time 1000, so the roll really changes over time.
  roll.U8(0).U16(2).Times({0, 1000}).ScalarKey(2, 0).ScalarKey(2, 1.5f);
  SceneBytes rolling;
  // The roll is the middle one of three controllers; the outer two stay empty so that nothing else
  // can cause the refusal.
  rolling.Add(EmptyVector()).Add(roll.bytes).Add(EmptyVector());
  ControllerBytes fixed;
  fixed.ConstantScalar(0.5f);
  SceneBytes still;
  still.Add(EmptyVector()).Add(fixed.bytes).Add(EmptyVector());
  // Kind 8 is the spot light and kind 9 the directional one.
  for (const uint8_t kind : {8, 9}) {
    SceneWriter w = Minimal();
    w.Object(kind, "light", kNoIndex, kind == 8 ? SpotBody(1, 0.5f, 0.7f, {1, 1, 1}, rolling.bytes)
                                                : DirectionalBody(1, {1, 1, 1}, rolling.bytes));
    EXPECT_EQ(LoadError(w.Build()), "TM controller cannot apply roll rotation because it is improperly used")
        << int(kind);
    // The same scene with a constant roll loads, which pins the refusal on the animation and not
    // on the roll being present.
    SceneWriter ok = Minimal();
    ok.Object(kind, "light", kNoIndex, kind == 8 ? SpotBody(1, 0.5f, 0.7f, {1, 1, 1}, still.bytes)
                                                 : DirectionalBody(1, {1, 1, 1}, still.bytes));
    EXPECT_EQ(LoadError(ok.Build()), "") << int(kind);
  }
}

// Mutated files load or fail with a message; never a crash, a hang or an unknown exception.
TEST_F(SceneFileTest, MutatedFilesFailWithAMessage) {
  const SceneData original = EveryKindOfObjectScene();
  // The unedited file must load, or the failures below would say nothing about the edits.
  ASSERT_EQ(LoadError(original), "");

  // A fixed seed gives the same edits on every run, so a failing round can be repeated.
  std::mt19937 random(1234);
  int loaded = 0;
  for (int round = 0; round < 3000; ++round) {
    SceneData bytes = original;
    // One to four edits per file.
    const int edits = 1 + int(random() % 4);
    for (int e = 0; e < edits; ++e) {
      // Taken from the current size, which an earlier edit may have cut.
      const size_t at = random() % bytes.size();
      // Overwrite a byte, flip one bit, or cut the file off at this position.
      switch (random() % 3) {
        case 0: bytes[at] = uint8_t(random()); break;
        case 1: bytes[at] ^= uint8_t(1u << (random() % 8)); break;
        default: bytes.resize(at); break;
      }
      // Position 0 can cut the file to nothing, and the next edit would then divide by zero.
      // Placed after the switch, this break leaves the loop.
      if (bytes.empty()) break;
    }
    const std::string error = LoadError(bytes);
    // rfind with position 0 matches only at the start of the text. Exceptions of other types are
    // not caught by LoadError and fail the test through the framework.
    EXPECT_EQ(error.rfind("std::exception", 0), std::string::npos) << error;
    if (error.empty()) ++loaded;
  }
  // Some edits must hit harmless bytes. If none loaded, the rounds would exercise only early
  // refusals.
  EXPECT_GT(loaded, 0);
}

}  // namespace
