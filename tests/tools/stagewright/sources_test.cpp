// Demo source folders: stagewright build and decompile, and the JSON form of the record files.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <map>

#include "animation/controller.h"
#include "datastore/data_files.h"
#include "datastore/key_value_record.h"
#include "datastore/rar_writer.h"
#include "record_json.h"
#include "scene/lights.h"
#include "scene/material.h"
#include "scene/particles.h"
#include "scene/scene.h"
#include "source_folder.h"
#include "support/rar_fixtures.h"
#include "support/record_fixtures.h"

namespace {

using testsupport::Bytes;
using testsupport::TempDir;
using Files = std::map<std::string, std::string>;

// exit is the program's own exit code, or -1 when the shell did not end normally, which matches
// neither the 0 nor the 1 the tests expect.
struct Result {
  int exit;
  std::string out, err;
};

// Runs the real binary through the shell, with dir as its working folder, so that tests can use
// short relative names. args is pasted in unquoted and the shell splits it into words. The two
// output files are overwritten by the next call on the same dir, so their text is copied into the
// Result before returning.
Result Stagewright(const TempDir& dir, const std::string& args) {
  const auto out = dir / "stdout.txt", err = dir / "stderr.txt";
  const std::string command = std::string("cd '") + dir.path().string() + "' && '" + STAGEWRIGHT_PATH + "' " + args +
                              " >'" + out.string() + "' 2>'" + err.string() + "'";
  const int status = std::system(command.c_str());
  auto text = [](const std::filesystem::path& p) {
    const auto bytes = testsupport::ReadBytes(p);
    return std::string(bytes.begin(), bytes.end());
  };
  // std::system gives a wait status, not an exit code, so the code has to be extracted with
  // WEXITSTATUS, which is meaningful only when WIFEXITED holds.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text(out), text(err)};
}

// Creates dir itself but no folders below it, so the names in files must be flat.
// RefusesMistakesWithFileAndPlace writes its cases itself because one of them needs a subfolder.
void WriteFolder(const std::filesystem::path& dir, const Files& files) {
  std::filesystem::create_directories(dir);
  for (const auto& [name, text] : files) testsupport::WriteBytes(dir / name, Bytes(text));
}

std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::map<std::string, std::vector<uint8_t>> PlayerFiles(const std::filesystem::path& packed) {
  DataFiles files;
  files.ReadArchive("", packed);
  return files.files();
}

// Values sit at the edges of their types: the lowest 32-bit integer as a time, the smallest and
// largest finite floats, negative zero, and key types given as codes (9, 255) instead of names.
// "glass/2~" holds the two characters that a JSON pointer has to escape. An omitted "Type" and a
// null "Type" both occur, because they build differently.
const char* const kScenes = R"({
  "room.scn": {
    "Params": {"filename": "room.scn", "fog_percentage": 60, "bg_color": "#FF102030", "fog_color": "#00FFFFFF", "ambient_color": "#00404040"},
    "Materials": {
      "glass/2~": {"Type": "Glass", "orig_name": "glass/2~"},
      "plain": {"vs_ctrl1": [], "vs_ctrl2": "kept as text"},
      "wood": {
        "orig_name": "wood", "texture1": "a.png", "texture2": "<Target 1>", "texture3": "", "material_type": 3,
        "surface_type": 2, "translucency_type": 1, "translucency_base": 2, "ambient": "#FF336699", "diffuse": "#80FFFFFF",
        "specular": "#00000000", "emissive": "#01020304", "power": 0.5, "pixel_shader": "glow.pso",
        "vertex_shader": "water.vso", "texcoord1": 0, "texcoord2": 1, "texcoord3": 2,
        "ps_ctrl1": [{"time": 0, "type": "hermite", "value": 0.0, "value1": 0.25, "value2": -3.5}, {"time": 1000, "type": "linear", "value": 1.0}],
        "ps_ctrl2": [{"time": -5, "type": 9, "value": 0.1}],
        "vs_ctrl1": [{"time": 0, "type": "bezier", "value": -0.0, "value2": 1e-45}, {"time": 10, "type": "step", "value": 3.4028235e+38}],
        "vs_ctrl2": [{"time": -2147483648, "type": 255, "value": 123456.79}]
      }
    },
    "MappedLights": [
      {"texture": "spot.dds", "angle": 0.785398, "light_type": 1, "blending_type": 2},
      {"Type": null, "texture": "x", "shadow_type": 2}
    ],
    "ParticleSystems": [
      {"initial_size": 10.0, "final_size": 2.5, "max_particles": 100, "birth_rate": 50, "generator_shape": 1,
       "generator_size": 3e-05, "min_lifetime": 900, "max_lifetime": 1100, "fading_time": 200, "brown": 0.1,
       "min_f_influence": 1.0, "max_f_influence": 1.5, "rotation": -90.0}
    ]
  }
}
)";

