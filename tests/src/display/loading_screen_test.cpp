// The loading screen, drawn headless at 1024 x 768 and read back from the front buffer: the
// picture stretched over the screen and the bar where the stage and percentage put it.
#include <gtest/gtest.h>
#include <stb_image.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "display/display_setup.h"
#include "display/loading_screen.h"
#include "display/pictures.h"
#include "display/settings_dialog.h"
#include "platform/gfx/gl/stats.h"
#include "platform/os/log.h"
#include "platform/os/settings.h"
#include "platform/os/window.h"

using namespace gfx;

namespace {

constexpr int W = 1024, H = 768;

struct Frame {
  std::vector<uint32_t> pixels;
  // Rows lie one after another, W pixels each. Grab returns an empty frame when there is no front
  // surface, so a pixel may be read only from a filled one.
  uint32_t At(int x, int y) const { return pixels[size_t(y) * W + x]; }
};

// Compares the three low bytes one by one and ignores the top byte, so alpha never decides a
// match. The tolerance holds for each channel separately, not for their sum.
bool Near(uint32_t a, uint32_t b, int tolerance) {
  for (int shift : {0, 8, 16}) {
    const int d = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
    if (d > tolerance || d < -tolerance) return false;
  }
  return true;
}

// A display set up headless from remembered settings of this mode.
void OpenDisplay(std::optional<DisplaySetup>& display, uint32_t width, uint32_t height, Format format) {
  std::filesystem::remove(os::SettingsFilePath());
  const uint32_t mode[4] = {width, height, 60, format};
  os::SettingsKey::Create(kSettingsKey).Set("Last Mode", os::ValueType::Binary, mode, sizeof mode);
  os::LogCapture quiet;
  display.emplace();
  ASSERT_TRUE(display->Setup());
  ASSERT_EQ(display->presentParams.BackBufferWidth, width);
  ASSERT_EQ(display->presentParams.BackBufferFormat, format);
}

// The last presented picture, row by row.
std::vector<uint32_t> GrabPixels(DisplaySetup& display) {
  const uint32_t w = display.presentParams.BackBufferWidth, h = display.presentParams.BackBufferHeight;
  std::vector<uint32_t> pixels;
  Surface* front = display.GrabFrontBuffer();
  EXPECT_NE(front, nullptr);
  LockedRect locked;
  if (!front || front->LockRect(&locked, nullptr, 0) != D3D_OK) return pixels;
  pixels.resize(size_t(w) * h);
  for (uint32_t y = 0; y < h; ++y)
    std::memcpy(&pixels[size_t(y) * w], static_cast<const uint8_t*>(locked.pBits) + y * locked.Pitch, w * 4);
  front->UnlockRect();
  return pixels;
}

class LoadingScreenTest : public ::testing::Test {
 protected:
  void SetUp() override { OpenDisplay(display_, W, H, D3DFMT_X8R8G8B8); }
  void TearDown() override { display_.reset(); }

  Frame Grab() { return Frame{GrabPixels(*display_)}; }

