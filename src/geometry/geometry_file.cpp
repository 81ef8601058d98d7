/*
 * Decodes a FORM chunk of type GEOM into a mesh, checks it, and can split its faces into
 * triangles. ReadGeometry first records where each chunk lies, so their order in the file does not
 * matter, and then reads HEAD, because the expected size of the other chunks follows from its
 * counts. ValidateGeometry is the shared gate: decoding ends with it before any subdivision, and
 * triangulation begins with it. Faults are raised as PanException.
 */
#include <cmath>
#include <map>

#include "geometry/chunk_reader.h"
#include "geometry/geometry_data.h"
#include "geometry/pan_exception.h"

using namespace geometry;

namespace {

// The quantised forms scale a signed 16-bit value by range / 32767, in double precision.
constexpr double kInverse32767 = 1.0 / 32767.0;

struct ChunkSpan {
  size_t start = 0;
  size_t end = 0;
  // The subtraction cannot wrap, since the spans come from ReadChunkHeader, where end is start
  // plus the size.
  size_t size() const { return end - start; }
};

using ChunkTable = std::map<uint32_t, ChunkSpan>;

// The result points into the table and stays valid during decoding because no chunk is added once
// lookups begin.
const ChunkSpan* Find(const ChunkTable& chunks, uint32_t id) {
  const auto it = chunks.find(id);
  return it == chunks.end() ? nullptr : &it->second;
}

// The match must be exact, so an overlong chunk is refused just like a short one.
void RequireSize(const ChunkSpan& chunk, size_t expected, const char* message) {
  if (chunk.size() != expected) throw PanException(message);
}

}  // namespace

void GeometryData::Reset() {
  name.clear();
  weightCount = 0;
  faceSize = 0;
  positions.clear();
  normals.clear();
  colours.clear();
  texCoords.clear();
  weights.clear();
  indices.clear();
}

// The vertex count of a mesh without indices is not tested against the face size, so code that
// walks consecutive vertices has to drop a partial last face itself.
bool ValidateGeometry(const GeometryData& g) {
  const size_t count = g.positions.size();
  if (count == 0) return false;
  if (g.faceSize != 3 && g.faceSize != 4) return false;
  // The face size is known to be 3 or 4 by now, so this cannot divide by zero.
  if (g.indices.size() % size_t(g.faceSize) != 0) return false;
  if (g.weightCount < 0 || g.weightCount > 3) return false;
  // Weights must be present exactly when the count is above 0; a count of 2 without weight data is
  // refused.
  if (g.weights.empty() != (g.weightCount == 0)) return false;
  auto emptyOrMatching = [count](size_t n) { return n == 0 || n == count; };
  if (!emptyOrMatching(g.normals.size()) || !emptyOrMatching(g.colours.size()) ||
      !emptyOrMatching(g.texCoords.size()) || !emptyOrMatching(g.weights.size()))
    return false;
  for (uint32_t index : g.indices)
    if (index >= count) return false;
  return true;
}

// Each face becomes a fan around its first vertex: 0, 1, 2, 3 gives 0, 1, 2 and 0, 2, 3. Triangle
// meshes return untouched, so one without indices still has none afterwards.
void TriangulateGeometry(GeometryData& g) {
  if (!ValidateGeometry(g)) throw PanException(kDamagedGeometry);
  if (g.faceSize == 3) return;
  const size_t faceSize = size_t(g.faceSize);
  const bool indexed = !g.indices.empty();
  const size_t n = indexed ? g.indices.size() : g.positions.size();
  auto vertex = [&](size_t i) { return indexed ? g.indices[i] : uint32_t(i); };

  std::vector<uint32_t> triangles;
  // Two quadrilaterals, n = 8, reserve 8 / 4 * 2 * 3 = 12 indices.
  triangles.reserve(n / faceSize * (faceSize - 2) * 3);
  // Only whole faces: a trailing partial run of vertices would name vertices that do not exist.
  for (size_t k = 0; k + faceSize <= n; k += faceSize) {
    for (size_t j = 2; j < faceSize; ++j) {
      triangles.push_back(vertex(k));
      triangles.push_back(vertex(k + j - 1));
      triangles.push_back(vertex(k + j));
    }
  }
  // The old list is replaced only now, because the vertex lambda reads from it throughout the
  // loop.
  g.indices = std::move(triangles);
  g.faceSize = 3;
}

