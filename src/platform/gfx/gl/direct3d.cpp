/*
 * Answers Direct3D 8 adapter, mode, format and capability queries from the desktop's screens and
 * the OpenGL 3.3 core driver, and opens devices on SDL windows. Direct3DCreate8 probes GL through
 * a hidden window; the result is cached for the process, and the capability answers are built from
 * it. The probe's context is kept aside until CreateDevice takes it or the last Release of a
 * Direct3DGL drops it. That context, the cached GL facts and the debug counters are process-wide,
 * not held per Direct3DGL object. GL entry points must be loaded with a context current before GL
 * is queried.
 */
#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/gfx/gl/context_sharing.h"
#include "platform/gfx/gl/device_gl.h"
#include "platform/gfx/gl/stats.h"
#include "platform/os/window.h"

namespace gfx::gl {

namespace {

// Totals for the whole process: OnDebugMessage adds to them whichever context reports, and they
// are not reset when a device closes.
DebugCounts gDebugCounts;

// SDL keeps these attributes globally and applies them to windows and contexts made afterwards, so
// this runs before each creation. The probe and CreateDevice both use it, which gives the spare
// context the same version, profile and debug flag as one made for the device.
void SetContextAttributes() {
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  // The zero is written explicitly because SDL would otherwise keep whatever flags were set
  // earlier.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, GlDebugEnabled() ? SDL_GL_CONTEXT_DEBUG_FLAG : 0);
}

void GLAPIENTRY OnDebugMessage(GLenum, GLenum type, GLuint id, GLenum severity, GLsizei, const GLchar* message,
                               const void*) {
  // Notifications return before the counters, so they are neither printed nor counted.
  if (severity == GL_DEBUG_SEVERITY_NOTIFICATION) return;
  // Errors are counted in both fields: one error and two performance messages leave messages at 3
  // and errors at 1.
  ++gDebugCounts.messages;
  if (type == GL_DEBUG_TYPE_ERROR) ++gDebugCounts.errors;
  const char* kind = type == GL_DEBUG_TYPE_ERROR                  ? "error"
                     : type == GL_DEBUG_TYPE_DEPRECATED_BEHAVIOR  ? "deprecated"
                     : type == GL_DEBUG_TYPE_UNDEFINED_BEHAVIOR   ? "undefined behaviour"
                     : type == GL_DEBUG_TYPE_PORTABILITY          ? "portability"
                     : type == GL_DEBUG_TYPE_PERFORMANCE          ? "performance"
                                                                  : "other";
  // The text is copied so that trailing line ends can be cut; the print below adds exactly one
  // newline. A null message becomes an empty string.
  std::string text = message ? message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  std::fprintf(stderr, "GL debug: %s %u: %s\n", kind, unsigned(id), text.c_str());
}

// Debug output in the context just made, synchronous so that a message comes from the
// call that caused it.
void StartDebugOutput() {
  if (!GlDebugEnabled()) return;
  GLint flags = 0;
  glGetIntegerv(GL_CONTEXT_FLAGS, &flags);
  // Asking for a debug context is only a request, so the flags of the context actually made
  // decide. Without the bit the device carries on, just without messages.
  if (!(flags & GL_CONTEXT_FLAG_DEBUG_BIT)) {
    std::fprintf(stderr, "GL debug: the driver gave no debug context\n");
    return;
  }
  glEnable(GL_DEBUG_OUTPUT);
  glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
  glDebugMessageCallback(OnDebugMessage, nullptr);
}

// A core profile has no single extension string, so the names are fetched one by one by index. The
// whole name must match, not a prefix. Needs a current context and a loaded GL API.
bool HasExtension(const char* name) {
  GLint count = 0;
  glGetIntegerv(GL_NUM_EXTENSIONS, &count);
  for (GLint i = 0; i < count; ++i)
    if (std::strcmp(reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, i)), name) == 0) return true;
  return false;
}

