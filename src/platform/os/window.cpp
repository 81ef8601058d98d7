/*
 * Turns SDL events into Win32-style messages and delivers them to window procedures. PeekMessage
 * empties SDL's event queue through Pump and Convert only when no message is waiting; the caller
 * then passes the message to TranslateMessage, which may put a character message in front, and to
 * DispatchMessage, which calls the procedure. SendMessage skips the queue and runs the procedure
 * at once. Open windows, waiting messages and the pending quit share one static Queue without a
 * lock, so these calls belong on one thread. Windows are heap objects, created by CreateWindow and
 * deleted by DestroyWindow.
 */
#include "platform/os/window.h"

#include <SDL.h>

#include <cstdlib>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

namespace os {

struct Window {
  SDL_Window* sdl = nullptr;
  // SDL's own window number; events carry this number rather than a pointer, and FindWindow
  // matches on it.
  uint32_t id = 0;
  WindowProc proc = nullptr;
};

namespace {

struct Queue {
  std::deque<Message> messages;
  std::vector<Window*> windows;
  // Quit is a flag rather than a queued message, so WM_QUIT can be held back until messages is
  // empty.
  bool quitPending = false;
  int exitCode = 0;
};

// An engaged but empty vector counts as an override with no screens; only nullopt goes back to the
// driver.
std::optional<std::vector<Screen>>& ScreensOverride() {
  static std::optional<std::vector<Screen>> screens;
  return screens;
}

Queue& TheQueue() {
  static Queue queue;
  return queue;
}

Window* FindWindow(uint32_t id) {
  for (Window* w : TheQueue().windows)
    if (w->id == id) return w;
  return nullptr;
}

// The oldest window still open, or nullptr when there is none.
Window* FirstWindow() { return TheQueue().windows.empty() ? nullptr : TheQueue().windows.front(); }

// Returns 0 for a key without a mapping, which makes Convert drop the event. Letters move from
// SDL's lower-case codes to upper case ('a' 97 becomes 65); digits have the same code on both
// sides.
uint32_t VirtualKey(SDL_Keycode key) {
  if (key >= SDLK_a && key <= SDLK_z) return static_cast<uint32_t>('A' + (key - SDLK_a));
  if (key >= SDLK_0 && key <= SDLK_9) return static_cast<uint32_t>(key);
  if (key >= SDLK_F1 && key <= SDLK_F12) return VK_F1 + static_cast<uint32_t>(key - SDLK_F1);
  switch (key) {
    case SDLK_ESCAPE: return VK_ESCAPE;
    case SDLK_PAUSE: return VK_PAUSE;
    case SDLK_RETURN: case SDLK_KP_ENTER: return VK_RETURN;
    case SDLK_BACKSPACE: return VK_BACK;
    case SDLK_TAB: return VK_TAB;
    case SDLK_SPACE: return VK_SPACE;
    case SDLK_PAGEUP: return VK_PRIOR;
    case SDLK_PAGEDOWN: return VK_NEXT;
    case SDLK_END: return VK_END;
    case SDLK_HOME: return VK_HOME;
    case SDLK_LEFT: return VK_LEFT;
    case SDLK_UP: return VK_UP;
    case SDLK_RIGHT: return VK_RIGHT;
    case SDLK_DOWN: return VK_DOWN;
    case SDLK_DELETE: return VK_DELETE;
    case SDLK_LSHIFT: case SDLK_RSHIFT: return VK_SHIFT;
    case SDLK_LCTRL: case SDLK_RCTRL: return VK_CONTROL;
    case SDLK_LALT: case SDLK_RALT: return VK_MENU;
    default: return 0;
  }
}

// The character a key press types, as TranslateMessage reports it; 0 for none.
uint32_t CharacterOf(uint32_t vk) {
  // Only the key code arrives here, so a letter gives its lower-case character whatever the
  // modifiers are: 65 becomes 97.
  if (vk >= 'A' && vk <= 'Z') return vk - 'A' + 'a';
  if (vk >= '0' && vk <= '9') return vk;
  switch (vk) {
    // These virtual-key codes equal the ASCII codes of their characters, such as 27 for Escape and
    // 13 for Return.
    case VK_ESCAPE: case VK_RETURN: case VK_BACK: case VK_TAB: case VK_SPACE: return vk;
    default: return 0;
  }
}

constexpr intptr_t kAltContext = intptr_t{1} << 29;

// A null window is accepted: the message is queued all the same, and DispatchMessage later returns
// 0 for it.
void Post(Window* window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  TheQueue().messages.push_back({window, message, wParam, lParam});
}

Window* MouseWindow(uint32_t id) {
  Window* window = FindWindow(id);
  return window ? window : FirstWindow();
}

// The casts to uint16_t stop a negative x from spreading its sign bits over y: x = -5, y = 10
// gives 0x000AFFFB.
intptr_t MousePosition(int x, int y) {
  return intptr_t(uint16_t(int16_t(x))) | intptr_t(uint16_t(int16_t(y))) << 16;
}

// Posts at most one message per event. Key and mouse events naming an unknown window go to the
// first window, while window events for one are dropped.
void Convert(const SDL_Event& event) {
  switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      uint32_t vk = VirtualKey(event.key.keysym.sym);
      if (!vk) return;
      bool alt = (event.key.keysym.mod & KMOD_ALT) != 0;
      bool down = event.type == SDL_KEYDOWN;
      uint32_t message = alt ? (down ? WM_SYSKEYDOWN : WM_SYSKEYUP) : (down ? WM_KEYDOWN : WM_KEYUP);
      // Win32's layout: repeat count 1 in the low word, scan code in bits 16 to 23, Alt in bit 29,
      // and bit 30 set when the key was already down. The scan code is SDL's number, so scancode 4
      // gives 0x00040001.
      intptr_t lParam = 1 | (static_cast<intptr_t>(event.key.keysym.scancode & 0xFF) << 16);
      if (alt) lParam |= kAltContext;
      if (event.key.repeat) lParam |= intptr_t{1} << 30;
      Window* window = FindWindow(event.key.windowID);
      Post(window ? window : FirstWindow(), message, vk, lParam);
      return;
    }
    case SDL_WINDOWEVENT: {
      Window* window = FindWindow(event.window.windowID);
      if (!window) return;
      switch (event.window.event) {
        case SDL_WINDOWEVENT_CLOSE: Post(window, WM_CLOSE, 0, 0); return;
        case SDL_WINDOWEVENT_EXPOSED: Post(window, WM_PAINT, 0, 0); return;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
        case SDL_WINDOWEVENT_RESTORED: Post(window, WM_ACTIVATEAPP, 1, 0); return;
        case SDL_WINDOWEVENT_FOCUS_LOST:
        case SDL_WINDOWEVENT_MINIMIZED: Post(window, WM_ACTIVATEAPP, 0, 0); return;
        // Width goes in the low word and height in the next: 640 by 480 gives 0x01E00280.
        case SDL_WINDOWEVENT_SIZE_CHANGED:
          Post(window, WM_SIZE, 0, (event.window.data1 & 0xFFFF) | (event.window.data2 & 0xFFFF) << 16);
          return;
        default: return;
      }
    }
    case SDL_MOUSEMOTION:
      Post(MouseWindow(event.motion.windowID), WM_MOUSEMOVE, 0, MousePosition(event.motion.x, event.motion.y));
      return;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      const bool down = event.type == SDL_MOUSEBUTTONDOWN;
      uint32_t message = 0;
      // A second or later click in a quick series arrives as WM_LBUTTONDBLCLK in place of
      // WM_LBUTTONDOWN. Buttons other than left and right leave message at 0 and post nothing.
      if (event.button.button == SDL_BUTTON_LEFT)
        message = down ? (event.button.clicks >= 2 ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN) : WM_LBUTTONUP;
      else if (event.button.button == SDL_BUTTON_RIGHT)
        message = down ? WM_RBUTTONDOWN : WM_RBUTTONUP;
      if (message)
        Post(MouseWindow(event.button.windowID), message, 0, MousePosition(event.button.x, event.button.y));
      return;
    }
    case SDL_MOUSEWHEEL: {
      // Scrolling one step down gives -120, stored as 0xFF88, so wParam becomes 0xFF880000; the
      // receiver must read the high word as signed.
      const auto steps = static_cast<uint16_t>(int16_t(event.wheel.y * WHEEL_DELTA));
      Post(MouseWindow(event.wheel.windowID), WM_MOUSEWHEEL, uintptr_t(steps) << 16, 0);
      return;
    }
    case SDL_QUIT:
      // Ctrl+C in the terminal or the session closing: ask the window to close.
      if (Window* window = FirstWindow()) Post(window, WM_CLOSE, 0, 0);
      return;
    default: return;
  }
}

