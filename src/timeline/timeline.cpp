/*
 * Turns the script into a list of commands, runs them as show time advances, and keeps the show
 * clock in step with the music. LoadScript cuts the bytes into records and ParseRecord has the
 * registered factory build each command. RunDueCommands moves a cursor forward through the list,
 * while RebuildTo starts again from the beginning to reach any given time.
 */
#include "timeline/timeline.h"

#include <cstdlib>
#include <string>

#include "platform/os/clock.h"
#include "platform/os/log.h"
#include "display/format_time.h"
#include "timeline/effect.h"

namespace {

int32_t ReadInt32(const uint8_t* p) {
  return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

// ParseRecord accepts kinds 0 to 9; bytes from 80 up read as negative and are refused too.
constexpr int kKindLimit = 10;

TargetClearSwitch& ClearSwitch() {
  static TargetClearSwitch clearSwitch;
  return clearSwitch;
}

}  // namespace

const Cloner<Command>* CommandRegistry::Find(int kind) const {
  auto found = cloners_.find(kind);
  return found == cloners_.end() ? nullptr : found->second;
}

std::string CommandPrefix(int32_t time) {
  return "   Command: @" + FormatTime(time);
}

std::unique_ptr<Command> ParseRecord(std::span<const uint8_t> payload) {
  if (payload.size() < 5) return nullptr;
  const int kind = static_cast<int8_t>(payload[0]);
  if (kind < 0 || kind >= kKindLimit) return nullptr;
  const Cloner<Command>* cloner = CommandRegistry::Instance().Find(kind);
  if (!cloner) return nullptr;
  const int32_t time = ReadInt32(payload.data() + 1);
  return cloner->Create(time, ParseParams(payload.subspan(5)));
}

void Timeline::LoadScript(std::span<const uint8_t> bytes) {
  size_t offset = 0;
  while (offset < bytes.size()) {
    if (bytes.size() - offset < 4) break;
    const int32_t length = ReadInt32(bytes.data() + offset);
    offset += 4;
    // A damaged length hides where the next record starts, so loading stops and keeps the commands
    // read so far.
    if (length < 0 || static_cast<size_t>(length) > bytes.size() - offset) break;
    // A record that yields no command is skipped; its length still leads to the next one.
    if (std::unique_ptr<Command> command = ParseRecord(bytes.subspan(offset, static_cast<size_t>(length))))
      commands_.push_back(std::move(command));
    offset += static_cast<size_t>(length);
  }
}

void Timeline::RunDueCommands(int32_t now) {
  // Commands stay in file order and the first one not yet due blocks the rest: with times 100,
  // 300, 200 and now at 250, only the first runs.
  while (cursor_ != commands_.end() && (*cursor_)->time <= now) {
    Command& command = **cursor_;
    os::OutputDebugString(command.description);
    command.Execute();
    ++cursor_;
  }
}

void Timeline::RebuildTo(int32_t time) {
  // Channels merely borrow effects owned by the commands, so the table is renewed before the
  // commands are reset. The replay below includes commands at exactly the requested time and does
  // not log them.
  ResetChannelTable();
  for (auto& command : commands_) command->Reset();
  cursor_ = commands_.begin();
  while (cursor_ != commands_.end() && (*cursor_)->time <= time) {
    (*cursor_)->Execute();
    ++cursor_;
  }
}

void Timeline::DestroyAll() {
  commands_.clear();
  // Clearing invalidates the old cursor.
  cursor_ = commands_.end();
}

Timeline& TheTimeline() {
  static Timeline timeline;
  return timeline;
}

void SyncWithMusic(ClockBase& clock, int32_t musicMs) {
  const uint64_t countsPerMs = clock.countsPerMs;
  if (countsPerMs == 0) return;  // not started: there is no time base to correct
  const auto counterMs = static_cast<uint32_t>(os::QueryPerformanceCounter() / countsPerMs);
  // Positive drift means the clock is ahead. With the counter at 5000, base 1000 and music at 3800
  // it is 200, and base becomes 1200. Unsigned subtraction stays correct when the millisecond
  // counter wraps.
  const int32_t drift = static_cast<int32_t>(counterMs - static_cast<uint32_t>(clock.base.load(std::memory_order_relaxed)) -
                                             static_cast<uint32_t>(musicMs));
  // Widened first, because the absolute value of INT32_MIN does not fit in 32 bits.
  if (std::llabs(static_cast<long long>(drift)) <= 100) return;
  os::OutputDebugString("Corvalith: Sync with music at " + FormatTime(musicMs) + " lost: " + std::to_string(drift) +
                        " ms\r\n");
  // Read again so that the time spent logging does not enter the new base.
  const auto nowMs = static_cast<uint32_t>(os::QueryPerformanceCounter() / countsPerMs);
  clock.base.store(static_cast<int32_t>(nowMs - static_cast<uint32_t>(musicMs)), std::memory_order_relaxed);
}

void SetTargetClearSwitch(TargetClearSwitch clearSwitch) {
  ClearSwitch() = std::move(clearSwitch);
}

void SetTargetClear(int32_t index, bool clear) {
  // Does nothing while no switch is set.
  if (ClearSwitch()) ClearSwitch()(index, clear);
}
