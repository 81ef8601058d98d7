/*
 * Manages the back buffer as entry 0, further render-target textures chosen by type code, and an
 * environment cube map. SetTargetType and SetEnvMapSize build the surfaces, with depth surfaces
 * shared between users of equal size. In a frame, BeginFrame arms the pending clears, Select
 * switches target and carries them out, and BindTexture feeds a finished target back as a texture.
 * Around a device reset, ReleaseDeviceObjects must come first and RestoreDeviceObjects after;
 * sizes and types survive in between. The texture library is refreshed whenever target textures
 * come or go.
 */
#include "resources/target.h"

#include <algorithm>
#include <vector>

#include "datastore/data_files.h"
#include "platform/d3dx/texture.h"
#include "display/display_setup.h"
#include "resources/texture_library.h"

using namespace gfx;

namespace {

Target* g_target = nullptr;

int GetInt(const KeyValueRecord& record, const std::string& key) {
  int32_t value = 0;
  record.GetBytes(key, &value, sizeof value);
  return value;
}

void SetInt(KeyValueRecord& record, const std::string& key, int32_t value) {
  record.SetBytes(key, &value, sizeof value);
}

// Size of a target type; false for "no target". Types 5 to 7 follow the back buffer.
bool TypeSize(int type, uint32_t bbWidth, uint32_t bbHeight, uint32_t& width, uint32_t& height, bool& screen) {
  screen = false;
  switch (type) {
    case 1: width = height = 128; return true;
    case 2: width = height = 256; return true;
    case 3: width = height = 512; return true;
    case 4: width = height = 1024; return true;
    case 5: width = bbWidth; height = bbHeight; break;
    // With a 1024 x 768 back buffer, type 6 gives 512 x 384 and type 7 gives 256 x 192; odd sizes
    // round down.
    case 6: width = bbWidth >> 1; height = bbHeight >> 1; break;
    case 7: width = bbWidth >> 2; height = bbHeight >> 2; break;
    default: return false;
  }
  screen = true;
  return true;
}

}  // namespace

Target* Target::Instance() { return g_target; }

Target* Target::CreateInstance(DataFiles& files) {
  if (!g_target) g_target = new Target(files);
  return g_target;
}

void Target::DestroyInstance() {
  delete g_target;
  g_target = nullptr;
}

Target::Target(DataFiles& files) {
  const PresentParameters& pp = gDisplaySetup->presentParams;
  // Entry 0 must exist before TakeBackBuffer, which writes into it.
  entries.resize(1);
  TargetEntry& back = entries[0];
  TakeBackBuffer();
  back.width = pp.BackBufferWidth;
  back.height = pp.BackBufferHeight;
  back.format = pp.BackBufferFormat;
  back.depthFormat = pp.AutoDepthStencilFormat;

  std::vector<uint8_t> bytes;
  files.Take("targets.bin", bytes);
  Unpack(std::string(bytes.begin(), bytes.end()));
  // Whatever the file says for target 0, it follows the back buffer.
  types[0] = 5;

  back.viewport.X = 0;
  back.viewport.Width = pp.BackBufferWidth;
  // At 1024 x 768 the wide picture is 1024 * 9 / 16 = 576 lines high and starts at Y = (768 - 576)
  // / 2 = 96. The minimum keeps it inside a back buffer that is already wider than 16:9.
  back.viewport.Height = cinemascope ? std::min(pp.BackBufferWidth * 9 / 16, pp.BackBufferHeight) : pp.BackBufferHeight;
  back.viewport.Y = (pp.BackBufferHeight - back.viewport.Height) / 2;
  back.viewport.MinZ = 0.0f;
  back.viewport.MaxZ = 1.0f;
  // Must be set before the loop below, because SetTargetType reads it for the viewports of
  // screen-sized targets.
  letterbox = cinemascope != 0;

  // Growing entries here can invalidate the reference back, so its last use has to come before
  // this loop.
  for (unsigned i = 1; i < kMaxEntries; ++i) SetTargetType(i, types[i]);
  SetEnvMapSize(envmap_size);

  gDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
}

