#pragma once
// The graphics device interface: the Direct3D object (adapters, modes, device creation),
// the device, and its resources. Calls, arguments and results mirror Direct3D 8; the
// OpenGL back end (platform/gfx/gl) implements them.
#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/gfx/caps.h"
#include "platform/gfx/ref.h"
#include "platform/gfx/types.h"
#include "platform/gfx/values.h"

namespace os {
struct Window;
}

namespace gfx {

constexpr uint32_t D3D_SDK_VERSION = 220;

struct DisplayMode {
  uint32_t Width = 0, Height = 0, RefreshRate = 0;
  Format Format_ = D3DFMT_UNKNOWN;
};

struct AdapterIdentifier {
  char Driver[512] = {};
  char Description[512] = {};
  int64_t DriverVersion = 0;  // product, version, sub-version, build: 16 bits each, high to low
  uint32_t VendorId = 0, DeviceId = 0, SubSysId = 0, Revision = 0;
  uint8_t DeviceIdentifier[16] = {};
  uint32_t WHQLLevel = 0;
};

struct PresentParameters {
  uint32_t BackBufferWidth = 0;
  uint32_t BackBufferHeight = 0;
  Format BackBufferFormat = D3DFMT_UNKNOWN;
  uint32_t BackBufferCount = 0;
  MultiSampleType MultiSampleType_ = D3DMULTISAMPLE_NONE;
  SwapEffect SwapEffect_ = D3DSWAPEFFECT_DISCARD;
  os::Window* hDeviceWindow = nullptr;
  bool Windowed = false;
  bool EnableAutoDepthStencil = false;
  Format AutoDepthStencilFormat = D3DFMT_UNKNOWN;
  uint32_t Flags = 0;
  uint32_t FullScreen_RefreshRateInHz = 0;
  uint32_t FullScreen_PresentationInterval = D3DPRESENT_INTERVAL_DEFAULT;
};

struct SurfaceDesc {
  Format Format_ = D3DFMT_UNKNOWN;
  ResourceType Type = D3DRTYPE_SURFACE;
  uint32_t Usage = 0;
  Pool Pool_ = D3DPOOL_DEFAULT;
  uint32_t Size = 0;
  MultiSampleType MultiSampleType_ = D3DMULTISAMPLE_NONE;
  uint32_t Width = 0, Height = 0;
};

struct LockedRect {
  int32_t Pitch = 0;
  void* pBits = nullptr;
};

struct VertexBufferDesc {
  Format Format_ = D3DFMT_VERTEXDATA;
  ResourceType Type = D3DRTYPE_VERTEXBUFFER;
  uint32_t Usage = 0;
  Pool Pool_ = D3DPOOL_MANAGED;
  uint32_t Size = 0;
  uint32_t FVF = 0;
};

struct IndexBufferDesc {
  Format Format_ = D3DFMT_INDEX16;
  ResourceType Type = D3DRTYPE_INDEXBUFFER;
  uint32_t Usage = 0;
  Pool Pool_ = D3DPOOL_MANAGED;
  uint32_t Size = 0;
};

class Device;
class Direct3D;

class Resource : public Unknown {
 public:
  virtual Result GetDevice(Device** device) = 0;
  virtual ResourceType GetType() = 0;
  virtual void PreLoad() {}
};

class Surface : public Unknown {
 public:
  virtual Result GetDevice(Device** device) = 0;
  virtual Result GetDesc(SurfaceDesc* desc) = 0;
  // Row 0 of the locked bits is the top row.
  virtual Result LockRect(LockedRect* locked, const Rect* rect, uint32_t flags) = 0;
  virtual Result UnlockRect() = 0;
};

class BaseTexture : public Resource {
 public:
  virtual uint32_t GetLevelCount() = 0;
  virtual uint32_t SetLOD(uint32_t lod) = 0;
  virtual uint32_t GetLOD() = 0;
};

class Texture : public BaseTexture {
 public:
  virtual Result GetLevelDesc(uint32_t level, SurfaceDesc* desc) = 0;
  // The surface shares the texture's reference count (it keeps the texture alive).
  virtual Result GetSurfaceLevel(uint32_t level, Surface** surface) = 0;
  virtual Result LockRect(uint32_t level, LockedRect* locked, const Rect* rect, uint32_t flags) = 0;
  virtual Result UnlockRect(uint32_t level) = 0;
  virtual Result AddDirtyRect(const Rect* rect) = 0;
};

class CubeTexture : public BaseTexture {
 public:
  virtual Result GetLevelDesc(uint32_t level, SurfaceDesc* desc) = 0;
  virtual Result GetCubeMapSurface(CubeFace face, uint32_t level, Surface** surface) = 0;
  virtual Result LockRect(CubeFace face, uint32_t level, LockedRect* locked, const Rect* rect, uint32_t flags) = 0;
  virtual Result UnlockRect(CubeFace face, uint32_t level) = 0;
  virtual Result AddDirtyRect(CubeFace face, const Rect* rect) = 0;
};

class VertexBuffer : public Resource {
 public:
  // size 0 locks from offset to the end.
  virtual Result Lock(uint32_t offset, uint32_t size, uint8_t** data, uint32_t flags) = 0;
  virtual Result Unlock() = 0;
  virtual Result GetDesc(VertexBufferDesc* desc) = 0;
};

class IndexBuffer : public Resource {
 public:
  virtual Result Lock(uint32_t offset, uint32_t size, uint8_t** data, uint32_t flags) = 0;
  virtual Result Unlock() = 0;
  virtual Result GetDesc(IndexBufferDesc* desc) = 0;
};

constexpr uint32_t D3DBACKBUFFER_TYPE_MONO = 0;

class Device : public Unknown {
 public:
  // Device life.
  virtual Result TestCooperativeLevel() = 0;
  virtual uint32_t GetAvailableTextureMem() = 0;
  virtual Result GetDirect3D(Direct3D** d3d) = 0;
  virtual Result GetDeviceCaps(Caps* caps) = 0;
  virtual Result GetDisplayMode(DisplayMode* mode) = 0;
  virtual Result Reset(PresentParameters* params) = 0;
  virtual Result Present(const Rect* source, const Rect* dest, os::Window* destWindow, const void* dirtyRegion) = 0;
  virtual Result GetBackBuffer(uint32_t index, uint32_t type, Surface** surface) = 0;
  virtual Result BeginScene() = 0;
  virtual Result EndScene() = 0;
  virtual Result Clear(uint32_t count, const Rect* rects, uint32_t flags, Color color, float z, uint32_t stencil) = 0;
  // Copies the last presented image into an A8R8G8B8 image surface of the back-buffer size.
  virtual Result GetFrontBuffer(Surface* dest) = 0;
  // Starts the same copy and returns without waiting for it; the surface's next LockRect
  // waits for the copy to arrive. Used in turn on a few surfaces, reading pictures back
  // overlaps the drawing of the next ones.
  virtual Result GetFrontBufferAsync(Surface* dest) = 0;

