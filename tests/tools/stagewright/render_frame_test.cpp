// stagewright render-frame, run as the built program: one frame of a scene as a PNG file.
#include <gtest/gtest.h>

#include <stb_image.h>

#include <cmath>
#include <cstdlib>
#include <map>

#include "support/cube_scene.h"
#include "support/geometry_writer.h"
#include "support/rar_fixtures.h"
#include "support/record_fixtures.h"
#include "support/scene_writer.h"

namespace {

using namespace testsupport;

// exit is the program's own exit code, or -1 when it did not end by itself, as after a signal. err
// is everything it wrote to stderr.
struct Outcome {
  int exit;
  std::string err;
};

// Runs the built program through the shell and waits for it to end. args goes into the command
// line as it stands, so callers put the single quotes around paths themselves. Each call
// overwrites stderr.txt in dir, so err holds the text of this run alone.
Outcome RenderFrame(const TempDir& dir, const std::string& args) {
  const auto err = dir / "stderr.txt";
  const std::string command = std::string("'") + STAGEWRIGHT_PATH + "' render-frame " + args + " 2>'" + err.string() + "'";
  const int status = std::system(command.c_str());
  const auto bytes = ReadBytes(err);
  // std::system gives a wait status, not the exit code, so the code has to be unpacked first. A
  // crash becomes -1 and so cannot pass for the 1 or 2 that the failure tests expect.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(bytes.begin(), bytes.end())};
}

// Rows follow one another from the top without padding, three bytes a pixel. In a picture 64 wide,
// at(32, 24) starts at byte (24 * 64 + 32) * 3 = 4704. x and y must lie inside the picture.
struct Png {
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
  std::array<int, 3> at(int x, int y) const {
    const uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
    return {p[0], p[1], p[2]};
  }
};

// Asks for three channels whatever the file holds, which is the layout at() counts on. A file that
// cannot be read gives an empty rgb, so tests check the exit code or the size before they look at
// pixels.
Png ReadPng(const std::filesystem::path& path) {
  Png png;
  int channels = 0;
  unsigned char* data = stbi_load(path.c_str(), &png.w, &png.h, &channels, 3);
  if (!data) return png;
  png.rgb.assign(data, data + size_t(png.w) * png.h * 3);
  stbi_image_free(data);
  return png;
}

// Draws one scene at two times and looks at the same centre pixel: white at the start, black at
// 500 ms. If --time had no effect, the second picture would fail.
TEST(StagewrightRenderFrame, DrawsTheSceneAtTheTimeAsked) {
  TempDir dir;
  WriteCubeScene(dir / "demo");
  // Ends inside an open quote: each call adds the picture's path, the closing quote and then any
  // further options.
  const std::string demo = "'" + (dir / "demo").string() + "' room.scn --size 64x48 -o '";
  ASSERT_EQ(RenderFrame(dir, demo + (dir / "a.png").string() + "'").exit, 0);
  ASSERT_EQ(RenderFrame(dir, demo + (dir / "b.png").string() + "' --time 500").exit, 0);

  const Png a = ReadPng(dir / "a.png"), b = ReadPng(dir / "b.png");
  ASSERT_EQ(a.w, 64);
  ASSERT_EQ(a.h, 48);
  // Head-on: ambient 0x40 + full diffuse saturates to white; the background stays black.
  EXPECT_EQ(a.at(32, 24), (std::array<int, 3>{255, 255, 255}));
  EXPECT_EQ(a.at(2, 2), (std::array<int, 3>{0, 0, 0}));
  // At 500 ms the cube stands at x = 1: at its front face, 4.5 units away, a unit is
  // 24 / (4.5 x tan(pi / 8)) = 12.9 pixels, so the face spans pixels 38 to 51 and the centre is empty.
  EXPECT_EQ(b.at(32, 24), (std::array<int, 3>{0, 0, 0}));
  // Pixel 43 is well inside the face, so rounding at its edges cannot change the result.
  EXPECT_EQ(b.at(32 + 11, 24), (std::array<int, 3>{255, 255, 255}));
}

// Particles only exist once the show has run for a while: render-frame plays the scene up
// to the time asked so that they stand where the show would have them.
TEST(StagewrightRenderFrame, ParticlesStandAsTheShowLeftThem) {
  TempDir dir;
  const auto folder = dir / "sparks";
  SceneWriter w;
  // The camera stands 5 units back on z and the emitter has no pose of its own, so the sparks are
  // looked for in the middle of the picture, at pixel 32, 24.
  RestPoseFields eye;
  eye.position = {0, 0, -5};
  w.Material("spark", {255, 255, 255}, {255, 255, 255});
  w.Object(5, "camera", kNoIndex, CameraBody(1), eye);
  w.Object(0, "aim", kNoIndex, GroupBody());
  w.Object(11, "sparks", kNoIndex, ParticlesBody(0, 0, {}));
  std::filesystem::create_directories(folder);
  WriteBytes(folder / "sparks.scn", w.Build());
  // Small sparks that stay where they are born (no direction object, no forces).
  const std::string system = RecordText({{"Type", "ParticleSys"},
                                         {"birth_rate", HexBytes(int32_t(50))},
                                         {"brown", HexBytes(0.0f)},
                                         {"final_size", HexBytes(0.2f)},
                                         {"generator_shape", HexBytes(int32_t(0))},
                                         {"generator_size", HexBytes(0.0f)},
                                         {"initial_size", HexBytes(0.2f)},
                                         {"max_f_influence", HexBytes(1.0f)},
                                         {"max_lifetime", HexBytes(int32_t(1000))},
                                         {"max_particles", HexBytes(int32_t(100))},
                                         {"min_f_influence", HexBytes(1.0f)},
                                         {"min_lifetime", HexBytes(int32_t(1000))}});
  const std::string pack =
      RecordText({{"ParticleSystems", RecordText({{"0", system}})}, {"Type", "ScenePack"}});
  // The entry's key is the scene's file name, the same name the command line asks for.
  WriteBytes(folder / "scenes.bin", Bytes(RecordText({{"Type", "SceneList"}, {"sparks.scn", pack}})));
  const std::string demo = "'" + folder.string() + "' sparks.scn --size 64x48 -o '";
  ASSERT_EQ(RenderFrame(dir, demo + (dir / "start.png").string() + "'").exit, 0);
  ASSERT_EQ(RenderFrame(dir, demo + (dir / "later.png").string() + "' --time 500").exit, 0);
  EXPECT_EQ(ReadPng(dir / "start.png").at(32, 24), (std::array<int, 3>{0, 0, 0})) << "nothing born yet";
  // Any colour but black will do; the test does not depend on the sparks' exact shade.
  EXPECT_NE(ReadPng(dir / "later.png").at(32, 24), (std::array<int, 3>{0, 0, 0})) << "sparks at the emitter";
}

// Where particles are born and how they wander is random: --seed makes a frame repeatable.
TEST(StagewrightRenderFrame, TheSameSeedDrawsTheSameParticles) {
  TempDir dir;
  const auto folder = dir / "sparks";
  SceneWriter w;
  RestPoseFields eye;
  eye.position = {0, 0, -5};
  w.Material("spark", {255, 255, 255}, {255, 255, 255});
  w.Object(5, "camera", kNoIndex, CameraBody(1), eye);
  w.Object(0, "aim", kNoIndex, GroupBody());
  w.Object(11, "sparks", kNoIndex, ParticlesBody(0, 0, {}));
  std::filesystem::create_directories(folder);
  WriteBytes(folder / "sparks.scn", w.Build());
  // Born anywhere within 1.5 units of the emitter and pushed about at random.
  const std::string system = RecordText({{"Type", "ParticleSys"},
                                         {"birth_rate", HexBytes(int32_t(40))},
                                         {"brown", HexBytes(3.0f)},
                                         {"final_size", HexBytes(0.1f)},
                                         {"generator_shape", HexBytes(int32_t(0))},
                                         {"generator_size", HexBytes(1.5f)},
                                         {"initial_size", HexBytes(0.1f)},
                                         {"max_f_influence", HexBytes(1.0f)},
                                         {"max_lifetime", HexBytes(int32_t(2000))},
                                         {"max_particles", HexBytes(int32_t(100))},
                                         {"min_f_influence", HexBytes(1.0f)},
                                         {"min_lifetime", HexBytes(int32_t(1000))}});
  const std::string pack = RecordText({{"ParticleSystems", RecordText({{"0", system}})}, {"Type", "ScenePack"}});
  WriteBytes(folder / "scenes.bin", Bytes(RecordText({{"Type", "SceneList"}, {"sparks.scn", pack}})));
  // The time is part of the shared text, so the three pictures differ in their seed alone.
  const std::string demo = "'" + folder.string() + "' sparks.scn --size 64x48 --time 700 -o '";
  // a and b get seed 1, c gets seed 2.
  for (const char* name : {"a", "b", "c"})
    ASSERT_EQ(RenderFrame(dir, demo + (dir / (std::string(name) + ".png")).string() + "' --seed " +
                                   (name[0] == 'c' ? "2" : "1")).exit, 0);
  const Png a = ReadPng(dir / "a.png"), b = ReadPng(dir / "b.png"), c = ReadPng(dir / "c.png");
  // Two unreadable files would give two empty pictures, which compare equal, so the size of 64 *
  // 48 * 3 = 9216 bytes is checked first.
  ASSERT_EQ(a.rgb.size(), size_t(64 * 48 * 3));
  // Two black pictures would also be equal, and the comparison of a with b would then prove
  // nothing.
  EXPECT_NE(a.rgb, std::vector<uint8_t>(a.rgb.size(), 0)) << "no sparks drawn";
  EXPECT_EQ(a.rgb, b.rgb);
  // Shows that the seed reaches the particles; a seed that was read and then ignored would still
  // pass the check above.
  EXPECT_NE(a.rgb, c.rgb);
  // A negative seed is refused with exit code 1.
  EXPECT_EQ(RenderFrame(dir, demo + (dir / "x.png").string() + "' --seed -1").exit, 1);
}

// Exit code 1 stands for a scene that is not there or a value that cannot be read, 2 for a command
// line without -o.
TEST(StagewrightRenderFrame, AMissingSceneOrBadArgumentsFail) {
  TempDir dir;
  WriteCubeScene(dir / "demo");
  const Outcome missing = RenderFrame(dir, "'" + (dir / "demo").string() + "' hall.scn -o '" + (dir / "x.png").string() + "'");
  EXPECT_EQ(missing.exit, 1);
  // Compares the whole text, with the list of scenes the demo does have and the line's end, so a
  // change of wording has to be made here too.
  EXPECT_EQ(missing.err, "stagewright: Scene \"hall.scn\" not found (scenes: room.scn)\n");
  // A failed run leaves no picture behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "x.png"));
  EXPECT_EQ(RenderFrame(dir, "'" + (dir / "demo").string() + "' room.scn").exit, 2);
  EXPECT_EQ(RenderFrame(dir, "'" + (dir / "demo").string() + "' room.scn -o x.png --time soon").exit, 1);
}

}  // namespace
