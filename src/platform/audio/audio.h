#pragma once
// Music output: one playback device opened through SDL2 audio, and streams decoded from
// memory that play on it. The position of a stream is what the device has consumed of it;
// position syncs call back on the audio thread when playback passes their position.
//
// Every call sets this thread's last error (LastError): kOk on success, otherwise the reason.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace audio {

// Error codes. The numbers are those sound libraries of this kind traditionally report,
// so that a log line means the same to people used to them.
enum Error : int {
  kOk = 0,
  kMemory = 1,
  kDriver = 3,      // the audio subsystem or the device could not be opened
  kHandle = 5,      // the stream is not attached to an output
  kFormat = 6,      // the decoded format cannot be played
  kPosition = 7,    // position outside the stream
  kInit = 8,        // the output is not initialised
  kStart = 9,       // the output could not be started
  kAlready = 14,    // the output is already initialised
  kIllegalParam = 20,
  kDevice = 23,     // no such device
  kFileForm = 41,   // no decoder accepts the bytes
};

// The output format: every stream is converted to it.
inline constexpr int kOutputRate = 44100;
inline constexpr int kOutputChannels = 2;
inline constexpr int kOutputBufferFrames = 1024;

// This thread's error code of its last call.
int LastError();

// "SDL2 x.y.z with libFLAC x.y.z, libvorbis x.y.z, libopus x.y.z, libmad x.y.z and
// libopenmpt x.y.z": what plays and decodes.
std::string BackendName();

// True when the bytes are a tracker module rather than sampled audio: music that plays
// only where libopenmpt is installed.
bool IsTrackerModule(std::span<const uint8_t> bytes);
// The library the bytes need and this system lacks ("libopenmpt.so.0" for a module where
// it is not installed), or "" when nothing is missing.
std::string MissingLibraryFor(std::span<const uint8_t> bytes);

// Names of the playback devices, in the order InitOutput numbers them.
std::vector<std::string> PlaybackDevices();

// Opens the output on the device with that index in PlaybackDevices, or on the system's
// default device for -1, and starts it. Fails with kAlready, kDevice or kDriver.
bool InitOutput(int device);
// Resumes the output after PauseOutput or StopOutput.
bool StartOutput();
// Pauses the output: streams keep their positions and playing state.
bool PauseOutput();
// Stops the output and every stream on it.
bool StopOutput();
// Closes the device. Streams still alive are detached and stay silent.
bool FreeOutput();

class Decoder;

// Holds the output's lock while alive: no sync fires and no stream changes meanwhile, so a
// sequence of stream calls happens as one step. Syncs run under this lock, so a sync may
// take it again. Never call InitOutput, StartOutput, PauseOutput, StopOutput or
// FreeOutput while holding it: they wait for the audio thread.
class OutputLock {
 public:
  OutputLock();
  ~OutputLock();
  OutputLock(const OutputLock&) = delete;
  OutputLock& operator=(const OutputLock&) = delete;
};

// One decoded file playing on the output. Not copyable; the bytes it was created from
// must outlive it.
class Stream {
 public:
  using SyncProc = std::function<void()>;

  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Decodes the start of the stream so that playback begins without delay.
  bool Prebuffer();
  // Starts (or continues) playback from the current position.
  bool Play();
  // Stops playback; the position stays.
  bool Stop();
  bool IsPlaying() const;

  // Milliseconds of the stream the device has consumed, counted from the start.
  int64_t Position() const;
  // Moves playback to the given millisecond; fails with kPosition beyond the end.
  bool SetPosition(int64_t ms);
  // Length in milliseconds.
  int64_t Length() const;

  // Calls `proc` on the audio thread whenever playback passes `ms`; returns the sync's
  // handle (nonzero), or 0 on failure. A sync stays until removed.
  int SetSync(int64_t ms, SyncProc proc);
  bool RemoveSync(int sync);

 private:
  friend std::unique_ptr<Stream> CreateStream(std::span<const uint8_t> bytes);
  friend struct OutputAccess;
  Stream();
  void Render(float* out, int frames);
  bool Refill();

  struct Sync {
    int handle;
    int64_t frame;
    SyncProc proc;
  };

  std::unique_ptr<Decoder> decoder_;
  void* converter_ = nullptr;  // SDL_AudioStream when the source is not in the output format
  std::vector<float> decoded_;
  std::vector<float> pending_;  // output-format samples waiting for the device
  size_t pendingRead_ = 0;
  bool decoderDone_ = false;
  bool playing_ = false;
  bool attached_ = true;
  int64_t consumed_ = 0;  // output frames handed to the device, from the start of the music
  int64_t lengthMs_ = 0;
  std::vector<Sync> syncs_;
  int nextHandle_ = 1;
};

// A stream playing the file held in `bytes` (decoded in place, not copied). Fails with
// kInit without an output, kFileForm when no decoder accepts the bytes, kFormat when
// the decoded format cannot be converted to the output's.
std::unique_ptr<Stream> CreateStream(std::span<const uint8_t> bytes);

namespace testing {
// With manual output on, InitOutput opens no device: the test consumes audio with Pump,
// on its own thread, exactly as the device would.
void UseManualOutput(bool manual);
// Lets the output consume `frames` frames in device-sized pieces and returns what was
// played (interleaved stereo). Syncs fire on the calling thread.
std::vector<float> Pump(int64_t frames);
}  // namespace testing

}  // namespace audio
