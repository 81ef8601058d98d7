/*
 * Describes what a graphics device can do: a plain record, the bit values its mask fields are
 * built from, and constexpr helpers that pack and unpack shader versions. GetDeviceCaps, on both
 * the Direct3D object and the device, delivers the record, and a filter given to SetCapsFilter can
 * lower it. Callers AND a mask field with constants of the matching group, and compare limits and
 * versions as numbers. Masks and limits start at zero, so a bit is reported only once something
 * sets it.
 */
#pragma once
// The device capability record, shaped like Direct3D 8's, with its bit values.
#include <cstdint>

#include "platform/gfx/values.h"

namespace gfx {

// The trailing DepthTextures member and the bool type make this larger than the Direct3D 8
// structure, so the two cannot be exchanged as raw bytes.
struct Caps {
  DevType DeviceType = D3DDEVTYPE_HAL;
  uint32_t AdapterOrdinal = 0;
  uint32_t Caps_ = 0;
  uint32_t Caps2 = 0;
  uint32_t Caps3 = 0;
  uint32_t PresentationIntervals = 0;
  uint32_t CursorCaps = 0;
  uint32_t DevCaps = 0;
  uint32_t PrimitiveMiscCaps = 0;
  uint32_t RasterCaps = 0;
  // Comparison values start at 1, hence the shift by one: D3DCMP_LESSEQUAL is 4 in Direct3D, so
  // its bit is 1 << 3, or 0x8.
  uint32_t ZCmpCaps = 0;
  uint32_t SrcBlendCaps = 0;
  uint32_t DestBlendCaps = 0;
  uint32_t AlphaCmpCaps = 0;
  uint32_t ShadeCaps = 0;
  uint32_t TextureCaps = 0;
  // The three filter fields share the D3DPTFILTERCAPS bits but answer separately, so a filter
  // offered for plain textures may be absent for cube or volume ones.
  uint32_t TextureFilterCaps = 0;
  uint32_t CubeTextureFilterCaps = 0;
  uint32_t VolumeTextureFilterCaps = 0;
  uint32_t TextureAddressCaps = 0;
  uint32_t VolumeTextureAddressCaps = 0;
  uint32_t LineCaps = 0;
  uint32_t MaxTextureWidth = 0, MaxTextureHeight = 0;
  uint32_t MaxVolumeExtent = 0;
  uint32_t MaxTextureRepeat = 0;
  uint32_t MaxTextureAspectRatio = 0;
  uint32_t MaxAnisotropy = 0;
  float MaxVertexW = 0;
  float GuardBandLeft = 0, GuardBandTop = 0, GuardBandRight = 0, GuardBandBottom = 0;
  float ExtentsAdjust = 0;
  uint32_t StencilCaps = 0;
  // Part number, part flags: the low 16 bits count texture coordinate sets and must be masked out
  // first. For example 0x100008 means eight sets plus D3DFVFCAPS_PSIZE.
  uint32_t FVFCaps = 0;
  // Built with D3DTEXOPCAPS(op), where op must be 1 to 32; zero would wrap the shift count.
  uint32_t TextureOpCaps = 0;
  uint32_t MaxTextureBlendStages = 0;
  uint32_t MaxSimultaneousTextures = 0;
  uint32_t VertexProcessingCaps = 0;
  uint32_t MaxActiveLights = 0;
  uint32_t MaxUserClipPlanes = 0;
  uint32_t MaxVertexBlendMatrices = 0;
  uint32_t MaxVertexBlendMatrixIndex = 0;
  float MaxPointSize = 0;
  uint32_t MaxPrimitiveCount = 0;
  // In Direct3D a value above 0xFFFF tells callers that 32-bit indices can be used.
  uint32_t MaxVertexIndex = 0;
  uint32_t MaxStreams = 0;
  uint32_t MaxStreamStride = 0;
  // Compare with >= against D3DVS_VERSION; the default 0 is below every version.
  uint32_t VertexShaderVersion = 0;
  uint32_t MaxVertexShaderConst = 0;
  uint32_t PixelShaderVersion = 0;
  float MaxPixelShaderValue = 0;
  // Not in Direct3D 8's record: whether depth-stencil formats can be created as textures
  // (shadow maps). CheckDeviceFormat follows it.
  bool DepthTextures = false;
};

// Version 1.1 gives 0xFFFE0101. Neither part is masked, so each must fit in 8 bits or it spills
// into the field above.
constexpr uint32_t D3DVS_VERSION(uint32_t major, uint32_t minor) { return 0xFFFE0000u | (major << 8) | minor; }
// The different upper half makes 1.4 into 0xFFFF0104, so pixel and vertex versions must not be
// compared with each other.
constexpr uint32_t D3DPS_VERSION(uint32_t major, uint32_t minor) { return 0xFFFF0000u | (major << 8) | minor; }
// Drops the upper half, so it serves both shader kinds: 0xFFFF0104 gives 1, and an unset version
// gives 0.
constexpr uint32_t D3DSHADER_VERSION_MAJOR(uint32_t version) { return (version >> 8) & 0xFF; }
constexpr uint32_t D3DSHADER_VERSION_MINOR(uint32_t version) { return version & 0xFF; }

// DevCaps
constexpr uint32_t D3DDEVCAPS_EXECUTESYSTEMMEMORY = 0x10;
constexpr uint32_t D3DDEVCAPS_TLVERTEXSYSTEMMEMORY = 0x40;
constexpr uint32_t D3DDEVCAPS_TEXTUREVIDEOMEMORY = 0x200;
constexpr uint32_t D3DDEVCAPS_DRAWPRIMTLVERTEX = 0x400;
constexpr uint32_t D3DDEVCAPS_CANRENDERAFTERFLIP = 0x800;
constexpr uint32_t D3DDEVCAPS_DRAWPRIMITIVES2 = 0x2000;
constexpr uint32_t D3DDEVCAPS_DRAWPRIMITIVES2EX = 0x8000;
constexpr uint32_t D3DDEVCAPS_HWTRANSFORMANDLIGHT = 0x10000;
constexpr uint32_t D3DDEVCAPS_HWRASTERIZATION = 0x80000;
constexpr uint32_t D3DDEVCAPS_PUREDEVICE = 0x100000;

// PrimitiveMiscCaps
constexpr uint32_t D3DPMISCCAPS_MASKZ = 0x2;
constexpr uint32_t D3DPMISCCAPS_CULLNONE = 0x10;
constexpr uint32_t D3DPMISCCAPS_CULLCW = 0x20;
constexpr uint32_t D3DPMISCCAPS_CULLCCW = 0x40;
constexpr uint32_t D3DPMISCCAPS_COLORWRITEENABLE = 0x80;
constexpr uint32_t D3DPMISCCAPS_CLIPPLANESCALEDPOINTS = 0x100;
constexpr uint32_t D3DPMISCCAPS_CLIPTLVERTS = 0x200;
constexpr uint32_t D3DPMISCCAPS_TSSARGTEMP = 0x400;
constexpr uint32_t D3DPMISCCAPS_BLENDOP = 0x800;

// RasterCaps
constexpr uint32_t D3DPRASTERCAPS_DITHER = 0x1;
constexpr uint32_t D3DPRASTERCAPS_ZTEST = 0x10;
constexpr uint32_t D3DPRASTERCAPS_FOGVERTEX = 0x80;
constexpr uint32_t D3DPRASTERCAPS_FOGTABLE = 0x100;
constexpr uint32_t D3DPRASTERCAPS_MIPMAPLODBIAS = 0x2000;
constexpr uint32_t D3DPRASTERCAPS_ZBIAS = 0x4000;
constexpr uint32_t D3DPRASTERCAPS_FOGRANGE = 0x10000;
constexpr uint32_t D3DPRASTERCAPS_ANISOTROPY = 0x20000;
constexpr uint32_t D3DPRASTERCAPS_WFOG = 0x100000;
constexpr uint32_t D3DPRASTERCAPS_ZFOG = 0x200000;
constexpr uint32_t D3DPRASTERCAPS_COLORPERSPECTIVE = 0x400000;

// Comparison caps (ZCmpCaps, AlphaCmpCaps): bit (D3DCMP_x - 1).
constexpr uint32_t D3DPCMPCAPS_ALL = 0xFF;
// Blend caps: bit (D3DBLEND_x - 1).
constexpr uint32_t D3DPBLENDCAPS_ALL = 0x1FFF;

// ShadeCaps
constexpr uint32_t D3DPSHADECAPS_COLORGOURAUDRGB = 0x8;
constexpr uint32_t D3DPSHADECAPS_SPECULARGOURAUDRGB = 0x200;
constexpr uint32_t D3DPSHADECAPS_ALPHAGOURAUDBLEND = 0x4000;
constexpr uint32_t D3DPSHADECAPS_FOGGOURAUD = 0x80000;

// TextureCaps
constexpr uint32_t D3DPTEXTURECAPS_PERSPECTIVE = 0x1;
// A restriction, not a feature: lowering a device's abilities means setting this bit. Texture
// sizes are then rounded up, 100 becoming 128.
constexpr uint32_t D3DPTEXTURECAPS_POW2 = 0x2;
constexpr uint32_t D3DPTEXTURECAPS_ALPHA = 0x4;
// Also a restriction: when set, width and height must match.
constexpr uint32_t D3DPTEXTURECAPS_SQUAREONLY = 0x20;
constexpr uint32_t D3DPTEXTURECAPS_TEXREPEATNOTSCALEDBYSIZE = 0x40;
// Read together with D3DPTEXTURECAPS_POW2, which it relaxes for textures without mip levels that
// use clamp addressing.
constexpr uint32_t D3DPTEXTURECAPS_NONPOW2CONDITIONAL = 0x100;
constexpr uint32_t D3DPTEXTURECAPS_PROJECTED = 0x400;
constexpr uint32_t D3DPTEXTURECAPS_CUBEMAP = 0x800;
constexpr uint32_t D3DPTEXTURECAPS_VOLUMEMAP = 0x2000;
constexpr uint32_t D3DPTEXTURECAPS_MIPMAP = 0x4000;
constexpr uint32_t D3DPTEXTURECAPS_MIPVOLUMEMAP = 0x8000;
constexpr uint32_t D3DPTEXTURECAPS_MIPCUBEMAP = 0x10000;
constexpr uint32_t D3DPTEXTURECAPS_CUBEMAP_POW2 = 0x20000;

// Texture filter caps
constexpr uint32_t D3DPTFILTERCAPS_MINFPOINT = 0x100;
// Minifying bits start at 0x100, mip bits at 0x10000 and magnifying bits at 0x1000000, so one mask
// holds all three: linear is 0x200, 0x20000 and 0x2000000.
constexpr uint32_t D3DPTFILTERCAPS_MINFLINEAR = 0x200;
constexpr uint32_t D3DPTFILTERCAPS_MINFANISOTROPIC = 0x400;
constexpr uint32_t D3DPTFILTERCAPS_MIPFPOINT = 0x10000;
constexpr uint32_t D3DPTFILTERCAPS_MIPFLINEAR = 0x20000;
constexpr uint32_t D3DPTFILTERCAPS_MAGFPOINT = 0x1000000;
constexpr uint32_t D3DPTFILTERCAPS_MAGFLINEAR = 0x2000000;
constexpr uint32_t D3DPTFILTERCAPS_MAGFANISOTROPIC = 0x4000000;

// Texture address caps
constexpr uint32_t D3DPTADDRESSCAPS_WRAP = 0x1;
constexpr uint32_t D3DPTADDRESSCAPS_MIRROR = 0x2;
constexpr uint32_t D3DPTADDRESSCAPS_CLAMP = 0x4;
constexpr uint32_t D3DPTADDRESSCAPS_BORDER = 0x8;
// Not an addressing mode: it says u and v may use different modes.
constexpr uint32_t D3DPTADDRESSCAPS_INDEPENDENTUV = 0x10;
constexpr uint32_t D3DPTADDRESSCAPS_MIRRORONCE = 0x20;

// Stencil caps: bit (D3DSTENCILOP_x - 1).
constexpr uint32_t D3DSTENCILCAPS_ALL = 0xFF;

// Texture operation caps: bit (D3DTOP_x - 1).
constexpr uint32_t D3DTEXOPCAPS(uint32_t op) { return 1u << (op - 1); }
// Same rule as D3DTEXOPCAPS: operation 24 gives 1 << 23.
constexpr uint32_t D3DTEXOPCAPS_DOTPRODUCT3 = 0x800000;
constexpr uint32_t D3DTEXOPCAPS_MULTIPLYADD = 0x1000000;

// FVF caps
constexpr uint32_t D3DFVFCAPS_TEXCOORDCOUNTMASK = 0xFFFF;
constexpr uint32_t D3DFVFCAPS_DONOTSTRIPELEMENTS = 0x80000;
constexpr uint32_t D3DFVFCAPS_PSIZE = 0x100000;

// Vertex processing caps
constexpr uint32_t D3DVTXPCAPS_TEXGEN = 0x1;
constexpr uint32_t D3DVTXPCAPS_MATERIALSOURCE7 = 0x2;
// Tells only that this kind of light works; MaxActiveLights limits how many can be on at once.
constexpr uint32_t D3DVTXPCAPS_DIRECTIONALLIGHTS = 0x8;
constexpr uint32_t D3DVTXPCAPS_POSITIONALLIGHTS = 0x10;
constexpr uint32_t D3DVTXPCAPS_LOCALVIEWER = 0x20;
constexpr uint32_t D3DVTXPCAPS_TWEENING = 0x40;

}  // namespace gfx
