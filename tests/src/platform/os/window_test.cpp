/*
 * Feeds synthetic SDL events and posted messages to a hidden window and checks the Win32-style
 * messages that result. Drain plays the part of the frame loop: it reads, translates and
 * dispatches until the queue is empty, and dispatching leads to RecordingProc, which logs into
 * g_seen. Tests therefore push input first, drain, then compare the log by position. The quit test
 * bypasses Drain and peeks by hand, since it checks the queue itself.
 */
#include <SDL.h>
#include <gtest/gtest.h>

#include <vector>

#include "platform/os/window.h"

namespace {

struct Seen {
  uint32_t message;
  uintptr_t wParam;
};
std::vector<Seen> g_seen;

intptr_t RecordingProc(os::Window* window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  // Logged before any default handling, so messages that handling triggers appear after their
  // cause.
  g_seen.push_back({message, wParam});
  // Win32's default answer to WM_CLOSE destroys the window; returning early keeps window_ valid
  // for TearDown.
  if (message == os::WM_CLOSE || message == os::WM_CREATE || message == os::WM_DESTROY) return 0;
  return os::DefWindowProc(window, message, wParam, lParam);
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(os::InitVideo()) << SDL_GetError();
    window_ = os::CreateWindow({.title = "test", .width = 64, .height = 64, .visible = false, .proc = RecordingProc});
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    // Drain before clearing, or messages left from creation would be counted in the first size
    // check.
    Drain();
    g_seen.clear();
  }
  void TearDown() override { os::DestroyWindow(window_); }

  void PushKey(SDL_Keycode key, uint16_t mod = KMOD_NONE) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.windowID = SDL_GetWindowID(os::NativeWindow(window_));
    event.key.state = SDL_PRESSED;
    event.key.keysym.sym = key;
    event.key.keysym.mod = mod;
    SDL_PushEvent(&event);
  }

  // The frame loop's pump: every message read, translated and dispatched.
  std::vector<uint32_t> Drain() {
    std::vector<uint32_t> read;
    os::Message msg;
    while (os::PeekMessage(msg, true)) {
      read.push_back(msg.message);
      // Quit is reported in the result but never dispatched, and whatever is queued behind it
      // stays there.
      if (msg.message == os::WM_QUIT) break;
      // Translating a key-down queues its WM_CHAR, which a later pass of this loop reads as a
      // message of its own.
      os::TranslateMessage(msg);
      os::DispatchMessage(msg);
    }
    return read;
  }

  os::Window* window_ = nullptr;
};

TEST_F(WindowTest, EscapeReachesTheProcedureAsCharacter27) {
  PushKey(SDLK_ESCAPE);
  std::vector<uint32_t> read = Drain();
  EXPECT_EQ(read, (std::vector<uint32_t>{os::WM_KEYDOWN, os::WM_CHAR}));
  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(g_seen[0].message, os::WM_KEYDOWN);
  EXPECT_EQ(g_seen[0].wParam, os::VK_ESCAPE);
  EXPECT_EQ(g_seen[1].message, os::WM_CHAR);
  EXPECT_EQ(g_seen[1].wParam, 27u);
}

TEST_F(WindowTest, PauseIsAKeyDownWithoutCharacter) {
  PushKey(SDLK_PAUSE);
  Drain();
  // A size of exactly 1 is what proves that no WM_CHAR followed.
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].message, os::WM_KEYDOWN);
  EXPECT_EQ(g_seen[0].wParam, os::VK_PAUSE);
}

// RecordingProc passes the first two messages on to DefWindowProc, which carries the chain forward
// to WM_CLOSE.
TEST_F(WindowTest, AltF4BecomesSystemCloseThenClose) {
  PushKey(SDLK_F4, KMOD_LALT);
  Drain();
  ASSERT_EQ(g_seen.size(), 3u);
  EXPECT_EQ(g_seen[0].message, os::WM_SYSKEYDOWN);
  EXPECT_EQ(g_seen[1].message, os::WM_SYSCOMMAND);
  EXPECT_EQ(g_seen[1].wParam, os::SC_CLOSE);
  EXPECT_EQ(g_seen[2].message, os::WM_CLOSE);
}

TEST_F(WindowTest, WindowEventsMapToWin32Messages) {
  struct Case {
    uint8_t event;
    uint32_t message;
    uintptr_t wParam;
  };
  const Case cases[] = {
      {SDL_WINDOWEVENT_CLOSE, os::WM_CLOSE, 0},
      {SDL_WINDOWEVENT_EXPOSED, os::WM_PAINT, 0},
      {SDL_WINDOWEVENT_FOCUS_LOST, os::WM_ACTIVATEAPP, 0},
      {SDL_WINDOWEVENT_FOCUS_GAINED, os::WM_ACTIVATEAPP, 1},
  };
  for (const Case& c : cases) {
    g_seen.clear();
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.windowID = SDL_GetWindowID(os::NativeWindow(window_));
    event.window.event = c.event;
    SDL_PushEvent(&event);
    Drain();
    // The cast prints the event as a number; a uint8_t would stream as a character.
    ASSERT_EQ(g_seen.size(), 1u) << int(c.event);
    EXPECT_EQ(g_seen[0].message, c.message) << int(c.event);
    EXPECT_EQ(g_seen[0].wParam, c.wParam) << int(c.event);
  }
}

TEST_F(WindowTest, QuitComesAfterQueuedMessagesAndOnlyOnce) {
  // Posted first yet expected last: WM_USER must overtake it, and the 3 returns as wParam.
  os::PostQuitMessage(3);
  os::PostMessage(window_, os::WM_USER, 7, 0);
  os::Message msg;
  ASSERT_TRUE(os::PeekMessage(msg, false));
  EXPECT_EQ(msg.message, os::WM_USER) << "peeking without remove leaves it queued";
  ASSERT_TRUE(os::PeekMessage(msg, true));
  EXPECT_EQ(msg.message, os::WM_USER);
  ASSERT_TRUE(os::PeekMessage(msg, true));
  EXPECT_EQ(msg.message, os::WM_QUIT);
  EXPECT_EQ(msg.wParam, 3u);
  EXPECT_FALSE(os::PeekMessage(msg, true));
}

}  // namespace
