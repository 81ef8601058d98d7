#pragma once
// Image files decoded on worker threads ahead of the one thread that makes them into
// textures and takes them in the order given, so that decoding overlaps the texture
// creation and the loading screen's frames without changing what happens in which order.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/d3dx/texture.h"

class DecodeAhead {
 public:
  // files: the bytes of each image, in the order they will be taken. Workers decode ahead
  // only while the pixels of the images decoded or being decoded and not yet taken stay
  // within `budget` bytes (one image is always allowed), so that large pictures do not pile
  // up in memory.
  DecodeAhead(std::vector<std::vector<uint8_t>> files, unsigned threads, size_t budget);
  // Stops the workers once they finish the image in hand; images not taken are dropped.
  ~DecodeAhead();
  DecodeAhead(const DecodeAhead&) = delete;
  DecodeAhead& operator=(const DecodeAhead&) = delete;

  // The decoded image i, waiting for it when it is not ready. Each image is taken once, in
  // increasing order.
  d3dx::DecodedImage Take(size_t i);

  // Worker threads for a list of n images on this machine: none for fewer than two, at most
  // two, which keep well ahead of the texture creation (more only add the memory their own
  // allocator arenas keep).
  static unsigned ThreadsFor(size_t n);

 private:
  void Work();

  struct Slot {
    std::vector<uint8_t> bytes;
    size_t pixelBytes = 0;  // of the decoded image, as its header tells
    d3dx::DecodedImage image;
    bool ready = false;
  };
  bool MayStartNext() const;

  std::vector<Slot> slots_;
  const size_t budget_;
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t next_ = 0;     // the next image a worker decodes
  size_t pending_ = 0;  // images started by workers and not yet taken
  size_t pendingBytes_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};