// A demo source folder with every kind of source, a raw textures.bin that has no JSON form
// (a key the texture record does not know) and a listed shader that does not disassemble.
Files FixtureDemo() {
  const std::string texture = testsupport::RecordText(
      {{"Type", "Texture"}, {"filename", "a.png"}, {"mipmaps", "01000000"}, {"note", "hand-made"}});
  // The names in the lists must resolve inside this folder: water.vso and glow.pso come from their
  // .asm sources, and room.scn and a.png lie there as they are. a.png passes its length of 10
  // explicitly, since its text ends in two zero bytes that a plain C string would lose. Adding or
  // removing a file changes the count of 10 that the build test expects.
  return {
      {"targets.json", R"({"cinemascope": 1, "shadow_map_size": 2, "envmap_size": 3, "targets": [5, 6, 3, 0, 2]})"},
      {"shaders.json", R"([
  {"filename": "water.vso", "b_pixel": 0, "constants": ["0x20000000", "0x40020000"]},
  {"Type": "Shader", "filename": "glow.pso", "b_pixel": 1, "num_constants": null, "constants": ["0x00000001"]},
  {"filename": "broken.pso", "b_pixel": 1, "num_constants": 3}
])"},
      {"water.vso.asm", "vs.1.1\nm4x4 oPos, v0, c0\nmov oT0, v7\n"},
      {"glow.pso.asm", "ps.1.1\ntex t0\nmov r0, t0\n"},
      {"broken.pso", "\x01\x02\x03"},
      {"textures.bin", testsupport::ListRecordText("TextureList", {texture})},
      {"scenes.json", kScenes},
      {"script.txt", "0:01:000 Animate text \"Fade\" int 0 int 1200 int 0 int 1 int 0 keys(0 linear 0, 1200 linear 1)\n"},
      {"a.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10)},
      {"room.scn", "scene bytes"},
      {".notes", "ignored"},
  };
}

