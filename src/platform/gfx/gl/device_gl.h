#pragma once
// The OpenGL device.
#include <SDL2/SDL.h>

#include <map>
#include <unordered_map>

#include "platform/gfx/gl/backend.h"
#include "platform/gfx/gl/gl_state.h"
#include "platform/gfx/gl/shader_ps.h"

namespace gfx::gl {

class DeviceGL final : public Device {
 public:
  DeviceGL(Direct3DGL* d3d, SDL_Window* window, SDL_GLContext context, const PresentParameters& params,
           uint32_t behaviorFlags, DevType type);
  ~DeviceGL() override;
  bool Initialise();

  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override;

  Result TestCooperativeLevel() override;
  uint32_t GetAvailableTextureMem() override { return 256u << 20; }
  Result GetDirect3D(Direct3D** d3d) override;
  Result GetDeviceCaps(Caps* caps) override;
  Result GetDisplayMode(DisplayMode* mode) override;
  Result Reset(PresentParameters* params) override;
  Result Present(const Rect* source, const Rect* dest, os::Window* destWindow, const void* dirtyRegion) override;
  Result GetBackBuffer(uint32_t index, uint32_t type, Surface** surface) override;
  Result BeginScene() override;
  Result EndScene() override;
  Result Clear(uint32_t count, const Rect* rects, uint32_t flags, Color color, float z, uint32_t stencil) override;
  Result GetFrontBuffer(Surface* dest) override;
  Result GetFrontBufferAsync(Surface* dest) override;

  Result CreateTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage, Format format, Pool pool,
                       Texture** texture) override;
  Result CreateCubeTexture(uint32_t edge, uint32_t levels, uint32_t usage, Format format, Pool pool,
                           CubeTexture** texture) override;
  Result CreateVertexBuffer(uint32_t length, uint32_t usage, uint32_t fvf, Pool pool, VertexBuffer** buffer) override;
  Result CreateIndexBuffer(uint32_t length, uint32_t usage, Format format, Pool pool, IndexBuffer** buffer) override;
  Result CreateRenderTarget(uint32_t width, uint32_t height, Format format, MultiSampleType multiSample,
                            bool lockable, Surface** surface) override;
  Result CreateDepthStencilSurface(uint32_t width, uint32_t height, Format format, MultiSampleType multiSample,
                                   Surface** surface) override;
  Result CreateImageSurface(uint32_t width, uint32_t height, Format format, Surface** surface) override;

  Result SetRenderTarget(Surface* renderTarget, Surface* depthStencil) override;
  Result GetRenderTarget(Surface** surface) override;
  Result GetDepthStencilSurface(Surface** surface) override;
  Result SetViewport(const Viewport* viewport) override;
  Result GetViewport(Viewport* viewport) override;

  Result SetTransform(TransformState state, const Matrix* matrix) override;
  Result GetTransform(TransformState state, Matrix* matrix) override;
  Result MultiplyTransform(TransformState state, const Matrix* matrix) override;
  Result SetMaterial(const Material* material) override;
  Result GetMaterial(Material* material) override;
  Result SetLight(uint32_t index, const Light* light) override;
  Result GetLight(uint32_t index, Light* light) override;
  Result LightEnable(uint32_t index, bool enable) override;
  Result GetLightEnable(uint32_t index, bool* enable) override;
  Result SetClipPlane(uint32_t index, const float* plane) override;
  Result GetClipPlane(uint32_t index, float* plane) override;
  Result SetRenderState(RenderState state, uint32_t value) override;
  Result GetRenderState(RenderState state, uint32_t* value) override;
  Result SetTexture(uint32_t stage, BaseTexture* texture) override;
  Result GetTexture(uint32_t stage, BaseTexture** texture) override;
  Result SetTextureStageState(uint32_t stage, TextureStageStateType type, uint32_t value) override;
  Result GetTextureStageState(uint32_t stage, TextureStageStateType type, uint32_t* value) override;
  Result ValidateDevice(uint32_t* numPasses) override;

  Result BeginStateBlock() override;
  Result EndStateBlock(uint32_t* token) override;
  Result ApplyStateBlock(uint32_t token) override;
  Result CaptureStateBlock(uint32_t token) override;
  Result DeleteStateBlock(uint32_t token) override;

