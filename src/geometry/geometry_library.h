#pragma once
// The geometry table of the scene library: every mesh name the scenes use, and the shared
// managed vertex and index buffers that hold the loaded meshes, packed by layout and size.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/gfx/caps.h"
#include "platform/gfx/device.h"

class DataFiles;
class ProgressSink;

// Where one named mesh lies in the shared buffers. Entries borrow the buffers.
struct GeometryEntry {
  gfx::VertexBuffer* vertexBuffer = nullptr;
  gfx::IndexBuffer* indexBuffer = nullptr;
  uint32_t vertexFormat = 0;  // kPlainVertexFormat or kBlendedVertexFormat
  uint32_t baseVertex = 0;    // first vertex inside vertexBuffer
  uint32_t vertexCount = 0;
  uint32_t startIndex = 0;    // first index inside indexBuffer
  uint32_t indexCount = 0;    // three per triangle
  float boundingRadius = 0;   // around the model origin, for culling
  std::string group;          // data archive open when the name was registered

  bool loaded() const { return vertexBuffer && indexBuffer; }
};

// Position, normal, one 2D texture coordinate set: 32 bytes.
constexpr uint32_t kPlainVertexFormat = gfx::D3DFVF_XYZ | gfx::D3DFVF_NORMAL | gfx::D3DFVF_TEX1;
// Position with three blend weights, normal, one 2D texture coordinate set: 44 bytes.
constexpr uint32_t kBlendedVertexFormat = gfx::D3DFVF_XYZB3 | gfx::D3DFVF_NORMAL | gfx::D3DFVF_TEX1;
constexpr uint32_t kPlainVertexStride = 32;
constexpr uint32_t kBlendedVertexStride = 44;

// The display's vertex-processing usage flags: 0 (hardware) or D3DUSAGE_SOFTWAREPROCESSING.
struct VertexProcessingFlags {
  uint32_t plainVP = 0;
  uint32_t blend2VP = 0;
  uint32_t blend4VP = 0;
  uint32_t shaderVP = 0;
};

// What the buffer pass works with; the scene library fills it from the display and data store.
struct GeometryBuildContext {
  gfx::Device* device = nullptr;
  const gfx::Caps* caps = nullptr;        // the device's capabilities (limits of the buffers)
  VertexProcessingFlags* flags = nullptr;  // blend2VP follows blend4VP when a scene has more than 2 bones
  DataFiles* dataFiles = nullptr;
  int maxSceneBones = 0;                   // largest bone count of any scene
  ProgressSink* progress = nullptr;        // the loading screen; may be null
};

class GeometryLibrary {
 public:
  GeometryLibrary() = default;
  GeometryLibrary(const GeometryLibrary&) = delete;
  GeometryLibrary& operator=(const GeometryLibrary&) = delete;
  ~GeometryLibrary() = default;

  // Adds a zeroed entry for a new name. A name already registered from another group
  // (data archive) throws a string naming both groups.
  void RegisterGeometryName(const std::string& name, const std::string& currentGroup);

  // Loads every entry without buffers from its data file and packs them into new shared
  // buffers. Errors are thrown as strings naming the file.
  void BuildGeometryBuffers(const GeometryBuildContext& context);

  // The entry of exactly that name, or null.
  const GeometryEntry* Find(const std::string& name) const;

  const std::map<std::string, GeometryEntry>& entries() const { return entries_; }
  const std::vector<gfx::Ref<gfx::VertexBuffer>>& vertexBuffers() const { return vertexBuffers_; }
  const std::vector<std::string>& vertexBufferGroups() const { return vertexBufferGroups_; }
  const std::vector<gfx::Ref<gfx::IndexBuffer>>& indexBuffers() const { return indexBuffers_; }
  const std::vector<std::string>& indexBufferGroups() const { return indexBufferGroups_; }

  // Releases every buffer and forgets every entry.
  void Clear();

 private:
  std::map<std::string, GeometryEntry> entries_;
  std::vector<gfx::Ref<gfx::VertexBuffer>> vertexBuffers_;
  std::vector<std::string> vertexBufferGroups_;
  std::vector<gfx::Ref<gfx::IndexBuffer>> indexBuffers_;
  std::vector<std::string> indexBufferGroups_;
};
