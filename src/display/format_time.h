#pragma once
// Demo times in the log: minutes, seconds and milliseconds as "%i:%02i:%03i", with
// truncating arithmetic throughout (so a negative time keeps its sign in each field).
#include <string>

std::string FormatTime(int milliseconds);
