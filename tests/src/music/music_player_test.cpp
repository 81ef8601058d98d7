/*
 * Drives the music player from loading to stop and checks what it reports: load progress, log
 * text, position and syncs. In most tests the fixture switches the audio layer to manual output,
 * so music time moves only when a test pumps frames, and exact positions can be expected. The
 * fixture writes a tone file, hands its path to the player as the content of music.txt, and
 * collects the syncs through a listener. One test runs through an SDL driver instead, and there
 * the syncs arrive while the test waits.
 */
#include "music/music_player.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "datastore/data_files.h"
#include "datastore/rar_writer.h"
#include "platform/audio/audio.h"
#include "platform/os/clock.h"
#include "platform/os/log.h"
#include "timeline/clock_base.h"
#include "support/audio_files.h"
#include "support/rar_fixtures.h"

namespace {

namespace fs = std::filesystem;

using testsupport::Bytes;

// Records what the loading screen would draw.
struct ProgressRecorder : ProgressSink {
  // Keeps repeats and order, so a test checks the number of progress calls as well as their
  // values.
  void Draw(int percent) override { percents.push_back(percent); }
  std::vector<int> percents;
};

// Frames of the output for a stretch of music time.
int64_t Frames(int64_t ms) { return ms * audio::kOutputRate / 1000; }

// The recorders are fixture members and the players are locals of the test bodies, so a player is
// destroyed before the vectors its listener writes to.
class MusicPlayerTest : public ::testing::Test {
 protected:
  // Manual output is chosen before a test body creates its player. The directory carries the
  // test's name and is emptied first, so files left by an interrupted run cannot change the
  // result.
  void SetUp() override {
    audio::testing::UseManualOutput(true);
    dir_ = fs::current_path() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    audio::testing::UseManualOutput(false);
    fs::remove_all(dir_);
  }

  // "music.txt" naming a tone of the given length written beside the test.
  std::vector<uint8_t> MusicTxtForTone(int ms) {
    const fs::path file = dir_ / "music.wav";
    testsupport::WriteBytes(file, testsupport::ToneWav(44100, 2, ms, 441));
    return Bytes(file.string());
  }

  // Loads the music, wired to record what the player reports.
  void Load(MusicPlayer& player, const std::optional<std::vector<uint8_t>>& musicTxt) {
    // The position is read inside the callback, at the moment of the sync; read after the pump it
    // would show only where the pump ended. The listener holds a reference to the player, so it
    // must not be called once that player is gone.
    player.SetSyncListener([this, &player](int musicMs) {
      syncs_.push_back(musicMs);
      positionsAtSync_.push_back(player.Position());
    });
    player.Load(musicTxt, &progress_);
  }

  fs::path dir_;
  ProgressRecorder progress_;
  std::vector<int> syncs_;
  std::vector<int> positionsAtSync_;
};

TEST_F(MusicPlayerTest, LoadsInPiecesAndLogs) {
  os::LogCapture log;
  MusicPlayer player;
  Load(player, MusicTxtForTone(12300));  // 2169764 bytes: three pieces
  ASSERT_TRUE(player.HasMusic());
  // The percentages fit pieces of 1 MiB, rounded down: 1048576 of 2169764 bytes is 48.3%, 2097152
  // is 96.7% and gives 96, and the short last piece gives 100.
  EXPECT_EQ(progress_.percents, (std::vector<int>{48, 96, 100}));
  EXPECT_EQ(log.Text(), "Corvalith: Using " + audio::BackendName() +
                            " for playback\r\nCorvalith: Music loaded successfully\r\n");
  EXPECT_EQ(player.Position(), 0);
}

TEST_F(MusicPlayerTest, TakesMusicTxtFromTheDataFiles) {
  for (const bool withMusicTxt : {true, false}) {
    SCOPED_TRACE(withMusicTxt ? "with music.txt" : "without music.txt");
    datastore::RarWriter writer;
    // Stored in mixed case and taken below as "music.txt", so the lookup must ignore case.
    if (withMusicTxt) writer.AddFile("Music.TXT", MusicTxtForTone(1000));
    writer.AddFile("demo_script.bin", {});
    testsupport::WriteBytes(dir_ / "player", testsupport::PackedPlayer(writer.Finish()));
    DataFiles files;
    files.ReadArchive("", dir_ / "player");
    MusicPlayer player;
    player.Load(files);
    EXPECT_EQ(player.HasMusic(), withMusicTxt);
    // Taken: the table no longer holds it.
    std::vector<uint8_t> left;
    // In the run with music.txt this shows that loading removed the entry; in the other run the
    // name was never in the archive.
    files.Take("music.txt", left);
    EXPECT_TRUE(left.empty());
  }
}

TEST_F(MusicPlayerTest, SyncsEveryFiveSecondsOfMusic) {
  MusicPlayer player;
  Load(player, MusicTxtForTone(12300));
  player.Play();
  EXPECT_EQ(player.NextSync(), 5000);
  // The extra buffer carries playback past the end of the tone, so the position settles at the
  // full length.
  audio::testing::Pump(Frames(12300) + audio::kOutputBufferFrames);
  // One sync for each multiple of 5000 below the length, each on passing its time.
  EXPECT_EQ(syncs_, (std::vector<int>{5000, 10000}));
  ASSERT_EQ(positionsAtSync_.size(), 2u);
  // The length of one output buffer in milliseconds, plus one because the division rounds down. A
  // sync fires in the buffer that reaches its time, so it may be late by this much but never
  // early.
  const int pieceMs = audio::kOutputBufferFrames * 1000 / audio::kOutputRate + 1;
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_GE(positionsAtSync_[i], syncs_[i]);
    EXPECT_LE(positionsAtSync_[i], syncs_[i] + pieceMs);
  }
  // The next sync is still advanced after the one at 10000, although 15000 lies beyond the 12300
  // ms of music and is not reached.
  EXPECT_EQ(player.NextSync(), 15000);
  EXPECT_EQ(player.Position(), 12300);
}

