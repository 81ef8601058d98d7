// stagewright check, run as the built program on small demos written by the test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>

#include "datastore/data_files.h"
#include "datastore/decompressor.h"
#include "datastore/rar_writer.h"
#include "music/music_player.h"
#include "stagewright_run.h"
#include "support/audio_files.h"
#include "support/bit_png.h"
#include "support/dds_writer.h"
#include "support/rar_fixtures.h"
#include "support/record_fixtures.h"
#include "support/scene_writer.h"
#include "support/script_writer.h"

namespace {

using namespace testsupport;
using Files = std::map<std::string, std::vector<uint8_t>>;

// The path goes inside single quotes, so a path that itself holds a single quote would end the
// quoting early and can't be used here.
Outcome Check(const TempDir& dir, const std::filesystem::path& input) {
  return RunStagewright(dir, "check '" + input.string() + "'");
}

// Only adds or overwrites: a file already in the folder but absent from the map stays there. A
// test that takes a file away therefore needs a new folder, while one that changes contents can
// write over the old one. Names are joined straight onto the folder and no subfolders are made, so
// they have to be plain file names.
void WriteFolder(const std::filesystem::path& folder, const Files& files) {
  std::filesystem::create_directories(folder);
  for (const auto& [name, bytes] : files) WriteBytes(folder / name, bytes);
}

// Integer fields of the record files are given as hex text, unlike script parameters, which go
// through IntParam.
std::string Int(int32_t value) { return HexBytes(value); }

// Puts the five parameters shared by the Animate records first (effect name, 0, duration, 0,
// channel) and the effect's own after them. The order is the format: a message that speaks of
// "Image parameter 1" counts from the first of effectParams, not from the effect name. The end
// time is never stored, so Animate(1000, "Image", 2000, 0, ...) is reported as running from
// 0:01:000 to 0:03:000.
std::vector<uint8_t> Animate(int32_t time, const std::string& effect, int32_t duration, int32_t channel,
                             const std::vector<ByteVector>& effectParams) {
  std::vector<ByteVector> params = {TextParam(effect), IntParam(0), IntParam(duration), IntParam(0),
                                    IntParam(channel)};
  params.insert(params.end(), effectParams.begin(), effectParams.end());
  return ScriptRecord(2, time, params);
}

// Writes the tokens lowest byte first whatever the byte order of the machine running the test:
// 0xFFFF0101 becomes 01 01 FF FF.
std::vector<uint8_t> Tokens(const std::vector<uint32_t>& tokens) {
  std::vector<uint8_t> bytes;
  for (uint32_t t : tokens)
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(uint8_t(t >> shift));
  return bytes;
}

// ps.1.1 "mov r0, v0" and vs.1.1 "mov oPos, v0", each with its end token.
const std::vector<uint32_t> kPixelShader = {0xFFFF0101, 0x00000001, 0x800F0000, 0x90E40000, 0x0000FFFF};
// Each shader is five tokens, 20 bytes, with the end token last. The case that cuts tint.pso to 16
// bytes relies on this to lose exactly the end token and nothing else; a longer shader here would
// need a new figure there.
const std::vector<uint32_t> kVertexShader = {0xFFFE0101, 0x00000001, 0xC00F0000, 0x90E40000, 0x0000FFFF};

// Three records in time order, of kinds 2, 9 and 2, which the summary counts as "Animate 2, Script
// 1". The tests depend on their sizes and order: the first two take 53 and 16 bytes, so the Frame
// record starts at byte 69, and because it comes last it is the one damaged when the file loses
// its final three bytes. Changing a text or adding a parameter moves these offsets.
std::vector<uint8_t> LogoScript() {
  return Concat({Animate(1000, "Image", 2000, 0, {TextParam("logo.dds"), IntParam(0), TextParam("")}),
                 ScriptRecord(9, 1500, {TextParam("hello")}),
                 Animate(2500, "Frame", 500, 1, {IntParam(-1)})});
}

// The smallest scene that still fills the summary line: three objects of which one is drawn, one
// material, one camera and no light. The single camera makes 0 the only valid camera number. With
// the default empty texture the check has nothing to warn about; a name such as "wood.png" that
// textures.bin does not list brings a warning for material "wall".
SceneData Room(const std::string& texture = "") {
  SceneWriter w;
  w.Material("wall", {255, 255, 255}, {255, 255, 255}, texture);
  w.Object(5, "cam", kNoIndex, CameraBody(kNoIndex));
  w.Object(4, "board", kNoIndex, BillboardBody(0, 0, 1.0f, 1.0f));
  w.Object(0, "group", kNoIndex, GroupBody());
  return w.Build();
}

// A small demo that loads cleanly: letterboxed targets, one texture, one scene, a script
// drawing the texture, and music beside it.
Files GoodDemo(const std::filesystem::path& musicPath) {
  // With cinemascope set to 1, the 640x480 back buffer is drawn as 640x360. Target 1 shows that
  // the same three quarters of the height apply to a half-screen target: 320x240 is drawn as
  // 320x180.
  const std::string targets = RecordText({{"Type", "Targets"},
                                          {"cinemascope", Int(1)},
                                          {"envmap_size", Int(0)},
                                          {"shadow_map_size", Int(2)},
                                          {"target0", Int(0)},
                                          {"target1", Int(6)},
                                          {"target2", Int(1)}});
  const std::string texture = RecordText({{"Type", "Texture"},
                                          {"color_key", Int(0)},
                                          {"compression", Int(0)},
                                          {"filename", "logo.dds"},
                                          {"mipmaps", Int(0)},
                                          {"testing_threshold", Int(0)},
                                          {"texture_format", Int(1)}});
  // 8 by 4 pixels at four bytes each make one level of 128 bytes, which the summary gives as "8x4
  // A8R8G8B8, 1 level".
  const std::vector<uint8_t> logo =
      WriteDds(8, 4, 0, DdsA8R8G8B8(), {std::vector<uint8_t>(8 * 4 * 4, 0x80)});
  // The scene's file name is the key and its value is a whole record of its own. A cut of ten
  // bytes at the end of scenes.bin lands inside that inner record, which leaves "Type" as the one
  // entry still readable.
  const std::string scenes = RecordText({{"Type", "SceneList"}, {"room.scn", RecordText({{"Type", "ScenePack"}})}});
  // Ten entries, which is the "10 data files" the summary must show. Each file named by a list or
  // by the script has its own entry here, so removing or damaging a single one gives a single
  // fault. The music is different: music.txt holds only a path, and the sound file lies outside
  // the demo and is not counted.
  return {{"targets.bin", Bytes(targets)},
          {"textures.bin", Bytes(ListRecordText("TextureList", {texture}))},
          {"logo.dds", logo},
          {"shaders.bin", Bytes(ListRecordText("ShaderList", {RecordText({{"b_pixel", "01"}, {"filename", "tint.pso"}}),
                                                               RecordText({{"b_pixel", "00"}, {"filename", "wave.vso"}})}))},
          {"tint.pso", Tokens(kPixelShader)},
          {"wave.vso", Tokens(kVertexShader)},
          {"scenes.bin", Bytes(scenes)},
          {"room.scn", Room()},
          {"demo_script.bin", LogoScript()},
          {"music.txt", Bytes(musicPath.string())}};
}

TEST(StagewrightCheck, GoodDemoPackedAsDataFilesOrAsSourcesGivesTheSummary) {
  TempDir dir;
  // 2000 milliseconds of mono at 22050 Hz, the figures the music line of the summary must repeat
  // as "22050 Hz, 1 channel, 0:02:000".
  WriteBytes(dir / "tone.wav", ToneWav(22050, 1, 2000, 440));
  WriteFolder(dir / "demo", GoodDemo(dir / "tone.wav"));
  WriteBytes(dir / "player", FakePlayer());
  const std::string pack = std::string("'") + STAGEWRIGHT_PATH + "' pack '" + (dir / "demo").string() + "' -o '" +
                           (dir / "packed").string() + "' --player '" + (dir / "player").string() + "' >/dev/null";
  ASSERT_EQ(std::system(pack.c_str()), 0);
  // The same demo as a source folder, which check builds in memory first.
  const std::string decompile = std::string("'") + STAGEWRIGHT_PATH + "' decompile '" + (dir / "packed").string() +
                                "' -o '" + (dir / "sources").string() + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(decompile.c_str()), 0);
  ASSERT_TRUE(std::filesystem::exists(dir / "sources" / "script.txt"));

