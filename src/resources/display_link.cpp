/*
 * Holds the global display and device pointers and the helpers built on them: logging failed
 * calls, opening a scene at most once, and choosing a stage's filters from the caps. The scene and
 * filter helpers use the pointers unchecked, so both must be set first.
 */
#include "resources/display_link.h"

#include <string>

#include "platform/d3dx/errors.h"
#include "platform/os/log.h"

using namespace gfx;

DisplaySetup* g_displaySetup = nullptr;
gfx::Device* g_device = nullptr;

void ReportDeviceError(const char* callName, Result code) {
  std::string name = d3dx::ErrorName(code);
  if (name.size() > 255) name.resize(255);
  os::OutputDebugString(std::string(callName) + " failed with error " + name + "\r\n");
}

// The swapped argument order selects this overload, which lets a caller test and report in one
// condition.
bool ReportDeviceError(Result code, const char* callName) {
  if (Succeeded(code)) return false;
  ReportDeviceError(callName, code);
  return true;
}

// inScene stands in for asking the device, which refuses a nested BeginScene. Code that ends the
// scene must clear it, or the next call here opens nothing.
bool EnsureScene() {
  if (g_displaySetup->inScene) return true;
  const Result r = g_device->BeginScene();
  if (Failed(r)) {
    ReportDeviceError("BeginScene", r);
    return false;
  }
  g_displaySetup->inScene = true;
  return true;
}

void SetTextureFilter(uint32_t stage, bool filtered, bool cube) {
  if (!filtered) {
    g_device->SetTextureStageState(stage, D3DTSS_MAGFILTER, D3DTEXF_POINT);
    g_device->SetTextureStageState(stage, D3DTSS_MINFILTER, D3DTEXF_POINT);
    g_device->SetTextureStageState(stage, D3DTSS_MIPFILTER, D3DTEXF_NONE);
    return;
  }
  const Caps& caps = g_displaySetup->caps;
  const uint32_t f = cube ? caps.CubeTextureFilterCaps : caps.TextureFilterCaps;
  // Takes the best filter offered: with only the linear and point bits set, the result is linear.
  // Mip filtering has no anisotropic choice, hence its separate test below.
  auto pick = [f](uint32_t aniso, uint32_t linear, uint32_t point) -> uint32_t {
    if (f & aniso) return D3DTEXF_ANISOTROPIC;
    if (f & linear) return D3DTEXF_LINEAR;
    if (f & point) return D3DTEXF_POINT;
    return D3DTEXF_NONE;
  };
  g_device->SetTextureStageState(stage, D3DTSS_MAGFILTER,
                                 pick(D3DPTFILTERCAPS_MAGFANISOTROPIC, D3DPTFILTERCAPS_MAGFLINEAR,
                                      D3DPTFILTERCAPS_MAGFPOINT));
  g_device->SetTextureStageState(stage, D3DTSS_MINFILTER,
                                 pick(D3DPTFILTERCAPS_MINFANISOTROPIC, D3DPTFILTERCAPS_MINFLINEAR,
                                      D3DPTFILTERCAPS_MINFPOINT));
  g_device->SetTextureStageState(stage, D3DTSS_MIPFILTER,
                                 (f & D3DPTFILTERCAPS_MIPFLINEAR)  ? D3DTEXF_LINEAR
                                 : (f & D3DPTFILTERCAPS_MIPFPOINT) ? D3DTEXF_POINT
                                                                   : D3DTEXF_NONE);
  if (caps.MaxAnisotropy > 1) g_device->SetTextureStageState(stage, D3DTSS_MAXANISOTROPY, caps.MaxAnisotropy);
}
