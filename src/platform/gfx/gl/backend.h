#pragma once
// OpenGL 3.3 core back end of the graphics device. Internal to platform/gfx/gl.

#include <array>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/gfx/device.h"
#include "platform/gfx/format.h"
#include "platform/gfx/gl/ffp.h"
#include "platform/gfx/gl/gl_api.h"
#include "platform/gfx/state.h"

struct SDL_Window;

namespace gfx::gl {

class DeviceGL;
class TextureBaseGL;

// How a format is stored in GL.
struct GlFormat {
  GLenum internalFormat = 0;
  GLenum format = 0;
  GLenum type = 0;
  bool compressed = false;
  GLint swizzle[4] = {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA};
};
bool GetGlFormat(Format format, bool renderTarget, GlFormat* out);

// Every device object registers here so the device can free its GL objects when it goes first.
class DeviceChild {
 public:
  explicit DeviceChild(DeviceGL* device);
  virtual ~DeviceChild();
  // The device is being destroyed: free GL objects, forget the device.
  virtual void Orphan() = 0;
  DeviceGL* Owner() const { return device_; }
  virtual Pool ChildPool() const = 0;

 protected:
  DeviceGL* device_;
};

enum class SurfaceKind { TextureLevel, RenderTarget, DepthStencil, Image };

class SurfaceGL final : public Surface, public DeviceChild {
 public:
  // A level (or cube face level) of a texture: reference counting goes to the texture.
  SurfaceGL(DeviceGL* device, TextureBaseGL* container, uint32_t face, uint32_t level, uint32_t width,
            uint32_t height);
  // A surface of its own: render target, depth-stencil or image surface.
  SurfaceGL(DeviceGL* device, SurfaceKind kind, uint32_t width, uint32_t height, Format format, Pool pool);
  ~SurfaceGL() override;

  uint32_t AddRef() override;
  uint32_t Release() override;
  Result GetDevice(Device** device) override;
  Result GetDesc(SurfaceDesc* desc) override;
  Result LockRect(LockedRect* locked, const Rect* rect, uint32_t flags) override;
  Result UnlockRect() override;
  void Orphan() override;
  Pool ChildPool() const override { return pool_; }

  bool Create();  // allocates GL storage for surfaces of their own
  bool IsRenderTarget() const;
  bool IsDepthStencil() const;
  uint32_t Width() const { return width_; }
  uint32_t Height() const { return height_; }
  Format GetFormat() const { return format_; }
  // Attaches this surface to the bound draw or read framebuffer.
  void Attach(GLenum framebufferTarget, GLenum attachment) const;
  bool HasAlpha() const;
  bool HasStencil() const;
  std::vector<uint8_t>& Memory() { return memory_; }
  TextureBaseGL* Container() const { return container_; }
  GLuint GlTexture() const;  // for standalone render targets
  // Standalone render targets: gives the colour texture for another of the same size and
  // format (the back buffer and the front-buffer copy trade places at Present).
  void ExchangeTexture(GLuint& other) { std::swap(texture_, other); }
  // Image surfaces: starts reading the bound read framebuffer's top-left width x height
  // pixels into a pixel buffer, and takes them into the surface's memory, alpha opaque, once
  // they have arrived (LockRect does). False when the driver cannot map the buffer.
  void BeginReadback(uint32_t width, uint32_t height);
  bool FinishReadback();

 private:
  SurfaceKind kind_;
  TextureBaseGL* container_ = nullptr;
  uint32_t face_ = 0, level_ = 0;
  uint32_t width_, height_;
  Format format_;
  Pool pool_;
  uint32_t usage_ = 0;
  uint32_t refs_ = 1;
  GLuint texture_ = 0;       // standalone render target colour texture
  GLuint renderbuffer_ = 0;  // standalone depth-stencil
  std::vector<uint8_t> memory_;  // system copy (textures, images) or lock buffer (render targets)
  GLuint packBuffer_ = 0;        // where a pending readback lands
  GLsizeiptr packBytes_ = 0;     // its storage
  uint32_t readWidth_ = 0, readHeight_ = 0;  // of the pending readback; 0 when none
  bool locked_ = false;
  uint32_t lockFlags_ = 0;
};

class TextureBaseGL : public DeviceChild {
 public:
  TextureBaseGL(DeviceGL* device, GLenum target, uint32_t width, uint32_t height, uint32_t levels, uint32_t usage,
                Format format, Pool pool, uint32_t faces);
  ~TextureBaseGL() override;
  bool Create();
  void Orphan() override;
  Pool ChildPool() const override { return pool_; }