  for (const auto& input : {dir / "packed", dir / "demo", dir / "sources"}) {
    const Outcome o = Check(dir, input);
    ASSERT_EQ(o.exit, 0) << input << "\n" << o.err << o.out;
    EXPECT_EQ(o.err, "");
    // Each piece is searched for on its own, so the order between pieces is not tested, only the
    // order inside those that span several lines. Pieces ending in a blank leave the rest of their
    // line open. The end times are sums: 1000 + 2000 for Image and 2500 + 500 for Frame both give
    // 0:03:000.
    for (const std::string& line : std::vector<std::string>{
             "10 data files\n",
             "targets: back buffer 640x480, letterbox 640x360, shadow map size 2\n",
             "  target 1: type 6 (half screen), 320x240, drawn 320x180 ",
             "  target 2: type 1 (128x128), 128x128 ",
             "textures: 1\n  logo.dds: 8x4 A8R8G8B8, 1 level\n",
             "shaders: 2\n  tint.pso: ps.1.1\n  wave.vso: vs.1.1, 0 declaration tokens\n",
             "scenes: 1\n  room.scn: 3 objects (1 drawn), 1 material, 1 camera, 0 lights, length 0:01:000\n",
             "script: 3 commands (Animate 2, Script 1)\n",
             "  0:01:000 Image on channel 0, target 0, runs 0:01:000 to 0:03:000\n",
             "  0:02:500 Frame on channel 1, target 0, runs 0:02:500 to 0:03:000\n",
             "effect Frame: 0:02:500\neffect Image: 0:01:000\n",
             "music: music.txt names \"" + (dir / "tone.wav").string() + "\": found, 22050 Hz, 1 channel, 0:02:000\n",
             "ok\n",
         }) {
      EXPECT_NE(o.out.find(line), std::string::npos) << "missing: " << line << "\nin:\n" << o.out;
    }
    // Needed besides the exit code, since a demo with warnings also exits with 0.
    EXPECT_EQ(o.out.find("warning"), std::string::npos) << o.out;
  }
}

