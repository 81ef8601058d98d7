#pragma once
// The demo script: timed commands in file order with a cursor on the next one to run.
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <span>

#include "timeline/clock_base.h"
#include "timeline/command.h"

class Timeline {
 public:
  // Parses the bytes of demo_script.bin and appends every command built. Records end to
  // end: a signed 32-bit length, then kind id (8-bit), time (32-bit) and parameters.
  // Reading stops at a record whose length is negative or runs past the end. Errors
  // raised by command constructors propagate.
  void LoadScript(std::span<const uint8_t> bytes);
  // Places the cursor on the first command (after loading).
  void Rewind() { cursor_ = commands_.begin(); }
  // Logs and executes, in file order, every command from the cursor on whose time has
  // come; the cursor never skips a later-timed command.
  void RunDueCommands(int32_t now);
  // The state the commands leave at `time`, as if the show had played from its start: fresh
  // channels, every command reset, then every command RunDueCommands(time) would run after a
  // Rewind executed in file order, without log lines. The cursor stops where that run stops.
  // Render-target clears are not the timeline's: the caller puts them back first.
  void RebuildTo(int32_t time);
  bool IsExhausted() const { return cursor_ == commands_.end(); }
  // Deletes every command (and the effects they own).
  void DestroyAll();

  size_t size() const { return commands_.size(); }
  const std::list<std::unique_ptr<Command>>& Commands() const { return commands_; }

 private:
  std::list<std::unique_ptr<Command>> commands_;
  std::list<std::unique_ptr<Command>>::iterator cursor_ = commands_.end();
};

// The process-wide timeline.
Timeline& TheTimeline();

// Builds the command of one record payload, or nullptr for a record that is too short
// or whose kind has no factory.
std::unique_ptr<Command> ParseRecord(std::span<const uint8_t> payload);

// Puts the demo clock back in step with the music when they drift apart by more than
// 100 ms. Safe to call from the music library's thread.
void SyncWithMusic(ClockBase& clock, int32_t musicMs);

// Where the EnableClear command reaches the render targets' clear switches: the owner of
// the targets installs it at start-up (it checks the index itself). Unset, the command
// changes nothing.
using TargetClearSwitch = std::function<void(int32_t index, bool clear)>;
void SetTargetClearSwitch(TargetClearSwitch clearSwitch);
void SetTargetClear(int32_t index, bool clear);
