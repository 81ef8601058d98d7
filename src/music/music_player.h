#pragma once
// The soundtrack: the music file named by the data file "music.txt", read whole into memory
// and played from there. Every 5 seconds of music the player asks for the demo clock to be
// re-aligned with the music; it also lists the sound devices and pauses with the demo.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "datastore/progress.h"
#include "timeline/clock_base.h"

class DataFiles;

namespace audio {
class Stream;
}

class MusicPlayer {
 public:
  // Called with the music time at each sync, on the audio thread, after the demo clock
  // has been re-aligned (tests and diagnostics watch the syncs through it).
  using SyncProc = std::function<void(int musicMs)>;

  // Music time between two syncs.
  static constexpr int kSyncInterval = 5000;
  // Size of the pieces the music file is read in.
  static constexpr size_t kReadPiece = 1048576;
  // The largest music file read: it is held whole in memory. Far above any soundtrack
  // (ten minutes of 96 kHz 24-bit stereo PCM is 330 MiB), and read within seconds.
  static constexpr uint64_t kMaxFileSize = uint64_t(512) << 20;

  MusicPlayer();
  ~MusicPlayer();
  MusicPlayer(const MusicPlayer&) = delete;
  MusicPlayer& operator=(const MusicPlayer&) = delete;

  void SetSyncListener(SyncProc listener) { syncListener_ = std::move(listener); }

  // The sound devices the settings dialog offers, in the order SetDevice numbers them.
  void ListDevices(std::vector<std::string>& names);
  // The device chosen in the settings dialog; -1 (the system's default) until then.
  void SetDevice(int device) { device_ = device; }
  int Device() const { return device_; }

  // Takes "music.txt" from the process-wide data files and loads the music file it names,
  // showing the reading on the loading screen.
  void Load();
  // The same from the given table; progress (may be null) gets the percentage read.
  void Load(DataFiles& files, ProgressSink* progress = nullptr);
  // Loads the music file whose path is the content of "music.txt" (nullopt: there is no
  // "music.txt", so there is no music).
  void Load(const std::optional<std::vector<uint8_t>>& musicTxt, ProgressSink* progress = nullptr);
  void Play();
  void SetPaused(bool pause);
  // Moves playback (or, while paused, where it resumes) to music time ms; the next sync
  // comes one interval later.
  void Seek(int ms);
  void Stop();

  bool HasMusic() const { return stream_ != nullptr; }
  bool IsPaused() const { return paused_; }
  // Music position in milliseconds; -1 without music.
  int Position() const;
  // Music time at which the next sync is expected.
  int NextSync() const { return nextSync_; }

  // The demo clock that every sync re-aligns with the music (SyncWithMusic); none: the
  // syncs change nothing.
  ClockBase* clock = nullptr;

 private:
  void ArmSync(int at);
  void OnSync();
  static void Report(const char* call);

  SyncProc syncListener_;
  std::unique_ptr<audio::Stream> stream_;
  int sync_ = 0;  // the armed position sync; 0 when none
  std::vector<uint8_t> musicBytes_;  // the whole file; the stream plays from it
  int device_ = -1;
  std::atomic<int> nextSync_{0};
  bool paused_ = false;
  int pausedAt_ = 0;
};

// The one instance, created at start-up and destroyed at shutdown.
extern MusicPlayer* gMusicPlayer;
// Creates the one instance unless it exists.
void CreateMusicPlayer();
// Tears it down and clears the pointer; nothing when there is none.
void DestroyMusicPlayer();
