#include "resources/decode_ahead.h"

#include <algorithm>
#include <utility>

DecodeAhead::DecodeAhead(std::vector<std::vector<uint8_t>> files, unsigned threads, size_t ahead)
    : slots_(files.size()), ahead_(std::max<size_t>(1, ahead)) {
  for (size_t i = 0; i < files.size(); ++i) slots_[i].bytes = std::move(files[i]);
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
  return unsigned(std::min<size_t>({n, 4, cores}));
}

void DecodeAhead::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || next_ >= slots_.size() || next_ < taken_ + ahead_; });
    if (stopping_ || next_ >= slots_.size()) return;
    Slot& slot = slots_[next_++];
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
  taken_ = std::max(taken_, i + 1);
  changed_.notify_all();
  if (workers_.empty() || i >= next_) {
    // Not started by any worker (none run, or they are not this far): decode it here.
    if (!workers_.empty()) next_ = std::max(next_, i + 1);
    lock.unlock();
    d3dx::DecodedImage image = d3dx::DecodedImage::Decode(slot.bytes.data(), uint32_t(slot.bytes.size()));
    std::vector<uint8_t>().swap(slot.bytes);
    return image;
  }
  changed_.wait(lock, [&] { return slot.ready; });
  return std::move(slot.image);
}
