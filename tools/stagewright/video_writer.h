#pragma once
// Encodes pictures and a soundtrack into an MP4 file through FFmpeg's libraries: H.264 in
// yuv420p tagged BT.709 (limited range), AAC, the index at the front of the file so that
// it plays while it downloads. Colour conversion and encoding run on a thread of their
// own, so the renderer only waits when that thread falls more than a few frames behind.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct AVPacket;

namespace stagewright {

// The soundtrack, pulled by the encoding thread as the pictures advance.
class AudioSource {
 public:
  virtual ~AudioSource() = default;
  // Fills `frames` frames of interleaved stereo floats at VideoWriter::kAudioRate;
  // silence once the music has ended.
  virtual void Read(float* out, size_t frames) = 0;
};

struct VideoSettings {
  int width = 1920, height = 1080;  // both even
  int fps = 60;
  // x264's constant rate factor: 0 is lossless, 51 the worst; 18 to 23 look good.
  int quality = 20;
  // A party's capture when nonzero: H.264 Main profile at level 4.1 within that level's
  // rate limits, every whole second of video holding at least this many bits (filler where
  // the pictures need fewer), and every sound frame at least kPartyAudioBitRate.
  int64_t partyVideoBitRate = 0;
};

class VideoWriter {
 public:
  static constexpr int kAudioRate = 48000;
  static constexpr int kDefaultQuality = 20;
  static constexpr int kMaxQuality = 51;
  static constexpr int kAudioBitRate = 192000;
  static constexpr int kPartyAudioBitRate = 128000;

  // Creates the file at `path` (replacing it) and starts the encoding thread. `audio`
  // (may be null: no sound track) must outlive the writer. Throws std::runtime_error.
  VideoWriter(const std::string& path, const VideoSettings& settings, AudioSource* audio);
  // Without Finish the file is left incomplete; the caller removes it.
  ~VideoWriter();
  VideoWriter(const VideoWriter&) = delete;
  VideoWriter& operator=(const VideoWriter&) = delete;

  // One picture: `height` rows from the top, each `width` pixels of blue, green, red and an
  // unused byte, rows `pitch` bytes apart. Copied before it returns. Throws when the
  // encoding thread failed.
  void AddFrame(const uint8_t* bgrx, size_t pitch);
  // Encodes what is queued and the sound to the same length, then writes the index.
  // Throws std::runtime_error.
  void Finish();

  int64_t FramesAdded() const { return added_; }
  // Seconds the encoding thread spent converting and encoding (pictures and sound), and
  // seconds AddFrame waited for it.
  double EncodeSeconds() const { return encodeSeconds_; }
  double WaitSeconds() const { return waitSeconds_; }

 private:
  struct Codec;
  void Work();
  void EncodeFrame(const std::vector<uint8_t>& picture, int64_t index);
  // Sound up to `samples`; whole encoder frames unless `last`.
  void EncodeAudioUpTo(int64_t samples, bool last);
  void Drain(bool video);
  // Filler for a party capture, by the packets' order of decoding.
  void PadVideo(AVPacket* packet);
  void Flush();
  void CheckFailure();

  VideoSettings settings_;
  AudioSource* audio_;
  std::unique_ptr<Codec> codec_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<uint8_t>> queue_;  // BGRX pictures waiting for the thread
  std::vector<std::vector<uint8_t>> spare_;  // buffers to reuse
  bool closing_ = false;
  std::exception_ptr failure_;
  std::thread worker_;

  int64_t added_ = 0;
  int64_t audioSamples_ = 0;  // sound samples encoded so far
  int64_t videoPackets_ = 0, bytesThisSecond_ = 0;  // for the party capture's floor
  double encodeSeconds_ = 0, waitSeconds_ = 0;
  bool finished_ = false;
};

}  // namespace stagewright
