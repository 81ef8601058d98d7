/*
 * Splits a millisecond count into padded fields; 61005 reads 1:01:005.
 */
#include "timeline/format_time.h"

#include <cstdio>

std::string FormatTime(int32_t m) {
  char text[48];
  std::snprintf(text, sizeof text, "%i:%02i:%03i", m / 60000, (m / 1000) % 60, m % 1000);
  return text;
}
