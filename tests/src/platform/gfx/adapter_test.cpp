// Screens as adapters: each lists its own modes, and a full-screen device opens on the
// screen of its adapter. SDL's offscreen driver has one screen, so the test sets two.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gfx/device.h"
#include "platform/os/window.h"
#include "support/headless_device.h"

using namespace gfx;

namespace {

class AdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(os::InitVideo());
    // A wide screen on the left and an older one to its right; the left one lists each mode
    // twice (once per pixel format, as drivers do) and one too small to offer.
    os::testing::SetScreens(std::vector<os::Screen>{
        {"Left", 0, 0, 1920, 1080, 60, {{1920, 1080, 60}, {1920, 1080, 60}, {1280, 720, 60}, {800, 600, 60}, {320, 200, 70}}},
        {"Right", 1920, 0, 1280, 1024, 75, {{1280, 1024, 75}, {1024, 768, 75}}}});
    d3d_ = Direct3DCreate8(D3D_SDK_VERSION);
    ASSERT_NE(d3d_, nullptr);
  }
  void TearDown() override {
    if (d3d_) d3d_->Release();
    os::testing::SetScreens(std::nullopt);
  }

  std::vector<std::string> Modes(uint32_t adapter) {
    std::vector<std::string> list;
    for (uint32_t i = 0; i < d3d_->GetAdapterModeCount(adapter); ++i) {
      DisplayMode m;
      EXPECT_EQ(d3d_->EnumAdapterModes(adapter, i, &m), D3D_OK);
      list.push_back(std::to_string(m.Width) + "x" + std::to_string(m.Height) + "@" + std::to_string(m.RefreshRate) +
                     (m.Format_ == D3DFMT_X8R8G8B8 ? "/32" : m.Format_ == D3DFMT_R5G6B5 ? "/16" : "/?"));
    }
    return list;
  }

  Direct3D* d3d_ = nullptr;
};

TEST_F(AdapterTest, EachScreenIsAnAdapterWithItsOwnModes) {
  ASSERT_EQ(d3d_->GetAdapterCount(), 2u);
  EXPECT_EQ(Modes(0), (std::vector<std::string>{"1920x1080@60/32", "1280x720@60/32", "800x600@60/32",
                                                "1920x1080@60/16", "1280x720@60/16", "800x600@60/16"}));
  EXPECT_EQ(Modes(1), (std::vector<std::string>{"1280x1024@75/32", "1024x768@75/32", "1280x1024@75/16",
                                                "1024x768@75/16"}));
  EXPECT_EQ(d3d_->GetAdapterModeCount(2), 0u);

  AdapterIdentifier left, right;
  ASSERT_EQ(d3d_->GetAdapterIdentifier(0, 0, &left), D3D_OK);
  ASSERT_EQ(d3d_->GetAdapterIdentifier(1, 0, &right), D3D_OK);
  EXPECT_EQ(std::string(left.Description).rfind("Left: ", 0), 0u) << left.Description;
  EXPECT_EQ(std::string(right.Description).rfind("Right: ", 0), 0u) << right.Description;

  DisplayMode desktop;
  ASSERT_EQ(d3d_->GetAdapterDisplayMode(1, &desktop), D3D_OK);
  EXPECT_EQ(desktop.Width, 1280u);
  EXPECT_EQ(desktop.Height, 1024u);
  EXPECT_EQ(desktop.RefreshRate, 75u);
}

TEST_F(AdapterTest, FullScreenDeviceOpensOnItsAdaptersScreen) {
  // The window starts on the first screen; the device is for the second.
  os::Window* window = os::CreateWindow({.width = 640, .height = 480, .visible = false});
  ASSERT_NE(window, nullptr);
  PresentParameters params = testsupport::HeadlessPresentParams(1024, 768, window);
  params.Windowed = false;
  params.BackBufferFormat = D3DFMT_X8R8G8B8;
  params.FullScreen_RefreshRateInHz = 75;
  Device* device = nullptr;
  ASSERT_EQ(d3d_->CreateDevice(1, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &params, &device),
            D3D_OK);
  // Back in a window, the window stands where full screen put it: on the right-hand screen.
  PresentParameters windowed = params;
  windowed.Windowed = true;
  ASSERT_EQ(device->Reset(&windowed), D3D_OK);
  int x = 0, y = 0, w = 0, h = 0;
  SDL_GetWindowPosition(os::NativeWindow(window), &x, &y);
  SDL_GetWindowSize(os::NativeWindow(window), &w, &h);
  EXPECT_GE(x + w / 2, 1920);
  EXPECT_LT(x + w / 2, 1920 + 1280);
  EXPECT_GE(y + h / 2, 0);
  EXPECT_LT(y + h / 2, 1024);
  device->Release();
  os::DestroyWindow(window);
}

}  // namespace
