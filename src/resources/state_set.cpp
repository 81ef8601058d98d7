#include "resources/state_set.h"

#include <algorithm>

#include "display/display_setup.h"

namespace {

std::vector<StateSetBase*>& Registry() {
  static std::vector<StateSetBase*> sets;
  return sets;
}

}  // namespace

StateBlockHandle::StateBlockHandle(StateBlockHandle&& other) noexcept : token(other.token), valid(other.valid) {
  other.token = 0xFFFFFFFFu;
  other.valid = false;
}

StateBlockHandle& StateBlockHandle::operator=(StateBlockHandle&& other) noexcept {
  if (this != &other) {
    Reset();
    token = other.token;
    valid = other.valid;
    other.token = 0xFFFFFFFFu;
    other.valid = false;
  }
  return *this;
}

void StateBlockHandle::Reset() {
  if (valid && gDevice) gDevice->DeleteStateBlock(token);
  token = 0xFFFFFFFFu;
  valid = false;
}

StateSetBase::StateSetBase() {
  Registry().push_back(this);
}

StateSetBase::~StateSetBase() {
  std::vector<StateSetBase*>& sets = Registry();
  sets.erase(std::remove(sets.begin(), sets.end(), this), sets.end());
}

void StateSetBase::EnsureRecorded() {
  if (blocks.empty()) Record();
}

void StateSetBase::Apply(size_t index) {
  EnsureRecorded();
  if (index < blocks.size()) gDevice->ApplyStateBlock(blocks[index].token);
}

void StateSetBase::ReleaseAll() {
  for (StateSetBase* set : Registry()) set->blocks.clear();
}

void StateSetBase::BeginBlock() {
  blocks.emplace_back();
  gDevice->BeginStateBlock();
}

void StateSetBase::EndBlock() {
  StateBlockHandle& handle = blocks.back();
  const gfx::Result result = gDevice->EndStateBlock(&handle.token);
  if (gfx::Failed(result)) {
    ReportDeviceError("EndStateBlock", result);
    return;
  }
  handle.valid = true;
}
