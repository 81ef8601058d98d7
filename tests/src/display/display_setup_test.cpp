// Device set-up without a display: the settings are taken as remembered, the log tells what
// was chosen, and lowered capabilities reach the fallbacks.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "display/display_setup.h"
#include "display/settings_dialog.h"
#include "fake_direct3d.h"
#include "platform/os/log.h"
#include "platform/os/message_box.h"
#include "platform/os/settings.h"
#include "platform/os/window.h"

using namespace gfx;
using displaytest::FakeDirect3D;

namespace {

std::vector<std::string> gBoxes;
// Keeps each box as "caption|text" in place of showing it, so a test can check both with one
// comparison and no one has to close a box.
void RecordBox(const char* text, const char* caption, uint32_t) { gBoxes.push_back(std::string(caption) + "|" + text); }

class DisplaySetupTest : public ::testing::Test {
 protected:
  // The settings file is removed before the test, not after it, so leftovers from a run that was
  // cut short cannot steer this one. Tests that need remembered settings must write them after
  // this.
  void SetUp() override {
    std::filesystem::remove(os::SettingsFilePath());
    gBoxes.clear();
    os::SetMessageBoxHook(RecordBox);
  }
  void TearDown() override {
    SetCapsFilter({});
    os::SetMessageBoxHook(nullptr);
    // Nothing a test left in the queue reaches the next one.
    os::Message msg;
    // A quit message left behind would make the next Setup return false, as
    // MissingGraphicsOrQuitDuringSetupEndsQuietly shows.
    while (os::PeekMessage(msg, true)) {
    }
  }
};

// Lines of the captured log that start with the prefix.
std::string LineStarting(const std::string& log, const std::string& prefix) {
  // Takes the text from the first place the prefix occurs up to and including the line end. An
  // absent prefix gives an empty string, so comparing with "" tells whether the line was logged.
  size_t at = log.find(prefix);
  if (at == std::string::npos) return "";
  return log.substr(at, log.find("\r\n", at) + 2 - at);
}

std::string SettingsFileText() {
  // Binary mode keeps line ends as they are, so two calls compare the file byte for byte.
  std::ifstream in(os::SettingsFilePath(), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST_F(DisplaySetupTest, HeadlessSetupTakesTheRememberedChoiceAndLogsTheSystem) {
  // A remembered mode is four 32-bit values in this order: width, height, refresh rate, format.
  // The other tests store theirs in the same layout.
  const uint32_t mode[4] = {800, 600, 60, D3DFMT_X8R8G8B8};
  os::SettingsKey::Create(kSettingsKey).Set("Last Mode", os::ValueType::Binary, mode, sizeof mode);
  os::SettingsKey::Create(kSettingsKey).SetDword("Last Sound Device", 1);
  // Starts at a value that is no device index, so ending at 1 proves that Setup called back with
  // the remembered device.
  int storedSound = -5;
  os::LogCapture log;
  DisplaySetup display;
  display.SetSoundDevices({{"Speakers", "Headphones"}, [&](int index) { storedSound = index; }});
  ASSERT_TRUE(display.Setup());
  ASSERT_NE(gDevice, nullptr);
  EXPECT_NE(display.window, nullptr);
  EXPECT_EQ(display.presentParams.BackBufferWidth, 800u);
  EXPECT_EQ(display.presentParams.BackBufferHeight, 600u);
  EXPECT_FALSE(display.presentParams.Windowed);
  EXPECT_EQ(display.presentParams.AutoDepthStencilFormat, D3DFMT_D24S8);
  EXPECT_EQ(display.renderTargetLevels, 1u);
  EXPECT_EQ(storedSound, 1);

  const std::string text = log.Text();
  // A find result of 0 means the log begins with this text, not merely that it contains it.
  EXPECT_EQ(text.find("Corvalith built on " __DATE__ "\r\nOperating System: "), 0u) << text;
  EXPECT_NE(LineStarting(text, "Device: "), "");
  EXPECT_NE(LineStarting(text, "Driver Version: "), "");
  // The prefix stops at "AF " because the rest of the line follows from the capabilities of the
  // device the test happens to run on.
  EXPECT_NE(LineStarting(text, "Corvalith: RefreshRate 60Hz, VSync 1, FSAA Off, AF "), "") << text;
}

TEST_F(DisplaySetupTest, RunWithoutTheDialogLeavesTheRememberedSettingsAlone) {
  // Remembered on a bigger screen than this one offers, with a sound device and the
  // hand-set switch: the run falls back to what fits, but the file stays as it was.
  const uint32_t mode[4] = {2560, 1440, 144, D3DFMT_X8R8G8B8};
  os::SettingsKey::Create(kSettingsKey).Set("Last Mode", os::ValueType::Binary, mode, sizeof mode);
  os::SettingsKey::Create(kSettingsKey).SetDword("Last Sound Device", 1);
  os::SettingsKey::Create(kSettingsKey).SetDword("Last Adapter", 0);
  const std::string before = SettingsFileText();
  // An empty setting and "auto" both have to run without the dialog and give the same result.
  for (const char* setting : {"", "auto"}) {
    setenv("CORVALITH_SETTINGS", setting, 1);
    os::LogCapture log;
    DisplaySetup display;
    display.SetSoundDevices({{"Speakers", "Headphones"}, [](int) {}});
    ASSERT_TRUE(display.Setup()) << setting;
    EXPECT_EQ(display.presentParams.BackBufferWidth, 1920u) << setting;
    // Compared while the display is still open, so a write made anywhere during Setup would show
    // here.
    EXPECT_EQ(SettingsFileText(), before) << setting;
  }
  unsetenv("CORVALITH_SETTINGS");
}

// The remembered 60 Hz is not used for a window: the log names the default rate, while the
// remembered size still applies.
TEST_F(DisplaySetupTest, WindowedChoiceMakesAWindowedDevice) {
  os::SettingsKey::Create(kSettingsKey).SetDword("Last Windowed", 1);
  const uint32_t mode[4] = {640, 480, 60, D3DFMT_X8R8G8B8};
  os::SettingsKey::Create(kSettingsKey).Set("Last Mode", os::ValueType::Binary, mode, sizeof mode);
  {
    // The inner scope closes the first display before the second opens, as both work through the
    // one global device.
    os::LogCapture log;
    DisplaySetup display;
    ASSERT_TRUE(display.Setup());
    EXPECT_TRUE(display.presentParams.Windowed);
    EXPECT_EQ(display.presentParams.BackBufferWidth, 640u);
    EXPECT_NE(LineStarting(log.Text(), "Corvalith: RefreshRate <Default>, VSync 1"), "") << log.Text();
    // The window presents at the display's rate, as the log says, not as fast as it can.
    EXPECT_EQ(SDL_GL_GetSwapInterval(), 1);
  }
  // A device offering no vertical sync presents at once, and the log says so.
  SetCapsFilter([](Caps& c) { c.PresentationIntervals = D3DPRESENT_INTERVAL_IMMEDIATE; });
  // The filter is set before this display exists, because Setup reads the capabilities when it
  // picks the presentation interval.
  os::LogCapture log;
  DisplaySetup display;
  ASSERT_TRUE(display.Setup());
  EXPECT_NE(LineStarting(log.Text(), "Corvalith: RefreshRate <Default>, VSync Off"), "") << log.Text();
  EXPECT_EQ(SDL_GL_GetSwapInterval(), 0);
}

TEST_F(DisplaySetupTest, ChosenAdapterIsTheScreenTheWindowOpensOn) {
  // Two screens with different modes (the offscreen driver has one).
  os::testing::SetScreens(std::vector<os::Screen>{
      {"Left", 0, 0, 1920, 1080, 60, {{1920, 1080, 60}, {1280, 720, 60}}},
      {"Right", 1920, 0, 1280, 1024, 75, {{1280, 1024, 75}, {1024, 768, 75}, {800, 600, 75}}}});
  // Index 1 is the screen named Right in the list above, whose left edge is at 1920.
  os::SettingsKey::Create(kSettingsKey).SetDword("Last Adapter", 1);
  os::SettingsKey::Create(kSettingsKey).SetDword("Last Windowed", 1);
  const uint32_t mode[4] = {1024, 768, 75, D3DFMT_X8R8G8B8};
  os::SettingsKey::Create(kSettingsKey).Set("Last Mode", os::ValueType::Binary, mode, sizeof mode);
  os::LogCapture log;
  {
    DisplaySetup display;
    ASSERT_TRUE(display.Setup());
    EXPECT_EQ(display.adapter, 1u);
    // The choice was made from the second screen's own modes.
    std::vector<std::string> sizes;
    // Only one pixel format is counted, so a size offered in several formats appears once. The
    // expected order runs from the smallest size up, although the screen lists its largest first.
    for (const DisplayMode& m : display.choice.modes)
      if (m.Format_ == D3DFMT_X8R8G8B8) sizes.push_back(std::to_string(m.Width) + "x" + std::to_string(m.Height));
    EXPECT_EQ(sizes, (std::vector<std::string>{"800x600", "1024x768", "1280x1024"}));
    EXPECT_EQ(display.presentParams.BackBufferWidth, 1024u);
    EXPECT_NE(LineStarting(log.Text(), "Device: Right: "), "") << log.Text();
    // The window is centred on that screen.
    int x = 0, y = 0;
    SDL_GetWindowPosition(os::NativeWindow(display.window), &x, &y);
    // The screen is 1280 by 1024 and the window 1024 by 768, so the margins are 128 each way and
    // the window sits at 2048, 128.
    EXPECT_EQ(x, 1920 + (1280 - 1024) / 2);
    EXPECT_EQ(y, (1024 - 768) / 2);
  }
  // TearDown does not undo the screen list, so the test gives back the real screens itself.
  os::testing::SetScreens(std::nullopt);
}

TEST_F(DisplaySetupTest, ModeLineAndVertexProcessingFollowTheCapabilities) {
  struct Case {
    const char* what;
    std::function<void(Caps&)> lower;
    std::string tail;  // the mode line after "RefreshRate 85Hz, "
    uint32_t behaviour;
    // Usage flags expected for vertex buffers: 0 where the hardware can do the work, the software
    // flag where it cannot. They stand for unblended vertices, blending with 2 and with 4
    // matrices, and vertex shaders.
    uint32_t plain, blend2, blend4, shader;
  };
  constexpr uint32_t SW = D3DUSAGE_SOFTWAREPROCESSING;
  // Builds a filter that gives the device hardware transform and lighting, with the blend matrix
  // count and shader version chosen by the case. It only adds the pure-device bit and never clears
  // it.
  auto hw = [](uint32_t matrices, uint32_t vs, bool pure = false) {
    return [=](Caps& c) {
      c.DevCaps |= D3DDEVCAPS_HWTRANSFORMANDLIGHT;
      if (pure) c.DevCaps |= D3DDEVCAPS_PUREDEVICE;
      c.MaxVertexBlendMatrices = matrices;
      c.VertexShaderVersion = vs;
      c.MaxAnisotropy = 8;
      c.PresentationIntervals = D3DPRESENT_INTERVAL_ONE | D3DPRESENT_INTERVAL_IMMEDIATE;
    };
  };
  // Full hardware processing needs both 4 blend matrices and vertex shaders; lacking either gives
  // mixed processing, with the software flag on just the buffers that need it. With 2 matrices
  // only the 4-matrix buffers get it, with 1 matrix the 2-matrix ones too. The "2 matrices" case
  // also offers a pure device and still has to end up mixed.
  const std::vector<Case> cases = {
      {"4 matrices, vs 1.1", hw(4, D3DVS_VERSION(1, 1)), "VSync 1, FSAA Off, AF 8x, HWVP",
       D3DCREATE_HARDWARE_VERTEXPROCESSING, 0, 0, 0, 0},
      {"pure device", hw(4, D3DVS_VERSION(1, 1), true), "VSync 1, FSAA Off, AF 8x, Pure HWVP",
       D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE, 0, 0, 0, 0},
      {"2 matrices", hw(2, D3DVS_VERSION(1, 1), true), "VSync 1, FSAA Off, AF 8x, MixedVP",
       D3DCREATE_MIXED_VERTEXPROCESSING, 0, 0, SW, 0},
      {"1 matrix", hw(1, D3DVS_VERSION(1, 1)), "VSync 1, FSAA Off, AF 8x, MixedVP", D3DCREATE_MIXED_VERTEXPROCESSING,
       0, SW, SW, 0},
      {"no vertex shaders", hw(4, 0), "VSync 1, FSAA Off, AF 8x, MixedVP", D3DCREATE_MIXED_VERTEXPROCESSING, 0, 0, 0,
       SW},
      {"no hardware T&L, no anisotropy, no interval one",
       [](Caps& c) {
         // Both bits are cleared, since the device underneath may offer them.
         c.DevCaps &= ~(D3DDEVCAPS_HWTRANSFORMANDLIGHT | D3DDEVCAPS_PUREDEVICE);
         c.MaxAnisotropy = 1;
         c.PresentationIntervals = D3DPRESENT_INTERVAL_IMMEDIATE;
       },
       "VSync Off, FSAA Off, AF N/A, SWVP", D3DCREATE_SOFTWARE_VERTEXPROCESSING, SW, SW, SW, SW},
  };
  for (const Case& c : cases) {
    // Must come before Setup, which derives the creation flags and the four usage values from the
    // filtered capabilities.
    SetCapsFilter(c.lower);
    FakeDirect3D d3d(Direct3DCreate8(D3D_SDK_VERSION));
    // Nothing is remembered here, so the default choice has to be the larger mode, and its 85 Hz
    // is what the log line shows.
    d3d.modes = {{800, 600, 60, D3DFMT_X8R8G8B8}, {1024, 768, 85, D3DFMT_X8R8G8B8}};
    os::LogCapture log;
    {
      DisplaySetup display(&d3d);
      ASSERT_TRUE(display.Setup()) << c.what;
      // Compares the whole line with its line end, so extra text after the vertex processing part
      // would fail too.
      EXPECT_EQ(LineStarting(log.Text(), "Corvalith: RefreshRate"),
                "Corvalith: RefreshRate 85Hz, " + c.tail + "\r\n")
          << c.what;
      EXPECT_EQ(d3d.behaviourFlags, c.behaviour) << c.what;
      EXPECT_EQ(display.plainVP, c.plain) << c.what;
      EXPECT_EQ(display.blend2VP, c.blend2) << c.what;
      EXPECT_EQ(display.blend4VP, c.blend4) << c.what;
      EXPECT_EQ(display.shaderVP, c.shader) << c.what;
      EXPECT_EQ(LineStarting(log.Text(), "Device: "), "Device: Fake adapter\r\n");
      EXPECT_EQ(LineStarting(log.Text(), "Driver Version: "), "Driver Version: 6.14.10.4523\r\n");
    }
    // Each case starts again without remembered settings, whatever the previous one left.
    std::filesystem::remove(os::SettingsFilePath());
  }
}

TEST_F(DisplaySetupTest, ChosenSamplesAndRateReachTheDevice) {
  FakeDirect3D d3d(Direct3DCreate8(D3D_SDK_VERSION));
  // A refresh rate of 0 leaves the rate to the display: it is passed on as 0 and logged as the
  // default.
  d3d.modes = {{1024, 768, 0, D3DFMT_X8R8G8B8}};
  // With nothing remembered and two sample counts offered, the lower one is expected.
  d3d.sampleCounts = {2, 4};
  SetCapsFilter([](Caps& c) { c.MaxAnisotropy = 4; });
  os::LogCapture log;
  DisplaySetup display(&d3d);
  ASSERT_TRUE(display.Setup());
  EXPECT_EQ(d3d.createdWith.MultiSampleType_, 2u);
  EXPECT_EQ(d3d.createdWith.FullScreen_RefreshRateInHz, 0u);
  EXPECT_NE(LineStarting(log.Text(), "Corvalith: RefreshRate <Default>, VSync 1, FSAA 2x, AF 4x, "), "")
      << log.Text();
}

// The player keeps to the refresh; a tool drawing frames into a hidden window need not wait.
TEST_F(DisplaySetupTest, ToolsMayOpenADeviceThatPresentsAtOnce) {
  // Both intervals are on offer, so the argument to OpenDevice alone decides between them.
  SetCapsFilter([](Caps& c) { c.PresentationIntervals = D3DPRESENT_INTERVAL_ONE | D3DPRESENT_INTERVAL_IMMEDIATE; });
  for (const bool keepToRefresh : {true, false}) {
    FakeDirect3D d3d(Direct3DCreate8(D3D_SDK_VERSION));
    d3d.modes = {{640, 480, 60, D3DFMT_X8R8G8B8}};
    DisplaySetup display(&d3d);
    // The choice is filled in by hand and OpenDevice called directly, so neither the remembered
    // settings nor the dialog plays a part.
    display.choice.mode = {640, 480, 0, D3DFMT_X8R8G8B8};
    display.choice.windowed = true;
    ASSERT_TRUE(display.OpenDevice(false, keepToRefresh));
    EXPECT_EQ(d3d.createdWith.FullScreen_PresentationInterval,
              keepToRefresh ? D3DPRESENT_INTERVAL_ONE : D3DPRESENT_INTERVAL_IMMEDIATE);
  }
}

TEST_F(DisplaySetupTest, TooFewTextureStagesFailsBeforeAnyWindow) {
  SetCapsFilter([](Caps& c) { c.MaxTextureBlendStages = 2; });
  os::LogCapture quiet;
  DisplaySetup display;
  try {
    display.Setup();
    // FAIL returns from the test instead of throwing, so the handler below cannot swallow it.
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Your graphics adapter does not fulfil basic requirements. Sorry");
  }
  // The capabilities are checked before anything is opened, so the exception leaves neither a
  // window nor a device.
  EXPECT_EQ(display.window, nullptr);
  EXPECT_EQ(gDevice, nullptr);
}

TEST_F(DisplaySetupTest, DepthFormatSearchFallsBackInOrder) {
  {
    FakeDirect3D d3d(Direct3DCreate8(D3D_SDK_VERSION));
    d3d.modes = {{800, 600, 60, D3DFMT_X8R8G8B8}};
    // With both formats that carry stencil bits at the head of the search refused, the next is a
    // 24-bit depth format without stencil.
    d3d.rejectedDepth = {D3DFMT_D24S8, D3DFMT_D24X4S4};
    SetCapsFilter([](Caps& c) { c.DepthTextures = true; });
    os::LogCapture quiet;
    DisplaySetup display(&d3d);
    ASSERT_TRUE(display.Setup());
    EXPECT_EQ(display.presentParams.AutoDepthStencilFormat, D3DFMT_D24X8);
    // Shadow-map depth textures try D24X8 before D24X4S4.
    EXPECT_EQ(display.depthTextureFormat, D3DFMT_D24X8);
  }
  {
    FakeDirect3D d3d(Direct3DCreate8(D3D_SDK_VERSION));
    d3d.modes = {{800, 600, 60, D3DFMT_X8R8G8B8}};
    // Lacking depth textures is no failure: Setup succeeds and the unknown format marks that there
    // are none.
    SetCapsFilter([](Caps& c) { c.DepthTextures = false; });
    os::LogCapture quiet;
    DisplaySetup display(&d3d);
    ASSERT_TRUE(display.Setup());
    EXPECT_EQ(display.depthTextureFormat, D3DFMT_UNKNOWN);
  }
  {
    FakeDirect3D d3d(Direct3DCreate8(D3D_SDK_VERSION));
    d3d.modes = {{800, 600, 60, D3DFMT_X8R8G8B8}};
    // Every format in the search is refused. This ends in a message box and a false result, not in
    // an exception as with missing texture stages or a failed device creation.
    d3d.rejectedDepth = {D3DFMT_D24S8, D3DFMT_D24X4S4, D3DFMT_D24X8, D3DFMT_D32, D3DFMT_D16, D3DFMT_D15S1};
    os::LogCapture quiet;
    DisplaySetup display(&d3d);
    EXPECT_FALSE(display.Setup());
    EXPECT_EQ(display.window, nullptr);
    EXPECT_EQ(gDevice, nullptr);
    // ASSERT, not EXPECT, because the next line indexes the list and must not run when it is
    // empty.
    ASSERT_EQ(gBoxes.size(), 1u);
    EXPECT_EQ(gBoxes[0], "Error|Unable to find appropriate depth/stencil buffer format");
  }
}

TEST_F(DisplaySetupTest, FailingDeviceCreationIsLoggedAndRaised) {
  FakeDirect3D d3d;  // no real back end: CreateDevice fails
  d3d.modes = {{800, 600, 60, D3DFMT_X8R8G8B8}};
  // Enough stages are reported to get past the basic requirements check; otherwise Setup would
  // throw its other message and never reach CreateDevice.
  SetCapsFilter([](Caps& c) { c.MaxTextureBlendStages = 8; });
  os::LogCapture log;
  DisplaySetup display(&d3d);
  // The inner handler checks the message and throws again, so that the outer check still sees an
  // exception and a run without one fails.
  EXPECT_THROW(
      {
        try {
          display.Setup();
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "Unable to create Direct3DDevice");
          throw;
        }
      },
      std::runtime_error);
  EXPECT_NE(log.Text().find("CreateDevice failed with error D3DERR_NOTAVAILABLE\r\n"), std::string::npos);
  // The failed creation must also take down the window that had been meant for the device.
  EXPECT_EQ(display.window, nullptr);
}

TEST_F(DisplaySetupTest, MissingGraphicsOrQuitDuringSetupEndsQuietly) {
  {
    DisplaySetup display(nullptr);
    // The box appears in the constructor, before Setup is called; Setup then only returns false.
    ASSERT_EQ(gBoxes.size(), 1u);
    EXPECT_EQ(gBoxes[0], "Error|DirectX 8 not available!");
    EXPECT_FALSE(display.Setup());
  }
  // The quit request is already waiting when Setup runs, which has to notice it and give up
  // without a box or an exception.
  os::PostQuitMessage(0);
  os::LogCapture quiet;
  DisplaySetup display;
  EXPECT_FALSE(display.Setup());
}

TEST_F(DisplaySetupTest, WindowProcedureEndsOnlyOnEscapeCloseAndSystemClose) {
  os::LogCapture quiet;
  DisplaySetup display;
  ASSERT_TRUE(display.Setup());
  struct Case {
    uint32_t message;
    uintptr_t wParam;
    bool quit;
  };
  // Of the characters only 27, the Escape key, ends the player, and of the system commands only
  // SC_CLOSE; the fourth and fifth rows pair a command that ends it with one that does not.
  const Case cases[] = {{os::WM_CHAR, 'a', false},     {os::WM_CHAR, 13, false},
                        {os::WM_CHAR, 27, true},       {os::WM_SYSCOMMAND, os::SC_CLOSE, true},
                        {os::WM_SYSCOMMAND, 0xF020, false}, {os::WM_CLOSE, 0, true}};
  for (const Case& c : cases) {
    // SendMessage runs the window procedure at once, but a decision to quit arrives through the
    // queue. The queue is therefore drained after each case, which also keeps one case's quit out
    // of the next.
    os::SendMessage(display.window, c.message, c.wParam, 0);
    bool quit = false;
    os::Message msg;
    while (os::PeekMessage(msg, true)) quit = quit || msg.message == os::WM_QUIT;
    EXPECT_EQ(quit, c.quit) << c.message << " " << c.wParam;
  }
  EXPECT_FALSE(display.redrawRequested);
  EXPECT_EQ(os::SendMessage(display.window, os::WM_PAINT, 0, 0), 0);
  EXPECT_TRUE(display.redrawRequested);
  // A result of 1 tells the system that the message was dealt with, so it neither erases the
  // background nor sets a cursor of its own.
  EXPECT_EQ(os::SendMessage(display.window, os::WM_ERASEBKGND, 0, 0), 1);
  EXPECT_EQ(os::SendMessage(display.window, os::WM_SETCURSOR, 0, 0), 1);
}

TEST(DeviceRoutinesTest, FormatTimeAndErrorLines) {
  // The parts are minutes, seconds and milliseconds: 61234 is 1 minute with 1234 left, so 1 second
  // and 234. There is no hours part, so an hour reads as 60 minutes.
  EXPECT_EQ(FormatTime(61234), "1:01:234");
  EXPECT_EQ(FormatTime(999), "0:00:999");
  EXPECT_EQ(FormatTime(0), "0:00:000");
  EXPECT_EQ(FormatTime(3600000), "60:00:000");
  // Division truncates toward zero, so a negative time gives negative remainders. The sign counts
  // toward the padded width: -1 fills three places as "-01". Each part carries its own sign, as
  // -61234 shows.
  EXPECT_EQ(FormatTime(-1), "0:00:-01");
  EXPECT_EQ(FormatTime(-61234), "-1:-1:-234");
  os::LogCapture log;
  ReportDeviceError("BeginScene", D3DERR_INVALIDCALL);
  // ReportDeviceFailure returns whether the result is a failure and logs only then, so the
  // expected text has one line for each failing call and none for D3D_OK.
  EXPECT_FALSE(ReportDeviceFailure("Present", D3D_OK));
  EXPECT_TRUE(ReportDeviceFailure("Present", D3DERR_DEVICELOST));
  EXPECT_EQ(log.Text(),
            "BeginScene failed with error D3DERR_INVALIDCALL\r\nPresent failed with error D3DERR_DEVICELOST\r\n");
}

class DeviceRoutinesOnDevice : public DisplaySetupTest {
 protected:
  void SetUp() override {
    // The base part deletes the settings file, so it has to run before the mode is stored.
    DisplaySetupTest::SetUp();
    const uint32_t mode[4] = {640, 480, 60, D3DFMT_X8R8G8B8};
    os::SettingsKey::Create(kSettingsKey).Set("Last Mode", os::ValueType::Binary, mode, sizeof mode);
    os::LogCapture quiet;
    // The display is built here and not with the fixture, because it must find the prepared
    // settings. It is destroyed along with the fixture, after TearDown.
    display_.emplace();
    ASSERT_TRUE(display_->Setup());
  }
  uint32_t Stage(uint32_t stage, TextureStageStateType type) {
    // The start value is no valid state, so a query that writes nothing shows up as a mismatch.
    uint32_t value = 0xDEAD;
    gDevice->GetTextureStageState(stage, type, &value);
    return value;
  }
  uint32_t State(RenderState state) {
    uint32_t value = 0xDEAD;
    gDevice->GetRenderState(state, &value);
    return value;
  }
  static float AsFloat(uint32_t bits) {
    // Copying the bytes reads them as a float without breaking the aliasing rules, as a pointer
    // cast would.
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
  }
  std::optional<DisplaySetup> display_;
};

TEST_F(DeviceRoutinesOnDevice, TextureFilterTakesTheBestTheCapsOffer) {
  DisplaySetup& d = *display_;
  // Each set includes the one before it, so a case names just the best filter on offer.
  constexpr uint32_t point = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MAGFPOINT;
  constexpr uint32_t linear = point | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MAGFLINEAR;
  constexpr uint32_t aniso = linear | D3DPTFILTERCAPS_MINFANISOTROPIC | D3DPTFILTERCAPS_MAGFANISOTROPIC;
  struct Case {
    uint32_t texture, cube, maxAniso;
    bool filtered, isCube;
    uint32_t mag, min, mip, anisotropy;  // anisotropy 0xDEAD: left alone
  };
  // The third row's flags have no mip bit, so mip filtering is off. In the fifth row the cube
  // flags count and the better texture flags are ignored, yet the anisotropy still follows the
  // device maximum of 4. Without filtering, point sampling is used whatever is offered.
  const Case cases[] = {
      {aniso | D3DPTFILTERCAPS_MIPFLINEAR, 0, 8, true, false, D3DTEXF_ANISOTROPIC, D3DTEXF_ANISOTROPIC, D3DTEXF_LINEAR, 8},
      {linear | D3DPTFILTERCAPS_MIPFPOINT, 0, 1, true, false, D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTEXF_POINT, 1},
      {point, 0, 1, true, false, D3DTEXF_POINT, D3DTEXF_POINT, D3DTEXF_NONE, 1},
      {0, 0, 1, true, false, D3DTEXF_NONE, D3DTEXF_NONE, D3DTEXF_NONE, 1},
      {aniso | D3DPTFILTERCAPS_MIPFLINEAR, linear, 4, true, true, D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTEXF_NONE, 4},
      {aniso, aniso, 16, false, false, D3DTEXF_POINT, D3DTEXF_POINT, D3DTEXF_NONE, 1},
  };
  for (const Case& c : cases) {
    // Clears what the previous case set, so the last row's 1 shows that unfiltered use does not
    // raise it to 16.
    gDevice->SetTextureStageState(1, D3DTSS_MAXANISOTROPY, 1);
    // Only the display's copy of the capabilities is changed, which is what SetTextureFilter goes
    // by; the device keeps its own.
    d.caps.TextureFilterCaps = c.texture;
    d.caps.CubeTextureFilterCaps = c.cube;
    d.caps.MaxAnisotropy = c.maxAniso;
    d.SetTextureFilter(1, c.filtered, c.isCube);
    EXPECT_EQ(Stage(1, D3DTSS_MAGFILTER), c.mag);
    EXPECT_EQ(Stage(1, D3DTSS_MINFILTER), c.min);
    EXPECT_EQ(Stage(1, D3DTSS_MIPFILTER), c.mip);
    EXPECT_EQ(Stage(1, D3DTSS_MAXANISOTROPY), c.anisotropy);
  }
}

TEST_F(DeviceRoutinesOnDevice, FogUsesTableThenVertexFog) {
  DisplaySetup& d = *display_;
  struct Case {
    // Table fog without the W-fog capability measures depth from 0 to 1, so 40 percent becomes 0.4
    // with an end of 1. With that capability, and with vertex fog, the range stays in distances,
    // 41 to 101.
    uint32_t raster;
    uint32_t table, vertex;
    float start, end;
    uint32_t enabled;
  };
  // 40 % of the way from 1 to 101 is 41.
  const Case cases[] = {
      {D3DPRASTERCAPS_FOGTABLE | D3DPRASTERCAPS_WFOG | D3DPRASTERCAPS_FOGVERTEX, D3DFOG_LINEAR, D3DFOG_NONE, 41.0f,
       101.0f, 1},
      {D3DPRASTERCAPS_FOGTABLE, D3DFOG_LINEAR, D3DFOG_NONE, 0.4f, 1.0f, 1},
      {D3DPRASTERCAPS_FOGVERTEX, D3DFOG_NONE, D3DFOG_LINEAR, 41.0f, 101.0f, 1},
      {0, D3DFOG_NONE, D3DFOG_NONE, 41.0f, 101.0f, 0},
  };
  // The device keeps its states between cases. The vertex fog case thus also checks that the table
  // mode set just before is switched off again, and the last case that fog is disabled.
  for (const Case& c : cases) {
    d.caps.RasterCaps = c.raster;
    d.SetupFog(D3DFOG_LINEAR, 40, 101.0f, 0.25f);
    EXPECT_EQ(State(D3DRS_FOGTABLEMODE), c.table) << c.raster;
    EXPECT_EQ(State(D3DRS_FOGVERTEXMODE), c.vertex) << c.raster;
    EXPECT_FLOAT_EQ(AsFloat(State(D3DRS_FOGSTART)), c.start) << c.raster;
    EXPECT_FLOAT_EQ(AsFloat(State(D3DRS_FOGEND)), c.end) << c.raster;
    // The density is written in every case, even for linear fog and when fog ends up disabled.
    EXPECT_FLOAT_EQ(AsFloat(State(D3DRS_FOGDENSITY)), 0.25f);
    EXPECT_EQ(State(D3DRS_FOGENABLE), c.enabled) << c.raster;
  }
}

TEST_F(DeviceRoutinesOnDevice, EnsureSceneOpensOnceAndReportsFailure) {
  DisplaySetup& d = *display_;
  EXPECT_TRUE(d.EnsureScene());
  EXPECT_TRUE(d.inScene);
  os::LogCapture log;
  EXPECT_TRUE(d.EnsureScene());  // already open: no second BeginScene
  EXPECT_EQ(log.Text(), "");
  // Clearing the flag by hand makes the display and the device disagree, which is a simple way to
  // get a failing BeginScene.
  d.inScene = false;  // the device still has its scene open, so BeginScene now fails
  EXPECT_FALSE(d.EnsureScene());
  EXPECT_EQ(log.Text(), "BeginScene failed with error D3DERR_INVALIDCALL\r\n");
  EXPECT_FALSE(d.inScene);
  // The scene is ended on the device directly, because the display's flag says that none is open.
  gDevice->EndScene();
}

TEST_F(DeviceRoutinesOnDevice, FrontBufferHoldsThePresentedImage) {
  DisplaySetup& d = *display_;
  gDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF3366CC, 1.0f, 0);
  gDevice->Present(nullptr, nullptr, nullptr, nullptr);
  Surface* front = d.GrabFrontBuffer();
  ASSERT_NE(front, nullptr);
  // A second call hands back the same surface, so the caller does not get a new one each time.
  EXPECT_EQ(front, d.GrabFrontBuffer());
  SurfaceDesc desc;
  front->GetDesc(&desc);
  EXPECT_EQ(desc.Width, 640u);
  EXPECT_EQ(desc.Height, 480u);
  // The copy has an alpha channel although the mode has none, so the comparisons below mask out
  // the top byte.
  EXPECT_EQ(desc.Format_, D3DFMT_A8R8G8B8);
  LockedRect locked;
  ASSERT_EQ(front->LockRect(&locked, nullptr, 0), D3D_OK);
  const auto* row = static_cast<const uint32_t*>(locked.pBits);
  EXPECT_EQ(row[0] & 0xFFFFFF, 0x3366CCu);
  // The last pixel of the first row is checked as well, which shows that the copy spans the full
  // width.
  EXPECT_EQ(row[639] & 0xFFFFFF, 0x3366CCu);
  front->UnlockRect();
}

}  // namespace
