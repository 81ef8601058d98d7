/*
 * Implements a Direct3D 8 style device on an OpenGL context. Setters check their arguments and
 * write to state_, or to the state block being recorded, and mark what changed twice: dirty_ bits
 * for GL state and samplers, growing stamps for shader uniforms. Little reaches GL until a draw,
 * when PrepareDraw binds the targets, sends the marked states, finds or builds a program, uploads
 * the uniform groups stamped since that program last drew, and sets up the vertex attributes. The
 * back buffer is an offscreen surface that trades textures with a front copy at Present and is
 * copied back only if its picture is needed again. gl_ remembers what is bound, so it must be told
 * whenever a GL name is deleted or other code has used the context.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/gfx/gl/context_sharing.h"
#include "platform/gfx/gl/device_gl.h"
#include "platform/gfx/gl/matrices.h"
#include "platform/gfx/gl/shader_ps.h"
#include "platform/gfx/gl/stats.h"
#include "platform/os/log.h"

namespace gfx::gl {

namespace {

// The streaming buffer starts small and doubles each time it fills, up to its full size: the
// driver zeroes new storage, and a run that streams little (the loading screen, the first
// frames) would pay for megabytes it never uses.
constexpr size_t kFirstStreamBytes = 64u << 10, kStreamBytes = 4u << 20;

// D3DCMP_ALWAYS and any value outside the enumeration take the default branch, so an unknown
// comparison passes everything instead of hiding the geometry.
GLenum CompareFunc(uint32_t cmp) {
  switch (cmp) {
    case D3DCMP_NEVER: return GL_NEVER;
    case D3DCMP_LESS: return GL_LESS;
    case D3DCMP_EQUAL: return GL_EQUAL;
    case D3DCMP_LESSEQUAL: return GL_LEQUAL;
    case D3DCMP_GREATER: return GL_GREATER;
    case D3DCMP_NOTEQUAL: return GL_NOTEQUAL;
    case D3DCMP_GREATEREQUAL: return GL_GEQUAL;
    default: return GL_ALWAYS;
  }
}

// The names cross over between the two interfaces: Direct3D's INCRSAT stops at the top and is
// GL_INCR, while its INCR wraps and is GL_INCR_WRAP. With 255 in an 8-bit stencil the first leaves
// 255 and the second gives 0. KEEP and unknown values leave the stencil alone.
GLenum StencilOp(uint32_t op) {
  switch (op) {
    case D3DSTENCILOP_ZERO: return GL_ZERO;
    case D3DSTENCILOP_REPLACE: return GL_REPLACE;
    case D3DSTENCILOP_INCRSAT: return GL_INCR;
    case D3DSTENCILOP_DECRSAT: return GL_DECR;
    case D3DSTENCILOP_INVERT: return GL_INVERT;
    case D3DSTENCILOP_INCR: return GL_INCR_WRAP;
    case D3DSTENCILOP_DECR: return GL_DECR_WRAP;
    default: return GL_KEEP;
  }
}

// The two BOTH... factors are not single GL factors and fall to the default here. ApplyGlState
// looks for them after calling this and then replaces source and destination together.
GLenum BlendFactor(uint32_t blend) {
  switch (blend) {
    case D3DBLEND_ZERO: return GL_ZERO;
    case D3DBLEND_ONE: return GL_ONE;
    case D3DBLEND_SRCCOLOR: return GL_SRC_COLOR;
    case D3DBLEND_INVSRCCOLOR: return GL_ONE_MINUS_SRC_COLOR;
    case D3DBLEND_SRCALPHA: return GL_SRC_ALPHA;
    case D3DBLEND_INVSRCALPHA: return GL_ONE_MINUS_SRC_ALPHA;
    case D3DBLEND_DESTALPHA: return GL_DST_ALPHA;
    case D3DBLEND_INVDESTALPHA: return GL_ONE_MINUS_DST_ALPHA;
    case D3DBLEND_DESTCOLOR: return GL_DST_COLOR;
    case D3DBLEND_INVDESTCOLOR: return GL_ONE_MINUS_DST_COLOR;
    case D3DBLEND_SRCALPHASAT: return GL_SRC_ALPHA_SATURATE;
    default: return GL_ONE;
  }
}

GLenum BlendEquation(uint32_t op) {
  switch (op) {
    case D3DBLENDOP_SUBTRACT: return GL_FUNC_SUBTRACT;
    case D3DBLENDOP_REVSUBTRACT: return GL_FUNC_REVERSE_SUBTRACT;
    case D3DBLENDOP_MIN: return GL_MIN;
    case D3DBLENDOP_MAX: return GL_MAX;
    default: return GL_FUNC_ADD;
  }
}

// MIRRORONCE shares the edge clamp with CLAMP. WRAP, which is Direct3D's default, and unknown
// values repeat the texture.
GLenum AddressMode(uint32_t mode) {
  switch (mode) {
    case D3DTADDRESS_MIRROR: return GL_MIRRORED_REPEAT;
    case D3DTADDRESS_CLAMP: return GL_CLAMP_TO_EDGE;
    case D3DTADDRESS_BORDER: return GL_CLAMP_TO_BORDER;
    case D3DTADDRESS_MIRRORONCE: return GL_CLAMP_TO_EDGE;
    default: return GL_REPEAT;
  }
}

// Gives the GL mode and the number of vertices, or indices, that a primitive count uses: 10
// triangles take 30 as a list and 12 as a strip or fan. A count of 0 still gives 1 or 2 for strips
// and fans, so the draw calls test for zero primitives themselves. On false neither output is
// written.
bool PrimitiveInfo(PrimitiveType type, uint32_t count, GLenum* mode, uint32_t* vertices) {
  // Larger counts are refused (the caps' MaxPrimitiveCount), which also keeps the vertex
  // count from overflowing.
  if (count > 0xFFFFF) return false;
  switch (type) {
    case D3DPT_POINTLIST: *mode = GL_POINTS, *vertices = count; return true;
    case D3DPT_LINELIST: *mode = GL_LINES, *vertices = count * 2; return true;
    case D3DPT_LINESTRIP: *mode = GL_LINE_STRIP, *vertices = count + 1; return true;
    case D3DPT_TRIANGLELIST: *mode = GL_TRIANGLES, *vertices = count * 3; return true;
    case D3DPT_TRIANGLESTRIP: *mode = GL_TRIANGLE_STRIP, *vertices = count + 2; return true;
    case D3DPT_TRIANGLEFAN: *mode = GL_TRIANGLE_FAN, *vertices = count + 2; return true;
    default: return false;
  }
}

// Width of the depth part alone, without stencil bits. PrepareDraw turns it into the largest
// integer depth, for example 16777215 for 24 bits. Formats not listed count as 16 bits.
uint32_t DepthBits(Format format) {
  switch (format) {
    case D3DFMT_D32: return 32;
    case D3DFMT_D15S1: return 15;
    case D3DFMT_D24S8:
    case D3DFMT_D24X8:
    case D3DFMT_D24X4S4: return 24;
    default: return 16;
  }
}

// Unpacks a 0xAARRGGBB colour into red, green, blue, alpha order, which is what GL's float calls
// take: 0x80FF0000 becomes 1, 0, 0 and about 0.502.
void ColorToFloats(Color c, float out[4]) {
  out[0] = float((c >> 16) & 0xFF) / 255.0f;
  out[1] = float((c >> 8) & 0xFF) / 255.0f;
  out[2] = float(c & 0xFF) / 255.0f;
  out[3] = float(c >> 24) / 255.0f;
}

// Byte size of the position part of a vertex format.
uint32_t PositionBytes(uint32_t fvf) {
  // Three floats, plus one for each blend weight or for the reciprocal w, so XYZRHW and XYZB1 are
  // both 16 bytes and only the format code tells them apart. A result of 0 means there is no
  // position, and PrepareDraw refuses to draw with such a format.
  switch (fvf & D3DFVF_POSITION_MASK) {
    case D3DFVF_XYZ: return 12;
    case D3DFVF_XYZRHW: return 16;
    case D3DFVF_XYZB1: return 16;
    case D3DFVF_XYZB2: return 20;
    case D3DFVF_XYZB3: return 24;
    case D3DFVF_XYZB4: return 28;
    case D3DFVF_XYZB5: return 32;
    default: return 0;
  }
}

}  // namespace

// Adds up the parts of one vertex, which gives the smallest stride PrepareDraw accepts for the
// format. Position, normal and one set of two texture coordinates make 12 + 12 + 8 = 32 bytes. The
// set count is a four-bit field, so it is capped at the eight sets that exist.
uint32_t FvfSize(uint32_t fvf) {
  uint32_t size = PositionBytes(fvf);
  if (fvf & D3DFVF_NORMAL) size += 12;
  if (fvf & D3DFVF_PSIZE) size += 4;
  if (fvf & D3DFVF_DIFFUSE) size += 4;
  if (fvf & D3DFVF_SPECULAR) size += 4;
  const uint32_t sets = std::min<uint32_t>((fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT, 8);
  for (uint32_t i = 0; i < sets; ++i) size += 4 * TexCoordComponents(fvf, i);
  return size;
}

// Only stores its arguments and takes a reference on the Direct3D object, which the destructor
// gives back. Everything that can fail is in Initialise, which must succeed before the device is
// used. The device owns the context from here on and deletes it at the end, but it leaves the
// window to its owner.
DeviceGL::DeviceGL(Direct3DGL* d3d, SDL_Window* window, SDL_GLContext context, const PresentParameters& params,
                   uint32_t behaviorFlags, DevType type)
    : d3d_(d3d), window_(window), context_(context), params_(params), behaviorFlags_(behaviorFlags), type_(type) {
  d3d_->AddRef();
}

DeviceGL::~DeviceGL() {
  // Each GL name below belongs to this context, so it must be current before anything is deleted.
  MakeCurrent();
  // The recorded block, the stored blocks and the current state can all hold references to
  // textures and buffers. They are dropped first, while the context still exists, so that
  // resources that die with them can delete their GL objects.
  recording_.reset();
  blocks_.clear();
  state_.Reset(false);
  renderTarget_ = nullptr;
  depthStencil_ = nullptr;
  backBuffer_ = nullptr;
  autoDepth_ = nullptr;
  programs_.Clear();
  // Ends a running query before its context goes. The loop after it can finish only because
  // orphaning a child takes it out of children_, so it starts again from the first one each time
  // instead of walking an iterator.
  CountFragments(false);
  // Resources still held by the application outlive the device without their GL objects.
  while (!children_.empty()) (*children_.begin())->Orphan();
  if (frontTexture_) glDeleteTextures(1, &frontTexture_);
  GLuint fbos[] = {drawFbo_, readFbo_, frontFbo_};
  // GL ignores the name 0 in these delete calls, so names that were never generated need no test
  // of their own.
  glDeleteFramebuffers(3, fbos);
  if (vao_) glDeleteVertexArrays(1, &vao_);
  if (streamBuffer_) glDeleteBuffers(1, &streamBuffer_);
  glDeleteSamplers(kMaxStages, samplers_);
  // The context is released from the window before it is deleted, so that no deleted context stays
  // current on this thread.
  SDL_GL_MakeCurrent(window_, nullptr);
  SDL_GL_DeleteContext(context_);
  d3d_->Release();
}

uint32_t DeviceGL::Release() {
  // The new count is kept in a local because the object, and refs_ with it, is gone after the
  // delete. As with COM objects, the return value is the number of references left.
  const uint32_t r = --refs_;
  if (r == 0) delete this;
  return r;
}

// Other code may have made its own context current on this thread, so methods call this before
// they touch GL. The comparison keeps the usual case to one cheap query, as switching contexts can
// cost a flush.
void DeviceGL::MakeCurrent() {
  if (SDL_GL_GetCurrentContext() != context_) SDL_GL_MakeCurrent(window_, context_);
}

// Second half of construction. The framebuffer names must exist before CreateBackBuffer, which
// attaches and clears through them, and the vertex array is bound once here and stays bound for
// all draws. False means that the back buffer could not be made or that GL reported an error along
// the way.
bool DeviceGL::Initialise() {
  MakeCurrent();
  caps_ = BaseCaps(ProbeGl());
  caps_.DeviceType = type_;
  ApplyCapsFilter(caps_);
  glGenFramebuffers(1, &drawFbo_);
  glGenFramebuffers(1, &readFbo_);
  glGenFramebuffers(1, &frontFbo_);
  glGenVertexArrays(1, &vao_);
  glBindVertexArray(vao_);
  glGenBuffers(1, &streamBuffer_);
  gl_.BindBuffer(GL_ARRAY_BUFFER, streamBuffer_);
  glBufferData(GL_ARRAY_BUFFER, kFirstStreamBytes, nullptr, GL_STREAM_DRAW);
  streamSize_ = kFirstStreamBytes;
  glGenSamplers(kMaxStages, samplers_);
  // Direct3D takes a flat-shaded primitive's colour from its first vertex, whereas GL takes it
  // from the last by default.
  glProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
  // Rows are packed without padding in both directions. With GL's default alignment of 4, a
  // 3-pixel row of 16-bit texels would be read as 8 bytes instead of 6 and the image would shear.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  if (!CreateBackBuffer()) return false;
  const char* driver = SDL_GetCurrentVideoDriver();
  windowShown_ = !driver || std::strcmp(driver, "offscreen") != 0;
  SetUpPresentation();
  // Seeds the test in WindowAway. A window that has not had the focus yet does not count as having
  // lost it.
  hadFocus_ = (SDL_GetWindowFlags(window_) & SDL_WINDOW_INPUT_FOCUS) != 0;
  return glGetError() == GL_NO_ERROR;
}

// Makes the back buffer, the automatic depth buffer and the front copy from params_, then puts the
// whole state back to its defaults. Initialise and Reset share it. Defaults chosen here are
// written into params_, from where Reset returns them to the caller.
bool DeviceGL::CreateBackBuffer() {
  if (params_.BackBufferFormat == D3DFMT_UNKNOWN) params_.BackBufferFormat = D3DFMT_X8R8G8B8;
  // A missing width or height means the size of the window's drawable area, and both are then
  // replaced. The lower bound of 1 avoids an empty texture when the window reports no area.
  if (!params_.BackBufferWidth || !params_.BackBufferHeight) {
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(window_, &w, &h);
    params_.BackBufferWidth = uint32_t(std::max(w, 1));
    params_.BackBufferHeight = uint32_t(std::max(h, 1));
  }
  if (params_.BackBufferCount == 0) params_.BackBufferCount = 1;
  const uint32_t w = params_.BackBufferWidth, h = params_.BackBufferHeight;
  backBuffer_ = Ref<SurfaceGL>::Adopt(new SurfaceGL(this, SurfaceKind::RenderTarget, w, h, params_.BackBufferFormat,
                                                    D3DPOOL_DEFAULT));
  if (!backBuffer_->Create()) return false;
  autoDepth_ = nullptr;
  if (params_.EnableAutoDepthStencil) {
    autoDepth_ = Ref<SurfaceGL>::Adopt(new SurfaceGL(this, SurfaceKind::DepthStencil, w, h,
                                                     params_.AutoDepthStencilFormat, D3DPOOL_DEFAULT));
    if (!autoDepth_->Create()) return false;
  }
  if (frontTexture_) {
    // gl_ must forget the name before it is deleted. GL may hand out the same number for the next
    // texture, and the record would then claim that it is already bound and skip the real bind.
    gl_.ForgetTexture(frontTexture_);
    glDeleteTextures(1, &frontTexture_);
  }
  glGenTextures(1, &frontTexture_);
  gl_.BindTextureToEdit(GL_TEXTURE_2D, frontTexture_);
  // Stored as the back buffer is: the two trade textures at Present.
  GlFormat front;
  if (!GetGlFormat(params_.BackBufferFormat, true, &front)) front.internalFormat = GL_RGBA8;
  glTexImage2D(GL_TEXTURE_2D, 0, GLint(front.internalFormat), w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
  // The texture has a single level. GL's default maximum level expects a full mip chain, and the
  // texture would count as incomplete when sampled with a mip filter.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  gl_.BindTextureToEdit(GL_TEXTURE_2D, 0);
  gl_.BindFramebuffer(GL_FRAMEBUFFER, frontFbo_);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, frontTexture_, 0);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  // The new back buffer has a picture of its own to start from, so nothing is to be copied over
  // from the front texture.
  backStale_ = false;

  state_.Reset(params_.EnableAutoDepthStencil);
  // The state has just changed without a setter being called. Counting that as a write stops
  // ApplyStateBlock from taking the last applied block as still in force.
  ++stateWrites_;
  renderTarget_ = backBuffer_;
  depthStencil_ = autoDepth_;
  targetsDirty_ = true;
  ResetViewportToTarget();
  // Two separate records are marked here. The bits in dirty_ are cleared by the next successful
  // PrepareDraw, while the stamps behind TouchAll last, because each program compares them with
  // the point up to which it was fed.
  dirty_ = kDirtyAll;
  TouchAll();
  // A fresh back buffer is black, alpha opaque for formats without alpha.
  BindRenderTargets();
  // glClear obeys the scissor rectangle and the write masks. They are opened first, as a Reset can
  // come after draws that had narrowed them.
  gl_.Enable(GL_SCISSOR_TEST, false);
  gl_.ColorMask(true, true, true, true);
  gl_.DepthMask(true);
  gl_.StencilMask(0xFF);
  glClearColor(0, 0, 0, backBuffer_->HasAlpha() ? 0.0f : 1.0f);
  glClearDepth(1.0);
  glClearStencil(0);
  glClear(GL_COLOR_BUFFER_BIT | (autoDepth_ ? GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT : 0));
  return glGetError() == GL_NO_ERROR;
}

// A change of target sets the viewport to the full target, as in Direct3D, with the depth range a
// fresh Viewport has. It reads renderTarget_, so the new target must already be in place. GL hears
// of it in the next PrepareDraw.
void DeviceGL::ResetViewportToTarget() {
  Viewport vp;
  vp.Width = renderTarget_ ? renderTarget_->Width() : 0;
  vp.Height = renderTarget_ ? renderTarget_->Height() : 0;
  state_.viewport = vp;
  dirty_ |= kDirtyViewport;
  Touch(kUniformViewport);
}

void DeviceGL::BindRenderTargets() {
  // Comes before the bind below because restoring binds other framebuffers for its copy. While
  // another surface is the target the old picture can wait, so drawing to a texture does not pay
  // for the copy.
  if (backStale_ && renderTarget_ == backBuffer_) RestoreBackBuffer();
  gl_.BindFramebuffer(GL_DRAW_FRAMEBUFFER, drawFbo_);
  if (!targetsDirty_) return;
  targetsDirty_ = false;
  if (renderTarget_) renderTarget_->Attach(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0);
  // The last depth attachment may have been a renderbuffer or a texture, and may have had stencil
  // while the new one has none. Both kinds are removed from the combined point first, so no
  // stencil part is left beside a depth-only surface.
  glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
  if (depthStencil_)
    depthStencil_->Attach(GL_DRAW_FRAMEBUFFER,
                          depthStencil_->HasStencil() ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT);
  // ApplyGlState works out the alpha write mask from xrgbTarget_, so a new target marks the render
  // states even though none of them was set.
  xrgbTarget_ = renderTarget_ && !renderTarget_->HasAlpha();
  dirty_ |= kDirtyRenderStates;
}

void DeviceGL::ForgetTexture(GLuint texture) {
  gl_.ForgetTexture(texture);
  // Deleting a texture detaches it from our framebuffers; they are re-attached on next use.
  targetsDirty_ = true;
}

void DeviceGL::ForgetBuffer(GLuint buffer) {
  gl_.ForgetBuffer(buffer);
  // Deleting a buffer detaches it from the vertex array: the attributes are set up again.
  if (boundBuffer_ == buffer) boundBuffer_ = ~0u;
}

// ---------------------------------------------------------------- device life

bool DeviceGL::WindowAway() {
  // A full-screen device is lost while its window is minimised or has lost the focus it had.
  const uint32_t flags = SDL_GetWindowFlags(window_);
  const bool focused = (flags & SDL_WINDOW_INPUT_FOCUS) != 0;
  if (focused) hadFocus_ = true;
  // A windowed device is not lost this way. In full screen the focus counts only after the window
  // has had it once, so a start in the background is no loss. lost_ stays set after the window
  // returns, until TestCooperativeLevel sees it and asks for a Reset.
  const bool away = !params_.Windowed && ((flags & SDL_WINDOW_MINIMIZED) || (hadFocus_ && !focused));
  if (away) lost_ = true;
  return away;
}

// Moves a lost device through its stages. While the window is away the answer is DEVICELOST. On
// the first call after it is back, lost_ turns into notReset_, and DEVICENOTRESET is returned on
// each call until Reset succeeds. A simulated loss gives DEVICELOST once and DEVICENOTRESET from
// the second call on.
Result DeviceGL::TestCooperativeLevel() {
  if (WindowAway()) return D3DERR_DEVICELOST;
  if (simulatedLoss_) {
    // The forced loss reports itself once, as a window that went away would.
    simulatedLoss_ = false;
    lost_ = false;
    notReset_ = true;
    return D3DERR_DEVICELOST;
  }
  if (lost_) {
    // Back in front: usable again after Reset.
    lost_ = false;
    notReset_ = true;
  }
  return notReset_ ? D3DERR_DEVICENOTRESET : D3D_OK;
}

void DeviceGL::SimulateDeviceLoss() {
  lost_ = true;
  simulatedLoss_ = true;
}

Result DeviceGL::GetDirect3D(Direct3D** d3d) {
  if (!d3d) return D3DERR_INVALIDCALL;
  *d3d = d3d_;
  d3d_->AddRef();
  return D3D_OK;
}

Result DeviceGL::GetDeviceCaps(Caps* caps) {
  if (!caps) return D3DERR_INVALIDCALL;
  *caps = caps_;
  return D3D_OK;
}

// Reports the back buffer's size and format, not the desktop's. A display mode has no alpha
// channel, so A8R8G8B8 is reported as X8R8G8B8.
Result DeviceGL::GetDisplayMode(DisplayMode* mode) {
  if (!mode) return D3DERR_INVALIDCALL;
  *mode = DisplayMode{params_.BackBufferWidth, params_.BackBufferHeight, params_.FullScreen_RefreshRateInHz,
                      params_.BackBufferFormat == D3DFMT_A8R8G8B8 ? D3DFMT_X8R8G8B8 : params_.BackBufferFormat};
  return D3D_OK;
}

// Rebuilds the back buffer and the default state for new parameters. The refusals at the top come
// before any device state changes: null parameters, a minimised full-screen window, and
// default-pool resources that are still alive. Managed and system-memory resources survive.
Result DeviceGL::Reset(PresentParameters* params) {
  if (!params) return D3DERR_INVALIDCALL;
  MakeCurrent();
  const uint32_t flags = SDL_GetWindowFlags(window_);
  if (!params_.Windowed && (flags & SDL_WINDOW_MINIMIZED)) return D3DERR_DEVICELOST;
  // Default-pool resources must be released first, as Direct3D demands.
  for (DeviceChild* child : children_) {
    if (child->ChildPool() != D3DPOOL_DEFAULT) continue;
    // The device itself replaces these two below, so they do not block the reset even though they
    // are in the default pool.
    if (child == backBuffer_.Get() || child == autoDepth_.Get()) continue;
    // A surface inside a texture is passed over because its container is the resource to be
    // judged.
    if (auto* surface = dynamic_cast<SurfaceGL*>(child); surface && surface->Container()) continue;
    return D3DERR_INVALIDCALL;
  }
  if (recording_) recording_.reset();
  caps_ = BaseCaps(ProbeGl());
  caps_.DeviceType = type_;
  ApplyCapsFilter(caps_);
  if (!params->Windowed) {
    SDL_DisplayMode mode{};
    // Size and display mode are set before the switch, since SDL uses the window's chosen mode
    // when it enters full screen. The format stays 0, which leaves the pixel format to SDL.
    mode.w = int(params->BackBufferWidth);
    mode.h = int(params->BackBufferHeight);
    mode.refresh_rate = int(params->FullScreen_RefreshRateInHz);
    SDL_SetWindowSize(window_, mode.w, mode.h);
    SDL_SetWindowDisplayMode(window_, &mode);
    SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN);
  } else if (!params_.Windowed) {
    SDL_SetWindowFullscreen(window_, 0);
  }
  // Copied before CreateBackBuffer, which reads params_ and fills in a zero size, count or format.
  // The caller receives the completed values afterwards.
  params_ = *params;
  // All references to the old targets are dropped first, including textures still bound to stages,
  // so the old storage can go before the new is made.
  renderTarget_ = nullptr;
  depthStencil_ = nullptr;
  for (auto& t : state_.textures) t = nullptr;
  backBuffer_ = nullptr;
  autoDepth_ = nullptr;
  if (!CreateBackBuffer()) return D3DERR_NOTAVAILABLE;
  *params = params_;
  // Forces the vertex attributes to be specified again at the next draw.
  boundFvf_ = ~0u;
  lost_ = notReset_ = simulatedLoss_ = false;
  hadFocus_ = (SDL_GetWindowFlags(window_) & SDL_WINDOW_INPUT_FOCUS) != 0;
  inScene_ = false;
  SetUpPresentation();
  return D3D_OK;
}

// Lets the driver pace the swaps if it can, and otherwise works out a frame period for
// PacePresent. A framePeriod_ of 0 means that PacePresent does nothing.
void DeviceGL::SetUpPresentation() {
  framePeriod_ = nextPresent_ = 0;
  int swaps = 1;  // DEFAULT and ONE: every refresh
  switch (params_.FullScreen_PresentationInterval) {
    case D3DPRESENT_INTERVAL_IMMEDIATE: swaps = 0; break;
    case D3DPRESENT_INTERVAL_TWO: swaps = 2; break;
    case D3DPRESENT_INTERVAL_THREE: swaps = 3; break;
    case D3DPRESENT_INTERVAL_FOUR: swaps = 4; break;
    default: break;
  }
  MakeCurrent();
  // The immediate interval never falls back to waiting, even if the driver refuses the setting.
  if (SDL_GL_SetSwapInterval(swaps) == 0 || swaps == 0) return;
  // No swap interval from the driver: wait for the display's rate in Present instead of
  // drawing as fast as the loop runs.
  SDL_DisplayMode mode{};
  const int display = SDL_GetWindowDisplayIndex(window_);
  // SDL reports a refresh rate of 0 when it does not know it. Such a display, or a failed query,
  // is taken as 60 Hz, which also keeps the division below away from zero.
  const int rate = display >= 0 && SDL_GetCurrentDisplayMode(display, &mode) == 0 && mode.refresh_rate > 0
                       ? mode.refresh_rate
                       : 60;
  // In ticks of the performance counter: with 10,000,000 ticks a second, an interval of two at 60
  // Hz gives 333,333 ticks, a thirtieth of a second.
  framePeriod_ = SDL_GetPerformanceFrequency() * uint64_t(swaps) / uint64_t(rate);
}

// Waits until nextPresent_ and then moves it on by one period, not to the current time plus one.
// Thus a frame up to one period late skips its wait and the next is due on the old grid, and the
// rounding of the delay to whole milliseconds does not add up. With a period of 16 ms, a frame
// ready 10 ms after the last waits 6.
void DeviceGL::PacePresent() {
  if (!framePeriod_) return;
  const uint64_t now = SDL_GetPerformanceCounter();
  // Behind by more than a refresh (a slow frame, a pause): start the cadence afresh.
  if (nextPresent_ == 0 || now > nextPresent_ + framePeriod_) nextPresent_ = now;
  if (now < nextPresent_) SDL_Delay(uint32_t((nextPresent_ - now) * 1000 / SDL_GetPerformanceFrequency()));
  nextPresent_ += framePeriod_;
}

// The rectangles, the window and the region are ignored: the whole back buffer goes to the
// device's own window. A lost device, or one waiting for Reset, presents nothing.
Result DeviceGL::Present(const Rect*, const Rect*, os::Window*, const void*) {
  if (lost_ || notReset_ || WindowAway()) return D3DERR_DEVICELOST;
  MakeCurrent();
  // Nothing drawn since the last Present: the back buffer is that picture again.
  if (backStale_) RestoreBackBuffer();
  const uint32_t w = backBuffer_->Width(), h = backBuffer_->Height();
  // A blit is cut by the scissor test, which draws and clears leave switched on.
  gl_.Enable(GL_SCISSOR_TEST, false);
  // The window's rows run bottom-up: flip while copying. A window of SDL's offscreen driver
  // is never shown (headless runs read the front-buffer copy), so it is not drawn: that copy
  // is a full-screen pass through the rasterizer.
  if (windowShown_) {
    int ww = 0, wh = 0;
    SDL_GL_GetDrawableSize(window_, &ww, &wh);
    gl_.BindFramebuffer(GL_READ_FRAMEBUFFER, readFbo_);
    backBuffer_->Attach(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0);
    gl_.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    // The destination's top and bottom are given in reverse, which turns the picture over during
    // the copy. When the sizes match, nearest filtering copies the pixels exactly; linear is used
    // only when the picture is scaled to the window.
    glBlitFramebuffer(0, 0, w, h, 0, wh, ww, 0, GL_COLOR_BUFFER_BIT,
                      w == uint32_t(ww) && h == uint32_t(wh) ? GL_NEAREST : GL_LINEAR);
  }
  // The presented picture becomes the front-buffer copy as it stands, in the back buffer's
  // orientation; a copy of it, which waits for the drawing to finish, is made only when the
  // back buffer is used again without being cleared whole.
  backBuffer_->ExchangeTexture(frontTexture_);
  gl_.BindFramebuffer(GL_DRAW_FRAMEBUFFER, frontFbo_);
  // The exchange has changed which texture is the front one, so the front framebuffer is pointed
  // at the new name. The draw framebuffer is still attached to the traded texture, which is why
  // targetsDirty_ is set as well.
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, frontTexture_, 0);
  // From now on the back buffer's own texture holds an older picture. Whoever needs its contents
  // must call RestoreBackBuffer first, as BindRenderTargets and ReadSurface do.
  backStale_ = true;
  targetsDirty_ = true;
  // Waits after the frame's commands are issued but before the swap, so the delay sets the moment
  // at which the picture appears.
  PacePresent();
  SDL_GL_SwapWindow(window_);
  gl_.BindFramebuffer(GL_DRAW_FRAMEBUFFER, drawFbo_);
  // The scissor test was switched off above. PrepareDraw turns it on again, with the viewport's
  // rectangle, only when this bit is set.
  dirty_ |= kDirtyViewport;
  return D3D_OK;
}

// Copies the last presented picture back into the back buffer, so that a frame which does not
// clear the whole target draws over it as the application expects. Sizes and orientation match, so
// the copy is exact. It leaves other framebuffers bound for reading and drawing, and callers must
// bind their own afterwards.
void DeviceGL::RestoreBackBuffer() {
  backStale_ = false;
  const uint32_t w = backBuffer_->Width(), h = backBuffer_->Height();
  gl_.Enable(GL_SCISSOR_TEST, false);
  gl_.BindFramebuffer(GL_READ_FRAMEBUFFER, frontFbo_);
  gl_.BindFramebuffer(GL_DRAW_FRAMEBUFFER, readFbo_);
  backBuffer_->Attach(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0);
  glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  dirty_ |= kDirtyViewport;
}

// All valid indices give the same surface, as there is only one behind the count the caller asked
// for. The caller receives a reference and must release it.
Result DeviceGL::GetBackBuffer(uint32_t index, uint32_t, Surface** surface) {
  if (!surface || index >= params_.BackBufferCount) return D3DERR_INVALIDCALL;
  *surface = backBuffer_.Get();
  backBuffer_->AddRef();
  return D3D_OK;
}

// The scene flag only enforces the pairing of BeginScene and EndScene, and the draw calls in this
// code do not look at it.
Result DeviceGL::BeginScene() {
  if (inScene_) return D3DERR_INVALIDCALL;
  inScene_ = true;
  return D3D_OK;
}

Result DeviceGL::EndScene() {
  if (!inScene_) return D3DERR_INVALIDCALL;
  inScene_ = false;
  // Hands the queued commands to the driver, so the drawing can start while the application goes
  // on with work of its own.
  glFlush();
  return D3D_OK;
}

// Reads a surface into pixels of the form 0xAARRGGBB, top row first, since surfaces are kept in
// Direct3D's row order. The call waits until all drawing to the surface is finished. Formats
// without alpha come back opaque, whatever the texture happens to store there.
void DeviceGL::ReadSurface(SurfaceGL* surface, std::vector<uint32_t>& pixels) {
  MakeCurrent();
  if (backStale_ && surface == backBuffer_.Get()) RestoreBackBuffer();
  const uint32_t w = surface->Width(), h = surface->Height();
  pixels.assign(size_t(w) * h, 0);
  gl_.BindFramebuffer(GL_READ_FRAMEBUFFER, readFbo_);
  surface->Attach(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0);
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  glReadPixels(0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
  if (!surface->HasAlpha())
    for (auto& p : pixels) p |= 0xFF000000u;
}

// The blocking form: it starts the readback and at once waits for it to finish. Code that can
// spare the time should start it with GetFrontBufferAsync and finish it later.
Result DeviceGL::GetFrontBuffer(Surface* dest) {
  const Result started = GetFrontBufferAsync(dest);
  if (Failed(started)) return started;
  return static_cast<SurfaceGL*>(dest)->FinishReadback() ? D3D_OK : D3DERR_DRIVERINTERNALERROR;
}

Result DeviceGL::GetFrontBufferAsync(Surface* dest) {
  auto* surface = static_cast<SurfaceGL*>(dest);
  if (!surface) return D3DERR_INVALIDCALL;
  SurfaceDesc desc;
  surface->GetDesc(&desc);
  const uint32_t w = backBuffer_->Width(), h = backBuffer_->Height();
  // The destination must be a 32-bit surface with memory of its own and at least the back buffer's
  // size, and not a render target. A larger one is accepted, and only the picture's width and
  // height are read.
  if (desc.Format_ != D3DFMT_A8R8G8B8 || desc.Width < w || desc.Height < h || surface->Memory().empty() ||
      surface->IsRenderTarget())
    return D3DERR_INVALIDCALL;
  MakeCurrent();
  // The readback takes its pixels from the framebuffer bound here, which holds the last presented
  // picture. Hence the bind must come directly before BeginReadback.
  gl_.BindFramebuffer(GL_READ_FRAMEBUFFER, frontFbo_);
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  surface->BeginReadback(w, h);
  return D3D_OK;
}

// Clears the parts of the given rectangles that lie inside the viewport, or the whole viewport
// when rects is null. Asking for depth or stencil that is not there is an error, but on a lost
// device the call succeeds and does nothing.
Result DeviceGL::Clear(uint32_t count, const Rect* rects, uint32_t flags, Color color, float z, uint32_t stencil) {
  if ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && !depthStencil_) return D3DERR_INVALIDCALL;
  if ((flags & D3DCLEAR_STENCIL) && !depthStencil_->HasStencil()) return D3DERR_INVALIDCALL;
  if (IsLostForDrawing()) return D3D_OK;
  // A list with no entries clears nothing, which is different from no list at all.
  if (rects && count == 0) return D3D_OK;
  MakeCurrent();
  const Viewport& vp = state_.viewport;
  if (backStale_ && renderTarget_ == backBuffer_ && (flags & D3DCLEAR_TARGET)) {
    // Cleared whole, the back buffer needs nothing of the picture it held.
    const int32_t w = int32_t(backBuffer_->Width()), h = int32_t(backBuffer_->Height());
    // Tests whether a single rectangle, or the viewport alone, covers everything. Two halves that
    // together cover the target do not count as whole; the old picture is then copied back first,
    // which costs time but gives the same result.
    bool whole = vp.X == 0 && vp.Y == 0 && int32_t(vp.Width) == w && int32_t(vp.Height) == h;
    if (whole && rects) {
      whole = false;
      for (uint32_t i = 0; i < count && !whole; ++i)
        whole = rects[i].left <= 0 && rects[i].top <= 0 && rects[i].right >= w && rects[i].bottom >= h;
    }
    // Must be settled before BindRenderTargets, which would otherwise make the copy that this
    // clear overwrites anyway.
    if (whole) backStale_ = false;
  }
  BindRenderTargets();
  GLbitfield mask = 0;
  if (flags & D3DCLEAR_TARGET) {
    float c[4];
    ColorToFloats(color, c);
    glClearColor(c[0], c[1], c[2], xrgbTarget_ ? 1.0f : c[3]);
    // Clears in Direct3D ignore the colour, depth and stencil write masks of the render states,
    // while GL's obey them. Each mask is opened for its own part, and the states are marked at the
    // end so that the next draw sets them back.
    gl_.ColorMask(true, true, true, true);
    mask |= GL_COLOR_BUFFER_BIT;
  }
  if (flags & D3DCLEAR_ZBUFFER) {
    glClearDepth(std::clamp(z, 0.0f, 1.0f));
    gl_.DepthMask(true);
    mask |= GL_DEPTH_BUFFER_BIT;
  }
  if (flags & D3DCLEAR_STENCIL) {
    glClearStencil(GLint(stencil & 0xFF));
    gl_.StencilMask(0xFF);
    mask |= GL_STENCIL_BUFFER_BIT;
  }
  if (!mask) return D3D_OK;
  gl_.Enable(GL_SCISSOR_TEST, true);
  // glClear does not look at the GL viewport, so each rectangle is cut to the viewport and set as
  // the scissor. With a viewport 640 wide, a rectangle from -10 to 50 clears columns 0 to 49.
  // Rectangles left empty are skipped, as GL refuses a negative scissor size.
  auto clearRect = [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    x0 = std::max<int32_t>(x0, int32_t(vp.X));
    y0 = std::max<int32_t>(y0, int32_t(vp.Y));
    x1 = std::min<int32_t>(x1, int32_t(vp.X + vp.Width));
    y1 = std::min<int32_t>(y1, int32_t(vp.Y + vp.Height));
    if (x1 <= x0 || y1 <= y0) return;
    // Framebuffer rows run the same way as Direct3D's: no flip.
    gl_.Scissor(x0, y0, x1 - x0, y1 - y0);
    glClear(mask);
  };
  if (!rects) {
    clearRect(int32_t(vp.X), int32_t(vp.Y), int32_t(vp.X + vp.Width), int32_t(vp.Y + vp.Height));
  } else {
    for (uint32_t i = 0; i < count; ++i) clearRect(rects[i].left, rects[i].top, rects[i].right, rects[i].bottom);
  }
  // The write masks and the scissor rectangle no longer match the render states and the viewport.
  dirty_ |= kDirtyRenderStates | kDirtyViewport;
  return D3D_OK;
}

// ---------------------------------------------------------------- resources

void DeviceGL::ClearNewTarget(SurfaceGL* surface) {
  // New render targets start black (transparent where the format has alpha), so a target
  // recreated after a reset shows that it must be drawn again rather than stale pixels.
  gl_.BindFramebuffer(GL_DRAW_FRAMEBUFFER, readFbo_);
  surface->Attach(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0);
  gl_.Enable(GL_SCISSOR_TEST, false);
  gl_.ColorMask(true, true, true, true);
  glClearColor(0, 0, 0, surface->HasAlpha() ? 0.0f : 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  // The level is detached again so that this helper framebuffer does not keep the storage of a
  // texture deleted later.
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
  // Reading too leaves the framebuffer just emptied: the driver checks the bound read
  // framebuffer at every draw, and an empty one is incomplete (GL debug output says so).
  gl_.BindFramebuffer(GL_FRAMEBUFFER, drawFbo_);
  dirty_ |= kDirtyRenderStates | kDirtyViewport;
}

Result DeviceGL::CreateTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage, Format format,
                               Pool pool, Texture** texture) {
  if (!texture || !width || !height || width > caps_.MaxTextureWidth || height > caps_.MaxTextureHeight)
    return D3DERR_INVALIDCALL;
  *texture = nullptr;
  // Depth textures count as targets here too: they must be in the default pool and need a format
  // GL can render to.
  const bool rt = (usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) != 0;
  if (rt && pool != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
  if ((usage & D3DUSAGE_DEPTHSTENCIL) && !caps_.DepthTextures) return D3DERR_INVALIDCALL;
  if (!GetGlFormat(format, rt, nullptr)) return D3DERR_INVALIDCALL;
  // Counts the levels of a full mip chain down to 1 by 1: for 256 by 64 the larger side gives 9. A
  // request for 0 levels means the full chain, and larger requests are cut to it.
  uint32_t full = 1;
  while ((std::max(width, height) >> full) > 0) ++full;
  if (levels == 0 || levels > full) levels = full;
  if (rt) levels = std::max(1u, levels);
  MakeCurrent();
  auto* created = new TextureGL(this, width, height, levels, usage, format, pool);
  if (!created->Create()) {
    // Releasing the only reference destroys the half-made object. The caller's pointer was set to
    // null before, so nothing stale is handed out.
    created->Release();
    return D3DERR_OUTOFVIDEOMEMORY;
  }
  // Only colour targets are cleared, each level by itself. The contents of a new depth texture are
  // left to the application's first Clear.
  if (usage & D3DUSAGE_RENDERTARGET)
    for (uint32_t level = 0; level < levels; ++level) ClearNewTarget(created->SurfaceAt(0, level));
  *texture = created;
  return D3D_OK;
}

Result DeviceGL::CreateCubeTexture(uint32_t edge, uint32_t levels, uint32_t usage, Format format, Pool pool,
                                   CubeTexture** texture) {
  if (!texture || !edge || edge > caps_.MaxTextureWidth || !(caps_.TextureCaps & D3DPTEXTURECAPS_CUBEMAP))
    return D3DERR_INVALIDCALL;
  *texture = nullptr;
  const bool rt = (usage & D3DUSAGE_RENDERTARGET) != 0;
  // Depth cube maps are refused, and a cube that is rendered to must be in the default pool.
  if ((usage & D3DUSAGE_DEPTHSTENCIL) || (rt && pool != D3DPOOL_DEFAULT)) return D3DERR_INVALIDCALL;
  if (!GetGlFormat(format, rt, nullptr)) return D3DERR_INVALIDCALL;
  uint32_t full = 1;
  while ((edge >> full) > 0) ++full;
  if (levels == 0 || levels > full) levels = full;
  MakeCurrent();
  auto* created = new CubeTextureGL(this, edge, levels, usage, format, pool);
  if (!created->Create()) {
    created->Release();
    return D3DERR_OUTOFVIDEOMEMORY;
  }
  if (rt)
    for (uint32_t face = 0; face < 6; ++face)
      for (uint32_t level = 0; level < levels; ++level) ClearNewTarget(created->SurfaceAt(face, level));
  *texture = created;
  return D3D_OK;
}

Result DeviceGL::CreateVertexBuffer(uint32_t length, uint32_t usage, uint32_t fvf, Pool pool, VertexBuffer** buffer) {
  if (!buffer || length == 0) return D3DERR_INVALIDCALL;
  MakeCurrent();
  auto* created = new VertexBufferGL(this, length, usage, fvf, pool);
  if (!created->Create()) {
    created->Release();
    *buffer = nullptr;
    return D3DERR_OUTOFVIDEOMEMORY;
  }
  *buffer = created;
  return D3D_OK;
}

Result DeviceGL::CreateIndexBuffer(uint32_t length, uint32_t usage, Format format, Pool pool, IndexBuffer** buffer) {
  // Only these two formats may pass, because the draw calls treat every index format other than
  // INDEX16 as 32 bits wide.
  if (!buffer || length == 0 || (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32)) return D3DERR_INVALIDCALL;
  MakeCurrent();
  auto* created = new IndexBufferGL(this, length, usage, format, pool);
  if (!created->Create()) {
    created->Release();
    *buffer = nullptr;
    return D3DERR_OUTOFVIDEOMEMORY;
  }
  *buffer = created;
  return D3D_OK;
}

Result DeviceGL::CreateRenderTarget(uint32_t width, uint32_t height, Format format, MultiSampleType multiSample, bool,
                                    Surface** surface) {
  if (!surface || !width || !height || multiSample != D3DMULTISAMPLE_NONE) return D3DERR_INVALIDCALL;
  FormatInfo info;
  // Depth formats are turned away here and have their own function below. The format must also be
  // one GL can render to, not just sample.
  if (!DescribeFormat(format, &info) || info.depth || !GetGlFormat(format, true, nullptr)) return D3DERR_INVALIDCALL;
  MakeCurrent();
  auto* created = new SurfaceGL(this, SurfaceKind::RenderTarget, width, height, format, D3DPOOL_DEFAULT);
  if (!created->Create()) {
    created->Release();
    *surface = nullptr;
    return D3DERR_OUTOFVIDEOMEMORY;
  }
  ClearNewTarget(created);
  *surface = created;
  return D3D_OK;
}

Result DeviceGL::CreateDepthStencilSurface(uint32_t width, uint32_t height, Format format,
                                           MultiSampleType multiSample, Surface** surface) {
  if (!surface || !width || !height || multiSample != D3DMULTISAMPLE_NONE) return D3DERR_INVALIDCALL;
  FormatInfo info;
  if (!DescribeFormat(format, &info) || !info.depth) return D3DERR_INVALIDCALL;
  MakeCurrent();
  auto* created = new SurfaceGL(this, SurfaceKind::DepthStencil, width, height, format, D3DPOOL_DEFAULT);
  if (!created->Create()) {
    created->Release();
    *surface = nullptr;
    return D3DERR_OUTOFVIDEOMEMORY;
  }
  *surface = created;
  return D3D_OK;
}

Result DeviceGL::CreateImageSurface(uint32_t width, uint32_t height, Format format, Surface** surface) {
  if (!surface || !width || !height) return D3DERR_INVALIDCALL;
  FormatInfo info;
  if (!DescribeFormat(format, &info) || info.depth) return D3DERR_INVALIDCALL;
  *surface = new SurfaceGL(this, SurfaceKind::Image, width, height, format, D3DPOOL_SYSTEMMEM);
  return D3D_OK;
}

// ---------------------------------------------------------------- targets and viewport

Result DeviceGL::SetRenderTarget(Surface* renderTarget, Surface* depthStencil) {
  auto* rt = static_cast<SurfaceGL*>(renderTarget);
  auto* ds = static_cast<SurfaceGL*>(depthStencil);
  if (rt && !rt->IsRenderTarget()) return D3DERR_INVALIDCALL;
  if (ds && !ds->IsDepthStencil()) return D3DERR_INVALIDCALL;
  // The size check uses the target that will be in force after the call, which is the current one
  // when none is given. A depth surface may be larger than the target but not smaller. All checks
  // come first, so a refused call changes nothing.
  SurfaceGL* newRt = rt ? rt : renderTarget_.Get();
  if (ds && newRt && (ds->Width() < newRt->Width() || ds->Height() < newRt->Height())) return D3DERR_INVALIDCALL;
  // The two arguments treat null differently: a null target keeps the present one, while a null
  // depth surface takes the depth buffer away. The viewport is reset in either case.
  if (rt) renderTarget_ = Ref<SurfaceGL>(rt);
  depthStencil_ = Ref<SurfaceGL>(ds);
  targetsDirty_ = true;
  ResetViewportToTarget();
  return D3D_OK;
}

Result DeviceGL::GetRenderTarget(Surface** surface) {
  if (!surface) return D3DERR_INVALIDCALL;
  *surface = renderTarget_.Get();
  if (*surface) (*surface)->AddRef();
  return *surface ? D3D_OK : D3DERR_NOTFOUND;
}

Result DeviceGL::GetDepthStencilSurface(Surface** surface) {
  if (!surface) return D3DERR_INVALIDCALL;
  *surface = depthStencil_.Get();
  if (*surface) (*surface)->AddRef();
  return *surface ? D3D_OK : D3DERR_NOTFOUND;
}

Result DeviceGL::SetViewport(const Viewport* viewport) {
  if (!viewport) return D3DERR_INVALIDCALL;
  // While a block is being recorded the viewport goes into it without the checks below, since the
  // target in force when the block is applied may be another one.
  if (recording_) {
    recording_->SetViewport(*viewport);
    return D3D_OK;
  }
  // The viewport must have an area and lie within the target. The sums are made in 64 bits because
  // X = 0xFFFFFFFF with a width of 1 would wrap to 0 in 32 bits and pass.
  if (!renderTarget_ || uint64_t(viewport->X) + viewport->Width > renderTarget_->Width() ||
      uint64_t(viewport->Y) + viewport->Height > renderTarget_->Height() || viewport->Width == 0 ||
      viewport->Height == 0)
    return D3DERR_INVALIDCALL;
  state_.viewport = *viewport;
  dirty_ |= kDirtyViewport;
  Touch(kUniformViewport);
  return D3D_OK;
}

Result DeviceGL::GetViewport(Viewport* viewport) {
  if (!viewport) return D3DERR_INVALIDCALL;
  *viewport = state_.viewport;
  return D3D_OK;
}

// ---------------------------------------------------------------- states

Result DeviceGL::SetTransform(TransformState state, const Matrix* matrix) {
  if (!matrix || state >= kTransformCount) return D3DERR_INVALIDCALL;
  // While a block is recorded, setters write to the block alone and the device's own state stays
  // as it is. The other setters follow the same pattern.
  if (recording_) {
    recording_->SetTransform(state, *matrix);
    return D3D_OK;
  }
  state_.transforms[state] = *matrix;
  dirty_ |= kDirtyTransforms;
  // Stamps only the group this matrix belongs to, so that setting a texture matrix, for instance,
  // does not cause the world-view products to be sent again.
  TouchTransform(state);
  return D3D_OK;
}

Result DeviceGL::GetTransform(TransformState state, Matrix* matrix) {
  if (!matrix || state >= kTransformCount) return D3DERR_INVALIDCALL;
  *matrix = state_.transforms[state];
  return D3D_OK;
}

Result DeviceGL::MultiplyTransform(TransformState state, const Matrix* matrix) {
  if (!matrix || state >= kTransformCount) return D3DERR_INVALIDCALL;
  // The new matrix goes on the left. With Direct3D's row vectors it is therefore applied before
  // the transform that was already there.
  const Matrix product = Multiply(*matrix, state_.transforms[state]);
  return SetTransform(state, &product);
}

Result DeviceGL::SetMaterial(const Material* material) {
  if (!material) return D3DERR_INVALIDCALL;
  if (recording_) {
    recording_->SetMaterial(*material);
    return D3D_OK;
  }
  state_.material = *material;
  dirty_ |= kDirtyMaterial;
  Touch(kUniformMaterial);
  return D3D_OK;
}

Result DeviceGL::GetMaterial(Material* material) {
  if (!material) return D3DERR_INVALIDCALL;
  *material = state_.material;
  return D3D_OK;
}

Result DeviceGL::SetLight(uint32_t index, const Light* light) {
  if (!light) return D3DERR_INVALIDCALL;
  if (recording_) {
    recording_->SetLight(index, *light);
    return D3D_OK;
  }
  // Lights are kept by index in a map, so indices may be large and have gaps. Writing to an
  // existing slot replaces only the light and leaves its enabled flag alone.
  state_.lights[index].light = *light;
  dirty_ |= kDirtyLights;
  Touch(kUniformLights);
  return D3D_OK;
}

Result DeviceGL::GetLight(uint32_t index, Light* light) {
  auto it = state_.lights.find(index);
  if (!light || it == state_.lights.end()) return D3DERR_INVALIDCALL;
  *light = it->second.light;
  return D3D_OK;
}

Result DeviceGL::LightEnable(uint32_t index, bool enable) {
  if (recording_) {
    recording_->LightEnable(index, enable);
    return D3D_OK;
  }
  auto it = state_.lights.find(index);
  // Enabling an index that was never set creates a default light there, as Direct3D does.
  // Disabling an unknown index also makes the slot, after which GetLight succeeds for it.
  if (it == state_.lights.end()) it = state_.lights.emplace(index, LightSlot{StateModel::DefaultLight(), false}).first;
  it->second.enabled = enable;
  dirty_ |= kDirtyLights;
  Touch(kUniformLights);
  return D3D_OK;
}

Result DeviceGL::GetLightEnable(uint32_t index, bool* enable) {
  auto it = state_.lights.find(index);
  if (!enable || it == state_.lights.end()) return D3DERR_INVALIDCALL;
  *enable = it->second.enabled;
  return D3D_OK;
}

Result DeviceGL::SetClipPlane(uint32_t index, const float* plane) {
  if (!plane || index >= kMaxClipPlanes) return D3DERR_INVALIDCALL;
  if (recording_) {
    recording_->SetClipPlane(index, plane);
    return D3D_OK;
  }
  std::memcpy(state_.clipPlanes[index], plane, sizeof(float) * 4);
  dirty_ |= kDirtyClipPlanes;
  return D3D_OK;
}

Result DeviceGL::GetClipPlane(uint32_t index, float* plane) {
  if (!plane || index >= kMaxClipPlanes) return D3DERR_INVALIDCALL;
  std::memcpy(plane, state_.clipPlanes[index], sizeof(float) * 4);
  return D3D_OK;
}

Result DeviceGL::SetRenderState(RenderState state, uint32_t value) {
  if (state >= kRenderStateCount) return D3DERR_INVALIDCALL;
  if (recording_) {
    recording_->SetRenderState(state, value);
    return D3D_OK;
  }
  // Applications set the same values again and again. Leaving here keeps such calls from marking
  // anything, so they cost no upload and no program lookup at the next draw.
  if (state_.renderStates[state] == value) return D3D_OK;
  state_.renderStates[state] = value;
  // Counts real changes to render and stage states, so that ApplyStateBlock can tell whether any
  // happened since a block was last applied.
  ++stateWrites_;
  dirty_ |= kDirtyRenderStates;
  Touch(kUniformRenderStates);
  return D3D_OK;
}

Result DeviceGL::GetRenderState(RenderState state, uint32_t* value) {
  if (!value || state >= kRenderStateCount) return D3DERR_INVALIDCALL;
  *value = state_.renderStates[state];
  return D3D_OK;
}

Result DeviceGL::SetTexture(uint32_t stage, BaseTexture* texture) {
  if (stage >= kMaxStages) return D3DERR_INVALIDCALL;
  if (texture && !AsGl(texture)) return D3DERR_INVALIDCALL;
  if (recording_) {
    recording_->SetTexture(stage, texture);
    return D3D_OK;
  }
  if (state_.textures[stage].Get() == texture) return D3D_OK;
  // The slot holds a reference, so a bound texture stays alive after the application has released
  // it. stateWrites_ is left alone because its count matters only for blocks without textures.
  state_.textures[stage] = Ref<BaseTexture>(texture);
  dirty_ |= kDirtyTextures;
  return D3D_OK;
}

Result DeviceGL::GetTexture(uint32_t stage, BaseTexture** texture) {
  if (!texture || stage >= kMaxStages) return D3DERR_INVALIDCALL;
  *texture = state_.textures[stage].Get();
  if (*texture) (*texture)->AddRef();
  return D3D_OK;
}

Result DeviceGL::SetTextureStageState(uint32_t stage, TextureStageStateType type, uint32_t value) {
  if (stage >= kMaxStages || type >= kStageStateCount) return D3DERR_INVALIDCALL;
  if (recording_) {
    recording_->SetStageState(stage, type, value);
    return D3D_OK;
  }
  if (state_.stageStates[stage][type] == value) return D3D_OK;
  state_.stageStates[stage][type] = value;
  ++stateWrites_;
  // Each stage has a bit of its own, so UpdateSamplers rewrites only the sampler of the stage that
  // changed.
  dirty_ |= kDirtyStageBase << stage;
  Touch(kUniformStageStates);
  return D3D_OK;
}

Result DeviceGL::GetTextureStageState(uint32_t stage, TextureStageStateType type, uint32_t* value) {
  if (!value || stage >= kMaxStages || type >= kStageStateCount) return D3DERR_INVALIDCALL;
  *value = state_.stageStates[stage][type];
  return D3D_OK;
}

// Checks the texture stages against the caps from the first stage up to one whose colour operation
// is DISABLE, the point where the fixed pipeline stops. A setup that passes is reported as
// drawable in one pass.
Result DeviceGL::ValidateDevice(uint32_t* numPasses) {
  uint32_t stages = 0, textures = 0;
  for (uint32_t s = 0; s < kMaxStages; ++s) {
    const uint32_t* ss = state_.stageStates[s];
    const uint32_t colorOp = ss[D3DTSS_COLOROP];
    if (colorOp == D3DTOP_DISABLE) break;
    ++stages;
    if (state_.textures[s]) ++textures;
    // The range is tested first, so that the caps bit is looked up only for operation numbers that
    // exist.
    if (colorOp < 1 || colorOp > 26 || !(caps_.TextureOpCaps & D3DTEXOPCAPS(colorOp)))
      return D3DERR_UNSUPPORTEDCOLOROPERATION;
    const uint32_t alphaOp = ss[D3DTSS_ALPHAOP];
    if (alphaOp < 1 || alphaOp > 26 || !(caps_.TextureOpCaps & D3DTEXOPCAPS(alphaOp)))
      return D3DERR_UNSUPPORTEDALPHAOPERATION;
    // True when the temporary register is not supported, in which case the argument checks below
    // refuse it. The select mask strips the modifiers, such as complement, before an argument is
    // compared.
    const bool temp = !(caps_.PrimitiveMiscCaps & D3DPMISCCAPS_TSSARGTEMP);
    for (auto t : {D3DTSS_COLORARG0, D3DTSS_COLORARG1, D3DTSS_COLORARG2})
      if ((ss[t] & D3DTA_SELECTMASK) > D3DTA_TEMP || (temp && (ss[t] & D3DTA_SELECTMASK) == D3DTA_TEMP))
        return D3DERR_UNSUPPORTEDCOLORARG;
    for (auto t : {D3DTSS_ALPHAARG0, D3DTSS_ALPHAARG1, D3DTSS_ALPHAARG2})
      if ((ss[t] & D3DTA_SELECTMASK) > D3DTA_TEMP || (temp && (ss[t] & D3DTA_SELECTMASK) == D3DTA_TEMP))
        return D3DERR_UNSUPPORTEDALPHAARG;
  }
  if (stages > caps_.MaxTextureBlendStages || textures > caps_.MaxSimultaneousTextures)
    return D3DERR_TOOMANYOPERATIONS;
  if (numPasses) *numPasses = 1;
  return D3D_OK;
}

// ---------------------------------------------------------------- state blocks

Result DeviceGL::BeginStateBlock() {
  // Blocks do not nest. From here until EndStateBlock the setters feed recording_ and draws are
  // refused.
  if (recording_) return D3DERR_INVALIDCALL;
  recording_ = std::make_unique<StateBlock>();
  return D3D_OK;
}

Result DeviceGL::EndStateBlock(uint32_t* token) {
  if (!token || !recording_) return D3DERR_INVALIDCALL;
  const uint32_t id = nextBlock_++;
  blocks_[id] = std::move(recording_);
  *token = id;
  return D3D_OK;
}

// Copies a stored block into the state and marks what it changed. A block of render and stage
// states only is remembered together with the write count. If block 5 was applied at count 12 and
// the count is still 12, applying it again returns at once; one changed render state makes it 13
// and the block is applied in full.
Result DeviceGL::ApplyStateBlock(uint32_t token) {
  ++stateBlockApplyCount;
  if (token != 0 && token == statesBlock_ && stateWrites_ == statesBlockWrites_ && !recording_) return D3D_OK;
  auto it = blocks_.find(token);
  if (it == blocks_.end() || recording_) return D3DERR_INVALIDCALL;
  if (const uint32_t changed = it->second->ApplyTo(state_)) {
    dirty_ |= changed;
    TouchStates(changed);
    ++stateWrites_;
  }
  statesBlock_ = it->second->OnlyStates() ? token : 0;
  // Stored after the increment above. Stored earlier, it would never match the count at the next
  // call and the shortcut would not be taken.
  statesBlockWrites_ = stateWrites_;
  return D3D_OK;
}

Result DeviceGL::CaptureStateBlock(uint32_t token) {
  auto it = blocks_.find(token);
  if (it == blocks_.end() || recording_) return D3DERR_INVALIDCALL;
  it->second->CaptureFrom(state_);
  // The block's values have just been rewritten, so what was remembered about its last application
  // is dropped.
  if (token == statesBlock_) statesBlock_ = 0;
  return D3D_OK;
}

Result DeviceGL::DeleteStateBlock(uint32_t token) {
  if (recording_) return D3DERR_INVALIDCALL;
  if (token == statesBlock_) statesBlock_ = 0;
  return blocks_.erase(token) ? D3D_OK : D3DERR_INVALIDCALL;
}

// ---------------------------------------------------------------- shaders and streams

Result DeviceGL::SetVertexShader(uint32_t handle) {
  // One number carries two meanings: a handle made by CreateVertexShader, which must exist, or a
  // vertex format code, which is accepted as it is and checked when drawing.
  if (IsShaderHandle(handle) && !vertexShaders_.count(handle)) return D3DERR_INVALIDCALL;
  if (recording_) {
    recording_->SetVertexShader(handle);
    return D3D_OK;
  }
  // The comparison governs only the dirty bit. A shader that is set again still reloads its
  // declaration's constants below, which matters when the application has overwritten them in
  // between.
  if (state_.vertexShader != handle) dirty_ |= kDirtyShaders;
  state_.vertexShader = handle;
  if (IsShaderHandle(handle)) {
    // The declaration's constants are loaded whenever the shader is set.
    for (const auto& [reg, value] : vertexShaders_[handle].declaration.constants) state_.vertexConstants[reg] = value;
    Touch(kUniformVertexConstants);
  }
  return D3D_OK;
}

Result DeviceGL::GetVertexShader(uint32_t* handle) {
  if (!handle) return D3DERR_INVALIDCALL;
  *handle = state_.vertexShader;
  return D3D_OK;
}

Result DeviceGL::SetPixelShader(uint32_t handle) {
  if (handle != 0 && !pixelShaders_.count(handle)) return D3DERR_INVALIDCALL;
  if (recording_) {
    recording_->SetPixelShader(handle);
    return D3D_OK;
  }
  // No dirty bit is needed, because PrepareDraw compares the pixel shader handle with the one its
  // program was chosen for. The value 0 selects the fixed-function stages.
  state_.pixelShader = handle;
  return D3D_OK;
}

Result DeviceGL::GetPixelShader(uint32_t* handle) {
  if (!handle) return D3DERR_INVALIDCALL;
  *handle = state_.pixelShader;
  return D3D_OK;
}

namespace {
// Upper bounds on token streams handed over without a length.
constexpr size_t kMaxDeclarationTokens = 4096;
constexpr size_t kMaxFunctionTokens = 1u << 16;
}  // namespace

// The vertex format equivalent to a declaration that feeds the fixed-function pipeline: its
// registers are the fixed inputs (0 position, 1 blend weights, 3 normal, 4 point size,
// 5 diffuse, 6 specular, 7.. texture coordinates), packed in that order in stream 0. 0 when
// the declaration has no such equivalent.
static uint32_t DeclarationFvf(const VertexDeclaration& declaration, std::string* error) {
  std::vector<DeclElement> elements = declaration.elements;
  // Works on a sorted copy, so the declaration may list its registers in any order. Each element
  // must start where the previous one ended: position at 0, normal at 12, diffuse at 24 and two
  // texture coordinates at 28 fit and give a 36-byte vertex, while a gap or an overlap is refused.
  std::sort(elements.begin(), elements.end(), [](const DeclElement& a, const DeclElement& b) { return a.reg < b.reg; });
  uint32_t fvf = 0, offset = 0, texCount = 0;
  // The number of floats in a type, or 0 for a type that is not made of floats. It relies on the
  // four float types being numbered 0 to 3.
  auto floats = [](uint32_t type) { return type <= kDeclFloat4 ? type + 1 : 0u; };
  for (size_t i = 0; i < elements.size(); ++i) {
    const DeclElement& e = elements[i];
    // Sorting puts equal registers next to each other, so one look back is enough to find a
    // register that is declared twice.
    const bool duplicate = i > 0 && elements[i - 1].reg == e.reg;
    bool fits = !duplicate && e.stream == 0 && e.offset == offset;
    uint32_t size = 0;
    if (fits) {
      if (e.reg == 0) {
        fits = e.type == kDeclFloat3, fvf |= D3DFVF_XYZ, size = 12;
      } else if (e.reg == 1) {
        // Blend weights follow the position: XYZB1..XYZB4 by their count.
        fits = floats(e.type) != 0 && (fvf & D3DFVF_POSITION_MASK) == D3DFVF_XYZ;
        fvf = (fvf & ~D3DFVF_POSITION_MASK) | (D3DFVF_XYZ + 4 * floats(e.type)), size = 4 * floats(e.type);
      } else if (e.reg == 3) {
        fits = e.type == kDeclFloat3, fvf |= D3DFVF_NORMAL, size = 12;
      } else if (e.reg == 4) {
        fits = e.type == kDeclFloat1, fvf |= D3DFVF_PSIZE, size = 4;
      } else if (e.reg == 5 || e.reg == 6) {
        fits = e.type == kDeclColor, fvf |= e.reg == 5 ? D3DFVF_DIFFUSE : D3DFVF_SPECULAR, size = 4;
      } else if (e.reg >= 7 && e.reg < 15) {
        // Texture coordinate sets are numbered from 0 without gaps.
        const uint32_t set = e.reg - 7;
        // A table, because the format codes do not follow the number of components: two is code 0
        // and one is code 3. Each set has two bits from bit 16 up, so three components in set 1
        // add code 1 shifted by 18.
        static constexpr uint32_t kFormat[4] = {D3DFVF_TEXTUREFORMAT1, D3DFVF_TEXTUREFORMAT2, D3DFVF_TEXTUREFORMAT3,
                                                D3DFVF_TEXTUREFORMAT4};
        fits = set == texCount && floats(e.type) != 0;
        if (fits) fvf |= kFormat[e.type] << (16 + 2 * set), size = 4 * floats(e.type), ++texCount;
      } else {
        fits = false;
      }
    }
    if (!fits) {
      *error = "declaration register v" + std::to_string(e.reg) + " has no fixed-function input";
      return 0;
    }
    offset += size;
  }
  if ((fvf & D3DFVF_POSITION_MASK) == 0) {
    *error = "declaration without a position";
    return 0;
  }
  return fvf | (texCount << D3DFVF_TEXCOUNT_SHIFT);
}

Result DeviceGL::CreateVertexShader(const uint32_t* declaration, const uint32_t* function, uint32_t* handle,
                                    uint32_t) {
  if (!declaration || !handle) return D3DERR_INVALIDCALL;
  *handle = 0;
  // Filled completely before a handle is given out, so a refused shader leaves nothing behind and
  // the caller's handle is 0.
  VertexShaderGL shader;
  std::string error;
  if (!function) {
    // No function: the declaration feeds the fixed-function pipeline.
    if (!ParseDeclaration(declaration, kMaxDeclarationTokens, &shader.declaration, &error) ||
        !(shader.fixedFunctionFvf = DeclarationFvf(shader.declaration, &error))) {
      os::OutputDebugString("Corvalith: vertex shader refused: " + error + "\r\n");
      return D3DERR_INVALIDCALL;
    }
  } else if (!ParseDeclaration(declaration, kMaxDeclarationTokens, &shader.declaration, &error) ||
      !TranslateVertexShader(function, kMaxFunctionTokens, &shader.function, &error)) {
    os::OutputDebugString("Corvalith: vertex shader refused: " + error + "\r\n");
    return D3DERR_INVALIDCALL;
  }
  // One vertex stream is supported (the caps' MaxStreams).
  for (const DeclElement& e : shader.declaration.elements)
    if (e.stream != 0) return D3DERR_INVALIDCALL;
  // Handles are odd, 3 for a counter of 1, because bit 0 is reserved in vertex format codes. That
  // is how SetVertexShader and the draw calls can tell a shader from a format in the same number.
  const uint32_t id = nextVertexShader_++ * 2 + 1;
  vertexShaders_[id] = std::move(shader);
  *handle = id;
  return D3D_OK;
}

Result DeviceGL::DeleteVertexShader(uint32_t handle) {
  auto it = vertexShaders_.find(handle);
  if (it == vertexShaders_.end()) return D3DERR_INVALIDCALL;
  MakeCurrent();
  // Drops the programs built with this shader. program_ may point to one of them and GL may give
  // the program's number out again, so both the pointer and gl_'s record are cleared with it.
  programs_.Forget(handle, 0);
  program_ = nullptr;
  gl_.ForgetProgram();
  vertexShaders_.erase(it);
  // A format code of 0 has no position, so draws are refused until the application sets another
  // shader or format.
  if (state_.vertexShader == handle) state_.vertexShader = 0;
  boundFvf_ = ~0u;
  return D3D_OK;
}
Result DeviceGL::CreatePixelShader(const uint32_t* function, uint32_t* handle) {
  if (!function || !handle) return D3DERR_INVALIDCALL;
  *handle = 0;
  TranslatedPixelShader shader;
  std::string error;
  if (!TranslatePixelShader(function, kMaxFunctionTokens, &shader, &error)) {
    os::OutputDebugString("Corvalith: pixel shader refused: " + error + "\r\n");
    return D3DERR_INVALIDCALL;
  }
  // The fixed-function pipeline is handle 0 in SetPixelShader, so real shaders are numbered by a
  // counter of their own, apart from the vertex shaders.
  const uint32_t id = nextPixelShader_++;
  pixelShaders_[id] = std::move(shader);
  *handle = id;
  return D3D_OK;
}

Result DeviceGL::DeletePixelShader(uint32_t handle) {
  auto it = pixelShaders_.find(handle);
  if (it == pixelShaders_.end()) return D3DERR_INVALIDCALL;
  MakeCurrent();
  // The same steps as for a vertex shader. The attribute setup stays valid here, since it does not
  // depend on the pixel shader.
  programs_.Forget(0, handle);
  program_ = nullptr;
  gl_.ForgetProgram();
  pixelShaders_.erase(it);
  if (state_.pixelShader == handle) state_.pixelShader = 0;
  return D3D_OK;
}

Result DeviceGL::SetVertexShaderConstant(uint32_t reg, const void* data, uint32_t count) {
  // The sum is made in 64 bits, so a huge count cannot wrap round and pass. The data must hold
  // four floats for each register.
  if (!data || reg + uint64_t(count) > kVertexShaderConstants) return D3DERR_INVALIDCALL;
  const auto* v = static_cast<const Vector4*>(data);
  for (uint32_t i = 0; i < count; ++i) {
    if (recording_)
      recording_->SetVertexConstant(reg + i, v[i]);
    else
      state_.vertexConstants[reg + i] = v[i];
  }
  dirty_ |= kDirtyConstants;
  Touch(kUniformVertexConstants);
  return D3D_OK;
}

Result DeviceGL::SetPixelShaderConstant(uint32_t reg, const void* data, uint32_t count) {
  if (!data || reg + uint64_t(count) > kPixelShaderConstants) return D3DERR_INVALIDCALL;
  const auto* v = static_cast<const Vector4*>(data);
  for (uint32_t i = 0; i < count; ++i) {
    if (recording_)
      recording_->SetPixelConstant(reg + i, v[i]);
    else
      state_.pixelConstants[reg + i] = v[i];
  }
  dirty_ |= kDirtyConstants;
  Touch(kUniformPixelConstants);
  return D3D_OK;
}

Result DeviceGL::SetStreamSource(uint32_t stream, VertexBuffer* buffer, uint32_t stride) {
  // A buffer needs a stride because the draw calls divide the buffer's length by it. With no
  // buffer a stride of 0 is accepted, which is how a stream is unbound.
  if (stream >= kMaxStreams || (buffer && stride == 0)) return D3DERR_INVALIDCALL;
  if (recording_) {
    recording_->SetStreamSource(stream, buffer, stride);
    return D3D_OK;
  }
  StreamSlot& slot = state_.streams[stream];
  if (slot.buffer.Get() == buffer && slot.stride == stride) return D3D_OK;
  slot = StreamSlot{Ref<VertexBuffer>(buffer), stride};
  dirty_ |= kDirtyStreams;
  return D3D_OK;
}

Result DeviceGL::GetStreamSource(uint32_t stream, VertexBuffer** buffer, uint32_t* stride) {
  if (!buffer || !stride || stream >= kMaxStreams) return D3DERR_INVALIDCALL;
  *buffer = state_.streams[stream].buffer.Get();
  if (*buffer) (*buffer)->AddRef();
  *stride = state_.streams[stream].stride;
  return D3D_OK;
}

Result DeviceGL::SetIndices(IndexBuffer* buffer, uint32_t baseVertexIndex) {
  if (recording_) {
    recording_->SetIndices(buffer, baseVertexIndex);
    return D3D_OK;
  }
  if (state_.indices.Get() == buffer && state_.baseVertexIndex == baseVertexIndex) return D3D_OK;
  state_.indices = Ref<IndexBuffer>(buffer);
  state_.baseVertexIndex = baseVertexIndex;
  dirty_ |= kDirtyIndices;
  return D3D_OK;
}

Result DeviceGL::GetIndices(IndexBuffer** buffer, uint32_t* baseVertexIndex) {
  if (!buffer || !baseVertexIndex) return D3DERR_INVALIDCALL;
  *buffer = state_.indices.Get();
  if (*buffer) (*buffer)->AddRef();
  *baseVertexIndex = state_.baseVertexIndex;
  return D3D_OK;
}

// ---------------------------------------------------------------- drawing

uint32_t DeviceGL::FvfInUse() const { return state_.vertexShader; }

// Translates the render states into GL state through gl_. The result also depends on the targets,
// because depth and stencil tests need a surface and the alpha mask needs xrgbTarget_.
// BindRenderTargets must therefore have run before.
void DeviceGL::ApplyGlState() {
  const uint32_t* rs = state_.renderStates;
  // Depth.
  gl_.Enable(GL_DEPTH_TEST, depthStencil_ && rs[D3DRS_ZENABLE] != D3DZB_FALSE);
  // GL writes no depth while the depth test is off, so switching off ZENABLE stops depth writes
  // too, whatever ZWRITEENABLE says, just as in Direct3D.
  gl_.DepthFunc(CompareFunc(rs[D3DRS_ZFUNC]));
  gl_.DepthMask(rs[D3DRS_ZWRITEENABLE] != 0);
  // Stencil.
  gl_.Enable(GL_STENCIL_TEST, depthStencil_ && depthStencil_->HasStencil() && rs[D3DRS_STENCILENABLE]);
  gl_.StencilFunc(CompareFunc(rs[D3DRS_STENCILFUNC]), GLint(rs[D3DRS_STENCILREF] & 0xFF), rs[D3DRS_STENCILMASK] & 0xFF);
  gl_.StencilOp(StencilOp(rs[D3DRS_STENCILFAIL]), StencilOp(rs[D3DRS_STENCILZFAIL]), StencilOp(rs[D3DRS_STENCILPASS]));
  gl_.StencilMask(rs[D3DRS_STENCILWRITEMASK] & 0xFF);
  // Blending.
  gl_.Enable(GL_BLEND, rs[D3DRS_ALPHABLENDENABLE] != 0);
  GLenum src = BlendFactor(rs[D3DRS_SRCBLEND]), dst = BlendFactor(rs[D3DRS_DESTBLEND]);
  // These two source factors fix the destination as well, so whatever DESTBLEND holds is
  // overruled.
  if (rs[D3DRS_SRCBLEND] == D3DBLEND_BOTHSRCALPHA) src = GL_SRC_ALPHA, dst = GL_ONE_MINUS_SRC_ALPHA;
  if (rs[D3DRS_SRCBLEND] == D3DBLEND_BOTHINVSRCALPHA) src = GL_ONE_MINUS_SRC_ALPHA, dst = GL_SRC_ALPHA;
  gl_.BlendFunc(src, dst);
  gl_.BlendEquation(BlendEquation(rs[D3DRS_BLENDOP]));
  // Colour writes: a target without alpha keeps its alpha at one.
  const uint32_t cw = rs[D3DRS_COLORWRITEENABLE];
  gl_.ColorMask((cw & 1) != 0, (cw & 2) != 0, (cw & 4) != 0, (cw & 8) != 0 && !xrgbTarget_);
  // Culling: the rows of the target run downwards in GL's window space too, which mirrors
  // the winding, so Direct3D's counter-clockwise faces are GL's clockwise ones.
  if (rs[D3DRS_CULLMODE] == D3DCULL_CW || rs[D3DRS_CULLMODE] == D3DCULL_CCW) {
    gl_.Enable(GL_CULL_FACE, true);
    gl_.FrontFace(GL_CCW);
    gl_.CullFace(rs[D3DRS_CULLMODE] == D3DCULL_CCW ? GL_BACK : GL_FRONT);
  } else {
    gl_.Enable(GL_CULL_FACE, false);
  }
  const uint32_t fill = rs[D3DRS_FILLMODE];
  gl_.PolygonMode(fill == D3DFILL_POINT ? GL_POINT : fill == D3DFILL_WIREFRAME ? GL_LINE : GL_FILL);
  // The size is kept as a float in the state's 32 bits. It is limited to between one pixel and the
  // largest size in the caps.
  gl_.PointSize(std::clamp(StateToFloat(rs[D3DRS_POINTSIZE]), 1.0f, caps_.MaxPointSize));
}

// Carries changed stage states over to that stage's GL sampler. The filters are only worked out
// and stored here, because the right choice also depends on the texture. PrepareDraw sends them.
void DeviceGL::UpdateSamplers() {
  // The stage bits are the highest ones in dirty_, so the division leaves zero exactly when no
  // stage has changed.
  if (!(dirty_ / kDirtyStageBase)) return;
  for (uint32_t s = 0; s < kMaxStages; ++s) {
    if (!(dirty_ & (kDirtyStageBase << s))) continue;
    const uint32_t* ss = state_.stageStates[s];
    const GLuint sampler = samplers_[s];
    const uint32_t mag = ss[D3DTSS_MAGFILTER], min = ss[D3DTSS_MINFILTER], mip = ss[D3DTSS_MIPFILTER];
    samplerMag_[s] = mag >= D3DTEXF_LINEAR ? GL_LINEAR : GL_NEAREST;  // set when drawing, as the minification
    const bool minLinear = min >= D3DTEXF_LINEAR;
    GLenum minFilter;
    // Direct3D sets the filter within a level and the filter between levels separately, while GL
    // has one value for both: linear with mip POINT becomes GL_LINEAR_MIPMAP_NEAREST.
    if (mip == D3DTEXF_NONE)
      minFilter = minLinear ? GL_LINEAR : GL_NEAREST;
    else if (mip == D3DTEXF_POINT)
      minFilter = minLinear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
    else
      minFilter = minLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
    // Asking for anisotropy in either direction turns it on, limited to what the caps allow. The
    // value is sent even when it is 1, so that an earlier higher setting is undone.
    float aniso = 1.0f;
    if (min == D3DTEXF_ANISOTROPIC || mag == D3DTEXF_ANISOTROPIC)
      aniso = float(std::clamp<uint32_t>(ss[D3DTSS_MAXANISOTROPY], 1, std::max(1u, caps_.MaxAnisotropy)));
    if (ProbeGl().anisotropic) glSamplerParameterf(sampler, GL_TEXTURE_MAX_ANISOTROPY_EXT, aniso);
    // Set when drawing, where the texture's levels are known.
    samplerMin_[s] = minFilter;
    // The filter to use when only one level can be sampled, or 0 when dropping the mip filter
    // could change the picture: with anisotropy, or when minifying and magnifying differ.
    samplerMipless_[s] = aniso == 1.0f && minLinear == (mag >= D3DTEXF_LINEAR) ? (minLinear ? GL_LINEAR : GL_NEAREST) : 0;
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, GLint(AddressMode(ss[D3DTSS_ADDRESSU])));
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, GLint(AddressMode(ss[D3DTSS_ADDRESSV])));
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_R, GLint(AddressMode(ss[D3DTSS_ADDRESSW])));
    float border[4];
    ColorToFloats(ss[D3DTSS_BORDERCOLOR], border);
    glSamplerParameterfv(sampler, GL_TEXTURE_BORDER_COLOR, border);
    glSamplerParameterf(sampler, GL_TEXTURE_LOD_BIAS, StateToFloat(ss[D3DTSS_MIPMAPLODBIAS]));
  }
}

void DeviceGL::ReserveStream(size_t bytes) {
  // When the rest of the streaming buffer is too small it is orphaned and refilled from the
  // start; what was written into the old storage stays there for the draws that read it.
  if (streamOffset_ + bytes <= streamSize_) return;
  gl_.BindBuffer(GL_ARRAY_BUFFER, streamBuffer_);
  // Doubles from 64 KiB up to 4 MiB and then keeps that size. A single request beyond it, say 6
  // MiB, gets exactly what it needs, and the buffer does not shrink again afterwards.
  streamSize_ = std::max({bytes, streamSize_, std::min(streamSize_ * 2, kStreamBytes)});
  glBufferData(GL_ARRAY_BUFFER, streamSize_, nullptr, GL_STREAM_DRAW);
  streamOffset_ = 0;
  boundBuffer_ = ~0u;
}

uintptr_t DeviceGL::Stream(const void* data, size_t bytes) {
  // Appends to the streaming buffer.
  ReserveStream(bytes);
  gl_.BindBuffer(GL_ARRAY_BUFFER, streamBuffer_);
  // The unsynchronised flag spares the driver a wait for earlier draws. It depends on
  // streamOffset_ only moving forward within one storage: no pending draw reads the bytes mapped
  // here, and a full buffer receives new storage before its start is written again.
  void* dst = glMapBufferRange(GL_ARRAY_BUFFER, streamOffset_, bytes,
                               GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT);
  if (dst) {
    std::memcpy(dst, data, bytes);
    glUnmapBuffer(GL_ARRAY_BUFFER);
  } else {
    // Mapping can fail, and the data then goes through a plain upload to the same place.
    glBufferSubData(GL_ARRAY_BUFFER, streamOffset_, bytes, data);
  }
  const uintptr_t offset = streamOffset_;
  // The next block starts at a multiple of 16 from this one, so 20 bytes use up 32. Index data
  // placed behind vertices in the same buffer relies on this step, which DrawIndexedPrimitiveUP
  // includes in its reservation.
  streamOffset_ += (bytes + 15) & ~size_t(15);
  return offset;
}

void DeviceGL::SetupAttributes(uint32_t fvf, GLuint buffer, uintptr_t offset, uint32_t stride) {
  // Format, buffer, offset and stride together decide every pointer below, so equal values mean
  // that there is nothing to do. Draws keep the offset at 0 and pass a first vertex instead to
  // make this hit as often as possible.
  if (fvf == boundFvf_ && buffer == boundBuffer_ && offset == boundOffset_ && stride == boundStride_) return;
  boundFvf_ = fvf, boundBuffer_ = buffer, boundOffset_ = offset, boundStride_ = stride;
  gl_.BindBuffer(GL_ARRAY_BUFFER, buffer);
  auto pointer = [&](uintptr_t at) { return reinterpret_cast<const void*>(offset + at); };
  // Locations above the generated programs' own may still be set up for a vertex shader.
  for (GLuint i = kAttribBlendWeights + 1; i < 16; ++i) glDisableVertexAttribArray(i);
  uintptr_t at = 0;
  const bool rhw = (fvf & D3DFVF_POSITION_MASK) == D3DFVF_XYZRHW;
  glEnableVertexAttribArray(kAttribPosition);
  glVertexAttribPointer(kAttribPosition, rhw ? 4 : 3, GL_FLOAT, GL_FALSE, stride, pointer(0));
  // Blend weights follow the position (at most three are used).
  const uint32_t weights = rhw ? 0 : std::min<uint32_t>((PositionBytes(fvf) - 12) / 4, 3);
  if (weights) {
    glEnableVertexAttribArray(kAttribBlendWeights);
    glVertexAttribPointer(kAttribBlendWeights, GLint(weights), GL_FLOAT, GL_FALSE, stride, pointer(12));
  } else {
    glDisableVertexAttribArray(kAttribBlendWeights);
    // A switched-off array reads the attribute's current value, which GL keeps from earlier calls.
    // Each branch for an absent part therefore sets that value anew.
    glVertexAttrib4f(kAttribBlendWeights, 0, 0, 0, 0);
  }
  // Moves on by the full size of the position with all its weights, even those not used, so that
  // the parts after it are found at the right place.
  at += PositionBytes(fvf);
  if (fvf & D3DFVF_NORMAL) {
    glEnableVertexAttribArray(kAttribNormal);
    glVertexAttribPointer(kAttribNormal, 3, GL_FLOAT, GL_FALSE, stride, pointer(at));
    at += 12;
  } else {
    glDisableVertexAttribArray(kAttribNormal);
    glVertexAttrib4f(kAttribNormal, 0, 0, 0, 0);
  }
  // The point size in the vertex is stepped over and not used.
  if (fvf & D3DFVF_PSIZE) at += 4;
  if (fvf & D3DFVF_DIFFUSE) {
    glEnableVertexAttribArray(kAttribDiffuse);
    // A Direct3D colour lies in memory as blue, green, red, alpha. GL_BGRA puts the components in
    // order, and normalising turns 0 to 255 into 0 to 1.
    glVertexAttribPointer(kAttribDiffuse, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, stride, pointer(at));
    at += 4;
  } else {
    // A vertex without a diffuse colour is opaque white.
    glDisableVertexAttribArray(kAttribDiffuse);
    glVertexAttrib4f(kAttribDiffuse, 1, 1, 1, 1);
  }
  if (fvf & D3DFVF_SPECULAR) {
    glEnableVertexAttribArray(kAttribSpecular);
    glVertexAttribPointer(kAttribSpecular, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, stride, pointer(at));
    at += 4;
  } else {
    glDisableVertexAttribArray(kAttribSpecular);
    glVertexAttrib4f(kAttribSpecular, 0, 0, 0, 0);
  }
  const uint32_t sets = std::min<uint32_t>((fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT, 8);
  for (uint32_t i = 0; i < 8; ++i) {
    if (i < sets) {
      const uint32_t n = TexCoordComponents(fvf, i);
      glEnableVertexAttribArray(kAttribTexCoord0 + i);
      glVertexAttribPointer(kAttribTexCoord0 + i, GLint(n), GL_FLOAT, GL_FALSE, stride, pointer(at));
      at += 4 * n;
    } else {
      glDisableVertexAttribArray(kAttribTexCoord0 + i);
      glVertexAttrib4f(kAttribTexCoord0 + i, 0, 0, 0, 1);
    }
  }
}

// The counterpart of SetupAttributes for a translated vertex shader: element register numbers are
// used directly as attribute locations. boundFvf_ holds the handle here, and since handles are odd
// it cannot be mistaken for a format code.
void DeviceGL::SetupShaderAttributes(const VertexShaderGL& shader, uint32_t handle, GLuint buffer, uintptr_t offset,
                                     uint32_t stride) {
  if (handle == boundFvf_ && buffer == boundBuffer_ && offset == boundOffset_ && stride == boundStride_) return;
  boundFvf_ = handle, boundBuffer_ = buffer, boundOffset_ = offset, boundStride_ = stride;
  gl_.BindBuffer(GL_ARRAY_BUFFER, buffer);
  for (GLuint i = 0; i < 16; ++i) {
    // All locations start switched off with the value 0, 0, 0, 1, which is what the shader reads
    // from a register the declaration does not feed.
    glDisableVertexAttribArray(i);
    glVertexAttrib4f(i, 0, 0, 0, 1);
  }
  for (const DeclElement& e : shader.declaration.elements) {
    const void* at = reinterpret_cast<const void*>(offset + e.offset);
    glEnableVertexAttribArray(e.reg);
    switch (e.type) {
      case kDeclFloat1:
      case kDeclFloat2:
      case kDeclFloat3:
      case kDeclFloat4: glVertexAttribPointer(e.reg, GLint(e.type + 1), GL_FLOAT, GL_FALSE, stride, at); break;
      case kDeclColor: glVertexAttribPointer(e.reg, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, stride, at); break;
      // Unlike colours, byte and short elements are not normalised, so the shader sees 255 as
      // 255.0. This is what makes them usable as matrix indices.
      case kDeclUByte4: glVertexAttribPointer(e.reg, 4, GL_UNSIGNED_BYTE, GL_FALSE, stride, at); break;
      case kDeclShort2: glVertexAttribPointer(e.reg, 2, GL_SHORT, GL_FALSE, stride, at); break;
      case kDeclShort4: glVertexAttribPointer(e.reg, 4, GL_SHORT, GL_FALSE, stride, at); break;
    }
  }
}

// Brings GL to the point where only the draw command itself is left. The argument fvf may be a
// vertex format or a shader handle. An early return with an error leaves dirty_ as it is, so the
// next draw sends the same changes again.
Result DeviceGL::PrepareDraw(uint32_t fvf, GLuint buffer, uintptr_t offset, uint32_t stride) {
  const uint32_t handle = fvf;
  const VertexShaderGL* shader = nullptr;
  if (IsShaderHandle(fvf)) {
    auto it = vertexShaders_.find(fvf);
    if (it == vertexShaders_.end() || stride < it->second.declaration.strideOf[0]) return D3DERR_INVALIDCALL;
    shader = &it->second;
    // A shader made without a function stands for a vertex format. From here on it is drawn as
    // that format, and only handle still remembers where it came from.
    if (shader->fixedFunctionFvf) {
      fvf = shader->fixedFunctionFvf;
      shader = nullptr;
    }
  } else {
    // The size of the last format is kept, as many draws in a row use the same one. A stride
    // larger than the vertex is allowed, a smaller one would make vertices overlap.
    if (fvf != sizedFvf_) sizedFvf_ = fvf, sizedFvfBytes_ = FvfSize(fvf);
    if (PositionBytes(fvf) == 0 || stride < sizedFvfBytes_) return D3DERR_INVALIDCALL;
  }
  // Must precede the state checks below, because a new target marks the render states and a
  // restored back buffer marks the viewport.
  BindRenderTargets();
  const bool pretransformed = (fvf & D3DFVF_POSITION_MASK) == D3DFVF_XYZRHW;
  if (dirty_ & (kDirtyRenderStates)) ApplyGlState();
  if (dirty_ & kDirtyViewport) {
    const Viewport& vp = state_.viewport;
    gl_.Viewport(GLint(vp.X), GLint(vp.Y), GLsizei(vp.Width), GLsizei(vp.Height));
    // The GL viewport scales but does not cut everything: wide points and lines can reach beyond
    // it. The scissor rectangle of the same size keeps all pixels inside.
    gl_.Enable(GL_SCISSOR_TEST, true);
    gl_.Scissor(GLint(vp.X), GLint(vp.Y), GLsizei(vp.Width), GLsizei(vp.Height));
  }
  // Pre-transformed depth is final: not clipped (clamped instead), viewport depth range unused.
  gl_.Enable(GL_DEPTH_CLAMP, pretransformed);
  if (pretransformed)
    gl_.DepthRange(0.0f, 1.0f);
  else
    gl_.DepthRange(state_.viewport.MinZ, state_.viewport.MaxZ);
  UpdateSamplers();
  TexKind kinds[kMaxStages] = {};
  const TranslatedPixelShader* pixelShader = nullptr;
  if (state_.pixelShader) {
    auto it = pixelShaders_.find(state_.pixelShader);
    if (it == pixelShaders_.end()) return D3DERR_INVALIDCALL;
    pixelShader = &it->second;
  }
  for (uint32_t s = 0; s < kMaxStages; ++s) {
    // Without a pixel shader the stages end at the first disabled one. A pixel shader may read any
    // stage, so all of them are set up for it.
    if (!pixelShader && state_.stageStates[s][D3DTSS_COLOROP] == D3DTOP_DISABLE) break;
    TextureBaseGL* texture = AsGl(state_.textures[s].Get());
    if (!texture || !texture->Name()) continue;
    const uint32_t* filters = state_.stageStates[s];
    const bool filtered = filters[D3DTSS_MAGFILTER] >= D3DTEXF_LINEAR || filters[D3DTSS_MINFILTER] >= D3DTEXF_LINEAR;
    kinds[s] = texture->IsDepth()                          ? (filtered ? TexKind::DepthFiltered : TexKind::Depth)
               : texture->Target() == GL_TEXTURE_CUBE_MAP ? TexKind::Cube
                                                          : TexKind::Tex2D;
    gl_.BindTexture(s, texture->Target(), texture->Name());
    // The texture's own level of detail (SetLOD) is its base level and bounds every stage.
    // MAXMIPLEVEL bounds only the level mip-mapping picks (without a mip filter the base
    // level is read), per stage: a lower bound of the sampler's level of detail, counted
    // from the base level.
    const uint32_t* ss = state_.stageStates[s];
    texture->ApplyLod();
    // With MAXMIPLEVEL 3 and a texture whose own LOD is 1, sampling starts 2 levels above the
    // base. If the texture's LOD is already as high or higher, GL's default minimum stays in
    // force.
    const uint32_t maxMip = ss[D3DTSS_MIPFILTER] != D3DTEXF_NONE ? ss[D3DTSS_MAXMIPLEVEL] : 0;
    const float minLod = maxMip > texture->Lod() ? float(maxMip - texture->Lod()) : kGlDefaultMinLod;
    gl_.BindSampler(s, samplers_[s]);
    // The sampler values sent last are remembered for each stage, because they are worked out at
    // every draw and seldom differ from the one before.
    if (minLod != samplerMinLod_[s]) {
      samplerMinLod_[s] = minLod;
      glSamplerParameterf(samplers_[s], GL_TEXTURE_MIN_LOD, minLod);
    }
    // A mip filter over a texture with one level to sample picks that level anyway, so the
    // plain filter gives the same texels; with the same filter for minifying and magnifying,
    // the rasterizer then skips the level-of-detail computation per pixel.
    // Depth textures are sampled as a comparison (shadow maps) of single texels: the program
    // filters the comparisons itself.
    const bool compare = IsDepthKind(kinds[s]);
    const GLenum minFilter = compare ? GL_NEAREST
                             : samplerMipless_[s] && texture->OneLevelSampled() && minLod == kGlDefaultMinLod
                                 ? samplerMipless_[s]
                                 : samplerMin_[s];
    if (minFilter != samplerMinSet_[s]) {
      samplerMinSet_[s] = minFilter;
      glSamplerParameteri(samplers_[s], GL_TEXTURE_MIN_FILTER, GLint(minFilter));
    }
    const GLenum magFilter = compare ? GL_NEAREST : samplerMag_[s];
    if (magFilter != samplerMagSet_[s]) {
      samplerMagSet_[s] = magFilter;
      glSamplerParameteri(samplers_[s], GL_TEXTURE_MAG_FILTER, GLint(magFilter));
    }
    // In comparison mode the sampler returns whether the reference depth is at most the stored
    // one. It must be switched off again when an ordinary texture follows on this stage, whose
    // colours would otherwise not be sampled as such.
    if (compare != samplerCompare_[s]) {
      samplerCompare_[s] = compare;
      glSamplerParameteri(samplers_[s], GL_TEXTURE_COMPARE_MODE, compare ? GL_COMPARE_REF_TO_TEXTURE : GL_NONE);
      glSamplerParameteri(samplers_[s], GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
    }
    if (compare) {
      const uint32_t bits = DepthBits(texture->GetFormat());
      // The largest integer of the depth format, 16777215 for 24 bits. 32 bits are handled apart,
      // because shifting a 32-bit one by 32 is undefined. The uniform group is stamped only when
      // the value changes.
      const float scale = bits >= 32 ? 4294967295.0f : float((1u << bits) - 1);
      if (depthUnits_[s] != scale) {
        depthUnits_[s] = scale;
        Touch(kUniformDepthUnits);
      }
    }
  }
  // The program is looked up again only when a state its key reads has changed.
  ProgramInputs inputs{handle, fvf, state_.pixelShader, 0, stamps_[kUniformProjection], {}};
  std::memcpy(inputs.kinds, kinds, sizeof kinds);
  if (!program_ || (dirty_ & kProgramKeyDirty) || std::memcmp(&inputs, &programInputs_, sizeof inputs) != 0) {
    FfpProgram* program = nullptr;
    const bool allStages = pixelShader != nullptr;
    if (shader) {
      // The shader replaces the vertex pipeline; the generated fragment program stays.
      FfpKey key = BuildFfpKey(state_, D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX8, kinds, allStages);
      key.vertexShader = fvf;
      // Lighting and colour sources have no meaning once a shader computes the vertex. Giving them
      // fixed values lets draws that differ only in these states share one program instead of each
      // compiling their own.
      key.lighting = key.localViewer = key.normalizeNormals = key.hasNormal = key.blendWeights = 0;
      key.diffuseSource = key.ambientSource = key.specularSource = key.emissiveSource = kSourceMaterial;
      key.hasSpecular = 1;
      // Without table fog the factor is the shader's oFog.
      if (key.fog == kFogVertex || key.fog == kFogSpecularAlpha) key.fog = kFogVertex, key.fogDepth = kFogEyeZ, key.fogMode = 0;
      for (StageKey& k : key.stages) {
        k.texGen = kTexGenNone;
        k.inputComponents = 4;
        // The transform count is still needed where a stage divides by its last coordinate, and
        // otherwise would only split equal programs.
        if (!k.projected) k.transformCount = 0;
      }
      if (pixelShader) {
        key.pixelShader = state_.pixelShader;
        program = programs_.Get(key, ShaderVertexSource(key, shader->function), PixelShaderSource(key, *pixelShader));
      } else {
        program = programs_.Get(key, ShaderVertexSource(key, shader->function));
      }
    } else if (pixelShader) {
      // Here the fixed vertex pipeline feeds the application's pixel shader, so the key keeps all
      // its lighting fields and considers every stage.
      FfpKey key = BuildFfpKey(state_, fvf, kinds, true);
      key.pixelShader = state_.pixelShader;
      program = programs_.Get(key, VertexSource(key), PixelShaderSource(key, *pixelShader));
    } else {
      program = programs_.Get(BuildFfpKey(state_, fvf, kinds));
    }
    program_ = program;
    programInputs_ = inputs;
    gl_.ForgetProgram();  // a program compiled just now was put in use to set its samplers
  }
  FfpProgram* program = program_;
  // No program could be had for this state. program_ is null in that case, so the next draw tries
  // the lookup again.
  if (!program) return D3DERR_DRIVERINTERNALERROR;
  if (program->program != lastProgram_) ++programSwitchCount;
  lastProgram_ = program->program;
  // Must come before UploadUniforms, because glUniform calls write to the program in use.
  gl_.UseProgram(program->program);
  UploadUniforms(*program);
  if (shader)
    SetupShaderAttributes(*shader, fvf, buffer, offset, stride);
  else
    SetupAttributes(fvf, buffer, offset, stride);
  dirty_ = 0;
  return D3D_OK;
}

// Each world matrix also has a stamp of its own. Changing matrix 2 of a blended mesh thus
// recomputes only that product in UploadUniforms. Transforms outside these ranges feed no uniform
// and stamp nothing.
void DeviceGL::TouchTransform(TransformState state) {
  if (state >= D3DTS_WORLD && state < D3DTS_WORLD + kMaxBlendMatrices) {
    Touch(kUniformWorld);
    worldStamps_[state - D3DTS_WORLD] = lastStamp_;
  } else if (state == D3DTS_VIEW) {
    Touch(kUniformView);
  } else if (state == D3DTS_PROJECTION) {
    Touch(kUniformProjection);
  } else if (state >= D3DTS_TEXTURE0 && state < D3DTS_TEXTURE0 + kMaxStages) {
    Touch(kUniformTextureTransforms);
  }
}

// Translates the dirty bits a state block reports into uniform groups, which the single setters
// otherwise stamp for themselves. A new group fed by block states needs a line here as well.
void DeviceGL::TouchStates(uint32_t dirtyBits) {
  if (dirtyBits & kDirtyRenderStates) Touch(kUniformRenderStates);
  // The stage bits begin at bit 16, so any bit from there up means that a stage state has changed.
  if (dirtyBits >> 16) Touch(kUniformStageStates);
  if (dirtyBits & kDirtyTransforms) {
    // A block does not say which matrices it set.
    Touch(kUniformView);
    Touch(kUniformProjection);
    Touch(kUniformTextureTransforms);
    for (uint32_t i = 0; i < kMaxBlendMatrices; ++i) TouchTransform(D3DTS_WORLDMATRIX(i));
  }
  if (dirtyBits & kDirtyMaterial) Touch(kUniformMaterial);
  if (dirtyBits & kDirtyLights) Touch(kUniformLights);
  if (dirtyBits & kDirtyConstants) {
    Touch(kUniformVertexConstants);
    Touch(kUniformPixelConstants);
  }
  if (dirtyBits & kDirtyViewport) Touch(kUniformViewport);
}

// GL keeps uniform values in each program, so every program records the stamp up to which it was
// fed. If program A drew at stamp 10, the material was then stamped 11 and only B was drawn, A
// still sees 11 > 10 at its next draw and gets the material.
void DeviceGL::UploadUniforms(FfpProgram& program) {
  // Stamps only grow, so a group stamped after the program's last draw has changed since.
  if (program.uploadedUpTo == lastStamp_) return;
  const uint64_t upTo = program.uploadedUpTo;
  program.uploadedUpTo = lastStamp_;
  struct Changed {
    const uint64_t* stamps;
    uint64_t upTo;
    bool operator[](UniformGroup g) const { return stamps[g] > upTo; }
  } const changed{stamps_, upTo};
  const uint32_t* rs = state_.renderStates;
  const Matrix& view = state_.transforms[D3DTS_VIEW];
  if (changed[kUniformViewport]) {
    const Viewport& vp = state_.viewport;
    // The factors turn pixels into clip-space units, for example 2 / 640 = 0.003125 for each
    // column, and the viewport's origin is passed along. The lower bound of 1 avoids a division by
    // zero.
    glUniform4f(program.viewport, 2.0f / float(std::max(1u, vp.Width)), 2.0f / float(std::max(1u, vp.Height)),
                float(vp.X), float(vp.Y));
  }
  if (changed[kUniformRenderStates]) {
    // A location of -1 means the program does not read that uniform. The tests save the
    // conversion; GL itself ignores uploads to -1, which is why pairs such as fog and fog colour
    // can be sent together.
    if (program.textureFactor >= 0) {
      float f[4];
      ColorToFloats(rs[D3DRS_TEXTUREFACTOR], f);
      glUniform4fv(program.textureFactor, 1, f);
    }
    if (program.alphaRef >= 0) glUniform1f(program.alphaRef, float(rs[D3DRS_ALPHAREF] & 0xFF));
    if (program.fog >= 0 || program.fogColor >= 0) {
      glUniform4f(program.fog, StateToFloat(rs[D3DRS_FOGSTART]), StateToFloat(rs[D3DRS_FOGEND]),
                  StateToFloat(rs[D3DRS_FOGDENSITY]), 0.0f);
      float c[4];
      ColorToFloats(rs[D3DRS_FOGCOLOR], c);
      glUniform4fv(program.fogColor, 1, c);
    }
  }
  if (changed[kUniformStageStates]) {
    if (program.bumpMatrix >= 0) {
      float m[kMaxStages][4];
      // The four bump matrix states have consecutive numbers, and each holds a float in its 32
      // bits.
      for (uint32_t s = 0; s < kMaxStages; ++s)
        for (int i = 0; i < 4; ++i) m[s][i] = StateToFloat(state_.stageStates[s][D3DTSS_BUMPENVMAT00 + i]);
      glUniform4fv(program.bumpMatrix, kMaxStages, &m[0][0]);
    }
    if (program.bumpLuminance >= 0) {
      float l[kMaxStages][2];
      for (uint32_t s = 0; s < kMaxStages; ++s) {
        l[s][0] = StateToFloat(state_.stageStates[s][D3DTSS_BUMPENVLSCALE]);
        l[s][1] = StateToFloat(state_.stageStates[s][D3DTSS_BUMPENVLOFFSET]);
      }
      glUniform2fv(program.bumpLuminance, kMaxStages, &l[0][0]);
    }
  }
  if ((program.worldView >= 0 || program.normalMatrix >= 0) && (changed[kUniformWorld] || changed[kUniformView])) {
    // Only the matrices the program reads: one per blend weight and one more.
    const uint32_t matrices = program.blendMatrices;
    for (uint32_t i = 0; i < matrices; ++i) {
      // The products are shared by all programs and recomputed only if the world matrix or the
      // view was stamped since. The upload further down still happens, because this program may
      // not have received them yet.
      if (worldViewFor_[i][0] == worldStamps_[i] && worldViewFor_[i][1] == stamps_[kUniformView]) continue;
      worldViewFor_[i][0] = worldStamps_[i], worldViewFor_[i][1] = stamps_[kUniformView];
      Multiply(state_.transforms[D3DTS_WORLDMATRIX(i)], view, &worldView_[i]);
      NormalMatrix(worldView_[i], &normalMatrix_[i]);
    }
    if (program.worldView >= 0) glUniformMatrix4fv(program.worldView, GLsizei(matrices), GL_FALSE, &worldView_[0].m[0][0]);
    if (program.normalMatrix >= 0)
      glUniformMatrix4fv(program.normalMatrix, GLsizei(matrices), GL_FALSE, &normalMatrix_[0].m[0][0]);
  }
  if (program.wvp >= 0 && (changed[kUniformWorld] || changed[kUniformView] || changed[kUniformProjection])) {
    // A lit program has just brought the first world-view product up to date: the same
    // product, so the same bits, as computing it here again.
    const bool kept = worldViewFor_[0][0] == worldStamps_[0] && worldViewFor_[0][1] == stamps_[kUniformView];
    // Direct3D multiplies row vectors from the left, so the order is world, view, projection. The
    // rows are handed to GL without transposing, which reads them as columns, and matrix times
    // column vector in the program then gives the same result.
    const Matrix wvp = Multiply(kept ? worldView_[0] : Multiply(state_.transforms[D3DTS_WORLD], view),
                                state_.transforms[D3DTS_PROJECTION]);
    glUniformMatrix4fv(program.wvp, 1, GL_FALSE, &wvp.m[0][0]);
  }
  if (program.projection >= 0 && changed[kUniformProjection])
    glUniformMatrix4fv(program.projection, 1, GL_FALSE, &state_.transforms[D3DTS_PROJECTION].m[0][0]);
  // The texture matrices are neighbours in the state, so one call sends them all from the address
  // of the first.
  if (program.textureMatrix >= 0 && changed[kUniformTextureTransforms])
    glUniformMatrix4fv(program.textureMatrix, kMaxStages, GL_FALSE, &state_.transforms[D3DTS_TEXTURE0].m[0][0]);
  if (program.depthScale >= 0 &&
      (changed[kUniformStageStates] || changed[kUniformTextureTransforms] || changed[kUniformDepthUnits])) {
    // Direct3D 8-era shadow maps scale the third coordinate to the depth format's integer
    // range (2^bits - 1) in the shadow matrix; a matrix whose r column outgrows its q column
    // by far more than any projection does is taken as such and compared in those units.
    float scale[kMaxStages];
    for (uint32_t s = 0; s < kMaxStages; ++s) {
      const bool transformed = (state_.stageStates[s][D3DTSS_TEXTURETRANSFORMFLAGS] & 0xFF) != D3DTTFF_DISABLE;
      const Matrix& t = state_.transforms[D3DTS_TEXTURE0 + s];
      float r = 0, q = 0;
      for (int i = 0; i < 4; ++i) r += t.m[i][2] * t.m[i][2], q += t.m[i][3] * t.m[i][3];
      r = std::sqrt(r), q = std::sqrt(q);
      // Compares the lengths of the two columns. A shadow matrix for 24-bit depth scales r by
      // 16777215 and is far above the limit, so its coordinate is multiplied by 1 / 16777215. An
      // ordinary projection has r and q of similar size and keeps a factor of 1. A zero q column
      // counts as length 1.
      const bool integerUnits = transformed && r > 256.0f * (q > 0 ? q : 1.0f);
      scale[s] = integerUnits && depthUnits_[s] > 0 ? 1.0f / depthUnits_[s] : 1.0f;
    }
    glUniform1fv(program.depthScale, kMaxStages, scale);
  }
  if (program.shaderConstants >= 0 && changed[kUniformVertexConstants])
    glUniform4fv(program.shaderConstants, kVertexShaderConstants, &state_.vertexConstants[0].x);
  if (program.pixelConstants >= 0 && changed[kUniformPixelConstants])
    glUniform4fv(program.pixelConstants, kPixelShaderConstants, &state_.pixelConstants[0].x);
  // The material and the lights go separately: GL drops whatever the fragment program never
  // reads, so a program that uses only the lit diffuse alpha keeps the material's diffuse
  // colour but loses every light uniform.
  const bool material = program.materialDiffuse >= 0 || program.materialAmbient >= 0 ||
                        program.materialSpecular >= 0 || program.materialEmissive >= 0 || program.materialPower >= 0 ||
                        program.ambient >= 0;
  auto color = [](const ColorValue& c, float* out) { out[0] = c.r, out[1] = c.g, out[2] = c.b, out[3] = c.a; };
  // The global ambient colour is a render state, so this group must also follow changes there and
  // not only those of the material.
  if (material && (changed[kUniformMaterial] || changed[kUniformRenderStates])) {
    const Material& m = state_.material;
    float v[4];
    color(m.Diffuse, v), glUniform4fv(program.materialDiffuse, 1, v);
    color(m.Ambient, v), glUniform4fv(program.materialAmbient, 1, v);
    color(m.Specular, v), glUniform4fv(program.materialSpecular, 1, v);
    color(m.Emissive, v), glUniform4fv(program.materialEmissive, 1, v);
    glUniform1f(program.materialPower, m.Power);
    ColorToFloats(rs[D3DRS_AMBIENT], v);
    glUniform4fv(program.ambient, 1, v);
  }
  // Lights are sent in view space and so must be sent again when the view changes. This returns
  // from the function, so uniforms for other groups belong above it.
  if (program.lightCount < 0 || !(changed[kUniformLights] || changed[kUniformView])) return;
  // Enabled lights in view space, lowest index first.
  float diffuse[kMaxActiveLights][4] = {}, specular[kMaxActiveLights][4] = {}, ambient[kMaxActiveLights][4] = {};
  float position[kMaxActiveLights][4] = {}, direction[kMaxActiveLights][4] = {};
  float attenuation[kMaxActiveLights][4] = {}, spot[kMaxActiveLights][4] = {};
  int count = 0;
  for (const auto& [index, slot] : state_.lights) {
    if (!slot.enabled || count == int(kMaxActiveLights)) continue;
    const Light& l = slot.light;
    // A light of unknown type is passed over without using up one of the active places.
    if (l.Type < D3DLIGHT_POINT || l.Type > D3DLIGHT_DIRECTIONAL) continue;
    color(l.Diffuse, diffuse[count]);
    color(l.Specular, specular[count]);
    color(l.Ambient, ambient[count]);
    const Vector3& p = l.Position;
    // The position is moved by the whole view matrix including its last row, the translation,
    // whereas the direction below is only rotated. The free fourth component carries the type of
    // the light.
    for (int j = 0; j < 3; ++j)
      position[count][j] = p.x * view.m[0][j] + p.y * view.m[1][j] + p.z * view.m[2][j] + view.m[3][j];
    position[count][3] = float(l.Type);
    const Vector3& d = l.Direction;
    float dir[3], length = 0;
    for (int j = 0; j < 3; ++j) {
      dir[j] = d.x * view.m[0][j] + d.y * view.m[1][j] + d.z * view.m[2][j];
      length += dir[j] * dir[j];
    }
    length = std::sqrt(length);
    // A direction of length zero stays zero, where a division would spread NaN into the lighting.
    for (int j = 0; j < 3; ++j) direction[count][j] = length > 0 ? dir[j] / length : 0.0f;
    attenuation[count][0] = l.Attenuation0;
    attenuation[count][1] = l.Attenuation1;
    attenuation[count][2] = l.Attenuation2;
    attenuation[count][3] = l.Range;
    // Theta and Phi are the full angles of the spot's cones, so half of each is what a direction
    // can deviate from the axis. For a Phi of 90 degrees the limit is cos 45, about 0.707.
    spot[count][0] = std::cos(l.Theta * 0.5f);
    spot[count][1] = std::cos(l.Phi * 0.5f);
    spot[count][2] = l.Falloff;
    ++count;
  }
  glUniform1i(program.lightCount, count);
  glUniform4fv(program.lightDiffuse, kMaxActiveLights, &diffuse[0][0]);
  glUniform4fv(program.lightSpecular, kMaxActiveLights, &specular[0][0]);
  glUniform4fv(program.lightAmbient, kMaxActiveLights, &ambient[0][0]);
  glUniform4fv(program.lightPosition, kMaxActiveLights, &position[0][0]);
  glUniform4fv(program.lightDirection, kMaxActiveLights, &direction[0][0]);
  glUniform4fv(program.lightAttenuation, kMaxActiveLights, &attenuation[0][0]);
  glUniform4fv(program.lightSpot, kMaxActiveLights, &spot[0][0]);
}

// Draws vertices from application memory by copying them into the streaming buffer. The arguments
// are checked first, and then zero primitives or a lost device succeed without drawing.
Result DeviceGL::DrawPrimitiveUP(PrimitiveType type, uint32_t primitiveCount, const void* vertexData,
                                 uint32_t stride) {
  ++drawCount;
  GLenum mode;
  uint32_t vertices;
  if (!vertexData || stride == 0 || !PrimitiveInfo(type, primitiveCount, &mode, &vertices)) return D3DERR_INVALIDCALL;
  if (recording_) return D3DERR_INVALIDCALL;
  if (primitiveCount == 0 || IsLostForDrawing()) return D3D_OK;
  MakeCurrent();
  // Placing the data at a multiple of the stride lets the attribute setup stay unchanged
  // from draw to draw: the start is given as a first vertex instead.
  const size_t bytes = size_t(vertices) * stride;
  // With a stride of 24 and a write position of 64, 8 bytes are skipped and the data starts at 72,
  // which is vertex 3. If Stream has to begin new storage instead, it starts at 0, which is a
  // multiple of every stride.
  if (streamOffset_ % stride) streamOffset_ += stride - streamOffset_ % stride;
  const uintptr_t offset = Stream(vertexData, bytes);
  if (offset % stride) return D3DERR_DRIVERINTERNALERROR;
  const Result r = PrepareDraw(FvfInUse(), streamBuffer_, 0, stride);
  if (Failed(r)) return r;
  glDrawArrays(mode, GLint(offset / stride), GLsizei(vertices));
  // Vertex data given by pointer resets the stream source, as in Direct3D.
  if (state_.streams[0].buffer) state_.streams[0] = StreamSlot{};
  return D3D_OK;
}

Result DeviceGL::DrawIndexedPrimitiveUP(PrimitiveType type, uint32_t minIndex, uint32_t numVertices,
                                        uint32_t primitiveCount, const void* indexData, Format indexFormat,
                                        const void* vertexData, uint32_t stride) {
  ++drawCount;
  GLenum mode;
  uint32_t count;
  if (!vertexData || !indexData || stride == 0 || !PrimitiveInfo(type, primitiveCount, &mode, &count) ||
      (indexFormat != D3DFMT_INDEX16 && indexFormat != D3DFMT_INDEX32))
    return D3DERR_INVALIDCALL;
  if (recording_) return D3DERR_INVALIDCALL;
  if (primitiveCount == 0 || IsLostForDrawing()) return D3D_OK;
  const uint32_t indexSize = indexFormat == D3DFMT_INDEX16 ? 2 : 4;
  // Every index must lie in the vertex range the caller declared.
  for (uint32_t i = 0; i < count; ++i) {
    // The range check keeps the draw within the vertices copied below, because only those from
    // minIndex on are put into the buffer.
    const uint32_t idx = indexSize == 2 ? static_cast<const uint16_t*>(indexData)[i]
                                        : static_cast<const uint32_t*>(indexData)[i];
    if (idx < minIndex || idx >= uint64_t(minIndex) + numVertices) return D3DERR_INVALIDCALL;
  }
  MakeCurrent();
  // The vertices and the indices go into the same storage: room for both (and the vertices'
  // alignment) first, so that the indices never orphan the vertices written just before.
  const size_t vertexBytes = size_t(numVertices) * stride, indexBytes = size_t(count) * indexSize;
  // The first term is the most that aligning to the stride can cost. With a stride of 32, 4
  // vertices and 6 short indices the request is 32 + 128 + 12 = 172 bytes.
  ReserveStream(stride + ((vertexBytes + 15) & ~size_t(15)) + indexBytes);
  if (streamOffset_ % stride) streamOffset_ += stride - streamOffset_ % stride;
  const uintptr_t vertexOffset = Stream(static_cast<const uint8_t*>(vertexData) + size_t(minIndex) * stride, vertexBytes);
  const uintptr_t indexOffset = Stream(indexData, indexBytes);
  const Result r = PrepareDraw(FvfInUse(), streamBuffer_, 0, stride);
  if (Failed(r)) return r;
  gl_.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, streamBuffer_);
  // The base vertex moves the application's indices to where the copy lies. With the vertices at
  // byte 96, a stride of 32 and minIndex 10, it is 3 - 10 = -7, so index 10 reads vertex 3, the
  // first one copied.
  glDrawElementsBaseVertex(mode, GLsizei(count), indexSize == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT,
                           reinterpret_cast<const void*>(indexOffset), GLint(vertexOffset / stride) - GLint(minIndex));
  if (state_.streams[0].buffer) state_.streams[0] = StreamSlot{};
  // Direct3D clears the index buffer as well as the stream after this call, so the application
  // must set both again before a buffered draw.
  state_.indices = nullptr;
  return D3D_OK;
}

Result DeviceGL::DrawPrimitive(PrimitiveType type, uint32_t startVertex, uint32_t primitiveCount) {
  ++drawCount;
  GLenum mode;
  uint32_t vertices;
  if (!PrimitiveInfo(type, primitiveCount, &mode, &vertices) || recording_) return D3DERR_INVALIDCALL;
  const StreamSlot& stream = state_.streams[0];
  if (!stream.buffer) return D3DERR_INVALIDCALL;
  auto* vb = static_cast<VertexBufferGL*>(stream.buffer.Get());
  // Computed in 64 bits, so that a large start vertex cannot wrap round and pass. The whole range
  // must lie inside the buffer, or the GPU would read past its end.
  if ((uint64_t(startVertex) + vertices) * stream.stride > vb->Length()) return D3DERR_INVALIDCALL;
  if (primitiveCount == 0 || IsLostForDrawing()) return D3D_OK;
  MakeCurrent();
  const GLuint buffer = vb->Bind();
  const Result r = PrepareDraw(FvfInUse(), buffer, 0, stream.stride);
  if (Failed(r)) return r;
  // The start goes in as the first vertex and not as an offset, which leaves the attribute
  // pointers the same for all draws from one buffer.
  glDrawArrays(mode, GLint(startVertex), GLsizei(vertices));
  return D3D_OK;
}

Result DeviceGL::DrawIndexedPrimitive(PrimitiveType type, uint32_t minIndex, uint32_t numVertices,
                                      uint32_t startIndex, uint32_t primitiveCount) {
  ++drawCount;
  GLenum mode;
  uint32_t count;
  if (!PrimitiveInfo(type, primitiveCount, &mode, &count) || recording_) return D3DERR_INVALIDCALL;
  const StreamSlot& stream = state_.streams[0];
  if (!stream.buffer || !state_.indices) return D3DERR_INVALIDCALL;
  auto* vb = static_cast<VertexBufferGL*>(stream.buffer.Get());
  auto* ib = static_cast<IndexBufferGL*>(state_.indices.Get());
  const uint32_t indexSize = ib->IndexFormat() == D3DFMT_INDEX16 ? 2 : 4;
  if ((uint64_t(startIndex) + count) * indexSize > ib->Length()) return D3DERR_INVALIDCALL;
  // Only whole vertices count: 100 bytes with a stride of 32 hold 3. The division relies on
  // SetStreamSource refusing a buffer with a stride of 0.
  const uint64_t vertexCount = vb->Length() / stream.stride;
  const uint64_t base = state_.baseVertexIndex;
  // Checks the range the caller declares, while the test after it looks at the indices actually
  // used. Both include the base vertex that GL adds to each index.
  if (base + minIndex + numVertices > vertexCount) return D3DERR_INVALIDCALL;
  // Indices that reach past the vertex buffer would read outside it.
  if (count > 0 && base + ib->MaxIndex(startIndex, count) >= vertexCount) return D3DERR_INVALIDCALL;
  if (primitiveCount == 0 || IsLostForDrawing()) return D3D_OK;
  MakeCurrent();
  const GLuint buffer = vb->Bind();
  const Result r = PrepareDraw(FvfInUse(), buffer, 0, stream.stride);
  if (Failed(r)) return r;
  gl_.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, ib->Bind());
  // GL wants the start as a byte offset into the index buffer, so startIndex 6 with 16-bit indices
  // becomes 12.
  glDrawElementsBaseVertex(mode, GLsizei(count), indexSize == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT,
                           reinterpret_cast<const void*>(uintptr_t(startIndex) * indexSize), GLint(base));
  return D3D_OK;
}

size_t GeneratedProgramCount(Device* device) {
  // The cast gives null for a null pointer or a device of another back end, and the count is then
  // 0.
  auto* gl = dynamic_cast<DeviceGL*>(device);
  return gl ? gl->ProgramCount() : 0;
}

// Turning the count on twice or off twice has no further effect. Switching it off drops whatever
// was counted since the last FragmentCount, because the query is deleted without being read.
bool DeviceGL::CountFragments(bool on) {
  MakeCurrent();
  if (!on) {
    if (fragmentQuery_) {
      glEndQuery(fragmentQueryTarget_);
      glDeleteQueries(1, &fragmentQuery_);
      fragmentQuery_ = 0;
    }
    return true;
  }
  if (fragmentQuery_) return true;
  // Fragment-shader invocations where the driver reports pipeline statistics (llvmpipe
  // does); otherwise the samples that pass the depth and stencil tests.
  fragmentQueryTarget_ = GLAD_GL_ARB_pipeline_statistics_query ? GL_FRAGMENT_SHADER_INVOCATIONS_ARB
                                                                                     : GL_SAMPLES_PASSED;
  glGenQueries(1, &fragmentQuery_);
  glBeginQuery(fragmentQueryTarget_, fragmentQuery_);
  return glGetError() == GL_NO_ERROR;
}

// A query can be read only after it has ended, so this ends it, adds the result to the running
// total and begins it again. Waiting for the result stalls until the GPU has caught up, so calling
// this often slows down what is being measured.
uint64_t DeviceGL::FragmentCount() {
  if (!fragmentQuery_) return fragmentCount_;
  MakeCurrent();
  glEndQuery(fragmentQueryTarget_);
  GLuint64 result = 0;
  glGetQueryObjectui64v(fragmentQuery_, GL_QUERY_RESULT, &result);
  fragmentCount_ += result;
  glBeginQuery(fragmentQueryTarget_, fragmentQuery_);
  return fragmentCount_;
}

void DeviceGL::ForgetGlState() {
  MakeCurrent();
  // The vertex array, the pixel alignment and the provoking vertex are set once in Initialise and
  // not tracked by gl_, so they are set again by hand. Any further setting made once at the start
  // needs a line here too.
  glBindVertexArray(vao_);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
  // Drops the record of GL's state. The marks below make the next draw send everything, which
  // without this call would be filtered out as already set.
  gl_.Forget();
  dirty_ = kDirtyAll;
  targetsDirty_ = true;
  boundFvf_ = ~0u;
  boundBuffer_ = ~0u;
}

void ForgetGlState(Device* device) {
  if (auto* gl = dynamic_cast<DeviceGL*>(device)) gl->ForgetGlState();
}

DeviceCounts Counts(Device* device) {
  auto* gl = dynamic_cast<DeviceGL*>(device);
  if (!gl) return DeviceCounts{};
  DeviceCounts counts{gl->drawCount, gl->stateBlockApplyCount, gl->programSwitchCount};
  // The fragment total is read only while counting is on, since reading it waits for the GPU.
  // Otherwise the field keeps its default.
  if (gl->CountingFragments()) counts.fragments = gl->FragmentCount();
  return counts;
}

bool CountFragments(Device* device, bool on) {
  auto* gl = dynamic_cast<DeviceGL*>(device);
  return gl && gl->CountFragments(on);
}

}  // namespace gfx::gl

namespace gfx {

// Tests a shader by translating it and throwing the result away, so it accepts just what the
// create calls can translate. Fewer than two tokens cannot hold both a version and an end.
bool ValidateShaderFunction(const uint32_t* tokens, size_t count) {
  if (!tokens || count < 2) return false;
  std::string error;
  // The upper half of the first token names the kind of shader, and 0xFFFE marks a vertex shader.
  // Anything else goes to the pixel shader translator, which decides whether the version is one it
  // accepts.
  if ((tokens[0] & 0xFFFF0000u) == 0xFFFE0000u) {
    gl::TranslatedVertexShader shader;
    return gl::TranslateVertexShader(tokens, count, &shader, &error);
  }
  gl::TranslatedPixelShader shader;
  return gl::TranslatePixelShader(tokens, count, &shader, &error);
}

}  // namespace gfx