Target::~Target() {
  if (g_target == this) g_target = nullptr;
  // Nothing released may stay bound.
  MakeBackBufferCurrent();
  UnbindTextures();
  entries.clear();
  ReleaseCubeMap();
  depthSurfaces.clear();
  RefreshTextureLibrary();
}

std::string Target::Pack() const {
  KeyValueRecord record;
  record.Set("Type", "Targets");
  SetInt(record, "cinemascope", cinemascope);
  SetInt(record, "shadow_map_size", shadow_map_size);
  SetInt(record, "envmap_size", envmap_size);
  for (size_t i = 0; i < types.size(); ++i) SetInt(record, "target" + std::to_string(i), types[i]);
  return record.Serialize();
}

// A record of another type changes nothing. Targets are read from target0 up to the first missing
// number, so a gap hides those behind it; types beyond the last one read keep their values.
void Target::Unpack(const std::string& text) {
  const KeyValueRecord record(text);
  if (record.Get("Type") != "Targets") return;
  cinemascope = GetInt(record, "cinemascope");
  shadow_map_size = GetInt(record, "shadow_map_size");
  envmap_size = GetInt(record, "envmap_size");
  for (size_t i = 0;; ++i) {
    const std::string key = "target" + std::to_string(i);
    if (!record.Has(key)) break;
    if (i >= types.size()) types.resize(i + 1, 0);
    types[i] = GetInt(record, key);
  }
}

void Target::TakeBackBuffer() {
  TargetEntry& back = entries[0];
  gDevice->GetRenderTarget(back.colorSurface.Out());
  gDevice->GetDepthStencilSurface(back.depthSurface.Out());
}

// The stages keep what they were given; a released target must not live on there.
void Target::UnbindTextures() {
  for (uint32_t stage = 0; stage < kMaxStages; ++stage) {
    // GetTexture adds a reference, which this Ref gives up again at the end of each pass.
    Ref<BaseTexture> bound;
    gDevice->GetTexture(stage, bound.Out());
    if (!bound) continue;
    bool ours = bound.Get() == cubeMap.texture.Get();
    for (const TargetEntry& entry : entries) ours = ours || (entry.texture && bound.Get() == entry.texture.Get());
    if (ours) gDevice->SetTexture(stage, nullptr);
  }
}

void Target::MakeBackBufferCurrent() {
  if (entries.empty() || !entries[0].colorSurface) return;
  gDevice->SetRenderTarget(entries[0].colorSurface.Get(), entries[0].depthSurface.Get());
  current = 0;
}

void Target::SetTargetType(unsigned index, int type) {
  if (index < 1 || index >= kMaxEntries) return;
  // Stored before the type is checked, so "no target" is remembered too and RestoreDeviceObjects
  // won't bring the old one back.
  if (index < types.size()) types[index] = type;
  if (index < entries.size()) {
    TargetEntry& entry = entries[index];
    if (entry.colorSurface || entry.texture || entry.depthSurface) {
      // The old surfaces must be neither the render target nor bound to a stage when their
      // references are dropped.
      MakeBackBufferCurrent();
      UnbindTextures();
      entry.colorSurface = nullptr;
      entry.depthSurface = nullptr;
      entry.texture = nullptr;
      RefreshTextureLibrary();
    }
  }

  const PresentParameters& pp = gDisplaySetup->presentParams;
  uint32_t width = 0, height = 0;
  bool screen = false;
  if (!TypeSize(type, pp.BackBufferWidth, pp.BackBufferHeight, width, height, screen)) return;

  // Remembered so a failed creation can undo the growth.
  const size_t count = entries.size();
  // Growing only: re-typing a lower target keeps the higher ones.
  if (entries.size() < index + 1) entries.resize(index + 1);
  TargetEntry& entry = entries[index];
  entry.width = width;
  entry.height = height;
  entry.levels = gDisplaySetup->renderTargetLevels;
  entry.format = pp.BackBufferFormat;
  entry.depthFormat = pp.AutoDepthStencilFormat;
  // May raise the size to what the hardware accepts, for example 1024 x 768 to 1024 x 1024 where
  // powers of two are required. The viewport below keeps the requested size, and GetTexCoordExtent
  // makes up for the difference.
  d3dx::CheckTextureRequirements(gDevice, &entry.width, &entry.height, &entry.levels, D3DUSAGE_RENDERTARGET,
                                 &entry.format, D3DPOOL_DEFAULT);

  entry.viewport.X = 0;
  entry.viewport.Y = 0;
  entry.viewport.Width = width;
  // A letterboxed 512 x 384 target draws into 512 * 9 / 16 = 288 lines; fixed-size targets use
  // their full height.
  entry.viewport.Height = std::min(letterbox && screen ? width * 9 / 16 : height, height);
  entry.viewport.MinZ = 0.0f;
  entry.viewport.MaxZ = 1.0f;

  if (!CreateSurfaces(entry)) {
    entries.resize(count);
    // An entry that stays (below a higher one) is empty.
    if (index < entries.size()) entries[index] = TargetEntry{};
  }
  RefreshTextureLibrary();
}

