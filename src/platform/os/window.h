#pragma once
// Windows and the message queue, over SDL events, with Win32's message ids and meanings.
//
// SDL events become messages when the queue is read: a key press is WM_KEYDOWN with a
// Win32 virtual-key code (Alt held: WM_SYSKEYDOWN), TranslateMessage turns key presses
// that type a character into WM_CHAR (Escape gives WM_CHAR 27), closing the window is
// WM_CLOSE, Alt+F4 is WM_SYSCOMMAND SC_CLOSE, exposure is WM_PAINT, focus changes are
// WM_ACTIVATEAPP, mouse motion, buttons and the wheel are WM_MOUSEMOVE, WM_LBUTTONDOWN (a
// second click: WM_LBUTTONDBLCLK) and the others. Posted messages come before SDL events; WM_QUIT comes last, once the
// queue holds nothing else, as on Win32.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct SDL_Window;

namespace os {

constexpr uint32_t WM_CREATE = 0x0001;
constexpr uint32_t WM_DESTROY = 0x0002;
constexpr uint32_t WM_SIZE = 0x0005;
constexpr uint32_t WM_PAINT = 0x000F;
constexpr uint32_t WM_CLOSE = 0x0010;
constexpr uint32_t WM_QUIT = 0x0012;
constexpr uint32_t WM_ERASEBKGND = 0x0014;
constexpr uint32_t WM_ACTIVATEAPP = 0x001C;
constexpr uint32_t WM_SETCURSOR = 0x0020;
constexpr uint32_t WM_KEYDOWN = 0x0100;
constexpr uint32_t WM_KEYUP = 0x0101;
constexpr uint32_t WM_CHAR = 0x0102;
constexpr uint32_t WM_SYSKEYDOWN = 0x0104;
constexpr uint32_t WM_SYSKEYUP = 0x0105;
constexpr uint32_t WM_SYSCHAR = 0x0106;
constexpr uint32_t WM_SYSCOMMAND = 0x0112;
// Mouse messages: lParam holds the client position (x in the low 16 bits, y in the next 16,
// both signed); WM_MOUSEWHEEL's wParam holds the wheel steps times WHEEL_DELTA in its high
// 16 bits, as on Win32.
constexpr uint32_t WM_MOUSEMOVE = 0x0200;
constexpr uint32_t WM_LBUTTONDOWN = 0x0201;
constexpr uint32_t WM_LBUTTONUP = 0x0202;
constexpr uint32_t WM_LBUTTONDBLCLK = 0x0203;
constexpr uint32_t WM_RBUTTONDOWN = 0x0204;
constexpr uint32_t WM_RBUTTONUP = 0x0205;
constexpr uint32_t WM_MOUSEWHEEL = 0x020A;
constexpr int WHEEL_DELTA = 120;
constexpr uint32_t WM_USER = 0x0400;

constexpr uintptr_t SC_CLOSE = 0xF060;

// Win32 virtual-key codes for the keys SDL reports.
constexpr uint32_t VK_BACK = 0x08;
constexpr uint32_t VK_TAB = 0x09;
constexpr uint32_t VK_RETURN = 0x0D;
constexpr uint32_t VK_SHIFT = 0x10;
constexpr uint32_t VK_CONTROL = 0x11;
constexpr uint32_t VK_MENU = 0x12;
constexpr uint32_t VK_PAUSE = 0x13;
constexpr uint32_t VK_ESCAPE = 0x1B;
constexpr uint32_t VK_SPACE = 0x20;
constexpr uint32_t VK_PRIOR = 0x21;  // Page Up
constexpr uint32_t VK_NEXT = 0x22;   // Page Down
constexpr uint32_t VK_END = 0x23;
constexpr uint32_t VK_HOME = 0x24;
constexpr uint32_t VK_LEFT = 0x25;
constexpr uint32_t VK_UP = 0x26;
constexpr uint32_t VK_RIGHT = 0x27;
constexpr uint32_t VK_DOWN = 0x28;
constexpr uint32_t VK_DELETE = 0x2E;
constexpr uint32_t VK_F1 = 0x70;
constexpr uint32_t VK_F4 = 0x73;

struct Window;
using WindowProc = intptr_t (*)(Window* window, uint32_t message, uintptr_t wParam, intptr_t lParam);

struct Message {
  Window* window = nullptr;
  uint32_t message = 0;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
};

struct WindowDesc {
  std::string title = "Corvalith";
  int width = 640;
  int height = 480;
  bool fullscreen = false;
  bool visible = true;
  WindowProc proc = nullptr;  // nullptr: DefWindowProc
  int screen = 0;  // the window opens centred on this screen (the first when there is no such screen)
};

// One screen (monitor) of the desktop: where it lies and the modes it can be switched to.
struct ScreenMode {
  int width = 0, height = 0, refreshRate = 0;  // rate 0: unknown
};
struct Screen {
  std::string name;
  int x = 0, y = 0, width = 0, height = 0;  // its area on the desktop, in its current mode
  int refreshRate = 0;                      // of the current mode; 0: unknown
  std::vector<ScreenMode> modes;            // as the video driver lists them
};

// The screens, in the video driver's order; empty when video cannot be initialised.
std::vector<Screen> Screens();

namespace testing {
// Replaces the screens the video driver reports (nullopt: the driver's again), so that a
// test can have several screens with different modes where the driver offers one.
void SetScreens(std::optional<std::vector<Screen>> screens);
}  // namespace testing

// Initialises SDL's video and event subsystems once; false if no video driver works.
// Without DISPLAY and WAYLAND_DISPLAY the offscreen driver is chosen.
bool InitVideo();

// The window is created for OpenGL drawing; WM_CREATE reaches its procedure first.
// Returns nullptr on failure.
Window* CreateWindow(const WindowDesc& desc);
// Sends WM_DESTROY, then closes the window.
void DestroyWindow(Window* window);
SDL_Window* NativeWindow(Window* window);
void ShowCursor(bool show);

bool PeekMessage(Message& message, bool remove = true);
// Blocks until the queue holds a message (or a short while has passed, for SDL
// drivers that never wake a waiting thread).
void WaitMessage();
bool TranslateMessage(const Message& message);
intptr_t DispatchMessage(const Message& message);
intptr_t DefWindowProc(Window* window, uint32_t message, uintptr_t wParam, intptr_t lParam);
void PostMessage(Window* window, uint32_t message, uintptr_t wParam, intptr_t lParam);
void PostQuitMessage(int exitCode);
// Calls the window procedure at once.
intptr_t SendMessage(Window* window, uint32_t message, uintptr_t wParam, intptr_t lParam);

}  // namespace os
