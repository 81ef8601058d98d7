/*
 * Builds complete music files in memory, byte by byte, so that tests need no files on disk. The
 * WAV builders write a 44-byte header and then 16-bit samples, low byte first. The click file
 * starts as a silent tone file and has its clicks written over the silence, so it relies on that
 * exact layout. The module is written front to back in the fixed order of its format, with 16-bit
 * numbers high byte first.
 */
#include "support/audio_files.h"

#include <cmath>
#include <numbers>
#include <string>

namespace testsupport {
namespace {

void PutLE(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void PutBE16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

// Fills a field of fixed width: longer text is cut, shorter text is padded with zeros, and text
// that fills the field gets no closing zero.
void PutText(std::vector<uint8_t>& out, const std::string& text, size_t width) {
  for (size_t i = 0; i < width; ++i) out.push_back(i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
}

}  // namespace

std::vector<uint8_t> ToneWav(int sampleRate, int channels, int milliseconds, double hz, double amplitude) {
  // Multiplied in 64 bits, since 44100 Hz times 60000 ms already exceeds 32 bits signed. Part
  // frames are dropped.
  const uint32_t frames = static_cast<uint32_t>(int64_t{sampleRate} * milliseconds / 1000);
  const uint32_t dataBytes = frames * static_cast<uint32_t>(channels) * 2;
  std::vector<uint8_t> out;
  out.reserve(44 + dataBytes);
  PutText(out, "RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes, hence 36 and not 44.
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
    // Fits 16 bits as long as the amplitude stays within 0 to 1.
    const auto sample = static_cast<int16_t>(std::lround(v * 32767.0));
    for (int c = 0; c < channels; ++c) PutLE(out, static_cast<uint16_t>(sample), 2);
  }
  return out;
}

std::vector<uint8_t> ClickWav(int sampleRate, int milliseconds, int everyMs) {
  std::vector<uint8_t> out = ToneWav(sampleRate, 2, milliseconds, 0.0, 0.0);
  const int64_t frames = int64_t{sampleRate} * milliseconds / 1000;
  const int64_t clickFrames = sampleRate / 100;
  // everyMs must be above zero, or the loop would not advance.
  for (int64_t at = everyMs; at * sampleRate / 1000 < frames; at += everyMs) {
    const int64_t first = at * sampleRate / 1000;
    // The second condition cuts off a click that would run past the end of the file.
    for (int64_t i = 0; i < clickFrames && first + i < frames; ++i) {
      const double v = 0.8 * std::sin(2.0 * std::numbers::pi * 2000.0 * double(i) / sampleRate);
      const auto sample = static_cast<uint16_t>(static_cast<int16_t>(std::lround(v * 32767.0)));
      for (int c = 0; c < 2; ++c) {
        // Two channels of two bytes each: frame 10 on the right channel lies at 44 + 21 * 2 = 86.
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
  // The format has a fixed table of 31 samples, so the 30 unused ones are written too, 30 bytes
  // each.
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
  // The sample number is split over bytes 0 and 2, around the 12-bit period. Sample 1 at period
  // 428 (0x1AC) gives 01 AC 10 00.
  out.push_back(static_cast<uint8_t>((sample & 0xF0) | (period >> 8)));
  out.push_back(static_cast<uint8_t>(period & 0xFF));
  out.push_back(static_cast<uint8_t>((sample & 0x0F) << 4));
  out.push_back(0);
  // 64 rows of 4 channels with 4 bytes each, less the 4 bytes just written.
  out.resize(out.size() + 64 * 4 * 4 - 4, 0);
  // Samples are signed bytes: 16 at +96, then 16 at -96.
  for (int i = 0; i < 32; ++i) out.push_back(static_cast<uint8_t>(i < 16 ? 0x60 : 0xA0));
  return out;
}

}  // namespace testsupport
