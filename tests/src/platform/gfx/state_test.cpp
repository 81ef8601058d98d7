// The state model and state blocks: a block holds exactly the states set while recording.
#include "device_fixture.h"
#include "platform/gfx/state.h"

namespace gfxtest {
namespace {

using namespace gfx;

// Reset's flag decides where the depth test starts: true gives D3DZB_TRUE, false D3DZB_FALSE.
// Direct3D likewise makes this one default depend on whether the device has an automatic depth
// buffer.
TEST(StateModel, InitialValuesAreDirect3DDefaults) {
  StateModel model;
  model.Reset(true);
  EXPECT_EQ(model.renderStates[D3DRS_ZENABLE], D3DZB_TRUE);
  EXPECT_EQ(model.renderStates[D3DRS_LIGHTING], 1u);
  EXPECT_EQ(model.renderStates[D3DRS_CULLMODE], D3DCULL_CCW);
  EXPECT_EQ(model.renderStates[D3DRS_ZFUNC], D3DCMP_LESSEQUAL);
  EXPECT_EQ(model.renderStates[D3DRS_TEXTUREFACTOR], 0xFFFFFFFFu);
  EXPECT_EQ(model.renderStates[D3DRS_COLORWRITEENABLE], 0xFu);
  EXPECT_EQ(model.stageStates[0][D3DTSS_COLOROP], D3DTOP_MODULATE);
  EXPECT_EQ(model.stageStates[0][D3DTSS_ALPHAOP], D3DTOP_SELECTARG1);
  EXPECT_EQ(model.stageStates[1][D3DTSS_COLOROP], D3DTOP_DISABLE);
  EXPECT_EQ(model.stageStates[3][D3DTSS_TEXCOORDINDEX], 3u);
  // The same model is reset again, so Reset has to overwrite what the first call left, not just
  // fill in a new object.
  model.Reset(false);
  EXPECT_EQ(model.renderStates[D3DRS_ZENABLE], D3DZB_FALSE);
}

// Applies a hand-built block to a bare model, with no device involved. The model is never Reset
// here, so the checks for D3DTOP_MODULATE and D3DCMP_LESSEQUAL rely on a newly constructed one
// already holding the defaults.
TEST(StateModel, BlockAppliesExactlyWhatItRecorded) {
  StateBlock block;
  block.SetRenderState(D3DRS_ALPHAREF, 0x40);
  block.SetStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
  Matrix m;
  m.m[3][0] = 5;
  block.SetTransform(D3DTS_VIEW, m);
  StateModel model;
  // Moved off its default, so a block that copied more than it recorded would show by bringing
  // D3DCMP_LESSEQUAL back.
  model.renderStates[D3DRS_ZFUNC] = D3DCMP_GREATER;
  const uint32_t dirty = block.ApplyTo(model);
  EXPECT_EQ(model.renderStates[D3DRS_ALPHAREF], 0x40u);
  EXPECT_EQ(model.stageStates[1][D3DTSS_COLOROP], D3DTOP_ADD);
  EXPECT_EQ(model.transforms[D3DTS_VIEW].m[3][0], 5.0f);
  EXPECT_EQ(model.renderStates[D3DRS_ZFUNC], D3DCMP_GREATER);  // untouched
  EXPECT_EQ(model.stageStates[0][D3DTSS_COLOROP], D3DTOP_MODULATE);
  // ApplyTo returns one bit per group of states it changed, and a stage's bit is kDirtyStageBase
  // shifted by the stage number. The exact comparison also proves that stage 0 was not marked.
  EXPECT_EQ(dirty, kDirtyRenderStates | (kDirtyStageBase << 1) | kDirtyTransforms);
  // Applied again over its own values it changes nothing, so the back end sends nothing.
  EXPECT_EQ(block.ApplyTo(model), 0u);
  // Capture re-reads the recorded states only.
  model.renderStates[D3DRS_ALPHAREF] = 0x99;
  // The block never recorded ZFUNC, so this value must not reach `fresh` through the capture,
  // while the 0x99 above must.
  model.renderStates[D3DRS_ZFUNC] = D3DCMP_NEVER;
  block.CaptureFrom(model);
  StateModel fresh;
  block.ApplyTo(fresh);
  EXPECT_EQ(fresh.renderStates[D3DRS_ALPHAREF], 0x99u);
  EXPECT_EQ(fresh.renderStates[D3DRS_ZFUNC], D3DCMP_LESSEQUAL);
}

TEST_F(DeviceTest, RecordingDoesNotChangeTheDeviceAndApplyingChangesOnlyTheRecordedStates) {
  Ref<Texture> texture = SolidTexture(0xFF00FF00);
  ASSERT_EQ(dev->BeginStateBlock(), D3D_OK);
  // The refused call must leave the first recording open: the states set below still have to land
  // in the block that EndStateBlock returns.
  EXPECT_EQ(dev->BeginStateBlock(), D3DERR_INVALIDCALL);  // no nesting
  dev->SetRenderState(D3DRS_ALPHAREF, 0x40);
  dev->SetRenderState(D3DRS_ALPHAREF, 0x41);  // the last value wins
  dev->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
  dev->SetTexture(0, texture.Get());
  dev->SetVertexShader(kTLFvf);
  uint32_t token = 0;
  ASSERT_EQ(dev->EndStateBlock(&token), D3D_OK);

  // The getters are asked after the recording has ended, so they show the device's own values:
  // none of the calls above may have reached it.
  uint32_t value = 0;
  dev->GetRenderState(D3DRS_ALPHAREF, &value);
  EXPECT_EQ(value, 0u);
  dev->GetTextureStageState(1, D3DTSS_COLOROP, &value);
  EXPECT_EQ(value, D3DTOP_DISABLE);
  Ref<BaseTexture> bound;
  dev->GetTexture(0, bound.Out());
  EXPECT_FALSE(bound);

  // Two states the block does not hold are moved off their defaults, so applying it can be seen to
  // leave them alone.
  dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_GREATER);
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
  ASSERT_EQ(dev->ApplyStateBlock(token), D3D_OK);
  dev->GetRenderState(D3DRS_ALPHAREF, &value);
  EXPECT_EQ(value, 0x41u);
  dev->GetTextureStageState(1, D3DTSS_COLOROP, &value);
  EXPECT_EQ(value, D3DTOP_ADD);
  dev->GetTexture(0, bound.Out());
  EXPECT_EQ(bound.Get(), static_cast<BaseTexture*>(texture.Get()));
  dev->GetVertexShader(&value);
  EXPECT_EQ(value, kTLFvf);
  dev->GetRenderState(D3DRS_ZFUNC, &value);
  EXPECT_EQ(value, D3DCMP_GREATER);
  dev->GetTextureStageState(0, D3DTSS_COLOROP, &value);
  EXPECT_EQ(value, D3DTOP_SELECTARG2);