// All or nothing: a failure drops whatever was obtained so far. An entry that already holds a
// surface or texture is left as it is and counts as success.
bool Target::CreateSurfaces(TargetEntry& entry) {
  if (entry.colorSurface || entry.depthSurface || entry.texture) return true;
  Result r = gDevice->CreateTexture(entry.width, entry.height, entry.levels, D3DUSAGE_RENDERTARGET, entry.format,
                                     D3DPOOL_DEFAULT, entry.texture.Out());
  if (Failed(r)) {
    ReportDeviceError("CreateTexture", r);
    return false;
  }
  r = entry.texture->GetSurfaceLevel(0, entry.colorSurface.Out());
  if (Failed(r)) {
    ReportDeviceError("GetSurfaceLevel", r);
    entry.colorSurface = nullptr;
    entry.texture = nullptr;
    return false;
  }
  entry.depthSurface = Ref<Surface>(SharedDepthSurface(entry.width, entry.height));
  if (!entry.depthSurface) {
    entry.colorSurface = nullptr;
    entry.texture = nullptr;
    return false;
  }

  // A new target starts black.
  Ref<Surface> oldColor, oldDepth;
  // Creation can happen while another target is in use, so the bound pair is saved here and put
  // back after the clear.
  gDevice->GetRenderTarget(oldColor.Out());
  gDevice->GetDepthStencilSurface(oldDepth.Out());
  r = gDevice->SetRenderTarget(entry.colorSurface.Get(), entry.depthSurface.Get());
  if (Failed(r))
    ReportDeviceError("SetRenderTarget", r);
  else
    gDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
  gDevice->SetRenderTarget(oldColor.Get(), oldDepth.Get());
  return true;
}

// Finds or creates the depth surface for exactly this size. Targets of equal size get the same
// one, so drawing into one overwrites the depth left by another; clear Z when switching if that
// matters. A failed creation adds nothing to the list, so the next request tries again.
Surface* Target::SharedDepthSurface(uint32_t width, uint32_t height) {
  for (const DepthSurface& d : depthSurfaces)
    if (d.width == width && d.height == height) return d.surface.Get();
  DepthSurface d;
  const Result r = gDevice->CreateDepthStencilSurface(width, height, gDisplaySetup->presentParams.AutoDepthStencilFormat,
                                                       D3DMULTISAMPLE_NONE, d.surface.Out());
  if (Failed(r)) {
    ReportDeviceError("CreateDepthStencilSurface", r);
    return nullptr;
  }
  d.width = width;
  d.height = height;
  depthSurfaces.push_back(d);
  return depthSurfaces.back().surface.Get();
}

void Target::SetEnvMapSize(int code) {
  envmap_size = code;
  // Done before the code is looked at, so an unlisted code such as 0 simply removes the cube map.
  ReleaseCubeMap();
  uint32_t size = 0;
  switch (code) {
    case 1: size = 64; break;
    case 2: size = 128; break;
    case 3: size = 256; break;
    case 4: size = 512; break;
    default: return;
  }
  cubeMap.size = size;
  cubeMap.levels = gDisplaySetup->renderTargetLevels;
  cubeMap.format = gDisplaySetup->presentParams.BackBufferFormat;
  d3dx::CheckCubeTextureRequirements(gDevice, &cubeMap.size, &cubeMap.levels, D3DUSAGE_RENDERTARGET, &cubeMap.format,
                                     D3DPOOL_DEFAULT);
  CreateCubeMap();
}

