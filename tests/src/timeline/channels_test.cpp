// Commands acting on effects, channels and render targets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <string>
#include <vector>

#include "platform/os/clock.h"
#include "platform/os/log.h"
#include "support/script_writer.h"
#include "timeline/commands.h"
#include "timeline/timeline.h"

using namespace testsupport;

namespace {

// What the recording effects did, in order.
std::vector<std::string> events;

// These tests feed hand-built script records to a Timeline and check what the commands do to the
// channel table, the live effects and the clear switch. The recording effect adds a line to the
// shared event list for each call, so whole sequences can be compared. Load creates the effects,
// RunDueCommands puts them on channels and changes them, and DrawChannels renders or finishes
// them. The channel table and effect registry outlive a single test, so the fixture resets the one
// and empties the other. The final test checks the music correction alone, on a fake counter.
class RecordingEffect : public Effect {
 public:
  // Animate's five leading parameters are gone by now, so the first one here is the record's
  // label. Every record for this effect must therefore carry one.
  explicit RecordingEffect(const ParamList& params) : name(params[0].text) {}
  // Recorded apart from the release, so a test can tell an effect that has merely finished from
  // one that is destroyed.
  ~RecordingEffect() override { events.push_back(name + " deleted"); }
  void Render(int32_t localTime) override {
    // The target is read at each draw, so a later change of target shows in the next line.
    events.push_back(name + " render " + std::to_string(localTime) + " into " + std::to_string(target));
  }
  void SetValue(int32_t which, int32_t value) override {
    events.push_back(name + " value " + std::to_string(which) + "=" + std::to_string(value));
  }
  void ReleaseStates() override { events.push_back(name + " release"); }
  std::string name;
};

const RegisterEffect<RecordingEffect> registerTest("Test");
// For an effect with this name the Animate log line also shows the effect's first own parameter,
// as in "Scene city". CommandDescriptions relies on that.
const RegisterEffect<RecordingEffect> registerScene("Scene");

// Animate: effect, lead-in, duration, target, channel, then the effect's own parameters.
ByteVector AnimateRecord(int32_t time, const std::string& effect, int32_t leadIn, int32_t duration, int32_t target,
                    int32_t channel, const std::string& label) {
  return ScriptRecord(kAnimate, time,
                      {TextParam(effect), IntParam(leadIn), IntParam(duration), IntParam(target), IntParam(channel),
                       TextParam(label)});
}

class ChannelTest : public ::testing::Test {
 protected:
  // One test releases the channel table, so each set-up has to provide a fresh one.
  void SetUp() override {
    ResetChannelTable();
    events.clear();
  }
  void TearDown() override {
    // Destroying the commands deletes their effects. Any left over would be counted among the live
    // effects of the next test.
    timeline.DestroyAll();
    // A test's switch may hold a reference to one of its local variables, so it must not stay
    // installed.
    SetTargetClearSwitch(nullptr);
  }
  void Load(const std::vector<ByteVector>& records) {
    // Loading already creates the effects; running an Animate command later only puts its effect
    // on a channel.
    timeline.LoadScript(Concat(records));
    timeline.Rewind();
  }
  Timeline timeline;
};

// The lead-in moves the start back but not the end: "top" starts at 10000 - 500 = 9500 and ends at
// 10000 + 2000 = 12000. Its local time is thus 500 on the first draw and 2499 at 11999. "under"
// has no lead-in and lasts until 15000.
TEST_F(ChannelTest, AnimateTimesItsEffectAndDrawsChannelsSevenDownToZero) {
  Load({AnimateRecord(10000, "Test", 500, 2000, 0, 0, "top"), AnimateRecord(10000, "Test", 0, 5000, 3, 1, "under")});
  EXPECT_EQ(EffectRegistry::Instance().Live().size(), 2u);
  timeline.RunDueCommands(10000);
  ASSERT_TRUE(AnyChannelActive());
  DrawChannels(10000);
  DrawChannels(11999);
  EXPECT_EQ(events, (std::vector<std::string>{"under render 0 into 3", "top render 500 into 0", "under render 1999 into 3",
                                             "top render 2499 into 0"}));
  events.clear();
  // At its end time the effect is finished once, not drawn, and leaves its channel.
  DrawChannels(12000);
  DrawChannels(12001);
  EXPECT_EQ(events, (std::vector<std::string>{"under render 2000 into 3", "top release", "under render 2001 into 3"}));
  EXPECT_EQ(Channels()[0].effect, nullptr);
  EXPECT_FALSE(Channels()[0].active);
  EXPECT_TRUE(AnyChannelActive());
  // This is the end time of "under", so the last occupied channel becomes empty.
  DrawChannels(15000);
  EXPECT_FALSE(AnyChannelActive());
  // Finished effects stay alive until their commands are destroyed.
  EXPECT_EQ(events.back(), "under release");
  timeline.DestroyAll();
  EXPECT_EQ(EffectRegistry::Instance().Live().size(), 0u);
  EXPECT_EQ(events.back(), "under deleted");
}

// Lead-in and duration are any 32-bit values; the start and end times wrap around rather
// than overflow (INT32_MIN as lead-in once negated out of range before the add).
TEST_F(ChannelTest, ExtremeLeadInsAndDurationsWrap) {
  // The start is time - leadIn and the end is time + duration. For "a" both wrap, which leaves the
  // end one below the start.
  Load({AnimateRecord(10000, "Test", INT32_MIN, INT32_MAX, 0, 0, "a"), AnimateRecord(-5, "Test", INT32_MAX, 1, 0, 1, "b")});
  const auto& live = EffectRegistry::Instance().Live();
  ASSERT_EQ(live.size(), 2u);
  std::vector<std::pair<int32_t, int32_t>> times;
  for (const Effect* effect : live) times.emplace_back(effect->startTime, effect->endTime);
  // Sorting removes any dependence on the order in which the registry keeps its effects.
  std::sort(times.begin(), times.end());
  // 10000 - INT32_MIN and 10000 + INT32_MAX modulo 2^32; -5 - INT32_MAX wraps to INT32_MAX - 3.
  EXPECT_EQ(times, (std::vector<std::pair<int32_t, int32_t>>{{INT32_MIN + 10000, INT32_MIN + 9999}, {INT32_MAX - 3, -4}}));
}

TEST_F(ChannelTest, CommandDescriptions) {
  os::LogCapture log;
  // Eight commands produce six log lines: the Animate for channel 8 and the SetValue write none.
  // The 5 given to the second EnableChannel counts as true.
  Load({
      AnimateRecord(10000, "Scene", 0, 100, 0, 2, "city"),
      AnimateRecord(10000, "Test", 0, 100, 0, 8, "no channel"),
      ScriptRecord(kEnableChannel, 10000, {IntParam(3), IntParam(0)}),
      ScriptRecord(kEnableChannel, 10000, {IntParam(3), IntParam(5)}),
      ScriptRecord(kEnableClear, 10000, {IntParam(2), IntParam(0)}),
      ScriptRecord(kSetTarget, 10000, {IntParam(2), IntParam(4)}),
      ScriptRecord(kSetValue, 10000, {IntParam(2), IntParam(1), IntParam(9)}),
      ScriptRecord(kScript, 10000, {TextParam("hello")}),
  });
  timeline.RunDueCommands(10000);
  EXPECT_EQ(log.Text(),
            "   Command: @0:10:000 Animate( Scene city ) on chn 2\r\n"
            "   Command: @0:10:000 EnableChannel( 3, false )\r\n"
            "   Command: @0:10:000 EnableChannel( 3, true )\r\n"
            "   Command: @0:10:000 EnableClear( 2, false )\r\n"
            "   Command: @0:10:000 SetTarget( 4 ) on chn 2\r\n"
            "   Command: @0:10:000 Script( hello )\r\n");
  // Channel 8 is out of range: no effect was made for it.
  EXPECT_EQ(EffectRegistry::Instance().Live().size(), 1u);
  // SetTarget ran after Animate and replaced the target 0 from its record.
  EXPECT_EQ(Channels()[2].effect->target, 4);
  EXPECT_EQ(events, std::vector<std::string>{"city value 1=9"});
  // Channel 3 was enabled but has no effect, so it does not count as active.
  for (int i = 0; i < kChannelCount; ++i) EXPECT_EQ(Channels()[i].active, i == 2) << i;
}

TEST_F(ChannelTest, UnsupportedEffectStopsLoadingWithItsMessage) {
  // "Scene" is registered and "scene" is not, so the first name shows that the lookup is
  // case-sensitive.
  for (const char* name : {"scene", "Nothing", ""}) {
    Timeline failing;
    try {
      failing.LoadScript(Concat({ScriptRecord(kScript, 0, {TextParam("before")}), AnimateRecord(0, name, 0, 1, 0, 0, "")}));
      ADD_FAILURE() << "no error for " << name;
    } catch (const std::exception& error) {
      EXPECT_EQ(std::string(error.what()), std::string("Unsupported effect \"") + name + "\"");
    }
    // The command read before the error stays in the timeline; the failing one was not added.
    EXPECT_EQ(failing.size(), 1u);
    failing.DestroyAll();
  }
  EXPECT_EQ(EffectRegistry::Instance().Live().size(), 0u);
}

TEST_F(ChannelTest, DisabledChannelKeepsItsEffectUntilReenabled) {
  Load({AnimateRecord(0, "Test", 0, 5000, 0, 1, "fx"), ScriptRecord(kEnableChannel, 1000, {IntParam(1), IntParam(0)}),
        ScriptRecord(kEnableChannel, 6000, {IntParam(1), IntParam(1)})});
  // Runs both the Animate due at 0 and the switch-off due at 1000, so the effect is never drawn.
  timeline.RunDueCommands(1000);
  DrawChannels(5500);
  EXPECT_TRUE(events.empty());
  // The effect ended at 5000, but only drawing finishes it. While its channel is off it is neither
  // released nor removed, and the channel still counts as active.
  EXPECT_TRUE(AnyChannelActive());
  timeline.RunDueCommands(6000);
  // The first draw after re-enabling finds the effect past its end and releases it without
  // rendering.
  DrawChannels(6000);
  EXPECT_EQ(events, std::vector<std::string>{"fx release"});
  EXPECT_FALSE(AnyChannelActive());
  // The channel's effect is gone: later SetValue and SetTarget change nothing.
  SetValue(7000, ParamList({ScriptValue::FromInt(1), ScriptValue::FromInt(1), ScriptValue::FromInt(1)})).Execute();
  EXPECT_EQ(events.size(), 1u);
}

TEST_F(ChannelTest, DeviceResetReleasesEveryLiveEffectAndDeletedEffectsLeaveChannels) {
  Load({AnimateRecord(0, "Test", 0, 100, 0, 0, "shown"), AnimateRecord(50, "Test", 0, 100, 0, 1, "waiting")});
  // Only "shown" gets onto a channel, since "waiting" is due at 50. Both must still be released,
  // because the release goes through the live effects and not the channels.
  timeline.RunDueCommands(0);
  ReleaseAllEffects();
  std::sort(events.begin(), events.end());
  EXPECT_EQ(events, (std::vector<std::string>{"shown release", "waiting release"}));
  // An effect destroyed while on a channel takes itself off it.
  timeline.DestroyAll();
  EXPECT_FALSE(AnyChannelActive());
  EXPECT_EQ(Channels()[0].effect, nullptr);
  // Once the table is released, destruction finds no channel at all.
  Load({AnimateRecord(0, "Test", 0, 100, 0, 0, "late")});
  timeline.RunDueCommands(0);
  ReleaseChannelTable();
  EXPECT_FALSE(AnyChannelActive());
  // Drawing must also cope with a table that has been released.
  DrawChannels(10);
  timeline.DestroyAll();
  EXPECT_EQ(events.back(), "late deleted");
}

// Index 9 arrives unchanged: the command does not check the range but leaves that to the switch.
TEST_F(ChannelTest, EnableClearGoesThroughTheTargetSwitch) {
  std::vector<std::pair<int, bool>> calls;
  SetTargetClearSwitch([&](int32_t index, bool clear) { calls.emplace_back(index, clear); });
  Load({ScriptRecord(kEnableClear, 0, {IntParam(1), IntParam(0)}), ScriptRecord(kEnableClear, 0, {IntParam(9), IntParam(1)})});
  timeline.RunDueCommands(0);
  EXPECT_EQ(calls, (std::vector<std::pair<int, bool>>{{1, false}, {9, true}}));
}

// With 1000 counts per ms the clock reads counter / 1000 - base, so 6100 - 1000 = 5100. Against
// music at 5000 the gap is exactly 100 and nothing changes; at 4999 it is 101, which is added to
// the base, and the clock then reads 4999.
TEST(SyncWithMusic, CorrectsOnlyBeyondOneHundredMilliseconds) {
  uint64_t counter = 0;
  os::SetPerformanceCounterSource([&] { return counter; }, 1000000);
  ClockBase clock;
  clock.countsPerMs = 1000;
  clock.base = 1000;
  os::LogCapture log;
  counter = 6100 * 1000;  // the demo clock reads 5100
  SyncWithMusic(clock, 5000);
  EXPECT_EQ(clock.base, 1000);
  EXPECT_EQ(log.Text(), "");
  SyncWithMusic(clock, 4999);
  EXPECT_EQ(clock.base, 1101);
  EXPECT_EQ(log.Text(), "Corvalith: Sync with music at 0:04:999 lost: 101 ms\r\n");
  log.Clear();
  // The gap is 5899 - 6200 = -301, so the base drops from 1101 to 800 and the clock reads 6200.
  counter = 7000 * 1000;  // reads 5899; music ahead by 301 ms
  SyncWithMusic(clock, 6200);
  EXPECT_EQ(clock.base, 800);
  EXPECT_EQ(log.Text(), "Corvalith: Sync with music at 0:06:200 lost: -301 ms\r\n");
  // A clock that was never started has no base to correct.
  ClockBase stopped;
  SyncWithMusic(stopped, 100000);
  EXPECT_EQ(stopped.base, 0);
  // The source refers to the local counter, so it must be removed before this test returns.
  os::SetPerformanceCounterSource(nullptr);
}

}  // namespace