// Reads the driver's facts from the current context. The renderer string has to be stored before
// the anisotropy test, which searches it for llvmpipe.
void FillInfo(GlInfo& info) {
  auto str = [](GLenum e) {
    const GLubyte* s = glGetString(e);
    // glGetString returns null on failure, and building a std::string from null is undefined, so
    // null becomes an empty string.
    return s ? std::string(reinterpret_cast<const char*>(s)) : std::string();
  };
  info.renderer = str(GL_RENDERER);
  info.version = str(GL_VERSION);
  info.vendor = str(GL_VENDOR);
  info.s3tc = HasExtension("GL_EXT_texture_compression_s3tc");
  // llvmpipe's anisotropic filter blends neighbouring texels even in a one-to-one copy,
  // where Direct3D's gives exactly the bilinear result; image effects would come out soft.
  // Offer no anisotropy there, so the best filtering is bilinear.
  info.anisotropic = (HasExtension("GL_EXT_texture_filter_anisotropic") || HasExtension("GL_ARB_texture_filter_anisotropic")) &&
                     info.renderer.find("llvmpipe") == std::string::npos;
  // The limit is queried only when anisotropy is offered, since the enum is an error without the
  // extension. Readers of maxAnisotropy check the anisotropic flag first.
  if (info.anisotropic) glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &info.maxAnisotropy);
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &info.maxTextureSize);
  // A renderer name is the proof that the queries worked. Left false, it makes ProbeGl try again
  // on its next call and Direct3DCreate8 return null.
  info.valid = !info.renderer.empty();
}

// The one record that ProbeGl fills and hands out by reference; being a function-local static, it
// is built on first use.
GlInfo& Info() {
  static GlInfo info;
  return info;
}

// The probe's context, kept (not current) with its hidden window for the first device to
// take: making a context costs as much as the rest of opening the device (on llvmpipe, the
// rasterizer's threads and its code generator). The window keeps the GL library loaded and
// the video subsystem held until the context is taken or dropped.
struct SpareContext {
  SDL_Window* window = nullptr;
  SDL_GLContext context = nullptr;
};

SpareContext& Spare() {
  static SpareContext spare;
  return spare;
}

// Gives back the hidden window and the video subsystem reference ProbeGl took with it. The window
// must go before the subsystem, and the early return keeps the reference from being released
// twice. It does not delete the context, so callers must have deleted it or moved it out first.
void DropSpareWindow() {
  SpareContext& spare = Spare();
  if (!spare.window) return;
  SDL_DestroyWindow(spare.window);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  spare = SpareContext{};
}

// The context is deleted while its window still exists. With no spare held, both steps do nothing,
// so this may be called at any time.
void DropSpareContext() {
  if (SDL_GLContext context = Spare().context) SDL_GL_DeleteContext(context);
  DropSpareWindow();
}

// The probe's context made current on the device's window, or null when there is none or
// the window's pixel format does not take it; the hidden window goes either way.
SDL_GLContext TakeSpareContext(SDL_Window* window) {
  SDL_GLContext context = Spare().context;
  if (!context) return nullptr;
  if (SDL_GL_MakeCurrent(window, context) != 0) {
    DropSpareContext();
    return nullptr;
  }
  // Ownership passes to the caller here. The context is already current on the device's window, so
  // the hidden window can be destroyed without affecting it.
  Spare().context = nullptr;
  DropSpareWindow();
  return context;
}

}  // namespace

// Makes the spare context current on the given window without giving it up: Spare still owns it,
// so the caller must not delete it. Returns null when the probe kept no context, a device has
// already taken it, or the window cannot use it. ReturnProbeContext ends the loan.
SDL_GLContext LendProbeContext(SDL_Window* window) {
  SDL_GLContext context = Spare().context;
  if (!context || !window || SDL_GL_MakeCurrent(window, context) != 0) return nullptr;
  return context;
}

// Releases the context only if the spare is the one current, so a device's context that is current
// is left alone. The spare then stays available to a later loan or to CreateDevice.
void ReturnProbeContext() {
  if (Spare().context && SDL_GL_GetCurrentContext() == Spare().context) SDL_GL_MakeCurrent(Spare().window, nullptr);
}

