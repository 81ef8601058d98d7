/*
 * Takes the program from start-up to a working Direct3D device and gives the drawing code shared
 * helpers for it. Setup logs the system, has the settings chosen and passes on to OpenDevice,
 * which creates the window, picks a depth format and vertex processing, creates the device and
 * probes texture formats. The device is published in gDevice, while capabilities and probe results
 * stay in the DisplaySetup object. The scene, filter, fog and capture helpers use both without
 * checking them, so OpenDevice has to succeed first.
 */
#include "display/display_setup.h"

#include <SDL2/SDL.h>
#include <stb_image.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "display/pictures.h"
#include "display/settings_dialog.h"
#include "platform/d3dx/errors.h"
#include "platform/gfx/trace/recorder.h"
#include "platform/os/log.h"
#include "platform/os/message_box.h"
#include "platform/os/system.h"
#include "platform/os/window.h"

using namespace gfx;

gfx::Device* gDevice = nullptr;
DisplaySetup* gDisplaySetup = nullptr;

void CreateDisplaySetup() {
  if (!gDisplaySetup) gDisplaySetup = new DisplaySetup();
}

void DestroyDisplaySetup() {
  delete gDisplaySetup;
  gDisplaySetup = nullptr;
}

void ReportDeviceError(const char* call, Result code) {
  std::string name = d3dx::ErrorName(code);
  if (name.size() > 255) name.resize(255);
  os::OutputDebugString(std::string(call) + " failed with error " + name + "\r\n");
}

bool ReportDeviceFailure(const char* call, Result code) {
  if (!Failed(code)) return false;
  ReportDeviceError(call, code);
  return true;
}

std::string FormatTime(int m) {
  char text[48];
  // Each field is cut from the total by integer division and remainder: 83456 gives 83456 / 60000
  // = 1, 83 % 60 = 23 and 456, so "1:23:456".
  std::snprintf(text, sizeof text, "%i:%02i:%03i", m / 60000, (m / 1000) % 60, m % 1000);
  return text;
}

VertexProcessing ChooseVertexProcessing(const Caps& caps) {
  VertexProcessing vp;
  // Without hardware transformation the whole device runs in software, so every kind of geometry
  // gets the software usage flag and the finer limits below no longer matter.
  if (!(caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT)) {
    vp.behaviour = D3DCREATE_SOFTWARE_VERTEXPROCESSING;
    vp.plainVP = vp.blend2VP = vp.blend4VP = vp.shaderVP = D3DUSAGE_SOFTWAREPROCESSING;
    return vp;
  }
  vp.behaviour = D3DCREATE_HARDWARE_VERTEXPROCESSING;
  if (caps.DevCaps & D3DDEVCAPS_PUREDEVICE) vp.behaviour |= D3DCREATE_PUREDEVICE;
  // A device that blends too few matrices becomes a mixed one, and only the geometry beyond its
  // limit is marked for software. With a limit of 2, blend4VP is software and blend2VP stays in
  // hardware; with 0 or 1 both are software. The plain assignment also drops the pure-device flag,
  // which belongs with hardware processing only.
  if (caps.MaxVertexBlendMatrices < 4) {
    vp.behaviour = D3DCREATE_MIXED_VERTEXPROCESSING;
    vp.blend4VP = D3DUSAGE_SOFTWAREPROCESSING;
    if (caps.MaxVertexBlendMatrices < 2) vp.blend2VP = D3DUSAGE_SOFTWAREPROCESSING;
  }
  if (D3DSHADER_VERSION_MAJOR(caps.VertexShaderVersion) < 1) {
    vp.behaviour = D3DCREATE_MIXED_VERTEXPROCESSING;
    vp.shaderVP = D3DUSAGE_SOFTWAREPROCESSING;
  }
  return vp;
}