void Target::CreateCubeMap() {
  if (cubeMap.texture) return;
  Result r = gDevice->CreateCubeTexture(cubeMap.size, cubeMap.levels, D3DUSAGE_RENDERTARGET, cubeMap.format,
                                         D3DPOOL_DEFAULT, cubeMap.texture.Out());
  if (Failed(r)) {
    ReportDeviceError("CreateCubeTexture", r);
    return;
  }
  for (uint32_t face = 0; face < 6; ++face) {
    r = cubeMap.texture->GetCubeMapSurface(face, 0, cubeMap.faces[face].Out());
    if (Failed(r)) {
      ReportDeviceError("GetCubeMapSurface", r);
      // A face that can't be fetched stays null while the cube map is kept; a missing depth
      // surface discards the whole cube map.
      cubeMap.faces[face] = nullptr;
    }
  }
  cubeMap.depthSurface = Ref<Surface>(SharedDepthSurface(cubeMap.size, cubeMap.size));
  if (!cubeMap.depthSurface) ReleaseCubeMap();
}

void Target::ReleaseCubeMap() {
  for (auto& face : cubeMap.faces) face = nullptr;
  cubeMap.depthSurface = nullptr;
  cubeMap.texture = nullptr;
}

// Makes an entry current and opens a scene on it. With clearMode 1 a pending colour clear is
// carried out, 0 cancels it because the caller will overwrite the picture, and 2 leaves it pending
// for a later Select. Returns false for an entry without a colour surface, before any state has
// changed.
bool Target::Select(unsigned index, bool clearZ, bool clearStencil, int clearMode, Color clearColor) {
  if (index >= entries.size() || !entries[index].colorSurface) return false;
  TargetEntry& entry = entries[index];
  // Under a stencil mask an overwrite reaches only the masked pixels; the rest would keep
  // whatever the target held before, so the pending clear is done as when drawing over.
  if (clearMode == 0 && gDisplaySetup->stencilMaskActive) clearMode = 1;
  // The render target is changed between scenes; EnsureScene at the end opens the next one.
  if (gDisplaySetup->inScene) {
    gDevice->EndScene();
    gDisplaySetup->inScene = false;
  }
  if (index != current) {
    const Result r = gDevice->SetRenderTarget(entry.colorSurface.Get(), entry.depthSurface.Get());
    if (Failed(r)) ReportDeviceError("SetRenderTarget", r);
  }
  const Viewport& vp = entry.viewport;
  if (entry.clearPending && index == 0 && vp.Y > 0) {
    // Clears are clipped to the viewport, so the bands need the whole back buffer open.
    const Viewport whole{0, 0, entry.width, entry.height, 0.0f, 1.0f};
    gDevice->SetViewport(&whole);
    const Rect bands[2] = {
        {int32_t(vp.X), 0, int32_t(vp.X + vp.Width), int32_t(vp.Y)},
        {int32_t(vp.X), int32_t(vp.Y + vp.Height), int32_t(vp.X + vp.Width), int32_t(entry.height)},
    };
    gDevice->Clear(2, bands, D3DCLEAR_TARGET, 0, 1.0f, 0);
  }
  gDevice->SetViewport(&vp);
  uint32_t flags = 0;
  if (clearZ) flags |= D3DCLEAR_ZBUFFER;
  if (clearStencil) flags |= D3DCLEAR_STENCIL;
  if (entry.clearPending && clearMode == 1) flags |= D3DCLEAR_TARGET;
  if (flags) {
    const Rect area{int32_t(vp.X), int32_t(vp.Y), int32_t(vp.X + vp.Width), int32_t(vp.Y + vp.Height)};
    gDevice->Clear(1, &area, flags, clearColor, 1.0f, 0);
  }
  if (clearMode != 2) entry.clearPending = false;
  current = index;
  return gDisplaySetup->EnsureScene();
}

