// stagewright import: models of other tools into source folders, checked against the model
// files themselves and against the importer library's own reading of them.
#include <gtest/gtest.h>

#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#include <stb_image.h>
#include <stb_image_write.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "model_import.h"
#include "record_json.h"
#include "scene/objects.h"
#include "scene/scene.h"
#include "scene_source.h"
#include "source_folder.h"
#include "support/paths.h"
#include "support/rar_fixtures.h"

namespace {

using namespace testsupport;
using stagewright::Json;
namespace fs = std::filesystem;

// Gives no value when the shared folder or its models are absent, so the caller can choose between
// skipping the test and running with fewer cases.
std::optional<fs::path> Models() {
  auto shared = SharedDir();
  if (!shared || !fs::is_directory(*shared / "fixtures/models")) return std::nullopt;
  return *shared / "fixtures/models";
}

// This is a macro because GTEST_SKIP returns from the function it stands in, which has to be the
// test body. It also declares the variable named by its argument in that scope, an optional to be
// dereferenced with *.
#define REQUIRE_MODELS(models)                                        \
  const auto models = Models();                                       \
  if (!models) GTEST_SKIP() << "../shared/fixtures/models is absent"

struct Outcome {
  int exit;
  std::string err;
};

// The sanitizers reserve terabytes of address space, so an address-space limit is set only
// without them.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// The tool runs under an address-space limit of 8 GB, so that an import that regresses into
// eating memory fails here instead of swapping.
Outcome Tool(const fs::path& dir, const std::string& args) {
  const auto err = dir / "stderr.txt";
  const std::string command = std::string(kSanitized ? "" : "ulimit -v 8000000 && ") + "cd '" + dir.string() + "' && '" +
                              STAGEWRIGHT_PATH + "' " + args + " >/dev/null 2>'" + err.string() + "'";
  const int status = std::system(command.c_str());
  const auto bytes = ReadBytes(err);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(bytes.begin(), bytes.end())};
}

struct Png {
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
  std::array<int, 3> at(int x, int y) const {
    const uint8_t* p = &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
    return {p[0], p[1], p[2]};
  }
  bool lit(int x, int y) const {
    const auto c = at(x, y);
    return c[0] + c[1] + c[2] > 24;
  }
  int litPixels() const {
    int n = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) n += lit(x, y);
    return n;
  }
};

Png ReadPng(const fs::path& path) {
  Png png;
  int channels = 0;
  // The last argument asks for three channels whatever the file has, so the size computed below is
  // right for grey and alpha pictures too. channels receives the file's own count and is not used.
  unsigned char* data = stbi_load(path.c_str(), &png.w, &png.h, &channels, 3);
  // Returns the empty picture instead of failing. For this reason the tests check the width before
  // they look at pixels.
  if (!data) return png;
  png.rgb.assign(data, data + size_t(png.w) * size_t(png.h) * 3);
  stbi_image_free(data);
  return png;
}