namespace {

// The object that the static window procedure reports to: the one constructed last, or null once
// that one is destroyed.
DisplaySetup* sInstance = nullptr;

// The mode line of the log: refresh rate, vertical sync, antialiasing, anisotropy and how
// vertices are processed.
std::string ModeLine(const PresentParameters& pp, const Caps& caps, uint32_t behaviour) {
  std::string line = "Corvalith: RefreshRate ";
  line += pp.FullScreen_RefreshRateInHz ? std::to_string(pp.FullScreen_RefreshRateInHz) + "Hz" : "<Default>";
  line += ", VSync ";
  switch (pp.FullScreen_PresentationInterval) {
    case D3DPRESENT_INTERVAL_ONE: line += "1"; break;
    case D3DPRESENT_INTERVAL_TWO: line += "2"; break;
    case D3DPRESENT_INTERVAL_THREE: line += "3"; break;
    case D3DPRESENT_INTERVAL_FOUR: line += "4"; break;
    default: line += "Off"; break;
  }
  line += ", FSAA ";
  // The multisample type's numeric value is its sample count, with 0 for none, so it can be
  // printed directly.
  line += pp.MultiSampleType_ ? std::to_string(pp.MultiSampleType_) + "x" : "Off";
  line += ", AF ";
  line += caps.MaxAnisotropy > 1 ? std::to_string(caps.MaxAnisotropy) + "x" : "N/A";
  // A pure device carries the hardware flag as well, so it has to be recognised before the plain
  // hardware case in the final branch.
  if (behaviour & D3DCREATE_SOFTWARE_VERTEXPROCESSING)
    line += ", SWVP";
  else if (behaviour & D3DCREATE_MIXED_VERTEXPROCESSING)
    line += ", MixedVP";
  else if (behaviour & D3DCREATE_PUREDEVICE)
    line += ", Pure HWVP";
  else
    line += ", HWVP";
  return line + "\r\n";
}

// The built-in icon on the demo window's frame and task bar entry.
void SetWindowIcon(os::Window* window) {
  const auto png = WindowIcon();
  int w = 0, h = 0, n = 0;
  stbi_uc* pixels = stbi_load_from_memory(png.data(), int(png.size()), &w, &h, &n, 4);
  if (!pixels) return;
  // The surface borrows the decoded pixels instead of copying them, so they may be freed only
  // after the surface. Four channels were requested from the decoder, hence 32 bits per pixel and
  // rows of w * 4 bytes.
  if (SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(pixels, w, h, 32, w * 4, SDL_PIXELFORMAT_RGBA32)) {
    SDL_SetWindowIcon(os::NativeWindow(window), icon);
    SDL_FreeSurface(icon);
  }
  stbi_image_free(pixels);
}

// True when no one can see a dialog (SDL's offscreen or dummy video driver) or the
// environment asks for the remembered settings without asking. Such a run uses what was
// remembered (or what fits best) but never rewrites it: only "&GO!" does.
bool AutomaticSettings() {
  const char* setting = std::getenv("CORVALITH_SETTINGS");
  if (setting && std::strcmp(setting, "auto") == 0) return true;
  const char* driver = SDL_GetCurrentVideoDriver();
  // A null driver name means that SDL video is not running, which counts as having no one to ask.
  return !driver || std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0;
}

// The graphics object; when CORVALITH_TRACE names a file, one that records every call of
// the device into it (a device trace, for replaying the run elsewhere).
Direct3D* CreateDirect3D() {
  Direct3D* d3d = Direct3DCreate8(D3D_SDK_VERSION);
  const char* path = std::getenv("CORVALITH_TRACE");
  // An empty variable counts as unset. If the recorder cannot be set up, the run continues with
  // the plain object and the reason goes to stderr.
  if (!d3d || !path || !*path) return d3d;
  std::string error;
  if (Direct3D* recording = trace::RecordingDirect3D(d3d, path, "corvalith " + os::GetCommandLine(), error))
    return recording;
  std::fprintf(stderr, "corvalith: no device trace: %s\n", error.c_str());
  return d3d;
}

}  // namespace

