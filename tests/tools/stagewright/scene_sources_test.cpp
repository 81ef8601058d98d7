// Readable scene and geometry sources: byte-exact round trips, the shape authors read and
// write, mistakes reported with their place, and a source folder that builds and decompiles.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdlib>

#include "geometry/geometry_data.h"
#include "geometry/geometry_writer.h"
#include "geometry_source.h"
#include "record_json.h"
#include "scene_source.h"
#include "support/geometry_writer.h"
#include "support/rar_fixtures.h"
#include "support/record_fixtures.h"
#include "support/scene_writer.h"

namespace {

using namespace testsupport;
using stagewright::Json;

// Every object kind, with controllers in each of their forms and records bent the ways a
// file may legally be: extra bytes inside a record, duplicate names, references past the
// lists, an Euler order, a component-form header with unusual low bits, negative zero.
SceneData EveryKindScene() {
  SceneWriter w;
  w.sceneLength = 4321;
  ControllerBytes opacity;
  // A controller is a header byte, a 16-bit key count, the key times, then the keys. Each key
  // starts with its own kind, so one controller can mix them; kind 0 reads back as "bezier".
  opacity.U8(0).U16(2).Times({0, 500}).ScalarKey(0, 1.0f, 0.25f, 0.75f).ScalarKey(2, 0.5f);
  w.Material("brick", {200, 100, 50}, {20, 10, 5}, "brick.png", opacity.bytes);
  // Two materials share this name, so a reference to either has to stay a number in the JSON. The
  // two bytes at the end belong to no field and come back as the "extra" string "DEAD".
  w.Material("twin", {1, 2, 3}, {4, 5, 6}, "", EmptyScalar(), 1, {0xDE, 0xAD});
  w.Material("twin");

  ControllerBytes moving;  // key form, linear then hermite with shape vectors
  // -0.0f equals 0 as a number and differs only in its sign bit, so it takes a comparison of bytes
  // to show that the JSON text kept it.
  moving.U8(1).U16(2).Times({0, 1000}).VectorKey(3, {0, 0, 0}, {1, 2, 3}, {-0.0f, 0, 0}).VectorKey(2, {2, 0, 0});
  ControllerBytes turning;  // component form with Euler order 5
  // The three parts are x, y and z. The header 0x52 carries the order 5 in its high four bits. The
  // z part has no keys but a header of 0x30, which must survive even with no key beside it.
  turning.U8(0x52).Append(ControllerBytes().U8(0).U16(2).Times({0, 800}).ScalarKey(2, 0).ScalarKey(2, 1.5f))
      .Append(ControllerBytes().ConstantScalar(0.25f)).Append(ControllerBytes().U8(0x30).U16(0));
  ControllerBytes odd;  // component form with low bits 7, high bits set on a scale
  odd.U8(0x97).Append(ControllerBytes().ConstantScalar(2)).Append(ControllerBytes().ConstantScalar(2))
      .Append(ControllerBytes().ConstantScalar(2));
  SceneBytes animated;
  // The order is position, rotation, scale. A camera's set, built below, has a single roll
  // controller in the middle place instead of a rotation.
  animated.Add(moving.bytes).Add(turning.bytes).Add(odd.bytes);
  ControllerBytes roll;
  roll.U8(0).U16(2).Times({0, 100}).ScalarKey(1, 0).ScalarKey(1, 0.5f);
  SceneBytes rolling;
  rolling.Add(ControllerBytes().ConstantVector(0, 2, -10).bytes).Add(roll.bytes).Add(EmptyVector());

  RestPoseFields rest;
  rest.position = {1, 2, 3};
  rest.axis = {0, 1, 0};
  rest.angle = 0.5f;
  rest.scale = {2, 2, 2};
  // The first argument is the kind of object. Indices used as parent, target, bone or link count
  // these calls from 0, so 1 means "aim" throughout and "tail" is 13. Inserting an object shifts
  // those numbers and the positions that ReadsAsAuthorsWriteIt looks up.
  w.Object(5, "eye", kNoIndex, CameraBody(1, 0.9f, 500, rolling.bytes, ControllerBytes().ConstantScalar(0.7f).bytes), rest);
  w.Object(0, "aim", kNoIndex, GroupBody(animated.bytes));
  w.Object(2, "wall", 1, MeshBody(1, 0, "wall.geo", animated.bytes));
  // 0xFFFF in place of a material index means no material of its own, so the JSON leaves the key
  // out.
  w.Object(2, "same", 1, MeshBody(2, 0xFFFF, "wall.geo"));
  w.Object(2, "same", 77, MeshBody(0, 1, "other.geo"));  // a parent past the list: kept as a number
  BoneFields bone;
  bone.object = 1;
  bone.translation = {0.5f, 0, 0};
  // The second bone keeps the defaults of BoneFields, so a bone with nothing filled in makes the
  // trip as well.
  w.Object(3, "skin", 1, SkinBody(2, 9, "skin.geo", {bone, BoneFields{}}));
  w.Object(4, "flare", 1, BillboardBody(1, 0, 2, 4));
  w.Object(6, "bulb", 1, OmniBody({1, 0.5f, 0.25f}, EmptyTM(), ControllerBytes().U8(1).U16(2).Times({0, 10})
                                                                 .VectorKey(1, {1, 1, 1}).VectorKey(1, {0, 0, 0}).bytes));
  w.Object(7, "projector", kNoIndex, MappedBody(1, 0.6f));
  w.Object(8, "spot", kNoIndex, SpotBody(1, 0.3f, 0.6f, {1, 1, 1}, rolling.bytes));
  w.Object(9, "sun", kNoIndex, DirectionalBody(kNoIndex));
  w.Object(10, "wind", kNoIndex, ForceBody(3));
  // The list holds objects 0 to 13, so link 14 points one past its end and must stay a number,
  // while link 1 can become "aim".
  w.Object(11, "smoke", kNoIndex, ParticlesBody(0, 0, {14, 1}));
  w.Object(0, "tail", kNoIndex, GroupBody(), rest);
  SceneData bytes = w.Build();
  return bytes;
}

// Goes through the text and not just the Json value, so the printing and parsing of numbers are
// tested along with the field mapping.
std::vector<uint8_t> RoundTrip(const std::vector<uint8_t>& bytes) {
  const std::string text = stagewright::WriteJson(stagewright::SceneFileToJson(bytes));
  return stagewright::SceneJsonToFile(stagewright::ParseJson(text));
}

TEST(SceneSource, EveryRecordAndFieldComesBackByteForByte) {
  SceneWriter plain;
  plain.Material("m");
  plain.Object(5, "camera", kNoIndex, CameraBody(1));
  plain.Object(0, "aim", kNoIndex, GroupBody());
  SceneWriter extra;  // an object record longer than its fields
  extra.Object(0, "padded", kNoIndex, GroupBody(EmptyTM()));
  // The sum is 1 byte for the kind, 7 for "padded" with its closing zero, 2 for the parent, 40 for
  // the ten floats of the rest pose, 9 for three empty controllers and 4 to spare: 63 in all.
  extra.DeclareLastSize(uint32_t(1 + 7 + 2 + 40 + 9 + 4));
  SceneData padded = extra.Build();
  // The padded object is the last record, so bytes appended to the file fall inside the size it
  // declared. Without that size they would be trailing data, which the reader refuses.
  padded.insert(padded.end(), {9, 8, 7, 6});

  for (const SceneData& scene : {EveryKindScene(), plain.Build(), padded}) {
    const SceneData back = RoundTrip(scene);
    ASSERT_EQ(back.size(), scene.size());
    EXPECT_EQ(back, scene);
  }
}

TEST(SceneSource, ReadsAsAuthorsWriteIt) {
  const Json scene = stagewright::SceneFileToJson(EveryKindScene());
  EXPECT_EQ(scene["length"], 4321);
  const Json& objects = scene["objects"];
  EXPECT_EQ(objects[0]["kind"], "camera");
  EXPECT_EQ(objects[0]["target"], "aim");  // unique names stand for indices
  // A controller holding one constant is written as the bare value, not as a list of keys.
  EXPECT_EQ(objects[0]["position"], Json::parse("[0, 2, -10]"));
  // The stored float 0.7f widens to about 0.69999999 as a double, so this holds only if the writer
  // picks the short decimal that reads back as the same float.
  EXPECT_EQ(objects[0]["fov_controller"], 0.7);
  EXPECT_EQ(objects[2]["parent"], "aim");
  EXPECT_EQ(objects[2]["material"], "brick");
  EXPECT_EQ(objects[2]["euler_order"], 5);
  EXPECT_EQ(objects[2]["rotation"]["y"], 0.25);
  EXPECT_EQ(objects[3].count("material"), 0u);  // 0xFFFF: the default material
  EXPECT_EQ(objects[4]["parent"], 77);
  EXPECT_EQ(objects[4]["material"], 1);  // "twin" names two materials
  EXPECT_EQ(objects[5]["bones"][0]["object"], "aim");
  EXPECT_EQ(objects[12]["links"], Json::parse("[14, \"aim\"]"));
  EXPECT_EQ(scene["materials"][1]["extra"], "DEAD");
  EXPECT_EQ(scene["materials"][0]["opacity"][0]["type"], "bezier");
}

TEST(SceneSource, FilesWithoutAFaithfulFormAreRefused) {
  SceneWriter shortRecord;  // the next record would start inside this one's fields
  shortRecord.Object(0, "a", kNoIndex, GroupBody());
  // Ten bytes cannot hold even the 40 bytes of the rest pose, so the declared size contradicts the
  // fields.
  shortRecord.DeclareLastSize(10);
  SceneWriter unknown;
  // The kinds used in EveryKindScene end at 11, so 12 has no name to be written under.
  unknown.Object(12, "a", kNoIndex, GroupBody());
  SceneData trailing = SceneWriter().Build();
  // One byte after a complete scene belongs to no record, so the JSON would have nowhere to keep
  // it.
  trailing.push_back(0);
  SceneData cut = EveryKindScene();
  cut.resize(cut.size() / 2);
  for (const SceneData& bytes : {shortRecord.Build(), unknown.Build(), trailing, cut})
    EXPECT_THROW(stagewright::SceneFileToJson(bytes), std::runtime_error);
}

TEST(SceneSource, MistakesNameTheirPlace) {
  struct Case {
    const char* json;
    const char* place;
    const char* message;
  };
  // A place is a path of keys and indices from 0, so "/objects/0/colour/2" is the third number of
  // the first object's colour. A missing key has no value to point at, so its place is the object
  // that lacks it.
  const Case cases[] = {
      {R"({"objects": [{"kind": "lamp"}]})", "/objects/0/kind", "expected one of"},
      {R"({"objects": [{"kind": "mesh", "name": "m"}]})", "/objects/0", "\"geometry\" missing"},
      {R"({"objects": [{"kind": "group", "parent": "nobody"}]})", "/objects/0/parent", "no object is named \"nobody\""},
      {R"({"objects": [{"kind": "group", "name": "a"}, {"kind": "group", "name": "a"}, {"kind": "group", "parent": "a"}]})",
       "/objects/2/parent", "more than one object is named \"a\""},
      {R"({"objects": [{"kind": "group", "position": [{"time": 0, "type": "cubic", "value": [0, 0, 0]}]}]})",
       "/objects/0/position/0/type", "expected \"bezier\""},
      {R"({"objects": [{"kind": "group", "position": [1, 2]}]})", "/objects/0/position", "expected [x, y, z]"},
      {R"({"objects": [{"kind": "camera", "rotation": [0, 0, 0]}]})", "/objects/0/rotation", "unknown key"},
      {R"({"objects": [{"kind": "omni", "colour": [1, 1, "x"]}]})", "/objects/0/colour/2", "expected a number"},
      {R"({"materials": [{"name": "m", "diffuse": "red"}]})", "/materials/0/diffuse", "#RRGGBB"},
      {R"({"materials": [{"name": "m", "opacity": {"header": 1, "keys": []}}]})", "/materials/0/opacity/header",
       "low four bits"},
      {R"({"objects": [{"kind": "group", "rest": {"angle": "a"}}]})", "/objects/0/rest/angle", "expected a number"},
      {R"({"length": -1})", "/length", "out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    try {
      stagewright::SceneJsonToFile(stagewright::ParseJson(c.json));
      // Reached only when the source was taken without an exception. An exception of another type
      // is not caught below and ends the whole test as a failure, leaving the later cases unrun.
      ADD_FAILURE() << "accepted";
    } catch (const stagewright::PlaceError& e) {
      EXPECT_EQ(e.place(), c.place);
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

GeometryData SampleMesh(int weightCount) {
  GeometryData g;
  g.name = "sample";
  g.faceSize = 4;
  g.positions = {{0, 0, 0}, {1.5f, 0, 0}, {1.5f, -2, 0.1f}, {0, 2, 0}, {3, 3, 3}};
  // These are of unit length, for example 0.36 + 0.64 = 1 for the second.
  g.normals = {{0, 0, -1}, {0.6f, 0, 0.8f}, {0, -1, 0}, {0.48f, 0.6f, -0.64f}, {1, 0, 0}};
  g.texCoords = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0.5f, 0.25f}};
  g.colours = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, 1}, {0.5f, 0.5f, 0.5f, 1}};
  g.weightCount = weightCount;
  if (weightCount) g.weights = {{1, 0, 0}, {0.5f, 0.5f, 0}, {0.2f, 0.3f, 0.5f}, {0, 0, 1}, {0, 1, 0}};
  // Clears the weights past the count: with a count of 2, {0.2, 0.3, 0.5} becomes {0.2, 0.3, 0}.
  // With a count of 0 the list is empty and nothing happens.
  for (auto& w : g.weights)
    for (int i = weightCount; i < 3; ++i) w[size_t(i)] = 0;
  // Eight indices at a face size of 4 make two faces, 0 1 2 3 and 1 4 2 3.
  g.indices = {0, 1, 2, 3, 1, 4, 2, 3};
  return g;
}

