// The player runs on every glibc from 2.34 on. The static C++ library was built on a newer
// glibc, and its random_device refers to arc4random (glibc 2.36); this definition takes
// that reference, drawing from the same kernel source glibc does.
#include <sys/random.h>

#include <cstdint>
#include <cstdlib>

extern "C" uint32_t arc4random() noexcept {
  uint32_t value = 0;
  while (getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
  }
  return value;
}
