#pragma once
// A decoded mesh: per-vertex attributes and an optional face index list.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

using Float2 = std::array<float, 2>;
using Float3 = std::array<float, 3>;
using Float4 = std::array<float, 4>;

struct GeometryData {
  std::string name;           // from the header; kept for messages, not used for lookup
  int weightCount = 0;        // blend weights per vertex, 0 to 3
  int faceSize = 0;           // 3 (triangles) or 4 (quadrilaterals)
  std::vector<Float3> positions;
  std::vector<Float3> normals;    // empty, or one per vertex
  std::vector<Float4> colours;    // r, g, b, a; empty or one per vertex; a is 1
  std::vector<Float2> texCoords;  // empty or one per vertex
  std::vector<Float3> weights;    // empty when weightCount is 0; unused slots hold 0
  std::vector<uint32_t> indices;  // faceSize per face; empty: faces are consecutive vertices

  void Reset();
};

// Consistency of a decoded mesh: sizes agree, face size and weight count are in range,
// every index addresses a vertex.
bool ValidateGeometry(const GeometryData& geometry);

// Splits faces of four vertices into fans of triangles; the result always has faceSize 3.
// Throws "Damaged geometry" when the geometry is not valid.
void TriangulateGeometry(GeometryData& geometry);

// Applies level steps of Catmull-Clark subdivision; the result is a list of quadrilaterals
// without indices. Throws "Damaged geometry" or "Invalid subdivision level".
void SubdivideGeometry(GeometryData& geometry, int level);

// Decodes the FORM chunk at position (moved past it) into geometry; with allowSubdivision
// the header's subdivision level is applied. Throws a PanException on any fault.
void ReadGeometry(GeometryData& geometry, const std::vector<uint8_t>& bytes, size_t& position,
                  bool allowSubdivision);

namespace geometry {

// The decoder's messages, as the player shows them.
inline constexpr const char* kDataBufferCorrupted = "Data buffer corrupted";
inline constexpr const char* kDamagedGeometry = "Damaged geometry";
inline constexpr const char* kInvalidSubdivisionLevel = "Invalid subdivision level";

// The most vertices a subdivision may produce. Far beyond what 16-bit index buffers can
// address; it only keeps a hostile level/face-count pair from exhausting memory and time.
inline constexpr uint64_t kMaxSubdividedVertices = uint64_t{1} << 20;

// The most vertices one geometry may have in the shared buffers: what 16-bit indices address.
inline constexpr size_t kMaxIndexedVertices = 65536;

// The most vertices all geometry of the shared buffers may have together: 64 full buffers
// (about 200 MB of vertices). Each file is bounded alone, but a list of many small files,
// each subdivided to the limit, would otherwise exhaust memory.
inline constexpr uint64_t kMaxTotalVertices = uint64_t{64} * kMaxIndexedVertices;

}  // namespace geometry