  // The block keeps its texture alive; deleting it releases it.
  EXPECT_EQ(dev->DeleteStateBlock(token), D3D_OK);
  EXPECT_EQ(dev->ApplyStateBlock(token), D3DERR_INVALIDCALL);
  EXPECT_EQ(dev->DeleteStateBlock(token), D3DERR_INVALIDCALL);
  // Applying the block bound the texture to stage 0; unbinding it keeps the binding from outliving
  // the test.
  dev->SetTexture(0, nullptr);
}

// A block of render and stage states applied again restores its values whatever changed
// them in between, and stays refused once deleted or while recording.
TEST_F(DeviceTest, BlockOfStatesAppliedAgainRestoresItsValues) {
  // Both blocks made with this record the same stage state and differ only in ALPHAREF, so that
  // value tells which one was applied last.
  auto record = [&](uint32_t alphaRef) {
    dev->BeginStateBlock();
    dev->SetRenderState(D3DRS_ALPHAREF, alphaRef);
    dev->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
    uint32_t token = 0;
    dev->EndStateBlock(&token);
    return token;
  };
  const uint32_t block = record(0x41), other = record(0x09);
  auto expect = [&](uint32_t alphaRef, uint32_t colorOp, const char* after) {
    uint32_t value = 0;
    dev->GetRenderState(D3DRS_ALPHAREF, &value);
    EXPECT_EQ(value, alphaRef) << after;
    dev->GetTextureStageState(1, D3DTSS_COLOROP, &value);
    EXPECT_EQ(value, colorOp) << after;
  };
  // A device might skip a block it has just applied. Each step below changes one thing between two
  // applications (a render state, a stage state, another block, a capture), so a skip that missed
  // the change fails at the step named in `after`.
  ASSERT_EQ(dev->ApplyStateBlock(block), D3D_OK);
  ASSERT_EQ(dev->ApplyStateBlock(block), D3D_OK);
  expect(0x41, D3DTOP_ADD, "applied twice");
  dev->SetRenderState(D3DRS_ALPHAREF, 7);
  dev->ApplyStateBlock(block);
  expect(0x41, D3DTOP_ADD, "a render state set");
  dev->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  dev->ApplyStateBlock(block);
  expect(0x41, D3DTOP_ADD, "a stage state set");
  dev->ApplyStateBlock(other);
  expect(0x09, D3DTOP_ADD, "another block");
  dev->ApplyStateBlock(block);
  expect(0x41, D3DTOP_ADD, "another block applied between");
  // The capture replaces the recorded 0x41 with 5; the 6 set afterwards must then give way to 5.
  dev->SetRenderState(D3DRS_ALPHAREF, 5);
  dev->CaptureStateBlock(block);
  dev->SetRenderState(D3DRS_ALPHAREF, 6);
  dev->ApplyStateBlock(block);
  expect(5, D3DTOP_ADD, "captured");
  // Applied just before recording starts, so the refusal is tested on the very block that is
  // already in effect.
  dev->ApplyStateBlock(block);
  dev->BeginStateBlock();
  EXPECT_EQ(dev->ApplyStateBlock(block), D3DERR_INVALIDCALL);
  uint32_t recorded = 0;
  dev->EndStateBlock(&recorded);
  dev->ApplyStateBlock(block);
  EXPECT_EQ(dev->DeleteStateBlock(block), D3D_OK);
  EXPECT_EQ(dev->ApplyStateBlock(block), D3DERR_INVALIDCALL);
  dev->DeleteStateBlock(other);
  dev->DeleteStateBlock(recorded);
}

// The first draw stays white although the block is already recorded. Once it is applied, stage 0
// selects the texture factor and ignores the white vertex colour, so the pixel becomes 0x123456.
TEST_F(DeviceTest, AppliedBlockTakesEffectInDrawing) {
  dev->SetRenderState(D3DRS_ZENABLE, 0);
  dev->BeginStateBlock();
  dev->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF123456);
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
  uint32_t token = 0;
  dev->EndStateBlock(&token);
  DrawFull(0xFFFFFFFF);
  EXPECT_TRUE(ColorNear(Probe(5, 5), 0x00FFFFFF, 0));
  dev->ApplyStateBlock(token);
  DrawFull(0xFFFFFFFF);
  EXPECT_TRUE(ColorNear(Probe(5, 5), 0x00123456, 0));
  dev->DeleteStateBlock(token);
}

}  // namespace
}  // namespace gfxtest
