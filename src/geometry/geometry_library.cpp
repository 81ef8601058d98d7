/*
 * Turns registered mesh names into ranges of shared vertex and index buffers. Names are registered
 * first, each with its group; a build pass then decodes the entries that have no buffers yet,
 * collects their finished bytes in work records, sorts these by layout and size, and cuts the
 * sorted run into batches of one buffer each. Entries hold bare pointers to buffers owned by the
 * library's lists, so both are cleared together. Entries loaded by an earlier pass keep their
 * places.
 */
#include "geometry/geometry_library.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

#include "datastore/data_files.h"
#include "datastore/progress.h"
#include "geometry/geometry_data.h"
#include "platform/d3dx/errors.h"
#include "platform/d3dx/math.h"
#include "platform/os/log.h"

namespace {

// One geometry being loaded: its entry and its finished vertex bytes and indices.
struct WorkRecord {
  // Borrowed from the map, whose nodes stay put while records are moved by growth and sorting.
  // Null only in the sentinel that closes the list.
  GeometryEntry* entry = nullptr;
  uint32_t vertexCount = 0;
  uint32_t indexCount = 0;
  uint32_t vertexFormat = 0;
  std::vector<uint8_t> vertices;
  std::vector<uint16_t> indices;
};

// A device call that failed, in the display's log form; nothing is raised.
void ReportDeviceError(const char* call, gfx::Result result) {
  std::string text = d3dx::ErrorName(result);
  if (text.size() > 255) text.resize(255);
  os::OutputDebugString(std::string(call) + " failed with error " + text + "\r\n");
}

const char* ProcessingName(uint32_t flag) { return flag != 0 ? "SW" : "HW"; }

uint32_t Stride(uint32_t format) { return format == kBlendedVertexFormat ? kBlendedVertexStride : kPlainVertexStride; }

// Rethrows the stored exception to learn its type, as failures may arrive as standard exceptions,
// literals or strings. The returned string is a copy, so it outlives the exception.
std::string ErrorMessage(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (const char* text) {
    return text;
  } catch (const std::string& text) {
    return text;
  } catch (...) {
    return "unknown error";
  }
}

// Builds the record's vertex bytes in its layout; missing normals and texture coordinates
// are zero, weights are stored only in the blended layout.
void BuildVertices(const GeometryData& g, WorkRecord& r) {
  const uint32_t stride = Stride(r.vertexFormat);
  r.vertices.assign(size_t(r.vertexCount) * stride, 0);
  const Float3 zero3{};
  const Float2 zero2{};
  for (uint32_t i = 0; i < r.vertexCount; ++i) {
    // A vertex is 8 floats (3 + 3 + 2, 32 bytes) in the plain layout and 11 (3 + 3 + 3 + 2, 44
    // bytes) in the blended one; the copies below must add up to the stride.
    float* out = reinterpret_cast<float*>(r.vertices.data() + size_t(i) * stride);
    const Float3& p = g.positions[i];
    const Float3& n = g.normals.empty() ? zero3 : g.normals[i];
    const Float2& t = g.texCoords.empty() ? zero2 : g.texCoords[i];
    out = std::copy(p.begin(), p.end(), out);
    // The blended format puts the weights directly after the position. Indexing them is valid
    // because that layout is chosen only for meshes with three weights.
    if (r.vertexFormat == kBlendedVertexFormat) out = std::copy(g.weights[i].begin(), g.weights[i].end(), out);
    out = std::copy(n.begin(), n.end(), out);
    std::copy(t.begin(), t.end(), out);
  }
}

}  // namespace

void GeometryLibrary::RegisterGeometryName(const std::string& name, const std::string& currentGroup) {
  // Registering a name again from the same group changes nothing, so several users can share one
  // mesh.
  const auto it = entries_.find(name);
  if (it == entries_.end()) {
    GeometryEntry entry;
    entry.group = currentGroup;
    entries_.emplace(name, entry);
  } else if (it->second.group != currentGroup) {
    throw std::string("Duplicate geometry name " + name + " (previously in group " + it->second.group +
                      ", now in group " + currentGroup + ")");
  }
}