TEST(StagewrightSources, BuildDecompileBuildGivesTheSameDataFiles) {
  TempDir dir;
  WriteFolder(dir / "src", FixtureDemo());
  // The player lies beside src, not in it, so it is not packed as one of the demo's files.
  testsupport::WriteBytes(dir / "player", testsupport::FakePlayer());

  const Result built = Stagewright(dir, "build src -o one --player player");
  ASSERT_EQ(built.exit, 0) << built.err;
  const auto first = PlayerFiles(dir / "one");
  EXPECT_EQ(first.size(), 10u);  // every file but .notes, sources as their data files
  EXPECT_FALSE(first.count(".notes"));
  EXPECT_EQ(first.at("room.scn"), Bytes("scene bytes"));

  const Result decompiled = Stagewright(dir, "decompile one -o dec");
  ASSERT_EQ(decompiled.exit, 0) << decompiled.err;
  // The place reads as record 0, key "note". Just the start of the message is matched, so the
  // explanation in brackets can be reworded without breaking the test.
  EXPECT_NE(decompiled.err.find("stagewright: textures.bin: kept as it is (/0/note: "), std::string::npos)
      << decompiled.err;
  EXPECT_NE(decompiled.err.find("stagewright: broken.pso: kept as it is ("), std::string::npos) << decompiled.err;
  // A directory iterator gives names in no fixed order, hence the set. The expected names show
  // both outcomes: textures.bin and broken.pso stay as data files, while the other built files
  // return under their source names.
  std::set<std::string> written;
  for (const auto& item : std::filesystem::directory_iterator(dir / "dec")) written.insert(item.path().filename());
  EXPECT_EQ(written, (std::set<std::string>{"a.png", "broken.pso", "glow.pso.asm", "room.scn", "scenes.json",
                                            "script.txt", "shaders.json", "targets.json", "textures.bin",
                                            "water.vso.asm"}));

  // The decompiled sources say what the originals said.
  const Files original = FixtureDemo();
  for (const char* name : {"targets.json", "shaders.json", "scenes.json"}) {
    EXPECT_EQ(stagewright::ParseJson(Text(testsupport::ReadBytes(dir / "dec" / name))),
              stagewright::ParseJson(original.at(name)))
        << name;
  }
  EXPECT_NE(Text(testsupport::ReadBytes(dir / "dec/script.txt")).find("keys(0 linear 0, 1200 linear 1)\n"),
            std::string::npos);
  EXPECT_EQ(Text(testsupport::ReadBytes(dir / "dec/water.vso.asm")), original.at("water.vso.asm"));

  // A source touched long ago builds the same player.
  std::filesystem::last_write_time(dir / "dec/script.txt",
                                   std::filesystem::last_write_time(dir / "dec/script.txt") - std::chrono::hours(24 * 400));
  // The script is now dated 400 days earlier. Building takes its entry time from the environment
  // or uses 0, and both runs share one environment, so the date must have no effect.
  const Result again = Stagewright(dir, "build dec -o two --player player");
  ASSERT_EQ(again.exit, 0) << again.err;
  EXPECT_EQ(PlayerFiles(dir / "two"), first);
  // Entries carry no file times of their own: the whole player is the same.
  EXPECT_TRUE(testsupport::ReadBytes(dir / "two") == testsupport::ReadBytes(dir / "one"));

  // Names come from the archive: the reader turns "/" into "\\", so a name that looks like
  // a path stays one file inside the folder.
  {
    // The archive is written by hand because a source folder is flat and could not supply a name
    // with separators in it.
    datastore::RarWriter writer;
    writer.AddFile("a/../../escaped.txt", testsupport::Bytes("x"));
    testsupport::WriteBytes(dir / "paths.rar", writer.Finish());
    ASSERT_EQ(Stagewright(dir, "pack paths.rar -o paths --player player").exit, 0);
    // Neither sub nor sub/out exists yet, so this also covers creating nested output folders.
    const Result decompiled = Stagewright(dir, "decompile paths -o sub/out");
    EXPECT_EQ(decompiled.exit, 0) << decompiled.err;
    // On this platform a backslash is an ordinary character in a file name, so the whole entry
    // name is one file directly in sub/out.
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "sub/out/a\\..\\..\\escaped.txt"));
    // Were the separators followed, sub/out/a/../../escaped.txt would resolve to sub/escaped.txt.
    // That place and the folder above it are both checked.
    EXPECT_FALSE(std::filesystem::exists(dir / "escaped.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir / "sub/escaped.txt"));
  }

  // decompile writes into a new or empty folder only.
  const Result full = Stagewright(dir, "decompile one -o dec");
  EXPECT_EQ(full.exit, 1);
  EXPECT_EQ(full.err, "stagewright: dec: exists and is not an empty folder\n");
}

