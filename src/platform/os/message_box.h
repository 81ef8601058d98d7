#pragma once
// Message boxes: SDL's simple message box when a display exists; the text always
// goes to stderr too, so a headless run still shows it.
#include <cstdint>

namespace os {

struct Window;

constexpr uint32_t MB_OK = 0x00000000;
constexpr uint32_t MB_ICONERROR = 0x00000010;
constexpr uint32_t MB_ICONWARNING = 0x00000030;
constexpr uint32_t MB_ICONINFORMATION = 0x00000040;
constexpr uint32_t MB_SYSTEMMODAL = 0x00001000;

// Returns IDOK (1).
int MessageBoxA(Window* owner, const char* text, const char* caption, uint32_t flags);

// Tests see the boxes instead of opening any; nullptr restores the real box.
void SetMessageBoxHook(void (*hook)(const char* text, const char* caption, uint32_t flags));

}  // namespace os