std::string Text(const fs::path& path) {
  const auto bytes = ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// A glTF file with its buffer inline (a base64 data URI): the bytes of floats and indices
// given, in the order given; bufferViews and accessors are the caller's.
void WriteGltf(const fs::path& path, Json gltf, const std::vector<uint8_t>& buffer) {
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string base64;
  // Takes three bytes as one 24-bit number and writes it as four digits of 6 bits. At the end,
  // missing bytes count as zero and "=" replaces their digits: the two bytes 01 02 give 0x010200
  // and thus "AQI=".
  for (size_t i = 0; i < buffer.size(); i += 3) {
    const uint32_t n = uint32_t(buffer[i]) << 16 | (i + 1 < buffer.size() ? uint32_t(buffer[i + 1]) << 8 : 0) |
                       (i + 2 < buffer.size() ? buffer[i + 2] : 0);
    base64 += digits[n >> 18 & 63];
    base64 += digits[n >> 12 & 63];
    base64 += i + 1 < buffer.size() ? digits[n >> 6 & 63] : '=';
    base64 += i + 2 < buffer.size() ? digits[n & 63] : '=';
  }
  // gltf is a copy, so the caller's object keeps its form. Any "asset" or "buffers" it holds are
  // replaced.
  gltf["asset"] = {{"version", "2.0"}};
  // byteLength is the size of the raw bytes, not of the longer base64 text. The offsets in the
  // caller's bufferViews count in raw bytes as well.
  gltf["buffers"] = Json::array({{{"byteLength", buffer.size()}, {"uri", "data:application/octet-stream;base64," + base64}}});
  std::ofstream(path) << gltf.dump();
}

// Appends the values as they lie in memory, so T must be a plain number type. glTF wants the low
// byte first, which is the order of a little-endian machine. No padding is added; the caller's
// byteOffset values have to match the order of the calls.
template <typename T>
void Append(std::vector<uint8_t>& buffer, const std::vector<T>& values) {
  const auto* p = reinterpret_cast<const uint8_t*>(values.data());
  buffer.insert(buffer.end(), p, p + values.size() * sizeof(T));
}

// Every fixture model imports, its folder builds into a player whose script shows the
// scene, decompiling gives back the same sources, and the one-frame render draws it.
TEST(StagewrightImport, EveryFixtureModelImportsBuildsAndRenders) {
  REQUIRE_MODELS(models);
  struct Model {
    const char* file;
    const char* scene;
    int camera;  // the model's own camera, or the overview that import adds after them
  };
  const Model list[] = {
      {"gltf/BoxTextured/BoxTextured.gltf", "boxtextured.scn", 0},
      {"gltf/simple_skin/simple_skin.gltf", "simple_skin.scn", 0},
      {"gltf/Cameras/Cameras.gltf", "cameras.scn", 0},
      {"gltf/2CylinderEngine.glb", "2cylinderengine.scn", 0},
      {"obj/spider/spider.obj", "spider.scn", 0},
      {"obj/box.obj", "box.scn", 0},
      {"3ds/RotatingCube.3DS", "rotatingcube.scn", 0},
      {"3ds/CameraRollAnim.3ds", "camerarollanim.scn", 0},
      {"x/test_cube_text.x", "test_cube_text.scn", 0},
      {"x/kwxport_test_cubewithvcolors.x", "kwxport_test_cubewithvcolors.scn", 0},
  };
  TempDir dir;
  for (const Model& m : list) {
    SCOPED_TRACE(m.file);
    stagewright::ImportOptions options;
    options.model = *models / m.file;
    options.folder = dir / "src";
    fs::remove_all(options.folder);
    stagewright::WriteImport(options, stagewright::ImportModel(options));
    std::ofstream(options.folder / "script.txt") << "0:00:000 Animate text \"Scene\" int 0 int 2000 int 0 int 0 text \""
                                                 << m.scene << "\" int " << m.camera << "\n";

    // Decompiling what the folder builds gives back the imported sources.
    size_t sources = 0;
    for (const auto& [name, file] : stagewright::BuildSourceFolder(options.folder)) {
      const std::string source = file.source.filename().string();
      if (!source.ends_with(".scene.json") && !source.ends_with(".mesh")) continue;
      ++sources;
      std::string why;
      const auto back = stagewright::SourceOfDataFile(name, file.bytes, {}, &why);
      ASSERT_TRUE(back) << name << ": " << why;
      EXPECT_EQ(back->first, source);
      EXPECT_EQ(back->second, ReadBytes(file.source)) << source;
    }
    EXPECT_GE(sources, 2u);

    // The one-frame render builds the folder and loads it as the player does, script included.
    Outcome drawn = Tool(dir.path(), std::string("render-frame src ") + m.scene + " --size 64x48 --camera " +
                                         std::to_string(m.camera) + " -o frame.png");
    ASSERT_EQ(drawn.exit, 0) << drawn.err;
    const Png frame = ReadPng(dir / "frame.png");
    ASSERT_EQ(frame.w, 64);
    EXPECT_GT(frame.litPixels(), 64 * 48 / 50) << "the model is not in the picture";
  }
}

// The box's texture shows at the centre of the frame, unmirrored: the middle of the
// Cesium logo is its white wave, with blue sky above it and green hills below.
TEST(StagewrightImport, BoxTexturedShowsItsTexture) {
  REQUIRE_MODELS(models);
  TempDir dir;
  ASSERT_EQ(Tool(dir.path(), "import '" + (*models / "gltf/BoxTextured/BoxTextured.gltf").string() + "' -o src").exit, 0);
  EXPECT_TRUE(fs::exists(dir / "src" / "cesiumlogoflat.png"));
  EXPECT_NE(Text(dir / "src" / "textures.json").find("\"cesiumlogoflat.png\""), std::string::npos);
  // Seen straight from the front: the overview camera moved in front of the box's -z face.
  const fs::path sceneSource = dir / "src" / "boxtextured.scn.scene.json";
  Json scene = Json::parse(Text(sceneSource));
  for (Json& object : scene["objects"])
    if (object["name"] == "overview") object["rest"]["position"] = {0, 0, -2.366};
  std::ofstream(sceneSource) << scene.dump(2);
  ASSERT_EQ(Tool(dir.path(), "render-frame src boxtextured.scn --size 128x96 -o frame.png").exit, 0);

  int tw = 0, th = 0, channels = 0;
  unsigned char* texture =
      stbi_load((*models / "gltf/BoxTextured/CesiumLogoFlat.png").c_str(), &tw, &th, &channels, 3);
  ASSERT_NE(texture, nullptr);
  auto texel = [&](float u, float v) {
    const unsigned char* p = texture + (size_t(int(v * float(th - 1))) * size_t(tw) + size_t(u * float(tw - 1))) * 3;
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  const auto middle = texel(0.5f, 0.5f), sky = texel(0.5f, 0.3f), hills = texel(0.5f, 0.8f);
  stbi_image_free(texture);

  const Png frame = ReadPng(dir / "frame.png");
  ASSERT_EQ(frame.w, 128);
  // Lighting scales the colours; the hue is the texture's.
  auto hueLike = [](std::array<int, 3> seen, std::array<int, 3> expected) {
    const int seenMax = std::max({seen[0], seen[1], seen[2]}), expectedMax = std::max({expected[0], expected[1], expected[2]});
    for (int c = 0; c < 3; ++c)
      if (std::abs(seen[c] * expectedMax - expected[c] * seenMax) > 40 * std::max(seenMax, expectedMax)) return false;
    return true;
  };
  EXPECT_TRUE(hueLike(frame.at(64, 48), middle));
  // The face spans about 60 pixels of the 128: sky above the middle, hills below.
  EXPECT_TRUE(hueLike(frame.at(64, 34), sky)) << frame.at(64, 34)[2];
  EXPECT_TRUE(hueLike(frame.at(64, 66), hills)) << frame.at(64, 66)[1];
}

// A 4x4 column-major glTF matrix or translation/rotation/scale as the library's matrix.
aiMatrix4x4 NodeMatrix(const Json& node) {
  // A glTF node has either a matrix or separate parts, not both. The sixteen numbers go column by
  // column, so elements 12 to 14, the translation, end up in the last column of the library's
  // matrix.
  if (node.contains("matrix")) {
    const Json& m = node["matrix"];
    aiMatrix4x4 out;
    for (unsigned c = 0; c < 4; ++c)
      for (unsigned r = 0; r < 4; ++r) out[r][c] = m[c * 4 + r].get<float>();
    return out;
  }
  // The defaults are those of glTF for parts left out: no translation, scale 1 and, from the
  // quaternion's own constructor, no rotation.
  aiVector3D t(0, 0, 0), s(1, 1, 1);
  aiQuaternion q;
  if (node.contains("translation")) t = {node["translation"][0], node["translation"][1], node["translation"][2]};
  if (node.contains("scale")) s = {node["scale"][0], node["scale"][1], node["scale"][2]};
  // glTF stores a quaternion as x, y, z, w, while this constructor takes w first.
  if (node.contains("rotation")) q = aiQuaternion(node["rotation"][3], node["rotation"][0], node["rotation"][1], node["rotation"][2]);
  return aiMatrix4x4(s, q, t);
}

// Every triangle of the engine arrives, and what is drawn lies inside the projection of
// the model's bounding box (the accessors' min and max) through the model's camera, as a
// glTF viewer shows it.
TEST(StagewrightImport, EngineArrivesWholeAndInsideItsProjection) {
  REQUIRE_MODELS(models);
  TempDir dir;
  const fs::path glb = *models / "gltf/2CylinderEngine.glb";
  ASSERT_EQ(Tool(dir.path(), "import '" + glb.string() + "' -o src").exit, 0);
  size_t geometries = 0, triangles = 0;
  for (const auto& item : fs::directory_iterator(dir / "src")) {
    if (!item.path().string().ends_with(".mesh")) continue;
    ++geometries;
    std::ifstream in(item.path());
    // Each line that starts with "face " adds 1. The search is held to position 0, so the same
    // word further along a line does not count.
    for (std::string line; std::getline(in, line);) triangles += line.rfind("face ", 0) == 0;
  }
  // Every primitive of the file's meshes is one geometry.
  EXPECT_EQ(geometries, 34u);
  // Holds as long as import writes one face line per triangle; a primitive dropped or merged would
  // change one of the two counts.
  EXPECT_EQ(triangles, 75730u);

  const int width = 160, height = 120;
  ASSERT_EQ(Tool(dir.path(), "render-frame src 2cylinderengine.scn --size 160x120 -o frame.png").exit, 0);
  const Png frame = ReadPng(dir / "frame.png");
  ASSERT_EQ(frame.w, width);

  // The file's own JSON chunk: nodes, meshes, accessors, the camera.
  const auto bytes = ReadBytes(glb);
  // A binary glTF file has a header of 12 bytes, then the first chunk with its length at byte 12,
  // its type at byte 16 and its JSON from byte 20. The length is stored with the low byte first.
  const uint32_t jsonLength = uint32_t(bytes[12]) | uint32_t(bytes[13]) << 8 | uint32_t(bytes[14]) << 16 | uint32_t(bytes[15]) << 24;
  const Json gltf = Json::parse(bytes.begin() + 20, bytes.begin() + 20 + jsonLength);
  // World matrices by node number. Nodes that the scene does not reach get no entry and are
  // thereby left out of the projection.
  std::map<int, aiMatrix4x4> world;
  // Held in a std::function because the lambda calls itself for the children. A parent's matrix is
  // stored before its children are visited, as they are multiplied onto it.
  std::function<void(int, const aiMatrix4x4&)> walk = [&](int index, const aiMatrix4x4& parent) {
    const Json& node = gltf["nodes"][size_t(index)];
    world[index] = parent * NodeMatrix(node);
    if (node.contains("children"))
      for (const Json& child : node["children"]) walk(child.get<int>(), world[index]);
  };
  for (const Json& root : gltf["scenes"][0]["nodes"]) walk(root.get<int>(), aiMatrix4x4());
  int cameraNode = -1;
  for (const auto& [index, m] : world)
    if (gltf["nodes"][size_t(index)].contains("camera")) cameraNode = index;
  ASSERT_GE(cameraNode, 0);
  // The camera's world matrix leads from camera space to the world; its inverse brings the world
  // into the space of the camera.
  aiMatrix4x4 view = world[cameraNode];
  view.Inverse();
  const float yfov = gltf["cameras"][0]["perspective"]["yfov"];
  // f scales heights so that the edge of the field of view falls on 1. The aspect ratio is that of
  // the rendered picture, and dividing x by it keeps the shapes undistorted.
  const float f = 1.0f / std::tan(yfov / 2);
  const float aspect = float(width) / float(height);
  // Starts with the bounds inside out, so that the first projected corner sets all four.
  float left = 1e9f, right = -1e9f, top = 1e9f, bottom = -1e9f;
  for (const auto& [index, m] : world) {
    const Json& node = gltf["nodes"][size_t(index)];
    if (!node.contains("mesh")) continue;
    for (const Json& primitive : gltf["meshes"][node["mesh"].get<size_t>()]["primitives"]) {
      const Json& accessor = gltf["accessors"][primitive["attributes"]["POSITION"].get<size_t>()];
      // The three bits of corner choose min or max for x, y and z: corner 5 is binary 101 and
      // takes the largest x, the smallest y and the largest z.
      for (int corner = 0; corner < 8; ++corner) {
        aiVector3D p;
        for (unsigned c = 0; c < 3; ++c) p[c] = accessor[(corner >> c) & 1 ? "max" : "min"][c].get<float>();
        const aiVector3D v = view * (m * p);
        // A glTF camera looks along its negative z, so what it sees has v.z below 0. A corner at
        // or behind the camera has no usable projection, and the division below would turn it
        // around.
        ASSERT_LT(v.z, 0) << "a corner behind the camera";
        // Maps -1..1 to pixels, with y reversed because rows count downwards. A point straight
        // ahead, such as (0, 0, -5), lands at (80, 60), the middle of the 160 by 120 picture.
        const float x = (v.x * f / aspect / -v.z + 1) * 0.5f * width, y = (1 - v.y * f / -v.z) * 0.5f * height;
        left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
      }
    }
  }
  int inside = 0, outside = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      if (!frame.lit(x, y)) continue;
      // The margin of one pixel allows for rounding at the edges of the box.
      const bool in = x >= left - 1 && x <= right + 1 && y >= top - 1 && y <= bottom + 1;
      (in ? inside : outside) += 1;
    }
  // At least a tenth of the picture, more than 1920 pixels, has to be lit. Otherwise an empty
  // frame would satisfy the next check.
  EXPECT_GT(inside, width * height / 10);
  EXPECT_EQ(outside, 0) << "box " << left << ".." << right << " x " << top << ".." << bottom;
}

// The model's texture paths are in Windows form, so import has to reduce them to a file name and
// find that file whatever the case of its letters.
TEST(StagewrightImport, SpiderFindsItsTexturesDespiteWindowsPaths) {
  REQUIRE_MODELS(models);
  TempDir dir;
  const Outcome imported = Tool(dir.path(), "import '" + (*models / "obj/spider/spider.obj").string() + "' -o src");
  ASSERT_EQ(imported.exit, 0) << imported.err;
  // Looked for besides the exit code, so that a texture reported as not found fails the test even
  // when the import as a whole succeeds.
  EXPECT_EQ(imported.err.find("not found"), std::string::npos) << imported.err;
  const std::string textures = Text(dir / "src" / "textures.json");
  for (const char* name : {"spidertex.jpg", "wal67ar_small.jpg", "wal69ar_small.jpg", "drkwood2.jpg", "engineflare1.jpg"}) {
    EXPECT_TRUE(fs::exists(dir / "src" / name)) << name;
    EXPECT_NE(textures.find(name), std::string::npos) << name;
  }
  // The files and the list alone do not show that the pictures are used. This finds one of them as
  // the first texture of a material.
  EXPECT_NE(Text(dir / "src" / "scenes.json").find("\"texture1\": \"spidertex.jpg\""), std::string::npos);
}

// The library's own evaluation of a node's keys (linear positions and scales, its own
// spherical interpolation of rotations), composed up the tree.
aiMatrix4x4 LibraryWorld(const aiScene* s, const aiNode* node, double ticks) {
  // Gives a node's own transform at the given tick. A node without a channel in the first
  // animation keeps its fixed matrix, as does the whole tree when the model has no animation.
  auto local = [&](const aiNode* n) {
    const aiAnimation* a = s->mNumAnimations ? s->mAnimations[0] : nullptr;
    const aiNodeAnim* c = nullptr;
    for (unsigned i = 0; a && i < a->mNumChannels; ++i)
      if (a->mChannels[i]->mNodeName == n->mName) c = a->mChannels[i];
    if (!c) return n->mTransformation;
    aiVector3D scale, position;
    aiQuaternion rotation;
    // The fixed transform supplies whatever the channel does not animate: a channel with rotation
    // keys alone keeps the node's own scale and position.
    n->mTransformation.Decompose(scale, rotation, position);
    // Holds the first value before the first key and the last one after the last key. In between,
    // keys at ticks 10 and 20 give x = 0.5 at tick 15. The checks on both ends also guarantee that
    // the search finds a later key and stays inside the array.
    auto lerp = [&](const aiVectorKey* k, unsigned count) {
      if (count == 1 || ticks <= k[0].mTime) return k[0].mValue;
      if (ticks >= k[count - 1].mTime) return k[count - 1].mValue;
      unsigned i = 0;
      while (k[i + 1].mTime <= ticks) ++i;
      const float x = float((ticks - k[i].mTime) / (k[i + 1].mTime - k[i].mTime));
      return k[i].mValue * (1 - x) + k[i + 1].mValue * x;
    };
    if (c->mNumPositionKeys) position = lerp(c->mPositionKeys, c->mNumPositionKeys);
    if (c->mNumScalingKeys) scale = lerp(c->mScalingKeys, c->mNumScalingKeys);
    if (c->mNumRotationKeys) {
      const aiQuatKey* k = c->mRotationKeys;
      const unsigned count = c->mNumRotationKeys;
      if (count == 1 || ticks <= k[0].mTime) {
        rotation = k[0].mValue;
      } else if (ticks >= k[count - 1].mTime) {
        rotation = k[count - 1].mValue;
      } else {
        unsigned i = 0;
        while (k[i + 1].mTime <= ticks) ++i;
        aiQuaternion::Interpolate(rotation, k[i].mValue, k[i + 1].mValue,
                                  float((ticks - k[i].mTime) / (k[i + 1].mTime - k[i].mTime)));
      }
      // Keeps a quaternion that is not quite of length 1 from adding a scale to the matrix.
      rotation.Normalize();
    }
    return aiMatrix4x4(scale, rotation, position);
  };
  // Parents are multiplied on the left, up to the root, because the library works with column
  // vectors. The player's matrices are the transpose of this.
  aiMatrix4x4 m = local(node);
  for (const aiNode* p = node->mParent; p; p = p->mParent) m = local(p) * m;
  return m;
}

// The model's right-handed axes in the player's: z mirrored.
aiMatrix4x4 PlayerAxes(const aiMatrix4x4& m) {
  // Mirroring on both sides changes the axes of the input and of the output. A translation (1, 2,
  // 5) becomes (1, 2, -5), and a scale along z keeps its sign, so the result is not itself a
  // mirrored transform.
  const aiMatrix4x4 mirror(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1);
  return mirror * m * mirror;
}

// Visits an object before its children, and the children in their stored order.
void ForEachObject(scene::Object& o, const std::function<void(scene::Object&)>& f) {
  f(o);
  for (auto& child : o.children) ForEachObject(*child, f);
}

// Bones, spinning cubes and a rolling camera move in the player as the library moves them.
TEST(StagewrightImport, AnimationMatchesTheLibrarysEvaluation) {
  REQUIRE_MODELS(models);
  // A camera that turns about a slanted axis while it rolls: keys at 0, 1 and 2 seconds.
  TempDir made;
  {
    aiQuaternion roll(aiVector3D(0, 0, 1), 0.8f), turn(aiVector3D(0.3f, 1, 0.2f).Normalize(), 0.9f);
    const aiQuaternion keys[] = {aiQuaternion(), roll, turn * aiQuaternion(aiVector3D(0, 0, 1), -1.2f)};
    std::vector<float> times = {0, 1, 2}, rotations;
    for (const aiQuaternion& q : keys) rotations.insert(rotations.end(), {q.x, q.y, q.z, q.w});
    std::vector<uint8_t> buffer;
    Append(buffer, times);
    Append(buffer, rotations);
    Json gltf = {
        {"scene", 0},
        {"scenes", Json::array({{{"nodes", {0}}}})},
        {"nodes", Json::array({{{"camera", 0}, {"name", "eye"}, {"translation", {1, 2, 5}}}})},
        {"cameras", Json::array({{{"type", "perspective"}, {"perspective", {{"yfov", 0.8}, {"znear", 0.1}}}}})},
        {"bufferViews", Json::array({{{"buffer", 0}, {"byteOffset", 0}, {"byteLength", 12}},
                                     {{"buffer", 0}, {"byteOffset", 12}, {"byteLength", 48}}})},
        {"accessors", Json::array({{{"bufferView", 0}, {"componentType", 5126}, {"count", 3}, {"type", "SCALAR"},
                                    {"min", {0}}, {"max", {2}}},
                                   {{"bufferView", 1}, {"componentType", 5126}, {"count", 3}, {"type", "VEC4"}}})},
        {"animations", Json::array({{{"samplers", Json::array({{{"input", 0}, {"output", 1}}})},
                                     {"channels", Json::array({{{"sampler", 0},
                                                                {"target", {{"node", 0}, {"path", "rotation"}}}}})}}})},
    };
    WriteGltf(made / "rolling.gltf", gltf, buffer);
  }
  struct Case {
    fs::path file;
    std::vector<const char*> nodes;
    std::vector<int> times;
  };
  const Case cases[] = {
      {*models / "3ds/RotatingCube.3DS", {"Box01"}, {0, 17, 100, 1234, 3000, 4567, 6000, 9000}},
      {*models / "gltf/simple_skin/simple_skin.gltf", {"nodes[1]", "nodes[2]"}, {0, 250, 500, 800, 1250, 2600, 4100, 5500}},
      {*models / "3ds/CameraRollAnim.3ds", {"Camera01", "Box01"}, {0, 200, 1000, 1999, 2500, 3333, 4000}},
      {made / "rolling.gltf", {"eye"}, {0, 300, 500, 1000, 1250, 1500, 1777, 2000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.string());
    TempDir dir;
    stagewright::ImportOptions options;
    options.model = c.file;
    options.folder = dir / "src";
    const stagewright::ImportResult result = stagewright::ImportModel(options);
    const auto& source = result.files.at(result.sceneFile + stagewright::kSceneSourceSuffix);
    Scene scene;
    scene.params.filename = result.sceneFile;
    LoadSceneBytes(scene, stagewright::SceneJsonToFile(stagewright::ParseJson(std::string(source.begin(), source.end()))),
                   nullptr, "");

    Assimp::Importer library;
    const aiScene* model = library.ReadFile(options.model.string(), 0);
    ASSERT_NE(model, nullptr);
    const double tps = model->mAnimations[0]->mTicksPerSecond > 0 ? model->mAnimations[0]->mTicksPerSecond : options.fps;

    std::map<std::string, scene::Object*> objects;
    for (auto& root : scene.roots)
      ForEachObject(*root, [&](scene::Object& o) { objects.emplace(o.name, &o); });
    for (int ms : c.times) {
      SCOPED_TRACE("at " + std::to_string(ms) + " ms");
      for (auto& root : scene.roots) {
        d3dx::MatrixStack stack;
        scene::UpdateTree(*root, ms, stack);
      }
      const double ticks = ms * tps / 1000.0;
      for (const char* name : c.nodes) {
        const aiNode* node = model->mRootNode->FindNode(name);
        ASSERT_NE(node, nullptr);
        ASSERT_TRUE(objects.count(name)) << name;
        const aiMatrix4x4 expected = PlayerAxes(LibraryWorld(model, node, ticks));
        const d3dx::Matrix& got = objects[name]->world;  // row vectors: the transpose
        const float size = std::max(1.0f, aiVector3D(expected.a4, expected.b4, expected.c4).Length());
        for (unsigned r = 0; r < 4; ++r)
          for (unsigned k = 0; k < 4; ++k)
            EXPECT_NEAR(got.m[k][r], expected[r][k], (k == 3 && r < 3 ? 1e-3f * size : 1e-3f)) << name << " [" << r << "][" << k << "]";
      }
      // The camera: where it is, where it looks and which way is up once its roll is applied.
      // The library keeps no target of a 3DS camera (the 3DS target-camera test covers them).
      for (scene::Camera* camera : scene.cameras) {
        if (c.file.extension() == ".3ds") break;
        const aiCamera* own = nullptr;
        for (unsigned i = 0; i < model->mNumCameras; ++i)
          if (camera->name == model->mCameras[i]->mName.C_Str()) own = model->mCameras[i];
        if (!own) continue;
        const aiNode* node = model->mRootNode->FindNode(own->mName);
        const aiMatrix4x4 w = PlayerAxes(LibraryWorld(model, node, ticks));
        const aiMatrix3x3 turn(w);
        aiVector3D look = turn * aiVector3D(own->mLookAt.x, own->mLookAt.y, -own->mLookAt.z);
        aiVector3D up = turn * aiVector3D(own->mUp.x, own->mUp.y, -own->mUp.z);
        look.Normalize();
        up = up - look * (up * look);
        up.Normalize();
        const d3dx::Vector3 eye = camera->WorldPosition(), aim = camera->target->WorldPosition();
        aiVector3D d(aim.x - eye.x, aim.y - eye.y, aim.z - eye.z);
        d.Normalize();
        EXPECT_NEAR(d.x, look.x, 1e-3f);
        EXPECT_NEAR(d.y, look.y, 1e-3f);
        EXPECT_NEAR(d.z, look.z, 1e-3f);
        // The player's up: world y (z when looking straight up or down) turned about d by the roll.
        aiVector3D base = std::fabs(d.x) < 0.002f && std::fabs(d.z) < 0.002f ? aiVector3D(0, 0, 1) : aiVector3D(0, 1, 0);
        base = base - d * (base * d);
        base.Normalize();
        const aiVector3D rolled = base * std::cos(camera->roll) + (d ^ base) * std::sin(camera->roll);
        EXPECT_NEAR(rolled.x, up.x, 1e-3f);
        EXPECT_NEAR(rolled.y, up.y, 1e-3f);
        EXPECT_NEAR(rolled.z, up.z, 1e-3f);
      }
    }
  }
}

// An "L" with its long arm up (+y) and its foot to the right (+x), seen by a glTF camera
// from +z: a viewer shows the foot on the right and the arm rising on the left.
TEST(StagewrightImport, AnAsymmetricModelIsNotMirrored) {
  TempDir dir;
  // Two quads, front faces towards +z; the buffer as base64 in a data URI.
  const std::vector<float> positions = {0, 0, 0, 0.3f, 0, 0, 0.3f, 1, 0, 0, 1, 0,   // the arm
                                        0.3f, 0, 0, 1, 0, 0, 1, 0.3f, 0, 0.3f, 0.3f, 0};  // the foot
  // Two triangles for each quad: corners 0 to 3 are the arm, 4 to 7 the foot.
  const std::vector<uint16_t> indices = {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7};
  std::vector<uint8_t> buffer;
  // Positions first, then indices: 8 corners of 12 bytes put the indices at byte 96, the offset
  // that the second bufferView computes.
  Append(buffer, positions);
  Append(buffer, indices);
  // Node 0 is the letter and node 1 the camera at (0.5, 0.5, 3), which looks along -z without a
  // rotation. Type 5126 stands for floats and 5123 for 16-bit unsigned indices.
  Json gltf = {
      {"scene", 0},
      {"scenes", Json::array({{{"nodes", {0, 1}}}})},
      {"nodes", Json::array({{{"mesh", 0}, {"name", "L"}}, {{"camera", 0}, {"name", "eye"}, {"translation", {0.5, 0.5, 3}}}})},
      {"cameras", Json::array({{{"type", "perspective"}, {"perspective", {{"yfov", 0.8}, {"znear", 0.1}, {"zfar", 100}}}}})},
      {"meshes", Json::array({{{"primitives", Json::array({{{"attributes", {{"POSITION", 0}}}, {"indices", 1}}})}}})},
      {"bufferViews", Json::array({{{"buffer", 0}, {"byteOffset", 0}, {"byteLength", positions.size() * 4}},
                                   {{"buffer", 0}, {"byteOffset", positions.size() * 4}, {"byteLength", indices.size() * 2}}})},
      {"accessors", Json::array({{{"bufferView", 0}, {"componentType", 5126}, {"count", 8}, {"type", "VEC3"},
                                  {"min", {0, 0, 0}}, {"max", {1, 1, 0}}},
                                 {{"bufferView", 1}, {"componentType", 5123}, {"count", 12}, {"type", "SCALAR"}}})},
  };
  WriteGltf(dir / "l.gltf", gltf, buffer);
  // Scaled up so that the model lies beyond the player's near plane at 1 unit.
  const Outcome imported = Tool(dir.path(), "import l.gltf -o src --scale 4");
  ASSERT_EQ(imported.exit, 0) << imported.err;
  // The scene takes its name from l.gltf. No camera is named, so the picture depends on the
  // model's own camera having been imported.
  ASSERT_EQ(Tool(dir.path(), "render-frame src l.scn --size 64x64 -o frame.png").exit, 0);
  const Png frame = ReadPng(dir / "frame.png");
  ASSERT_EQ(frame.w, 64);
  // Seen from (0.5, 0.5, 3): the L's corner is at the lower left of the picture's middle.
  auto column = [&](int x0, int x1, int y0, int y1) {
    // Counts the lit pixels of a window; x1 and y1 are not part of it.
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += frame.lit(x, y);
    return n;
  };
  // At distance 3 one unit covers about 25 pixels, 32 / tan(0.4) / 3. The arm, x from 0 to 0.3,
  // thus falls on columns 19 to 27 and rises to row 19. The right window lies above the foot and
  // must be dark; in a mirrored picture the arm would be there.
  const int upperLeft = column(16, 32, 16, 28), upperRight = column(33, 48, 16, 28);
  // The foot reaches to about column 45 and covers rows 37 to 45, so it fills most of this window.
  const int lowerRight = column(38, 48, 36, 44);
  EXPECT_GT(upperLeft, 40) << "the arm is not on the left";
  EXPECT_EQ(upperRight, 0) << "the arm shows on the right: mirrored";
  EXPECT_GT(lowerRight, 20) << "the foot is not on the right";
}

// Damaged or cut models end with one message and exit 1, writing nothing; an import into
// a folder that holds the names already refuses.
TEST(StagewrightImport, BadInputEndsWithAMessage) {
  TempDir dir;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> bad = {
      {"garbage.gltf", {'{', 'n', 'o', 't'}},
      {"empty.obj", {}},
      {"noise.3ds", {0x4D, 0x4D, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3}},
      {"cut.x", std::vector<uint8_t>({'x', 'o', 'f', ' ', '0', '3', '0', '3', 't', 'x', 't', ' ', '0', '0', '3', '2',
                                      '\n', 'M', 'e', 's', 'h', ' ', '{', '\n', '8', ';'})},
  };
  // An object name that is not UTF-8 cannot go into the JSON sources.
  const std::string badName = "o \xFF\xFE\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
  bad.push_back({"latin1.obj", std::vector<uint8_t>(badName.begin(), badName.end())});
  // The cut models are added when the fixtures are there. Without them the test still runs with
  // the inputs written above.
  if (const auto models = Models()) {
    // Keeps the first bytes of a model; min prevents a file shorter than keep from being padded
    // with zeros.
    auto cut = [&](const char* file, size_t keep) {
      auto bytes = ReadBytes(*models / file);
      bytes.resize(std::min(keep, bytes.size()));
      return bytes;
    };
    bad.push_back({"cut.glb", cut("gltf/2CylinderEngine.glb", 3000)});
    bad.push_back({"cut.3ds", cut("3ds/RotatingCube.3DS", 2000)});
    bad.push_back({"cut.gltf", cut("gltf/simple_skin/simple_skin.gltf", 700)});
    // Copies the folder whole because a glTF model may refer to files beside it. Its presence
    // later tells whether this case is to be run.
    fs::copy(*models / "gltf/IndexOutOfRange", dir / "range");
  }
  for (const auto& [name, bytes] : bad) {
    SCOPED_TRACE(name);
    WriteBytes(dir / name, bytes);
    const Outcome outcome = Tool(dir.path(), "import " + name + " -o out");
    EXPECT_EQ(outcome.exit, 1) << outcome.err;
    // The message must begin with the program's name, which tells an orderly error from a crash or
    // from text printed by a library.
    EXPECT_EQ(outcome.err.rfind("stagewright: ", 0), 0u) << outcome.err;
    if (name == "latin1.obj") {
      EXPECT_NE(outcome.err.find("a name is not valid UTF-8 text"), std::string::npos) << outcome.err;
    }
    // Not even an empty folder may remain. This also lets the next case use the same name and
    // start from nothing.
    EXPECT_FALSE(fs::exists(dir / "out"));
  }
  if (fs::exists(dir / "range")) {
    const Outcome outcome = Tool(dir.path(), "import range/IndexOutOfRange.gltf -o out");
    EXPECT_EQ(outcome.exit, 1);
    EXPECT_NE(outcome.err.find("damaged model"), std::string::npos) << outcome.err;
    EXPECT_FALSE(fs::exists(dir / "out"));
  }

  // A second import of one model into one folder: its names are there already.
  std::ofstream(dir / "tri.obj") << "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
  ASSERT_EQ(Tool(dir.path(), "import tri.obj -o out").exit, 0);
  // Both the file of the scene and the shared list are kept for comparison, as a refused import
  // must change neither.
  const auto before = ReadBytes(dir / "out" / "tri.scn.scene.json");
  const auto scenesBefore = ReadBytes(dir / "out" / "scenes.json");
  const Outcome again = Tool(dir.path(), "import tri.obj -o out");
  EXPECT_EQ(again.exit, 1);
  // Only this word of the message is fixed. The two comparisons after it carry the weight: nothing
  // was written before the clash of names was noticed.
  EXPECT_NE(again.err.find("already"), std::string::npos) << again.err;
  EXPECT_EQ(ReadBytes(dir / "out" / "tri.scn.scene.json"), before);
  EXPECT_EQ(ReadBytes(dir / "out" / "scenes.json"), scenesBefore);
  // Under another scene name it joins the folder: scenes.json lists both.
  ASSERT_EQ(Tool(dir.path(), "import tri.obj -o out --scene second").exit, 0);
  // Finding both names shows that the second import added to the list and did not replace it.
  const std::string scenes = Text(dir / "out" / "scenes.json");
  EXPECT_NE(scenes.find("\"tri.scn\""), std::string::npos);
  EXPECT_NE(scenes.find("\"second.scn\""), std::string::npos);
  // Ends with a build, since two imports that share one folder have to form a source folder that
  // is valid as a whole.
  EXPECT_EQ(Tool(dir.path(), "build out -o player").exit, 0);
}

// Models that crash the import library, recurse it past its stack, ask it for gigabytes or
// take too long: the read runs in a child process, so each ends with one message and exit 1
// and nothing is written.
TEST(StagewrightImport, HostileModelsEndWithOneMessage) {
  TempDir dir;
  // A normal face naming normal 99999999: the library's .x reader writes through it.
  std::ofstream(dir / "crash.x") << "xof 0303txt 0032\nMesh m {\n 3;\n 0.0;0.0;0.0;,\n 1.0;0.0;0.0;,\n 0.0;1.0;0.0;;\n"
                                    " 1;\n 3;0,1,2;;\n MeshNormals {\n  1;\n  0.0;0.0;1.0;;\n  1;\n  3;0,0,99999999;;\n }\n}\n";
  // 20 000 nodes each the child of the one before: the library's glTF reader recurses.
  {
    Json nodes = Json::array();
    for (int i = 0; i < 20000; ++i) nodes.push_back(i + 1 < 20000 ? Json{{"children", {i + 1}}} : Json::object());
    std::ofstream(dir / "deep.gltf") << Json{{"asset", {{"version", "2.0"}}}, {"scene", 0},
                                            {"scenes", Json::array({{{"nodes", {0}}}})}, {"nodes", nodes}}.dump();
  }
  // A mesh that declares 400 million vertices: the reader reserves room for all of them.
  std::ofstream(dir / "huge.x") << "xof 0303txt 0032\nMesh m {\n 400000000;\n 0.0;0.0;0.0;,\n";
  // Enough triangles that the read takes longer than a twentieth of a second.
  {
    std::ofstream obj(dir / "slow.obj");
    for (int i = 0; i < 60000; ++i) obj << "v " << i << " " << (i * 7 % 13) << " " << (i % 5) << "\n";
    for (int i = 1; i + 2 <= 60000; ++i) obj << "f " << i << " " << i + 1 << " " << i + 2 << "\n";
  }
  ASSERT_EQ(mkfifo((dir / "pipe.obj").c_str(), 0600), 0);  // would block a reader for ever
  struct Case {
    const char* args;
    const char* message;  // without the sanitizers, which report a crash themselves
    bool memory;          // needs the child's address-space limit
  };
  const Case cases[] = {
      {"crash.x", "reading it crashed (Segmentation fault)", false},
      {"deep.gltf", "reading it crashed (Segmentation fault)", false},
      {"huge.x", "reading it needs more memory than the limit of 2048 MB", true},
      {"slow.obj --time-limit 0.05", "reading it took longer than the limit of 0.05 s", false},
      {"pipe.obj", "pipe.obj: not a regular file", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    if (kSanitized && c.memory) continue;
    const Outcome outcome = Tool(dir.path(), std::string("import ") + c.args + " -o out");
    EXPECT_EQ(outcome.exit, 1) << outcome.err;
    EXPECT_FALSE(fs::exists(dir / "out"));
    if (kSanitized) continue;
    EXPECT_EQ(outcome.err.rfind("stagewright: ", 0), 0u) << outcome.err;
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
    EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
  }
}

// The parent reads the child's result trusting nothing: a whole result comes back as it was
// sent; a cut, padded or miscounted one, or one naming a file outside the folder, is refused.
TEST(StagewrightImport, TheChildsResultIsCheckedBeforeUse) {
  stagewright::ImportResult sent;
  sent.sceneFile = "m.scn";
  sent.files = {{"m.scn.scene.json", {'{', '}'}}, {"m-0.geo.mesh", {'x'}}, {"scenes.json", {}}};
  sent.warnings = {"mesh \"a\x1b[2Jb\": left out"};
  sent.meshes = 1, sent.triangles = 12, sent.objects = 3;
  const std::vector<uint8_t> good = stagewright::EncodeImportResult(sent);
  const stagewright::ImportResult back = stagewright::DecodeImportResult(good);
  EXPECT_EQ(back.files, sent.files);
  EXPECT_EQ(back.sceneFile, "m.scn");
  EXPECT_EQ(back.triangles, 12u);
  ASSERT_EQ(back.warnings.size(), 1u);
  EXPECT_EQ(back.warnings[0], "mesh \"a\\x1B[2Jb\": left out") << "a control character reaches the terminal";

  auto named = [&](const std::string& name) {
    stagewright::ImportResult r = sent;
    r.files[name] = {'!'};
    return stagewright::EncodeImportResult(r);
  };
  std::vector<uint8_t> cut(good.begin(), good.end() - 1), padded = good, counted = good;
  padded.push_back(0);
  counted[20 + 24 + 8 + 5 + 8] = 0xFF;  // the warnings' count: past the end
  const std::pair<const char*, std::vector<uint8_t>> bad[] = {
      {"cut", cut}, {"padded", padded}, {"miscounted", counted}, {"empty", {}},
      {"../x", named("../x")}, {"a/b", named("a/b")}, {".hidden", named(".hidden")}, {"", named("")},
      {"newline", named("a\nb")}, {"long", named(std::string(256, 'a'))},
  };
  for (const auto& [what, bytes] : bad) {
    SCOPED_TRACE(what);
    EXPECT_THROW(stagewright::DecodeImportResult(bytes), std::runtime_error);
  }
  stagewright::ImportResult noScene = sent;
  noScene.files.erase("m.scn.scene.json");
  EXPECT_THROW(stagewright::DecodeImportResult(stagewright::EncodeImportResult(noScene)), std::runtime_error);
}

std::vector<uint8_t> PngBytes(int w, int h, std::array<uint8_t, 3> rgb) {
  std::vector<uint8_t> pixels, out;
  for (int i = 0; i < w * h; ++i) pixels.insert(pixels.end(), rgb.begin(), rgb.end());
  stbi_write_png_to_func([](void* c, void* d, int n) {
        auto* v = static_cast<std::vector<uint8_t>*>(c);
        v->insert(v->end(), static_cast<uint8_t*>(d), static_cast<uint8_t*>(d) + n);
      }, &out, w, h, 3, pixels.data(), w * 3);
  return out;
}

// Textures come from the model's folder and below it, by name: a path out of it, an absolute
// path, a link that leads out and a file too large to be a texture are left out with a
// warning; a file of the same name inside the folder is taken.
TEST(StagewrightImport, TexturesComeOnlyFromTheModelsFolder) {
  TempDir dir;
  fs::create_directories(dir / "outside");
  fs::create_directories(dir / "art" / "models" / "maps" / "deeper");
  const fs::path models = dir / "art" / "models";
  const auto png = PngBytes(2, 2, {200, 10, 10});
  for (const char* secret : {"secret.png", "abs.png", "linked.png", "found.png"}) WriteBytes(dir / "outside" / secret, png);
  WriteBytes(models / "maps" / "inner.png", png);
  WriteBytes(models / "maps" / "deeper" / "FOUND.PNG", PngBytes(2, 2, {10, 200, 10}));
  fs::create_symlink(dir / "outside" / "linked.png", models / "linked.png");
  {
    // 3 GB of nothing, as a sparse file: refused by its size before a byte is read.
    std::ofstream(models / "big.png").close();
    fs::resize_file(models / "big.png", uintmax_t(3) << 30);
  }
  std::ofstream(models / "m.mtl") << "newmtl a\nmap_Kd ../../outside/secret.png\n"
                                  << "newmtl b\nmap_Kd " << (dir / "outside" / "abs.png").string() << "\n"
                                  << "newmtl c\nmap_Kd linked.png\nnewmtl d\nmap_Kd maps/inner.png\n"
                                  << "newmtl e\nmap_Kd big.png\nnewmtl f\nmap_Kd ../../outside/found.png\n";
  std::ofstream obj(models / "m.obj");
  obj << "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\n";
  for (const char* m : {"a", "b", "c", "d", "e", "f"}) obj << "usemtl " << m << "\nf 1/1 2/1 3/1\n";
  obj.close();

  const Outcome outcome = Tool(dir.path(), "import art/models/m.obj -o src");
  ASSERT_EQ(outcome.exit, 0) << outcome.err;
  std::set<std::string> written;
  for (const auto& item : fs::directory_iterator(dir / "src")) written.insert(item.path().filename().string());
  EXPECT_TRUE(written.count("inner.png"));
  EXPECT_TRUE(written.count("found.png")) << "the file of that name inside the model's folder";
  EXPECT_EQ(ReadBytes(dir / "src" / "found.png"), ReadBytes(models / "maps" / "deeper" / "FOUND.PNG"));
  for (const char* absent : {"secret.png", "abs.png", "linked.png", "big.png"}) EXPECT_FALSE(written.count(absent)) << absent;
  for (const char* warned : {"secret.png\" lies outside the model's folder", "abs.png\" lies outside the model's folder",
                             "\"linked.png\" is not found in the model's folder", "big.png is larger than 64 MB"})
    EXPECT_NE(outcome.err.find(warned), std::string::npos) << warned << "\n" << outcome.err;
}

// Names from the file are made plain before anything is written (a glTF image's mime type
// "image/a/b" once named a texture in a folder that does not exist, after the mesh was
// written); an output name that is a link, folder or special file stops the import before
// any write, and the link's target stays as it was.
TEST(StagewrightImport, NamesAndDestinationsAreCheckedBeforeWriting) {
  TempDir dir;
  {
    const std::vector<float> positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const std::vector<float> uv = {0, 0, 1, 0, 0, 1};
    const std::vector<uint8_t> image = PngBytes(2, 2, {0, 0, 255});
    std::vector<uint8_t> buffer;
    Append(buffer, positions);
    Append(buffer, uv);
    buffer.insert(buffer.end(), image.begin(), image.end());
    Json gltf = {
        {"scene", 0},
        {"scenes", Json::array({{{"nodes", {0}}}})},
        {"nodes", Json::array({{{"mesh", 0}, {"name", "tri"}}})},
        {"meshes", Json::array({{{"primitives", Json::array({{{"attributes", {{"POSITION", 0}, {"TEXCOORD_0", 1}}}, {"material", 0}}})}}})},
        {"materials", Json::array({{{"pbrMetallicRoughness", {{"baseColorTexture", {{"index", 0}}}}}}})},
        {"textures", Json::array({{{"source", 0}}})},
        {"images", Json::array({{{"bufferView", 2}, {"mimeType", "image/a/b"}}})},
        {"bufferViews", Json::array({{{"buffer", 0}, {"byteOffset", 0}, {"byteLength", 36}},
                                     {{"buffer", 0}, {"byteOffset", 36}, {"byteLength", 24}},
                                     {{"buffer", 0}, {"byteOffset", 60}, {"byteLength", image.size()}}})},
        {"accessors", Json::array({{{"bufferView", 0}, {"componentType", 5126}, {"count", 3}, {"type", "VEC3"},
                                    {"min", {0, 0, 0}}, {"max", {1, 1, 0}}},
                                   {{"bufferView", 1}, {"componentType", 5126}, {"count", 3}, {"type", "VEC2"}}})},
    };
    WriteGltf(dir / "tri.gltf", gltf, buffer);
  }
  const Outcome imported = Tool(dir.path(), "import tri.gltf -o src");
  ASSERT_EQ(imported.exit, 0) << imported.err;
  for (const auto& item : fs::directory_iterator(dir / "src")) {
    EXPECT_TRUE(item.is_regular_file()) << item.path();
    EXPECT_TRUE(stagewright::IsPlainFileName(item.path().filename().string())) << item.path();
  }
  EXPECT_TRUE(fs::exists(dir / "src" / "tri-texture0.png")) << "the embedded picture, as PNG";
  // The material is written once: the scene source's colours and texture agree with
  // scenes.json's record, so check has nothing to say of them.
  const Outcome checked = Tool(dir.path(), "check src");
  EXPECT_EQ(checked.exit, 0) << checked.err;
  EXPECT_EQ(checked.err.find("write the material in one place"), std::string::npos) << checked.err;

  // Destinations that are not regular files.
  std::ofstream(dir / "tri.obj") << "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
  std::ofstream(dir / "precious.txt") << "keep";
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* what;
  };
  const Case cases[] = {
      {"tri.scn.scene.json", [&](const fs::path& p) { fs::create_symlink(dir / "precious.txt", p); }, "a symbolic link"},
      {"scenes.json", [&](const fs::path& p) { fs::create_symlink(dir / "precious.txt", p); }, "a symbolic link"},
      {"textures.json", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, "a special file"},
      {"tri-0.geo.mesh", [](const fs::path& p) { fs::create_directory(p); }, "a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir / "out");
    fs::create_directory(dir / "out");
    c.make(dir / "out" / c.name);
    const Outcome outcome = Tool(dir.path(), "import tri.obj -o out");
    EXPECT_EQ(outcome.exit, 1);
    EXPECT_NE(outcome.err.find(std::string(c.name) + " is " + c.what), std::string::npos) << outcome.err;
    size_t entries = 0;
    for ([[maybe_unused]] const auto& item : fs::directory_iterator(dir / "out")) ++entries;
    EXPECT_EQ(entries, 1u) << "something was written";
    EXPECT_EQ(Text(dir / "precious.txt"), "keep");
  }
}

// A 3D Studio file: chunks of a 16-bit id and a 32-bit length that counts the 6-byte header.
struct Chunk3ds {
  uint16_t id;
  std::vector<uint8_t> bytes;
  explicit Chunk3ds(uint16_t i) : id(i) {}
  template <typename T>
  Chunk3ds& Put(T v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    bytes.insert(bytes.end(), p, p + sizeof v);
    return *this;
  }
  Chunk3ds& Floats(std::initializer_list<float> values) {
    for (float f : values) Put(f);
    return *this;
  }
  Chunk3ds& Name(const std::string& text) {
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.push_back(0);
    return *this;
  }
  Chunk3ds& Add(const Chunk3ds& child) {
    const auto b = child.Bytes();
    bytes.insert(bytes.end(), b.begin(), b.end());
    return *this;
  }
  std::vector<uint8_t> Bytes() const {
    Chunk3ds out(0);
    out.Put(id).Put(uint32_t(6 + bytes.size()));
    out.bytes.insert(out.bytes.end(), bytes.begin(), bytes.end());
    return out.bytes;
  }
};

Chunk3ds Rgb(uint16_t id, uint8_t r, uint8_t g, uint8_t b) { return Chunk3ds(id).Add(Chunk3ds(0x0011).Put(r).Put(g).Put(b)); }
Chunk3ds Percent(uint16_t id, int16_t value) { return Chunk3ds(id).Add(Chunk3ds(0x0030).Put(value)); }

// A keyframer track: each key its frame and values, without spline values.
Chunk3ds Track(uint16_t id, const std::vector<std::vector<float>>& keys) {
  Chunk3ds track(id);
  track.Put(uint16_t(0)).Put(uint32_t(0)).Put(uint32_t(0)).Put(uint32_t(keys.size()));
  for (const auto& k : keys) {
    track.Put(uint32_t(k[0])).Put(uint16_t(0));
    for (size_t v = 1; v < k.size(); ++v) track.Put(k[v]);
  }
  return track;
}

Chunk3ds NodeHeader(const std::string& name) { return Chunk3ds(0xB010).Name(name).Put(uint16_t(0)).Put(uint16_t(0)).Put(int16_t(-1)); }

// A purple cube of side 20 about the origin (Phong, a white specular colour at strength 0), a
// target camera in front of it and above, and a keyframer in which the target moves 80 units
// to the right over 60 frames.
std::vector<uint8_t> TargetCameraModel() {
  const float h = 10;
  Chunk3ds points(0x4110);
  points.Put(uint16_t(8));
  for (int v = 0; v < 8; ++v) points.Floats({v & 1 ? h : -h, v & 2 ? h : -h, v & 4 ? h : -h});
  // Counter-clockwise seen from outside (vertex index = x + 2y + 4z, bits set for +).
  const uint16_t faces[12][3] = {{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}, {0, 1, 5}, {0, 5, 4},
                                 {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}};
  Chunk3ds faceList(0x4120);
  faceList.Put(uint16_t(12));
  for (const auto& f : faces) faceList.Put(f[0]).Put(f[1]).Put(f[2]).Put(uint16_t(7));
  Chunk3ds group(0x4130);
  group.Name("purple").Put(uint16_t(12));
  for (uint16_t f = 0; f < 12; ++f) group.Put(f);
  faceList.Add(group);
  Chunk3ds mesh(0x4100);
  mesh.Add(points).Add(Chunk3ds(0x4160).Floats({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0})).Add(faceList);

  Chunk3ds material(0xAFFF);
  material.Add(Chunk3ds(0xA000).Name("purple")).Add(Rgb(0xA010, 64, 0, 128)).Add(Rgb(0xA020, 128, 0, 255))
      .Add(Rgb(0xA030, 255, 255, 255)).Add(Percent(0xA040, 50)).Add(Percent(0xA041, 0)).Add(Chunk3ds(0xA100).Put(uint16_t(3)));
  Chunk3ds editor(0x3D3D);
  editor.Add(Chunk3ds(0x3D3E).Put(uint32_t(3))).Add(material).Add(Chunk3ds(0x4000).Name("box").Add(mesh));
  editor.Add(Chunk3ds(0x4000).Name("Camera01").Add(Chunk3ds(0x4700).Floats({0, -70, 25, 0, 0, 0, 0, 50})));

  Chunk3ds keyframer(0xB000);
  keyframer.Add(Chunk3ds(0xB00A).Put(uint16_t(5)).Name("MAXSCENE").Put(uint32_t(100)))
      .Add(Chunk3ds(0xB008).Put(uint32_t(0)).Put(uint32_t(100)));
  keyframer.Add(Chunk3ds(0xB002).Add(Chunk3ds(0xB030).Put(uint16_t(0))).Add(NodeHeader("box"))
                    .Add(Chunk3ds(0xB013).Floats({0, 0, 0})).Add(Track(0xB020, {{0, 0, 0, 0}}))
                    .Add(Track(0xB021, {{0, 0, 0, 0, 1}}))  // angle, axis
                    .Add(Track(0xB022, {{0, 1, 1, 1}})));
  keyframer.Add(Chunk3ds(0xB003).Add(Chunk3ds(0xB030).Put(uint16_t(1))).Add(NodeHeader("Camera01"))
                    .Add(Track(0xB020, {{0, 0, -70, 25}})).Add(Track(0xB024, {{0, 0}})));
  keyframer.Add(Chunk3ds(0xB004).Add(Chunk3ds(0xB030).Put(uint16_t(2))).Add(NodeHeader("Camera01"))
                    .Add(Track(0xB020, {{0, 0, 0, 0}, {60, 80, 0, 0}})));
  return Chunk3ds(0x4D4D).Add(Chunk3ds(0x0002).Put(uint32_t(3))).Add(editor).Add(keyframer).Bytes();
}

// The 3DS reader's gaps: a material of strength 0 keeps its specular colour (the purple cube
// once drew beige), a target camera kept neither its target nor the target's keys (it looked
// away), and --up z turned the already y-up model a second time.
TEST(StagewrightImport, ThreeDsColoursTargetCameraAndAxes) {
  TempDir dir;
  WriteBytes(dir / "cube.3ds", TargetCameraModel());
  const Outcome imported = Tool(dir.path(), "import cube.3ds -o src");
  ASSERT_EQ(imported.exit, 0) << imported.err;
  struct Seen {
    int lit = 0;
    double x = 0;
    std::array<int, 3> centre{};
  };
  auto look = [&](int ms) {
    const std::string name = "frame" + std::to_string(ms) + ".png";
    EXPECT_EQ(Tool(dir.path(), "render-frame src cube.scn --size 64x48 --camera 0 --time " + std::to_string(ms) + " -o " + name).exit, 0);
    const Png frame = ReadPng(dir / name);
    Seen seen;
    if (frame.w != 64) return seen;
    for (int y = 0; y < frame.h; ++y)
      for (int x = 0; x < frame.w; ++x)
        if (frame.lit(x, y)) ++seen.lit, seen.x += x;
    if (seen.lit) seen.x /= seen.lit;
    seen.centre = frame.at(32, 24);
    return seen;
  };
  const Seen start = look(0), moved = look(1000);
  EXPECT_GT(start.lit, 64 * 48 / 20) << "the cube is not in view at frame 0";
  EXPECT_NEAR(start.x, 32, 4) << "the camera does not look at its target";
  // Lit purple: red and blue, no green; the whole white specular colour would add green.
  EXPECT_LT(start.centre[1], 30) << start.centre[0] << " " << start.centre[1] << " " << start.centre[2];
  EXPECT_GT(start.centre[2], 60);
  EXPECT_GT(start.centre[2], start.centre[0]);
  // The target moves right: the cube moves left in the picture.
  EXPECT_LT(moved.x, start.x - 5) << "the target's keys are lost";

  const Outcome turned = Tool(dir.path(), "import cube.3ds -o src-z --up z");
  ASSERT_EQ(turned.exit, 0) << turned.err;
  EXPECT_NE(turned.err.find("--up z changes nothing"), std::string::npos) << turned.err;
  EXPECT_EQ(Text(dir / "src-z" / "cube.scn.scene.json"), Text(dir / "src" / "cube.scn.scene.json"));
}

// What an author should hear of: a vertex or transform that is not a finite number is
// refused (it was written as -inf and nan), a material the .mtl lacks is named, and the
// overview camera looks down on a flat model instead of along its edge.
TEST(StagewrightImport, ModelMistakesAreNamedAndFlatModelsSeen) {
  TempDir dir;
  std::ofstream(dir / "inf.obj") << "v 1e39 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
  std::ofstream(dir / "nan.obj") << "v nan 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
  std::ofstream(dir / "far.gltf") << Json{{"asset", {{"version", "2.0"}}}, {"scene", 0},
                                          {"scenes", Json::array({{{"nodes", {0}}}})},
                                          {"nodes", Json::array({{{"name", "far"}, {"translation", {1e39, 0, 0}}, {"camera", 0}}})},
                                          {"cameras", Json::array({{{"type", "perspective"}, {"perspective", {{"yfov", 0.8}, {"znear", 1}}}}})}}
                                         .dump();
  for (const char* model : {"inf.obj", "nan.obj", "far.gltf"}) {
    SCOPED_TRACE(model);
    const Outcome outcome = Tool(dir.path(), std::string("import ") + model + " -o out");
    EXPECT_EQ(outcome.exit, 1);
    EXPECT_NE(outcome.err.find("holds a number that is not finite"), std::string::npos) << outcome.err;
    EXPECT_FALSE(fs::exists(dir / "out"));
  }

  // A floor of 10 x 10 facing up, with a material its .mtl does not have.
  std::ofstream(dir / "floor.mtl") << "newmtl stone\nKd 0.8 0.8 0.8\n";
  std::ofstream(dir / "floor.obj") << "mtllib floor.mtl\nv -5 0 -5\nv 5 0 -5\nv 5 0 5\nv -5 0 5\nusemtl grass\nf 1 4 3 2\n";
  const Outcome imported = Tool(dir.path(), "import floor.obj -o src");
  ASSERT_EQ(imported.exit, 0) << imported.err;
  EXPECT_NE(imported.err.find("material \"grass\" is not in the model's material file"), std::string::npos) << imported.err;
  ASSERT_EQ(Tool(dir.path(), "render-frame src floor.scn --size 64x48 -o frame.png").exit, 0);
  const Png frame = ReadPng(dir / "frame.png");
  ASSERT_EQ(frame.w, 64);
  EXPECT_GT(frame.litPixels(), 64 * 48 / 10) << "the floor is seen edge-on";
}

}  // namespace