// The built records are what the player's own record classes write: same keys, widths and
// values.
TEST(StagewrightSources, BuiltRecordsReadAsThePlayerReadsThem) {
  TempDir dir;
  WriteFolder(dir / "src", FixtureDemo());
  // Builds in memory, without the command, a player or an archive, so a failure here points at the
  // record form itself.
  const auto files = stagewright::BuildSources(dir / "src");

  const KeyValueRecord targets(files.at("targets.bin"));
  EXPECT_EQ(targets.Get("Type"), "Targets");
  // Target keys count from 0 in the order of the array: of [5, 6, 3, 0, 2], index 1 is 6 and index
  // 4 is 2. Each is stored as eight hex digits, lowest byte first.
  EXPECT_EQ(targets.Get("target1"), "06000000");
  EXPECT_EQ(targets.Get("target4"), "02000000");
  EXPECT_EQ(targets.Get("envmap_size"), "03000000");

  const KeyValueRecord shaders(files.at("shaders.bin"));
  const KeyValueRecord water(shaders.GetAt(0));
  // The number of digits shows the field's width: num_constants takes two bytes, so 2 is "0200",
  // while b_pixel below takes one.
  EXPECT_EQ(water.Get("num_constants"), "0200");  // implied by the constants given
  // Both words are joined without a separator, each lowest byte first: 0x20000000 gives 00000020
  // and 0x40020000 gives 00000240.
  EXPECT_EQ(water.Get("constants"), "0000002000000240");
  EXPECT_EQ(water.Get("b_pixel"), "00");
  EXPECT_FALSE(water.Has("Type"));
  const KeyValueRecord glow(shaders.GetAt(1));
  EXPECT_EQ(glow.Get("Type"), "Shader");
  // A null in the source means that the record must lack the key. Simply omitting num_constants
  // would have stored the implied count instead, as for water.vso.
  EXPECT_FALSE(glow.Has("num_constants"));
  EXPECT_EQ(glow.Get("constants"), "01000000");
  // A count given without any constants is stored as given.
  EXPECT_EQ(KeyValueRecord(shaders.GetAt(2)).Get("num_constants"), "0300");
  EXPECT_EQ(files.at("water.vso").size(), 4u * 9);  // version, m4x4 and 3 registers, mov and 2, end

  // Records nest as text: the list holds a pack per scene, the pack holds Params, Materials and
  // the other groups, and those hold records again. Every level therefore needs its own
  // KeyValueRecord.
  const KeyValueRecord list(files.at("scenes.bin"));
  EXPECT_EQ(list.Get("Type"), "SceneList");
  const KeyValueRecord pack(list.Get("room.scn"));
  EXPECT_EQ(pack.Get("Type"), "ScenePack");

  SCENEPARAMS params;
  // Unpacking with the player's class and packing again must give the identical text. This catches
  // a wrong key name, key order or digit width, which comparing single fields would miss.
  params.Unpack(pack.Get("Params"));
  params.filename = "room.scn";  // set by the scene list, not read
  EXPECT_EQ(params.Pack(), pack.Get("Params"));
  EXPECT_EQ(params.fog_percentage, 60);
  EXPECT_EQ(params.bg_color, 0xFF102030u);

  const KeyValueRecord materials(pack.Get("Materials"));
  MATERIALPARAMS wood;
  wood.Unpack(materials.Get("wood"));
  EXPECT_EQ(wood.Pack(), materials.Get("wood"));
  EXPECT_EQ(wood.ambient, 0xFF336699u);
  EXPECT_EQ(wood.emissive, 0x01020304u);
  EXPECT_EQ(wood.power, 0.5f);
  EXPECT_EQ(wood.texcoord3, 2);
  // Hermite from 0 to 1 with tangents 0.25 and -3.5, halfway: -5.25 / 8 + 6 / 4 + 0.25 / 2.
  EXPECT_FLOAT_EQ(wood.ps_ctrl1.Evaluate(500), 0.96875f);
  float value = 0;
  // The single key lies at time -5, so time 0 is past the end and the key's value holds, even with
  // the unnamed type code 9. value starts at 0 so that a call leaving it untouched would fail.
  wood.ps_ctrl2.Evaluate(0, value);
  EXPECT_EQ(value, 0.1f);
  const KeyValueRecord plain(materials.Get("plain"));
  // An empty key array still makes a controller record, holding nothing but its type. The numbers
  // are text lengths: 4 for "Type" and 12 for "Controller1D".
  EXPECT_EQ(plain.Get("vs_ctrl1"), "4 Type 12 Controller1D\r\n");
  // Text in place of a key array goes into the record unchanged, which lets a source carry a
  // controller value that has no array form.
  EXPECT_EQ(plain.Get("vs_ctrl2"), "kept as text");
  // An omitted Type is filled in for a material, unlike for a shader, where the key stays absent.
  // A Type that is given, such as "Glass" below, is kept.
  EXPECT_EQ(plain.Get("Type"), "Material");
  EXPECT_EQ(KeyValueRecord(materials.Get("glass/2~")).Get("Type"), "Glass");

  const KeyValueRecord lights(pack.Get("MappedLights"));
  scene::MAPPEDLIGHTPARAMS light;
  light.Unpack(lights.GetAt(0));
  EXPECT_EQ(light.Pack(), lights.GetAt(0));
  EXPECT_EQ(light.light_type, 1);
  // The null Type in the source suppresses the key.
  EXPECT_FALSE(KeyValueRecord(lights.GetAt(1)).Has("Type"));

  scene::PARTICLESPARAMS particles;
  particles.Unpack(KeyValueRecord(pack.Get("ParticleSystems")).GetAt(0));
  EXPECT_EQ(particles.Pack(), KeyValueRecord(pack.Get("ParticleSystems")).GetAt(0));
  EXPECT_EQ(particles.max_lifetime, 1100);
  EXPECT_EQ(particles.rotation, -90.0f);
  EXPECT_EQ(particles.generator_size, 3e-05f);
}

