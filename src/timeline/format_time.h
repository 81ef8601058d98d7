#pragma once
// Demo times in the log: minutes, seconds and milliseconds as "%i:%02i:%03i".
#include <cstdint>
#include <string>

// Truncating arithmetic throughout, so a negative time keeps its signs per field
// (-1 ms reads 0:00:-01).
std::string FormatTime(int32_t milliseconds);
