/*
 * Builds short audio files as byte vectors, with nothing touching the disk. WAV and module files
 * are laid out by hand through the Put helpers, which append to a growing vector, so the order of
 * the calls is the file layout. The compressed formats go through libsndfile instead, whose
 * virtual I/O callbacks write into a memory buffer. ClickWav starts from a silent ToneWav and
 * overwrites samples in place, so it depends on that function's header size and frame count.
 */
#include "support/audio_files.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

namespace testsupport {
namespace {

// The in-memory file behind the callbacks. One position serves seek, read, write and tell, as with
// a real file handle.
struct Encoded {
  std::vector<uint8_t> bytes;
  sf_count_t position = 0;
};

std::vector<uint8_t> Encode(int format, int rate, int channels, int ms, double hz) {
  SF_VIRTUAL_IO io{};
  io.get_filelen = [](void* u) { return static_cast<sf_count_t>(static_cast<Encoded*>(u)->bytes.size()); };
  io.seek = [](sf_count_t offset, int whence, void* u) -> sf_count_t {
    auto* e = static_cast<Encoded*>(u);
    sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? e->position : static_cast<sf_count_t>(e->bytes.size());
    e->position = base + offset;
    return e->position;
  };
  io.read = [](void* out, sf_count_t n, void* u) -> sf_count_t {
    auto* e = static_cast<Encoded*>(u);
    sf_count_t left = static_cast<sf_count_t>(e->bytes.size()) - e->position;
    // A position past the end makes left negative; the clamp to 0 turns that into an end-of-file
    // read.
    n = std::max<sf_count_t>(0, std::min(n, left));
    std::copy_n(e->bytes.data() + e->position, n, static_cast<uint8_t*>(out));
    e->position += n;
    return n;
  };
  io.write = [](const void* in, sf_count_t n, void* u) -> sf_count_t {
    auto* e = static_cast<Encoded*>(u);
    // Grows only when the write passes the end, so seeking back to rewrite earlier bytes keeps
    // what follows them.
    if (e->bytes.size() < static_cast<size_t>(e->position + n)) e->bytes.resize(e->position + n);
    std::copy_n(static_cast<const uint8_t*>(in), n, e->bytes.data() + e->position);
    e->position += n;
    return n;
  };
  io.tell = [](void* u) { return static_cast<Encoded*>(u)->position; };
  Encoded encoded;
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* file = sf_open_virtual(&io, SFM_WRITE, &info, &encoded);
  // The open fails when libsndfile cannot write this format, rate or channel count; the caller
  // then sees an empty vector.
  if (!file) return {};
  const int frames = rate * ms / 1000;
  std::vector<float> samples(static_cast<size_t>(frames) * channels);
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      samples[static_cast<size_t>(i) * channels + c] = 0.5f * std::sin(2.0 * std::numbers::pi * hz * i / rate);
  // The count is in frames, not single samples: libsndfile takes frames * channels floats from the
  // buffer.
  sf_writef_float(file, samples.data(), frames);
  // Closing flushes the encoder and completes the headers through the callbacks, so the bytes are
  // whole only after this.
  sf_close(file);
  return encoded.bytes;
}


void PutLE(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void PutBE16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

// Writes exactly width bytes: longer text is cut and shorter text padded with zeros, so "square"
// in 20 bytes gets 14 zeros.
void PutText(std::vector<uint8_t>& out, const std::string& text, size_t width) {
  for (size_t i = 0; i < width; ++i) out.push_back(i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
}

}  // namespace

std::vector<uint8_t> ToneWav(int sampleRate, int channels, int milliseconds, double hz, double amplitude) {
  // The product is taken in 64 bits before dividing: 44100 Hz for 250 ms gives 11025 frames.
  const uint32_t frames = static_cast<uint32_t>(int64_t{sampleRate} * milliseconds / 1000);
  const uint32_t dataBytes = frames * static_cast<uint32_t>(channels) * 2;
  std::vector<uint8_t> out;
  out.reserve(44 + dataBytes);
  PutText(out, "RIFF", 4);
  // The RIFF size leaves out its own 8 bytes of tag and size: 44 + dataBytes - 8.
  PutLE(out, 36 + dataBytes, 4);
  PutText(out, "WAVE", 4);
  PutText(out, "fmt ", 4);
  PutLE(out, 16, 4);
  PutLE(out, 1, 2);  // PCM
  PutLE(out, static_cast<uint32_t>(channels), 2);
  PutLE(out, static_cast<uint32_t>(sampleRate), 4);
  PutLE(out, static_cast<uint32_t>(sampleRate * channels * 2), 4);
  PutLE(out, static_cast<uint32_t>(channels * 2), 2);
  PutLE(out, 16, 2);
  PutText(out, "data", 4);
  PutLE(out, dataBytes, 4);
  for (uint32_t i = 0; i < frames; ++i) {
    const double v = amplitude * std::sin(2.0 * std::numbers::pi * hz * i / sampleRate);
    // Scaling by 32767 keeps amplitudes up to 1 within int16_t at both peaks.
    const auto sample = static_cast<int16_t>(std::lround(v * 32767.0));
    for (int c = 0; c < channels; ++c) PutLE(out, static_cast<uint16_t>(sample), 2);
  }
  return out;
}

std::vector<uint8_t> ClickWav(int sampleRate, int milliseconds, int everyMs) {
  std::vector<uint8_t> out = ToneWav(sampleRate, 2, milliseconds, 0.0, 0.0);
  const int64_t frames = int64_t{sampleRate} * milliseconds / 1000;
  const int64_t clickFrames = sampleRate / 100;
  // everyMs must be positive or the loop would not advance. With 1000 ms and a click every 250,
  // clicks start at 250, 500 and 750; 1000 is already the end.
  for (int64_t at = everyMs; at * sampleRate / 1000 < frames; at += everyMs) {
    const int64_t first = at * sampleRate / 1000;
    for (int64_t i = 0; i < clickFrames && first + i < frames; ++i) {
      const double v = 0.8 * std::sin(2.0 * std::numbers::pi * 2000.0 * double(i) / sampleRate);
      const auto sample = static_cast<uint16_t>(static_cast<int16_t>(std::lround(v * 32767.0)));
      for (int c = 0; c < 2; ++c) {
        // Skips the 44-byte header, then 2 bytes per interleaved sample: frame 11025, channel 1
        // lies at 44 + 22051 * 2 = 44146.
        const size_t offset = 44 + size_t((first + i) * 2 + c) * 2;
        out[offset] = uint8_t(sample);
        out[offset + 1] = uint8_t(sample >> 8);
      }
    }
  }
  return out;
}

std::vector<uint8_t> SquareWaveModule() {
  std::vector<uint8_t> out;
  PutText(out, "square", 20);
  // Sample 1: 32 bytes, full volume, looped over its whole length.
  PutText(out, "square", 22);
  PutBE16(out, 16);  // length in words
  out.push_back(0);  // finetune
  out.push_back(64);  // volume
  PutBE16(out, 0);   // loop start in words
  PutBE16(out, 16);  // loop length in words
  // The other 30 sample slots must be present, 30 bytes each, to keep the later fields at their
  // fixed offsets; the "M.K." tag lands at 1080.
  for (int i = 1; i < 31; ++i) {
    PutText(out, "", 22);
    PutBE16(out, 0);
    out.push_back(0);
    out.push_back(0);
    PutBE16(out, 0);
    PutBE16(out, 1);
  }
  out.push_back(1);    // song length: one order
  out.push_back(127);  // restart position
  PutText(out, "", 128);  // order table: pattern 0
  PutText(out, "M.K.", 4);
  // Pattern 0: row 0, channel 1 plays sample 1 at period 428; the rest is empty.
  const uint16_t period = 428;
  const uint8_t sample = 1;
  // The sample number is split across the cell: high nibble here, low nibble atop the third byte.
  // Period 428 is 0x1AC, so the cell reads 01 AC 10 00.
  out.push_back(static_cast<uint8_t>((sample & 0xF0) | (period >> 8)));
  out.push_back(static_cast<uint8_t>(period & 0xFF));
  out.push_back(static_cast<uint8_t>((sample & 0x0F) << 4));
  out.push_back(0);
  // Fills up 64 rows of 4 channels at 4 bytes, less the 4 bytes just written.
  out.resize(out.size() + 64 * 4 * 4 - 4, 0);
  // Module samples are signed 8-bit, so these are 16 bytes at +96 and 16 at -96: one square cycle
  // per loop.
  for (int i = 0; i < 32; ++i) out.push_back(static_cast<uint8_t>(i < 16 ? 0x60 : 0xA0));
  return out;
}

std::vector<uint8_t> EncodedTone(ToneFormat format, int sampleRate, int channels, int milliseconds, double hz) {
  switch (format) {
    case ToneFormat::Flac: return Encode(SF_FORMAT_FLAC | SF_FORMAT_PCM_16, sampleRate, channels, milliseconds, hz);
    case ToneFormat::Vorbis: return Encode(SF_FORMAT_OGG | SF_FORMAT_VORBIS, sampleRate, channels, milliseconds, hz);
    case ToneFormat::Opus: return Encode(SF_FORMAT_OGG | SF_FORMAT_OPUS, sampleRate, channels, milliseconds, hz);
    case ToneFormat::Mp3:
      return Encode(SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, sampleRate, channels, milliseconds, hz);
  }
  return {};
}

}  // namespace testsupport