// Lets the message queue work before any window exists, without starting video.
void EnsureEvents() {
  if (!SDL_WasInit(SDL_INIT_EVENTS)) SDL_InitSubSystem(SDL_INIT_EVENTS);
}

void Pump() {
  EnsureEvents();
  SDL_Event event;
  while (SDL_PollEvent(&event)) Convert(event);
}

}  // namespace

bool InitVideo() {
  if (SDL_WasInit(SDL_INIT_VIDEO)) return true;
  // This must come before SDL_InitSubSystem, which reads the variable when it picks a driver. A
  // driver named by the user is kept.
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("SDL_VIDEODRIVER"))
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
  // A full-screen demo should stay up when another window takes the focus only if asked.
  SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "1");
  return SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == 0;
}

std::vector<Screen> Screens() {
  // Checked before InitVideo, so replaced screens need no working video driver.
  if (ScreensOverride()) return *ScreensOverride();
  std::vector<Screen> screens;
  if (!InitVideo()) return screens;
  const int count = SDL_GetNumVideoDisplays();
  for (int i = 0; i < count; ++i) {
    Screen screen;
    if (const char* name = SDL_GetDisplayName(i)) screen.name = name;
    SDL_Rect bounds{};
    // A failed query leaves the screen's fields at 0, and the screen is still listed so that
    // indices match SDL's.
    if (SDL_GetDisplayBounds(i, &bounds) == 0) {
      screen.x = bounds.x;
      screen.y = bounds.y;
      screen.width = bounds.w;
      screen.height = bounds.h;
    }
    SDL_DisplayMode current{};
    if (SDL_GetCurrentDisplayMode(i, &current) == 0) screen.refreshRate = current.refresh_rate;
    const int modes = SDL_GetNumDisplayModes(i);
    for (int m = 0; m < modes; ++m) {
      SDL_DisplayMode mode{};
      if (SDL_GetDisplayMode(i, m, &mode) == 0 && mode.w > 0 && mode.h > 0)
        screen.modes.push_back({mode.w, mode.h, mode.refresh_rate});
    }
    screens.push_back(std::move(screen));
  }
  return screens;
}