TEST(MeshSource, GeometryFilesComeBackByteForByte) {
  struct Case {
    int weights;
    GeometryWriteOptions options;
  };
  GeometryWriteOptions quantised;
  quantised.quantise = true;
  quantised.subdivisionLevel = 2;
  GeometryWriteOptions ranged;
  ranged.quantise = true;
  // The ranges leave room for the sample, whose largest coordinate is 3 and largest texture
  // coordinate 1.
  ranged.positionRange = 8;
  ranged.texCoordRange = 4;
  for (const Case& c : {Case{0, {}}, Case{3, {}}, Case{2, quantised}, Case{1, ranged}}) {
    // The comparison is between files, not with the sample mesh, because quantising may round the
    // values. What counts is that the text rebuilds the stored bytes.
    const std::vector<uint8_t> file = WriteGeometry(SampleMesh(c.weights), c.options);
    const std::string text = stagewright::DescribeGeometryFile(file);
    EXPECT_EQ(stagewright::BuildMeshSource(text), file) << text;
  }
  // Without indices the faces are consecutive vertices, and the face size must be kept.
  GeometryData loose = SampleMesh(0);
  loose.indices.clear();
  // Each list drops its fifth entry so that they stay equally long and the four vertices left make
  // exactly one face.
  loose.positions.resize(4), loose.normals.resize(4), loose.texCoords.resize(4), loose.colours.resize(4);
  const std::vector<uint8_t> file = WriteGeometry(loose);
  EXPECT_EQ(stagewright::BuildMeshSource(stagewright::DescribeGeometryFile(file)), file);
}