  std::optional<DisplaySetup> display_;
};

// The picture's mean colour over blocks of the screen matches the mean of the part of the
// 1024 x 1024 picture that is stretched onto them.
void ExpectPictureCovers(const Frame& frame) {
  const auto file = LoadingPicture();
  int pw = 0, ph = 0, n = 0;
  // The final 3 asks for three channels whatever the file holds; the index (y * 1024 + x) * 3 + c
  // below relies on it.
  stbi_uc* picture = stbi_load_from_memory(file.data(), int(file.size()), &pw, &ph, &n, 3);
  ASSERT_NE(picture, nullptr);
  ASSERT_EQ(pw, 1024);
  ASSERT_EQ(ph, 1024);
  // 64 divides both 1024 and 768, so 16 x 12 whole blocks cover the screen.
  constexpr int B = 64;
  int worst = 0;
  for (int by = 0; by < H / B; ++by)
    for (int bx = 0; bx < W / B; ++bx) {
      double screen[3] = {}, source[3] = {};
      for (int y = by * B; y < (by + 1) * B; ++y)
        for (int x = bx * B; x < (bx + 1) * B; ++x)
          for (int c = 0; c < 3; ++c) screen[c] += (frame.At(x, y) >> (16 - 8 * c)) & 0xFF;
      // Columns map one to one, rows by 1024 / 768. Block row 1 covers screen rows 64..127 and
      // picture rows 85..169, as 64 * 1024 / 768 is cut to 85 and 128 * 1024 / 768 to 170.
      const int sy0 = by * B * 1024 / H, sy1 = (by + 1) * B * 1024 / H;
      for (int y = sy0; y < sy1; ++y)
        for (int x = bx * B; x < (bx + 1) * B; ++x)
          for (int c = 0; c < 3; ++c) source[c] += picture[(size_t(y) * 1024 + x) * 3 + c];
      for (int c = 0; c < 3; ++c) {
        // The picture part is 85 or 86 rows high, so each sum is divided by its own area. The cast
        // drops the fraction: a difference just under 7 still counts as 6.
        const int d = int(std::abs(screen[c] / (B * B) - source[c] / (B * (sy1 - sy0))));
        worst = std::max(worst, d);
        EXPECT_LE(d, 6) << "block " << bx << "," << by << " channel " << c;
      }
    }
  stbi_image_free(picture);
  // Not a flat screen: the picture has light and dark parts.
  EXPECT_NE(frame.At(512, 225) & 0xFFFFFF, frame.At(20, 700) & 0xFFFFFF);
}

TEST_F(LoadingScreenTest, PictureAndBarAtStageAndPercent) {
  LoadingScreen screen(*display_);
  ASSERT_NE(screen.picture, nullptr);
  ProgressSink& sink = screen;

  // The empty bar comes first, because this frame is the reference for the pixels beside the bar
  // in the cases below.
  screen.stage = 0;
  sink.Draw(0);
  EXPECT_DOUBLE_EQ(screen.progress, 0.0);
  const Frame start = Grab();
  ExpectPictureCovers(start);
  for (int y = 495; y < 525; ++y) EXPECT_FALSE(Near(start.At(151, y), LoadingScreen::kBarColour, 40)) << y;

  // At 1024 x 768 the bar's slot spans x 151..894 and y 500..520.
  struct Case {
    int stage, percent;
    double progress;
    int x1;  // first pixel after the bar
  };
  // Each stage is worth a quarter: stage 1 at 50 percent is 0.25 + 0.125 = 0.375. The slot is 744
  // pixels wide, so the bar ends at 151 + 279 = 430; for 0.1125 the 83.7 pixels are cut to 83.
  const Case cases[] = {{0, 45, 0.1125, 151 + 83}, {1, 50, 0.375, 430}, {2, 0, 0.5, 151 + 372}, {3, 100, 1.0, 895}};
  for (const Case& c : cases) {
    screen.stage = c.stage;
    sink.Draw(c.percent);
    EXPECT_DOUBLE_EQ(screen.progress, c.progress);
    const Frame f = Grab();
    // The four corners and the middle of the filled part.
    for (auto [x, y] : {std::pair{151, 500}, {c.x1 - 1, 500}, {151, 520}, {c.x1 - 1, 520}, {(151 + c.x1) / 2, 510}})
      EXPECT_TRUE(Near(f.At(x, y), LoadingScreen::kBarColour, 2)) << c.stage << " " << x << "," << y;
    // Just outside the bar the picture shows as at the start.
    for (auto [x, y] : {std::pair{c.x1, 510}, {150, 510}, {200, 499}, {200, 521}})
      EXPECT_EQ(f.At(x, y), start.At(x, y)) << c.stage << " " << x << "," << y;
  }
}

TEST_F(LoadingScreenTest, ProgressOutsideTheStagesAndPercentages) {
  LoadingScreen screen(*display_);
  struct Case {
    int stage, percent;
    double progress;
  };
  // A stage past the last weighs nothing; percentages are held to 0..100.
  const Case cases[] = {{4, 50, 1.0}, {7, 50, 1.0}, {1, 250, 0.5}, {2, -20, 0.5}};
  for (const Case& c : cases) {
    screen.stage = c.stage;
    screen.Draw(c.percent);
    EXPECT_DOUBLE_EQ(screen.progress, c.progress) << c.stage << " " << c.percent;
  }
  // The last case left progress at 0.5, so the bar ends before x = 523: 700 lies outside it and
  // 500 inside.
  const Frame f = Grab();
  EXPECT_FALSE(Near(f.At(700, 510), LoadingScreen::kBarColour, 40));
  EXPECT_TRUE(Near(f.At(500, 510), LoadingScreen::kBarColour, 2));
}

TEST_F(LoadingScreenTest, LostDeviceSkipsDrawingAndEscapeDoesNotEndLoading) {
  LoadingScreen screen(*display_);
  screen.stage = 1;
  screen.Draw(0);
  const Frame before = Grab();

  gDevice->SimulateDeviceLoss();
  screen.stage = 3;
  screen.Draw(100);
  // Still the value from stage 1 at 0 percent: the skipped call does not even update progress,
  // which would otherwise be 1.0.
  EXPECT_DOUBLE_EQ(screen.progress, 0.25);
  EXPECT_EQ(Grab().pixels, before.pixels);
  // Reset gets a copy, so the fixture's parameters stay as they are whatever it writes back.
  PresentParameters params = display_->presentParams;
  ASSERT_EQ(gDevice->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  ASSERT_EQ(gDevice->Reset(&params), D3D_OK);

  // Escape while loading: the quit request is taken from the queue and dropped.
  os::PostMessage(display_->window, os::WM_KEYDOWN, os::VK_ESCAPE, 0);
  screen.Draw(10);
  os::Message msg;
  bool quit = false;
  while (os::PeekMessage(msg, true)) quit = quit || msg.message == os::WM_QUIT;
  EXPECT_FALSE(quit);
}

// Counts the frames drawn: each sets the plain-2D states for its picture, and once more
// for its bar.
struct CountingPainter : LoadingPainter {
  int plain2D = 0, bars = 0;
  int Frames() const { return plain2D - bars; }
  void BeginPlain2D() override {
    ++plain2D;
    LoadingPainter::BeginPlain2D();
  }
  void FillRect(Color colour, const Rect& rect) override {
    ++bars;
    LoadingPainter::FillRect(colour, rect);
  }
};

TEST_F(LoadingScreenTest, AFrameThatWouldShowTheSameBarIsNotDrawnAgain) {
  CountingPainter painter;
  LoadingScreen screen(*display_, &painter);
  struct Step {
    int stage, percent;
    bool drawn;
  };
  // At 1024 x 768 one percent of a stage is 1.86 pixels of bar.
  const Step steps[] = {
      {0, 0, true},   {0, 0, false},   {0, 1, true},   {1, 100, true}, {2, 0, false},  // 100 % of one stage is 0 % of the next
      {1, 250, false}, {4, 10, true},  {4, 50, false}, {7, 0, false},  {3, 99, true},
  };
  for (const Step& step : steps) {
    const int before = painter.Frames();
    screen.stage = step.stage;
    screen.Draw(step.percent);
    EXPECT_EQ(painter.Frames() - before, step.drawn ? 1 : 0) << step.stage << " " << step.percent;
  }
  EXPECT_DOUBLE_EQ(screen.progress, 0.2475 + 0.75);
  // What shows is still the picture with the last bar.
  const Frame f = Grab();
  EXPECT_TRUE(Near(f.At(892, 510), LoadingScreen::kBarColour, 2));
  EXPECT_FALSE(Near(f.At(893, 510), LoadingScreen::kBarColour, 40));

  // After a lost device, or when the window was exposed, the same bar is drawn again.
  gDevice->SimulateDeviceLoss();
  screen.Draw(99);
  PresentParameters params = display_->presentParams;
  ASSERT_EQ(gDevice->Reset(&params), D3D_OK);
  const int beforeReset = painter.Frames();
  screen.Draw(99);
  EXPECT_EQ(painter.Frames() - beforeReset, 1);
  os::PostMessage(display_->window, os::WM_PAINT, 0, 0);
  screen.Draw(99);
  screen.Draw(99);
  EXPECT_EQ(painter.Frames() - beforeReset, 2);
}

TEST_F(LoadingScreenTest, APictureMadeAheadIsTheSamePicture) {
  // Decoded and its levels made ahead, only decoded ahead, and made by the screen.
  Frame prepared, decoded, here;
  for (Frame* frame : {&prepared, &decoded, &here}) {
    if (frame != &here) StartDecodingLoadingPicture();
    if (frame == &prepared) StartPreparingLoadingPicture(display_->d3d, display_->adapter, display_->deviceType);
    LoadingScreen screen(*display_);
    ASSERT_NE(screen.picture, nullptr);
    screen.Draw(0);
    *frame = Grab();
  }
  EXPECT_EQ(prepared.pixels, here.pixels);
  EXPECT_EQ(decoded.pixels, here.pixels);
  ExpectPictureCovers(here);
}

TEST_F(LoadingScreenTest, EndingShowsTheFullBar) {
  {
    LoadingScreen screen(*display_);
    // Stage 3 at 10 percent is 0.775, a bar that stops near x = 727. A filled pixel at 894 can
    // therefore only come from the screen's destructor at the end of this block.
    screen.stage = 3;
    screen.Draw(10);
  }
  const Frame f = Grab();
  EXPECT_TRUE(Near(f.At(894, 510), LoadingScreen::kBarColour, 2));
  EXPECT_FALSE(Near(f.At(895, 510), LoadingScreen::kBarColour, 40));
}

// The picture stretched over the screen is drawn once into a render target and copied in
// the frames after; those frames must be the ones the picture drawn anew each time gives,
// byte for byte. Frames are taken both ways, at several stages, around a state change that
// alters the picture, and across a reset to another screen size, in 32 and 16 bits. A
// device that takes only power-of-two textures keeps no copy: that is the direct way.
TEST(LoadingScreenKeptPicture, FramesEqualThePictureDrawnEachTime) {
  struct Run {
    std::vector<std::vector<uint32_t>> frames;
    size_t draws = 0;
  };
  const auto frames = [](Format format, bool keep) {
    Run run;
    struct PowerOfTwoOnly {
      explicit PowerOfTwoOnly(bool on) {
        if (on)
          SetCapsFilter([](Caps& caps) {
            caps.TextureCaps = (caps.TextureCaps | D3DPTEXTURECAPS_POW2) & ~D3DPTEXTURECAPS_NONPOW2CONDITIONAL;
          });
      }
      ~PowerOfTwoOnly() { SetCapsFilter(nullptr); }
    } filter(!keep);
    std::optional<DisplaySetup> display;
    OpenDisplay(display, 800, 600, format);
    if (!display || !gDevice) return run;
    const size_t drawsBefore = gl::Counts(gDevice).draws;
    {
      LoadingScreen screen(*display);
      EXPECT_NE(screen.picture, nullptr);
      const auto show = [&](int stage, int percent) {
        screen.stage = stage;
        screen.Draw(percent);
        run.frames.push_back(GrabPixels(*display));
      };
      show(0, 0);
      show(0, 40);
      show(1, 10);
      // A tint on stage 0 changes the picture: the kept copy is stale.
      gDevice->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF80C0FF);
      gDevice->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
      show(1, 60);
      show(2, 0);
      gDevice->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_CURRENT);
      show(2, 50);
      // Lost, then reset to a smaller screen.
      gDevice->SimulateDeviceLoss();
      screen.Draw(70);
      EXPECT_EQ(gDevice->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
      display->presentParams.BackBufferWidth = 640;
      display->presentParams.BackBufferHeight = 480;
      EXPECT_EQ(gDevice->Reset(&display->presentParams), D3D_OK);
      show(2, 80);
      show(3, 0);
    }
    run.frames.push_back(GrabPixels(*display));  // the full bar as the screen goes
    run.draws = gl::Counts(gDevice).draws - drawsBefore;
    return run;
  };
  for (Format format : {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5}) {
    const Run direct = frames(format, false), kept = frames(format, true);
    ASSERT_EQ(direct.frames.size(), 9u);
    ASSERT_EQ(kept.frames.size(), direct.frames.size());
    for (size_t i = 0; i < direct.frames.size(); ++i)
      EXPECT_TRUE(kept.frames[i] == direct.frames[i]) << "format " << format << " frame " << i;
    // The tint shows, so a stale copy would have been seen.
    EXPECT_NE(direct.frames[3][800 * 100 + 400], direct.frames[2][800 * 100 + 400]);
    // The kept way draws the picture into its target four times (first frame, the tint, its
    // end, the new size) and copies it in every frame: four draws more than drawing anew.
    EXPECT_EQ(kept.draws, direct.draws + 4) << "format " << format;
  }
}

}  // namespace
