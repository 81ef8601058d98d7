// stagewright preview in-process on the offscreen driver, driven by synthetic key events:
// seeking against a run from the start, loop with the music, reload on save, the overlay.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>

#include "datastore/data_files.h"
#include "datastore/data_files_instance.h"
#include "demo_check.h"
#include "display/display_setup.h"
#include "preview.h"
#include "shell/demo_clock.h"
#include "shell/frame_loop.h"
#include "support/audio_files.h"
#include "support/rar_fixtures.h"
#include "timeline/timeline.h"

namespace {

using namespace testsupport;
using stagewright::PreviewSession;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 160, kHeight = 120;
// The sample demo test's tolerances: a pixel differs beyond 24 in some channel, a frame
// beyond 0.5 % of such pixels.
constexpr int kTolerance = 24;
constexpr int kMaxDiffering = kWidth * kHeight / 200;

struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  const uint8_t* At(int x, int y) const { return &rgb[(size_t(y) * width + x) * 3]; }
};

// Pixels farther apart than the tolerance.
int Differing(const Picture& a, const Picture& b) {
  if (a.width != b.width || a.height != b.height) return a.width * a.height + 1;
  int count = 0;
  for (size_t i = 0; i < a.rgb.size(); i += 3) {
    int diff = 0;
    for (int c = 0; c < 3; ++c) diff = std::max(diff, std::abs(int(a.rgb[i + c]) - int(b.rgb[i + c])));
    count += diff > kTolerance;
  }
  return count;
}

std::string Rgb(const uint8_t* p) {
  return std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]);
}

void Press(SDL_Keycode key) {
  SDL_Event event{};
  event.type = SDL_KEYDOWN;
  event.key.keysym.sym = key;
  SDL_PushEvent(&event);
  event.type = SDL_KEYUP;
  SDL_PushEvent(&event);
}

// A list of steps run one a pass: each returns true once done, and the next runs on a later
// pass (keys pressed in a step are handled before the next frame). The preview ends after
// the last step, or after `limit` of real time.
class Driver {
 public:
  using Step = std::function<bool(PreviewSession&)>;
  void Add(Step step) { steps_.push_back(std::move(step)); }
  void Keys(std::vector<SDL_Keycode> keys) {
    Add([keys](PreviewSession&) {
      for (SDL_Keycode key : keys) Press(key);
      return true;
    });
    Add([](PreviewSession&) { return true; });  // the pass that handles them
  }
  int Run(const fs::path& input, std::chrono::seconds limit = std::chrono::seconds(40)) {
    stagewright::PreviewOptions options;
    options.input = input.string();
    options.width = kWidth;
    options.height = kHeight;
    options.pictureFolder = input.parent_path().string();
    const auto start = Clock::now();
    options.onPass = [&](PreviewSession& session) {
      if (Clock::now() - start > limit) {
        ADD_FAILURE() << "the preview ran out of time at step " << next_;
        return false;
      }
      if (next_ < steps_.size() && steps_[next_](session)) ++next_;
      return next_ < steps_.size();
    };
    return stagewright::RunPreview(options);
  }
  size_t done() const { return next_; }

 private:
  std::vector<Step> steps_;
  size_t next_ = 0;
};

Picture Grab(PreviewSession& session) {
  Picture picture;
  picture.rgb = session.Picture(picture.width, picture.height);
  return picture;
}

// Grey under everything; red covering more and more from 0.2 s to 3.5 s but switched off
// from 1.5 s to 2.5 s; blue over it, fading away from 1.0 s to 3.0 s. The show ends at 4 s.
void WriteSeekDemo(const fs::path& folder) {
  fs::create_directories(folder);
  std::ofstream script(folder / "script.txt");
  script << "0:00:000 Animate text \"Fade\" int 0 int 4000 int 0 int 3 int 2105376 keys(0 step 0)\n"
            "0:00:200 Animate text \"Fade\" int 0 int 3300 int 0 int 2 int 16711680 keys(0 linear 1, 3300 linear 0)\n"
            "0:01:000 Animate text \"Fade\" int 0 int 2000 int 0 int 1 int 255 keys(0 linear 0.2, 2000 linear 1)\n"
            "0:01:500 EnableChannel int 2 int 0\n"
            "0:02:500 EnableChannel int 2 int 1\n";
}