  GLenum Target() const { return target_; }
  // The GL texture, after making the levels never sent from their system copies.
  GLuint Name();
  Format GetFormat() const { return format_; }
  uint32_t Usage() const { return usage_; }
  uint32_t Levels() const { return levels_; }
  // Only one level can be sampled: the last, or the one the base level leaves.
  bool OneLevelSampled() const { return baseLevel_ + 1 >= levels_; }
  bool IsRenderTarget() const { return (usage_ & D3DUSAGE_RENDERTARGET) != 0; }
  bool IsDepth() const { return (usage_ & D3DUSAGE_DEPTHSTENCIL) != 0; }
  SurfaceGL* SurfaceAt(uint32_t face, uint32_t level) const;
  GLenum FaceTarget(uint32_t face) const;
  // Sends a level's system copy to GL.
  void Upload(uint32_t face, uint32_t level);
  // The texture's own level of detail (SetLOD) as GL's base level, applied when bound. The
  // stage's MAXMIPLEVEL is the sampler's business: one texture may sit on two stages.
  void ApplyLod();
  uint32_t Lod() const { return lod_; }
  void FillDesc(uint32_t level, SurfaceDesc* desc) const;

  virtual uint32_t AddRefImpl() = 0;
  virtual uint32_t ReleaseImpl() = 0;

 protected:
  GLenum target_;
  uint32_t width_, height_, levels_, usage_;
  Format format_;
  Pool pool_;
  uint32_t faces_;
  GLuint texture_ = 0;
  uint32_t baseLevel_ = 0;
  uint32_t lod_ = 0;
  std::vector<std::unique_ptr<SurfaceGL>> surfaces_;  // face * levels + level
  std::vector<bool> unsent_;                          // face * levels + level: GL storage left unfilled
  size_t unsentCount_ = 0;
};

class TextureGL final : public Texture, public TextureBaseGL {
 public:
  TextureGL(DeviceGL* device, uint32_t width, uint32_t height, uint32_t levels, uint32_t usage, Format format,
            Pool pool);
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override;
  uint32_t AddRefImpl() override { return AddRef(); }
  uint32_t ReleaseImpl() override { return Release(); }
  Result GetDevice(Device** device) override;
  ResourceType GetType() override { return D3DRTYPE_TEXTURE; }
  uint32_t GetLevelCount() override { return levels_; }
  uint32_t SetLOD(uint32_t lod) override;
  uint32_t GetLOD() override { return lod_; }
  Result GetLevelDesc(uint32_t level, SurfaceDesc* desc) override;
  Result GetSurfaceLevel(uint32_t level, Surface** surface) override;
  Result LockRect(uint32_t level, LockedRect* locked, const Rect* rect, uint32_t flags) override;
  Result UnlockRect(uint32_t level) override;
  Result AddDirtyRect(const Rect*) override { return D3D_OK; }

 private:
  uint32_t refs_ = 1;
};

class CubeTextureGL final : public CubeTexture, public TextureBaseGL {
 public:
  CubeTextureGL(DeviceGL* device, uint32_t edge, uint32_t levels, uint32_t usage, Format format, Pool pool);
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override;
  uint32_t AddRefImpl() override { return AddRef(); }
  uint32_t ReleaseImpl() override { return Release(); }
  Result GetDevice(Device** device) override;
  ResourceType GetType() override { return D3DRTYPE_CUBETEXTURE; }
  uint32_t GetLevelCount() override { return levels_; }
  uint32_t SetLOD(uint32_t lod) override;
  uint32_t GetLOD() override { return lod_; }
  Result GetLevelDesc(uint32_t level, SurfaceDesc* desc) override;
  Result GetCubeMapSurface(CubeFace face, uint32_t level, Surface** surface) override;
  Result LockRect(CubeFace face, uint32_t level, LockedRect* locked, const Rect* rect, uint32_t flags) override;
  Result UnlockRect(CubeFace face, uint32_t level) override;
  Result AddDirtyRect(CubeFace, const Rect*) override { return D3D_OK; }

 private:
  uint32_t refs_ = 1;
};

// The texture behind a BaseTexture pointer handed to SetTexture.
TextureBaseGL* AsGl(BaseTexture* texture);

class BufferGL : public DeviceChild {
 public:
  BufferGL(DeviceGL* device, GLenum target, uint32_t length, uint32_t usage, Pool pool);
  ~BufferGL() override;
  bool Create();
  void Orphan() override;
  Pool ChildPool() const override { return pool_; }
  Result LockImpl(uint32_t offset, uint32_t size, uint8_t** data, uint32_t flags);
  Result UnlockImpl();
  // Uploads pending changes; returns the GL buffer.
  GLuint Bind();
  uint32_t Length() const { return length_; }
  const uint8_t* Data() const { return memory_.data(); }