const GeometryEntry* GeometryLibrary::Find(const std::string& name) const {
  const auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

void GeometryLibrary::Clear() {
  entries_.clear();
  vertexBuffers_.clear();
  vertexBufferGroups_.clear();
  indexBuffers_.clear();
  indexBufferGroups_.clear();
}

void GeometryLibrary::BuildGeometryBuffers(const GeometryBuildContext& context) {
  // Buffers are handed to entries only after all files of the pass have been decoded, so a file
  // that fails leaves the entries of this pass unloaded.
  VertexProcessingFlags& vp = *context.flags;

  // Vertex processing of blended geometry follows the largest bone count: more than two
  // bones need four-matrix blending.
  const int maxBones = context.maxSceneBones > 1 ? context.maxSceneBones : 0;
  // This writes to the caller's flags: with three bones, later readers of blend2VP also get
  // blend4VP's value; with two it stays as it was.
  if (maxBones > 2) vp.blend2VP = vp.blend4VP;
  const uint32_t blendedVP = maxBones < 3 ? vp.blend2VP : vp.blend4VP;
  os::OutputDebugString(std::string("Corvalith: VP ") + ProcessingName(vp.plainVP) + ", VP2 " +
                        ProcessingName(vp.blend2VP) + ", VP4 " + ProcessingName(vp.blend4VP) + ", ShaderVP " +
                        ProcessingName(vp.shaderVP) + ", MaxBones " + std::to_string(maxBones) + ", BlendedVP " +
                        ProcessingName(blendedVP) + "\r\n");

  const gfx::Caps& caps = *context.caps;
  const uint32_t maxVertices = std::min({caps.MaxPrimitiveCount, caps.MaxVertexIndex, uint32_t{65535}});
  const uint32_t maxIndices = caps.MaxPrimitiveCount / 3;

  std::vector<WorkRecord> work;
  std::string passGroup;
  bool haveGroup = false;
  GeometryData geometry;
  uint32_t position = 0;
  uint64_t totalVertices = 0;  // in the buffers already and loaded in this pass
  // Meshes from earlier passes count too, so the limit covers all passes together.
  for (const auto& [name, entry] : entries_)
    if (entry.loaded()) totalVertices += entry.vertexCount;
  for (auto& [name, entry] : entries_) {
    // Counts loaded entries as well, because progress is measured against the whole table.
    const uint32_t p = position++;
    if (entry.loaded()) continue;
    // The buffers of a pass are all tagged with one group name, so the unloaded entries must share
    // a group.
    if (!haveGroup) {
      passGroup = entry.group;
      haveGroup = true;
    } else if (entry.group != passGroup) {
      throw std::string("Geometries come from different groups (" + passGroup + " and " + entry.group + ")");
    }

    std::vector<uint8_t> bytes;
    if (!context.dataFiles->Take(name, bytes)) throw std::string("Cannot load geometry file \"" + name + "\"");
    try {
      size_t readPosition = 0;
      ReadGeometry(geometry, bytes, readPosition, true);
      // Subdivision yields quadrilaterals, while the index counts stored below assume three per
      // triangle, so this must come before them.
      TriangulateGeometry(geometry);
      // 16-bit indices address 65536 vertices; a larger (typically heavily subdivided)
      // mesh would wrap its indices onto the wrong vertices.
      if (geometry.positions.size() > geometry::kMaxIndexedVertices)
        throw std::runtime_error("Too many vertices for 16-bit indices (" + std::to_string(geometry.positions.size()) +
                                 ")");
      totalVertices += geometry.positions.size();
      if (totalVertices > geometry::kMaxTotalVertices)
        throw std::runtime_error("Too many vertices in all geometry together (more than " +
                                 std::to_string(geometry::kMaxTotalVertices) + ")");
    } catch (...) {
      throw std::string("Geometry load error\r\n    file \"" + name + "\"\r\n    " +
                        ErrorMessage(std::current_exception()));
    }
    // Triangles stored without indices are consecutive runs of three vertices.
    if (geometry.indices.empty())
      for (uint32_t i = 0; i < geometry.positions.size() / 3 * 3; ++i) geometry.indices.push_back(i);

    // This reference holds only until the next emplace_back, which may move the records.
    WorkRecord& r = work.emplace_back();
    r.entry = &entry;
    r.vertexCount = uint32_t(geometry.positions.size());
    r.indexCount = uint32_t(geometry.indices.size());
    // A mesh with one or two weights takes the plain layout, and its weights are not stored.
    r.vertexFormat = geometry.weightCount == 3 ? kBlendedVertexFormat : kPlainVertexFormat;
    BuildVertices(geometry, r);
    // Narrowing to 16 bits loses nothing: triangulation rejects indices outside the mesh, and with
    // at most 65536 vertices the highest index is 65535.
    r.indices.assign(geometry.indices.begin(), geometry.indices.end());
    entry.vertexFormat = r.vertexFormat;
    entry.vertexCount = r.vertexCount;
    entry.indexCount = r.indexCount;

    d3dx::Vector3 centre;
    float radius = 0;
    d3dx::ComputeBoundingSphere(r.vertices.data(), r.vertexCount, Stride(r.vertexFormat), centre, radius);
    entry.boundingRadius = radius + std::max({std::fabs(centre.x), std::fabs(centre.y), std::fabs(centre.z)});

    // Loading fills the range from 40 up to below 100: with 10 entries, p = 4 draws 40 + 240 / 10
    // = 64.
    if (p % 4 == 0 && context.progress)
      context.progress->Draw(int(40u + p * 60u / uint32_t(entries_.size())));

    geometry.Reset();
  }
  // Without this return, work[0] below would be the sentinel, whose entry is null.
  if (work.empty()) return;

  // Sorting by layout first keeps each layout in one run, so the vertex format changes at most
  // once; within a layout, small meshes come first and share buffers.
  std::sort(work.begin(), work.end(), [](const WorkRecord& a, const WorkRecord& b) {
    return a.vertexFormat != b.vertexFormat ? a.vertexFormat < b.vertexFormat : a.vertexCount < b.vertexCount;
  });
  // The sentinel exceeds both limits, so the last batches are flushed when it comes.
  WorkRecord& sentinel = work.emplace_back();
  sentinel.vertexCount = maxVertices + 1;
  sentinel.indexCount = maxIndices + 1;

  auto usage = [&](uint32_t format) {
    return gfx::D3DUSAGE_WRITEONLY | (format == kPlainVertexFormat ? vp.plainVP : blendedVP);
  };

  // A batch is a run of records [first, end) that goes into one buffer.
  size_t vertexFirst = 0, indexFirst = 0;
  uint64_t V = work[0].vertexCount, I = work[0].indexCount;
  uint32_t vertexBatchFormat = work[0].vertexFormat, indexBatchFormat = work[0].vertexFormat;
  work[0].entry->baseVertex = 0;
  work[0].entry->startIndex = 0;

  for (size_t k = 1; k < work.size(); ++k) {
    WorkRecord& r = work[k];
    // The limit decides only whether a mesh joins the open batch: 40000 + 30000 vertices exceed
    // 65535 and start a new one. A mesh over the limit by itself still gets a buffer of its own.
    const bool newVB = V + r.vertexCount > maxVertices || r.vertexFormat != vertexBatchFormat;
    // Indices look the same in both layouts, so an index batch may span them when their processing
    // flags agree. A vertex batch cannot, as it has one stride.
    const bool newIB = I + r.indexCount > maxIndices || (r.vertexFormat != indexBatchFormat && vp.plainVP != blendedVP);
    if (r.entry) {
      // The mesh's indices are copied unchanged and still count from 0, so drawing has to add
      // baseVertex. After 1000 vertices in the batch, the next mesh starts at 1000.
      r.entry->baseVertex = newVB ? 0 : uint32_t(V);
      r.entry->startIndex = newIB ? 0 : uint32_t(I);
    }

    if (newVB) {
      // The current record belongs to the next batch, so stride and usage come from the format of
      // the batch being closed.
      const uint32_t stride = Stride(vertexBatchFormat);
      gfx::Ref<gfx::VertexBuffer> buffer;
      const gfx::Result result = context.device->CreateVertexBuffer(
          uint32_t(V * stride), usage(vertexBatchFormat), vertexBatchFormat, gfx::D3DPOOL_MANAGED, buffer.Out());
      if (gfx::Failed(result)) {
        ReportDeviceError("CreateVertexBuffer", result);
        throw "Error creating vertex buffer";
      }
      vertexBuffers_.push_back(buffer);
      vertexBufferGroups_.push_back(passGroup);
      for (size_t j = vertexFirst; j < k; ++j) work[j].entry->vertexBuffer = buffer.Get();
      uint8_t* data = nullptr;
      const gfx::Result locked = buffer->Lock(0, 0, &data, 0);
      if (gfx::Failed(locked)) {
        ReportDeviceError("VertexBuffer::Lock", locked);
      } else {
        // Copies in the order in which the offsets were given out, so each mesh lands at its
        // baseVertex.
        for (size_t j = vertexFirst; j < k; ++j) {
          std::memcpy(data, work[j].vertices.data(), work[j].vertices.size());
          data += work[j].vertices.size();
        }
        buffer->Unlock();
      }
      vertexFirst = k;
      V = r.vertexCount;
      vertexBatchFormat = r.vertexFormat;
    } else {
      V += r.vertexCount;
    }

    if (newIB) {
      gfx::Ref<gfx::IndexBuffer> buffer;
      // An index-less batch still gets a buffer of one index, so that its entries count as loaded.
      const uint32_t length = uint32_t(std::max<uint64_t>(2 * I, 2));
      const gfx::Result result = context.device->CreateIndexBuffer(length, usage(indexBatchFormat), gfx::D3DFMT_INDEX16,
                                                                   gfx::D3DPOOL_MANAGED, buffer.Out());
      if (gfx::Failed(result)) {
        ReportDeviceError("CreateIndexBuffer", result);
        throw "Error creating index buffer";
      }
      indexBuffers_.push_back(buffer);
      indexBufferGroups_.push_back(passGroup);
      for (size_t j = indexFirst; j < k; ++j) work[j].entry->indexBuffer = buffer.Get();
      uint8_t* data = nullptr;
      const gfx::Result locked = buffer->Lock(0, 0, &data, 0);
      if (gfx::Failed(locked)) {
        ReportDeviceError("IndexBuffer::Lock", locked);
      } else {
        for (size_t j = indexFirst; j < k; ++j) {
          const size_t size = work[j].indices.size() * sizeof(uint16_t);
          // An empty vector may return a null pointer, which memcpy must not receive even for zero
          // bytes.
          if (size) std::memcpy(data, work[j].indices.data(), size);
          data += size;
        }
        buffer->Unlock();
      }
      // The current record opens the next batch. For the sentinel the loop ends here, so no buffer
      // is made for it.
      indexFirst = k;
      I = r.indexCount;
      indexBatchFormat = r.vertexFormat;
    } else {
      I += r.indexCount;
    }
  }
}
