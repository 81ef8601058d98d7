#pragma once
// Effects, their registry by name, the set of live effects and the eight channels that
// show them.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "timeline/effect_params.h"
#include "timeline/registry.h"

class Effect {
 public:
  Effect() = default;
  // Leaves every channel that still shows it.
  virtual ~Effect();
  Effect(const Effect&) = delete;
  Effect& operator=(const Effect&) = delete;

  virtual void Render(int32_t localTime) = 0;
  virtual void SetValue(int32_t which, int32_t value);
  // Frees recorded device state so it is rebuilt on next use: when the effect finishes
  // and before every device reset.
  virtual void ReleaseStates();
  // The show jumped: the next Render is at localTime without the frames before it. An
  // effect that carries state from frame to frame rebuilds it here.
  virtual void Seek(int32_t localTime);

  // Set by the registry after construction; constructors must not rely on them.
  int32_t startTime = 0;
  int32_t endTime = 0;
  int32_t target = 0;
  std::string kind;  // the name the script created it by
};

class EffectRegistry {
 public:
  static EffectRegistry& Instance();

  void Register(const std::string& name, const Cloner<Effect>* cloner, const EffectDescription* description = nullptr) {
    cloners_[name] = cloner;
    if (description) descriptions_[name] = description;
  }
  bool Has(const std::string& name) const { return cloners_.count(name) != 0; }
  // What the effect of that name reads from its parameters; nullptr for an unknown name.
  const EffectDescription* Describe(const std::string& name) const {
    const auto found = descriptions_.find(name);
    return found == descriptions_.end() ? nullptr : found->second;
  }
  // Every registered name, in order.
  std::vector<std::string> Names() const;

  // nullptr when no effect has that name (names are case-sensitive) or its factory
  // made none; otherwise the new effect, timed, targeted and entered in the live set.
  std::unique_ptr<Effect> CreateEffect(const std::string& name, int32_t startTime, int32_t endTime, int32_t target,
                                       const ParamList& params);
  void RemoveLive(Effect* effect) { live_.erase(effect); }
  const std::set<Effect*>& Live() const { return live_; }

 private:
  std::map<std::string, const Cloner<Effect>*> cloners_;
  std::map<std::string, const EffectDescription*> descriptions_;
  std::set<Effect*> live_;
};

template <class T>
class RegisterEffect final : public Cloner<Effect> {
 public:
  explicit RegisterEffect(const std::string& name) { EffectRegistry::Instance().Register(name, this); }
  // Registers the factory under the description's name, with the description.
  explicit RegisterEffect(const EffectDescription& description) {
    EffectRegistry::Instance().Register(description.name, this, &description);
  }
  std::unique_ptr<Effect> Create(int32_t, const ParamList& params) const override { return std::make_unique<T>(params); }
};

struct Channel {
  bool active = false;
  bool enabled = true;
  Effect* effect = nullptr;  // owned by the command that created it
};

constexpr int kChannelCount = 8;

// The process-wide channel table: 8 entries until ReleaseChannelTable empties it at
// shutdown (from then on an effect's destructor finds no channel).
std::vector<Channel>& Channels();
void ReleaseChannelTable();
// Eight fresh channels again (a new run in the same process, tests).
void ResetChannelTable();

// One drawn frame's channel pass: channels 7 down to 0, so channel 0 lands on top.
// An effect whose end time has come is finished instead of drawn.
void DrawChannels(int32_t now);

// Called around every effect DrawChannels draws (a profile measures each one); none by default.
struct EffectDrawObserver {
  virtual void BeforeEffect(const Effect& effect, int channel) = 0;
  virtual void AfterEffect(const Effect& effect, int channel) = 0;

 protected:
  ~EffectDrawObserver() = default;
};
void SetEffectDrawObserver(EffectDrawObserver* observer);
bool AnyChannelActive();
// Before a device reset: every live effect frees its recorded states.
void ReleaseAllEffects();
