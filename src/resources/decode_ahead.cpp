/*
 * Prepares a list of image files in order, handing each to the one thread that asks for it.
 * Workers claim files by advancing next_ under mutex_, do the pixel work unlocked, then mark the
 * slot ready; Take waits for that slot or does the work itself when the file is unclaimed. A
 * claimed file counts against the byte budget until it is taken, so taking files is what lets the
 * workers go on.
 */
#include "resources/decode_ahead.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "platform/os/thread.h"

DecodeAhead::DecodeAhead(std::vector<File> files, d3dx::TextureCaps caps, unsigned threads, size_t budget)
    : slots_(files.size()), caps_(std::move(caps)), budget_(budget) {
  for (size_t i = 0; i < files.size(); ++i) {
    Slot& slot = slots_[i];
    slot.file = std::move(files[i]);
    d3dx::ImageInfo info;
    if (gfx::Succeeded(
            d3dx::GetImageInfoFromFileInMemory(slot.file.bytes.data(), uint32_t(slot.file.bytes.size()), &info))) {
      // Four bytes a pixel: 1024 x 512 gives 2097152, before the levels are added. An unreadable
      // header leaves the size at 0.
      slot.bytes = size_t(info.Width) * info.Height * 4;
      for (const d3dx::TextureOptions& use : slot.file.uses)
        slot.bytes += d3dx::PreparedTexture::EstimateBytes(info, use, caps_);
    }
  }
  // Without workers every file is prepared by Take, on the caller's thread.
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
  // hardware_concurrency may return 0 when the count is unknown.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return unsigned(std::min<size_t>({n, 2, cores}));
}

// Call with mutex_ held. With a budget of 16 MiB and 12 pending, a 6 MiB file waits; with nothing
// pending, any size may start.
bool DecodeAhead::MayStartNext() const {
  return next_ < slots_.size() && (pending_ == 0 || pendingBytes_ + slots_[next_].bytes <= budget_);
}

std::vector<d3dx::PreparedTexture> DecodeAhead::Prepare(File& file) const {
  auto image = std::make_shared<const d3dx::DecodedImage>(
      d3dx::DecodedImage::Decode(file.bytes.data(), uint32_t(file.bytes.size())));
  // Swapping frees the encoded bytes at once, where clear() would keep the capacity. A file can
  // therefore be prepared only once.
  std::vector<uint8_t>().swap(file.bytes);
  std::vector<d3dx::PreparedTexture> prepared;
  for (const d3dx::TextureOptions& use : file.uses)
    prepared.push_back(d3dx::PreparedTexture::Prepare(image, use, &caps_));
  return prepared;
}

void DecodeAhead::Work() {
  // Work ahead yields to the texture creation, which waits for it only when it is behind.
  os::LowerThreadPriority();
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || next_ >= slots_.size() || MayStartNext(); });
    if (stopping_ || next_ >= slots_.size()) return;
    Slot& slot = slots_[next_++];
    ++pending_;
    pendingBytes_ += slot.bytes;
    // The slot stays valid unlocked: slots_ never changes size, and advancing next_ has made this
    // file the worker's own.
    lock.unlock();
    std::vector<d3dx::PreparedTexture> prepared;
    std::exception_ptr error;
    try {
      prepared = Prepare(slot.file);
    } catch (...) {
      // An exception leaving the thread function would end the process.
      error = std::current_exception();
    }
    lock.lock();
    slot.prepared = std::move(prepared);
    slot.error = error;
    slot.ready = true;
    changed_.notify_all();
  }
}

std::vector<d3dx::PreparedTexture> DecodeAhead::Take(size_t i) {
  std::unique_lock lock(mutex_);
  Slot& slot = slots_.at(i);
  if (workers_.empty() || i >= next_) {
    // Not started by any worker (none run, or they are not this far): prepare it here.
    next_ = std::max(next_, i + 1);
    lock.unlock();
    return Prepare(slot.file);
  }
  changed_.wait(lock, [&] { return slot.ready; });
  std::vector<d3dx::PreparedTexture> prepared = std::move(slot.prepared);
  --pending_;
  pendingBytes_ -= slot.bytes;
  changed_.notify_all();
  // Raised after the counters drop, so a failed file also gives back its share of the budget.
  if (slot.error) std::rethrow_exception(slot.error);
  return prepared;
}
