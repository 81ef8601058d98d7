// The demo clock: fixed steps, real time, pause and resume.
#include <gtest/gtest.h>

#include <vector>

#include "platform/os/clock.h"
#include "shell/demo_clock.h"

namespace {

class ClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    os::SetPerformanceCounterSource([this] { return counter; }, 1000000);
  }
  void TearDown() override { os::SetPerformanceCounterSource(nullptr); }
  void AdvanceMs(uint64_t ms) { counter += ms * 1000; }
  uint64_t counter = 5'000'000'000ull;  // well past zero, as on a running machine
};

TEST_F(ClockTest, FixedStepAdvancesOneFramePerReadWhateverTheCounter) {
  DemoClock clock;
  clock.Start(30);
  std::vector<int32_t> times;
  for (int i = 0; i < 7; ++i) {
    times.push_back(clock.Read());
    if (i == 2) clock.TogglePause();  // ignored in this mode
  }
  EXPECT_EQ(times, (std::vector<int32_t>{0, 33, 66, 100, 133, 166, 200}));
}

TEST_F(ClockTest, PauseFreezesAndResumesWithoutAJump) {
  DemoClock clock;
  std::vector<bool> music;
  clock.SetPauseListener([&](bool paused) { music.push_back(paused); });
  clock.Start(0);
  EXPECT_EQ(clock.Read(), 0);
  AdvanceMs(1500);
  EXPECT_EQ(clock.Read(), 1500);
  AdvanceMs(20);  // not read before pausing: the frozen time is the last read
  clock.TogglePause();
  AdvanceMs(10000);
  EXPECT_EQ(clock.Read(), 1500);
  clock.TogglePause();
  EXPECT_EQ(clock.Read(), 1500);
  AdvanceMs(40);
  EXPECT_EQ(clock.Read(), 1540);
  EXPECT_EQ(music, (std::vector<bool>{true, false}));
}

TEST_F(ClockTest, BaseRewrittenFromOutsideMovesTheTime) {
  DemoClock clock;
  clock.Start(0);
  AdvanceMs(1000);
  clock.base = clock.base - 250;
  EXPECT_EQ(clock.Read(), 1250);
}

}  // namespace
