// Packed players in a bare Debian 12 (scripts/bare-root.sh: minbase with only glibc, the GL
// and EGL loaders with Mesa, libX11, ALSA and PulseAudio's client libraries): what a
// party's or a friend's machine gives a demo. The sample demo plays to its end there, every
// statically decoded music format sounds, and a tracker module plays silently with the
// log line naming libopenmpt, and with sound once libopenmpt0 is installed.
//
// Making a root needs root; elsewhere the tests skip.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "remembered_settings.h"
#include "support/audio_files.h"
#include "support/rar_fixtures.h"
#include "support/shell.h"

namespace fs = std::filesystem;

namespace {

// A word for sh, whatever it holds.
std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}
std::string Quoted(const fs::path& path) { return Quoted(path.string()); }
std::string Quoted(const char* text) { return Quoted(std::string(text)); }

using Output = testsupport::ShellOutput;
using testsupport::Shell;

// A root with the bare set and `extra` packages, made once and kept between runs. The root
// itself is shared and left as it is: each test's files (the demo, the player's home) are
// folders of its own, mounted over /demo and /root in a private mount namespace.
class BareRootTest : public ::testing::Test {
 protected:
  void UseRoot(const std::string& extra = "") {
    if (geteuid() != 0) GTEST_SKIP() << "a bare root needs root (chroot)";
    const Output made = Shell(Quoted(CORVALITH_SOURCE_DIR "/scripts/bare-root.sh") + " " + extra);
    if (made.exit == 77) GTEST_SKIP() << made.text;
    ASSERT_EQ(made.exit, 0) << made.text;
    // The script's last line is the root's path.
    std::string path = made.text.substr(0, made.text.find_last_not_of('\n') + 1);
    root_ = path.substr(path.rfind('\n') + 1);
    fs::remove_all(demo());
    fs::remove_all(home());
    fs::create_directories(demo());
    // The demo tests' remembered settings, in the home's default configuration folder.
    fs::rename(WriteRememberedSettings(home()), home() / ".config");
  }

  // What the root sees as /demo and as the user's home.
  fs::path demo() const { return work_ / "demo"; }
  fs::path home() const { return work_ / "home"; }

  // Runs `command` in /demo of the root with a clean environment, as a user starting the
  // demo from a terminal without a display. The sound goes to ALSA's null device through
  // the libasound that SDL opens at run time (it takes the music as fast as it comes, so
  // the show ends early), or with `realTime` to SDL's dummy device, which takes it at the
  // pace of playback.
  Output InRoot(const std::string& command, bool realTime = false) {
    const std::string sound = realTime ? "SDL_AUDIODRIVER=dummy " : "SDL_AUDIODRIVER=alsa AUDIODEV=null ";
    const std::string inside = "cd /demo && env -i PATH=/usr/bin:/bin HOME=/root " + sound +
                               "CORVALITH_LOG=/demo/log.txt " + command;
    const std::string mounts = "mkdir -p " + Quoted(root_ / "demo") + " && mount -t proc proc " + Quoted(root_ / "proc") +
                               " && mount --bind " + Quoted(demo()) +
                               " " + Quoted(root_ / "demo") + " && mount --bind " + Quoted(home()) + " " +
                               Quoted(root_ / "root");
    return Shell("unshare -m --fork sh -c " + Quoted(mounts + " && chroot " + Quoted(root_) + " /bin/sh -c " + Quoted(inside)));
  }

  // A one-second show (a fade) packed onto the player, with its music beside it.
  void PackShortDemo(const std::string& musicName, const std::vector<uint8_t>& music) {
    const fs::path source = work_ / "source";
    fs::create_directories(source);
    std::ofstream(source / "script.txt") << "0 Animate text \"Fade\" int 0 int 1000 int 0 int 0 int 0 keys(0 step 1)\n";
    std::ofstream(source / "music.txt", std::ios::binary) << musicName;
    testsupport::WriteBytes(demo() / musicName, music);
    const Output built = Shell(Quoted(STAGEWRIGHT_PATH) + " build " + Quoted(source) + " -o " + Quoted(demo() / "short"));
    ASSERT_EQ(built.exit, 0) << built.text;
    fs::remove_all(source);
  }