void ReadGeometry(GeometryData& g, const std::vector<uint8_t>& bytes, size_t& position,
                  bool allowSubdivision) {
  g.Reset();

  // The caller's position moves past the whole FORM chunk at once and stays there even if decoding
  // throws later; the reads below use a separate cursor.
  const ChunkHeader form = ReadChunkHeader(bytes, position);
  if (form.id != ChunkId("FORM")) throw PanException("Unsupported geometry format (FORM expected)");
  size_t cursor = form.start;
  if (ReadU32(bytes, cursor) != ChunkId("GEOM"))
    throw PanException("Unsupported geometry format (GEOM expected)");

  ChunkTable chunks;
  while (cursor < form.end) {
    const ChunkHeader chunk = ReadChunkHeader(bytes, cursor);
    // A repeated identifier overwrites the earlier span, so the last chunk of a kind counts.
    // Identifiers that are not looked up below are ignored.
    chunks[chunk.id] = ChunkSpan{chunk.start, chunk.end};
  }

  const ChunkSpan* head = Find(chunks, ChunkId("HEAD"));
  const ChunkSpan* vtxf = Find(chunks, ChunkId("VTXF"));
  const ChunkSpan* vtxs = Find(chunks, ChunkId("VTXS"));
  if (!head || (!vtxf && !vtxs))
    throw PanException("Unsupported geometry type (no head or vertex positions)");

  cursor = head->start;
  g.name = ReadShortString(bytes, cursor);
  // A stored 32767 decodes to the header's scale itself; with a scale of 2, 16384 becomes about
  // 1.00003.
  const double positionScale = double(ReadF32(bytes, cursor)) * kInverse32767;
  const double texCoordScale = double(ReadF32(bytes, cursor)) * kInverse32767;
  const size_t vertexCount = ReadU16(bytes, cursor);
  const size_t faceCount = ReadU16(bytes, cursor);
  g.faceSize = ReadU8(bytes, cursor);
  g.weightCount = ReadU8(bytes, cursor);
  const int level = ReadU8(bytes, cursor);
  const int subdivisionLevel = allowSubdivision ? level : 0;
  // The reads above are checked only against the end of the whole vector, so a short HEAD would
  // silently take bytes of the next chunk. Extra bytes at its end are accepted.
  if (cursor > head->end) throw PanException(kDataBufferCorrupted);
  // This has to come before the WGHT loop, which uses the count to index the three slots of a
  // Float3.
  if (g.weightCount > 3) throw PanException("Unsupported number of weights");

  // The float form wins when both position chunks are present; normals and texture coordinates
  // follow the same rule.
  if (vtxf) {
    RequireSize(*vtxf, 12 * vertexCount, "Incorrect VTXF chunk size");
    g.positions.resize(vertexCount);
    cursor = vtxf->start;
    for (Float3& p : g.positions)
      for (float& c : p) c = ReadF32(bytes, cursor);
  } else {
    RequireSize(*vtxs, 6 * vertexCount, "Incorrect VTXS chunk size");
    g.positions.resize(vertexCount);
    cursor = vtxs->start;
    for (Float3& p : g.positions)
      for (float& c : p) c = float(ReadS16(bytes, cursor) * positionScale);
  }

  const ChunkSpan* nrmf = Find(chunks, ChunkId("NRMF"));
  const ChunkSpan* nrms = Find(chunks, ChunkId("NRMS"));
  if (nrmf || nrms) {
    // A float normal takes two floats and a sign byte, 9 bytes; a quantised one takes two 16-bit
    // values and a sign byte, 5 bytes.
    if (nrmf)
      RequireSize(*nrmf, 9 * vertexCount, "Incorrect NRMF chunk size");
    else
      RequireSize(*nrms, 5 * vertexCount, "Incorrect NRMS chunk size");
    g.normals.resize(vertexCount);
    cursor = nrmf ? nrmf->start : nrms->start;
    for (Float3& n : g.normals) {
      if (nrmf) {
        n[0] = ReadF32(bytes, cursor);
        n[1] = ReadF32(bytes, cursor);
      } else {
        n[0] = float(ReadS16(bytes, cursor) * kInverse32767);
        n[1] = float(ReadS16(bytes, cursor) * kInverse32767);
      }
      // Unit normals store only x and y; z follows, its sign from a separate byte.
      const float rest = 1.0f - n[0] * n[0] - n[1] * n[1];
      // Rounding can push x * x + y * y slightly above 1, and the test then gives 0 instead of the
      // root of a negative number. For x = 0.6 and y = 0, z is 0.8.
      n[2] = rest > 0.0f ? std::sqrt(rest) : 0.0f;
    }
    // The sign bytes lie together after all the x, y pairs, hence a second loop that continues
    // with the same cursor.
    for (Float3& n : g.normals)
      if (ReadU8(bytes, cursor) != 0) n[2] = -n[2];
  }

  if (const ChunkSpan* colr = Find(chunks, ChunkId("COLR"))) {
    RequireSize(*colr, 3 * vertexCount, "Incorrect COLR chunk size");
    g.colours.resize(vertexCount);
    cursor = colr->start;
    for (Float4& c : g.colours) {
      for (int i = 0; i < 3; ++i) c[i] = ReadU8(bytes, cursor) * (1.0f / 255.0f);
      c[3] = 1.0f;
    }
  }

  const ChunkSpan* txcf = Find(chunks, ChunkId("TXCF"));
  const ChunkSpan* txcs = Find(chunks, ChunkId("TXCS"));
  if (txcf) {
    RequireSize(*txcf, 8 * vertexCount, "Incorrect TXCF chunk size");
    g.texCoords.resize(vertexCount);
    cursor = txcf->start;
    for (Float2& t : g.texCoords)
      for (float& c : t) c = ReadF32(bytes, cursor);
  } else if (txcs) {
    RequireSize(*txcs, 4 * vertexCount, "Incorrect TXCS chunk size");
    g.texCoords.resize(vertexCount);
    cursor = txcs->start;
    for (Float2& t : g.texCoords)
      for (float& c : t) c = float(ReadS16(bytes, cursor) * texCoordScale);
  }

  if (const ChunkSpan* wght = Find(chunks, ChunkId("WGHT"))) {
    RequireSize(*wght, size_t(g.weightCount) * vertexCount, "Incorrect WGHT chunk size");
    g.weights.assign(vertexCount, Float3{0.0f, 0.0f, 0.0f});
    cursor = wght->start;
    // Weights are stored slot by slot, first the first weight of every vertex and then the second,
    // so the slot must be the outer loop.
    for (int slot = 0; slot < g.weightCount; ++slot)
      for (Float3& w : g.weights) w[slot] = ReadU8(bytes, cursor) * (1.0f / 255.0f);
  }

  if (const ChunkSpan* indx = Find(chunks, ChunkId("INDX"))) {
    const size_t count = size_t(g.faceSize) * faceCount;
    RequireSize(*indx, 2 * count, "Incorrect INDX chunk size");
    g.indices.resize(count);
    cursor = indx->start;
    for (uint32_t& index : g.indices) index = ReadU16(bytes, cursor);
  }

  // Index values were read without a range check; this rejects those beyond the last vertex, and
  // empty meshes, before subdivision uses them.
  if (!ValidateGeometry(g)) throw PanException(kDamagedGeometry);
  if (subdivisionLevel != 0) SubdivideGeometry(g, subdivisionLevel);
}