// The frames of a run from the start in fixed steps of 1/30 s, as the player's dump takes
// them: frame k shows time k * 1000 / 30.
std::map<int, Picture> DumpFromStart(const fs::path& folder, const std::vector<int>& frames) {
  stagewright::DataFileSet files;
  EXPECT_EQ(stagewright::ReadDemoInput(folder.string(), files), 0);
  std::map<int, Picture> pictures;
  stagewright::CheckOptions options;
  options.width = kWidth;
  options.height = kHeight;
  options.afterLoad = [&] {
    ConnectTargetClearSwitch();
    gDataFiles->Clear();
    TheFrameLoopState() = FrameLoopState{};
    TheDemoClock().Start(30);
    const int last = *std::max_element(frames.begin(), frames.end());
    for (int frame = 0; frame <= last; ++frame) {
      ASSERT_TRUE(DrawFrame());
      if (std::find(frames.begin(), frames.end(), frame) == frames.end()) continue;
      Picture& picture = pictures[frame];
      gfx::Surface* front = gDisplaySetup->GrabFrontBuffer();
      gfx::SurfaceDesc desc;
      front->GetDesc(&desc);
      gfx::LockedRect locked;
      ASSERT_FALSE(gfx::Failed(front->LockRect(&locked, nullptr, gfx::D3DLOCK_READONLY)));
      picture.width = int(desc.Width);
      picture.height = int(desc.Height);
      for (uint32_t y = 0; y < desc.Height; ++y)
        for (uint32_t x = 0; x < desc.Width; ++x) {
          const uint8_t* p = static_cast<const uint8_t*>(locked.pBits) + size_t(y) * locked.Pitch + x * 4;
          picture.rgb.insert(picture.rgb.end(), {p[2], p[1], p[0]});
        }
      front->UnlockRect();
    }
    SetTargetClearSwitch(nullptr);
  };
  const auto report = stagewright::CheckDemo(std::move(files), options);
  EXPECT_TRUE(report.ok) << report.error;
  return pictures;
}

TEST(Preview, SeekingGivesTheFramesOfARunFromTheStart) {
  TempDir dir;
  const fs::path folder = dir / "seek";
  WriteSeekDemo(folder);

  // Key presses and the frame of the 30 fps grid each arrives at, all while paused.
  struct Move {
    std::vector<SDL_Keycode> keys;
    int frame;
    const char* what;
  };
  const std::vector<Move> moves = {
      {{SDLK_HOME}, 0, "the start"},
      {{SDLK_RIGHT, SDLK_RIGHT, SDLK_RIGHT}, 3, "three steps forward, before red starts"},
      {{SDLK_UP}, 33, "1 s forward, across the start of blue"},
      {{SDLK_PAGEUP, SDLK_PAGEDOWN, SDLK_UP, SDLK_UP}, 93, "past the end of blue, red on again"},
      {{SDLK_DOWN}, 63, "1 s back, red switched off"},
      {{SDLK_LEFT}, 62, "one step back"},
      {{SDLK_DOWN, SDLK_UP, SDLK_DOWN}, 32, "back, forward and back again"},
      {{SDLK_RIGHT}, 33, "one step forward to a moment seen before"},
  };
  std::vector<int> frames;
  std::vector<Picture> got;
  std::vector<int32_t> times;
  Driver driver;
  driver.Keys({SDLK_SPACE, SDLK_TAB});  // pause, overlay off
  for (const Move& move : moves) {
    driver.Keys(move.keys);
    frames.push_back(move.frame);
    driver.Add([&](PreviewSession& session) {
      EXPECT_TRUE(session.State().paused);
      times.push_back(session.State().time);
      got.push_back(Grab(session));
      return true;
    });
  }
  EXPECT_EQ(driver.Run(folder), 0);
  ASSERT_EQ(got.size(), moves.size());

  const auto want = DumpFromStart(folder, frames);
  for (size_t i = 0; i < moves.size(); ++i) {
    SCOPED_TRACE(moves[i].what);
    EXPECT_EQ(times[i], moves[i].frame * 1000 / 30);
    const Picture& reference = want.at(moves[i].frame);
    EXPECT_LE(Differing(got[i], reference), kMaxDiffering)
        << "centre: got " << Rgb(got[i].At(kWidth / 2, kHeight / 2)) << ", want "
        << Rgb(reference.At(kWidth / 2, kHeight / 2));
  }
  // The moments differ from one another, so a seek that went nowhere would show.
  EXPECT_GT(Differing(want.at(3), want.at(33)), kMaxDiffering);
  EXPECT_GT(Differing(want.at(62), want.at(93)), kMaxDiffering);
}

}  // namespace
