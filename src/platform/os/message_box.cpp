/*
 * Hands a message to the installed hook and stops there, or else writes it to stderr and then, if
 * a display is usable, opens an SDL box.
 */
#include "platform/os/message_box.h"

#include <SDL.h>

#include <cstdio>

#include "platform/os/window.h"

namespace os {
namespace {
void (*g_hook)(const char*, const char*, uint32_t) = nullptr;
}

void SetMessageBoxHook(void (*hook)(const char* text, const char* caption, uint32_t flags)) { g_hook = hook; }

int MessageBoxA(Window* owner, const char* text, const char* caption, uint32_t flags) {
  text = text ? text : "";
  caption = caption ? caption : "";
  if (g_hook) {
    g_hook(text, caption, flags);
    return 1;
  }
  std::fprintf(stderr, "%s: %s\n", caption, text);
  std::fflush(stderr);

  // Only a real display can show a box; headless runs have the stderr line.
  const char* driver = SDL_GetCurrentVideoDriver();
  // A null driver, as before SDL video starts, does not count as headless; the environment check
  // below then decides.
  bool headless = driver && (SDL_strcmp(driver, "offscreen") == 0 || SDL_strcmp(driver, "dummy") == 0);
  bool hasDisplay = SDL_getenv("DISPLAY") || SDL_getenv("WAYLAND_DISPLAY");
  if (!headless && hasDisplay) {
    uint32_t sdlFlags = SDL_MESSAGEBOX_INFORMATION;
    // The mask keeps only the icon bits: 0x1010, system modal plus error, gives 0x10 and still
    // matches.
    if ((flags & 0xF0) == MB_ICONERROR) sdlFlags = SDL_MESSAGEBOX_ERROR;
    else if ((flags & 0xF0) == MB_ICONWARNING) sdlFlags = SDL_MESSAGEBOX_WARNING;
    SDL_ShowSimpleMessageBox(sdlFlags, caption, text, owner ? NativeWindow(owner) : nullptr);
  }
  return 1;
}

}  // namespace os