DisplaySetup::DisplaySetup() : DisplaySetup(CreateDirect3D()) {}

DisplaySetup::DisplaySetup(Direct3D* d3dObject) : d3d(d3dObject) {
  sInstance = this;
  if (!d3d) os::MessageBoxA(nullptr, "DirectX 8 not available!", "Error", os::MB_SYSTEMMODAL | os::MB_ICONERROR);
}

DisplaySetup::~DisplaySetup() {
  // Released from the inside out: the surface belongs to the device, the device presents into the
  // window, and the graphics object that created the device goes last.
  if (frontSurface) frontSurface->Release();
  frontSurface = nullptr;
  if (gDevice) gDevice->Release();
  gDevice = nullptr;
  DestroyWindow();
  if (d3d) d3d->Release();
  d3d = nullptr;
  // A newer object may have taken over the window messages, so the pointer is cleared only if it
  // still refers to this one.
  if (sInstance == this) sInstance = nullptr;
}

void DisplaySetup::ReadTextureFormats(Format adapterFormat) {
  // Asks about plain textures (usage 0) for the current adapter and deviceType, so both must be
  // set before this runs.
  auto textureFormat = [&](Format f) {
    return Succeeded(d3d->CheckDeviceFormat(adapter, deviceType, adapterFormat, 0, D3DRTYPE_TEXTURE, f));
  };
  supportsDXT1 = textureFormat(D3DFMT_DXT1);
  supportsDXT3 = textureFormat(D3DFMT_DXT3);
  supportsV8U8 = textureFormat(D3DFMT_V8U8);
  supportsL8 = textureFormat(D3DFMT_L8);
  supportsA8L8 = textureFormat(D3DFMT_A8L8);
}

void DisplaySetup::DestroyWindow() {
  if (window) os::DestroyWindow(window);
  window = nullptr;
}

bool DisplaySetup::RunSettings() {
  SettingsDialog dialog(d3d, choice, soundDevices_.names);
  dialog.Initialise();
  const bool ok = AutomaticSettings() ? dialog.Accept() : RunSettingsWindow(dialog);
  if (!ok) return false;
  // Reached only when the settings were accepted, so cancelling leaves the stored sound device
  // alone. The callback is empty if SetSoundDevices supplied none.
  if (soundDevices_.store) soundDevices_.store(dialog.SoundDevice());
  return true;
}

bool DisplaySetup::FindDepthFormat(Format adapterFormat, Format* found) {
  // The first format that passes wins, so the order is the preference: 24-bit depth with the most
  // stencil bits first, the shallow formats last. Each must work as a depth surface and also pair
  // with the colour buffer. The display format is passed twice because the back buffer uses that
  // same format. The result is written only on success.
  for (Format f : {D3DFMT_D24S8, D3DFMT_D24X4S4, D3DFMT_D24X8, D3DFMT_D32, D3DFMT_D16, D3DFMT_D15S1}) {
    if (Succeeded(d3d->CheckDeviceFormat(adapter, deviceType, adapterFormat, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE,
                                         f)) &&
        Succeeded(d3d->CheckDepthStencilMatch(adapter, deviceType, adapterFormat, adapterFormat, f))) {
      *found = f;
      return true;
    }
  }
  os::MessageBoxA(window, "Unable to find appropriate depth/stencil buffer format", "Error",
                  os::MB_SYSTEMMODAL | os::MB_ICONERROR);
  return false;
}

bool DisplaySetup::Setup() {
  if (!d3d) return false;
  os::OutputDebugString(std::string("Corvalith built on ") + __DATE__ + "\r\n");
  os::OutputDebugString(os::OperatingSystemLine() + "\r\n");

  if (!RunSettings()) return false;
  return OpenDevice(true);
}

