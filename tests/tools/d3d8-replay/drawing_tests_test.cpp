// Drawing tests of the device, the effects and the scene renderer, recorded as they run and
// replayed through Wine's Direct3D 8 by scripts/d3d8-tests.sh: every render target such a
// test reads back must be within the comparison's tolerance of Direct3D 8's picture. A
// chosen set of scenarios from the conformance list and the effects (the whole sweep takes
// minutes; scripts/d3d8-tests.sh runs it by hand).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "frames.h"
#include "support/paths.h"
#include "support/rar_fixtures.h"
#include "support/shell.h"

namespace d3d8test {
namespace {

// One case per area a regression would show in, each cheap under Wine: the combiner's
// operations, blend factors and destination alpha, the alpha test, the fill convention,
// gapless abutting quads and viewport mapping, depth-texture shadows (which Wine compares
// through the replayer's pixel-shader equivalent), each light kind's specular and the
// material sources, lights in view space, vertex and table fog with negative depths and
// pre-transformed z, flat shading, the coordinate index and stage matrix, camera-space
// texgen, addressing and mip selection, stencil operations, pixel-shader arithmetic, the
// material types' stages, a lit and a mirrored scene, and image effects on render targets.
constexpr const char* kCases =
    "CombinerTest.EveryColourOperationMatchesItsFormula:"
    "BlendTest.EveryBlendFactorMatchesItsFormula:"
    "BlendTest.DestinationAlphaReadsAsOneOnTargetsWithoutAlpha:"
    "DeviceTest.FillingConventionFollowsIntegerPixelCentresAndTopLeftRule:"
    "DeviceTest.AbuttingQuadsLeaveNoGapsAndNoOverlaps:"
    "BlendTest.AlphaTestComparesTheLowByteOfTheReference:"
    "ShadowTest.LinearFilteringWeighsTheFourNearestComparisons:"
    "LightPassTest.ShadowsOfColourAndDepthMaps:"
    "DeviceTest.UntransformedGeometryMapsOntoTheViewportAndIsClippedToIt:"
    "LightingTest.SpecularTermOfEachLightKind:"
    "LightingTest.MaterialColourSources:"
    "LightingTest.LightsAreTransformedByTheViewMatrix:"
    "FogTest.NegativeDepths:"
    "FogTest.PretransformedTableFogUsesZNotW:"
    "PipelineTest.ShadeModesOfStripsAndLists:"
    "TexCoordTest.CoordinateIndexAndTheStagesMatrix:"
    "TexCoordTest.CameraSpaceGeneration:"
    "SamplingTest.WrapMirrorAndClampAddressing:"
    "SamplingTest.MipFilterAndMaxMipLevelSelectLevels:"
    "DepthStencilTest.EveryStencilOperationOnPassFailAndDepthFail:"
    "PixelShaderTest.ArithmeticAndModifiers:"
    "MaterialTypeTest.EveryTypeGivesTheColourOfItsStages:"
    "SceneEffectTest.LitCubeUnderADirectionalLightWithAmbient:"
    "SceneEffectTest.MirrorPlaneShowsTheReflectedObjectFromTheFront:"
    "DeformTargetTest.ZeroAmountReproducesTheSourceInEveryMode:"
    "BlurTest.RadiusZeroCopiesAndAPositiveRadiusSpreadsADotIntoTheNineTaps:"
    "FadeTest.VisibilityScalesThePictureTowardsTheColour";

TEST(D3D8DrawingTests, ChosenDrawingTestsMatchDirect3D8WithinTheTolerance) {
  testsupport::TempDir dir;
  const std::string build = testsupport::BinaryDir().string();
  const testsupport::ShellOutput run =
      testsupport::Shell("CORVALITH_BUILD=" + build + " CORVALITH_WINEPREFIX=" + build + "/wine-prefix-tests " +
                         CORVALITH_SOURCE_DIR "/scripts/d3d8-tests.sh --no-setup --jobs 1 -o " + dir.path().string() +
                         " --filter '" + kCases + "'");
  EXPECT_EQ(run.exit, 0) << run.text;
  // Every case drew pictures and all of them agree.
  const std::string last = LastLine(run.text);
  EXPECT_NE(last.find(" cases within tolerance (0 over, 0 not replayed, 0 without pictures)"), std::string::npos)
      << run.text;
  int within = 0, total = 0;
  EXPECT_EQ(std::sscanf(last.c_str(), "sweep: %d of %d", &within, &total), 2) << last;
  EXPECT_GE(total, 26) << last;
  EXPECT_EQ(within, total) << run.text;
  if (const char* keep = std::getenv("CORVALITH_TEST_PICTURES"))
    std::filesystem::copy(dir.path(), std::filesystem::path(keep) / "d3d8-drawing-tests",
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
}

}  // namespace
}  // namespace d3d8test
