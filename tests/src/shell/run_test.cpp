// Whole runs of the built player with a demo packed onto it, headless.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include "datastore/rar_writer.h"
#include "support/dds_writer.h"
#include "support/rar_fixtures.h"
#include "support/record_fixtures.h"
#include "support/script_writer.h"
#include "timeline/commands.h"

namespace {

using testsupport::ByteVector;
using testsupport::IntParam;
using testsupport::ScriptRecord;
using testsupport::TempDir;
using testsupport::TextParam;

// Each test builds script records and data files in memory, packs them into an archive appended to
// a copy of the player, runs that copy through the shell, and compares what is left behind with
// exact expectations. The usual path is RunPlayer, then Archive, then RunPackedPlayer, which fills
// a PlayerResult from the exit status, the log, stderr and the working folder. A run writes fixed
// names inside its TempDir, so every run gets a new one. Nothing is shared between tests but
// constant text, and expected frame times follow from the 30 steps per second seen while dumping:
// 0, 33, 66, 100 ms.
struct PlayerResult {
  // The shell's exit status, which is the player's own once it has started and exited; -1 when the
  // shell did not exit normally.
  int exit;
  std::string log, err;
  std::vector<std::string> files;  // what the run left in its folder, sorted
};

// Packs the given data files onto a copy of the player and runs it in a fresh folder.
// `env` is prefixed to the command as it stands (NAME=value ...).
PlayerResult RunPackedPlayer(const TempDir& dir, const ByteVector& archive, const std::string& args,
                             const std::string& env = "") {
  const auto player = dir / "player";
  testsupport::WriteBytes(player, testsupport::PackedPlayer(archive, testsupport::ReadBytes(CORVALITH_PLAYER_PATH)));
  // A newly written file normally has no execute permission, and without it the shell could not
  // start the copy.
  chmod(player.c_str(), 0755);
  // The player, log and stderr files sit beside this folder, not in it, so the listing below holds
  // just what the run itself wrote.
  const auto work = dir / "work";
  std::filesystem::create_directory(work);
  const auto log = dir / "log.txt", err = dir / "stderr.txt";
  // The paths are single-quoted to survive spaces, so none may contain a single quote. `env` and
  // `args` stay unquoted on purpose: the shell splits them into several assignments or switches.
  // The assignments and the stderr redirection apply to the player alone, and `&&` keeps it from
  // running in the wrong folder if cd fails.
  const std::string command = "cd '" + work.string() + "' && " + env + " CORVALITH_LOG='" + log.string() + "' '" +
                              player.string() + "' " + args + " 2>'" + err.string() + "'";
  const int status = std::system(command.c_str());
  // A file that was never created reads as empty text, so a test cannot tell a missing log from an
  // empty one.
  auto text = [](const std::filesystem::path& p) {
    if (!std::filesystem::exists(p)) return std::string();
    const auto bytes = testsupport::ReadBytes(p);
    return std::string(bytes.begin(), bytes.end());
  };
  // WEXITSTATUS has a meaning only when WIFEXITED holds, hence the test before it.
  PlayerResult run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, text(log), text(err), {}};
  for (const auto& entry : std::filesystem::directory_iterator(work)) run.files.push_back(entry.path().filename());
  // Directory iteration has no defined order; sorting lets tests compare against a fixed list, and
  // the zero-padded frame numbers then sort numerically too.
  std::sort(run.files.begin(), run.files.end());
  return run;
}

// The map hands its files over in name order, whatever order a test lists them in. The damaged
// archive test relies on that to have b.bin last.
ByteVector Archive(const std::map<std::string, ByteVector>& files) {
  datastore::RarWriter writer;
  for (const auto& [name, bytes] : files) writer.AddFile(name, bytes);
  return writer.Finish();
}

PlayerResult RunPlayer(const TempDir& dir, const std::map<std::string, ByteVector>& files, const std::string& args,
                       const std::string& env = "") {
  return RunPackedPlayer(dir, Archive(files), args, env);
}

// The log from the first stage line on: what does not depend on the machine.
std::string FromStages(const std::string& log) {
  // If the stage line is absent the whole log is returned, so a failing comparison shows
  // everything that was logged.
  const size_t start = log.find("Corvalith: Init stage 1/4");
  return start == std::string::npos ? log : log.substr(start);
}