// Each case changes a good demo in one place and then expects exit code 1, exactly one message on
// the error stream and no summary at all.
TEST(StagewrightCheck, EachFaultIsNamedWithItsFileAndExitOne) {
  TempDir dir;
  // Sparse: one byte over the music size limit costs no disk.
  WriteBytes(dir / "huge.wav", {});
  std::filesystem::resize_file(dir / "huge.wav", MusicPlayer::kMaxFileSize + 1);
  // The music case captures this string by reference, so it has to outlive the loop that runs the
  // cases.
  const std::string huge = (dir / "huge.wav").string();
  // Some cases sit just past a limit, so that a limit off by a little would be noticed. The
  // picture of 16384 x 8193 pixels is one row too tall, as 16384 x 8192 is exactly 134217728.
  const struct {
    const char* what;
    // Edits the files in memory before they reach the disk, so a case can cut, replace or erase
    // any of them.
    std::function<void(Files&)> bend;
    std::string message;  // after "stagewright: "
  } cases[] = {
      {"script cut short",
       [](Files& f) { f["demo_script.bin"].resize(f["demo_script.bin"].size() - 3); },
       // Records of 53 and 16 bytes, then the Frame record: 37 bytes declared, 34 left.
       "demo_script.bin: record 3 at byte 69: record length 37 runs past the end of the file (34 bytes left); "
       "the player ignores the rest of the script"},
      {"script naming an effect the player lacks",
       [](Files& f) { f["demo_script.bin"] = Animate(0, "Sparkle", 100, 0, {}); },
       "demo_script.bin: record 1 at byte 0: Unsupported effect \"Sparkle\"; the effects are Blur, CrossFade, "
       "DeformTarget, Fade, Frame, Image, Noise, RadialBlur, Scene, StencilWorks"},
      {"script naming a scene that scenes.bin lacks",
       [](Files& f) { f["demo_script.bin"] = Animate(0, "Scene", 100, 0, {TextParam("nosuch"), IntParam(0)}); },
       "demo_script.bin: record 1 at byte 0: Scene \"nosuch\" not found; scenes.bin lists \"room.scn\""},
      {"script with an unknown command kind",
       [](Files& f) { f["demo_script.bin"] = ScriptRecord(5, 0, {IntParam(1)}); },
       "demo_script.bin: record 1 at byte 0: unknown command kind 5; the player skips it"},
      {"listed texture missing", [](Files& f) { f.erase("logo.dds"); },
       "textures.bin: Cannot open texture file \"logo.dds\""},
      {"texture that does not decode", [](Files& f) { f["logo.dds"] = Bytes("not a picture"); },
       "logo.dds: D3DXCreateTextureFromFileInMemoryEx failed with error D3DXERR_INVALIDDATA"},
      {"scene list cut short",
       [](Files& f) { f["scenes.bin"].resize(f["scenes.bin"].size() - 10); },
       // The scene's entry: its 20-byte value length starts at byte 31, with 15 bytes left.
       "scenes.bin: damaged at byte 31 of 46: the player reads only the 1 entry before it"},
      {"scene list naming a missing scene",
       [](Files& f) { f.erase("room.scn"); },
       "scenes.bin: Cannot open scene file \"room.scn\""},
      {"damaged scene file",
       [](Files& f) { f["room.scn"][0] = 'X'; },
       // The magic read back: 'X' 'C' 'N' 'E' as a little-endian number.
       "room.scn: Scene \"room.scn\" is damaged\r\nUnrecognized scene file format (id 1162756952)"},
      {"scene file cut short (the reader's message names no file)",
       [](Files& f) { f["room.scn"].resize(f["room.scn"].size() - 5); },
       "room.scn: Damaged data"},
      {"texture list of the wrong type",
       [](Files& f) { f["textures.bin"] = Bytes(RecordText({{"Type", "Textures"}})); },
       "textures.bin: \"Type\" is \"Textures\", not \"TextureList\": the player passes over it"},
      {"listed shader missing",
       [](Files& f) {
         // tint.pso and wave.vso stay in the folder but are no longer listed. The expected message
         // is about gone.vso alone, so files that no list names add no fault of their own.
         f["shaders.bin"] = Bytes(ListRecordText("ShaderList", {RecordText({{"filename", "gone.vso"}})}));
       },
       "shaders.bin: shader file \"gone.vso\" is not among the data files (the player leaves it out)"},
      {"shader without its end token",
       [](Files& f) { f["tint.pso"].resize(16); },
       "tint.pso: is not a whole shader token stream (version token, instructions, end token) "
       "(the player leaves it out)"},
      {"music file over the size limit", [&](Files& f) { f["music.txt"] = Bytes(huge); },
       "music.txt: \"" + huge + "\" is larger than the 512 MiB the player reads, so it would play without music"},
      {"image over the pixel limit", [](Files& f) { f["logo.dds"] = BlackBitPng(16384, 8193); },
       "logo.dds: D3DXCreateTextureFromFileInMemoryEx failed with error D3DXERR_INVALIDDATA (the image is 16384 x "
       "8193 pixels, more than the 134217728 the player decodes)"},
  };
  // One short tone serves all the cases; only the size limit case points music.txt at another
  // file.
  WriteBytes(dir / "tone.wav", ToneWav(22050, 1, 200, 440));
  int n = 0;
  for (const auto& c : cases) {
    // Built anew each time, so the damage done by one case can't reach the next.
    Files files = GoodDemo(dir / "tone.wav");
    c.bend(files);
    // A folder of its own for each case. In a shared one, the logo.dds written by an earlier case
    // would still be there when a later case erases it from the map, and the expected fault would
    // not appear.
    const auto folder = dir / ("demo" + std::to_string(n++));
    WriteFolder(folder, files);
    const Outcome o = Check(dir, folder);
    EXPECT_EQ(o.exit, 1) << c.what << "\n" << o.out;
    // Compares the whole error text, so a second message or a changed ending fails too. These
    // checks are not fatal, which lets the remaining cases run after one fails.
    EXPECT_EQ(o.err, "stagewright: " + c.message + "\n") << c.what;
    EXPECT_EQ(o.out, "") << c.what;
  }
}

