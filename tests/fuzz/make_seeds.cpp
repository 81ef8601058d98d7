// Writes the committed seed corpora of the fuzz targets: make_fuzz_seeds tests/fuzz/corpus
// Each seed is a small, well-formed input made by the test writers (or the player's own
// record classes), so that campaigns start from every structure the readers know.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>

#include "animation/controller.h"
#include "datastore/data_files.h"
#include "datastore/key_value_record.h"
#include "datastore/rar_writer.h"
#include "fuzz_support.h"
#include "geometry_source.h"
#include "model_import.h"
#include "platform/d3dx/shader_assembler.h"
#include "record_json.h"
#include "resources/texture_library.h"
#include "scene/material.h"
#include "scene/scene.h"
#include "scene_source.h"
#include "support/audio_files.h"
#include "support/controller_bytes.h"
#include "support/dds_writer.h"
#include "support/record_fixtures.h"
#include "support/geometry_writer.h"
#include "support/paths.h"
#include "support/rar_fixtures.h"
#include "support/scene_writer.h"
#include "support/script_writer.h"
#include "timeline/commands.h"
#include "timeline/script_text.h"

namespace fs = std::filesystem;
using namespace testsupport;
using ByteList = std::vector<uint8_t>;

namespace {

// Set once in main before the first seed function runs; Seed reads it to build each path, so a
// seed written earlier would land in the current folder instead.
fs::path g_out;

// The target name becomes the subfolder and the seed name the file name, so both must be valid
// path parts. The folder is created on the way, which lets main start with an empty or absent
// corpus folder.
void Seed(const std::string& target, const std::string& name, const ByteList& bytes) {
  const fs::path dir = g_out / target;
  fs::create_directories(dir);
  WriteBytes(dir / name, bytes);
}
ByteList Text(const std::string& text) { return ByteList(text.begin(), text.end()); }
// Puts a selector byte in front, for targets that read their first byte as a choice and the rest
// as the content. Prefixed(1, x) for fuzz_json, for example, has x built as textures.json. Targets
// that take the whole input as content get their seeds without it.
ByteList Prefixed(uint8_t first, const ByteList& rest) {
  ByteList bytes{first};
  bytes.insert(bytes.end(), rest.begin(), rest.end());
  return bytes;
}

// Packs a controller into the text form that script parameters and the text-keys seed carry. Times
// and keys are parallel lists, and the calls here pass one key for each time.
std::string ControllerText(std::vector<int32_t> times, std::vector<animation::ScalarKey> keys) {
  animation::Controller1D controller;
  controller.SetKeys(std::move(times), std::move(keys));
  return controller.Pack();
}

// The names tie this scene to other seeds: the material "wood" is also the one ScenesRecord
// describes, and the mesh name "box.geo" is the file that the one-scene seed supplies beside it.
SceneData SmallScene() {
  SceneWriter w;
  w.Material("wood", {200, 100, 50}, {20, 10, 5}, "");
  w.Object(5, "cam", kNoIndex, CameraBody(1));
  w.Object(0, "root", kNoIndex, GroupBody());
  w.Object(2, "box", 1, MeshBody(1, 0, "box.geo"));
  return w.Build();
}

// Builds the scene list from the inside out: the material record becomes a value in the materials
// record, that one a value in the ScenePack, and the pack a value in the list. The scene name
// serves both as the key in the list and as the file name in the parameters, so it must match the
// name under which the scene file is joined.
std::string ScenesRecord(const std::string& sceneName) {
  SCENEPARAMS params;
  params.filename = sceneName;
  MATERIALPARAMS material;
  material.orig_name = "wood";
  KeyValueRecord materials;
  materials.Set("wood", material.Pack());
  KeyValueRecord pack;
  pack.Set("Type", "ScenePack");
  pack.Set("Params", params.Pack());
  pack.Set("Materials", materials.Serialize());
  KeyValueRecord list;
  list.Set("Type", "SceneList");
  list.Set(sceneName, pack.Serialize());
  return list.Serialize();
}

// TextSeeds assembles each entry and throws if one fails, so every text here must assemble. The
// position gives the seed its name ("shader0", "shader1", ...), so a new entry belongs at the end,
// or the later seeds are renamed.
const char* const kShaders[] = {
    "vs.1.1\n"
    "dp4 oPos.x, v0, c0\ndp4 oPos.y, v0, c1\ndp4 oPos.z, v0, c2\ndp4 oPos.w, v0, c3\n"
    "mov oD0, v5\nmov oT0.xy, v7\n",
    "vs.1.1\n"
    "mov a0.x, v1.x\nm4x4 oPos, v0, c[a0.x + 4]\ndp3 r0.x, v3, c12\nmax r0.x, r0.x, c13.x\n"
    "mul oD0, r0.x, c14\nrcp r1.w, v0.w\nexp r2, r1.w\nlog r3, r2.x\nslt r4, v0, c1\n"
    "mad oT0, v7, c15.xyzw, -c16\nmov oFog, -r0.x\n",
    "ps.1.1\ntex t0\ntex t1\nmul r0, t0, v0\nlrp r0.rgb, v1.a, r0, t1\n+mov r0.a, t0.a\n",
    "ps.1.1\ndef c0, 0.5, 0.25, 1.0, 0.0\ntex t0\ntexbem t1, t0\nmad_sat r0, t1_bx2, c0, 1-v0\n"
    "cnd r0, r0.a, t1, c0\n",
    "ps.1.3\ntex t0\ntexm3x3pad t1, t0_bx2\ntexm3x3pad t2, t0_bx2\ntexm3x3tex t3, t0_bx2\n"
    "dp3_x2 r0, t3_bx2, v0_bx2\n",
    "ps.1.4\ndef c0, 1, 0, 0, 1\ntexcrd r0.rgb, t0\ntexld r1, t1\nphase\ntexld r2, r0\n"
    "mul r0, r2, r1\ncmp r0, r0, c0, -r0\n",
};

// Whether the player's reader accepts the archive.
bool Accepted(const ByteList& archive) {
  // The reader takes the archive from a file, so the bytes go through a temporary one, wrapped by
  // PackedPlayer first.
  const fs::path path = fs::temp_directory_path() / "make_fuzz_seeds.player";
  WriteBytes(path, PackedPlayer(archive));
  DataFiles files;
  bool accepted = true;
  try {
    files.ReadArchive("", path);
  } catch (...) {
    // Catches everything because the readers also refuse by throwing plain strings and C strings,
    // which a handler for std::exception would let through. Swallowing the exception also means
    // the file is removed below in both cases.
    accepted = false;
  }
  fs::remove(path);
  return accepted;
}

// The entries of RAR's own archives (../shared/fixtures/rar) that the player accepts, each
// archive reduced to them: compressed LZ, PPMd and solid streams for the decoder.
void RealArchiveSeeds() {
  const auto shared = SharedDir();
  // The archive seeds come first in main and nothing catches this, so without the folder the
  // program ends before any seed is written.
  if (!shared) throw std::runtime_error("../shared is needed for the archive seeds");
  for (const char* name : {"rar3-solid", "test_read_format_rar_compress_best", "test_read_format_rar_compress_normal",
                           "test_read_format_rar_windows", "test_read_format_rar_unicode",
                           "test_read_format_rar_subblock"}) {
    const ByteList source = ReadBytes(*shared / "fixtures/rar" / (std::string(name) + ".rar"));
    const auto blocks = SplitRarBlocks(source);
    // Everything up to the end of the first block is kept without a test, as the start that the
    // other blocks are appended to.
    ByteList archive(source.begin(), source.begin() + long(blocks[0].end));
    // Remembers the bare start's length, to tell afterwards whether any block was added.
    const size_t head = archive.size();
    for (size_t i = 1; i < blocks.size(); ++i) {
      // A RAR block header begins with a two-byte checksum, so its type is at offset 2. The
      // source's own end block is left out because one is appended to each trial and to the
      // finished archive.
      if (source[blocks[i].offset + 2] == datastore::kEndArcHead) continue;
      const ByteList block(source.begin() + long(blocks[i].offset), source.begin() + long(blocks[i].end));
      // Each block is tried on top of those already kept, so an entry of a solid archive is tested
      // with the accepted entries before it. A refused block is dropped and the next one is tried
      // without it.
      ByteList trial = archive;
      trial.insert(trial.end(), block.begin(), block.end());
      ByteList closed = trial;
      const ByteList end = datastore::EndBlock();
      closed.insert(closed.end(), end.begin(), end.end());
      // Keeps the trial without its end block, so that the next block can still be appended.
      if (Accepted(closed)) archive = trial;
    }
    // No block was accepted, so there is no seed from this archive.
    if (archive.size() == head) continue;
    const ByteList end = datastore::EndBlock();
    archive.insert(archive.end(), end.begin(), end.end());
    Seed("archive", std::string("libarchive-") + name, archive);
  }
}

void ArchiveSeeds() {
  RealArchiveSeeds();
  datastore::RarWriter stored;
  // The text is a key-value record with lengths in front: 4 for "Type", 11 for "TextureList".
  stored.AddFile("textures.bin", Text("4 Type 11 TextureList\r\n"));
  stored.AddFile("Folder/Scene.SCN", SmallScene());
  stored.AddFile("empty", {});
  Seed("archive", "stored-three-files", stored.Finish());
  datastore::RarWriter blocks;
  blocks.AddBlock(0x75, 0, Text("comment"));
  blocks.AddBlock(0x7A, 0x8000, Text("\x04\x00\x00\x00" "data"));
  // The file comes last, so a reader must get past the two other blocks to find it.
  blocks.AddFile("a.txt", Text("a"));
  Seed("archive", "other-blocks", blocks.Finish());
}

void TextSeeds() {
  Seed("key_value", "texture-list",
       Text(ListRecordText("TextureList", {RecordText({{"Type", "Texture"}, {"filename", "wall 1.png"}})})));
  Seed("key_value", "scenes", Text(ScenesRecord("room.scn")));
  // Tabs, runs of spaces and blank lines separate the parts. By their lengths they pair up as
  // "Type" (4) with "Material" (8), "a" (1) with "bc" (2), and an empty key with an empty value (0
  // and 0).
  Seed("key_value", "loose-separators", Text("4\tType\n\n8   Material 1 a 2\r\nbc0  0\r\n"));

  const ByteList script = Concat({
      ScriptRecord(kAnimate, 0, {TextParam("Fade"), IntParam(0), IntParam(2000), IntParam(0), IntParam(0),
                                 IntParam(0xFFFFFF), TextParam(ControllerText({0, 2000}, {{2, 0}, {2, 1}}))}),
      ScriptRecord(kAnimate, 100, {TextParam("Image"), IntParam(0), IntParam(900), IntParam(1), IntParam(7),
                                   TextParam("logo.png"), IntParam(2), TextParam(ControllerText({0}, {{1, 1}}))}),
      ScriptRecord(kEnableChannel, 500, {IntParam(7), IntParam(0)}),
      ScriptRecord(kEnableClear, 600, {IntParam(1), IntParam(1)}),
      ScriptRecord(kSetTarget, 700, {IntParam(1), IntParam(3)}),
      ScriptRecord(kSetValue, 800, {IntParam(0), IntParam(1), IntParam(42)}),
      ScriptRecord(kScript, 900, {TextParam("Section"), FloatParam(0.5f)}),
      RawRecord(6, {1, 2}),
  });
  Seed("script", "every-kind", script);
  // Taken from the binary script above, so both corpora begin with the same commands and a record
  // added there reaches both.
  Seed("script_text", "every-kind", Text(DecompileScript(script)));
  Seed("script_text", "keys", Text("# comment\n0:01:500 Animate text \"Fade\" int 0 int 2000 int 0 int 0 int 0 "
                                   "keys(0 linear 0, 1200 hermite 1 0.5 0.5, 2000 step 1)\n-5 7 float 1e30\n"));

  // Each shader gives two seeds: its source for the assembler and the assembled tokens for the
  // token readers.
  for (size_t i = 0; i < std::size(kShaders); ++i) {
    Seed("assembler", "shader" + std::to_string(i) + ".asm", Text(kShaders[i]));
    std::vector<uint32_t> tokens;
    std::string error;
    if (!d3dx::AssembleShader(kShaders[i], &tokens, &error)) throw std::runtime_error(error);
    ByteList bytes(tokens.size() * 4);
    // Copies the words in the machine's own byte order; fuzz_shader_tokens copies them back into
    // 32-bit words the same way.
    std::memcpy(bytes.data(), tokens.data(), bytes.size());
    Seed("shader_tokens", "shader" + std::to_string(i), bytes);
  }
  // A vertex declaration: stream 0, float3 position to v0, D3DCOLOR to v5, float2 to v7, end.
  const uint32_t declaration[] = {0x20000000, 0x40020000, 0x40040005, 0x40010007, 0xFFFFFFFF};
  ByteList bytes(sizeof declaration);
  std::memcpy(bytes.data(), declaration, bytes.size());
  // The upper half of the first word is 0x2000, neither 0xFFFE (vertex shader) nor 0xFFFF (pixel
  // shader), so the target hands these five words to ParseDeclaration.
  Seed("shader_tokens", "declaration", bytes);
}

// The first byte differs by kind of controller: 0 for the text form, 1 for scalar, 2 for both
// vector forms, 3 and 4 for the two transforms. In the binary forms the 16-bit count stands before
// the times and must equal the number of times and of keys that follow.
void ControllerSeeds() {
  Seed("controller", "text-keys",
       Prefixed(0, Text(ControllerText({0, 500, 1000, 4000}, {{0, 1, 2, 3}, {3, 0, 1, -1}, {2, 5}, {1, 2}}))));
  Seed("controller", "scalar", Prefixed(1, ControllerBytes().U8(0).U16(3).Times({0, 100, 300})
                                                .ScalarKey(0, 1, 0.3f, 0.6f).ScalarKey(3, 2, 1, -1).ScalarKey(2, 0).bytes));
  Seed("controller", "vector", Prefixed(2, ControllerBytes().U8(1).U16(2).Times({0, 1000})
                                                .VectorKey(0, {0, 1, 2}, {1, 1, 1}, {2, 2, 2}).VectorKey(2, {3, 4, 5}).bytes));
  // One vector made of three scalar controllers in a row: the first has two keys, the others are
  // the constants 2 and 3.
  Seed("controller", "vector-from-scalars",
       Prefixed(2, ControllerBytes().U8(2).Append(ControllerBytes().U8(0).U16(2).Times({0, 10}).ScalarKey(2, 0).ScalarKey(2, 1))
                       .Append(ControllerBytes().ConstantScalar(2)).Append(ControllerBytes().ConstantScalar(3)).bytes));
  Seed("controller", "tm-euler", Prefixed(3, ControllerBytes().ConstantVector(1, 2, 3)
                                                  .Append(ControllerBytes().U8(1).U16(2).Times({0, 500})
                                                              .VectorKey(2, {0, 0, 0}).VectorKey(2, {1, 2, 3}))
                                                  .ConstantVector(1, 1, 1).bytes));
  // Differs from tm-euler in its middle part, which is a scalar controller here and a vector
  // controller there.
  Seed("controller", "tm-roll", Prefixed(4, ControllerBytes().ConstantVector(1, 2, 3)
                                                 .Append(ControllerBytes().U8(0).U16(2).Times({0, 500}).ScalarKey(2, 0).ScalarKey(2, 3))
                                                 .ConstantVector(2, 2, 2).bytes));
}

// Takes the mesh by value, so setting the level leaves the caller's fixture as it was.
ByteList Subdivided(MeshFixture mesh, uint32_t level) {
  mesh.level = level;
  return mesh.File();
}

void GeometrySceneSeeds() {
  const ByteList box = BoxMesh(1, 2, 3).File();
  Seed("geometry", "box", box);
  Seed("geometry", "quad-level2", Subdivided(QuadMesh(1), 2));
  Seed("geometry", "grid-level1", Subdivided(GridMesh(1, 3, "grid"), 1));
  MeshFixture skinned = BoxMesh(1, 1, 1, "skinned");
  skinned.weightCount = 2;
  // One plane for each of the weightCount weights, each with one byte for each entry of positions;
  // change the two lines together.
  skinned.weightPlanes.assign(2, std::vector<uint8_t>(skinned.positions.size(), 100));
  Seed("geometry", "skinned", skinned.File());

  Seed("scene", "every-object", EveryKindOfObjectScene());
  Seed("scene", "small", SmallScene());

  // The files find each other by name: scenes.bin lists room.scn, whose box object names box.geo.
  // Renaming one without the others cuts the chain, and the seed no longer reaches the geometry
  // reader.
  Seed("scene_list", "one-scene",
       fuzz::JoinFiles({{"scenes.bin", Text(ScenesRecord("room.scn"))}, {"room.scn", SmallScene()}, {"box.geo", box}}));
  // The box is written at level 1 here, unlike the plain one above, so that this load also meets a
  // subdivided mesh.
  Seed("scene_list", "every-object", fuzz::JoinFiles({{"scenes.bin", Text(ScenesRecord("all.scn"))},
                                                     {"all.scn", EveryKindOfObjectScene()},
                                                     {"box.geo", Subdivided(BoxMesh(1, 1, 1), 1)},
                                                     {"skin.geo", skinned.File()}}));

  using namespace stagewright;
  // The prefixes of the json seeds are indices into kSources in fuzz_json.cpp: 0 targets, 1
  // textures, 2 shaders, 3 scenes, 4 a scene source, 5 a mesh description. Reordering that array
  // would have these texts read as the wrong kind of source.
  Seed("json", "scene", Prefixed(4, Text(WriteJson(SceneFileToJson(SmallScene())))));
  Seed("json", "mesh", Prefixed(5, Text(DescribeGeometryFile(Subdivided(BoxMesh(1, 1, 1), 1)))));
  Seed("json", "scenes", Prefixed(3, Text(WriteJson(RecordToJson(RecordFile::kScenes, ScenesRecord("room.scn"))))));
  TEXTUREPARAMS texture;
  texture.filename = "wall.png";
  texture.mipmaps = 1;
  texture.color_key = 0xFF00FF;
  texture.testing_threshold = 0x80;
  texture.texture_format = 1;
  Seed("json", "textures", Prefixed(1, Text(WriteJson(RecordToJson(RecordFile::kTextures,
                                                                   ListRecordText("TextureList", {texture.Pack()}))))));
  Seed("json", "targets", Prefixed(0, Text("{\n  \"cinemascope\": 1,\n  \"targets\": [5, 5, 5, 6, 0]\n}\n")));
  KeyValueRecord shader;
  shader.Set("filename", "water.pso");
  const uint8_t pixel = 1;
  // Must match the length of constants: two floats, stored below as 8 raw bytes.
  const uint16_t count = 2;
  const float constants[2] = {1.0f, 2.5f};
  shader.SetBytes("b_pixel", &pixel, 1);
  shader.SetBytes("num_constants", &count, 2);
  shader.SetBytes("constants", constants, sizeof constants);
  Seed("json", "shaders", Prefixed(2, Text(WriteJson(RecordToJson(RecordFile::kShaders,
                                                                  ListRecordText("ShaderList", {shader.Serialize()}))))));
}

// The stb writers may deliver one image in several calls, so each piece is appended; the context
// is the ByteList that receives the whole file.
void WriteToVector(void* context, void* data, int size) {
  auto* bytes = static_cast<ByteList*>(context);
  bytes->insert(bytes->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

// The first byte of each seed is split by fuzz_texture: bit 0 mipmaps, bit 1 the alpha threshold,
// bit 5 compression, and the value shifted right by two, modulo 5, the format. The compression bit
// also counts towards the format: 0x21 gives mipmaps, compression and format 8 % 5 = 3, while 0x25
// gives 9 % 5 = 4.
void TextureSeeds() {
  // 4 x 3 pixels, RGBA, with a transparent corner and the colour key's magenta.
  std::vector<uint8_t> rgba;
  for (int i = 0; i < 12; ++i) {
    // The largest value is 11 * 20 = 220, so it fits in a byte.
    const uint8_t v = uint8_t(i * 20);
    // Pixel 5 becomes 255, 0, 255, the 0x00FF00FF that fuzz_texture sets as its colour key.
    const bool key = i == 5;
    rgba.insert(rgba.end(), {key ? uint8_t(255) : v, key ? uint8_t(0) : uint8_t(255 - v), key ? uint8_t(255) : v,
                             uint8_t(i == 0 ? 0 : 255)});
  }
  ByteList png, bmp, tga, jpg;
  // The last argument is the row stride: 4 pixels of 4 bytes.
  stbi_write_png_to_func(WriteToVector, &png, 4, 3, 4, rgba.data(), 16);
  stbi_write_bmp_to_func(WriteToVector, &bmp, 4, 3, 3, rgba.data());
  stbi_write_tga_to_func(WriteToVector, &tga, 4, 3, 4, rgba.data());
  stbi_write_jpg_to_func(WriteToVector, &jpg, 4, 3, 3, rgba.data(), 80);
  Seed("texture", "rgba.png", Prefixed(0x03, png));
  Seed("texture", "rgb.bmp", Prefixed(0x00, bmp));
  Seed("texture", "rgba.tga", Prefixed(0x05, tga));
  Seed("texture", "rgb.jpg", Prefixed(0x08, jpg));
  // The byte lists are the mip levels and must fit the dimensions: 2 x 2 pixels of 4 bytes make
  // 16, and the 1 x 1 level below makes 4. The compressed seeds hold a single 4 x 4 block, 8 bytes
  // for DXT1 and 16 for DXT5.
  Seed("texture", "argb.dds", Prefixed(0x05, WriteDds(2, 2, 2, DdsA8R8G8B8(), {ByteList(16, 0x7F), ByteList(4, 0x40)})));
  Seed("texture", "dxt1.dds", Prefixed(0x21, WriteDds(4, 4, 1, DdsCompressed('1'), {ByteList(8, 0x55)})));
  Seed("texture", "dxt5.dds", Prefixed(0x25, WriteDds(4, 4, 1, DdsCompressed('5'), {ByteList(16, 0xA5)})));
  Seed("texture", "l8.dds", Prefixed(0x08, WriteDds(2, 1, 1, DdsL8(), {ByteList{0, 255}})));
  // As signed bytes these are -128 and 127, the two ends of the range.
  Seed("texture", "v8u8.dds", Prefixed(0x10, WriteDds(1, 1, 1, DdsV8U8(), {ByteList{0x80, 0x7F}})));
}

void ImportSeeds() {
  // Models of our own: a textured quad in OBJ, and a triangle in glTF with its buffer inline.
  Seed("import", "quad.obj", Prefixed(0, Text("# quad\nmtllib none.mtl\no quad\nv -1 -1 0\nv 1 -1 0\nv 1 1 0\nv -1 1 0\n"
                                               "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvn 0 0 1\ng face\n"
                                               "f 1/1/1 2/2/1 3/3/1 4/4/1\n")));
  // Three float3 positions (0,0,0) (1,0,0) (0,1,0), base64.
  const char* gltf = R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],)"
                     R"("nodes":[{"mesh":0,"translation":[0,0,1],"children":[1]},{"name":"child","rotation":[0,0,0,1]}],)"
                     R"("meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],)"
                     R"("buffers":[{"byteLength":36,"uri":"data:application/octet-stream;base64,AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAA"}],)"
                     R"("bufferViews":[{"buffer":0,"byteLength":36}],)"
                     R"("accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3","min":[0,0,0],"max":[1,1,0]}]})";
  // Prefix 1 picks ".gltf" from kSuffixes in fuzz_import.cpp, as 0 picked ".obj" above; both are
  // below 128, so the import runs at level 0. The byteLength of 36 is three positions of 12 bytes.
  Seed("import", "triangle.gltf", Prefixed(1, Text(gltf)));

  // What the import's child process sends back for that triangle.
  const fs::path model = fs::temp_directory_path() / "make-fuzz-seeds-triangle.gltf";
  const ByteList text = Text(gltf);
  WriteBytes(model, text);
  stagewright::ImportOptions options;
  options.model = model;
  // Only a name: ConvertModel returns its result in memory and this folder is not created here.
  options.folder = model.string() + ".absent";
  // Has no selector byte, because fuzz_import_reply decodes its whole input as the reply.
  Seed("import_reply", "triangle.bin", stagewright::EncodeImportResult(stagewright::ConvertModel(options)));
  fs::remove(model);
}

}  // namespace