TEST(MeshSource, MistakesNameTheirLine) {
  // A mistake within one line gives its number. A face naming vertices 1 and 2 where only vertex 0
  // exists, or two normals for one vertex, shows only when the lines are taken together, so the
  // place is the whole file.
  const std::pair<const char*, const char*> cases[] = {
      {"vertex 0 0 0\nvertex 1 x 0\n", "line 2"},
      {"vertex 0 0 0\nface 0 1 2\n", "the whole file"},
      {"positionrange 0\nvertex 0 0 0\n", "line 1"},
      {"vertex 0 0 0\nnormal 0 0 1\nnormal 0 0 1\n", "the whole file"},
  };
  for (const auto& [text, place] : cases) {
    SCOPED_TRACE(text);
    try {
      stagewright::BuildMeshSource(text);
      ADD_FAILURE() << "accepted";
    } catch (const stagewright::PlaceError& e) {
      EXPECT_EQ(e.place(), place) << e.what();
    }
  }
}

// Runs the tool inside dir, so arguments can use short relative names. Normal output is dropped;
// the errors are replaced on each run and copied out only when err is given. Returns -1 if the
// tool did not exit normally.
int Tool(const TempDir& dir, const std::string& args, std::string* err = nullptr) {
  const auto errPath = dir / "stderr.txt";
  const std::string command = std::string("cd '") + dir.path().string() + "' && '" + STAGEWRIGHT_PATH + "' " + args +
                              " >/dev/null 2>'" + errPath.string() + "'";
  const int status = std::system(command.c_str());
  if (err) {
    const auto bytes = ReadBytes(errPath);
    err->assign(bytes.begin(), bytes.end());
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SceneSource, FolderBuildsDecompilesAndRenders) {
  TempDir dir;
  const auto src = dir / "src";
  std::filesystem::create_directories(src);
  WriteBytes(src / "scenes.json", Bytes(R"({"room.scn": {}})"));
  WriteBytes(src / "room.scn.scene.json", Bytes(R"({
  "length": 1000,
  "materials": [{"name": "white", "diffuse": "#FFFFFF", "ambient": "#FFFFFF"}],
  "objects": [
    {"kind": "camera", "name": "camera", "target": "aim", "fov": 0.785398, "far": 100, "position": [0, 0, -5]},
    {"kind": "group", "name": "aim"},
    {"kind": "mesh", "name": "cube", "material": "white", "geometry": "box.geo"},
    {"kind": "directional", "name": "sun", "target": "aim", "colour": [1, 1, 1], "position": [0, 0, -5]}
  ]
})"));
  const std::string box = stagewright::DescribeGeometryFile(BoxMesh(0.5f, 0.5f, 0.5f, "box.geo").File());
  WriteBytes(src / "box.geo.mesh", Bytes(box));

  ASSERT_EQ(Tool(dir, "build src -o demo"), 0);
  ASSERT_EQ(Tool(dir, "decompile demo -o back"), 0);
  EXPECT_TRUE(std::filesystem::exists(dir / "back" / "room.scn.scene.json"));
  EXPECT_EQ(ReadBytes(dir / "back" / "box.geo.mesh"), Bytes(box));
  // Takes the source folder itself, not the built demo, so the readable files must also load
  // directly.
  ASSERT_EQ(Tool(dir, "render-frame src room.scn --size 32x32 -o frame.png"), 0);

  // A scene naming a geometry the folder lacks, and a mistake inside a mesh.
  WriteBytes(src / "box.geo.mesh", Bytes("vertex 0 0 0\nuv 0\n"));
  std::string err;
  EXPECT_EQ(Tool(dir, "build src -o demo2", &err), 1);
  EXPECT_NE(err.find("box.geo.mesh: line 2: uv takes 2 numbers"), std::string::npos) << err;
  // The cube still names box.geo. It is the third object, hence index 2 in the expected place.
  std::filesystem::remove(src / "box.geo.mesh");
  EXPECT_EQ(Tool(dir, "build src -o demo2", &err), 1);
  EXPECT_NE(err.find("room.scn.scene.json: /objects/2/geometry: names \"box.geo\", which is not in the folder"),
            std::string::npos)
      << err;
}

}  // namespace
