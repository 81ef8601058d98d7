// Program entry of the player.
#include "platform/os/system.h"
#include "shell/win_main.h"

int main(int argc, char** argv) {
  os::InitCommandLine(argc, argv);
  return WinMain(nullptr, nullptr, os::GetCommandLine().c_str(), 1);
}
