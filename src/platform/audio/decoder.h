#pragma once
// Decoders that turn a whole music file held in memory into interleaved float samples.
// Sampled formats go through libsndfile (WAV, FLAC, Ogg Vorbis, Opus, MP3), tracker
// modules through libopenmpt (MOD, XM, S3M, IT and the other formats it knows).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace audio {

class Decoder {
 public:
  virtual ~Decoder() = default;

  int SampleRate() const { return sampleRate_; }
  int Channels() const { return channels_; }
  // Length in frames (one sample per channel); 0 when the format does not tell.
  int64_t Frames() const { return frames_; }

  // Decodes up to `frames` frames into `out` (Channels() floats per frame);
  // returns how many were decoded, 0 at the end.
  virtual size_t Read(float* out, size_t frames) = 0;
  // Moves the read position to the given frame.
  virtual bool Seek(int64_t frame) = 0;

 protected:
  int sampleRate_ = 0;
  int channels_ = 0;
  int64_t frames_ = 0;
};

// The decoder for the bytes, or null when no decoder accepts them. The bytes are not
// copied: they must outlive the decoder.
std::unique_ptr<Decoder> OpenDecoder(std::span<const uint8_t> bytes);

// The rate at which modules are rendered: the output device's rate.
inline constexpr int kModuleRenderRate = 44100;

}  // namespace audio
