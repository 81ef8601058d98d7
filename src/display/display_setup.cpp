#include "display/display_setup.h"

#include "platform/d3dx/errors.h"
#include "platform/os/log.h"
#include "platform/os/message_box.h"
#include "platform/os/system.h"
#include "platform/os/window.h"

using namespace gfx;

DisplaySetup* gDisplay = nullptr;
Device* gDevice = nullptr;

namespace {

// Until the settings dialog chooses one, every run uses this mode.
constexpr uint32_t kWidth = 640;
constexpr uint32_t kHeight = 480;

intptr_t WindowProcedure(os::Window* window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  switch (message) {
    case os::WM_CREATE:
      return 0;
    case os::WM_PAINT:
      if (gDisplay) gDisplay->redrawRequested = true;
      return 0;
    case os::WM_CLOSE:
      os::PostQuitMessage(0);
      return 0;
    case os::WM_ERASEBKGND:
      return 1;
    case os::WM_SETCURSOR:
      os::ShowCursor(false);
      return 1;
    case os::WM_CHAR:
      if (wParam == 27) {
        os::PostQuitMessage(0);
        return 0;
      }
      break;
    case os::WM_SYSCOMMAND:
      if (wParam == os::SC_CLOSE) {
        os::PostQuitMessage(0);
        return 0;
      }
      break;
  }
  return os::DefWindowProc(window, message, wParam, lParam);
}

}  // namespace

DisplaySetup::DisplaySetup() {
  if (os::InitVideo()) d3d = Direct3DCreate8(D3D_SDK_VERSION);
  if (!d3d)
    os::MessageBoxA(nullptr, "DirectX 8 not available!", "Error", os::MB_SYSTEMMODAL | os::MB_ICONERROR);
}

DisplaySetup::~DisplaySetup() {
  if (frontSurface) frontSurface->Release();
  frontSurface = nullptr;
  if (gDevice) gDevice->Release();
  gDevice = nullptr;
  if (window) os::DestroyWindow(window);
  window = nullptr;
  if (d3d) d3d->Release();
  d3d = nullptr;
}

bool DisplaySetup::Setup() {
  if (!d3d) return false;
  os::OutputDebugString(std::string("Corvalith built on ") + __DATE__ + "\r\n");
  os::OutputDebugString(os::OperatingSystemLine() + "\r\n");
  AdapterIdentifier identifier;
  d3d->GetAdapterIdentifier(adapter, 0, &identifier);
  os::OutputDebugString(std::string("Device: ") + identifier.Description + "\r\n");
  d3d->GetDeviceCaps(adapter, deviceType, &caps);
  if (caps.MaxTextureBlendStages < 3) throw "Your graphics adapter does not fulfil basic requirements. Sorry";

  window = os::CreateWindow({.title = "Corvalith", .width = int(kWidth), .height = int(kHeight), .proc = WindowProcedure});
  if (!window) return false;
  os::ShowCursor(false);

  presentParams = PresentParameters{};
  presentParams.BackBufferWidth = kWidth;
  presentParams.BackBufferHeight = kHeight;
  presentParams.BackBufferFormat = D3DFMT_X8R8G8B8;
  presentParams.SwapEffect_ = D3DSWAPEFFECT_DISCARD;
  presentParams.Windowed = true;
  presentParams.EnableAutoDepthStencil = true;
  presentParams.AutoDepthStencilFormat = D3DFMT_D24S8;
  presentParams.FullScreen_PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  const Result created =
      d3d->CreateDevice(adapter, deviceType, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &presentParams, &gDevice);
  if (Failed(created)) {
    ReportDeviceError("CreateDevice", created);
    gDevice = nullptr;
    os::DestroyWindow(window);
    window = nullptr;
    throw "Unable to create Direct3DDevice";
  }
  renderTargetLevels = 1;

  os::Message message;
  bool quit = false;
  while (os::PeekMessage(message, true)) {
    if (message.message == os::WM_QUIT) quit = true;
    os::TranslateMessage(message);
    os::DispatchMessage(message);
  }
  if (quit) return false;
  gDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
  gDevice->Present(nullptr, nullptr, nullptr, nullptr);
  return true;
}

Surface* DisplaySetup::GrabFrontBuffer() {
  if (!gDevice) return nullptr;
  if (!frontSurface &&
      Failed(gDevice->CreateImageSurface(presentParams.BackBufferWidth, presentParams.BackBufferHeight,
                                         D3DFMT_A8R8G8B8, &frontSurface)))
    frontSurface = nullptr;
  if (!frontSurface) return nullptr;
  CheckDeviceResult("GetFrontBuffer", gDevice->GetFrontBuffer(frontSurface));
  return frontSurface;
}

void CreateDisplaySetup() {
  if (!gDisplay) gDisplay = new DisplaySetup;
}

void DestroyDisplaySetup() {
  delete gDisplay;
  gDisplay = nullptr;
}

void ReportDeviceError(const char* call, Result result) {
  std::string name = d3dx::ErrorName(result);
  if (name.size() > 255) name.resize(255);
  os::OutputDebugString(std::string(call) + " failed with error " + name + "\r\n");
}

bool CheckDeviceResult(const char* call, Result result) {
  if (!Failed(result)) return false;
  ReportDeviceError(call, result);
  return true;
}

bool EnsureScene() {
  if (gDisplay->inScene) return true;
  const Result result = gDevice->BeginScene();
  if (Failed(result)) {
    ReportDeviceError("BeginScene", result);
    return false;
  }
  gDisplay->inScene = true;
  return true;
}

void SetTextureFilter(uint32_t stage, bool filtered, bool cube) {
  if (!filtered) {
    gDevice->SetTextureStageState(stage, D3DTSS_MAGFILTER, D3DTEXF_POINT);
    gDevice->SetTextureStageState(stage, D3DTSS_MINFILTER, D3DTEXF_POINT);
    gDevice->SetTextureStageState(stage, D3DTSS_MIPFILTER, D3DTEXF_NONE);
    return;
  }
  const Caps& caps = gDisplay->caps;
  const uint32_t f = cube ? caps.CubeTextureFilterCaps : caps.TextureFilterCaps;
  auto pick = [f](uint32_t aniso, uint32_t linear, uint32_t point) -> uint32_t {
    if (f & aniso) return D3DTEXF_ANISOTROPIC;
    if (f & linear) return D3DTEXF_LINEAR;
    if (f & point) return D3DTEXF_POINT;
    return D3DTEXF_NONE;
  };
  gDevice->SetTextureStageState(
      stage, D3DTSS_MAGFILTER,
      pick(D3DPTFILTERCAPS_MAGFANISOTROPIC, D3DPTFILTERCAPS_MAGFLINEAR, D3DPTFILTERCAPS_MAGFPOINT));
  gDevice->SetTextureStageState(
      stage, D3DTSS_MINFILTER,
      pick(D3DPTFILTERCAPS_MINFANISOTROPIC, D3DPTFILTERCAPS_MINFLINEAR, D3DPTFILTERCAPS_MINFPOINT));
  gDevice->SetTextureStageState(stage, D3DTSS_MIPFILTER,
                                (f & D3DPTFILTERCAPS_MIPFLINEAR)  ? D3DTEXF_LINEAR
                                : (f & D3DPTFILTERCAPS_MIPFPOINT) ? D3DTEXF_POINT
                                                                  : D3DTEXF_NONE);
  if (caps.MaxAnisotropy > 1) gDevice->SetTextureStageState(stage, D3DTSS_MAXANISOTROPY, caps.MaxAnisotropy);
}