  std::string Log() {
    const std::vector<uint8_t> bytes = testsupport::ReadBytes(demo() / "log.txt");
    return std::string(bytes.begin(), bytes.end());
  }

  testsupport::TempDir work_;
  fs::path root_;
};

TEST_F(BareRootTest, SampleDemoFindsEveryLibraryAndPlaysToItsEnd) {
  UseRoot();
  if (HasFatalFailure() || IsSkipped()) return;
  fs::copy_file(CORVALITH_DEMO_PATH, demo() / "corvalith-demo");
  fs::copy_file(CORVALITH_BUILD_DIR "/corvalith-demo.wav", demo() / "corvalith-demo.wav");
  const Output ldd = InRoot("ldd ./corvalith-demo");
  EXPECT_EQ(ldd.exit, 0) << ldd.text;
  EXPECT_EQ(ldd.text.find("not found"), std::string::npos) << ldd.text;
  const Output played = InRoot("./corvalith-demo", true);
  EXPECT_EQ(played.exit, 0) << played.text;
  const std::string log = Log();
  EXPECT_NE(log.find("Corvalith: Music loaded successfully\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Corvalith: Execution stops at 1:40:"), std::string::npos) << log;
  EXPECT_EQ(log.find(" failed with error "), std::string::npos) << log;
}

TEST_F(BareRootTest, EveryStaticallyDecodedFormatSounds) {
  UseRoot();
  if (HasFatalFailure() || IsSkipped()) return;
  using testsupport::ToneFormat;
  const struct {
    const char* file;
    std::vector<uint8_t> bytes;
  } formats[] = {
      {"tone.wav", testsupport::ToneWav(44100, 2, 1500, 441)},
      {"tone.flac", testsupport::EncodedTone(ToneFormat::Flac, 44100, 2, 1500, 441)},
      {"tone.ogg", testsupport::EncodedTone(ToneFormat::Vorbis, 44100, 2, 1500, 441)},
      {"tone.opus", testsupport::EncodedTone(ToneFormat::Opus, 48000, 2, 1500, 441)},
      {"tone.mp3", testsupport::EncodedTone(ToneFormat::Mp3, 44100, 2, 1500, 441)},
  };
  for (const auto& format : formats) {
    SCOPED_TRACE(format.file);
    ASSERT_FALSE(format.bytes.empty()) << "encoder unavailable";
    PackShortDemo(format.file, format.bytes);
    const Output played = InRoot("./short");
    EXPECT_EQ(played.exit, 0) << played.text;
    const std::string log = Log();
    EXPECT_NE(log.find("Corvalith: Music loaded successfully\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Corvalith: Execution stops at "), std::string::npos) << log;
  }
}

TEST_F(BareRootTest, TrackerModulePlaysSilentlyWithoutLibopenmptAndWithSoundWhereItIsInstalled) {
  UseRoot();
  if (HasFatalFailure() || IsSkipped()) return;
  PackShortDemo("song.mod", testsupport::SquareWaveModule());
  Output played = InRoot("./short");
  EXPECT_EQ(played.exit, 0) << played.text;
  std::string log = Log();
  EXPECT_NE(log.find("Corvalith: The music is a tracker module, which needs libopenmpt.so.0 (package libopenmpt0); "
                     "playing without sound\r\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("Music loaded successfully"), std::string::npos) << log;
  EXPECT_NE(log.find("Corvalith: Execution stops at 0:01:"), std::string::npos) << log;

  UseRoot("libopenmpt0");
  if (HasFatalFailure()) return;
  PackShortDemo("song.mod", testsupport::SquareWaveModule());
  played = InRoot("./short");
  EXPECT_EQ(played.exit, 0) << played.text;
  log = Log();
  EXPECT_NE(log.find(" and libopenmpt 0."), std::string::npos) << log;
  EXPECT_NE(log.find("Corvalith: Music loaded successfully\r\n"), std::string::npos) << log;
}

}  // namespace
