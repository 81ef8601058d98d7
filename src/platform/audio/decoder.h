#pragma once
// Decoders that turn a whole music file held in memory into interleaved float samples.
// Every sampled format is decoded by a library linked into the player (WAV by our own
// reader, FLAC by libFLAC, Ogg Vorbis by libvorbisfile, Ogg Opus by opusfile, MP3 by
// libmad); tracker modules (MOD, XM, S3M, IT and the other formats it knows) by libopenmpt,
// which is loaded at run time where the system has it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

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

// One decoder per format, each null when the bytes are not its format.
std::unique_ptr<Decoder> OpenWavDecoder(std::span<const uint8_t> bytes);
std::unique_ptr<Decoder> OpenFlacDecoder(std::span<const uint8_t> bytes);
std::unique_ptr<Decoder> OpenVorbisDecoder(std::span<const uint8_t> bytes);
std::unique_ptr<Decoder> OpenOpusDecoder(std::span<const uint8_t> bytes);
std::unique_ptr<Decoder> OpenMp3Decoder(std::span<const uint8_t> bytes);
std::unique_ptr<Decoder> OpenModuleDecoder(std::span<const uint8_t> bytes);

// The sampled decoders' libraries and versions, e.g. "libFLAC 1.4.2, libvorbis 1.3.7,
// libopus 1.3.1, libmad 0.15.1b".
std::string SampledDecoderNames();
std::string Mp3LibraryVersion();
// The version libopenmpt reports, or "" when it could not be loaded.
std::string ModuleLibraryVersion();
// The file name the module library is loaded by.
inline constexpr const char* kModuleLibraryFile = "libopenmpt.so.0";

}  // namespace audio
