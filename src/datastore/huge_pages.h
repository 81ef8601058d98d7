#pragma once
// Large buffers that the decoder writes through from front to back (the output, the
// window, the PPMd model) are worth backing with huge pages where the kernel leaves that
// to the program: faulting in 4 KiB pages one by one costs more than decoding the bytes
// that fill them. Only a hint; without it the buffer works the same.
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace datastore {

inline void AdviseHugePages(void* data, size_t size) {
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  if (size < 2 * kHuge) return;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(kHuge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace datastore