// Effect parameter inputs (fuzz_effect_params reads them byte by byte): one Animate of each
// effect kind in registry order, with a parameter list mixing target names, numbers and
// animated values.
void EffectParamSeeds() {
  for (uint8_t effect = 0; effect < 10; ++effect) {
    // The closing 9 matches the number of lists in params, so keep the two in step.
    ByteList bytes = {0, 0, effect, 20, 1, 0, 9};  // one command at 0 ms, 110 ms on target 1
    // Each list starts with its kind: 0 for an int, 1 for a float, 2 for text and animated values.
    // Floats are stored low byte first: 0.5 is 0x3F000000, hence 0, 0, 0, 0x3F.
    const ByteList params[] = {
        {2, 4},                  // text: "<Target 1>"
        {0, 0},                  // int 0
        {0, 32},                 // int 8
        {2, 1, 2, 0, 0, 0, 0, 0, 0, 0x80, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0},  // one key: 1.0
        {1, 0, 0, 0, 0x3F},      // float 0.5
        {2, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0x40, 0, 0, 0, 0, 0, 0, 0, 0},  // one key: 2.0
        {0, 2, 0xFF, 0xFF, 0, 0},  // int 65535
        {2, 8},                  // text: "<Target 2>"
        {2, 26},                 // text: "tex.dds"
    };
    // The lists are joined with no separator, so a byte too many or too few in one shifts the
    // reading of all that follow.
    for (const ByteList& p : params) bytes.insert(bytes.end(), p.begin(), p.end());
    Seed("effect_params", "effect-" + std::to_string(effect), bytes);
  }
}