namespace testing {
void SetScreens(std::optional<std::vector<Screen>> screens) { ScreensOverride() = std::move(screens); }
}  // namespace testing

Window* CreateWindow(const WindowDesc& desc) {
  if (!InitVideo()) return nullptr;
  uint32_t flags = SDL_WINDOW_OPENGL | (desc.visible ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN);
  if (desc.fullscreen) flags |= SDL_WINDOW_FULLSCREEN;
  // Centred on the screen asked for; full screen then takes that screen too.
  int x = SDL_WINDOWPOS_CENTERED, y = SDL_WINDOWPOS_CENTERED;
  const std::vector<Screen> screens = Screens();
  // Screen 0 and numbers out of range keep SDL's own centring. Otherwise the offset is worked out
  // on the desktop: a 640-wide window on a 1280-wide screen starting at x = 1920 opens at 2240.
  if (desc.screen > 0 && desc.screen < int(screens.size())) {
    const Screen& screen = screens[size_t(desc.screen)];
    x = screen.x + (screen.width - desc.width) / 2;
    y = screen.y + (screen.height - desc.height) / 2;
  }
  SDL_Window* sdl = SDL_CreateWindow(desc.title.c_str(), x, y, desc.width, desc.height, flags);
  if (!sdl) return nullptr;
  auto* window = new Window{sdl, SDL_GetWindowID(sdl), desc.proc};
  // Registered before WM_CREATE is sent, so the procedure already runs with a window that
  // FindWindow can find.
  TheQueue().windows.push_back(window);
  SendMessage(window, WM_CREATE, 0, 0);
  return window;
}

