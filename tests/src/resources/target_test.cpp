/*
 * Builds Target from small targets.bin records and reads surfaces back to check sizes, clears,
 * depth sharing, letterboxing and recovery from a device reset. The position of a type in the list
 * is the entry index, and entry 0 is the back buffer. A frame starts with BeginFrame, which makes
 * each target's clear pending again; Select then makes an entry current, and its fourth and fifth
 * arguments are the clear mode and colour. Selecting opens a scene, which has to be closed before
 * the device is reset or the target destroyed.
 */
#include <gtest/gtest.h>

#include <functional>

#include "platform/os/log.h"
#include "resource_fixture.h"
#include "resources/painter.h"
#include "resources/state_set.h"
#include "resources/target.h"
#include "resources/texture_library.h"
#include "support/record_fixtures.h"

using namespace gfx;
using namespace restest;

namespace {

constexpr Color kBlack = 0xFF000000, kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF,
                kWhite = 0xFFFFFFFF;

class TargetTest : public ResourceTest {};

TEST_F(TargetTest, ClearModesOverTwoUsesInOneFrame) {
  auto files = MakeFiles({{"targets.bin", Bytes(TargetsText({0, 7}))}});
  Target target(*files);
  const TargetEntry* entry = target.GetEntry(1);
  ASSERT_NE(entry, nullptr);
  // The probes below depend on this width: x = 3 lies in the left half and x = 12 in the right
  // half of 16.
  ASSERT_EQ(entry->width, 16u);  // a quarter of 64
  Surface* surface = entry->colorSurface.Get();
  auto left = [&] { return ProbeSurface(surface, 3, 8); };
  auto right = [&] { return ProbeSurface(surface, 12, 8); };
  EXPECT_TRUE(ColorNear(left(), kBlack, 0));  // a new target starts black

  // Mode 1: the first use in a frame clears, the second draws over.
  target.BeginFrame();
  // Red fills the target, then green covers columns 0 to 7. Going to the back buffer and returning
  // with blue in the same frame must not clear again, so the left stays green and the right red.
  ASSERT_TRUE(target.Select(1, false, false, 1, kRed));
  FillRect(kGreen, {0, 0, 8, 16});
  ASSERT_TRUE(target.Select(0, false, false, 1, kBlack));
  ASSERT_TRUE(target.Select(1, false, false, 1, kBlue));
  EXPECT_TRUE(ColorNear(left(), kGreen, 0));
  EXPECT_TRUE(ColorNear(right(), kRed, 0));

  // Mode 2 peeks and leaves the clear to a later mode-1 use.
  target.BeginFrame();
  // Nothing is cleared here, so the green of the last frame is still seen; the clear stays pending
  // and the next line but one carries it out in blue.
  ASSERT_TRUE(target.Select(1, false, false, 2, kBlue));
  EXPECT_TRUE(ColorNear(left(), kGreen, 0));
  ASSERT_TRUE(target.Select(1, false, false, 1, kBlue));
  EXPECT_TRUE(ColorNear(left(), kBlue, 0));
  EXPECT_TRUE(ColorNear(right(), kBlue, 0));

  // Mode 0 drops the pending clear without clearing.
  target.BeginFrame();
  // The mode-1 use after this finds no clear pending, so the blue of the previous frame stays
  // instead of red.
  ASSERT_TRUE(target.Select(1, false, false, 0, kRed));
  ASSERT_TRUE(target.Select(1, false, false, 1, kRed));
  EXPECT_TRUE(ColorNear(left(), kBlue, 0));

  // With its clear switched off a target is never cleared by mode 1.
  target.SetEnabledClear(1, false);
  target.BeginFrame();
  ASSERT_TRUE(target.Select(1, false, false, 1, kRed));
  EXPECT_TRUE(ColorNear(left(), kBlue, 0));
  target.SetEnabledClear(7, false);  // no such entry: ignored

  // Under a stencil mask mode 0 cannot cover the target, so it clears as mode 1 does.
  gDisplaySetup->stencilMaskActive = true;
  target.BeginFrame();
  // The mask turns mode 0 into mode 1, but the switched-off clear still wins and the blue stays.
  ASSERT_TRUE(target.Select(1, false, false, 0, kRed));
  EXPECT_TRUE(ColorNear(left(), kBlue, 0));  // clear still switched off
  target.SetEnabledClear(1, true);
  target.BeginFrame();
  // With the clear back on, the first use clears to red. The second finds it used up, so green
  // never appears.
  ASSERT_TRUE(target.Select(1, false, false, 0, kRed));
  ASSERT_TRUE(target.Select(1, false, false, 0, kGreen));  // the clear is consumed
  // The flag belongs to the shared display object, so it is put back before the test goes on.
  gDisplaySetup->stencilMaskActive = false;
  EXPECT_TRUE(ColorNear(left(), kRed, 0));
  EXPECT_TRUE(ColorNear(right(), kRed, 0));
}

TEST_F(TargetTest, LetterboxBandsOnAnEightHundredBySixHundredBackBuffer) {
  // Changes the back buffer before a Target exists, as default-pool surfaces would block the
  // reset.
  SetUpDisplay(800, 600);
  auto files = MakeFiles({{"targets.bin", Bytes(TargetsText({0, 5}, 1))}});
  Target target(*files);
  EXPECT_TRUE(target.Letterbox());
  // The picture is 16:9: 800 * 9 / 16 = 450 rows, which leaves (600 - 450) / 2 = 75 rows for each
  // band.
  const Viewport& vp = target.GetEntry(0)->viewport;
  EXPECT_EQ(vp.X, 0u);
  EXPECT_EQ(vp.Y, 75u);
  EXPECT_EQ(vp.Width, 800u);
  EXPECT_EQ(vp.Height, 450u);
  // A screen-size target keeps its picture at the top.
  const TargetEntry* screen = target.GetEntry(1);
  // At least, not exactly: a device limited to powers of two gets a larger texture.
  EXPECT_GE(screen->width, 800u);
  EXPECT_GE(screen->height, 600u);
  EXPECT_EQ(screen->viewport.Y, 0u);
  EXPECT_EQ(screen->viewport.Width, 800u);
  EXPECT_EQ(screen->viewport.Height, 450u);

  const Viewport whole{0, 0, 800, 600, 0, 1};
  // A clear is confined to the viewport, so the whole buffer is set first. White then shows that
  // the bands are painted black and not merely left alone.
  gDevice->SetViewport(&whole);
  gDevice->Clear(0, nullptr, D3DCLEAR_TARGET, kWhite, 1, 0);
  target.BeginFrame();
  ASSERT_TRUE(target.Select(0, false, false, 1, kBlue));
  const auto pixels = ReadSurface();
  // Indexes one copy of the buffer, where ProbeSurface would read the whole surface again for each
  // of the 18 points.
  auto at = [&](int x, int y) { return pixels[size_t(y) * 800 + size_t(x)]; };
  // Rows 74 and 75 straddle the upper edge, 524 and 525 the lower one, since 75 + 450 = 525 is the
  // first row of the lower band.
  for (int x : {0, 400, 799}) {
    EXPECT_TRUE(ColorNear(at(x, 0), kBlack, 0)) << x;
    EXPECT_TRUE(ColorNear(at(x, 74), kBlack, 0)) << x;
    EXPECT_TRUE(ColorNear(at(x, 75), kBlue, 0)) << x;
    EXPECT_TRUE(ColorNear(at(x, 524), kBlue, 0)) << x;
    EXPECT_TRUE(ColorNear(at(x, 525), kBlack, 0)) << x;
    EXPECT_TRUE(ColorNear(at(x, 599), kBlack, 0)) << x;
  }
  // Drawing is confined to the picture between the bands.
  FillRect(kGreen, {0, 0, 800, 600});
  EXPECT_TRUE(ColorNear(ProbeSurface(nullptr, 10, 74), kBlack, 0));
  EXPECT_TRUE(ColorNear(ProbeSurface(nullptr, 10, 75), kGreen, 0));
}

TEST_F(TargetTest, HalfScreenTargetOnAPowerOfTwoDevice) {
  struct Case {
    uint32_t width, height;
    bool pow2;
    uint32_t texWidth, texHeight;
    float u, v;
  };
  // Half of 1024 x 768 is 512 x 384, which rounds up to 512 x 512, so v ends at 384 / 512 = 0.75.
  // Half of 200 x 150 is 100 x 75, which needs 128 x 128 under the limit and fits exactly without
  // it.
  const Case cases[] = {
      {1024, 768, true, 512, 512, 1.0f, 0.75f},
      {200, 150, true, 128, 128, 100.0f / 128, 75.0f / 128},
      {200, 150, false, 100, 75, 1.0f, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << (c.pow2 ? " pow2" : ""));
    // The limit is added by the filter but never removed, so the last case needs a device that
    // does not report it itself.
    SetUpDisplay(c.width, c.height, [&](Caps& caps) {
      if (c.pow2) caps.TextureCaps |= D3DPTEXTURECAPS_POW2;
    });
    auto files = MakeFiles({{"targets.bin", Bytes(TargetsText({0, 6}))}});
    Target target(*files);
    const TargetEntry* entry = target.GetEntry(1);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->width, c.texWidth);
    EXPECT_EQ(entry->height, c.texHeight);
    // The viewport keeps the true half size even when the texture had to be larger.
    EXPECT_EQ(entry->viewport.Width, c.width / 2);
    EXPECT_EQ(entry->viewport.Height, c.height / 2);
    float u = 0, v = 0;
    target.GetTexCoordExtent(1, u, v);
    EXPECT_FLOAT_EQ(u, c.u);
    EXPECT_FLOAT_EQ(v, c.v);

    // The clear covers the usable area only.
    target.BeginFrame();
    ASSERT_TRUE(target.Select(1, false, false, 1, kRed));
    const int w = int(c.width / 2), h = int(c.height / 2);
    Surface* s = entry->colorSurface.Get();
    // The last usable pixel is red and the first one beyond it keeps its initial black. At 512 x
    // 512 spare space exists below row 383 only, hence the two conditions.
    EXPECT_TRUE(ColorNear(ProbeSurface(s, w - 1, h - 1), kRed, 0));
    if (entry->width > uint32_t(w)) {
      EXPECT_TRUE(ColorNear(ProbeSurface(s, w, 0), kBlack, 0));
    }
    if (entry->height > uint32_t(h)) {
      EXPECT_TRUE(ColorNear(ProbeSurface(s, 0, h), kBlack, 0));
    }
    // The target goes at the end of this pass and the next pass resets the device, so the scene
    // ends first. The flag is cleared by hand because the device is called directly.
    gDevice->EndScene();
    gDisplaySetup->inScene = false;
  }
}