// One short file of each music format the player decodes.
void MusicSeeds() {
  using testsupport::ToneFormat;
  Seed("music", "tone.wav", testsupport::ToneWav(22050, 1, 40, 441));
  Seed("music", "tone.flac", testsupport::EncodedTone(ToneFormat::Flac, 22050, 1, 60, 441));
  Seed("music", "tone.ogg", testsupport::EncodedTone(ToneFormat::Vorbis, 22050, 1, 60, 441));
  // Opus works at 48 kHz and its encoder does not take 22050, the rate of the other tones.
  Seed("music", "tone.opus", testsupport::EncodedTone(ToneFormat::Opus, 48000, 1, 60, 441));
  Seed("music", "tone.mp3", testsupport::EncodedTone(ToneFormat::Mp3, 22050, 1, 100, 441));
  Seed("music", "square.mod", testsupport::SquareWaveModule());
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fuzz_seeds CORPUS_FOLDER\n");
    return 2;
  }
  g_out = argv[1];
  // The seed functions share nothing but g_out, so their order is free, but an exception from one
  // ends the program and the later corpora are not written.
  ArchiveSeeds();
  TextSeeds();
  ControllerSeeds();
  GeometrySceneSeeds();
  TextureSeeds();
  ImportSeeds();
  EffectParamSeeds();
  MusicSeeds();
  return 0;
}
