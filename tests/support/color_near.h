#pragma once
// Compares two A8R8G8B8 colours channel by channel within a tolerance (alpha only when
// asked), saying both colours when they differ.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace testsupport {

inline ::testing::AssertionResult ColorNear(uint32_t actual, uint32_t expected, int tolerance, bool withAlpha = false) {
  for (int shift = 0; shift < (withAlpha ? 32 : 24); shift += 8) {
    const int a = int((actual >> shift) & 0xFF), e = int((expected >> shift) & 0xFF);
    if (std::abs(a - e) > tolerance) {
      char text[96];
      std::snprintf(text, sizeof text, "got 0x%08X, expected 0x%08X (tolerance %d)", actual, expected, tolerance);
      return ::testing::AssertionFailure() << text;
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace testsupport
