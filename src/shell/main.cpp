// Program entry of the player.
#include "platform/os/clock.h"
#include "platform/os/log.h"
#include "platform/os/message_box.h"
#include "platform/os/system.h"
#include "platform/os/window.h"

namespace {

intptr_t WindowProcedure(os::Window* window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  switch (message) {
    case os::WM_CLOSE:
      os::PostQuitMessage(0);
      return 0;
    case os::WM_CHAR:
      if (wParam == 27) os::PostQuitMessage(0);
      return 0;
    default:
      return os::DefWindowProc(window, message, wParam, lParam);
  }
}

}  // namespace

int main(int argc, char** argv) {
  os::InitCommandLine(argc, argv);
  os::OutputDebugString(os::OperatingSystemLine() + "\r\n");
  os::Window* window = os::CreateWindow({.title = "Corvalith", .width = 640, .height = 480, .proc = WindowProcedure});
  if (!window) {
    os::MessageBoxA(nullptr, "Unable to open a window", "Error!", os::MB_SYSTEMMODAL | os::MB_ICONERROR);
    return 0;
  }
  // Until the show exists there is nothing to play: run the message loop for a moment.
  for (int pass = 0; pass < 30; ++pass) {
    os::Message msg;
    bool quit = false;
    while (os::PeekMessage(msg, true)) {
      if (msg.message == os::WM_QUIT) quit = true;
      os::TranslateMessage(msg);
      os::DispatchMessage(msg);
    }
    if (quit) break;
    os::Sleep(33);
  }
  os::OutputDebugStringA("Corvalith: Execution stops\r\n");
  os::DestroyWindow(window);
  return 0;
}