// Every refused source names its file, the place and what was expected; all mistakes of a
// folder are reported together.
TEST(StagewrightSources, RefusesMistakesWithFileAndPlace) {
  // messages is the complete expected list in order, not a selection.
  struct Case {
    Files files;
    std::vector<std::string> messages;
  };
  const std::string png = "picture";
  // Places are JSON pointers: "/0/mipmaps" is key mipmaps of element 0, "/" is the whole document,
  // and a slash inside a key is written "~1", so material "m/1" appears as "m~11". Lines and
  // columns count from 1. Files that a source refers to are supplied unless their absence is the
  // point, since a missing one would be reported too. "A.PNG" draws no message beside a.png
  // because names are matched without regard to case.
  const Case cases[] = {
      {{{"textures.json", R"([{"filename": "a.png", "mipmaps": "1"}])"}, {"a.png", png}},
       {"textures.json: /0/mipmaps: expected an integer, found text"}},
      {{{"textures.json", R"([{"filename": "a.png", "mipmap": 1}])"}, {"a.png", png}},
       {"textures.json: /0/mipmap: unknown key \"mipmap\" (expected filename, mipmaps, color_key, testing_threshold, "
        "texture_format, compression)"}},
      {{{"textures.json", R"([{"filename": "a.png", "color_key": "#FF00FF"}])"}, {"a.png", png}},
       {"textures.json: /0/color_key: expected a colour \"#AARRGGBB\""}},
      {{{"textures.json", R"([{"filename": "b.png"}, {"filename": "A.PNG"}])"}, {"a.png", png}},
       {"textures.json: /0/filename: names \"b.png\", which is not in the folder"}},
      {{{"textures.json", R"({"filename": "a.png"})"}}, {"textures.json: /: expected an array, found an object"}},
      {{{"shaders.json", R"([{"filename": "w.vso", "b_pixel": 256}])"}, {"w.vso", "1234"}},
       {"shaders.json: /0/b_pixel: integer 256 out of range 0 to 255"}},
      {{{"shaders.json", R"([{"filename": "w.vso", "constants": ["0x123456789"]}])"}, {"w.vso", "1234"}},
       {"shaders.json: /0/constants/0: expected a word \"0x\" followed by 1 to 8 hex digits"}},
      {{{"shaders.json", R"([{"filename": "w.vso"}])"}},
       {"shaders.json: /0/filename: names \"w.vso\", which is not in the folder"}},
      {{{"targets.json", R"({"cinemascope": 2147483648})"}},
       {"targets.json: /cinemascope: integer 2147483648 out of range -2147483648 to 2147483647"}},
      {{{"targets.json", R"({"targets": [5, -2147483649]})"}},
       {"targets.json: /targets/1: integer -2147483649 out of range -2147483648 to 2147483647"}},
      {{{"targets.json", R"({"targets": [5, 33333333e3333333]})"}},
       {"targets.json: /targets/1: a number too large to read"}},
      {{{"targets.json", "{\"cinemascope\": 1,\n \"cinemascope\": 2}"}},
       {"targets.json: /cinemascope: duplicate key \"cinemascope\""}},
      {{{"targets.json", "{\"cinemascope\": 1,\n \"envmap_size\" 2}"}},
       {"targets.json: line 2, column 16: syntax error while parsing object separator - unexpected number literal; "
        "expected ':'"}},
      {{{"targets.json", std::string(100000, '[')}},
       {"targets.json: /0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0: nested deeper than 32 levels"}},
      {{{"targets.json", R"({"Type": 5})"}}, {"targets.json: /Type: expected text, found an integer"}},
      {{{"scenes.json", R"({"s.scn": {"Params": {"filename": "a\u0000b"}}})"}, {"s.scn", ""}},
       {"scenes.json: /s.scn/Params/filename: text must not contain a zero character"}},
      {{{"scenes.json", R"({"s.scn": {"Params": {"filename": " a"}}})"}, {"s.scn", ""}},
       {"scenes.json: /s.scn/Params/filename: text must not start with a blank, which the record form drops"}},
      {{{"scenes.json", R"({"s.scn": {"MappedLights": [{"angle": 1e39}]}})"}, {"s.scn", ""}},
       {"scenes.json: /s.scn/MappedLights/0/angle: number 1e+39 out of range for a 32-bit float"}},
      {{{"scenes.json", R"({"s.scn": {"Materials": {"m/1": {"ps_ctrl1": [{"time": 0, "type": "cubic", "value": 1}]}}}})"},
        {"s.scn", ""}},
       {"scenes.json: /s.scn/Materials/m~11/ps_ctrl1/0/type: expected \"bezier\", \"step\", \"linear\", \"hermite\" "
        "or a code 0-255"}},
      {{{"scenes.json", R"({"s.scn": {"Materials": {"m": {"ps_ctrl1": [{"time": 0, "value": 1}]}}}})"}, {"s.scn", ""}},
       {"scenes.json: /s.scn/Materials/m/ps_ctrl1/0: key \"type\" missing"}},
      {{{"scenes.json", R"({"s.scn": {"ParticleSystems": [{"max_particles": 1.5}]}})"}, {"s.scn", ""}},
       {"scenes.json: /s.scn/ParticleSystems/0/max_particles: expected an integer, found a number"}},
      {{{"scenes.json", R"({"s.scn": {}, "t.scn": {}})"}, {"s.scn", ""}},
       {"scenes.json: /t.scn: names \"t.scn\", which is not in the folder"}},
      {{{"script.txt", "0 Script\n5 Script keys(0 step)\n"}},
       {"script.txt: line 2: keys(...) key 1: expected TIME TYPE VALUE [VALUE1 VALUE2]"}},
      {{{"w.vso.asm", "vs.1.1\nmov oPos, v9x\n"}}, {"w.vso.asm: line 2: bad source register \"v9x\""}},
      {{{"targets.json", "{}"}, {"targets.bin", ""}},
       {"targets.bin: made by both targets.bin and targets.json (keep one of them)"}},
      {{{"w.vso.asm", "vs.1.1\n"}, {"W.VSO", ""}}, {"w.vso: made by both W.VSO and w.vso.asm (keep one of them)"}},
      {{{"sub/a.png", png}}, {"sub: a folder; the source folder is flat (put every file at its top)"}},
      {{{"targets.json", "[]"}, {"script.txt", "x"}},
       {"script.txt: line 1: bad time \"x\" (m:ss:mmm or milliseconds)", "targets.json: /: expected an object, found an array"}},
  };
  // A fresh folder per case keeps the files of one case from causing messages in the next.
  for (const Case& c : cases) {
    TempDir dir;
    for (const auto& [name, text] : c.files) {
      // One case holds "sub/a.png", so the parent folder has to be made first. For flat names the
      // parent already exists and the call does nothing.
      std::filesystem::create_directories((dir / name).parent_path());
      testsupport::WriteBytes(dir / name, Bytes(text));
    }
    try {
      stagewright::BuildSources(dir.path());
      // ADD_FAILURE records the failure and carries on, so one accepted mistake does not hide the
      // results of the later cases.
      ADD_FAILURE() << "no error for " << c.files.begin()->first << ": " << c.files.begin()->second;
    } catch (const stagewright::SourceError& error) {
      // Comparing whole lists also fails on an extra message or a different order. The last case
      // shows the order is by file name: script.txt comes before targets.json.
      EXPECT_EQ(error.messages(), c.messages);
    }
  }

  // The command prints them all and packs nothing.
  TempDir dir;
  WriteFolder(dir / "src", {{"targets.json", "[]"}, {"script.txt", "x"}});
  testsupport::WriteBytes(dir / "player", testsupport::FakePlayer());
  // The player is valid, since build checks it before the sources; exit code 1 must therefore come
  // from the two mistakes.
  const Result result = Stagewright(dir, "build src -o out --player player");
  EXPECT_EQ(result.exit, 1);
  EXPECT_EQ(result.err,
            "stagewright: script.txt: line 1: bad time \"x\" (m:ss:mmm or milliseconds)\n"
            "stagewright: targets.json: /: expected an object, found an array\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "out"));
}

// Cut-short and damaged sources and records give errors or fallbacks, never a crash.
TEST(StagewrightSources, DamagedInputNeverCrashes) {
  const std::string scenes = kScenes;
  // Cuts the text at every seventh position, starting with an empty source. A cut that still
  // builds is accepted; an exception other than PlaceError fails the test.
  for (size_t n = 0; n < scenes.size(); n += 7) {
    try {
      stagewright::BuildSource("scenes.json", Bytes(scenes.substr(0, n)));
    } catch (const stagewright::PlaceError&) {
    }
  }
  TempDir dir;
  WriteFolder(dir / "src", FixtureDemo());
  const auto files = stagewright::BuildSources(dir / "src");
  for (const char* name : {"scenes.bin", "shaders.bin", "targets.bin"}) {
    const std::vector<uint8_t>& bytes = files.at(name);
    // Each round keeps the first n bytes and adds one changed byte. For n = 10 the input is 11
    // bytes long with the last one altered. XOR with a nonzero value guarantees that this byte
    // differs from the original.
    for (size_t n = 0; n < bytes.size(); n += 5) {
      std::vector<uint8_t> damaged(bytes.begin(), bytes.begin() + long(n));
      if (n < bytes.size()) damaged.push_back(static_cast<uint8_t>(bytes[n] ^ 0x5A));
      const auto source = stagewright::SourceOfDataFile(name, damaged, {}, nullptr);
      if (source) {
        EXPECT_EQ(stagewright::BuildSource(source->first, source->second), damaged) << name << " " << n;
      }
    }
  }
}

}  // namespace