  // Resources.
  virtual Result CreateTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage, Format format,
                               Pool pool, Texture** texture) = 0;
  virtual Result CreateCubeTexture(uint32_t edge, uint32_t levels, uint32_t usage, Format format, Pool pool,
                                   CubeTexture** texture) = 0;
  virtual Result CreateVertexBuffer(uint32_t length, uint32_t usage, uint32_t fvf, Pool pool, VertexBuffer** buffer) = 0;
  virtual Result CreateIndexBuffer(uint32_t length, uint32_t usage, Format format, Pool pool, IndexBuffer** buffer) = 0;
  virtual Result CreateRenderTarget(uint32_t width, uint32_t height, Format format, MultiSampleType multiSample,
                                    bool lockable, Surface** surface) = 0;
  virtual Result CreateDepthStencilSurface(uint32_t width, uint32_t height, Format format,
                                           MultiSampleType multiSample, Surface** surface) = 0;
  virtual Result CreateImageSurface(uint32_t width, uint32_t height, Format format, Surface** surface) = 0;

  // Render targets and viewport.
  virtual Result SetRenderTarget(Surface* renderTarget, Surface* depthStencil) = 0;
  virtual Result GetRenderTarget(Surface** surface) = 0;
  virtual Result GetDepthStencilSurface(Surface** surface) = 0;
  virtual Result SetViewport(const Viewport* viewport) = 0;
  virtual Result GetViewport(Viewport* viewport) = 0;

  // States.
  virtual Result SetTransform(TransformState state, const Matrix* matrix) = 0;
  virtual Result GetTransform(TransformState state, Matrix* matrix) = 0;
  virtual Result MultiplyTransform(TransformState state, const Matrix* matrix) = 0;
  virtual Result SetMaterial(const Material* material) = 0;
  virtual Result GetMaterial(Material* material) = 0;
  virtual Result SetLight(uint32_t index, const Light* light) = 0;
  virtual Result GetLight(uint32_t index, Light* light) = 0;
  virtual Result LightEnable(uint32_t index, bool enable) = 0;
  virtual Result GetLightEnable(uint32_t index, bool* enable) = 0;
  virtual Result SetClipPlane(uint32_t index, const float* plane) = 0;
  virtual Result GetClipPlane(uint32_t index, float* plane) = 0;
  virtual Result SetRenderState(RenderState state, uint32_t value) = 0;
  virtual Result GetRenderState(RenderState state, uint32_t* value) = 0;
  virtual Result SetTexture(uint32_t stage, BaseTexture* texture) = 0;
  virtual Result GetTexture(uint32_t stage, BaseTexture** texture) = 0;
  virtual Result SetTextureStageState(uint32_t stage, TextureStageStateType type, uint32_t value) = 0;
  virtual Result GetTextureStageState(uint32_t stage, TextureStageStateType type, uint32_t* value) = 0;
  virtual Result ValidateDevice(uint32_t* numPasses) = 0;

