#pragma once
// The process command line and facts about the system for the start-up log.
#include <string>

namespace os {

// Records the arguments once, at program start.
void InitCommandLine(int argc, char** argv);
// The absolute path of the running executable, then the arguments, separated by
// spaces; a word holding a space or a tab is put in double quotes.
std::string GetCommandLine();
// The absolute path of the running executable.
std::string ExecutablePath();
// "Operating System: " + system name, release and version, without line ending.
std::string OperatingSystemLine();

}  // namespace os
