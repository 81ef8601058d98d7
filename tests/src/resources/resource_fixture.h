#pragma once
// A headless device and display object for the render-resource tests, data-file tables
// built from named files, and pixel probes.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "datastore/data_files.h"
#include "platform/gfx/device.h"
#include "display/display_setup.h"
#include "support/data_files_fixture.h"
#include "support/color_near.h"

namespace restest {

using FileMap = std::map<std::string, std::vector<uint8_t>>;

// Resets the shared device to a w x h back buffer with the caps lowered by filter, and
// fills the display object from what the device reports.
void SetUpDisplay(uint32_t width, uint32_t height, const std::function<void(gfx::Caps&)>& filter = {});

using testsupport::Bytes;
using testsupport::MakeFiles;

// A targets.bin record: "Type" (given), the three settings and "target0".. per type.
std::string TargetsText(const std::vector<int>& types, int cinemascope = 0, int envmap = 0,
                        const std::string& type = "Targets");

// The surface (or current render target) as A8R8G8B8, and one pixel of it.
std::vector<uint32_t> ReadSurface(gfx::Surface* surface = nullptr);
uint32_t ProbeSurface(gfx::Surface* surface, int x, int y);
using testsupport::ColorNear;

// An uncompressed A8R8G8B8 DDS file of w x h texels, row by row from the top.
std::vector<uint8_t> DdsImage(uint32_t width, uint32_t height, const std::vector<uint32_t>& argb);

// Draws a pre-transformed rectangle [x0, x1) x [y0, y1) with one diffuse colour at depth z.
void DrawRect(float x0, float y0, float x1, float y1, uint32_t diffuse, float z);

// Every test starts from a fresh 64 x 64 device without resource singletons, and tears
// them down again (default-pool resources must go before the next reset).
class ResourceTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  static void DestroySingletons();
};

}  // namespace restest