// The table holds every file at once, so the archive's total is capped: check names the cause.
TEST(StagewrightCheck, AnArchiveUnpackingPastTheTotalLimitIsRefusedWithItsCause) {
  TempDir dir;
  datastore::RarWriter writer;
  writer.AddFile("small.txt", Bytes("x"));
  datastore::RarEntry big;
  big.name = "big.bin";
  big.method = 0x33;
  // Has to match the four bytes given to AddRaw below, as the header is written apart from its
  // data.
  big.packSize = 4;
  // The entry declares exactly the limit, and the one byte of small.txt takes the sum past it:
  // 1073741824 + 1 bytes against 1024 MiB. Only the declared size is huge; the archive on disk
  // stays tiny.
  big.unpSize = datastore::kMaxUnpackedSize;
  writer.AddHeader(big);
  writer.AddRaw(Bytes("abcd"));
  WriteBytes(dir / "packed", PackedPlayer(writer.Finish()));
  const Outcome o = Check(dir, dir / "packed");
  EXPECT_EQ(o.exit, 1);
  EXPECT_EQ(o.err, "stagewright: " + (dir / "packed").string() +
                       ": Data file is corrupt (its files unpack to more than 1024 MiB in all)\n");
}

// Goes through three runs that build on each other: a packed player with a damaged archive, which
// is an error; the same demo as a folder with several doubtful references, which are warnings; and
// that folder again with music.txt naming a file that is not music.
TEST(StagewrightCheck, DamagedPackedPlayerGivesTheDataStoreMessageAndDoubtsAreWarnings) {
  TempDir dir;
  // none.wav is never written, so the music is missing from the start.
  Files files = GoodDemo(dir / "none.wav");
  // An effect drawing a picture the texture list lacks: the player draws it untextured.
  files["demo_script.bin"] = Animate(0, "Image", 100, 0, {TextParam("Other.png"), IntParam(0), TextParam("")});
  // So does a scene material.
  files["room.scn"] = Room("wood.png");
  WriteFolder(dir / "demo", files);
  WriteBytes(dir / "player", FakePlayer());
  const std::string pack = std::string("'") + STAGEWRIGHT_PATH + "' pack '" + (dir / "demo").string() + "' -o '" +
                           (dir / "packed").string() + "' --player '" + (dir / "player").string() + "' >/dev/null";
  // Success here also shows that pack accepts a demo with missing music and unlisted pictures.
  ASSERT_EQ(std::system(pack.c_str()), 0);
  auto packed = ReadBytes(dir / "packed");
  // The archive follows the player's own bytes, so this offset is its second byte. XOR with a
  // nonzero value is certain to change the byte, whatever it held.
  packed[FakePlayer().size() + 1] ^= 0x5A;  // the archive's marker
  WriteBytes(dir / "packed", packed);

  // The player's own loader says what is wrong.
  const auto expected = ThrownMessage([&] { DataFiles().ReadArchive("", dir / "packed"); });
  // Without a message there is nothing to compare with, and reading the empty optional below would
  // be undefined. Taking the text from the loader at run time keeps this test free of its exact
  // wording; only the prefix with the path is fixed here.
  ASSERT_TRUE(expected.has_value());
  const Outcome o = Check(dir, dir / "packed");
  EXPECT_EQ(o.exit, 1);
  EXPECT_EQ(o.err, "stagewright: " + (dir / "packed").string() + ": " + *expected + "\n");

  // A missing music file is no error (the demo plays silently) but is pointed out; so is a
  // scene shown through a camera it does not have.
  files["demo_script.bin"] = Concat({files["demo_script.bin"],
                                     Animate(0, "Scene", 100, 1, {TextParam("room.scn"), IntParam(5)})});
  // Writes over the earlier folder, which is enough because the same files are present and only
  // the script has changed.
  WriteFolder(dir / "demo", files);
  const Outcome silent = Check(dir, dir / "demo");
  EXPECT_EQ(silent.exit, 0) << silent.err;
  EXPECT_NE(silent.out.find("warning: music.txt: \"" + (dir / "none.wav").string() +
                            "\" is not found from the current folder\n"),
            std::string::npos)
      << silent.out;
  EXPECT_NE(silent.out.find("warning: room.scn: material \"wall\" uses \"wood.png\", which textures.bin does not "
                            "list\n"),
            std::string::npos)
      << silent.out;
  EXPECT_NE(silent.out.find("warning: demo_script.bin: record 1 at byte 0: Image parameter 1 (source) names "
                            "\"Other.png\", which textures.bin does not list (no texture: the viewport is filled "
                            "untextured)\n"),
            std::string::npos)
      << silent.out;
  // Record 2 starts at byte 54, not 53 as after LogoScript's Image record, because "Other.png" is
  // one character longer than "logo.dds".
  EXPECT_NE(silent.out.find("warning: demo_script.bin: record 2 at byte 54: 0:00:000 Scene \"room.scn\" looks through "
                            "camera 5, but the scene has 1 camera (the player uses camera 0)\n"),
            std::string::npos)
      << silent.out;

  // Music that is not music plays as none: said in words, not as the sound library's code.
  files["music.txt"] = Bytes((dir / "demo" / "room.scn").string());
  // music.txt now names the demo's own room.scn, a file that exists, so the warning has to come
  // from decoding it and not from a failed search.
  WriteFolder(dir / "demo", files);
  const Outcome noise = Check(dir, dir / "demo");
  EXPECT_EQ(noise.exit, 0) << noise.err;
  EXPECT_NE(noise.out.find("warning: music.txt: \"" + (dir / "demo" / "room.scn").string() +
                           "\" is not music the player decodes (WAV, FLAC, Ogg Vorbis, Opus, MP3 or a tracker module "
                           "such as MOD, XM, S3M or IT): the demo plays silently\n"),
            std::string::npos)
      << noise.out;
}

}  // namespace

