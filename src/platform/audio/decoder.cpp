/*
 * Opens a music file held in memory with libsndfile first and libopenmpt second, and returns the
 * first decoder that accepts the bytes. libsndfile pulls its input through callbacks that move a
 * cursor over the bytes, while libopenmpt is handed them directly. Open fills in rate, channels
 * and length, so Read and Seek need an Open that returned true; OpenDecoder keeps to this by
 * returning only opened decoders.
 */
#include "platform/audio/decoder.h"

#include <libopenmpt/libopenmpt.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace audio {
namespace {

// libsndfile reads through these callbacks from the bytes in memory.
struct MemoryFile {
  std::span<const uint8_t> bytes;
  sf_count_t position = 0;
};

sf_count_t MemoryLength(void* user) {
  return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->bytes.size());
}

// A target before the start is refused and leaves the position as it was. One past the end is
// accepted, and MemoryRead then returns 0 there.
sf_count_t MemorySeek(sf_count_t offset, int whence, void* user) {
  auto* file = static_cast<MemoryFile*>(user);
  const auto size = static_cast<sf_count_t>(file->bytes.size());
  sf_count_t target;
  switch (whence) {
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = file->position + offset; break;
    case SEEK_END: target = size + offset; break;
    default: return -1;
  }
  if (target < 0) return -1;
  file->position = target;
  return target;
}

sf_count_t MemoryRead(void* out, sf_count_t count, void* user) {
  auto* file = static_cast<MemoryFile*>(user);
  const auto size = static_cast<sf_count_t>(file->bytes.size());
  if (count <= 0 || file->position >= size) return 0;
  const sf_count_t n = std::min(count, size - file->position);
  std::copy_n(file->bytes.data() + file->position, n, static_cast<uint8_t*>(out));
  file->position += n;
  return n;
}

sf_count_t MemoryWrite(const void*, sf_count_t, void*) { return 0; }

sf_count_t MemoryTell(void* user) { return static_cast<MemoryFile*>(user)->position; }

class SndfileDecoder final : public Decoder {
 public:
  explicit SndfileDecoder(std::span<const uint8_t> bytes) { file_.bytes = bytes; }
  ~SndfileDecoder() override {
    // Open can still fail once the handle exists, so the handle is released here and not in Open.
    if (sndfile_) sf_close(sndfile_);
  }

  bool Open() {
    SF_VIRTUAL_IO io{MemoryLength, MemorySeek, MemoryRead, MemoryWrite, MemoryTell};
    SF_INFO info{};
    // libsndfile keeps the pointer to file_ for later reads, so file_ must stay at the same
    // address until sf_close.
    sndfile_ = sf_open_virtual(&io, SFM_READ, &info, &file_);
    if (!sndfile_) return false;
    if (info.samplerate <= 0 || info.channels <= 0) return false;
    sampleRate_ = info.samplerate;
    channels_ = info.channels;
    frames_ = std::max<sf_count_t>(info.frames, 0);
    // Integer sources are scaled to -1..1 without clipping surprises.
    sf_command(sndfile_, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
    return true;
  }

  size_t Read(float* out, size_t frames) override {
    const sf_count_t n = sf_readf_float(sndfile_, out, static_cast<sf_count_t>(frames));
    return n > 0 ? static_cast<size_t>(n) : 0;
  }

  bool Seek(int64_t frame) override { return sf_seek(sndfile_, frame, SEEK_SET) >= 0; }

 private:
  MemoryFile file_;
  SNDFILE* sndfile_ = nullptr;
};

class ModuleDecoder final : public Decoder {
 public:
  ~ModuleDecoder() override {
    if (module_) openmpt_module_destroy(module_);
  }

  bool Open(std::span<const uint8_t> bytes) {
    int error = 0;
    module_ = openmpt_module_create_from_memory2(bytes.data(), bytes.size(), openmpt_log_func_silent,
                                                 nullptr, openmpt_error_func_ignore, nullptr, &error,
                                                 nullptr, nullptr);
    if (!module_) return false;
    const double seconds = openmpt_module_get_duration_seconds(module_);
    // An infinite or NaN length could not be converted to a frame count below.
    if (!std::isfinite(seconds) || seconds <= 0.0) return false;
    sampleRate_ = kModuleRenderRate;
    channels_ = 2;
    // Drops the fraction of a frame: 1.00001 s is 44100.441 frames and becomes 44100.
    frames_ = static_cast<int64_t>(seconds * kModuleRenderRate);
    return true;
  }

  size_t Read(float* out, size_t frames) override {
    return openmpt_module_read_interleaved_float_stereo(module_, kModuleRenderRate, frames, out);
  }

  bool Seek(int64_t frame) override {
    // libopenmpt positions by time, so frame 22050 becomes 0.5 s.
    openmpt_module_set_position_seconds(module_, static_cast<double>(frame) / kModuleRenderRate);
    return true;
  }

 private:
  openmpt_module* module_ = nullptr;
};

}  // namespace

std::unique_ptr<Decoder> OpenDecoder(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return nullptr;
  // A decoder that fails is destroyed with its if statement, before the next library tries the
  // bytes.
  if (auto sampled = std::make_unique<SndfileDecoder>(bytes); sampled->Open()) return sampled;
  if (auto module = std::make_unique<ModuleDecoder>(); module->Open(bytes)) return module;
  return nullptr;
}

}  // namespace audio
