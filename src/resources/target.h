#pragma once
// The render targets effects draw into: the back buffer (index 0), up to four off-screen
// colour targets that double as textures (1 to 4), the depth-stencil surfaces they share,
// and the environment cube map. Configured by "targets.bin".
#include <cstdint>
#include <string>
#include <vector>

#include "datastore/key_value_record.h"
#include "platform/gfx/device.h"

class DataFiles;

struct TargetEntry {
  gfx::Ref<gfx::Surface> colorSurface;  // level 0 of texture, or the back buffer for entry 0
  gfx::Ref<gfx::Surface> depthSurface;  // shared depth-stencil surface of the same size
  gfx::Ref<gfx::Texture> texture;       // null for entry 0
  bool clear = true;                    // clear at the first use in each frame
  bool clearPending = false;
  uint32_t width = 0, height = 0;       // texture size as the device adjusted it
  gfx::Viewport viewport;               // the usable area
  uint32_t levels = 1;
  gfx::Format format = gfx::D3DFMT_UNKNOWN;
  gfx::Format depthFormat = gfx::D3DFMT_UNKNOWN;
};

struct CubeTarget {
  gfx::Ref<gfx::CubeTexture> texture;
  gfx::Ref<gfx::Surface> faces[6];
  gfx::Ref<gfx::Surface> depthSurface;
  uint32_t size = 0;
  uint32_t levels = 1;
  gfx::Format format = gfx::D3DFMT_UNKNOWN;
};

class Target : public SELFPACKING {
 public:
  static constexpr unsigned kMaxEntries = 5;

  // Reads "targets.bin" from the table and creates every target it asks for.
  explicit Target(DataFiles& files);
  ~Target() override;

  // The process-wide instance: created in the first loading stage, destroyed at shutdown.
  static Target* Instance();
  static Target* CreateInstance(DataFiles& files);
  static void DestroyInstance();

  std::string Pack() const override;
  void Unpack(const std::string& text) override;

  // Makes entry index the render target. clearMode 0: overwrite (the pending clear is dropped),
  // 1: draw over (clear at the first use this frame), 2: peek (neither clear nor consume).
  // While a stencil mask is active, mode 0 acts as 1: the caller cannot cover the target.
  // False for a missing or empty entry, or when the scene cannot be opened.
  bool Select(unsigned index, bool clearZ, bool clearStencil, int clearMode, gfx::Color clearColor);
  // Makes arbitrary surfaces current; no entry is current afterwards, so the next Select sets
  // its entry's surfaces again. A failed switch is logged under call and gives false.
  bool SelectSurfaces(gfx::Surface* color, gfx::Surface* depth, const char* call = "SetRenderTarget");
  void BindTexture(uint32_t stage, unsigned index);
  void BindCubeMap(uint32_t stage);
  // Texture coordinates at which the usable area of the entry ends.
  void GetTexCoordExtent(unsigned index, float& u, float& v) const;
  // Null when there is no such entry.
  const TargetEntry* GetEntry(unsigned index) const;
  unsigned EntryCount() const { return unsigned(entries.size()); }
  const CubeTarget& GetCubeMap() const { return cubeMap; }
  // Arms the per-frame clear of every entry.
  void BeginFrame();
  void SetEnabledClear(unsigned index, bool enabled);

  void ReleaseDeviceObjects();
  void RestoreDeviceObjects();
  gfx::Surface* SharedDepthSurface(uint32_t width, uint32_t height);

  void SetTargetType(unsigned index, int type);
  void SetEnvMapSize(int code);

  int ShadowMapSize() const { return shadow_map_size; }
  int Cinemascope() const { return cinemascope; }
  bool Letterbox() const { return letterbox; }
  unsigned Current() const { return current; }
  const std::vector<int>& Types() const { return types; }
  size_t DepthSurfaceCount() const { return depthSurfaces.size(); }

 private:
  struct DepthSurface {
    gfx::Ref<gfx::Surface> surface;
    uint32_t width = 0, height = 0;
  };

  bool CreateSurfaces(TargetEntry& entry);
  void CreateCubeMap();
  void ReleaseCubeMap();
  void MakeBackBufferCurrent();
  void UnbindTextures();
  void TakeBackBuffer();
  void RefreshTextureLibrary();

  std::vector<TargetEntry> entries;
  std::vector<DepthSurface> depthSurfaces;
  CubeTarget cubeMap;
  std::vector<int> types = std::vector<int>(kMaxEntries, 0);
  unsigned current = 0;
  bool letterbox = false;
  int cinemascope = 0;
  int shadow_map_size = 0;
  int envmap_size = 0;
};