namespace {

// Uses a folder with text sources instead of data files, where a fault must be reported against
// the source the user wrote.
TEST(StagewrightCheck, SourceFolderMistakesComeFromTheBuildAndLoadFaultsFromThePlayer) {
  TempDir dir;
  std::filesystem::create_directories(dir / "src");
  WriteBytes(dir / "src" / "script.txt", Bytes("0:00:000 Animate text \"Sparkle\" int 0 int 100 int 0 int 0\n"));
  const Outcome load = Check(dir, dir / "src");
  EXPECT_EQ(load.exit, 1);
  // The same unknown effect in a binary script is reported by record and byte; here it has to be
  // given by file and line.
  EXPECT_EQ(load.err,
            "stagewright: script.txt: line 1: Unsupported effect \"Sparkle\"; the effects are Blur, CrossFade, "
            "DeformTarget, Fade, Frame, Image, Noise, RadialBlur, Scene, StencilWorks\n");

  WriteBytes(dir / "src" / "targets.json", Bytes("{\"cinemascope\": \"wide\"}"));
  // script.txt still holds the unknown effect, yet the only message expected is the one for
  // targets.json.
  const Outcome build = Check(dir, dir / "src");
  EXPECT_EQ(build.exit, 1);
  EXPECT_EQ(build.err, "stagewright: targets.json: /cinemascope: expected an integer, found text\n");
  EXPECT_EQ(build.out, "");
}

}  // namespace
