// Music that plays only where the viewer has libopenmpt: check and build tell the author.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "support/audio_files.h"
#include "support/rar_fixtures.h"

namespace {

using namespace testsupport;

// Builds a demo around each of three music files and looks for the tracker module warning in what
// stagewright prints. The Stagewright helper runs the program from the temporary folder, which is
// why the test passes relative paths, and expects success.
std::string Stagewright(const TempDir& dir, const std::string& args) {
  const auto err = dir / "stderr.txt";
  const std::string command = "cd '" + dir.path().string() + "' && '" STAGEWRIGHT_PATH "' " + args + " >>'" +
                              err.string() + "' 2>&1";
  const int status = std::system(command.c_str());
  const auto bytes = ReadBytes(err);
  const std::string said(bytes.begin(), bytes.end());
  EXPECT_EQ(status, 0) << command << "\n" << said;
  return said;
}

TEST(StagewrightMusic, ATrackerModuleIsNamedAsNeedingLibopenmptAndSampledMusicIsNot) {
  const std::string warning = "is a tracker module: it plays only where libopenmpt is installed";
  const struct {
    std::string file;
    std::vector<uint8_t> bytes;
    bool module;
  } cases[] = {
      {"song.mod", SquareWaveModule(), true},
      {"song.wav", ToneWav(44100, 2, 500, 441), false},
      {"song.mp3", EncodedTone(ToneFormat::Mp3, 44100, 2, 500, 441), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // ASSERT leaves the whole test, so a sample that could not be made also stops the cases after
    // it.
    ASSERT_FALSE(c.bytes.empty()) << "encoder unavailable";
    TempDir dir;
    std::filesystem::create_directories(dir / "source");
    std::ofstream(dir / "source" / "script.txt") << "0 Animate text \"Fade\" int 0 int 500 int 0 int 0 int 0 keys(0 step 1)\n";
    std::ofstream(dir / "source" / "music.txt", std::ios::binary) << c.file;
    // The music lies beside the source folder, where the commands run, and music.txt holds only
    // its bare name.
    WriteBytes(dir / c.file, c.bytes);
    std::string said = Stagewright(dir, "build source -o packed");
    said += Stagewright(dir, "check packed");
    // Once from build, once from check.
    const size_t first = said.find("music.txt: \"" + c.file + "\" " + warning);
    // One comparison covers both directions: song.mod must be named with the warning, song.wav and
    // song.mp3 must not.
    EXPECT_EQ(first != std::string::npos, c.module) << said;
    if (c.module) {
      EXPECT_NE(said.find(warning, first + 1), std::string::npos) << said;
    }
  }
}

}  // namespace
