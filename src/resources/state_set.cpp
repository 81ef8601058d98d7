/*
 * Records groups of device states into state blocks and replays them by index. The first Apply
 * calls Record, which brackets each group with BeginBlock and EndBlock; the position in blocks is
 * the index callers use. Sets enter a shared registry on construction, which lets ReleaseAll empty
 * them together before a device reset.
 */
#include "resources/state_set.h"

#include <algorithm>
#include <utility>

#include "display/display_setup.h"

using namespace gfx;

// The source is reset to an invalid handle, so a growing vector can move handles without deleting
// their blocks.
StateBlockHandle::StateBlockHandle(StateBlockHandle&& other) noexcept
    : token(std::exchange(other.token, kNone)), valid(std::exchange(other.valid, false)) {}

StateBlockHandle& StateBlockHandle::operator=(StateBlockHandle&& other) noexcept {
  if (this != &other) {
    Release();
    token = std::exchange(other.token, kNone);
    valid = std::exchange(other.valid, false);
  }
  return *this;
}

StateBlockHandle::~StateBlockHandle() { Release(); }

void StateBlockHandle::Release() {
  // Without a device the block is already gone with it.
  if (valid && gDevice) gDevice->DeleteStateBlock(token);
  token = kNone;
  valid = false;
}

std::vector<StateSetBase*>& StateSetRegistry() {
  // Created by the first set's constructor, so static sets in other files can register during
  // start-up and the registry outlives them at exit.
  static std::vector<StateSetBase*> registry;
  return registry;
}

StateSetBase::StateSetBase() { StateSetRegistry().push_back(this); }

StateSetBase::~StateSetBase() {
  auto& registry = StateSetRegistry();
  registry.erase(std::remove(registry.begin(), registry.end(), this), registry.end());
}

void StateSetBase::BeginBlock() {
  // The slot is added before recording, so a block that fails still takes its index and later ones
  // don't shift.
  blocks.emplace_back();
  gDevice->BeginStateBlock();
}

void StateSetBase::EndBlock() {
  StateBlockHandle& handle = blocks.back();
  const Result r = gDevice->EndStateBlock(&handle.token);
  if (Failed(r)) {
    ReportDeviceError("EndStateBlock", r);
    handle.token = StateBlockHandle::kNone;
    return;
  }
  handle.valid = true;
}

void StateSetBase::EnsureRecorded() {
  // A set with a failed block counts as recorded; it isn't tried again until ReleaseBlocks empties
  // it.
  if (blocks.empty()) Record();
}

void StateSetBase::Apply(size_t index) {
  EnsureRecorded();
  if (index < blocks.size() && blocks[index].valid) gDevice->ApplyStateBlock(blocks[index].token);
}

uint32_t StateSetBase::Token(size_t index) const {
  return index < blocks.size() ? blocks[index].token : StateBlockHandle::kNone;
}

void StateSetBase::ReleaseBlocks() { blocks.clear(); }

void StateSetBase::ReleaseAll() {
  for (StateSetBase* set : StateSetRegistry()) set->ReleaseBlocks();
}

void DefaultStates::Record() {
  BeginBlock();
  gDevice->SetRenderState(D3DRS_DITHERENABLE, 1);
  gDevice->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
  gDevice->SetRenderState(D3DRS_STENCILENABLE, 0);
  gDevice->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
  gDevice->SetRenderState(D3DRS_STENCILMASK, 0xFFFFFFFFu);
  gDevice->SetRenderState(D3DRS_STENCILWRITEMASK, 0xFFFFFFFFu);
  gDevice->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
  gDevice->SetRenderState(D3DRS_STENCILREF, 0);
  for (uint32_t stage = 0; stage < 3; ++stage) gDisplaySetup->SetTextureFilter(stage, true, false);
  EndBlock();
}