// The environment is read once, on the first call, and later changes have no effect. Context
// creation and StartDebugOutput therefore act on the same answer. Only the exact value 1 turns
// debugging on; unset or anything else is off.
bool GlDebugEnabled() {
  static const bool enabled = [] {
    const char* setting = std::getenv("CORVALITH_GL_DEBUG");
    return setting && std::strcmp(setting, "1") == 0;
  }();
  return enabled;
}

DebugCounts GlDebugCounts() {
  return gDebugCounts;
}

// Returns the cached facts, probing first if no probe has succeeded yet. A failed probe leaves
// valid false, so callers must check it, and the next call tries again. After a success no second
// spare is made, even once the first has been taken or dropped.
const GlInfo& ProbeGl() {
  GlInfo& info = Info();
  if (info.valid) return info;
  // With a context already current, its driver is asked directly. That context belongs to someone
  // else, so it is neither unbound nor kept as the spare.
  if (SDL_GL_GetCurrentContext()) {
    if (LoadGlApi()) FillInfo(info);
    return info;
  }
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return info;
  // The attributes come before the window because double buffering is part of the pixel format
  // chosen when the window is created.
  SetContextAttributes();
  SDL_Window* window = SDL_CreateWindow("probe", 0, 0, 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  if (window) {
    SDL_GLContext context = SDL_GL_CreateContext(window);
    if (context) {
      if (LoadGlApi()) FillInfo(info);
      // Unbinds the context so that it is idle when kept as the spare, and not current when it is
      // deleted on the failure path.
      SDL_GL_MakeCurrent(window, nullptr);
      if (info.valid) {
        // The window, the context and the video subsystem reference all pass to Spare here, so the
        // return must skip the clean-up below. DropSpareWindow later does the matching destroy and
        // quit.
        Spare() = SpareContext{window, context};
        return info;
      }
      SDL_GL_DeleteContext(context);
    }
    SDL_DestroyWindow(window);
  }
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  return info;
}

// Builds the capabilities before any filter. Only the anisotropy and texture size entries depend
// on the driver; the rest are fixed. GetDeviceCaps overwrites the device type and adds the
// adapter.
Caps BaseCaps(const GlInfo& info) {
  Caps c;
  c.DeviceType = D3DDEVTYPE_HAL;
  c.PresentationIntervals = D3DPRESENT_INTERVAL_ONE | D3DPRESENT_INTERVAL_IMMEDIATE;
  c.DevCaps = D3DDEVCAPS_EXECUTESYSTEMMEMORY | D3DDEVCAPS_TLVERTEXSYSTEMMEMORY | D3DDEVCAPS_TEXTUREVIDEOMEMORY |
              D3DDEVCAPS_DRAWPRIMTLVERTEX | D3DDEVCAPS_CANRENDERAFTERFLIP | D3DDEVCAPS_DRAWPRIMITIVES2 |
              D3DDEVCAPS_DRAWPRIMITIVES2EX | D3DDEVCAPS_HWTRANSFORMANDLIGHT | D3DDEVCAPS_HWRASTERIZATION;
  c.PrimitiveMiscCaps = D3DPMISCCAPS_MASKZ | D3DPMISCCAPS_CULLNONE | D3DPMISCCAPS_CULLCW | D3DPMISCCAPS_CULLCCW |
                        D3DPMISCCAPS_COLORWRITEENABLE | D3DPMISCCAPS_TSSARGTEMP | D3DPMISCCAPS_BLENDOP;
  c.RasterCaps = D3DPRASTERCAPS_DITHER | D3DPRASTERCAPS_ZTEST | D3DPRASTERCAPS_MIPMAPLODBIAS |
                 D3DPRASTERCAPS_COLORPERSPECTIVE | (info.anisotropic ? D3DPRASTERCAPS_ANISOTROPY : 0) |
                 D3DPRASTERCAPS_FOGVERTEX | D3DPRASTERCAPS_FOGTABLE | D3DPRASTERCAPS_FOGRANGE |
                 D3DPRASTERCAPS_WFOG | D3DPRASTERCAPS_ZFOG;
  c.ZCmpCaps = c.AlphaCmpCaps = D3DPCMPCAPS_ALL;
  c.SrcBlendCaps = c.DestBlendCaps = D3DPBLENDCAPS_ALL;
  c.ShadeCaps = D3DPSHADECAPS_COLORGOURAUDRGB | D3DPSHADECAPS_SPECULARGOURAUDRGB | D3DPSHADECAPS_ALPHAGOURAUDBLEND |
                D3DPSHADECAPS_FOGGOURAUD;
  c.TextureCaps = D3DPTEXTURECAPS_PERSPECTIVE | D3DPTEXTURECAPS_ALPHA | D3DPTEXTURECAPS_CUBEMAP |
                  D3DPTEXTURECAPS_MIPMAP | D3DPTEXTURECAPS_MIPCUBEMAP | D3DPTEXTURECAPS_PROJECTED;
  // The anisotropic flag drives the raster bit, these filter bits and MaxAnisotropy together, so a
  // caller sees anisotropy offered in all three or in none.
  const uint32_t aniso = info.anisotropic ? D3DPTFILTERCAPS_MINFANISOTROPIC | D3DPTFILTERCAPS_MAGFANISOTROPIC : 0;
  c.TextureFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MIPFPOINT |
                        D3DPTFILTERCAPS_MIPFLINEAR | D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MAGFLINEAR | aniso;
  c.CubeTextureFilterCaps = c.TextureFilterCaps;
  c.TextureAddressCaps = D3DPTADDRESSCAPS_WRAP | D3DPTADDRESSCAPS_MIRROR | D3DPTADDRESSCAPS_CLAMP |
                         D3DPTADDRESSCAPS_BORDER | D3DPTADDRESSCAPS_INDEPENDENTUV;
  // Capped at 8192: a driver limit of 16384 is reported as 8192, while 4096 stays 4096. The aspect
  // ratio below equals the width, so a texture one texel high may still be full width.
  c.MaxTextureWidth = c.MaxTextureHeight = uint32_t(std::min(info.maxTextureSize, 8192));
  c.MaxTextureRepeat = 8192;
  c.MaxTextureAspectRatio = c.MaxTextureWidth;
  // Truncated to a whole number and held to 16 at most; 1 means no anisotropy.
  c.MaxAnisotropy = info.anisotropic ? uint32_t(std::min(info.maxAnisotropy, 16.0f)) : 1;
  c.MaxVertexW = 1e10f;
  c.GuardBandLeft = c.GuardBandTop = -16384;
  c.GuardBandRight = c.GuardBandBottom = 16384;
  c.StencilCaps = D3DSTENCILCAPS_ALL;
  c.FVFCaps = 8 | D3DFVFCAPS_DONOTSTRIPELEMENTS;
  // Each texture operation from DISABLE to LERP is offered except the two excluded in the test, so
  // a new exception belongs there.
  for (uint32_t op = D3DTOP_DISABLE; op <= D3DTOP_LERP; ++op)
    if (op != D3DTOP_PREMODULATE && op != D3DTOP_BUMPENVMAPLUMINANCE) c.TextureOpCaps |= D3DTEXOPCAPS(op);
  c.MaxTextureBlendStages = 8;
  c.MaxSimultaneousTextures = 8;
  c.MaxPointSize = 64;
  c.MaxPrimitiveCount = 0xFFFFF;
  c.MaxVertexIndex = 0xFFFFFF;
  c.MaxStreams = 1;
  c.MaxStreamStride = 255;
  // The fixed-function vertex pipeline: eight lights, blending of up to four world matrices
  // (three weights), texture-coordinate generation and the material colour sources.
  c.VertexProcessingCaps = D3DVTXPCAPS_TEXGEN | D3DVTXPCAPS_MATERIALSOURCE7 | D3DVTXPCAPS_DIRECTIONALLIGHTS |
                           D3DVTXPCAPS_POSITIONALLIGHTS | D3DVTXPCAPS_LOCALVIEWER;
  c.MaxActiveLights = kMaxActiveLights;
  c.MaxVertexBlendMatrices = kMaxBlendMatrices;
  c.MaxVertexBlendMatrixIndex = 0;
  // Programmable vertex shaders 1.1 with 96 constants.
  c.VertexShaderVersion = D3DVS_VERSION(1, 1);
  c.MaxVertexShaderConst = 96;
  // Pixel shaders 1.0 to 1.4; registers hold values in -8..8.
  c.PixelShaderVersion = D3DPS_VERSION(1, 4);
  c.MaxPixelShaderValue = 8;
  // Depth-stencil formats as textures, sampled as a depth comparison (shadow maps).
  c.DepthTextures = true;
  return c;
}

// The count is kept in a local because refs_ is gone once the object has deleted itself.
uint32_t Direct3DGL::Release() {
  const uint32_t r = --refs_;
  if (r == 0) {
    // No device will take the probe's context now (the settings were cancelled, say).
    DropSpareContext();
    delete this;
  }
  return r;
}

// Each screen of the desktop is an adapter: its own modes, and a device on it opens there.
uint32_t Direct3DGL::GetAdapterCount() { return uint32_t(os::Screens().size()); }

// An unknown adapter or null output is refused before GL is probed. The unnamed second argument is
// ignored.
Result Direct3DGL::GetAdapterIdentifier(uint32_t adapter, uint32_t, AdapterIdentifier* identifier) {
  const std::vector<os::Screen> screens = os::Screens();
  if (!identifier || adapter >= screens.size()) return D3DERR_INVALIDCALL;
  const GlInfo& info = ProbeGl();
  *identifier = AdapterIdentifier{};
  // snprintf cuts text that is too long for the fixed arrays and still terminates it.
  std::snprintf(identifier->Driver, sizeof identifier->Driver, "OpenGL %s", info.version.c_str());
  const std::string renderer = info.renderer.empty() ? "OpenGL" : info.renderer;
  // Every screen draws with the same renderer; with several, the screen's name tells them apart.
  std::string description = renderer;
  if (screens.size() > 1)
    description = (screens[adapter].name.empty() ? "Screen " + std::to_string(adapter + 1) : screens[adapter].name) +
                  ": " + renderer;
  std::snprintf(identifier->Description, sizeof identifier->Description, "%s", description.c_str());
  // Driver version: GL major version, then the driver's own three-part version when the
  // version string carries one (Mesa's does).
  int glMajor = 0, a = 0, b = 0, c = 0;
  std::sscanf(info.version.c_str(), "%d", &glMajor);
  const size_t mesa = info.version.find("Mesa ");
  // The 5 skips the word Mesa and its space. Parts that sscanf cannot read keep their zeros.
  if (mesa != std::string::npos) std::sscanf(info.version.c_str() + mesa + 5, "%d.%d.%d", &a, &b, &c);
  // Four 16-bit fields, highest first: GL major 4 with driver version 1.2.3 gives
  // 0x0004000100020003.
  identifier->DriverVersion = (int64_t(glMajor & 0xFFFF) << 48) | (int64_t(a & 0xFFFF) << 32) |
                              (int64_t(b & 0xFFFF) << 16) | int64_t(c & 0xFFFF);
  return D3D_OK;
}

// Builds the mode list afresh on each call, so an index from EnumAdapterModes holds only while the
// screen's modes stay the same. An unknown adapter gives an empty list.
std::vector<DisplayMode> Direct3DGL::Modes(uint32_t adapter) {
  const std::vector<os::Screen> screens = os::Screens();
  if (adapter >= screens.size()) return {};
  std::vector<os::ScreenMode> sizes;
  for (const os::ScreenMode& m : screens[adapter].modes) {
    // Modes under 640 by 480 are left out. If that removes every mode, the fallback list below is
    // used.
    if (m.width < 640 || m.height < 480) continue;
    // Drivers list a size and rate once per pixel format; each is offered in both formats below.
    const bool listed = std::any_of(sizes.begin(), sizes.end(), [&](const os::ScreenMode& k) {
      return k.width == m.width && k.height == m.height && k.refreshRate == m.refreshRate;
    });
    if (!listed) sizes.push_back(m);
  }
  if (sizes.empty()) {
    // No real display (the offscreen driver): the usual modes.
    const int usual[][2] = {{640, 480},   {800, 600},   {1024, 768},  {1152, 864},  {1280, 720},  {1280, 960},
                            {1280, 1024}, {1366, 768},  {1600, 900},  {1600, 1200}, {1680, 1050}, {1920, 1080}};
    for (const auto& u : usual) sizes.push_back({u[0], u[1], 60});
  }
  std::vector<DisplayMode> modes;
  // All sizes come first in 32-bit, then all again in 16-bit. With the twelve fallback sizes there
  // are 24 modes: index 0 is 640 by 480 in X8R8G8B8 and index 12 the same size in R5G6B5.
  for (Format format : {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5})
    for (const os::ScreenMode& m : sizes)
      modes.push_back(DisplayMode{uint32_t(m.width), uint32_t(m.height), uint32_t(m.refreshRate), format});
  return modes;
}

uint32_t Direct3DGL::GetAdapterModeCount(uint32_t adapter) { return uint32_t(Modes(adapter).size()); }

Result Direct3DGL::EnumAdapterModes(uint32_t adapter, uint32_t mode, DisplayMode* displayMode) {
  if (!displayMode || adapter >= GetAdapterCount()) return D3DERR_INVALIDCALL;
  const auto modes = Modes(adapter);
  if (mode >= modes.size()) return D3DERR_INVALIDCALL;
  *displayMode = modes[mode];
  return D3D_OK;
}

// Reports the screen's current size as X8R8G8B8 whatever its real depth. A screen without a usable
// size is given as 1024 by 768 at 60 Hz.
Result Direct3DGL::GetAdapterDisplayMode(uint32_t adapter, DisplayMode* mode) {
  const std::vector<os::Screen> screens = os::Screens();
  if (!mode || adapter >= screens.size()) return D3DERR_INVALIDCALL;
  const os::Screen& screen = screens[adapter];
  if (screen.width > 0 && screen.height > 0)
    *mode = DisplayMode{uint32_t(screen.width), uint32_t(screen.height), uint32_t(screen.refreshRate), D3DFMT_X8R8G8B8};
  else
    *mode = DisplayMode{1024, 768, 60, D3DFMT_X8R8G8B8};
  return D3D_OK;
}

namespace {

bool DisplayFormat(Format f) { return f == D3DFMT_X8R8G8B8 || f == D3DFMT_R5G6B5 || f == D3DFMT_X1R5G5B5; }
// A back buffer may have any display format, or one of the two with alpha, which a display mode
// cannot have.
bool BackBufferFormat(Format f) {
  return DisplayFormat(f) || f == D3DFMT_A8R8G8B8 || f == D3DFMT_A1R5G5B5;
}
// A format that DescribeFormat does not know counts as not depth; info is read only after it
// succeeds.
bool DepthFormat(Format f) {
  FormatInfo info;
  return DescribeFormat(f, &info) && info.depth;
}

}  // namespace

Result Direct3DGL::CheckDeviceType(uint32_t adapter, DevType type, Format displayFormat, Format backBufferFormat,
                                   bool) {
  if (adapter >= GetAdapterCount() || (type != D3DDEVTYPE_HAL && type != D3DDEVTYPE_REF))
    return D3DERR_INVALIDCALL;
  if (!DisplayFormat(displayFormat) || !BackBufferFormat(backBufferFormat)) return D3DERR_NOTAVAILABLE;
  return D3D_OK;
}

// The usage flags are tested in order, depth-stencil first, so a request with both flags is judged
// as depth-stencil. Without either, the resource type decides. The unnamed display format plays no
// part in the answer.
Result Direct3DGL::CheckDeviceFormat(uint32_t adapter, DevType type, Format, uint32_t usage,
                                     ResourceType resourceType, Format checkFormat) {
  if (adapter >= GetAdapterCount() || (type != D3DDEVTYPE_HAL && type != D3DDEVTYPE_REF))
    return D3DERR_INVALIDCALL;
  Caps caps;
  // The filtered capabilities are used rather than BaseCaps, so that cube map and depth texture
  // answers agree with what GetDeviceCaps tells the caller.
  GetDeviceCaps(adapter, type, &caps);
  if (usage & D3DUSAGE_DEPTHSTENCIL) {
    if (!DepthFormat(checkFormat)) return D3DERR_NOTAVAILABLE;
    if (resourceType == D3DRTYPE_SURFACE) return D3D_OK;
    if ((resourceType == D3DRTYPE_TEXTURE) && caps.DepthTextures) return D3D_OK;
    return D3DERR_NOTAVAILABLE;
  }
  if (usage & D3DUSAGE_RENDERTARGET) {
    // The true asks GetGlFormat about use as a render target; the plain texture test further down
    // passes false.
    if (DepthFormat(checkFormat) || !GetGlFormat(checkFormat, true, nullptr)) return D3DERR_NOTAVAILABLE;
    if (resourceType == D3DRTYPE_CUBETEXTURE && !(caps.TextureCaps & D3DPTEXTURECAPS_CUBEMAP))
      return D3DERR_NOTAVAILABLE;
    return D3D_OK;
  }
  if (resourceType == D3DRTYPE_SURFACE) {
    FormatInfo info;
    return DescribeFormat(checkFormat, &info) && !info.depth ? D3D_OK : D3DERR_NOTAVAILABLE;
  }
  if (resourceType == D3DRTYPE_TEXTURE || resourceType == D3DRTYPE_CUBETEXTURE) {
    if (resourceType == D3DRTYPE_CUBETEXTURE && !(caps.TextureCaps & D3DPTEXTURECAPS_CUBEMAP))
      return D3DERR_NOTAVAILABLE;
    if (DepthFormat(checkFormat)) return D3DERR_NOTAVAILABLE;
    return GetGlFormat(checkFormat, false, nullptr) ? D3D_OK : D3DERR_NOTAVAILABLE;
  }
  if (resourceType == D3DRTYPE_VERTEXBUFFER || resourceType == D3DRTYPE_INDEXBUFFER) return D3D_OK;
  return D3DERR_NOTAVAILABLE;
}

Result Direct3DGL::CheckDeviceMultiSampleType(uint32_t adapter, DevType type, Format, bool,
                                              MultiSampleType multiSample) {
  if (adapter >= GetAdapterCount() || (type != D3DDEVTYPE_HAL && type != D3DDEVTYPE_REF))
    return D3DERR_INVALIDCALL;
  // No multisampling is offered, which matches CreateDevice refusing any other type.
  return multiSample == D3DMULTISAMPLE_NONE ? D3D_OK : D3DERR_NOTAVAILABLE;
}

// Any depth format goes with any colour format GL can render to; the pair itself is not compared.
Result Direct3DGL::CheckDepthStencilMatch(uint32_t adapter, DevType type, Format, Format renderTargetFormat,
                                          Format depthStencilFormat) {
  if (adapter >= GetAdapterCount() || (type != D3DDEVTYPE_HAL && type != D3DDEVTYPE_REF))
    return D3DERR_INVALIDCALL;
  if (!DepthFormat(depthStencilFormat) || !GetGlFormat(renderTargetFormat, true, nullptr))
    return D3DERR_NOTAVAILABLE;
  return D3D_OK;
}

Result Direct3DGL::GetDeviceCaps(uint32_t adapter, DevType type, Caps* caps) {
  if (!caps || adapter >= GetAdapterCount() || (type != D3DDEVTYPE_HAL && type != D3DDEVTYPE_REF))
    return D3DERR_INVALIDCALL;
  *caps = BaseCaps(ProbeGl());
  caps->DeviceType = type;
  caps->AdapterOrdinal = adapter;
  // The filter runs last so that it sees, and can change, the finished capabilities.
  ApplyCapsFilter(*caps);
  return D3D_OK;
}

// Prepares the window, obtains a current GL context, loads the API and then builds the device, in
// that order. The parameters are checked before the window is touched, and the output pointer is
// null on every failure after the first check.
Result Direct3DGL::CreateDevice(uint32_t adapter, DevType type, os::Window* focusWindow, uint32_t behaviorFlags,
                                PresentParameters* params, Device** device) {
  if (!device || !params || adapter >= GetAdapterCount() || (type != D3DDEVTYPE_HAL && type != D3DDEVTYPE_REF))
    return D3DERR_INVALIDCALL;
  *device = nullptr;
  // The window named in the parameters wins; the focus window is only the fallback.
  os::Window* windowHandle = params->hDeviceWindow ? params->hDeviceWindow : focusWindow;
  SDL_Window* window = windowHandle ? os::NativeWindow(windowHandle) : nullptr;
  if (!window) return D3DERR_INVALIDCALL;
  if (params->MultiSampleType_ != D3DMULTISAMPLE_NONE) return D3DERR_INVALIDCALL;
  if (!params->Windowed) {
    // Full screen needs a size because the back buffer size becomes the display mode.
    if (!params->BackBufferWidth || !params->BackBufferHeight) return D3DERR_INVALIDCALL;
    // Full screen takes the screen the window is on: move it onto the adapter's screen
    // unless it is there already.
    const std::vector<os::Screen> screens = os::Screens();
    if (adapter >= screens.size()) return D3DERR_INVALIDCALL;
    const os::Screen& screen = screens[adapter];
    int x = 0, y = 0, w = 0, h = 0;
    SDL_GetWindowPosition(window, &x, &y);
    SDL_GetWindowSize(window, &w, &h);
    // The window's centre decides which screen it is on. With a screen at x 1920 and 1920 wide, a
    // window at 1800 that is 400 wide has its centre at 2000 and counts as there. Otherwise a 1280
    // wide back buffer is centred at 1920 + 320 = 2240.
    const int cx = x + w / 2, cy = y + h / 2;
    if (cx < screen.x || cx >= screen.x + screen.width || cy < screen.y || cy >= screen.y + screen.height)
      SDL_SetWindowPosition(window, screen.x + (screen.width - int(params->BackBufferWidth)) / 2,
                            screen.y + (screen.height - int(params->BackBufferHeight)) / 2);
    SDL_DisplayMode mode{};
    mode.w = int(params->BackBufferWidth);
    mode.h = int(params->BackBufferHeight);
    mode.refresh_rate = int(params->FullScreen_RefreshRateInHz);
    SDL_SetWindowSize(window, mode.w, mode.h);
    // The mode must be set before going full screen, because SDL switches to the window's stored
    // mode at that point.
    SDL_SetWindowDisplayMode(window, &mode);
    SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN);
  }
  // The first device normally gets the probe's context. Later ones, or a window that cannot use
  // it, get a new context made with the same attributes.
  SDL_GLContext context = TakeSpareContext(window);
  if (!context) {
    SetContextAttributes();
    context = SDL_GL_CreateContext(window);
    if (!context) return D3DERR_NOTAVAILABLE;
    SDL_GL_MakeCurrent(window, context);
  }
  // Nothing owns the context yet, so a failure here has to unbind and delete it.
  if (!LoadGlApi()) {
    SDL_GL_MakeCurrent(window, nullptr);
    SDL_GL_DeleteContext(context);
    return D3DERR_NOTAVAILABLE;
  }
  // Needs the loaded API. The probe never turns debug output on, so a context taken from it also
  // gets its callback here.
  StartDebugOutput();
  // From here on this function no longer deletes the context: if Initialise fails, it only
  // releases the device that was given it.
  auto* created = new DeviceGL(this, window, context, *params, behaviorFlags, type);
  if (!created->Initialise()) {
    created->Release();
    return D3DERR_NOTAVAILABLE;
  }
  *device = created;
  return D3D_OK;
}

}  // namespace gfx::gl

namespace gfx {

// The entry point: returns null for another SDK version, or when video or GL cannot be started. On
// success the caller gets a new object to end with Release.
Direct3D* Direct3DCreate8(uint32_t sdkVersion) {
  if (sdkVersion != D3D_SDK_VERSION) return nullptr;
  // The window layer picks the video driver (offscreen when there is no display).
  if (!os::InitVideo() || !gl::ProbeGl().valid) return nullptr;
  return new gl::Direct3DGL();
}

}  // namespace gfx