TEST_F(MusicPlayerTest, PauseAndResumeContinueFromThePausePosition) {
  MusicPlayer player;
  Load(player, MusicTxtForTone(20000));
  player.Play();
  audio::testing::Pump(Frames(7300));
  player.SetPaused(true);
  EXPECT_TRUE(player.IsPaused());
  EXPECT_EQ(player.Position(), 7300);
  audio::testing::Pump(Frames(1000));  // paused: nothing is consumed
  EXPECT_EQ(player.Position(), 7300);

  player.SetPaused(false);
  EXPECT_FALSE(player.IsPaused());
  EXPECT_EQ(player.Position(), 7300);
  // Resuming counts the 5 s from the pause position, 7300 + 5000 = 12300, and drops the sync at
  // 10000 that was due before the pause.
  EXPECT_EQ(player.NextSync(), 12300);
  audio::testing::Pump(Frames(100));
  EXPECT_EQ(player.Position(), 7400);
  audio::testing::Pump(Frames(12600) + audio::kOutputBufferFrames);
  // After the resume the syncs keep 5 s steps from the resume point.
  EXPECT_EQ(syncs_, (std::vector<int>{5000, 12300, 17300}));
}

TEST_F(MusicPlayerTest, SyncsCorrectTheDemoClockOnlyBeyond100Milliseconds) {
  // The counter stands still at 1000 s; before each sync the demo clock is set to run
  // ahead of (positive) or behind (negative) the music by the given drift.
  constexpr int32_t counterMs = 1000000;
  // A million counts per second make 1000 counts per millisecond, which countsPerMs below has to
  // match.
  os::SetPerformanceCounterSource([] { return uint64_t{counterMs} * 1000; }, 1000000);
  ClockBase clock;
  clock.countsPerMs = 1000;
  MusicPlayer player;
  // The clock is declared before the player, so it outlives the player that points to it.
  player.clock = &clock;
  Load(player, MusicTxtForTone(21000));
  player.Play();
  struct Case {
    int syncMs;
    int drift;
    const char* log;  // empty: no correction
  };
  const Case cases[] = {
      {5000, 100, ""},
      {10000, 101, "Corvalith: Sync with music at 0:10:000 lost: 101 ms\r\n"},
      {15000, -100, ""},
      {20000, -101, "Corvalith: Sync with music at 0:20:000 lost: -101 ms\r\n"},
  };
  int played = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.syncMs);
    // The demo clock reads the counter minus its base. For the first case the base is 1000000 -
    // 5000 - 100 = 994900, so at music time 5000 the clock reads 5100, 100 ms ahead.
    const int32_t driftedBase = counterMs - c.syncMs - c.drift;
    clock.base = driftedBase;
    os::LogCapture log;
    // Each pump ends about a buffer past the sync, so the next stretch is measured from the
    // position reached, not from the previous sync time.
    audio::testing::Pump(Frames(c.syncMs - played) + audio::kOutputBufferFrames);
    played = player.Position();
    ASSERT_EQ(syncs_.back(), c.syncMs);
    EXPECT_EQ(log.Text(), c.log);
    // Corrected, the demo clock reads the music time; otherwise it is left alone.
    EXPECT_EQ(clock.base.load(), *c.log ? counterMs - c.syncMs : driftedBase);
  }
  os::SetPerformanceCounterSource(nullptr);
}

TEST_F(MusicPlayerTest, StopEndsTheMusic) {
  MusicPlayer player;
  Load(player, MusicTxtForTone(3000));
  player.Play();
  audio::testing::Pump(Frames(500));
  player.Stop();
  EXPECT_FALSE(player.HasMusic());
  // -1 stands for no music, as distinct from 0, the start of loaded music.
  EXPECT_EQ(player.Position(), -1);
  // Without music every operation does nothing.
  player.Play();
  player.SetPaused(true);
  EXPECT_FALSE(player.IsPaused());
  player.Stop();
}

