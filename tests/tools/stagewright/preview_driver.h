#pragma once
// Driving stagewright preview in-process on the offscreen driver: synthetic key and mouse
// events, steps run one a pass, pictures of the screen, and the frames of a run from the start
// to compare them with.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "datastore/data_files.h"
#include "datastore/data_files_instance.h"
#include "demo_check.h"
#include "display/display_setup.h"
#include "preview.h"
#include "resources/target.h"
#include "shell/demo_clock.h"
#include "shell/frame_loop.h"
#include "timeline/timeline.h"

namespace previewtest {

using stagewright::PreviewSession;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 160, kHeight = 120;  // the tests' usual window
// The sample demo test's tolerances: a pixel differs beyond 24 in some channel, a frame
// beyond 0.5 % of such pixels.
constexpr int kTolerance = 24;

struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  const uint8_t* At(int x, int y) const { return &rgb[(size_t(y) * width + x) * 3]; }
};

// Pixels farther apart than the tolerance.
inline int Differing(const Picture& a, const Picture& b) {
  if (a.width != b.width || a.height != b.height) return a.width * a.height + 1;
  int count = 0;
  for (size_t i = 0; i < a.rgb.size(); i += 3) {
    int diff = 0;
    for (int c = 0; c < 3; ++c) diff = std::max(diff, std::abs(int(a.rgb[i + c]) - int(b.rgb[i + c])));
    count += diff > kTolerance;
  }
  return count;
}

inline std::string Rgb(const uint8_t* p) {
  return std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]);
}

inline void Press(SDL_Keycode key) {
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
  int Run(const fs::path& input, int width = kWidth, int height = kHeight,
          std::chrono::seconds limit = std::chrono::seconds(40)) {
    stagewright::PreviewOptions options;
    options.input = input.string();
    options.width = uint32_t(width);
    options.height = uint32_t(height);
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
  // Whether every step ran.
  bool Finished() const { return next_ == steps_.size(); }

 private:
  std::vector<Step> steps_;
  size_t next_ = 0;
};

inline Picture Grab(PreviewSession& session) {
  Picture picture;
  picture.rgb = session.Picture(picture.width, picture.height);
  return picture;
}


// The frames of a run from the start in fixed steps of 1/30 s, as the player's dump takes
// them: frame k shows time k * 1000 / 30.
inline std::map<int, Picture> DumpFromStart(const fs::path& folder, const std::vector<int>& frames,
                                           int width = kWidth, int height = kHeight) {
  stagewright::DataFileSet files;
  EXPECT_EQ(stagewright::ReadDemoInput(folder.string(), files), 0);
  std::map<int, Picture> pictures;
  stagewright::CheckOptions options;
  options.width = uint32_t(width);
  options.height = uint32_t(height);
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

// Waits (pass after pass) until ready says so.
inline Driver::Step Until(std::function<bool(PreviewSession&)> ready) {
  return ready;
}

inline void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace previewtest
