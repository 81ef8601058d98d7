/*
 * Gives the graphics tests one shared device on a hidden window, plus helpers that draw rectangles
 * and read pixels back. The device is created on first use and reset before each test that uses
 * the DeviceTest setup, so tests share the object but not its render states. When the test trace
 * changes, the device and its Direct3D object are released and the next request builds new ones.
 * Drawing goes through pre-transformed vertices, and checks read the current render target through
 * a lock.
 */
#include "device_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/gfx/format.h"
#include "platform/os/window.h"
#include "support/headless_device.h"
#include "support/test_trace.h"

namespace gfxtest {

using namespace gfx;

namespace {
Direct3D* g_d3d = nullptr;
Device* g_device = nullptr;
os::Window* g_window = nullptr;
std::string g_trace;  // the test trace the device records into (CORVALITH_TEST_TRACE)

// A test that records its trace gets a device of its own.
void ForgetDeviceOfEarlierTest() {
  if (!testsupport::TestTraceChanged(g_trace)) return;
  // The device goes before the Direct3D object that created it. Both pointers are then nulled,
  // which is what makes SharedDirect3D and SharedDevice create new ones.
  if (g_device) g_device->Release();
  if (g_d3d) g_d3d->Release();
  g_device = nullptr;
  g_d3d = nullptr;
}

// When tests record traces, the last test's device is released at the end of the program,
// which writes the end of its trace.
class ReleaseTracedDevice : public ::testing::Environment {
 public:
  void TearDown() override {
    // Without a trace there is no ending to write, so the device is left to process exit.
    if (g_trace.empty()) return;
    if (g_device) g_device->Release();
    if (g_d3d) g_d3d->Release();
    g_device = nullptr;
    g_d3d = nullptr;
  }
};
// Registered during static initialization, before the tests run; googletest owns the object and
// calls TearDown after the last test.
const auto* const g_releaseTraced = ::testing::AddGlobalTestEnvironment(new ReleaseTracedDevice);
}  // namespace

PresentParameters DefaultParams() { return testsupport::HeadlessPresentParams(kSize, kSize, g_window); }

Direct3D* SharedDirect3D() {
  ForgetDeviceOfEarlierTest();
  if (!g_d3d) {
    if (!os::InitVideo()) {
      std::fprintf(stderr, "no video driver\n");
      std::abort();
    }
    g_d3d = testsupport::RecordingForTest(Direct3DCreate8(D3D_SDK_VERSION), g_trace);
    if (!g_d3d) {
      std::fprintf(stderr, "no graphics back end\n");
      std::abort();
    }
  }
  return g_d3d;
}

Device* SharedDevice() {
  ForgetDeviceOfEarlierTest();
  if (!g_device) {
    Direct3D* d3d = SharedDirect3D();
    os::WindowDesc desc;
    desc.width = int(kSize);
    desc.height = int(kSize);
    desc.visible = false;
    g_window = os::CreateWindow(desc);
    if (!g_window) std::abort();
    // Must follow the window creation, because DefaultParams reads g_window.
    PresentParameters p = DefaultParams();
    if (Failed(d3d->CreateDevice(0, D3DDEVTYPE_HAL, g_window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &g_device)))
      std::abort();
  }
  return g_device;
}

void ResetDevice() {
  Device* dev = SharedDevice();
  PresentParameters p = DefaultParams();
  if (Failed(dev->Reset(&p))) ADD_FAILURE() << "Reset failed";
}

void DeviceTest::SetUp() {
  dev = SharedDevice();
  // Reset puts render and texture stage states back to their defaults, so nothing set by the
  // previous test leaks in. Lighting defaults to on, hence the next line.
  ResetDevice();
  dev->SetRenderState(D3DRS_LIGHTING, 0);
}

// Direct3D 8 puts pixel centres at whole coordinates, so the edges move by half a pixel: x from 0
// to 32 becomes -0.5 to 31.5 and covers exactly pixels 0 to 31.
Result DrawRect(float x0, float y0, float x1, float y1, uint32_t diffuse, float z) {
  const TLVertex v[4] = {
      {x0 - 0.5f, y0 - 0.5f, z, 1, diffuse, 0, 0},
      {x1 - 0.5f, y0 - 0.5f, z, 1, diffuse, 1, 0},
      {x0 - 0.5f, y1 - 0.5f, z, 1, diffuse, 0, 1},
      {x1 - 0.5f, y1 - 0.5f, z, 1, diffuse, 1, 1},
  };
  Device* dev = SharedDevice();
  dev->SetVertexShader(kTLFvf);
  return dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TLVertex));
}

// Takes its size from the bound render target, so it also fills targets that are not kSize wide.
Result DrawFull(uint32_t diffuse, float z) {
  Ref<Surface> rt;
  SharedDevice()->GetRenderTarget(rt.Out());
  SurfaceDesc desc;
  rt->GetDesc(&desc);
  return DrawRect(0, 0, float(desc.Width), float(desc.Height), diffuse, z);
}

std::vector<uint32_t> ReadTarget(Surface* surface) {
  Ref<Surface> rt;
  if (!surface) {
    SharedDevice()->GetRenderTarget(rt.Out());
    // Borrowed pointer: rt is declared outside this block so that its reference lasts until the
    // pixels are read.
    surface = rt.Get();
  }
  SurfaceDesc desc;
  surface->GetDesc(&desc);
  std::vector<uint32_t> pixels(size_t(desc.Width) * desc.Height);
  LockedRect locked;
  if (Failed(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
    ADD_FAILURE() << "LockRect failed";
    // Still full size but all zero, so a caller's indexing stays valid after the failure.
    return pixels;
  }
  for (uint32_t y = 0; y < desc.Height; ++y)
    for (uint32_t x = 0; x < desc.Width; ++x) {
      // Rows are Pitch bytes apart, which can be more than the width times the pixel size.
      const auto* row = static_cast<const uint8_t*>(locked.pBits) + y * locked.Pitch;
      FormatInfo info;
      DescribeFormat(desc.Format_, &info);
      pixels[y * desc.Width + x] = ReadPixel(desc.Format_, row + x * (info.bitsPerPixel / 8));
    }
  surface->UnlockRect();
  return pixels;
}

// Copies the whole target for one pixel; x and y must lie inside it.
uint32_t Probe(int x, int y) {
  Ref<Surface> rt;
  SharedDevice()->GetRenderTarget(rt.Out());
  SurfaceDesc desc;
  rt->GetDesc(&desc);
  return ReadTarget(rt.Get())[size_t(y) * desc.Width + size_t(x)];
}

Ref<Texture> SolidTexture(uint32_t argb, uint32_t size, Format format, Pool pool) {
  Ref<Texture> texture;
  if (Failed(SharedDevice()->CreateTexture(size, size, 1, 0, format, pool, texture.Out()))) {
    ADD_FAILURE() << "CreateTexture failed";
    return texture;
  }
  LockedRect locked;
  texture->LockRect(0, &locked, nullptr, 0);
  FormatInfo info;
  DescribeFormat(format, &info);
  for (uint32_t y = 0; y < size; ++y)
    for (uint32_t x = 0; x < size; ++x)
      WritePixel(format, argb, static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch + x * (info.bitsPerPixel / 8));
  texture->UnlockRect(0);
  return texture;
}

}  // namespace gfxtest
