// Music files as the player decodes them: every decoder tried in turn, then the first
// seconds read, a seek into the middle and back to the start. A decoder that accepts the
// bytes must never read more than it says it holds nor hand back more than asked.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "platform/audio/decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  auto decoder = audio::OpenDecoder(bytes);
  if (!decoder) return 0;
  const int channels = decoder->Channels();
  if (channels <= 0 || channels > 255 || decoder->SampleRate() <= 0 || decoder->Frames() < 0) std::abort();
  constexpr size_t kChunk = 1024;
  std::vector<float> out(kChunk * size_t(channels) + 1, 0.0f);
  const float guard = 12345.0f;
  out.back() = guard;
  // At most a few seconds: a module or a long stream must not make one input slow.
  for (int i = 0; i < 64; ++i) {
    const size_t n = decoder->Read(out.data(), kChunk);
    if (n > kChunk || out.back() != guard) std::abort();
    if (n == 0) break;
  }
  if (decoder->Frames() > 0) decoder->Seek(decoder->Frames() / 2);
  decoder->Read(out.data(), kChunk);
  decoder->Seek(0);
  decoder->Read(out.data(), kChunk);
  if (out.back() != guard) std::abort();
  return 0;
}