  // State blocks: a block holds exactly the states set between Begin and End.
  virtual Result BeginStateBlock() = 0;
  virtual Result EndStateBlock(uint32_t* token) = 0;
  virtual Result ApplyStateBlock(uint32_t token) = 0;
  virtual Result CaptureStateBlock(uint32_t token) = 0;
  virtual Result DeleteStateBlock(uint32_t token) = 0;

  // Vertex input and drawing.
  virtual Result SetVertexShader(uint32_t handle) = 0;  // a vertex format code or a shader handle
  virtual Result GetVertexShader(uint32_t* handle) = 0;
  virtual Result SetPixelShader(uint32_t handle) = 0;
  virtual Result GetPixelShader(uint32_t* handle) = 0;
  virtual Result CreateVertexShader(const uint32_t* declaration, const uint32_t* function, uint32_t* handle,
                                    uint32_t usage) = 0;
  virtual Result DeleteVertexShader(uint32_t handle) = 0;
  virtual Result CreatePixelShader(const uint32_t* function, uint32_t* handle) = 0;
  virtual Result DeletePixelShader(uint32_t handle) = 0;
  virtual Result SetVertexShaderConstant(uint32_t reg, const void* data, uint32_t count) = 0;
  virtual Result SetPixelShaderConstant(uint32_t reg, const void* data, uint32_t count) = 0;
  virtual Result SetStreamSource(uint32_t stream, VertexBuffer* buffer, uint32_t stride) = 0;
  virtual Result GetStreamSource(uint32_t stream, VertexBuffer** buffer, uint32_t* stride) = 0;
  virtual Result SetIndices(IndexBuffer* buffer, uint32_t baseVertexIndex) = 0;
  virtual Result GetIndices(IndexBuffer** buffer, uint32_t* baseVertexIndex) = 0;
  virtual Result DrawPrimitive(PrimitiveType type, uint32_t startVertex, uint32_t primitiveCount) = 0;
  virtual Result DrawIndexedPrimitive(PrimitiveType type, uint32_t minIndex, uint32_t numVertices,
                                      uint32_t startIndex, uint32_t primitiveCount) = 0;
  virtual Result DrawPrimitiveUP(PrimitiveType type, uint32_t primitiveCount, const void* vertexData,
                                 uint32_t stride) = 0;
  virtual Result DrawIndexedPrimitiveUP(PrimitiveType type, uint32_t minIndex, uint32_t numVertices,
                                        uint32_t primitiveCount, const void* indexData, Format indexFormat,
                                        const void* vertexData, uint32_t stride) = 0;

  // Test hook: the device becomes lost, as when a full-screen window loses focus; it is
  // "not reset" at the next TestCooperativeLevel and usable again after Reset.
  virtual void SimulateDeviceLoss() = 0;
};

class Direct3D : public Unknown {
 public:
  virtual uint32_t GetAdapterCount() = 0;
  virtual Result GetAdapterIdentifier(uint32_t adapter, uint32_t flags, AdapterIdentifier* identifier) = 0;
  virtual uint32_t GetAdapterModeCount(uint32_t adapter) = 0;
  virtual Result EnumAdapterModes(uint32_t adapter, uint32_t mode, DisplayMode* displayMode) = 0;
  virtual Result GetAdapterDisplayMode(uint32_t adapter, DisplayMode* mode) = 0;
  virtual Result CheckDeviceType(uint32_t adapter, DevType type, Format displayFormat, Format backBufferFormat,
                                 bool windowed) = 0;
  virtual Result CheckDeviceFormat(uint32_t adapter, DevType type, Format adapterFormat, uint32_t usage,
                                   ResourceType resourceType, Format checkFormat) = 0;
  virtual Result CheckDeviceMultiSampleType(uint32_t adapter, DevType type, Format surfaceFormat, bool windowed,
                                            MultiSampleType multiSample) = 0;
  virtual Result CheckDepthStencilMatch(uint32_t adapter, DevType type, Format adapterFormat,
                                        Format renderTargetFormat, Format depthStencilFormat) = 0;
  virtual Result GetDeviceCaps(uint32_t adapter, DevType type, Caps* caps) = 0;
  virtual Result CreateDevice(uint32_t adapter, DevType type, os::Window* focusWindow, uint32_t behaviorFlags,
                              PresentParameters* params, Device** device) = 0;
};

// Whether a shader function held in memory of `count` tokens is well formed and ends inside
// that memory. CreateVertexShader and CreatePixelShader read a function up to its end token
// without knowing its length, so callers holding file data check it first. Defined by the
// back end.
bool ValidateShaderFunction(const uint32_t* tokens, size_t count);

// The Direct3D object, or nullptr when no graphics back end can start. Defined by the back end.
Direct3D* Direct3DCreate8(uint32_t sdkVersion);

// Lowers the capabilities every Direct3D object and device reports from now on (tests use
// it to reach fallback paths); an empty function restores the full set. The device honours
// the lowered record: ValidateDevice and the format checks follow it.
void SetCapsFilter(std::function<void(Caps&)> filter);
void ApplyCapsFilter(Caps& caps);

}  // namespace gfx
