#include "resources/decode_ahead.h"

#include <algorithm>
#include <utility>

DecodeAhead::DecodeAhead(std::vector<std::vector<uint8_t>> files, unsigned threads, size_t budget)
    : slots_(files.size()), budget_(budget) {
  for (size_t i = 0; i < files.size(); ++i) {
    Slot& slot = slots_[i];
    slot.bytes = std::move(files[i]);
    d3dx::ImageInfo info;
    if (gfx::Succeeded(d3dx::GetImageInfoFromFileInMemory(slot.bytes.data(), uint32_t(slot.bytes.size()), &info)))
      slot.pixelBytes = size_t(info.Width) * info.Height * 4;
  }
  // Without workers every image is decoded by Take, on the caller's thread.
  for (unsigned t = 0; t < threads; ++t) workers_.emplace_back([this] { Work(); });
}

DecodeAhead::~DecodeAhead() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

unsigned DecodeAhead::ThreadsFor(size_t n) {
  if (n < 2) return 0;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return unsigned(std::min<size_t>({n, 2, cores}));
}

bool DecodeAhead::MayStartNext() const {
  return next_ < slots_.size() && (pending_ == 0 || pendingBytes_ + slots_[next_].pixelBytes <= budget_);
}

void DecodeAhead::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || next_ >= slots_.size() || MayStartNext(); });
    if (stopping_ || next_ >= slots_.size()) return;
    Slot& slot = slots_[next_++];
    ++pending_;
    pendingBytes_ += slot.pixelBytes;
    lock.unlock();
    d3dx::DecodedImage image = d3dx::DecodedImage::Decode(slot.bytes.data(), uint32_t(slot.bytes.size()));
    std::vector<uint8_t>().swap(slot.bytes);
    lock.lock();
    slot.image = std::move(image);
    slot.ready = true;
    changed_.notify_all();
  }
}

d3dx::DecodedImage DecodeAhead::Take(size_t i) {
  std::unique_lock lock(mutex_);
  Slot& slot = slots_.at(i);
  if (workers_.empty() || i >= next_) {
    // Not started by any worker (none run, or they are not this far): decode it here.
    next_ = std::max(next_, i + 1);
    lock.unlock();
    d3dx::DecodedImage image = d3dx::DecodedImage::Decode(slot.bytes.data(), uint32_t(slot.bytes.size()));
    std::vector<uint8_t>().swap(slot.bytes);
    return image;
  }
  changed_.wait(lock, [&] { return slot.ready; });
  d3dx::DecodedImage image = std::move(slot.image);
  --pending_;
  pendingBytes_ -= slot.pixelBytes;
  changed_.notify_all();
  return image;
}
