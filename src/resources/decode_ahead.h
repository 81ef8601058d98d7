#pragma once
// Image files decoded, and their textures' levels made, on worker threads ahead of the one
// thread that makes them into textures and takes them in the order given, so that this
// pixel work overlaps the texture creation and the loading screen's frames without
// changing what happens in which order.
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/d3dx/texture.h"

class DecodeAhead {
 public:
  // One image file and the options of each texture made from it.
  struct File {
    std::vector<uint8_t> bytes;
    std::vector<d3dx::TextureOptions> uses;
  };

  // files: in the order they will be taken; caps: the device's, read on its thread. Workers
  // work ahead only while the decoded pixels and made levels of the files in hand and not
  // yet taken stay within `budget` bytes (one file is always allowed), so that large
  // pictures do not pile up in memory.
  DecodeAhead(std::vector<File> files, d3dx::TextureCaps caps, unsigned threads, size_t budget);
  // Stops the workers once they finish the file in hand; files not taken are dropped.
  ~DecodeAhead();
  DecodeAhead(const DecodeAhead&) = delete;
  DecodeAhead& operator=(const DecodeAhead&) = delete;

  // File i's prepared textures, one for each of its uses in order, waiting for them when
  // they are not ready. Each file is taken once, in increasing order.
  std::vector<d3dx::PreparedTexture> Take(size_t i);

  // Worker threads for a list of n files on this machine: none for fewer than two, at most
  // two, which keep well ahead of the texture creation (more only add the memory their own
  // allocator arenas keep).
  static unsigned ThreadsFor(size_t n);

 private:
  void Work();
  std::vector<d3dx::PreparedTexture> Prepare(File& file) const;

  struct Slot {
    File file;
    size_t bytes = 0;  // the decoded image and its levels, as the header tells
    std::vector<d3dx::PreparedTexture> prepared;
    std::exception_ptr error;  // a worker's failure, raised again by Take
    bool ready = false;
  };
  bool MayStartNext() const;

  std::vector<Slot> slots_;
  const d3dx::TextureCaps caps_;
  const size_t budget_;
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t next_ = 0;     // the next file a worker takes up
  size_t pending_ = 0;  // files started by workers and not yet taken
  size_t pendingBytes_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};