  Result SetVertexShader(uint32_t handle) override;
  Result GetVertexShader(uint32_t* handle) override;
  Result SetPixelShader(uint32_t handle) override;
  Result GetPixelShader(uint32_t* handle) override;
  Result CreateVertexShader(const uint32_t* declaration, const uint32_t* function, uint32_t* handle,
                            uint32_t usage) override;
  Result DeleteVertexShader(uint32_t handle) override;
  Result CreatePixelShader(const uint32_t* function, uint32_t* handle) override;
  Result DeletePixelShader(uint32_t handle) override;
  Result SetVertexShaderConstant(uint32_t reg, const void* data, uint32_t count) override;
  Result SetPixelShaderConstant(uint32_t reg, const void* data, uint32_t count) override;
  Result SetStreamSource(uint32_t stream, VertexBuffer* buffer, uint32_t stride) override;
  Result GetStreamSource(uint32_t stream, VertexBuffer** buffer, uint32_t* stride) override;
  Result SetIndices(IndexBuffer* buffer, uint32_t baseVertexIndex) override;
  Result GetIndices(IndexBuffer** buffer, uint32_t* baseVertexIndex) override;
  Result DrawPrimitive(PrimitiveType type, uint32_t startVertex, uint32_t primitiveCount) override;
  Result DrawIndexedPrimitive(PrimitiveType type, uint32_t minIndex, uint32_t numVertices, uint32_t startIndex,
                              uint32_t primitiveCount) override;
  Result DrawPrimitiveUP(PrimitiveType type, uint32_t primitiveCount, const void* vertexData,
                         uint32_t stride) override;
  Result DrawIndexedPrimitiveUP(PrimitiveType type, uint32_t minIndex, uint32_t numVertices, uint32_t primitiveCount,
                                const void* indexData, Format indexFormat, const void* vertexData,
                                uint32_t stride) override;
  void SimulateDeviceLoss() override;

  // Used by resources.
  void Register(DeviceChild* child) { children_.insert(child); }
  void Unregister(DeviceChild* child) { children_.erase(child); }
  void MakeCurrent();
  GLuint ReadFramebuffer() const { return readFbo_; }
  // Reads a render-target surface as A8R8G8B8 rows, top row first.
  void ReadSurface(SurfaceGL* surface, std::vector<uint32_t>& pixels);
  // Drops GL bindings of a texture or buffer that is about to be deleted.
  void ForgetTexture(GLuint texture);
  void ForgetBuffer(GLuint buffer);
  // The GL state the device has set; resources bind through it too.
  GlState& Gl() { return gl_; }
  const Caps& DeviceCaps() const { return caps_; }
  size_t ProgramCount() const { return programs_.Size(); }
  // Draw calls, state-block applications and changes of program since the device was made.
  size_t drawCount = 0;
  size_t stateBlockApplyCount = 0;
  size_t programSwitchCount = 0;
  // Fragment counting for profiles: a query kept open over all drawing, read and reopened
  // by FragmentCount (which waits for the drawing so far). False when the driver cannot count.
  bool CountFragments(bool on);
  bool CountingFragments() const { return fragmentQuery_ != 0; }
  uint64_t FragmentCount();
  // Someone else drew on the context: nothing the device set can be assumed to hold.
  void ForgetGlState();

 private:
  bool CreateBackBuffer();
  void ApplyGlState();
  void BindRenderTargets();
  Result PrepareDraw(uint32_t fvf, GLuint vertexBuffer, uintptr_t vertexOffset, uint32_t stride);
  void SetupAttributes(uint32_t fvf, GLuint vertexBuffer, uintptr_t vertexOffset, uint32_t stride);
  void UpdateSamplers();
  uint32_t FvfInUse() const;
  bool IsLostForDrawing() const { return lost_ || notReset_; }
  uintptr_t Stream(const void* data, size_t bytes);  // copies into the streaming buffer
  void ReserveStream(size_t bytes);                  // room for that many bytes at the stream offset
  void ResetViewportToTarget();
  void ClearNewTarget(SurfaceGL* surface);
  void MarkDirty(uint32_t bits) { dirty_ |= bits; }

  // Programmable vertex shaders by handle (odd numbers: vertex formats are always even).
  struct VertexShaderGL {
    VertexDeclaration declaration;
    TranslatedVertexShader function;
    uint32_t fixedFunctionFvf = 0;  // a declaration-only shader: the equivalent vertex format
  };
  static bool IsShaderHandle(uint32_t handle) { return (handle & 1) != 0; }
  void SetupShaderAttributes(const VertexShaderGL& shader, uint32_t handle, GLuint buffer, uintptr_t offset,
                             uint32_t stride);
  std::map<uint32_t, VertexShaderGL> vertexShaders_;
  uint32_t nextVertexShader_ = 1;
  std::map<uint32_t, TranslatedPixelShader> pixelShaders_;
  uint32_t nextPixelShader_ = 1;

  uint32_t refs_ = 1;
  Direct3DGL* d3d_;
  SDL_Window* window_;
  SDL_GLContext context_;
  PresentParameters params_;
  uint32_t behaviorFlags_;
  DevType type_;
  Caps caps_;

  StateModel state_;
  GlState gl_;
  std::unique_ptr<StateBlock> recording_;
  std::unordered_map<uint32_t, std::unique_ptr<StateBlock>> blocks_;
  // Writes of render and stage states so far, and the block applied last if it holds only
  // such states (0: none) with the count at that time: applied again with no write since,
  // it would change nothing.
  uint64_t stateWrites_ = 0, statesBlockWrites_ = 0;
  uint32_t statesBlock_ = 0;
  uint32_t nextBlock_ = 1;
  uint32_t dirty_ = kDirtyAll;

