#pragma once
// Timing: the high-resolution counter, sleeping and the millisecond tick count.
#include <cstdint>
#include <functional>

namespace os {

uint64_t QueryPerformanceCounter();
uint64_t QueryPerformanceFrequency();
void Sleep(uint32_t milliseconds);
uint32_t GetTickCount();

// Tests drive time by hand: while a source is set, QueryPerformanceCounter returns
// its value and QueryPerformanceFrequency the given frequency. Pass nullptr to restore.
void SetPerformanceCounterSource(std::function<uint64_t()> source, uint64_t frequency = 1000000);

}  // namespace os
