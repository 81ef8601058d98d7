#pragma once
// Everything between the program and the screen: the graphics object, the settings the
// viewer chose, the demo window and its procedure, the device with its presentation
// parameters and capabilities, and the facts derived once from those capabilities that
// the rest of the player consults. Also the small device routines every drawing module
// uses: the device-error log line, scene opening, texture filtering, fog, front-buffer
// capture and the time format of the log.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "display/display_choice.h"
#include "display/format_time.h"
#include "platform/gfx/device.h"

namespace os {
struct Window;
}

// The device every drawing module uses; null until `Setup` created it.
extern gfx::Device* gDevice;

class DisplaySetup;
// The one instance, created at start-up and destroyed at shutdown.
extern DisplaySetup* gDisplaySetup;
void CreateDisplaySetup();
void DestroyDisplaySetup();

// Writes call + " failed with error " + the result code's symbolic name + "\r\n" to the log.
void ReportDeviceError(const char* call, gfx::Result code);
// Reports the call only when the code is a failure; true exactly then.
bool ReportDeviceFailure(const char* call, gfx::Result code);

// Vertex processing derived from the device capabilities: the device's behaviour flags and
// the vertex-buffer usage flag for each kind of geometry.
struct VertexProcessing {
  uint32_t behaviour = 0;
  uint32_t plainVP = 0, blend2VP = 0, blend4VP = 0, shaderVP = 0;
};
VertexProcessing ChooseVertexProcessing(const gfx::Caps& caps);

class DisplaySetup {
 public:
  // The sound devices the settings dialog offers after the system's default, and where the
  // chosen device's index in names goes (-1: the default, or none selected).
  struct SoundDevices {
    std::vector<std::string> names;
    std::function<void(int)> store;
  };

  // Creates the graphics object; shows "DirectX 8 not available!" when there is none.
  DisplaySetup();
  // Takes over a graphics object made elsewhere (tests hand in stand-ins); null behaves as
  // a missing one.
  explicit DisplaySetup(gfx::Direct3D* d3d);
  ~DisplaySetup();
  DisplaySetup(const DisplaySetup&) = delete;
  DisplaySetup& operator=(const DisplaySetup&) = delete;

  void SetSoundDevices(SoundDevices devices) { soundDevices_ = std::move(devices); }

  // Logs the system information, asks for the settings, opens the window and the device.
  // False when the viewer cancelled or the window or a depth format could not be had;
  // throws when the adapter is too weak or the device cannot be created.
  bool Setup();
  // The part of Setup after the dialog: opens the window (hidden unless visible) and the
  // device for `choice`, and derives the facts above. Tools call it with a choice of their own;
  // `keepToRefresh` false presents at once instead of at the display's rate, for tools that
  // draw frames as fast as they can.
  bool OpenDevice(bool visible, bool keepToRefresh = true);

  // Opens a scene unless one is open; false (and logged) when BeginScene fails.
  bool EnsureScene();
  // Point sampling, or the best filtering the (cube) texture caps offer.
  void SetTextureFilter(uint32_t stage, bool filtered, bool cube);
  void SetupFog(uint32_t mode, int startPercent, float end, float density);
  // The last presented image in an A8R8G8B8 surface of the back-buffer size; null when
  // that surface could not be created.
  gfx::Surface* GrabFrontBuffer();

  // The demo window's procedure.
  static intptr_t WindowProcedure(os::Window* window, uint32_t message, uintptr_t wParam, intptr_t lParam);

  os::Window* window = nullptr;
  gfx::Direct3D* d3d = nullptr;
  gfx::Surface* frontSurface = nullptr;
  gfx::PresentParameters presentParams{};
  gfx::Caps caps{};
  uint32_t adapter = 0;
  gfx::AdapterIdentifier identifier{};
  gfx::Format depthTextureFormat = gfx::D3DFMT_UNKNOWN;
  gfx::DevType deviceType = gfx::D3DDEVTYPE_HAL;
  uint32_t plainVP = 0, blend2VP = 0, blend4VP = 0, shaderVP = 0;
  bool redrawRequested = false;
  uint32_t renderTargetLevels = 0;
  bool stencilMaskActive = false;
  bool inScene = false;
  bool supportsDXT1 = false, supportsDXT3 = false, supportsV8U8 = false, supportsL8 = false, supportsA8L8 = false;
  // Fills the supports* flags: which texture formats the adapter takes in its display format.
  void ReadTextureFormats(gfx::Format adapterFormat);
  // What the settings dialog returned.
  DisplayChoice choice;

 private:
  bool RunSettings();
  bool FindDepthFormat(gfx::Format adapterFormat, gfx::Format* found);
  void DestroyWindow();

  SoundDevices soundDevices_;
};