  std::set<DeviceChild*> children_;
  Ref<SurfaceGL> backBuffer_;
  Ref<SurfaceGL> autoDepth_;
  Ref<SurfaceGL> renderTarget_;
  Ref<SurfaceGL> depthStencil_;
  // The last presented picture. Present hands the back buffer's texture over to it and takes
  // the old one in return, so presenting copies nothing; the back buffer, which keeps what was
  // presented, is then stale until that picture is copied back, which waits until something
  // reads or draws on it (RestoreBackBuffer) and is skipped when a Clear covers it whole.
  GLuint frontTexture_ = 0;
  bool backStale_ = false;
  GLuint drawFbo_ = 0, readFbo_ = 0, frontFbo_ = 0;
  bool targetsDirty_ = true;
  GLuint vao_ = 0;
  GLuint streamBuffer_ = 0;
  size_t streamSize_ = 0, streamOffset_ = 0;
  GLuint samplers_[kMaxStages] = {};
  bool samplerCompare_[kMaxStages] = {};
  GLenum samplerMin_[kMaxStages] = {};      // minification filter the stage's states ask for
  GLenum samplerMag_[kMaxStages] = {};      // magnification filter they ask for
  GLenum samplerMagSet_[kMaxStages] = {};   // and the one the sampler holds
  GLenum samplerMinSet_[kMaxStages] = {};   // and the one the sampler holds
  // Lowest level of detail each sampler holds (MAXMIPLEVEL); GL's default leaves it open.
  static constexpr float kGlDefaultMinLod = -1000.0f;
  float samplerMinLod_[kMaxStages] = {kGlDefaultMinLod, kGlDefaultMinLod, kGlDefaultMinLod, kGlDefaultMinLod,
                                      kGlDefaultMinLod, kGlDefaultMinLod, kGlDefaultMinLod, kGlDefaultMinLod};
  GLenum samplerMipless_[kMaxStages] = {};  // its equal without mipmaps, 0 where that would differ
  float depthUnits_[kMaxStages] = {};  // largest stored value of a bound depth texture's format
  FfpCache programs_;
  // The program of the last draw and what it was chosen from.
  FfpProgram* program_ = nullptr;
  struct ProgramInputs {
    uint32_t handle, fvf, pixelShader, unused = 0;  // no padding: compared as bytes
    uint64_t projection;  // stamp: table fog's key reads the projection
    TexKind kinds[kMaxStages];
  };
  ProgramInputs programInputs_{};
  static constexpr uint32_t kProgramKeyDirty = kDirtyRenderStates | kDirtyTextures | kDirtyShaders | ~0xFFFFu;
  GLuint lastProgram_ = 0;  // GL name last put in use, to count switches
  GLuint fragmentQuery_ = 0;
  GLenum fragmentQueryTarget_ = 0;
  uint64_t fragmentCount_ = 0;
  // Stamps of the uniforms' inputs (see UniformGroup), from one counter so none repeats.
  uint64_t stamps_[kUniformGroups] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  uint64_t lastStamp_ = 1;
  void Touch(UniformGroup group) { stamps_[group] = ++lastStamp_; }
  void TouchAll() {
    for (uint32_t g = 0; g < kUniformGroups; ++g) Touch(UniformGroup(g));
    for (uint64_t& stamp : worldStamps_) stamp = lastStamp_;
  }
  void TouchTransform(TransformState state);
  void TouchStates(uint32_t dirtyBits);  // the groups a state block's changes reach
  // Sends the program the uniforms whose inputs changed since it last drew.
  void UploadUniforms(FfpProgram& program);
  // View-space blend matrices and their normal matrices, kept between draws: each is
  // computed again only when its world matrix or the view changed.
  Matrix worldView_[kMaxBlendMatrices], normalMatrix_[kMaxBlendMatrices];
  uint64_t worldStamps_[kMaxBlendMatrices] = {1, 1, 1, 1};
  uint64_t worldViewFor_[kMaxBlendMatrices][2] = {};  // the world and view stamps they hold
  // Attribute setup last used, so unchanged draws skip it.
  uint32_t boundFvf_ = ~0u;
  GLuint boundBuffer_ = ~0u;
  uintptr_t boundOffset_ = ~uintptr_t(0);
  uint32_t boundStride_ = ~0u;
  // The vertex size of the format drawn last (FvfSize), for the stride check of every draw.
  uint32_t sizedFvf_ = ~0u, sizedFvfBytes_ = 0;
  bool inScene_ = false;
  bool WindowAway();
  bool lost_ = false, notReset_ = false, simulatedLoss_ = false;
  bool hadFocus_ = false;
  bool windowShown_ = true;  // false for SDL's offscreen driver: Present copies nothing to the window
  // Presents keep to the display's refresh (windowed too) unless the presentation interval
  // is IMMEDIATE. Where the driver takes no swap interval, Present waits by itself:
  // framePeriod_ is then one refresh in performance-counter ticks (0 when not pacing).
  void SetUpPresentation();
  void PacePresent();
  // Copies the last presented picture back into a stale back buffer.
  void RestoreBackBuffer();
  uint64_t framePeriod_ = 0;
  uint64_t nextPresent_ = 0;
  bool xrgbTarget_ = false;  // current target has no alpha channel: alpha writes are masked
};

}  // namespace gfx::gl
