#pragma once
// The six command kinds of the demo script.
#include <cstdint>
#include <memory>

#include "timeline/command.h"
#include "timeline/effect.h"

// Kind 2: creates its effect at load time and puts it on a channel when it runs.
class Animate final : public Command {
 public:
  Animate(int32_t time, const ParamList& params);
  ~Animate() override;
  void Execute() override;
  // The effect draws into the target it was made with again (SetTarget changes it).
  void Reset() override;

  int32_t channel = -1;
  int32_t target = 0;
  std::unique_ptr<Effect> effect;
};

// Kind 3: shows or hides a channel.
class EnableChannel final : public Command {
 public:
  EnableChannel(int32_t time, const ParamList& params);
  void Execute() override;

  int32_t channel;
  bool enabled;
};

// Kind 4: switches the per-frame clearing of a render target.
class EnableClear final : public Command {
 public:
  EnableClear(int32_t time, const ParamList& params);
  void Execute() override;

  int32_t targetIndex;
  bool clear;
};

// Kind 7: redirects the effect on a channel to another render target.
class SetTarget final : public Command {
 public:
  SetTarget(int32_t time, const ParamList& params);
  void Execute() override;

  int32_t channel;
  int32_t targetIndex;
};

// Kind 8: hands a pair of integers to the effect on a channel.
class SetValue final : public Command {
 public:
  SetValue(int32_t time, const ParamList& params);
  void Execute() override;

  int32_t channel;
  int32_t which;
  int32_t value;
};

// Kind 9: a note in the log.
class Script final : public Command {
 public:
  Script(int32_t time, const ParamList& params);
  void Execute() override {}

  std::string text;
};

// Kind ids as stored in the script.
enum CommandKind : int {
  kAnimate = 2,
  kEnableChannel = 3,
  kEnableClear = 4,
  kSetTarget = 7,
  kSetValue = 8,
  kScript = 9,
};
