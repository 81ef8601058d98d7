/*
 * Tests the audio layer directly: decoding, output setup, position, seeking and syncs. Most tests
 * use manual output, where pumping a number of frames consumes exactly that much music and returns
 * the samples for measuring; the others run SDL's dummy or disk driver in the background and poll
 * until a deadline. An output has to be opened before a stream can be created, and a second one is
 * refused while the first is open. The output and the SDL environment variables are shared by the
 * whole process, so the fixture resets them after each test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <thread>

#include "platform/audio/audio.h"
#include "platform/audio/decoder.h"
#include "support/audio_files.h"

namespace {

using testsupport::EncodedTone;
using testsupport::ToneFormat;
using testsupport::ToneWav;

// The range counts single samples, not frames, so callers double their frame numbers for stereo;
// the end must not exceed the vector's size. An empty range gives 0 instead of dividing by zero.
double Rms(const std::vector<float>& samples, size_t from, size_t to) {
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += double{samples[i]} * samples[i];
  return to > from ? std::sqrt(sum / (to - from)) : 0.0;
}

// The left channel's phase of a 441 Hz sine, found from where it crosses zero upwards.
int FirstRisingZero(const std::vector<float>& samples) {
  // Left and right samples alternate, so steps of two stay on the left channel and half the index
  // is the frame. The search starts at the second frame because a crossing needs the sample before
  // it. Writing i + 2 on the left keeps an empty vector from wrapping the unsigned size.
  for (size_t i = 2; i + 2 < samples.size(); i += 2)
    if (samples[i - 2] < 0 && samples[i] >= 0) return static_cast<int>(i / 2);
  // No frame was found where the left channel rises through zero.
  return -1;
}

class AudioTest : public ::testing::Test {
 protected:
  // The output is freed before the mode changes back, and this also runs after a failed assertion,
  // so the next test starts without an output.
  void TearDown() override {
    audio::FreeOutput();
    audio::testing::UseManualOutput(false);
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
    unsetenv("SDL_DISKAUDIODELAY");
  }
  // Manual mode has to be set before the output is opened. A failed assertion here ends only this
  // helper; the calling test carries on.
  void UseManual() {
    audio::testing::UseManualOutput(true);
    ASSERT_TRUE(audio::InitOutput(-1)) << audio::LastError();
  }
};

TEST_F(AudioTest, DecodesEveryFormatFromMemoryToTheOutputRate) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int64_t lengthMs;
    int64_t tolerance;
  };
  // The lossless formats must report the exact length. The lossy ones get a margin, as their
  // encoders work in blocks and may pad the sound.
  const std::vector<Case> cases = {
      {"wav 44100 stereo", ToneWav(44100, 2, 1500, 441), 1500, 0},
      {"wav 22050 mono", ToneWav(22050, 1, 1500, 441), 1500, 0},
      {"flac", EncodedTone(ToneFormat::Flac, 44100, 2, 1500, 441), 1500, 0},
      {"ogg vorbis", EncodedTone(ToneFormat::Vorbis, 44100, 2, 1500, 441), 1500, 30},
      {"ogg opus", EncodedTone(ToneFormat::Opus, 48000, 2, 1500, 441), 1500, 30},
      {"mp3", EncodedTone(ToneFormat::Mp3, 44100, 2, 1500, 441), 1500, 80},
      {"module", testsupport::SquareWaveModule(), 7680, 5},
  };
  UseManual();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty vector means the tone could not be encoded, and is reported as such instead of as a
    // decoding failure.
    ASSERT_FALSE(c.bytes.empty()) << "encoder unavailable";
    auto stream = audio::CreateStream(c.bytes);
    ASSERT_TRUE(stream) << audio::LastError();
    EXPECT_NEAR(stream->Length(), c.lengthMs, c.tolerance);
    ASSERT_TRUE(stream->Play());
    const std::vector<float> played = audio::testing::Pump(44100);  // one second
    // A 0.5 sine has an RMS of 0.354; the module's square wave is louder, but it sounds.
    const double rms = Rms(played, 4410 * 2, 44100 * 2);
    if (std::string(c.name) == "module") {
      EXPECT_GT(rms, 0.05);
    } else {
      EXPECT_NEAR(rms, 0.3536, 0.03);
      // Position is music time, not source frames: 44100 output frames are 1000 ms for the 22050
      // Hz and 48000 Hz sources too.
      EXPECT_EQ(stream->Position(), 1000);
    }
  }
}

TEST_F(AudioTest, RejectsBytesNoDecoderAccepts) {
  UseManual();
  const std::string text = "this is not music at all, only text\r\n";
  std::vector<uint8_t> truncated = ToneWav(44100, 2, 100, 441);
  // 30 bytes end inside the format chunk, which spans bytes 20 to 35 of a plain WAV header, so no
  // sample data is left.
  truncated.resize(30);
  for (const std::vector<uint8_t>& bytes :
       {std::vector<uint8_t>(text.begin(), text.end()), truncated, std::vector<uint8_t>{}}) {
    EXPECT_FALSE(audio::CreateStream(bytes));
    EXPECT_EQ(audio::LastError(), audio::kFileForm);
  }
}

TEST_F(AudioTest, CallsWithoutAnOutputFail) {
  const std::vector<uint8_t> wav = ToneWav(44100, 2, 100, 441);
  // Needs a process without an open output, which the fixture's cleanup provides whatever test ran
  // before.
  EXPECT_FALSE(audio::CreateStream(wav));
  EXPECT_EQ(audio::LastError(), audio::kInit);
  EXPECT_FALSE(audio::StartOutput());
  EXPECT_EQ(audio::LastError(), audio::kInit);

  UseManual();
  // The refused second call leaves the first output working, as the stream created next shows.
  EXPECT_FALSE(audio::InitOutput(-1));
  EXPECT_EQ(audio::LastError(), audio::kAlready);
  auto stream = audio::CreateStream(wav);
  ASSERT_TRUE(stream);
  ASSERT_TRUE(audio::FreeOutput());
  // A stream that outlives its output stays silent and refuses to play.
  EXPECT_FALSE(stream->Play());
  EXPECT_EQ(audio::LastError(), audio::kHandle);
}

TEST_F(AudioTest, DeviceListNamesTheDevicesInitOutputOpens) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  const std::vector<std::string> devices = audio::PlaybackDevices();
  ASSERT_FALSE(devices.empty());
  // Valid indices end at size - 1, so the size itself is the first one out of range. Neither
  // failed call may leave an output open, or the last call would be refused too.
  EXPECT_FALSE(audio::InitOutput(static_cast<int>(devices.size())));
  EXPECT_EQ(audio::LastError(), audio::kDevice);
  EXPECT_FALSE(audio::InitOutput(-2));
  EXPECT_EQ(audio::LastError(), audio::kDevice);
  // The last listed device must open, which ties the list's order and length to the indices
  // accepted here.
  EXPECT_TRUE(audio::InitOutput(static_cast<int>(devices.size()) - 1)) << audio::LastError();
}

TEST_F(AudioTest, PositionCountsWhatTheOutputConsumed) {
  UseManual();
  const std::vector<uint8_t> wav = ToneWav(44100, 2, 3000, 441);
  auto stream = audio::CreateStream(wav);
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->Position(), 0);
  audio::testing::Pump(4410);  // not playing yet: nothing consumed
  EXPECT_EQ(stream->Position(), 0);
  ASSERT_TRUE(stream->Play());
  audio::testing::Pump(22050);
  // 22050 frames at 44100 per second are 500 ms; the 441 frames after the pause add 10 ms.
  EXPECT_EQ(stream->Position(), 500);
  ASSERT_TRUE(audio::PauseOutput());
  audio::testing::Pump(22050);
  EXPECT_EQ(stream->Position(), 500);
  ASSERT_TRUE(audio::StartOutput());
  audio::testing::Pump(441);
  EXPECT_EQ(stream->Position(), 510);

  // A seek plays the music from there: a 441 Hz sine starts a period every 100 frames.
  ASSERT_TRUE(stream->SetPosition(2205));
  // 2205 ms is 97240.5 frames, not a whole number, yet the position must read back as the time
  // that was asked for.
  EXPECT_EQ(stream->Position(), 2205);
  ASSERT_TRUE(stream->SetPosition(2210));  // frame 97461: 39 frames before a period starts
  EXPECT_EQ(stream->Position(), 2210);
  const std::vector<float> played = audio::testing::Pump(441);
  EXPECT_EQ(FirstRisingZero(played), 39);
  // One millisecond past the end is refused, and playback goes on from where it was.
  EXPECT_FALSE(stream->SetPosition(3001));
  EXPECT_EQ(audio::LastError(), audio::kPosition);

  // At the end the stream stops by itself; the position stays at the length.
  audio::testing::Pump(44100);
  // Playback stood at 2220 ms, so the 1000 ms just pumped exceed the 780 ms that were left.
  EXPECT_FALSE(stream->IsPlaying());
  EXPECT_EQ(stream->Position(), 3000);
}

TEST_F(AudioTest, SyncsFireOnceWhenPlaybackPassesThem) {
  UseManual();
  const std::vector<uint8_t> wav = ToneWav(22050, 1, 3000, 441);  // through the converter
  auto stream = audio::CreateStream(wav);
  ASSERT_TRUE(stream);
  std::vector<int64_t> fired;
  int rearmed = 0;
  // The callback asks the stream for its position, so a sync must be able to call back into its
  // own stream without deadlock.
  const int first = stream->SetSync(1000, [&] { fired.push_back(stream->Position()); });
  // Removed before playback starts; if it fired anyway, the -1 would add a fourth entry.
  const int removed = stream->SetSync(1500, [&] { fired.push_back(-1); });
  ASSERT_NE(first, 0);
  ASSERT_NE(removed, 0);
  // A sync that arms the next one from inside its callback, as the music player does.
  std::function<void()> chain = [&] {
    fired.push_back(stream->Position());
    // The counter stops the chain: the call at 2000 raises it to 1 and arms 2500, the call at 2500
    // raises it to 2 and arms nothing. The type is std::function because a lambda held in auto
    // could not name itself.
    if (++rearmed < 2) stream->SetSync(2500, chain);
  };
  stream->SetSync(2000, chain);
  ASSERT_TRUE(stream->RemoveSync(removed));
  EXPECT_FALSE(stream->RemoveSync(removed));
  ASSERT_TRUE(stream->Play());
  audio::testing::Pump(44100 * 3);
  ASSERT_EQ(fired.size(), 3u);
  // Each fires in the device piece that takes its frame: at most one piece late.
  const int64_t pieceMs = audio::kOutputBufferFrames * 1000 / audio::kOutputRate + 1;
  for (size_t i = 0; i < 3; ++i) {
    const int64_t at = std::vector<int64_t>{1000, 2000, 2500}[i];
    EXPECT_GE(fired[i], at);
    EXPECT_LE(fired[i], at + pieceMs);
  }
  // Seeking over a sync does not fire it; playing over it again does.
  fired.clear();
  ASSERT_TRUE(stream->SetPosition(1200));
  // The stream stopped by itself at its end, so seeking back is not enough and it has to be
  // started again.
  ASSERT_TRUE(stream->Play());
  audio::testing::Pump(4410);
  EXPECT_TRUE(fired.empty());
  ASSERT_TRUE(stream->SetPosition(900));
  audio::testing::Pump(8820);
  // Plays from 900 to 1100 ms and passes only the sync at 1000, which is still set after having
  // fired once.
  EXPECT_EQ(fired.size(), 1u);
}

TEST_F(AudioTest, SdlDeviceConsumesInRealTimeAndPausesHold) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  ASSERT_TRUE(audio::InitOutput(-1)) << audio::LastError();
  // Five seconds of tone, far more than the 200 ms waited for, so the end of the music cannot be
  // what stops the position below.
  const std::vector<uint8_t> wav = ToneWav(44100, 2, 5000, 441);
  auto stream = audio::CreateStream(wav);
  ASSERT_TRUE(stream);
  ASSERT_TRUE(stream->Prebuffer());
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(stream->Play());
  int64_t position = 0;
  while (position < 200 && std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    position = stream->Position();
  }
  // Taken after the last position was read, so a slow machine can only widen the upper limit.
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(position, 200);
  // The dummy device takes audio at the pace of real time, a buffer or two ahead.
  EXPECT_LE(position, elapsed + 100);
  ASSERT_TRUE(audio::PauseOutput());
  // Gives a buffer already being taken time to finish before the reference position is read.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const int64_t paused = stream->Position();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(stream->Position(), paused);
}

TEST_F(AudioTest, SdlDeviceFiresSyncsOnTheAudioThread) {
  // The disk driver without delay consumes as fast as it can: 1.5 s of music in moments.
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
  setenv("SDL_DISKAUDIODELAY", "0", 1);
  ASSERT_TRUE(audio::InitOutput(-1)) << audio::LastError();
  const std::vector<uint8_t> wav = ToneWav(44100, 2, 1500, 441);
  auto stream = audio::CreateStream(wav);
  ASSERT_TRUE(stream);
  // Atomic because the callbacks write while the main thread may be running.
  std::atomic<int> fired{0};
  std::atomic<bool> onMainThread{false};
  const auto mainThread = std::this_thread::get_id();
  stream->SetSync(500, [&] {
    // Once set, the flag stays set, so a later call from another thread cannot hide one made on
    // the main thread.
    onMainThread = onMainThread || std::this_thread::get_id() == mainThread;
    ++fired;
  });
  stream->SetSync(1000, [&] { ++fired; });
  ASSERT_TRUE(stream->Play());
  const auto start = std::chrono::steady_clock::now();
  // Waits on the stream's own end, so both syncs must have fired by the time it reports that it no
  // longer plays.
  while (stream->IsPlaying() && std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(stream->IsPlaying());
  EXPECT_EQ(stream->Position(), 1500);
  EXPECT_EQ(fired.load(), 2);
  EXPECT_FALSE(onMainThread.load());
}

TEST_F(AudioTest, BackendNameNamesTheLibraries) {
  const std::string name = audio::BackendName();
  // Searching backwards from index 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(name.rfind("SDL2 2.", 0), 0u) << name;
  // Only the leading version number is fixed, so a minor update of a library does not fail the
  // test.
  for (const char* library : {" with libFLAC 1.", ", libvorbis 1.", ", libopus 1.", ", libmad 0.", " and libopenmpt 0."})
    EXPECT_NE(name.find(library), std::string::npos) << library << " in " << name;
}

}  // namespace
