#pragma once
// What the render resources use of the display object: the device pointer, the facts
// derived from the device at creation, and the shared device routines.
//
// Interim: the display module does not provide DisplaySetup yet; this header holds the
// fields and routines under their final names so that the resources build and test
// against a device set up by hand. It gives way to the display module's header.
#include <cstdint>

#include "platform/gfx/device.h"

struct DisplaySetup {
  gfx::PresentParameters presentParams;
  gfx::Caps caps;
  uint32_t plainVP = 0, blend2VP = 0, blend4VP = 0, shaderVP = 0;
  uint32_t renderTargetLevels = 1;
  bool redrawRequested = false;
  bool stencilMaskActive = false;
  bool inScene = false;
  bool supportsDXT1 = false, supportsDXT3 = false, supportsV8U8 = false, supportsL8 = false, supportsA8L8 = false;
};

// The process-wide display object and device; null until created.
extern DisplaySetup* g_displaySetup;
extern gfx::Device* g_device;

// Logs name + " failed with error " + the result code's name.
void ReportDeviceError(const char* callName, gfx::Result code);
// Reports only a failing code; true exactly when the call failed.
bool ReportDeviceError(gfx::Result code, const char* callName);
// Opens a scene unless one is open; false when BeginScene fails.
bool EnsureScene();
// Texture filtering of one stage: point sampling, or the best filters the caps offer.
void SetTextureFilter(uint32_t stage, bool filtered, bool cube);
