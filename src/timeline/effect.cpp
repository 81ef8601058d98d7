/*
 * Keeps the channel table and draws the effects placed on it. CreateEffect builds an effect by
 * name; once an active, enabled channel points at it, DrawChannels renders it until its end time,
 * then empties the channel. Channels do not own effects, so a dying effect clears its own entries.
 */
#include "timeline/effect.h"

Effect::~Effect() {
  for (Channel& channel : Channels()) {
    if (channel.effect == this) {
      channel.effect = nullptr;
      channel.active = false;
    }
  }
}

void Effect::SetValue(int32_t, int32_t) {}
void Effect::ReleaseStates() {}
void Effect::Seek(int32_t) {}

EffectRegistry& EffectRegistry::Instance() {
  static EffectRegistry registry;
  return registry;
}

std::vector<std::string> EffectRegistry::Names() const {
  std::vector<std::string> names;
  for (const auto& entry : cloners_) names.push_back(entry.first);
  return names;
}

std::unique_ptr<Effect> EffectRegistry::CreateEffect(const std::string& name, int32_t startTime, int32_t endTime,
                                                     int32_t target, const ParamList& params) {
  auto found = cloners_.find(name);
  if (found == cloners_.end()) return nullptr;
  // The factory gets time 0; times, target and kind are filled in afterwards, so an effect's
  // constructor cannot rely on them.
  std::unique_ptr<Effect> effect = found->second->Create(0, params);
  if (!effect) return nullptr;
  effect->startTime = startTime;
  effect->endTime = endTime;
  effect->target = target;
  effect->kind = name;
  live_.insert(effect.get());
  return effect;
}

std::vector<Channel>& Channels() {
  static std::vector<Channel> table(kChannelCount);
  return table;
}

void ReleaseChannelTable() {
  // Leaves zero channels, so later loops over the table do nothing until ResetChannelTable
  // restores its size.
  std::vector<Channel>().swap(Channels());
}

void ResetChannelTable() {
  Channels().assign(kChannelCount, Channel{});
}

namespace {
EffectDrawObserver* gEffectDrawObserver = nullptr;
}

void SetEffectDrawObserver(EffectDrawObserver* observer) {
  gEffectDrawObserver = observer;
}

void DrawChannels(int32_t now) {
  std::vector<Channel>& table = Channels();
  for (size_t i = table.size(); i-- > 0;) {
    Channel& channel = table[i];
    // A disabled channel skips the end test too, so it stays active past its effect's end and
    // AnyChannelActive still counts it.
    if (!channel.active || !channel.enabled) continue;
    Effect* effect = channel.effect;
    // The end is exclusive: with times 1000 to 3000, 2999 renders local time 1999 and 3000 empties
    // the channel.
    if (effect && now < effect->endTime) {
      EffectDrawObserver* observer = gEffectDrawObserver;
      if (observer) observer->BeforeEffect(*effect, int(i));
      // Wrapping subtraction: extreme script times must not overflow.
      effect->Render(static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(effect->startTime)));
      if (observer) observer->AfterEffect(*effect, int(i));
      continue;
    }
    if (effect) effect->ReleaseStates();
    channel.effect = nullptr;
    channel.active = false;
  }
}

bool AnyChannelActive() {
  for (const Channel& channel : Channels())
    if (channel.active) return true;
  return false;
}

void ReleaseAllEffects() {
  for (Effect* effect : EffectRegistry::Instance().Live()) effect->ReleaseStates();
}
