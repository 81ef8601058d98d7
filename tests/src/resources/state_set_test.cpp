/*
 * Checks when a state set records its blocks, when it gives them up and what the blocks do to the
 * device. Apply records the set if needed and then applies the block of the given index;
 * ReleaseAll empties the sets through the registry, after which the next Apply records again. The
 * tests count calls of Record and read states back from the device to see both sides.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/os/log.h"
#include "resource_fixture.h"
#include "resources/state_set.h"

using namespace gfx;
using restest::ResourceTest;

namespace {

// Two blocks: texture factor 0x11 and 0x22; counts its recordings.
class CountingStates : public StateSetBase {
 public:
  // The order of the Begin and End pairs gives the index for Apply: 0 sets 0x11 and 1 sets 0x22.
  // States set inside a pair are recorded, not put into effect.
  void Record() override {
    ++records;
    BeginBlock();
    gDevice->SetRenderState(D3DRS_TEXTUREFACTOR, 0x11);
    EndBlock();
    BeginBlock();
    gDevice->SetRenderState(D3DRS_TEXTUREFACTOR, 0x22);
    EndBlock();
  }
  int records = 0;
};

uint32_t State(RenderState state) {
  uint32_t value = 0;
  gDevice->GetRenderState(state, &value);
  return value;
}

class StateSetTest : public ResourceTest {};

TEST_F(StateSetTest, RecordsOnFirstUseOnlyAndAgainAfterReleaseAll) {
  CountingStates set;
  EXPECT_FALSE(set.IsRecorded());
  // Starting with the second block shows that one Record call makes both.
  set.Apply(1);
  EXPECT_EQ(set.records, 1);
  EXPECT_EQ(State(D3DRS_TEXTUREFACTOR), 0x22u);
  set.Apply(0);
  EXPECT_EQ(set.records, 1);
  EXPECT_EQ(State(D3DRS_TEXTUREFACTOR), 0x11u);
  EXPECT_EQ(set.BlockCount(), 2u);

  StateSetBase::ReleaseAll();
  EXPECT_FALSE(set.IsRecorded());
  set.Apply(1);
  EXPECT_EQ(set.records, 2);
  EXPECT_EQ(State(D3DRS_TEXTUREFACTOR), 0x22u);
  set.Apply(0);
  EXPECT_EQ(set.records, 2);
}

TEST_F(StateSetTest, RegistryFollowsTheLifeOfEachSet) {
  // Counted relative to this, as other sets may already be registered.
  const size_t before = StateSetRegistry().size();
  uint32_t token;
  {
    CountingStates set;
    EXPECT_EQ(StateSetRegistry().size(), before + 1);
    set.EnsureRecorded();
    token = set.Token(0);
  }
  EXPECT_EQ(StateSetRegistry().size(), before);
  // The destroyed set deleted its own blocks.
  EXPECT_TRUE(Failed(gDevice->ApplyStateBlock(token)));
  StateSetBase::ReleaseAll();  // no dangling entries to touch
}

TEST_F(StateSetTest, HandleOwnsItsBlock) {
  gDevice->BeginStateBlock();
  gDevice->SetRenderState(D3DRS_TEXTUREFACTOR, 7);
  StateBlockHandle a;
  ASSERT_TRUE(Succeeded(gDevice->EndStateBlock(&a.token)));
  // EndStateBlock fills in just the token, so the handle has to be told that it owns a block.
  a.valid = true;
  const uint32_t token = a.token;
  StateBlockHandle b(std::move(a));
  EXPECT_EQ(a.token, StateBlockHandle::kNone);
  EXPECT_FALSE(a.valid);
  EXPECT_TRUE(Succeeded(gDevice->ApplyStateBlock(token)));
  // Assigning an empty handle deletes the block that b held.
  b = StateBlockHandle{};
  EXPECT_TRUE(Failed(gDevice->ApplyStateBlock(token)));
}

TEST_F(StateSetTest, FailingEndStateBlockIsReportedAndNotFatal) {
  class Broken : public StateSetBase {
   public:
    void Record() override {
      BeginBlock();
      // The EndBlock that follows then finds no recording open, so its own call fails.
      gDevice->EndStateBlock(&blocks.back().token);  // ends the recording behind the set's back
      EndBlock();
    }
  } set;
  os::LogCapture log;
  set.Apply(0);
  EXPECT_EQ(log.Text(), "EndStateBlock failed with error D3DERR_INVALIDCALL\r\n");
  EXPECT_TRUE(set.IsRecorded());
}

TEST_F(StateSetTest, DefaultStates) {
  // These states are moved off the values expected below, so those checks cannot pass on
  // leftovers.
  gDevice->SetRenderState(D3DRS_DITHERENABLE, 0);
  gDevice->SetRenderState(D3DRS_STENCILENABLE, 1);
  gDevice->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_NEVER);
  gDevice->SetRenderState(D3DRS_STENCILREF, 9);
  gDevice->SetRenderState(D3DRS_STENCILMASK, 1);
  gDevice->SetTextureStageState(2, D3DTSS_MAGFILTER, D3DTEXF_POINT);
  DefaultStates defaults;
  defaults.Apply(0);
  EXPECT_EQ(State(D3DRS_DITHERENABLE), 1u);
  EXPECT_EQ(State(D3DRS_ALPHAFUNC), D3DCMP_GREATEREQUAL);
  EXPECT_EQ(State(D3DRS_STENCILENABLE), 0u);
  EXPECT_EQ(State(D3DRS_STENCILPASS), D3DSTENCILOP_KEEP);
  EXPECT_EQ(State(D3DRS_STENCILMASK), 0xFFFFFFFFu);
  EXPECT_EQ(State(D3DRS_STENCILWRITEMASK), 0xFFFFFFFFu);
  EXPECT_EQ(State(D3DRS_STENCILFUNC), D3DCMP_ALWAYS);
  EXPECT_EQ(State(D3DRS_STENCILREF), 0u);
  // The device filters linearly (or better) on magnification: the best filter is chosen.
  const Caps& caps = gDisplaySetup->caps;
  const uint32_t best = (caps.TextureFilterCaps & D3DPTFILTERCAPS_MAGFANISOTROPIC) ? D3DTEXF_ANISOTROPIC
                                                                                   : D3DTEXF_LINEAR;
  // Stage 2 was set to point filtering above, so the loop also proves that the set reaches beyond
  // stage 0.
  for (uint32_t stage = 0; stage < 3; ++stage) {
    uint32_t mag = 0;
    gDevice->GetTextureStageState(stage, D3DTSS_MAGFILTER, &mag);
    EXPECT_EQ(mag, best) << stage;
  }
}

}  // namespace