bool DisplaySetup::OpenDevice(bool visible, bool keepToRefresh) {
  adapter = choice.adapter;
  deviceType = choice.deviceType;
  d3d->GetAdapterIdentifier(adapter, D3DENUM_NO_WHQL_LEVEL, &identifier);
  // Guarantees a terminator before the fixed-size array is read as a C string.
  identifier.Description[sizeof identifier.Description - 1] = 0;
  os::OutputDebugString(std::string("Device: ") + identifier.Description + "\r\n");
  // The version packs four 16-bit numbers, highest first: 0x0004000E000A0001 is logged as
  // 4.14.10.1.
  const uint64_t v = uint64_t(identifier.DriverVersion);
  char driver[96];
  std::snprintf(driver, sizeof driver, "Driver Version: %u.%u.%u.%u\r\n", unsigned(v >> 48 & 0xFFFF),
                unsigned(v >> 32 & 0xFFFF), unsigned(v >> 16 & 0xFFFF), unsigned(v & 0xFFFF));
  os::OutputDebugStringA(driver);

  d3d->GetDeviceCaps(adapter, deviceType, &caps);
  // Checked before the window is created, so throwing here leaves no window to clean up.
  if (caps.MaxTextureBlendStages < 3)
    throw std::runtime_error("Your graphics adapter does not fulfil basic requirements. Sorry");

  const DisplayMode& mode = choice.mode;
  window = os::CreateWindow({.title = "Corvalith",
                             .width = int(mode.Width),
                             .height = int(mode.Height),
                             .fullscreen = false,
                             .visible = visible,
                             .proc = &DisplaySetup::WindowProcedure,
                             .screen = int(adapter)});
  if (!window) return false;
  if (visible) {
    SetWindowIcon(window);
    os::ShowCursor(false);
  }

  const Format adapterFormat = mode.Format_;
  presentParams = PresentParameters{};
  presentParams.BackBufferWidth = mode.Width;
  presentParams.BackBufferHeight = mode.Height;
  presentParams.BackBufferFormat = mode.Format_;
  // Multisampling is permitted only with the discard swap effect.
  presentParams.SwapEffect_ = D3DSWAPEFFECT_DISCARD;
  presentParams.EnableAutoDepthStencil = true;
  if (!FindDepthFormat(adapterFormat, &presentParams.AutoDepthStencilFormat)) {
    DestroyWindow();
    return false;
  }
  // A windowed device has to leave the refresh rate at 0; only full screen may ask for a
  // particular one.
  presentParams.FullScreen_RefreshRateInHz = choice.windowed ? 0 : mode.RefreshRate;
  presentParams.MultiSampleType_ = MultiSampleType(choice.samples);
  // Waiting for the display needs both the caller's wish and the adapter's support; if either is
  // missing, frames are presented at once.
  presentParams.FullScreen_PresentationInterval = keepToRefresh && (caps.PresentationIntervals & D3DPRESENT_INTERVAL_ONE)
                                                      ? D3DPRESENT_INTERVAL_ONE
                                                      : D3DPRESENT_INTERVAL_IMMEDIATE;
  presentParams.Windowed = choice.windowed;
  presentParams.hDeviceWindow = nullptr;

  const VertexProcessing vp = ChooseVertexProcessing(caps);
  // Kept so that vertex buffers can be created with the usage flag that suits the behaviour the
  // device is created with.
  plainVP = vp.plainVP;
  blend2VP = vp.blend2VP;
  blend4VP = vp.blend4VP;
  shaderVP = vp.shaderVP;

  Device* device = nullptr;
  const Result created = d3d->CreateDevice(adapter, deviceType, window, vp.behaviour, &presentParams, &device);
  // The new device is held in a local pointer until it is known to be good, so gDevice is not
  // touched by a failure. The window is closed before the exception leaves.
  if (Failed(created) || !device) {
    ReportDeviceError("CreateDevice", created);
    DestroyWindow();
    throw std::runtime_error("Unable to create Direct3DDevice");
  }
  gDevice = device;
  os::OutputDebugString(ModeLine(presentParams, caps, vp.behaviour));

  depthTextureFormat = D3DFMT_UNKNOWN;
  // Looks for a depth format usable as a texture, a separate question from the depth buffer chosen
  // above. Finding none is not an error: depthTextureFormat then stays D3DFMT_UNKNOWN.
  for (Format f : {D3DFMT_D24S8, D3DFMT_D24X8, D3DFMT_D24X4S4, D3DFMT_D32, D3DFMT_D16, D3DFMT_D15S1}) {
    if (Succeeded(d3d->CheckDeviceFormat(adapter, deviceType, adapterFormat, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_TEXTURE,
                                         f)) &&
        Succeeded(d3d->CheckDepthStencilMatch(adapter, deviceType, adapterFormat, presentParams.BackBufferFormat, f))) {
      depthTextureFormat = f;
      break;
    }
  }
  ReadTextureFormats(adapterFormat);
  renderTargetLevels = 1;

  bool quit = false;
  os::Message msg;
  // Handles what queued up while the window and device were opening. A quit request is remembered
  // while the rest of the queue is emptied; the device and window then stay open until the
  // destructor releases them.
  while (os::PeekMessage(msg, true)) {
    if (msg.message == os::WM_QUIT) quit = true;
    os::TranslateMessage(msg);
    os::DispatchMessage(msg);
  }
  if (quit) return false;

  // Presents one black frame so that the window starts with defined contents.
  gDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
  gDevice->Present(nullptr, nullptr, nullptr, nullptr);
  return true;
}