// The order matters: WM_DESTROY runs while the window is still whole, then its queued messages go,
// including those the handler just posted, so none can reach the deleted object. A quit requested
// in the handler survives because it is a flag. The pointer is invalid afterwards.
void DestroyWindow(Window* window) {
  if (!window) return;
  SendMessage(window, WM_DESTROY, 0, 0);
  Queue& q = TheQueue();
  std::erase(q.windows, window);
  std::erase_if(q.messages, [window](const Message& m) { return m.window == window; });
  SDL_DestroyWindow(window->sdl);
  delete window;
}

SDL_Window* NativeWindow(Window* window) { return window ? window->sdl : nullptr; }

void ShowCursor(bool show) {
  if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE);
}

bool PeekMessage(Message& message, bool remove) {
  Queue& q = TheQueue();
  // SDL is read only once the queue is empty, which is what puts posted messages ahead of new
  // input.
  if (q.messages.empty()) Pump();
  if (!q.messages.empty()) {
    message = q.messages.front();
    if (remove) q.messages.pop_front();
    return true;
  }
  if (q.quitPending) {
    message = {nullptr, WM_QUIT, static_cast<uintptr_t>(q.exitCode), 0};
    // With remove false the flag stays set, and the next call reports WM_QUIT again.
    if (remove) q.quitPending = false;
    return true;
  }
  return false;
}

void WaitMessage() {
  Queue& q = TheQueue();
  if (!q.messages.empty() || q.quitPending) return;
  EnsureEvents();
  // The null argument leaves the event in SDL's queue for the next Pump. The wait can end after 50
  // ms with nothing to read, so callers must peek again.
  SDL_WaitEventTimeout(nullptr, 50);
}

bool TranslateMessage(const Message& message) {
  if (message.message != WM_KEYDOWN && message.message != WM_SYSKEYDOWN) return false;
  uint32_t ch = CharacterOf(static_cast<uint32_t>(message.wParam));
  if (!ch) return false;
  // Win32 posts the character message; it is the next one read.
  uint32_t charMessage = message.message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR;
  // Expects the key message to have been removed already; one still queued would end up behind its
  // own character.
  TheQueue().messages.push_front({message.window, charMessage, ch, message.lParam});
  return true;
}

intptr_t DispatchMessage(const Message& message) {
  // WM_QUIT from PeekMessage has no window and ends here, so the message loop must test for it
  // itself.
  if (!message.window) return 0;
  return SendMessage(message.window, message.message, message.wParam, message.lParam);
}

intptr_t SendMessage(Window* window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (!window) return 0;
  if (window->proc) return window->proc(window, message, wParam, lParam);
  return DefWindowProc(window, message, wParam, lParam);
}

// Alt+F4 passes through WM_SYSCOMMAND and WM_CLOSE to DestroyWindow. Each step uses SendMessage,
// so the window's own procedure sees it and can stop the chain by not passing it on.
intptr_t DefWindowProc(Window* window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  (void)lParam;
  switch (message) {
    case WM_SYSKEYDOWN:
      if (wParam == VK_F4) return SendMessage(window, WM_SYSCOMMAND, SC_CLOSE, 0);
      return 0;
    case WM_SYSCOMMAND:
      // The mask ignores the low four bits, which Win32 reserves: 0xF063 still counts as SC_CLOSE.
      if ((wParam & 0xFFF0) == SC_CLOSE) return SendMessage(window, WM_CLOSE, 0, 0);
      return 0;
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    default:
      return 0;
  }
}

void PostMessage(Window* window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  // Becomes the quit flag, with wParam as the exit code; the window argument is not used.
  if (message == WM_QUIT) {
    PostQuitMessage(static_cast<int>(wParam));
    return;
  }
  Post(window, message, wParam, lParam);
}

// Repeated calls before WM_QUIT is read merge into one, and the last exit code wins.
void PostQuitMessage(int exitCode) {
  TheQueue().quitPending = true;
  TheQueue().exitCode = exitCode;
}

}  // namespace os
