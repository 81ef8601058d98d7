/*
 * Keeps one device alive across tests and brings it back to a known state before each one.
 * ResourceTest::SetUp drops the resource singletons and then calls SetUpDisplay, which gets the
 * device from SharedDevice, resets it and refills gDisplaySetup from its answers. The singletons
 * have to go first, because a reset fails while default-pool resources exist. Pixel checks go
 * through ReadSurface, which turns a surface of whole-byte pixels into A8R8G8B8 values. TearDown
 * closes an open scene, drops the singletons again and lifts the caps filter.
 */
#include "resource_fixture.h"

#include <cstdio>
#include <cstdlib>

#include "datastore/rar_writer.h"
#include "platform/gfx/format.h"
#include "platform/os/window.h"
#include "resources/shader_library.h"
#include "resources/state_set.h"
#include "resources/target.h"
#include "resources/texture_library.h"
#include "support/dds_writer.h"
#include "support/rar_fixtures.h"
#include "support/record_fixtures.h"
#include "support/headless_device.h"
#include "support/test_trace.h"

using namespace gfx;

namespace restest {

namespace {

// The window outlives a rebuilt display: SharedDevice makes it once and hands the same one to each
// later device.
Direct3D* g_d3d = nullptr;
os::Window* g_window = nullptr;

PresentParameters Params(uint32_t width, uint32_t height) {
  return testsupport::HeadlessPresentParams(width, height, g_window);
}

std::string g_trace;  // the test trace the device records into (CORVALITH_TEST_TRACE)

// When tests record traces, the last test's display (and device) goes at the end of the
// program, which writes the end of its trace.
class ReleaseTracedDisplay : public ::testing::Environment {
 public:
  void TearDown() override {
    if (!testsupport::TestTracesOn()) return;
    delete gDisplaySetup;
    gDisplaySetup = nullptr;
  }
};
// The pointer exists so that registration runs during static initialization, before the tests
// start. Googletest owns the environment object and deletes it.
const auto* const g_releaseTraced = ::testing::AddGlobalTestEnvironment(new ReleaseTracedDisplay);

// The display object owns the graphics object and the device; it lives until the process
// ends, or until the next test when each test records a trace of its own.
Device* SharedDevice() {
  // The rebuild below is decided by gDevice and not by gDisplaySetup, so it relies on deleting the
  // display to leave gDevice null.
  if (testsupport::TestTraceChanged(g_trace) && gDisplaySetup) {
    delete gDisplaySetup;
    gDisplaySetup = nullptr;
  }
  // A failure in here aborts the whole process, so callers can use the returned device without a
  // null check.
  if (!gDevice) {
    if (!os::InitVideo()) std::abort();
    g_d3d = testsupport::RecordingForTest(Direct3DCreate8(D3D_SDK_VERSION), g_trace);
    if (!g_d3d) std::abort();
    gDisplaySetup = new DisplaySetup(g_d3d);
    os::WindowDesc desc;
    desc.width = 64;
    desc.height = 64;
    desc.visible = false;
    if (!g_window) g_window = os::CreateWindow(desc);
    if (!g_window) std::abort();
    PresentParameters p = Params(64, 64);
    if (Failed(g_d3d->CreateDevice(0, D3DDEVTYPE_HAL, g_window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &gDevice)))
      std::abort();
  }
  return gDevice;
}

}  // namespace

// The filter is set before the reset and before GetDeviceCaps, so display.caps already holds the
// lowered values. An empty filter, the default, replaces one set earlier. A failed reset is
// recorded as a test failure but does not stop the function.
void SetUpDisplay(uint32_t width, uint32_t height, const std::function<void(Caps&)>& filter) {
  Device* device = SharedDevice();
  SetCapsFilter(filter);
  PresentParameters p = Params(width, height);
  if (Failed(device->Reset(&p))) ADD_FAILURE() << "Reset failed";
  DisplaySetup& display = *gDisplaySetup;
  display.presentParams = p;
  device->GetDeviceCaps(&display.caps);
  // The display object outlives a test, so handles and flags left by the previous one are cleared
  // by hand.
  display.plainVP = display.blend2VP = display.blend4VP = display.shaderVP = 0;
  display.renderTargetLevels = 1;
  display.inScene = false;
  display.stencilMaskActive = false;
  DisplayMode mode;
  device->GetDisplayMode(&mode);
  display.ReadTextureFormats(mode.Format_);
  device->SetRenderState(D3DRS_LIGHTING, 0);
}


std::string TargetsText(const std::vector<int>& types, int cinemascope, int envmap, const std::string& type) {
  testsupport::RecordEntries entries = {
      {"Type", type},
      {"cinemascope", testsupport::HexBytes(int32_t(cinemascope))},
      {"envmap_size", testsupport::HexBytes(int32_t(envmap))},
      {"shadow_map_size", testsupport::HexBytes(int32_t(512))},
  };
  for (size_t i = 0; i < types.size(); ++i)
    entries.emplace_back("target" + std::to_string(i), testsupport::HexBytes(int32_t(types[i])));
  // The order is by bytes, not by number: "Type" comes before the lower-case keys, and "target10"
  // would come before "target2".
  std::sort(entries.begin(), entries.end());
  return testsupport::RecordText(entries);
}

std::vector<uint32_t> ReadSurface(Surface* surface) {
  Ref<Surface> rt;
  if (!surface) {
    gDevice->GetRenderTarget(rt.Out());
    surface = rt.Get();
  }
  SurfaceDesc desc;
  surface->GetDesc(&desc);
  std::vector<uint32_t> pixels(size_t(desc.Width) * desc.Height);
  LockedRect locked;
  // If the lock fails, the caller still gets a full-sized vector, filled with zeros, so indexing
  // into it stays valid.
  if (Failed(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
    ADD_FAILURE() << "LockRect failed";
    return pixels;
  }
  FormatInfo info;
  DescribeFormat(desc.Format_, &info);
  for (uint32_t y = 0; y < desc.Height; ++y) {
    // Rows are stepped by Pitch because a locked row may be longer than its visible pixels.
    const auto* row = static_cast<const uint8_t*>(locked.pBits) + y * locked.Pitch;
    for (uint32_t x = 0; x < desc.Width; ++x)
      pixels[y * desc.Width + x] = ReadPixel(desc.Format_, row + x * (info.bitsPerPixel / 8));
  }
  surface->UnlockRect();
  return pixels;
}

// Copies the whole surface to read one pixel, so many probes of a large surface are slow. The
// point must lie inside it: (16, 48) on a 64 wide surface is index 48 * 64 + 16 = 3088.
uint32_t ProbeSurface(Surface* surface, int x, int y) {
  Ref<Surface> rt;
  if (!surface) {
    gDevice->GetRenderTarget(rt.Out());
    surface = rt.Get();
  }
  SurfaceDesc desc;
  surface->GetDesc(&desc);
  return ReadSurface(surface)[size_t(y) * desc.Width + size_t(x)];
}

std::vector<uint8_t> DdsImage(uint32_t width, uint32_t height, const std::vector<uint32_t>& argb) {
  std::vector<uint8_t> level;
  // Bytes go out lowest first, as the format stores them: 0x8000FF00 becomes 00 FF 00 80, that is
  // blue, green, red, alpha.
  for (uint32_t pixel : argb)
    for (int shift = 0; shift < 32; shift += 8) level.push_back(uint8_t(pixel >> shift));
  return testsupport::WriteDds(width, height, 0, testsupport::DdsA8R8G8B8(), {level});
}

void DrawRect(float x0, float y0, float x1, float y1, uint32_t diffuse, float z) {
  struct V {
    float x, y, z, rhw;
    uint32_t diffuse;
  };
  // Pixel centres lie on whole coordinates for pre-transformed vertices, hence the shift by half a
  // pixel: 0 to 64 becomes -0.5 to 63.5 and covers pixels 0 to 63 exactly.
  const V v[4] = {{x0 - 0.5f, y0 - 0.5f, z, 1, diffuse},
                  {x1 - 0.5f, y0 - 0.5f, z, 1, diffuse},
                  {x0 - 0.5f, y1 - 0.5f, z, 1, diffuse},
                  {x1 - 0.5f, y1 - 0.5f, z, 1, diffuse}};
  gDevice->SetTexture(0, nullptr);
  gDevice->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
  gDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(V));
}

void ResourceTest::DestroySingletons() {
  ShaderLibrary::DestroyInstance();
  TextureLibrary::DestroyInstance();
  Target::DestroyInstance();
  StateSetBase::ReleaseAll();
}

void ResourceTest::SetUp() {
  DestroySingletons();
  SetUpDisplay(64, 64);
}

void ResourceTest::TearDown() {
  // A test that leaves early on a failed ASSERT can still be inside a scene, which would otherwise
  // stay open into the next test's reset.
  if (gDisplaySetup && gDisplaySetup->inScene) {
    gDevice->EndScene();
    gDisplaySetup->inScene = false;
  }
  DestroySingletons();
  SetCapsFilter({});
}

}  // namespace restest
