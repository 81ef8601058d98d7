/*
 * Answers display queries from containers that a test fills directly, so adapters, modes and
 * sample counts can vary without a driver behind them. The depth and device-format checks look at
 * the test's rejections first, then go to the real object if there is one, and otherwise get a
 * fixed answer. Queries passed on name adapter 0, whichever adapter the caller asked for.
 * CreateDevice also records its arguments, so a test can see what was requested even when no
 * device results.
 */
#pragma once
// A graphics object whose adapters, modes, accepted sample counts and depth formats a test
// sets; everything else (capabilities, device creation) goes to the real one when given.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "platform/gfx/device.h"

namespace displaytest {

class FakeDirect3D : public gfx::Direct3D {
 public:
  explicit FakeDirect3D(gfx::Direct3D* real = nullptr) : real_(real) {}

  std::vector<std::string> adapters = {"Fake adapter"};
  std::vector<gfx::DisplayMode> modes;
  // Display formats CheckDeviceType turns down.
  std::set<gfx::Format> rejectedFormats;
  // Counts reported as available. Zero, meaning no multisampling, is accepted without being
  // listed.
  std::set<uint32_t> sampleCounts;
  // Depth formats CheckDeviceFormat turns down as depth-stencil surfaces.
  std::set<gfx::Format> rejectedDepth;
  int releases = 0;

  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override {
    ++releases;
    const uint32_t r = --refs_;
    // The last reference gives up the real object too. Clearing the pointer makes later queries
    // use the fixed answers instead of a released object.
    if (r == 0 && real_) real_->Release(), real_ = nullptr;
    return r;  // the test owns the object itself
  }
  uint32_t GetAdapterCount() override { return uint32_t(adapters.size()); }
  gfx::Result GetAdapterIdentifier(uint32_t adapter, uint32_t, gfx::AdapterIdentifier* id) override {
    if (adapter >= adapters.size()) return gfx::D3DERR_INVALIDCALL;
    *id = gfx::AdapterIdentifier{};
    // The structure was zeroed just above and the last byte is left alone, so a name that is too
    // long is cut but stays terminated.
    adapters[adapter].copy(id->Description, sizeof id->Description - 1);
    // Four 16-bit fields packed from the top down: 6.14.10.4523.
    id->DriverVersion = (int64_t(6) << 48) | (int64_t(14) << 32) | (int64_t(10) << 16) | 4523;
    return gfx::D3D_OK;
  }
  uint32_t GetAdapterModeCount(uint32_t adapter) override {
    // Every valid adapter shares the one mode list; an index past the end has no modes.
    return adapter < adapters.size() ? uint32_t(modes.size()) : 0;
  }
  gfx::Result EnumAdapterModes(uint32_t adapter, uint32_t mode, gfx::DisplayMode* out) override {
    if (adapter >= adapters.size() || mode >= modes.size()) return gfx::D3DERR_INVALIDCALL;
    *out = modes[mode];
    return gfx::D3D_OK;
  }
  gfx::Result GetAdapterDisplayMode(uint32_t, gfx::DisplayMode* mode) override {
    *mode = gfx::DisplayMode{1024, 768, 60, gfx::D3DFMT_X8R8G8B8};
    return gfx::D3D_OK;
  }
  gfx::Result CheckDeviceType(uint32_t, gfx::DevType, gfx::Format display, gfx::Format, bool) override {
    return rejectedFormats.count(display) ? gfx::D3DERR_NOTAVAILABLE : gfx::D3D_OK;
  }
  gfx::Result CheckDeviceFormat(uint32_t adapter, gfx::DevType type, gfx::Format adapterFormat, uint32_t usage,
                                gfx::ResourceType resourceType, gfx::Format check) override {
    // The rejection applies only when the usage asks for a depth-stencil surface; the same format
    // for another use goes on to the next check.
    if ((usage & gfx::D3DUSAGE_DEPTHSTENCIL) && rejectedDepth.count(check)) return gfx::D3DERR_NOTAVAILABLE;
    return real_ ? real_->CheckDeviceFormat(0, type, adapterFormat, usage, resourceType, check)
                 : (adapter < adapters.size() ? gfx::D3D_OK : gfx::D3DERR_INVALIDCALL);
  }
  gfx::Result CheckDeviceMultiSampleType(uint32_t, gfx::DevType, gfx::Format, bool,
                                         gfx::MultiSampleType samples) override {
    return samples == 0 || sampleCounts.count(samples) ? gfx::D3D_OK : gfx::D3DERR_NOTAVAILABLE;
  }
  gfx::Result CheckDepthStencilMatch(uint32_t, gfx::DevType type, gfx::Format adapterFormat, gfx::Format target,
                                     gfx::Format depth) override {
    return real_ ? real_->CheckDepthStencilMatch(0, type, adapterFormat, target, depth) : gfx::D3D_OK;
  }
  gfx::Result GetDeviceCaps(uint32_t, gfx::DevType type, gfx::Caps* caps) override {
    if (real_) return real_->GetDeviceCaps(0, type, caps);
    *caps = gfx::Caps{};
    gfx::ApplyCapsFilter(*caps);
    return gfx::D3D_OK;
  }
  gfx::Result CreateDevice(uint32_t, gfx::DevType type, os::Window* window, uint32_t behaviour,
                           gfx::PresentParameters* params, gfx::Device** device) override {
    // Recorded before the early return, so the request can be inspected without a real object.
    createdWith = *params;
    behaviourFlags = behaviour;
    if (!real_) return gfx::D3DERR_NOTAVAILABLE;
    // The real back end knows no multisampling; the fake's sample counts are only offered.
    gfx::PresentParameters copy = *params;
    // Only the copy changes: the caller's structure and createdWith keep the sample type that was
    // asked for.
    copy.MultiSampleType_ = gfx::D3DMULTISAMPLE_NONE;
    return real_->CreateDevice(0, type, window, behaviour, &copy, device);
  }

  gfx::PresentParameters createdWith{};
  uint32_t behaviourFlags = 0;

 private:
  gfx::Direct3D* real_;
  uint32_t refs_ = 1;
};

}  // namespace displaytest