bool DisplaySetup::EnsureScene() {
  // Nothing in this class resets inScene, so code that ends the scene must clear it, or the next
  // call would skip BeginScene.
  if (inScene) return true;
  const Result r = gDevice->BeginScene();
  if (Failed(r)) {
    ReportDeviceError("BeginScene", r);
    return false;
  }
  inScene = true;
  return true;
}

void DisplaySetup::SetTextureFilter(uint32_t stage, bool filtered, bool cube) {
  if (!filtered) {
    gDevice->SetTextureStageState(stage, D3DTSS_MAGFILTER, D3DTEXF_POINT);
    gDevice->SetTextureStageState(stage, D3DTSS_MINFILTER, D3DTEXF_POINT);
    gDevice->SetTextureStageState(stage, D3DTSS_MIPFILTER, D3DTEXF_NONE);
    return;
  }
  const uint32_t f = cube ? caps.CubeTextureFilterCaps : caps.TextureFilterCaps;
  // Takes the best filter whose capability bit is set. If the caps offer linear and point but not
  // anisotropic magnification, the result is linear.
  auto pick = [f](uint32_t aniso, uint32_t linear, uint32_t point) {
    return (f & aniso) ? D3DTEXF_ANISOTROPIC : (f & linear) ? D3DTEXF_LINEAR : (f & point) ? D3DTEXF_POINT : D3DTEXF_NONE;
  };
  gDevice->SetTextureStageState(
      stage, D3DTSS_MAGFILTER,
      pick(D3DPTFILTERCAPS_MAGFANISOTROPIC, D3DPTFILTERCAPS_MAGFLINEAR, D3DPTFILTERCAPS_MAGFPOINT));
  gDevice->SetTextureStageState(
      stage, D3DTSS_MINFILTER,
      pick(D3DPTFILTERCAPS_MINFANISOTROPIC, D3DPTFILTERCAPS_MINFLINEAR, D3DPTFILTERCAPS_MINFPOINT));
  // Mip levels have no anisotropic choice, so only linear, point and none are considered.
  gDevice->SetTextureStageState(stage, D3DTSS_MIPFILTER,
                                (f & D3DPTFILTERCAPS_MIPFLINEAR)  ? D3DTEXF_LINEAR
                                : (f & D3DPTFILTERCAPS_MIPFPOINT) ? D3DTEXF_POINT
                                                                  : D3DTEXF_NONE);
  if (caps.MaxAnisotropy > 1) gDevice->SetTextureStageState(stage, D3DTSS_MAXANISOTROPY, caps.MaxAnisotropy);
}

