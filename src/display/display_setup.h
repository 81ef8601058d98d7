#pragma once
// Everything between the program and the screen: the Direct3D object, the window, the
// device with its presentation parameters, and the small device routines every drawing
// module shares.
//
// Stand-in for the display set-up: there is no settings dialog yet, so Setup opens a
// 640 x 480 window with a device in a fixed mode. The frame loop's flags, the window
// procedure, the error log line, scene opening, texture filtering and the front-buffer
// copy are complete.
#include <cstdint>
#include <string>

#include "platform/gfx/device.h"

namespace os {
struct Window;
}

class DisplaySetup {
 public:
  // Creates the Direct3D object; without one, shows "DirectX 8 not available!".
  DisplaySetup();
  // Front-buffer copy, device, window, Direct3D object, in that order.
  ~DisplaySetup();
  DisplaySetup(const DisplaySetup&) = delete;
  DisplaySetup& operator=(const DisplaySetup&) = delete;

  // Window and device. False when the program should end quietly.
  bool Setup();
  // The picture last presented, in an A8R8G8B8 image surface of the back-buffer size;
  // nullptr when that surface cannot be made.
  gfx::Surface* GrabFrontBuffer();

  os::Window* window = nullptr;
  gfx::Direct3D* d3d = nullptr;
  gfx::Surface* frontSurface = nullptr;
  gfx::PresentParameters presentParams;
  gfx::Caps caps;
  uint32_t adapter = 0;
  gfx::DevType deviceType = gfx::D3DDEVTYPE_HAL;
  uint32_t renderTargetLevels = 0;
  bool redrawRequested = false;
  bool inScene = false;
  bool stencilMaskActive = false;
};

extern DisplaySetup* gDisplay;
// The device every drawing module uses; null until Setup made it.
extern gfx::Device* gDevice;

void CreateDisplaySetup();
void DestroyDisplaySetup();

// Logs call + " failed with error " + the result's name; nothing is raised.
void ReportDeviceError(const char* call, gfx::Result result);
// Reports only a failure; true exactly when the call failed.
bool CheckDeviceResult(const char* call, gfx::Result result);
// Opens a scene unless one is open; false (reported) when BeginScene fails.
bool EnsureScene();
// Point sampling, or the best filtering the device has for ordinary or cube textures.
void SetTextureFilter(uint32_t stage, bool filtered, bool cube);