// The lines up to script loading. A good run continues with stage 4/4, while an error in the
// script must leave the log ending exactly here.
const std::string kStages =
    "Corvalith: Init stage 1/4 - Decompressing archive\r\n"
    "Corvalith: Init stage 1/4 - Allocating render targets\r\n"
    "Corvalith: Init stage 2/4 - Loading textures\r\n"
    "Corvalith: Init stage 2/4 - Loading shaders\r\n"
    "Corvalith: Init stage 3/4 - Loading scenes\r\n"
    "Corvalith: Init stage 3/4 - Initializing Python interpreter\r\n"
    "Corvalith: Python interpreter not included in build\r\n"
    "Corvalith: Init stage 3/4 - Loading script\r\n";

// Reads a little-endian value: bytes 00 04 00 00 give 4 << 8 = 1024. The top byte is widened to
// unsigned first, because shifting a value of 128 or more by 24 would not fit a signed int. The
// caller must make sure four bytes exist at `at`.
uint32_t Read32(const ByteVector& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

TEST(PlayerRun, DumpsEveryFrameAsBmpAndLogsTheWholeRun) {
  TempDir dir;
  const ByteVector script = testsupport::Concat({
      ScriptRecord(kScript, 0, {TextParam("start")}),
      ScriptRecord(kEnableClear, 50, {IntParam(0), IntParam(1)}),
      ScriptRecord(kScript, 100, {TextParam("end")}),
  });
  const PlayerResult run = RunPlayer(dir, {{"demo_script.bin", script}}, "--dump-to-bmp");
  EXPECT_EQ(run.exit, 0);
  // The command due at 50 falls between the passes at 33 and 66, yet its line carries its own
  // time, not that of the pass that ran it.
  EXPECT_EQ(FromStages(run.log), kStages +
                                     "Corvalith: Init stage 4/4 - Loading music\r\n"
                                     "Corvalith: Initialization completed successfully\r\n"
                                     "   Command: @0:00:000 Script( start )\r\n"
                                     "   Command: @0:00:050 EnableClear( 0, true )\r\n"
                                     "   Command: @0:00:100 Script( end )\r\n"
                                     "Corvalith: Execution stops at 0:00:133\r\n");
  // Frames at 0, 33, 66, 100 and 133: the last pass posts the quit and still draws.
  ASSERT_EQ(run.files, (std::vector<std::string>{"frame000001.bmp", "frame000002.bmp", "frame000003.bmp",
                                                 "frame000004.bmp", "frame000005.bmp"}));
  // Headless, with no remembered settings, the player takes 1024 x 768.
  for (const std::string& name : run.files) {
    const ByteVector bmp = testsupport::ReadBytes(dir / ("work/" + name));
    // A row is 1024 * 3 = 3072 bytes, already a multiple of 4, so it needs no padding; with 768
    // rows and the 54 header bytes the file has 2359350 bytes. This must be an ASSERT, since the
    // reads below index into the header.
    ASSERT_EQ(bmp.size(), 54u + 3072 * 768) << name;
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    EXPECT_EQ(Read32(bmp, 2), bmp.size());
    EXPECT_EQ(Read32(bmp, 10), 54u);
    EXPECT_EQ(Read32(bmp, 14), 40u);
    EXPECT_EQ(Read32(bmp, 18), 1024u);
    EXPECT_EQ(Read32(bmp, 22), 768u);
    EXPECT_EQ(Read32(bmp, 26), 1u | 24u << 16);  // planes, bits per pixel
    // The six remaining header fields, from compression to the colour counts, are zero, which is
    // valid for an uncompressed 24-bit picture.
    for (size_t at = 30; at < 54; at += 4) EXPECT_EQ(Read32(bmp, at), 0u) << at;
    // Nothing draws yet: every cleared frame is black.
    EXPECT_EQ(std::count(bmp.begin() + 54, bmp.end(), 0), static_cast<long>(3072 * 768)) << name;
  }
}

// A long show dumped sparsely, or only its start: names keep the pass they were taken at.
TEST(PlayerRun, DumpControlsFromTheEnvironment) {
  // With an interval of 3, passes 1, 4 and 7 are dumped: the first one counts, then every third.
  // The until value ends the show itself, not just the dumping: 6 stops it at the sixth pass, 166
  // ms, and with an interval of 4 only passes 1 and 5 fall inside. An interval of 0 dumps every
  // pass, and the malformed 7x leaves the length unchanged.
  struct Case {
    const char* env;
    std::vector<std::string> files;
    // Empty means that stderr must not mention ignoring anything.
    const char* warning;
    const char* stops;  // the log's last line
  };
  const ByteVector script = testsupport::Concat({
      ScriptRecord(kScript, 0, {TextParam("start")}),
      ScriptRecord(kScript, 200, {TextParam("end")}),
  });
  // The show runs for 8 passes (0 to 233 ms); a shortened one still ends the usual way.
  for (const Case& c : {Case{"CORVALITH_DUMP_EVERY=3", {"frame000001.bmp", "frame000004.bmp", "frame000007.bmp"}, "",
                             "Corvalith: Execution stops at 0:00:233\r\n"},
                        Case{"CORVALITH_DUMP_UNTIL=2", {"frame000001.bmp", "frame000002.bmp"}, "",
                             "Corvalith: Execution stops at 0:00:033\r\n"},
                        Case{"CORVALITH_DUMP_EVERY=4 CORVALITH_DUMP_UNTIL=6", {"frame000001.bmp", "frame000005.bmp"}, "",
                             "Corvalith: Execution stops at 0:00:166\r\n"},
                        Case{"CORVALITH_DUMP_EVERY=0 CORVALITH_DUMP_UNTIL=7x",
                             {"frame000001.bmp", "frame000002.bmp", "frame000003.bmp", "frame000004.bmp",
                              "frame000005.bmp", "frame000006.bmp", "frame000007.bmp", "frame000008.bmp"},
                             "ignoring CORVALITH_DUMP_UNTIL=\"7x\"", "Corvalith: Execution stops at 0:00:233\r\n"}}) {
    SCOPED_TRACE(c.env);
    TempDir dir;
    const PlayerResult run = RunPlayer(dir, {{"demo_script.bin", script}}, "--dump-to-bmp", c.env);
    EXPECT_EQ(run.exit, 0);
    EXPECT_EQ(run.files, c.files);
    // Command lines do not contain this prefix, so the last match is the stop line. The text is
    // compared through to the end of the log, so nothing may follow it.
    const size_t last = run.log.rfind("Corvalith: ");
    EXPECT_EQ(last == std::string::npos ? "" : run.log.substr(last), c.stops) << run.log;
    if (*c.warning)
      EXPECT_NE(run.err.find(c.warning), std::string::npos) << run.err;
    else
      EXPECT_EQ(run.err.find("ignoring"), std::string::npos) << run.err;
  }
}

TEST(PlayerRun, SwitchesAndAnEmptyDemo) {
  struct Case {
    const char* args;
    std::vector<std::string> files;
  };
  // Without a script the demo ends on its first pass, after one frame at time 0.
  for (const Case& c : {Case{"--dump-to-avi", {}}, Case{"--dump-to-avi --dump-to-bmp", {"frame000001.bmp"}}}) {
    SCOPED_TRACE(c.args);
    TempDir dir;
    // The archive is valid and not empty; it just holds no script. The AVI switch leaves no file
    // and does not keep the BMP switch from working.
    const PlayerResult run = RunPlayer(dir, {{"readme.txt", testsupport::Bytes("no script")}}, c.args);
    EXPECT_EQ(run.exit, 0);
    EXPECT_EQ(run.files, c.files);
    // Searching for both lines as one string also proves that no command was logged between them.
    EXPECT_NE(run.log.find("Corvalith: Initialization completed successfully\r\n"
                           "Corvalith: Execution stops at 0:00:000\r\n"),
              std::string::npos)
        << run.log;
  }
}

TEST(PlayerRun, ErrorWhileLoadingShowsOneMessageAfterTeardown) {
  // The first record names an effect that does not exist; the second names a known effect whose
  // scene is not in the demo, so the failure comes from its parameters.
  const struct {
    ByteVector animate;
    std::string message;
  } cases[] = {
      {ScriptRecord(kAnimate, 0, {TextParam("Sparkle"), IntParam(0), IntParam(1000), IntParam(0), IntParam(0)}),
       "Unsupported effect \"Sparkle\""},
      {ScriptRecord(kAnimate, 0,
                    {TextParam("Scene"), IntParam(0), IntParam(1000), IntParam(0), IntParam(0), TextParam("nosuch"),
                     IntParam(0)}),
       "Scene \"nosuch\" not found"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // The valid command ahead of the bad one must not show up in the log: commands run only once
    // the loop starts, and loading fails before that.
    const ByteVector script = testsupport::Concat({ScriptRecord(kScript, 0, {TextParam("before")}), c.animate});
    const PlayerResult run = RunPlayer(dir, {{"demo_script.bin", script}}, "--dump-to-bmp");
    // The exit status says it failed.
    EXPECT_EQ(run.exit, 1);
    EXPECT_EQ(FromStages(run.log), kStages);
    EXPECT_TRUE(run.files.empty());
    const size_t first = run.err.find(c.message);
    ASSERT_NE(first, std::string::npos) << run.err;
    // Searching again from just past the first match catches a message shown twice.
    EXPECT_EQ(run.err.find(c.message, first + 1), std::string::npos) << run.err;
    const size_t error = run.err.find("Error!");
    EXPECT_NE(error, std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("Error!", error + 1), std::string::npos) << run.err;
  }
}

TEST(PlayerRun, DamagedArchiveStopsAfterTheFirstStagesLine) {
  // The archive ends inside the second file, after the first has moved the progress on.
  ByteVector archive = Archive({{"a.bin", ByteVector(200000, 1)}, {"b.bin", ByteVector(200000, 2)}});
  // The archive must be larger than the amount cut off, as the unsigned subtraction would
  // otherwise wrap around.
  archive.resize(archive.size() - 100000);
  TempDir dir;
  // Calls the lower helper directly, because RunPlayer would pack a fresh, intact archive.
  const PlayerResult run = RunPackedPlayer(dir, archive, "--dump-to-bmp");
  EXPECT_EQ(run.exit, 1);
  EXPECT_EQ(FromStages(run.log), "Corvalith: Init stage 1/4 - Decompressing archive\r\n");
  EXPECT_TRUE(run.files.empty());
  const size_t message = run.err.find("Data file is corrupt");
  ASSERT_NE(message, std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("Data file is corrupt", message + 1), std::string::npos) << run.err;
}

// The render resources come from the demo's own files: off-screen targets and a cube map
// from targets.bin, and every texture textures.bin lists, which must be in the archive.
TEST(PlayerRun, LoadsTheRenderResourcesTheDemoLists) {
  using testsupport::HexBytes;
  using testsupport::RecordText;
  const std::string targets = RecordText({{"Type", "Targets"},
                                          {"cinemascope", HexBytes(int32_t(0))},
                                          {"envmap_size", HexBytes(int32_t(1))},
                                          {"shadow_map_size", HexBytes(int32_t(1))},
                                          {"target1", HexBytes(int32_t(6))},
                                          {"target2", HexBytes(int32_t(2))}});
  // Builds a list with a single texture, so the good and the broken demo differ in nothing but the
  // file name.
  auto textures = [](const std::string& name) {
    const std::string entry = RecordText({{"Type", "Texture"}, {"filename", name}, {"mipmaps", HexBytes(int32_t(1))}});
    return testsupport::Bytes(testsupport::ListRecordText("TextureList", {entry}));
  };
  // Four pixels of four bytes each make the 16 bytes of image data.
  const ByteVector image = testsupport::WriteDds(2, 2, 0, testsupport::DdsA8R8G8B8(), {ByteVector(16, 0x80)});
  const ByteVector script = ScriptRecord(kScript, 0, {TextParam("only")});
  const std::map<std::string, ByteVector> demo = {
      {"targets.bin", testsupport::Bytes(targets)},
      {"textures.bin", textures("picture.dds")},
      {"shaders.bin", testsupport::Bytes(testsupport::ListRecordText("ShaderList", {}))},
      {"picture.dds", image},
      {"demo_script.bin", script}};

  {
    TempDir dir;
    const PlayerResult run = RunPlayer(dir, demo, "--dump-to-bmp");
    EXPECT_EQ(run.exit, 0);
    EXPECT_NE(run.log.find("Corvalith: Initialization completed successfully\r\n"
                           "   Command: @0:00:000 Script( only )\r\n"
                           "Corvalith: Execution stops at 0:00:033\r\n"),
              std::string::npos)
        << run.log;
    // The command runs on the pass at 0, and the pass at 33 posts the quit but still draws, which
    // gives two frames.
    EXPECT_EQ(run.files, (std::vector<std::string>{"frame000001.bmp", "frame000002.bmp"}));
    EXPECT_TRUE(run.err.empty()) << run.err;
  }
  {
    // A listed texture missing from the archive stops the loading at its stage.
    TempDir dir;
    // Changes a copy; picture.dds stays in the archive but is no longer listed.
    auto broken = demo;
    broken["textures.bin"] = textures("missing.png");
    const PlayerResult run = RunPlayer(dir, broken, "--dump-to-bmp");
    EXPECT_EQ(run.exit, 1);
    // The shader line is absent, which shows that loading stopped within the texture stage.
    EXPECT_EQ(FromStages(run.log),
              "Corvalith: Init stage 1/4 - Decompressing archive\r\n"
              "Corvalith: Init stage 1/4 - Allocating render targets\r\n"
              "Corvalith: Init stage 2/4 - Loading textures\r\n");
    EXPECT_NE(run.err.find("Cannot open texture file \"missing.png\""), std::string::npos) << run.err;
    EXPECT_TRUE(run.files.empty());
  }
}

}  // namespace
