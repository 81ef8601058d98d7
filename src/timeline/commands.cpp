/*
 * Turns script entries into commands that act on the shared channel table, the effects on it and
 * the targets' clear switches. The static objects below register one factory per kind; a command's
 * constructor then reads its parameters by position, and Execute applies them when its time comes.
 * Animate owns its effect while the channels hold plain pointers to it, so several commands can
 * reach the same effect through its channel number.
 */
#include "timeline/commands.h"

#include <stdexcept>
#include <string>

#include "timeline/timeline.h"

namespace {

// The registry keeps the address of each of these objects, so they need static lifetime.
// Instance() builds the registry on first use, which makes it ready for the first registration.
const RegisterCommand<Animate> registerAnimate(kAnimate);
const RegisterCommand<EnableChannel> registerEnableChannel(kEnableChannel);
const RegisterCommand<EnableClear> registerEnableClear(kEnableClear);
const RegisterCommand<SetTarget> registerSetTarget(kSetTarget);
const RegisterCommand<SetValue> registerSetValue(kSetValue);
const RegisterCommand<Script> registerScript(kScript);

// Index checks are unsigned: a negative index is out of range.
bool InRange(int32_t index, size_t count) {
  // -1 becomes 4294967295, which is above any channel count, so one comparison covers both ends.
  return static_cast<uint32_t>(index) < count;
}

// Null stands for a bad index, a released table and an empty channel alike, so callers need one
// test.
Effect* EffectOn(int32_t channel) {
  std::vector<Channel>& table = Channels();
  return InRange(channel, table.size()) ? table[static_cast<size_t>(channel)].effect : nullptr;
}

const char* Bool(bool value) {
  return value ? "true" : "false";
}

// Wrapping arithmetic: the file may hold any times.
int32_t Add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
int32_t Subtract(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

}  // namespace

// Defined beside the registrations so that any user of the registry links them in.
CommandRegistry& CommandRegistry::Instance() {
  static CommandRegistry registry;
  return registry;
}

Animate::Animate(int32_t time, const ParamList& params) : Command(time) {
  const std::string& name = params[0].text;
  const int32_t leadIn = params[1].asInt;
  const int32_t duration = params[2].asInt;
  target = params[3].asInt;
  const int32_t wanted = params[4].asInt;
  if (!InRange(wanted, kChannelCount)) return;  // no channel: no effect, nothing to log
  channel = wanted;
  // The command's time lies inside the effect's span: time 10000, lead-in 500 and duration 4000
  // give start 9500 and end 14000, so an effect put on its channel at 10000 begins at local time
  // 500.
  effect = EffectRegistry::Instance().CreateEffect(name, Subtract(time, leadIn), Add(time, duration), target,
                                                   params.Tail(5));
  // Only an unknown name stops loading. A known factory that returns null leaves a command that is
  // still described but does nothing in Execute.
  if (!effect && !EffectRegistry::Instance().Has(name)) throw std::runtime_error("Unsupported effect \"" + name + "\"");
  const std::string label = name == "Scene" ? "Scene " + params[5].text : name;
  description = CommandPrefix(time) + " Animate( " + label + " ) on chn " + std::to_string(channel) + "\r\n";
}

Animate::~Animate() {
  // This body runs before the effect member is destroyed, so the live set keeps no dangling
  // pointer for ReleaseAllEffects to follow.
  if (effect) EffectRegistry::Instance().RemoveLive(effect.get());
}

void Animate::Reset() {
  if (effect) effect->target = target;
}

void Animate::Execute() {
  if (channel == -1 || !effect) return;
  std::vector<Channel>& table = Channels();
  if (!InRange(channel, table.size())) return;
  // An effect already here is only displaced; its own command still owns it. The enabled flag is
  // left alone, so a hidden channel stays hidden.
  table[static_cast<size_t>(channel)].effect = effect.get();
  table[static_cast<size_t>(channel)].active = true;
}

EnableChannel::EnableChannel(int32_t time, const ParamList& params)
    : Command(time), channel(params[0].asInt), enabled(params[1].asInt != 0) {
  description = CommandPrefix(time) + " EnableChannel( " + std::to_string(channel) + ", " + Bool(enabled) + " )\r\n";
}

void EnableChannel::Execute() {
  std::vector<Channel>& table = Channels();
  if (InRange(channel, table.size())) table[static_cast<size_t>(channel)].enabled = enabled;
}

EnableClear::EnableClear(int32_t time, const ParamList& params)
    : Command(time), targetIndex(params[0].asInt), clear(params[1].asInt != 0) {
  description = CommandPrefix(time) + " EnableClear( " + std::to_string(targetIndex) + ", " + Bool(clear) + " )\r\n";
}

void EnableClear::Execute() {
  SetTargetClear(targetIndex, clear);
}

SetTarget::SetTarget(int32_t time, const ParamList& params)
    : Command(time), channel(params[0].asInt), targetIndex(params[1].asInt) {
  description =
      CommandPrefix(time) + " SetTarget( " + std::to_string(targetIndex) + " ) on chn " + std::to_string(channel) + "\r\n";
}

void SetTarget::Execute() {
  if (Effect* effect = EffectOn(channel)) effect->target = targetIndex;
}

// No description is composed, so this kind leaves its log line empty.
SetValue::SetValue(int32_t time, const ParamList& params)
    : Command(time), channel(params[0].asInt), which(params[1].asInt), value(params[2].asInt) {}

void SetValue::Execute() {
  if (Effect* effect = EffectOn(channel)) effect->SetValue(which, value);
}

Script::Script(int32_t time, const ParamList& params) : Command(time), text(params[0].text) {
  description = CommandPrefix(time) + " Script( " + params[0].text + " )\r\n";
}
