#pragma once
// The demo's music decoded through the player's own decoders and resampled to the video's
// sound format, from a given point of the show on.
#include <cstdint>
#include <memory>
#include <vector>

#include "video_writer.h"

struct SwrContext;

namespace audio {
class Decoder;
}

namespace stagewright {

class Soundtrack final : public AudioSource {
 public:
  // The music file's bytes, played from `startFrame` / `fps` seconds on. Null when no
  // decoder takes the bytes or the resampler cannot convert them.
  static std::unique_ptr<Soundtrack> Open(std::vector<uint8_t> bytes, int64_t startFrame, int fps);
  ~Soundtrack() override;

  void Read(float* out, size_t frames) override;

 private:
  Soundtrack() = default;
  bool Refill();

  std::vector<uint8_t> bytes_;  // the decoder reads from them
  std::unique_ptr<audio::Decoder> decoder_;
  SwrContext* resampler_ = nullptr;
  std::vector<float> input_;
  bool decoderDone_ = false;
  bool flushed_ = false;
};

}  // namespace stagewright