TEST_F(TargetTest, TwoTargetsShareOneDepthSurface) {
  auto files = MakeFiles({{"targets.bin", Bytes(TargetsText({0, 7, 7, 1}))}});
  Target target(*files);
  ASSERT_EQ(target.EntryCount(), 4u);
  // Entries 1 and 2 are both 16 x 16 and share; entry 3 has another size and gets its own. That
  // makes two, the back buffer's not being counted.
  EXPECT_EQ(target.GetEntry(1)->depthSurface, target.GetEntry(2)->depthSurface);
  EXPECT_NE(target.GetEntry(1)->depthSurface, target.GetEntry(3)->depthSurface);
  EXPECT_EQ(target.DepthSurfaceCount(), 2u);

  // Depth written through target 1 holds back a farther quad drawn into target 2.
  gDevice->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  gDevice->SetRenderState(D3DRS_ZWRITEENABLE, 1);
  gDevice->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
  target.BeginFrame();
  // The second argument is true here and false for target 2, whose drawing must still find the
  // depth written now.
  ASSERT_TRUE(target.Select(1, true, false, 1, kBlack));
  DrawRect(0, 0, 8, 16, kRed, 0.2f);
  ASSERT_TRUE(target.Select(2, false, false, 1, kBlack));
  // In columns 0 to 7 the depth 0.5 fails against the stored 0.2 and the target stays black;
  // columns 8 to 15 were not covered and turn green.
  DrawRect(0, 0, 16, 16, kGreen, 0.5f);
  Surface* s = target.GetEntry(2)->colorSurface.Get();
  EXPECT_TRUE(ColorNear(ProbeSurface(s, 3, 8), kBlack, 0));
  EXPECT_TRUE(ColorNear(ProbeSurface(s, 12, 8), kGreen, 0));
}

