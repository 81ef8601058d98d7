#pragma once
// A headless device with the render targets and texture library the image effects draw
// with, images written as data files, and pixel read-back. Header-only: the effects test
// program is built from its *_test.cpp files alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "animation/controller.h"
#include "datastore/data_files.h"
#include "datastore/rar_writer.h"
#include "display/display_setup.h"
#include "platform/gfx/device.h"
#include "platform/gfx/format.h"
#include "platform/os/window.h"
#include "resources/state_set.h"
#include "resources/target.h"
#include "resources/texture_library.h"
#include "support/dds_writer.h"
#include "support/rar_fixtures.h"
#include "support/record_fixtures.h"
#include "timeline/script_value.h"
#include "support/data_files_fixture.h"
#include "support/headless_device.h"
#include "support/test_trace.h"

namespace effects2test {

using FileMap = std::map<std::string, std::vector<uint8_t>>;

inline gfx::PresentParameters Params(uint32_t width, uint32_t height, os::Window* window) {
  return testsupport::HeadlessPresentParams(width, height, window);
}

// Opens the process's one device on first use (it lives until the process ends), then
// resets it to a width x height back buffer and fills the display object from it.
inline void SetUpDisplay(uint32_t width, uint32_t height) {
  static os::Window* window = nullptr;
  static std::string trace;  // the test trace the device records into (CORVALITH_TEST_TRACE)
  if (testsupport::TestTraceChanged(trace) && gDisplaySetup) {
    delete gDisplaySetup;
    gDisplaySetup = nullptr;
  }
  if (!gDevice) {
    if (!os::InitVideo()) std::abort();
    gfx::Direct3D* d3d = testsupport::RecordingForTest(gfx::Direct3DCreate8(gfx::D3D_SDK_VERSION), trace);
    if (!d3d) std::abort();
    gDisplaySetup = new DisplaySetup(d3d);
    os::WindowDesc desc;
    desc.width = int(width);
    desc.height = int(height);
    desc.visible = false;
    if (!window) window = os::CreateWindow(desc);
    if (!window) std::abort();
    gfx::PresentParameters p = Params(width, height, window);
    if (gfx::Failed(d3d->CreateDevice(0, gfx::D3DDEVTYPE_HAL, window, gfx::D3DCREATE_HARDWARE_VERTEXPROCESSING, &p,
                                      &gDevice)))
      std::abort();
  }
  gfx::PresentParameters p = Params(width, height, window ? window : gDisplaySetup->presentParams.hDeviceWindow);
  if (gfx::Failed(gDevice->Reset(&p))) ADD_FAILURE() << "Reset failed";
  DisplaySetup& display = *gDisplaySetup;
  display.presentParams = p;
  gDevice->GetDeviceCaps(&display.caps);
  display.plainVP = display.blend2VP = display.blend4VP = display.shaderVP = 0;
  display.renderTargetLevels = 1;
  display.inScene = false;
  display.stencilMaskActive = false;
}

using testsupport::MakeFiles;

// "targets.bin" asking for the given type per target index.
inline std::vector<uint8_t> TargetsFile(const std::vector<int>& types) {
  testsupport::RecordEntries entries = {{"Type", "Targets"}};
  for (size_t i = 0; i < types.size(); ++i)
    entries.emplace_back("target" + std::to_string(i), testsupport::HexBytes(int32_t(types[i])));
  std::sort(entries.begin(), entries.end());
  return testsupport::Bytes(testsupport::RecordText(entries));
}

// "textures.bin" listing these files with default options.
inline std::vector<uint8_t> TexturesFile(const std::vector<std::string>& names) {
  std::vector<std::string> elements;
  for (const std::string& name : names) {
    elements.push_back(testsupport::RecordText({{"Type", "Texture"},
                                                {"color_key", testsupport::HexBytes(int32_t(0))},
                                                {"compression", testsupport::HexBytes(int32_t(0))},
                                                {"filename", name},
                                                {"mipmaps", testsupport::HexBytes(int32_t(0))},
                                                {"testing_threshold", testsupport::HexBytes(int32_t(0))},
                                                {"texture_format", testsupport::HexBytes(int32_t(1))}}));
  }
  return testsupport::Bytes(testsupport::ListRecordText("TextureList", elements));
}

// An uncompressed A8R8G8B8 DDS image, row by row from the top.
inline std::vector<uint8_t> DdsImage(uint32_t width, uint32_t height, const std::vector<uint32_t>& argb) {
  std::vector<uint8_t> level;
  for (uint32_t pixel : argb)
    for (int shift = 0; shift < 32; shift += 8) level.push_back(uint8_t(pixel >> shift));
  return testsupport::WriteDds(width, height, 0, testsupport::DdsA8R8G8B8(), {level});
}

// The surface (default: the current render target) as A8R8G8B8, row by row.
inline std::vector<uint32_t> ReadSurface(gfx::Surface* surface = nullptr) {
  gfx::Ref<gfx::Surface> rt;
  if (!surface) {
    gDevice->GetRenderTarget(rt.Out());
    surface = rt.Get();
  }
  gfx::SurfaceDesc desc;
  surface->GetDesc(&desc);
  std::vector<uint32_t> pixels(size_t(desc.Width) * desc.Height);
  gfx::LockedRect locked;
  if (gfx::Failed(surface->LockRect(&locked, nullptr, gfx::D3DLOCK_READONLY))) {
    ADD_FAILURE() << "LockRect failed";
    return pixels;
  }
  gfx::FormatInfo info;
  gfx::DescribeFormat(desc.Format_, &info);
  for (uint32_t y = 0; y < desc.Height; ++y) {
    const auto* row = static_cast<const uint8_t*>(locked.pBits) + y * locked.Pitch;
    for (uint32_t x = 0; x < desc.Width; ++x)
      pixels[y * desc.Width + x] = gfx::ReadPixel(desc.Format_, row + x * (info.bitsPerPixel / 8));
  }
  surface->UnlockRect();
  return pixels;
}

// Largest difference of the red, green and blue channels.
inline int ColorDistance(uint32_t a, uint32_t b) {
  int worst = 0;
  for (int shift = 0; shift < 24; shift += 8) worst = std::max(worst, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
  return worst;
}

inline std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// A script parameter as the loader makes it from a number or a text.
inline ScriptValue Int(int32_t v) { return ScriptValue::FromInt(v); }
inline ScriptValue Float(float v) { return ScriptValue::FromFloat(v); }
inline ScriptValue Text(const std::string& text) { return ScriptValue::FromText(text); }
// A controller holding one constant value, in its text form.
inline ScriptValue Constant(float value) { return ScriptValue::FromText(animation::Controller1D(value).Pack()); }

// Each test starts from a fresh device of the given size with the targets and textures
// its data files ask for, and tears the singletons down again (default-pool resources
// must go before the next reset).
class EffectTest : public ::testing::Test {
 protected:
  void Open(uint32_t width, uint32_t height, const FileMap& files) {
    DestroySingletons();
    SetUpDisplay(width, height);
    auto table = MakeFiles(files);
    Target::CreateInstance(*table);
    TextureLibrary::CreateInstance(*table, nullptr);
    frameStates_.Apply(0);
  }
  void TearDown() override {
    if (gDisplaySetup && gDisplaySetup->inScene) {
      gDevice->EndScene();
      gDisplaySetup->inScene = false;
    }
    DestroySingletons();
  }
  static void DestroySingletons() {
    TextureLibrary::DestroyInstance();
    Target::DestroyInstance();
    StateSetBase::ReleaseAll();
  }

  // The states every drawn frame starts from.
  DefaultStates frameStates_;
};

}  // namespace effects2test
