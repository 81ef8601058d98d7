// The mistakes a demo's author makes, each in a small source folder: check and build name
// the source file and line (or JSON place); build refuses a player that could not start or
// would drop the command, and only warns where the player plays on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/bit_png.h"
#include "stagewright_run.h"
#include "support/rar_fixtures.h"

namespace {

using namespace testsupport;
namespace fs = std::filesystem;

// Runs the stagewright program over small generated demo folders, each holding one mistake, and
// compares its messages with a table. BaseFolder writes a complete folder through Write, putting
// the case's script line and scene material in their fixed places. The test runs check and then
// build on that folder, and the case's error flag decides which exit codes, output streams and
// output file it expects. After the table, a folder without a mistake must check with no warning,
// which ties the messages to what each case changed.
void Write(const fs::path& path, const std::string& text) { WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end())); }

// A folder that builds and checks cleanly: two screen targets, a texture, a scene; the
// script's second line is the one each case replaces.
void BaseFolder(const fs::path& folder, const std::string& line, const std::string& sceneMaterial) {
  fs::create_directories(folder);
  // The list has three entries. The cases name targets 3, 4 and 5 as ones this file does not make,
  // so a longer list could make those warnings vanish.
  Write(folder / "targets.json", R"({"cinemascope": 0, "shadow_map_size": 0, "envmap_size": 0, "targets": [5, 5, 5]})");
  WriteBytes(folder / "logo.png", BlackBitPng(8, 8));
  // The cases pass "logo.png" as a valid source, so it has to be listed here; otherwise a case
  // about another parameter could fail on its texture instead.
  Write(folder / "textures.json", R"([{"filename": "logo.png", "mipmaps": 1, "color_key": "#00000000",
                                        "testing_threshold": 0, "texture_format": 0, "compression": 0}])");
  // A single triangle. The scene below asks for it as "box.geo", without the ".mesh" ending.
  Write(folder / "box.geo.mesh", "vertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nface 0 1 2\n");
  // sceneMaterial is pasted into the array as raw JSON, so it must be a complete object. Its name
  // has to be "wood", because the mesh refers to it and scenes.json keeps its record under that
  // name.
  Write(folder / "room.scn.scene.json",
        R"({"length": 1000, "materials": [)" + sceneMaterial +
            R"(], "objects": [{"kind": "camera", "name": "eye", "fov": 0.8, "far": 100, "position": [0, 0, -5],
                               "target": "box"},
                              {"kind": "mesh", "name": "box", "material": "wood", "geometry": "box.geo"}]})");
  // This record gives wood a diffuse colour, so a material that also sets diffuse in the scene
  // source is replaced. The last case quotes the value #FFC08040 from here.
  Write(folder / "scenes.json",
        R"({"room.scn": {"Materials": {"wood": {"diffuse": "#FFC08040", "ambient": "#FF404040"}}}})");
  Write(folder / "script.txt", "# time kind parameters\n" + line + "\n");
}