TEST_F(TargetTest, TargetsFileContents) {
  // One targets.bin variant, the entry count expected from it and further checks that run while
  // the Target is alive.
  struct Case {
    const char* name;
    FileMap files;
    unsigned entries;
    std::function<void(Target&)> check;
  };
  auto targets = [](const std::string& text) { return FileMap{{"targets.bin", Bytes(text)}}; };
  using testsupport::HexBytes;
  const Case cases[] = {
      {"no targets.bin", {}, 1,
       [](Target& t) {
         // Without a file the back buffer is still there, and its type reads as 5.
         EXPECT_FALSE(t.Letterbox());
         EXPECT_FALSE(t.GetCubeMap().texture);
         EXPECT_EQ(t.Types()[0], 5);
       }},
      {"wrong Type", targets(TargetsText({0, 2, 2}, 1, 2, "TargetList")), 1,
       [](Target& t) {
         // The record does hold 1, 2 and 512 for these settings, so a wrong type discards the
         // whole record and not just its targets.
         EXPECT_EQ(t.Cinemascope(), 0);
         EXPECT_EQ(t.ShadowMapSize(), 0);
         EXPECT_FALSE(t.GetCubeMap().texture);
       }},
      {"missing keys", targets(testsupport::RecordText({{"Type", "Targets"}, {"target1", HexBytes(int32_t(1))}})), 1,
       [](Target& t) {
         // Reading stops at the first missing index: target0 is absent.
         EXPECT_EQ(t.Cinemascope(), 0);
         EXPECT_EQ(t.GetEntry(1), nullptr);
       }},
      {"absurd types", targets(TargetsText({-3, -1, 99, 0x7FFFFFFF, 8})), 1,
       [](Target& t) { EXPECT_EQ(t.Select(1, false, false, 1, 0), false); }},
      {"a gap below a target", targets(TargetsText({0, 0, 0, 2})), 4,
       [](Target& t) {
         // The types 0 leave empty entries behind so that the last target keeps index 3. Such an
         // entry has no surface and cannot be selected.
         EXPECT_FALSE(t.GetEntry(2)->colorSurface);
         EXPECT_FALSE(t.Select(2, false, false, 1, 0));
         EXPECT_EQ(t.GetEntry(3)->width, 256u);
         EXPECT_EQ(t.GetEntry(3)->height, 256u);
       }},
      {"target0 and types above 4", targets(TargetsText({1, 1, 0, 0, 0, 2, 3})), 2,
       [](Target& t) {
         // Seven types are kept and packed again, but entries stop at index 4, and the last one in
         // use up to there is 1, hence a count of 2. Type 0 becomes 5 whatever the file says.
         EXPECT_EQ(t.Types().size(), 7u);
         EXPECT_EQ(t.Types()[0], 5);
         EXPECT_EQ(t.GetEntry(0)->texture, nullptr);
         const KeyValueRecord packed(t.Pack());
         EXPECT_EQ(packed.Get("Type"), "Targets");
         EXPECT_EQ(packed.Get("target6"), HexBytes(int32_t(3)));
         EXPECT_EQ(packed.Get("target1"), HexBytes(int32_t(1)));
         EXPECT_EQ(packed.Get("shadow_map_size"), HexBytes(int32_t(512)));
       }},
      {"cube map", targets(TargetsText({0}, 0, 2)), 1,
       [](Target& t) {
         ASSERT_TRUE(t.GetCubeMap().texture);
         EXPECT_EQ(t.GetCubeMap().size, 128u);
         for (const auto& face : t.GetCubeMap().faces) EXPECT_TRUE(face);
         // The six faces share one depth surface.
         EXPECT_EQ(t.DepthSurfaceCount(), 1u);
       }},
      {"unknown cube size", targets(TargetsText({0}, 0, 9)), 1,
       [](Target& t) { EXPECT_FALSE(t.GetCubeMap().texture); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto files = MakeFiles(c.files);
    // Opened outside the inner block, so messages from the Target's destruction are caught too.
    os::LogCapture log;
    {
      Target target(*files);
      EXPECT_EQ(target.EntryCount(), c.entries);
      c.check(target);
      // A check may have opened a scene, which must end before the Target is destroyed.
      if (gDisplaySetup->inScene) {
        gDevice->EndScene();
        gDisplaySetup->inScene = false;
      }
    }
    EXPECT_EQ(log.Text(), "");
  }
}

TEST_F(TargetTest, BindTextureKeepsTheStageForMissingTargets) {
  auto files = MakeFiles({{"targets.bin", Bytes(TargetsText({0, 7}))}});
  Target target(*files);
  target.BindTexture(0, 1);
  Ref<BaseTexture> bound;
  gDevice->GetTexture(0, bound.Out());
  EXPECT_EQ(bound.Get(), target.GetEntry(1)->texture.Get());
  // Both this and the index past the end must leave target 1's texture on the stage.
  target.BindTexture(0, 0);  // the back buffer has no texture
  target.BindTexture(0, 9);
  gDevice->GetTexture(0, bound.Out());
  EXPECT_EQ(bound.Get(), target.GetEntry(1)->texture.Get());
  target.BindCubeMap(0);  // no cube map: the stage is emptied
  gDevice->GetTexture(0, bound.Out());
  EXPECT_FALSE(bound);
}

// Holds a single block; its counter shows whether a reset leads to exactly one new recording.
class CountingStates : public StateSetBase {
 public:
  void Record() override {
    ++records;
    BeginBlock();
    gDevice->SetRenderState(D3DRS_TEXTUREFACTOR, 0x33);
    EndBlock();
  }
  int records = 0;
};

TEST_F(TargetTest, DeviceResetInTheMiddleOfARun) {
  auto files = MakeFiles({{"targets.bin", Bytes(TargetsText({0, 7, 1}, 0, 1))}});
  // Created as singletons, so the fixture destroys both. The library offers the targets under
  // names such as "<Target 1>".
  Target* target = Target::CreateInstance(*files);
  TextureLibrary* library = TextureLibrary::CreateInstance(*files, nullptr);
  CountingStates set;
  set.Apply(0);
  // Gives a second set a recorded block, so the release below has more than the local set to
  // empty.
  PainterStates::Instance().Apply(PainterStates::kPlain);
  const ::Texture* one = library->FindTexture("<Target 1>");
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->texture, target->GetEntry(1)->texture);

  // What the frame loop does around a reset.
  StateSetBase::ReleaseAll();
  // The library entry must let go of the texture as well, or its reference would keep the resource
  // alive through the reset.
  target->ReleaseDeviceObjects();
  EXPECT_FALSE(one->texture);
  EXPECT_FALSE(target->GetCubeMap().texture);
  SetUpDisplay(64, 64);  // fails the test if a default-pool resource survived
  target->RestoreDeviceObjects();

  ASSERT_TRUE(target->GetEntry(1)->texture);
  // The pointer taken before the reset is still good: the entry is refilled in place, not
  // replaced.
  EXPECT_EQ(one->texture, target->GetEntry(1)->texture);
  EXPECT_EQ(one->width, 16u);
  EXPECT_EQ(library->FindTexture("<Target 2>")->texture, target->GetEntry(2)->texture);
  EXPECT_EQ(library->FindTexture("<Target 2>")->width, 128u);
  EXPECT_TRUE(target->GetCubeMap().texture);
  EXPECT_EQ(target->DepthSurfaceCount(), 3u);  // 16 x 16, 128 x 128 and the 64 x 64 cube map
  set.Apply(0);
  set.Apply(0);
  // One recording before the release and one after it; the second Apply after the reset reuses the
  // block.
  EXPECT_EQ(set.records, 2);

  // The restored target draws and is read through its library entry.
  target->BeginFrame();
  ASSERT_TRUE(target->Select(1, false, false, 1, kRed));
  // Target 1 must stop being the render target before its texture is drawn from.
  ASSERT_TRUE(target->Select(0, false, false, 1, kBlue));
  const float texRect[4] = {0, 0, 1, 1};
  // Stretches the whole 16 x 16 texture over the upper left 32 x 32 pixels. (16, 16) is inside and
  // shows its red, while (48, 48) is outside and keeps the blue clear.
  DrawImage(0, {0, 0, 32, 32}, texRect, one->texture.Get(), 0, 255);
  EXPECT_TRUE(ColorNear(ProbeSurface(nullptr, 16, 16), kRed, 0));
  EXPECT_TRUE(ColorNear(ProbeSurface(nullptr, 48, 48), kBlue, 0));
}

TEST_F(TargetTest, SelectSurfacesLeavesNoEntryCurrent) {
  auto files = MakeFiles({{"targets.bin", Bytes(TargetsText({0, 7}))}});
  Target target(*files);
  const TargetEntry* entry = target.GetEntry(1);
  // Passes surfaces directly instead of an index, even though they belong to entry 1.
  target.SelectSurfaces(entry->colorSurface.Get(), entry->depthSurface.Get());
  // The entry count, here 2, is one past the last index and stands for no entry.
  EXPECT_EQ(target.Current(), target.EntryCount());
  EXPECT_TRUE(gDisplaySetup->inScene);
  // Selecting the entry again sets its surfaces (the device's target was not tracked).
  target.BeginFrame();
  ASSERT_TRUE(target.Select(0, false, false, 1, kRed));
  EXPECT_TRUE(ColorNear(ProbeSurface(nullptr, 1, 1), kRed, 0));
}

}  // namespace
