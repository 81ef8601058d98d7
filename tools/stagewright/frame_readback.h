#pragma once
// The pictures of a render read back from the device's front buffer through a few image
// surfaces used in turn: each presented picture's copy starts at once and is taken in when its
// surface comes round again, so that drawing never waits for the copy of a recent picture.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/gfx/device.h"

namespace stagewright {

class FrameReadback {
 public:
  // Rows from the top, each the picture's width of blue, green, red and an unused byte,
  // `pitch` bytes apart; valid during the call.
  using Take = std::function<void(const uint8_t* bgrx, size_t pitch)>;

  // Surfaces of the device's back-buffer size. Throws std::runtime_error.
  FrameReadback(gfx::Device* device, Take take);

  // Starts copying the picture just presented; once the ring is full, first hands the oldest
  // picture to `take`. Throws std::runtime_error.
  void Capture();
  // Hands every picture still on its way to `take`, oldest first.
  void Drain();

 private:
  void TakeOldest();

  gfx::Device* device_;
  Take take_;
  std::vector<gfx::Ref<gfx::Surface>> ring_;
  size_t next_ = 0, pending_ = 0;
};

}  // namespace stagewright