// Draws into surfaces outside the entries, such as cube map faces; call is just the label for the
// error report. The result tells whether the target was set, not whether the scene opened.
bool Target::SelectSurfaces(Surface* color, Surface* depth, const char* call) {
  if (gDisplaySetup->inScene) {
    gDevice->EndScene();
    gDisplaySetup->inScene = false;
  }
  const Result r = gDevice->SetRenderTarget(color, depth);
  if (Failed(r)) ReportDeviceError(call, r);
  // One past the last entry matches none of them, so the next Select doesn't skip SetRenderTarget.
  current = unsigned(entries.size());
  gDisplaySetup->EnsureScene();
  return Succeeded(r);
}

void Target::BindTexture(uint32_t stage, unsigned index) {
  if (index >= entries.size() || !entries[index].texture) return;
  gDevice->SetTexture(stage, entries[index].texture.Get());
}

// Without a cube map this empties the stage, whereas BindTexture leaves the stage alone when it
// has no texture.
void Target::BindCubeMap(uint32_t stage) { gDevice->SetTexture(stage, cubeMap.texture.Get()); }

// Gives the part of the texture the viewport fills: 576 lines in a texture 1024 high give v =
// 0.5625. Unknown or empty entries give 1, 1.
void Target::GetTexCoordExtent(unsigned index, float& u, float& v) const {
  u = v = 1.0f;
  if (index >= entries.size() || !entries[index].width || !entries[index].height) return;
  const TargetEntry& entry = entries[index];
  u = float(entry.viewport.Width) / float(entry.width);
  v = float(entry.viewport.Height) / float(entry.height);
}

const TargetEntry* Target::GetEntry(unsigned index) const {
  return index < entries.size() ? &entries[index] : nullptr;
}

void Target::BeginFrame() {
  for (TargetEntry& entry : entries) entry.clearPending = entry.clear;
}

// Takes effect at the next BeginFrame, which copies the flag into clearPending.
void Target::SetEnabledClear(unsigned index, bool enabled) {
  if (index < entries.size()) entries[index].clear = enabled;
}

// A reset fails while default-pool surfaces are still referenced, so even the back buffer's
// references go. Sizes, formats and types stay for RestoreDeviceObjects.
void Target::ReleaseDeviceObjects() {
  MakeBackBufferCurrent();
  UnbindTextures();
  for (TargetEntry& entry : entries) {
    entry.colorSurface = nullptr;
    entry.texture = nullptr;
    entry.depthSurface = nullptr;
  }
  ReleaseCubeMap();
  depthSurfaces.clear();
  RefreshTextureLibrary();
}

void Target::RestoreDeviceObjects() {
  for (unsigned i = 1; i < entries.size(); ++i) {
    uint32_t w, h;
    // The 1 x 1 size is a dummy: the call just tests whether the type names a target, and the
    // surfaces are remade at the size stored in the entry.
    bool screen;
    // Entries without a target (type 0, unknown types, failed creation) have nothing to restore.
    if (i < types.size() && TypeSize(types[i], 1, 1, w, h, screen) && entries[i].width) CreateSurfaces(entries[i]);
  }
  if (envmap_size != 0 && cubeMap.size) CreateCubeMap();
  // CreateSurfaces puts back the target it found, so the device's own back buffer is still bound
  // and can be fetched here.
  TakeBackBuffer();
  current = 0;
  // Clear fails if asked for depth when no depth surface is attached.
  const bool depth = entries[0].depthSurface != nullptr;
  const uint32_t flags = D3DCLEAR_TARGET | (depth ? D3DCLEAR_ZBUFFER : 0);
  gDevice->Clear(0, nullptr, flags, 0, 1.0f, 0);
  // Clearing on both sides of a Present blackens the shown picture as well as the next buffer to
  // be drawn.
  gDevice->Present(nullptr, nullptr, nullptr, nullptr);
  gDevice->Clear(0, nullptr, flags, 0, 1.0f, 0);
  RefreshTextureLibrary();
}

void Target::RefreshTextureLibrary() {
  // Goes through every possible index, not just the existing entries, so the library also hears of
  // targets that have disappeared. The back buffer has no texture and is left out.
  if (TextureLibrary* library = TextureLibrary::Instance())
    for (int i = 1; i < int(kMaxEntries); ++i) library->RefreshTargetTexture(i);
}
