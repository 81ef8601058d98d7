#pragma once
// The picture with a progress bar shown while the show loads. One bar covers all four
// loading stages, a quarter each; every drawing is a whole presented frame, followed by
// the window messages so that the window stays responsive.
#include <array>
#include <cstdint>

#include "datastore/progress.h"
#include "platform/gfx/device.h"

class DisplaySetup;

// The 2D drawing the loading screen needs: the plain-2D states before the picture, the
// restoring states after it, and a solid rectangle ((x0, y0) inclusive to (x1, y1)
// exclusive, in pixels). The default does it with the device directly.
class LoadingPainter {
 public:
  virtual ~LoadingPainter() = default;
  virtual void BeginPlain2D();
  virtual void EndPlain2D();
  virtual void FillRect(gfx::Color colour, const gfx::Rect& rect);
};

class LoadingScreen : public ProgressSink {
 public:
  // Colour of the bar.
  static constexpr gfx::Color kBarColour = 0xFFFFC834;

  // Makes the built-in picture into a texture on the display's device (null on failure).
  explicit LoadingScreen(DisplaySetup& display, LoadingPainter* painter = nullptr);
  // Shows the full bar once more when there is a picture, then frees it.
  ~LoadingScreen() override;
  LoadingScreen(const LoadingScreen&) = delete;
  LoadingScreen& operator=(const LoadingScreen&) = delete;

  // Draws the picture and the bar for percent (0 to 100) of the current stage's work; a
  // frame that would show what the last presented one shows is not drawn again.
  void Draw(int percent) override;

  // Current loading stage, 0 to 3.
  int32_t stage = 0;
  // Fraction of all loading done at the last drawing.
  double progress = 0;
  gfx::Texture* picture = nullptr;

 private:
  // What the last presented frame showed: the screen's size and where the bar ends (at its
  // start when there is none). `valid` is false when nothing is known to be on screen.
  struct Shown {
    bool valid = false;
    uint32_t width = 0, height = 0;
    int barEnd = 0;
    bool operator==(const Shown&) const = default;
  };

  // What drawing the picture depends on besides the picture and the screen: every render
  // state and the states of stage 0 (the ones after it are off when the picture is kept).
  struct DrawingStates {
    std::array<uint32_t, gfx::kRenderStateCount> render{};
    std::array<uint32_t, gfx::kStageStateCount> stage0{};
    bool operator==(const DrawingStates&) const = default;
  };
  // The picture as stretched over the screen, drawn once into a render target of the
  // screen's size and format. A frame with the same states copies it pixel for pixel, which
  // costs far less than sampling the picture again; a frame with other states draws it anew.
  struct Stretched {
    gfx::Texture* target = nullptr;
    gfx::SurfaceDesc screen;  // of the render target it stands for
    DrawingStates states;     // what it was drawn with
    bool drawn = false;
  };

  // Puts the stretched picture on the render target from the kept copy, drawing that copy
  // first when it is missing or stale; false (nothing drawn) when no copy can be kept.
  bool CopyStretchedPicture(uint32_t width, uint32_t height);
  bool DrawStretchedPicture(uint32_t width, uint32_t height);
  void ReleaseStretchedPicture();
  void DispatchMessages();

  DisplaySetup& display_;
  Shown shown_;
  Stretched stretched_;
  LoadingPainter ownPainter_;
  LoadingPainter* painter_;
};

// Starts decoding the built-in picture on a worker thread, so that it is ready when the
// screen is made after the device, which takes longer to open. A screen made without it
// decodes the picture itself.
void StartDecodingLoadingPicture();
// Gives that worker the caps of the adapter the device will be made on, so that it makes
// the picture's texture levels too. The screen makes them itself when the worker had not
// begun them by the time the screen is made, or when its device plans the texture otherwise.
void StartPreparingLoadingPicture(gfx::Direct3D* d3d, uint32_t adapter, gfx::DevType type);

// The one instance, alive from the first loading stage to the end of the last. The
// painter (null: the screen's own) must outlive it.
extern LoadingScreen* gLoadingScreen;
void CreateLoadingScreen(LoadingPainter* painter = nullptr);
void DestroyLoadingScreen();
