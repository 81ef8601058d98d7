/*
 * Copies presented pictures into a ring of surfaces and hands them to a callback later, oldest
 * first; Drain must follow the last Capture, or the newest pictures never reach the callback.
 */
#include "frame_readback.h"

#include <stdexcept>

namespace stagewright {
namespace {

// Copies of the last three pictures may be on their way while the next one is drawn.
constexpr size_t kRingSize = 3;

}  // namespace

FrameReadback::FrameReadback(gfx::Device* device, Take take) : device_(device), take_(std::move(take)) {
  gfx::Ref<gfx::Surface> back;
  gfx::SurfaceDesc desc;
  if (gfx::Failed(device_->GetBackBuffer(0, gfx::D3DBACKBUFFER_TYPE_MONO, back.Out())) ||
      gfx::Failed(back->GetDesc(&desc)))
    throw std::runtime_error("cannot read the drawn picture back");
  for (size_t i = 0; i < kRingSize; ++i) {
    if (gfx::Failed(device_->CreateImageSurface(desc.Width, desc.Height, gfx::D3DFMT_A8R8G8B8, ring_.emplace_back().Out())))
      throw std::runtime_error("cannot read the drawn picture back: out of memory");
  }
}

void FrameReadback::Capture() {
  // In a full ring the slot at next_ is also the oldest, so it must be emptied before the new copy
  // overwrites it.
  if (pending_ == ring_.size()) TakeOldest();
  if (gfx::Failed(device_->GetFrontBufferAsync(ring_[next_].Get())))
    throw std::runtime_error("cannot read the drawn picture back");
  next_ = (next_ + 1) % ring_.size();
  ++pending_;
}

void FrameReadback::Drain() {
  while (pending_) TakeOldest();
}

void FrameReadback::TakeOldest() {
  // Adding the ring size first keeps the unsigned index from wrapping: with next_ 1 and pending_ 2
  // of 3, (1 + 3 - 2) % 3 is slot 2.
  gfx::Surface* oldest = ring_[(next_ + ring_.size() - pending_) % ring_.size()].Get();
  --pending_;
  gfx::LockedRect locked;
  if (gfx::Failed(oldest->LockRect(&locked, nullptr, gfx::D3DLOCK_READONLY)))
    throw std::runtime_error("cannot read the drawn picture back");
  try {
    take_(static_cast<const uint8_t*>(locked.pBits), size_t(locked.Pitch));
  } catch (...) {
    oldest->UnlockRect();
    throw;
  }
  oldest->UnlockRect();
}

}  // namespace stagewright