TEST(Mistakes, EachIsNamedWithItsSourceAndPlaceAndBuildRefusesWhatCannotStart) {
  // A well-formed curve for the parameters a case does not mean to get wrong.
  const std::string keys = "keys(0 linear 0, 1000 linear 1)";
  // Builds one script line. For example, effect Fade, target 0, channel 8 and "int 0" give:
  // 0:00:000 Animate text "Fade" int 0 int 1000 int 0 int 8 int 0. The counts in the messages
  // cover only what params adds, so an empty params is reported as "got 0".
  auto animate = [](const std::string& effect, int target, int channel, const std::string& params) {
    return "0:00:000 Animate text \"" + effect + "\" int 0 int 1000 int " + std::to_string(target) + " int " +
           std::to_string(channel) + (params.empty() ? "" : " " + params);
  };
  const std::string wood = R"({"name": "wood"})";
  const struct {
    std::string line;
    std::string message;  // after "FILE: PLACE: "
    bool error;           // else a warning: the player plays on
    // Cases that give only three values get this material. It sets nothing but the name, so
    // scenes.json replaces nothing in it.
    std::string material = R"({"name": "wood"})";
  } cases[] = {
      // A wrong count and a wrong form for every effect kind.
      {animate("Fade", 0, 0, ""), "Fade takes 2 parameters (colour, visibility), got 0", true},
      {animate("Fade", 0, 0, "int 0 text \"half\""),
       "Fade parameter 2 (visibility) wants keys(TIME TYPE VALUE, ...), got text \"half\"", true},
      {animate("CrossFade", 0, 0, "int 1 int 2"), "CrossFade takes 3 parameters (source, blend, opacity), got 2", true},
      {animate("CrossFade", 0, 0, "text \"1\" int 2 " + keys),
       "CrossFade parameter 1 (source) wants a render target number (int N), got text \"1\"", true},
      {animate("Blur", 0, 0, ""), "Blur takes 3 parameters (source, intermediate, radius), got 0", true},
      {animate("Blur", 0, 0, "text \"logo.png\" int 1 text \"twelve\""),
       "Blur parameter 3 (radius) wants keys(TIME TYPE VALUE, ...), got text \"twelve\"", true},
      {animate("RadialBlur", 0, 0, "text \"logo.png\" int 0 int 8"),
       "RadialBlur takes 7 parameters (source, accumulate, samples, zoom, centre_x, centre_y, spin), got 3", true},
      {animate("RadialBlur", 0, 0, "text \"logo.png\" int 0 float 8.5 " + keys + " " + keys + " " + keys + " " + keys),
       "RadialBlur parameter 3 (samples) wants a whole number (int N), got float 8.5", true},
      {animate("Image", 0, 0, "text \"logo.png\""), "Image takes 2 to 3 parameters (source, blend, opacity), got 1",
       true},
      {animate("Image", 0, 0, "int 5 int 0"),
       "Image parameter 1 (source) wants a texture name or \"<Target N>\" (text \"NAME\"), got int 5", true},
      {animate("Frame", 0, 0, ""), "Frame takes 1 parameter (colour), got 0", true},
      {animate("Frame", 0, 0, "text \"white\""),
       "Frame parameter 1 (colour) wants a colour 0xAARRGGBB as a whole number (int N), got text \"white\"", true},
      {animate("Noise", 0, 0, "text \"logo.png\" int 1 " + keys),
       "Noise takes 4 parameters (source, blend, opacity, tiling), got 3", true},
      {animate("Noise", 0, 0, "text \"logo.png\" int 1 " + keys + " text \"many\""),
       "Noise parameter 4 (tiling) wants a whole number (int N), got text \"many\"", true},
      {animate("DeformTarget", 0, 0, "int 1 int 0 int 48 float 0.01 " + keys),
       "DeformTarget takes 7 to 9 parameters (source, mode, columns, strength, amount, period, wavelength, phase_x, "
       "phase_y), got 5",
       true},
      {animate("DeformTarget", 0, 0, "int 1 " + keys + " int 48 float 0.01 " + keys + " int 700 float 0.25"),
       "DeformTarget parameter 2 (mode) wants a whole number (int N), got keys(...)", true},
      {animate("StencilWorks", 0, 0, ""), "StencilWorks takes 1 to 3 parameters (mode, mask, threshold), got 0", true},
      {animate("StencilWorks", 0, 0, "text \"on\""),
       "StencilWorks parameter 1 (mode) wants a whole number (int N), got text \"on\"", true},
      {animate("Scene", 0, 0, "text \"room.scn\""),
       "Scene takes 2 to 6 parameters (scene, camera, mirror_a, mirror_b, mirror_c, mirror_d), got 1", true},
      {animate("Scene", 0, 0, "int 5 int 0"), "Scene parameter 1 (scene) wants a scene name (text \"NAME\"), got int 5",
       true},
      // Names that do not exist.
      {animate("Blurr", 0, 0, "text \"logo.png\" int 1 " + keys),
       "Unsupported effect \"Blurr\" (did you mean \"Blur\"?); the effects are Blur, CrossFade, DeformTarget, Fade, "
       "Frame, Image, Noise, RadialBlur, Scene, StencilWorks",
       true},
      {animate("Scene", 0, 0, "text \"rom.scn\" int 0"),
       "Scene \"rom.scn\" not found (did you mean \"room.scn\"?); scenes.json lists \"room.scn\"", true},
      {animate("Fade", 0, 8, "int 0 " + keys),
       "Animate \"Fade\" on channel 8, outside 0 to 7; the player drops it (channel 0 is drawn on top, 7 first)",
       true},
      // Render targets that do not exist: the player draws on, into whatever target is current.
      {animate("Scene", 5, 0, "text \"room.scn\" int 0"),
       "Scene draws into render target 5, which targets.json does not make (the player draws into whichever "
       "target is current)",
       false},
      {animate("Blur", 0, 0, "text \"logo.png\" int 3 " + keys),
       "Blur parameter 2 (intermediate) names render target 3, which targets.json does not make", false},
      {animate("Image", 0, 0, "text \"<Target 4>\" int 0"),
       "Image parameter 1 (source) names \"<Target 4>\", a render target that targets.json does not make", false},
      // A material written in the scene source, where scenes.json's record replaces it.
      {animate("Scene", 0, 0, "text \"room.scn\" int 0"),
       "/materials/0/diffuse: \"#FFFFFF\" is replaced by scenes.json's record /room.scn/Materials/wood, whose "
       "diffuse is \"#FFC08040\": write the material in one place, scenes.json",
       false, R"({"name": "wood", "diffuse": "#FFFFFF"})"},
  };
  TempDir dir;
  WriteBytes(dir / "player", FakePlayer());
  // Numbers the folders, so that no case sees the output of an earlier one.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const fs::path folder = dir / ("demo" + std::to_string(n++));
    BaseFolder(folder, c.line, c.material);
    // A message that starts with a slash is a JSON place in the scene source; the others belong to
    // the script. "/materials/0/diffuse: ..." is therefore expected after "room.scn.scene.json: "
    // and without a line number.
    const bool json = c.message[0] == '/';
    const std::string place = (json ? "room.scn.scene.json: " : "script.txt: line 2: ") + c.message;

    const Outcome check = RunStagewright(dir, "check '" + folder.string() + "'");
    // The output goes inside the source folder, so check has to run first, while the folder still
    // holds only its sources.
    const Outcome build = RunStagewright(dir, "build '" + folder.string() + "' -o '" + (folder / "out").string() +
                                       "' --player '" + (dir / "player").string() + "'");
    // An error must be the whole of stderr in both commands, so a second message or a follow-on
    // complaint fails the case too.
    if (c.error) {
      EXPECT_EQ(check.exit, 1);
      EXPECT_EQ(check.err, "stagewright: " + place + "\n");
      EXPECT_EQ(build.exit, 1);
      EXPECT_EQ(build.err, "stagewright: " + place + "\n");
      // A refused build must leave no output file, not even a partial one.
      EXPECT_FALSE(fs::exists(folder / "out"));
    } else {
      EXPECT_EQ(check.exit, 0) << check.err;
      // check prints warnings on stdout and build prints them on stderr with the program's name in
      // front. The newline at the start of the pattern requires the warning to begin its own line,
      // after some earlier output.
      EXPECT_NE(check.out.find("\nwarning: " + place + "\n"), std::string::npos) << check.out;
      EXPECT_EQ(build.exit, 0) << build.err;
      EXPECT_NE(build.err.find("stagewright: warning: " + place + "\n"), std::string::npos) << build.err;
    }
  }
  // The folder the cases start from is clean.
  BaseFolder(dir / "clean", animate("Scene", 0, 0, "text \"room.scn\" int 0"), wood);
  // The script line is the one from the material case; only the material differs, having no
  // diffuse of its own. The absence of a warning here shows that the extra diffuse caused it
  // there.
  const Outcome clean = RunStagewright(dir, "check '" + (dir / "clean").string() + "'");
  EXPECT_EQ(clean.exit, 0) << clean.err;
  EXPECT_EQ(clean.out.find("warning"), std::string::npos) << clean.out;
}

}  // namespace
