// stagewright preview in-process on the offscreen driver, driven by synthetic key events:
// seeking against a run from the start, loop with the music, reload on save, the overlay.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>

#include "preview_driver.h"
#include "support/audio_files.h"
#include "support/rar_fixtures.h"
#include "timeline/timeline.h"

namespace {

using namespace testsupport;
using namespace previewtest;

constexpr int kMaxDiffering = kWidth * kHeight / 200;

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


std::string Cover(uint32_t colour) {
  return "0:00:000 Animate text \"Fade\" int 0 int 20000 int 0 int 0 int " + std::to_string(colour) +
         " keys(0 step 0)\n";
}

TEST(Preview, ReloadShowsAnEditAtTheSameTimeAndKeepsTheLastGoodShowWhileBroken) {
  TempDir dir;
  const fs::path folder = dir / "reload";
  fs::create_directories(folder);
  WriteText(folder / "script.txt", Cover(0xFF0000));
  const std::string broken = "0:00:000 Animate text \"Fade\" int 0 int twenty\n";

  // What build says about the broken script, without its "stagewright: " prefix.
  const fs::path brokenFolder = dir / "broken";
  fs::create_directories(brokenFolder);
  WriteText(brokenFolder / "script.txt", broken);
  const std::string command = std::string("'") + STAGEWRIGHT_PATH + "' build '" + brokenFolder.string() + "' -o '" +
                              (dir / "out").string() + "' 2>'" + (dir / "err.txt").string() + "'";
  ASSERT_NE(std::system(command.c_str()), 0);
  const auto err = ReadBytes(dir / "err.txt");
  std::string buildMessage(err.begin(), err.end());
  for (size_t at = 0; (at = buildMessage.find("stagewright: ", at)) != std::string::npos;)
    buildMessage.erase(at, 13);
  while (!buildMessage.empty() && buildMessage.back() == '\n') buildMessage.pop_back();
  ASSERT_FALSE(buildMessage.empty());

  auto centre = [](PreviewSession& session) {
    const Picture picture = Grab(session);
    return Rgb(picture.At(picture.width / 2, picture.height / 2));
  };
  auto edit = [&](const std::string& text) {
    return [&, text](PreviewSession&) {
      WriteText(folder / "script.txt", text);
      return true;
    };
  };
  auto shows = [&](const std::string& colour, int reloads) {
    return Until([&, colour, reloads](PreviewSession& session) {
      // How soon is for a timed run of the real program, not for this test.
      if (centre(session) != colour) return false;
      EXPECT_EQ(session.State().time, 2000);
      EXPECT_TRUE(session.State().paused);
      EXPECT_EQ(session.State().reloads, reloads);
      EXPECT_EQ(session.State().message, "");
      return true;
    });
  };
  Driver driver;
  driver.Keys({SDLK_SPACE, SDLK_TAB, SDLK_HOME, SDLK_UP, SDLK_UP});
  driver.Add([&](PreviewSession& session) {
    EXPECT_EQ(centre(session), "255 0 0");
    return true;
  });
  driver.Add(edit(Cover(0x00FF00)));
  driver.Add(shows("0 255 0", 1));
  driver.Add(edit(broken));
  driver.Add(Until([&](PreviewSession& session) {
    if (session.State().message.empty()) return false;
    EXPECT_EQ(session.State().message, buildMessage);
    return true;
  }));
  // Some passes later the old show still plays, unchanged.
  for (int i = 0; i < 10; ++i) driver.Add([](PreviewSession&) { return true; });
  driver.Add([&](PreviewSession& session) {
    EXPECT_EQ(centre(session), "0 255 0");
    EXPECT_EQ(session.State().reloads, 1);
    EXPECT_EQ(session.State().time, 2000);
    return true;
  });
  // A version that builds but does not load: the player's message, the last good show again.
  driver.Add(edit("0:00:000 Animate text \"Nope\" int 0 int 20000 int 0 int 0\n"));
  driver.Add(Until([&](PreviewSession& session) {
    return session.State().message.rfind("script.txt: line 1: Unsupported effect \"Nope\" (did you mean \"Noise\"?)", 0) ==
           0;
  }));
  driver.Add([&](PreviewSession& session) {
    EXPECT_EQ(centre(session), "0 255 0");
    EXPECT_EQ(session.State().reloads, 1);
    EXPECT_EQ(session.State().time, 2000);
    return true;
  });
  driver.Add(edit(Cover(0x0000FF)));
  driver.Add(shows("0 0 255", 2));
  EXPECT_EQ(driver.Run(folder), 0);
  EXPECT_TRUE(driver.Finished());
}

TEST(Preview, LoopRepeatsWithTheMusicInStepAndSyncStillCorrectsDrift) {
  TempDir dir;
  const fs::path folder = dir / "loop";
  fs::create_directories(folder);
  WriteBytes(folder / "clicks.wav", ClickWav(44100, 12000, 500));
  WriteText(folder / "music.txt", (folder / "clicks.wav").string());
  WriteText(folder / "script.txt", "0:00:000 Animate text \"Fade\" int 0 int 12000 int 0 int 0 int 0 keys(0 step 0)\n");

  auto apart = [](PreviewSession& session) { return std::abs(session.ClockTime() - session.MusicPosition()); };
  // In step: the silent test driver reports its position in steps that lag when the machine
  // is busy, so "in step" allows 200 ms; the drift put in below is 600 ms.
  constexpr int kInStep = 200;
  int32_t loopStart = -1, loopEnd = -1, driftBefore = 0;
  Driver driver;
  driver.Keys({SDLK_TAB, SDLK_a});
  // Six seconds on, while playing: the end of the loop.
  driver.Keys({SDLK_UP, SDLK_UP, SDLK_UP, SDLK_UP, SDLK_UP, SDLK_UP, SDLK_b});
  driver.Add([&](PreviewSession& session) {
    EXPECT_TRUE(session.State().loopStart && session.State().loopEnd);
    if (!session.State().loopStart || !session.State().loopEnd) return false;
    loopStart = *session.State().loopStart;
    loopEnd = *session.State().loopEnd;
    EXPECT_LT(loopStart, 200);
    EXPECT_GE(loopEnd, loopStart + 6000);
    return true;
  });
  // At the end it went back to the start, music too.
  driver.Add(Until([&](PreviewSession& session) { return session.State().time < loopStart + 500; }));
  driver.Add(Until([&](PreviewSession& session) {
    if (session.MusicPosition() < loopStart + 500) return false;
    EXPECT_LE(apart(session), kInStep) << "clock " << session.ClockTime() << ", music " << session.MusicPosition();
    // The clock jumps 600 ms ahead of the music.
    TheDemoClock().base.fetch_sub(600);
    return true;
  }));
  driver.Add(Until([&](PreviewSession& session) {
    if (session.MusicPosition() < loopStart + 4500) return false;
    driftBefore = apart(session);
    return true;
  }));
  // The sync 5 s after the loop's start puts the clock back in step.
  driver.Add(Until([&](PreviewSession& session) {
    if (session.MusicPosition() < loopStart + 5300) return false;
    EXPECT_LE(apart(session), kInStep) << "clock " << session.ClockTime() << ", music " << session.MusicPosition();
    return true;
  }));
  // Round again, never past the loop's end.
  driver.Add(Until([&](PreviewSession& session) {
    EXPECT_LE(session.State().time, loopEnd + 50);
    return session.State().time < loopStart + 500;
  }));
  driver.Add(Until([&](PreviewSession& session) {
    if (session.MusicPosition() < loopStart + 300) return false;
    EXPECT_LE(apart(session), kInStep) << "clock " << session.ClockTime() << ", music " << session.MusicPosition();
    return true;
  }));
  EXPECT_EQ(driver.Run(folder), 0);
  EXPECT_TRUE(driver.Finished());
  EXPECT_GT(driftBefore, 2 * kInStep) << "the drift was not there before the sync";
}

TEST(Preview, OverlayHidesPictureSavesWithoutItAndSpeedScalesTime) {
  TempDir dir;
  const fs::path folder = dir / "overlay";
  WriteSeekDemo(folder);
  constexpr int kW = 640, kH = 360;
  Picture with, without;
  int32_t from = 0;
  Clock::time_point started;
  Driver driver;
  driver.Keys({SDLK_SPACE, SDLK_HOME, SDLK_UP, SDLK_RIGHT});  // paused at 1.033 s: grey, red and blue
  driver.Add([&](PreviewSession& session) {
    with = Grab(session);
    if (const char* path = std::getenv("CORVALITH_PREVIEW_SCREENSHOT"))
      stbi_write_png(path, with.width, with.height, 3, with.rgb.data(), with.width * 3);
    return true;
  });
  driver.Keys({SDLK_TAB, SDLK_s});
  driver.Add([&](PreviewSession& session) {
    without = Grab(session);
    EXPECT_FALSE(session.State().overlay);
    EXPECT_EQ(session.State().pictures.size(), 1u);
    return true;
  });
  // A quarter speed: the music stops, the show moves at a quarter of real time.
  driver.Keys({SDLK_1, SDLK_SPACE});
  driver.Add([&](PreviewSession& session) {
    from = session.State().time;
    started = Clock::now();
    return true;
  });
  driver.Add(Until([&](PreviewSession& session) {
    const double real = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    if (real < 800) return false;
    const double shown = session.State().time - from;
    EXPECT_NEAR(shown / real, 0.25, 0.08) << shown << " ms of show in " << real << " ms";
    EXPECT_EQ(session.State().speed, 0.25);
    return true;
  }));
  // Escape ends the preview at once.
  driver.Add([](PreviewSession&) {
    Press(SDLK_ESCAPE);
    return true;
  });
  driver.Add([](PreviewSession&) {
    ADD_FAILURE() << "still running after Escape";
    return true;
  });
  EXPECT_EQ(driver.Run(folder, kW, kH), 0);
  ASSERT_EQ(with.width, kW);
  ASSERT_EQ(without.width, kW);

  // The overlay's panel hangs from the top left corner (upright: not from the bottom); the
  // lower half of the picture is the show alone.
  int top = 0, bottom = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) (y < kH / 2 ? top : bottom) += Rgb(with.At(x, y)) != Rgb(without.At(x, y));
  EXPECT_GT(top, kW * kH / 8);
  EXPECT_EQ(bottom, 0);
  EXPECT_NE(Rgb(with.At(10, 10)), Rgb(without.At(10, 10)));

  // The saved picture is the show without the overlay.
  ASSERT_TRUE(fs::exists(dir / "preview-0-01-033.png"));
  int w = 0, h = 0, channels = 0;
  std::unique_ptr<uint8_t, void (*)(void*)> png(stbi_load((dir / "preview-0-01-033.png").c_str(), &w, &h, &channels, 3),
                                                stbi_image_free);
  ASSERT_TRUE(png);
  Picture saved{w, h, std::vector<uint8_t>(png.get(), png.get() + size_t(w) * h * 3)};
  EXPECT_EQ(Differing(saved, without), 0);
}

}  // namespace