void DisplaySetup::SetupFog(uint32_t mode, int startPercent, float end, float density) {
  // Table fog is preferred and vertex fog is the fallback. With neither capability both modes stay
  // at none, and the last line of this method switches fog off.
  uint32_t tableMode = D3DFOG_NONE, vertexMode = D3DFOG_NONE;
  if (caps.RasterCaps & D3DPRASTERCAPS_FOGTABLE)
    tableMode = mode;
  else if (caps.RasterCaps & D3DPRASTERCAPS_FOGVERTEX)
    vertexMode = mode;
  gDevice->SetRenderState(D3DRS_FOGVERTEXMODE, vertexMode);
  gDevice->SetRenderState(D3DRS_FOGTABLEMODE, tableMode);
  // The percentage runs from distance 1 to the end distance: 50 percent with an end of 101 gives 1
  // + 100 * 0.5 = 51. In normalised depth the same 50 percent becomes 0.5, with the end at 1.
  float start = 1.0f + (end - 1.0f) * float(startPercent) * 0.01f;
  if (tableMode != D3DFOG_NONE && !(caps.RasterCaps & D3DPRASTERCAPS_WFOG)) {
    // Table fog without w-based fog works in normalised depth.
    start = float(startPercent) * 0.01f;
    end = 1.0f;
  }
  // Render states are 32-bit integers, so a float is passed by its bit pattern, not by its
  // converted value: 1.0f travels as 0x3F800000.
  auto bits = [](float value) {
    uint32_t u;
    std::memcpy(&u, &value, 4);
    return u;
  };
  gDevice->SetRenderState(D3DRS_FOGSTART, bits(start));
  gDevice->SetRenderState(D3DRS_FOGEND, bits(end));
  gDevice->SetRenderState(D3DRS_FOGDENSITY, bits(density));
  gDevice->SetRenderState(D3DRS_FOGENABLE, (tableMode != D3DFOG_NONE || vertexMode != D3DFOG_NONE) ? 1 : 0);
}

Surface* DisplaySetup::GrabFrontBuffer() {
  // The surface is created on first use and reused afterwards. It remains owned by this object, so
  // callers must not release it. A failed capture is logged but does not turn the result into
  // null.
  if (!frontSurface &&
      Failed(gDevice->CreateImageSurface(presentParams.BackBufferWidth, presentParams.BackBufferHeight,
                                         D3DFMT_A8R8G8B8, &frontSurface)))
    frontSurface = nullptr;
  if (frontSurface) ReportDeviceFailure("GetFrontBuffer", gDevice->GetFrontBuffer(frontSurface));
  return frontSurface;
}

intptr_t DisplaySetup::WindowProcedure(os::Window* window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  switch (message) {
    case os::WM_CREATE:
      return 0;
    case os::WM_PAINT:
      // Painting only raises a flag here; the drawing itself is left to whoever polls
      // redrawRequested.
      if (sInstance) sInstance->redrawRequested = true;
      return 0;
    case os::WM_CLOSE:
      // Closing only posts a quit message and skips the default handling, so the window outlives
      // the device that presents into it until the destructor runs.
      os::PostQuitMessage(0);
      return 0;
    case os::WM_ERASEBKGND:
      // Reporting the background as erased keeps the default procedure from painting over the
      // picture.
      return 1;
    case os::WM_SETCURSOR:
      // No cursor over the demo.
      os::ShowCursor(false);
      return 1;
    case os::WM_CHAR:
      // Character 27 is Escape, which quits just as closing the window does. Other characters go
      // on to the default procedure.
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
    default:
      break;
  }
  return os::DefWindowProc(window, message, wParam, lParam);
}