 protected:
  GLenum target_;
  uint32_t length_, usage_;
  Pool pool_;
  GLuint buffer_ = 0;
  std::vector<uint8_t> memory_;
  uint32_t dirtyBegin_ = 0, dirtyEnd_ = 0;
  int locks_ = 0;
  uint32_t refs_ = 1;
  uint64_t revision_ = 0;  // counts the times the contents may have changed (creation, locks)
};

class VertexBufferGL final : public VertexBuffer, public BufferGL {
 public:
  VertexBufferGL(DeviceGL* device, uint32_t length, uint32_t usage, uint32_t fvf, Pool pool)
      : BufferGL(device, GL_ARRAY_BUFFER, length, usage, pool), fvf_(fvf) {}
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override;
  Result GetDevice(Device** device) override;
  ResourceType GetType() override { return D3DRTYPE_VERTEXBUFFER; }
  Result Lock(uint32_t offset, uint32_t size, uint8_t** data, uint32_t flags) override {
    return LockImpl(offset, size, data, flags);
  }
  Result Unlock() override { return UnlockImpl(); }
  Result GetDesc(VertexBufferDesc* desc) override;

 private:
  uint32_t fvf_;
};

class IndexBufferGL final : public IndexBuffer, public BufferGL {
 public:
  IndexBufferGL(DeviceGL* device, uint32_t length, uint32_t usage, Format format, Pool pool)
      : BufferGL(device, GL_ELEMENT_ARRAY_BUFFER, length, usage, pool), format_(format) {}
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override;
  Result GetDevice(Device** device) override;
  ResourceType GetType() override { return D3DRTYPE_INDEXBUFFER; }
  Result Lock(uint32_t offset, uint32_t size, uint8_t** data, uint32_t flags) override {
    return LockImpl(offset, size, data, flags);
  }
  Result Unlock() override { return UnlockImpl(); }
  Result GetDesc(IndexBufferDesc* desc) override;
  Format IndexFormat() const { return format_; }
  // The largest of count indices from start (a range inside the buffer). It is remembered
  // for the range last asked for until the buffer is locked again, so that a draw of the
  // same range does not read every index once more.
  uint32_t MaxIndex(uint32_t start, uint32_t count);

 private:
  Format format_;
  struct {
    uint64_t revision = ~uint64_t(0);
    uint32_t start = 0, count = 0, maxIndex = 0;
  } checked_;
};

// What the back end found out about GL once (shared by the Direct3D object and devices).
struct GlInfo {
  bool valid = false;
  std::string renderer, version, vendor;
  bool s3tc = false;
  bool anisotropic = false;
  float maxAnisotropy = 1;
  int maxTextureSize = 2048;
};
const GlInfo& ProbeGl();
Caps BaseCaps(const GlInfo& info);

class Direct3DGL final : public Direct3D {
 public:
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override;
  uint32_t GetAdapterCount() override;
  Result GetAdapterIdentifier(uint32_t adapter, uint32_t flags, AdapterIdentifier* identifier) override;
  uint32_t GetAdapterModeCount(uint32_t adapter) override;
  Result EnumAdapterModes(uint32_t adapter, uint32_t mode, DisplayMode* displayMode) override;
  Result GetAdapterDisplayMode(uint32_t adapter, DisplayMode* mode) override;
  Result CheckDeviceType(uint32_t adapter, DevType type, Format displayFormat, Format backBufferFormat,
                         bool windowed) override;
  Result CheckDeviceFormat(uint32_t adapter, DevType type, Format adapterFormat, uint32_t usage,
                           ResourceType resourceType, Format checkFormat) override;
  Result CheckDeviceMultiSampleType(uint32_t adapter, DevType type, Format surfaceFormat, bool windowed,
                                    MultiSampleType multiSample) override;
  Result CheckDepthStencilMatch(uint32_t adapter, DevType type, Format adapterFormat, Format renderTargetFormat,
                                Format depthStencilFormat) override;
  Result GetDeviceCaps(uint32_t adapter, DevType type, Caps* caps) override;
  Result CreateDevice(uint32_t adapter, DevType type, os::Window* focusWindow, uint32_t behaviorFlags,
                      PresentParameters* params, Device** device) override;

 private:
  // The modes of one screen (each adapter is a screen), in both offered formats.
  std::vector<DisplayMode> Modes(uint32_t adapter);
  uint32_t refs_ = 1;
};

}  // namespace gfx::gl