TEST_F(MusicPlayerTest, WithoutUsableMusicTheDemoRunsSilently) {
  const fs::path wav = dir_ / "music.wav";
  testsupport::WriteBytes(wav, testsupport::ToneWav(44100, 2, 1000, 441));
  testsupport::WriteBytes(dir_ / "empty.wav", {});
  testsupport::WriteBytes(dir_ / "text.wav", Bytes("not music, only a line of text\r\n"));
  ::mkfifo((dir_ / "pipe.wav").c_str(), 0600);
  // Sparse: a music file one byte over the limit costs no disk.
  testsupport::WriteBytes(dir_ / "huge.wav", {});
  fs::resize_file(dir_ / "huge.wav", MusicPlayer::kMaxFileSize + 1);
  const std::string using_ = "Corvalith: Using " + audio::BackendName() + " for playback\r\n";
  struct Case {
    const char* name;
    std::optional<std::vector<uint8_t>> musicTxt;
    int device;
    std::string log;
  };
  // The logs show how far each load gets. Cases without the "Using" line are turned away before
  // the backend is announced, and the path with a line break fails because the bytes are taken as
  // they stand. With an unknown device the player still goes on to start the output and create the
  // stream, so three errors are logged. A pipe has to be turned away without a blocking open,
  // which would wait for a writer and hang the test.
  const std::vector<Case> cases = {
      {"no music.txt", std::nullopt, -1, ""},
      {"missing file", Bytes((dir_ / "gone.wav").string()), -1, ""},
      {"file of 0 bytes", Bytes((dir_ / "empty.wav").string()), -1, ""},
      {"path with a line break", Bytes(wav.string() + "\r\n"), -1, ""},
      {"directory", Bytes(dir_.string()), -1, ""},
      {"pipe", Bytes((dir_ / "pipe.wav").string()), -1, ""},
      {"file over the size limit", Bytes((dir_ / "huge.wav").string()), -1,
       "Corvalith: The music file is larger than 512 MiB; playing without music\r\n"},
      {"undecodable file", Bytes((dir_ / "text.wav").string()), -1,
       using_ + "CreateStream failed with error 41\r\n"},
      {"no such sound device", Bytes(wav.string()), 99,
       using_ +
           "InitOutput failed with error 23\r\nStartOutput failed with error 8\r\n"
           "CreateStream failed with error 8\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    syncs_.clear();
    os::LogCapture log;
    {
      MusicPlayer player;
      player.SetDevice(c.device);
      Load(player, c.musicTxt);
      EXPECT_FALSE(player.HasMusic());
      player.Play();
      // 6000 ms would pass the first sync at 5000 if any music were playing.
      audio::testing::Pump(Frames(6000));
      player.SetPaused(true);
      player.SetPaused(false);
      EXPECT_EQ(player.Position(), -1);
      player.Stop();
    }
    // The player is already destroyed here, so the captured text would include whatever its
    // destruction logged.
    EXPECT_EQ(log.Text(), c.log);
    EXPECT_TRUE(syncs_.empty());
  }
}

TEST_F(MusicPlayerTest, SyncsFireFromTheSoundDevice) {
  // SDL's disk driver without delay consumes the music as fast as it can.
  audio::testing::UseManualOutput(false);
  // Set before the player loads, since SDL reads these variables when audio is opened.
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
  setenv("SDL_DISKAUDIODELAY", "0", 1);
  std::atomic<int> count{0};
  std::vector<int> syncs;
  {
    MusicPlayer player;
    player.SetSyncListener([&](int musicMs) {
      syncs.push_back(musicMs);
      ++count;
    });
    player.Load(MusicTxtForTone(12300));
    ASSERT_TRUE(player.HasMusic());
    player.Play();
    const auto start = std::chrono::steady_clock::now();
    // The deadline turns a stalled device into a failed check instead of an endless wait.
    while (player.Position() < 12300 && std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(player.Position(), 12300);
    player.Stop();
  }
  unsetenv("SDL_DISKAUDIODELAY");
  unsetenv("SDL_DISKAUDIOFILE");
  // Leaves later tests in the same process with a driver that needs no sound hardware.
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  EXPECT_EQ(count.load(), 2);
  // The vector has no lock of its own, so it is read only after the player has been stopped and
  // destroyed.
  EXPECT_EQ(syncs, (std::vector<int>{5000, 10000}));
}

TEST_F(MusicPlayerTest, ListsThePlaybackDevices) {
  MusicPlayer player;
  // The list must replace what the caller passes in, not append to it.
  std::vector<std::string> names = {"stale entry"};
  player.ListDevices(names);
  EXPECT_EQ(names, audio::PlaybackDevices());
  EXPECT_FALSE(names.empty());
}

}  // namespace
