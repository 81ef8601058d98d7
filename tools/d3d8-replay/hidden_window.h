// The hidden window that this folder's Windows programs make their windowed devices on.
#pragma once

#include <windows.h>

inline HWND CreateHiddenWindow(const char* name) {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = DefWindowProcA;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = name;
  RegisterClassA(&wc);
  return CreateWindowA(name, name, WS_OVERLAPPEDWINDOW, 0, 0, 64, 64, nullptr, nullptr, wc.hInstance, nullptr);
}
