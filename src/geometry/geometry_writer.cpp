/*
 * Turns a mesh into the bytes of a FORM file of type GEOM, built up in one growing memory buffer.
 * WriteGeometry first rejects what the fields cannot hold, then settles the two ranges, then
 * writes the HEAD chunk and the vertex data, leaving out the chunk of an optional attribute the
 * mesh lacks. Writer supplies big-endian numbers and the chunk framing, whose sizes are patched in
 * once the content is known.
 */
#include "geometry/geometry_writer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <stdexcept>
#include <string>

#include "geometry/chunk_reader.h"

namespace {

class Writer {
 public:
  void U8(uint32_t v) { bytes.push_back(uint8_t(v)); }
  void U16(uint32_t v) { U8(v >> 8), U8(v); }
  void U32(uint32_t v) { U16(v >> 16), U16(v & 0xFFFF); }
  void F32(float v) { U32(std::bit_cast<uint32_t>(v)); }
  // The clamp keeps the scale symmetric, so -32768 is never written, and a value beyond a range
  // given in the options saturates instead of wrapping.
  void S16(long v) { U16(uint16_t(int16_t(std::clamp(v, -32767L, 32767L)))); }

  // Starts a chunk; End fills in its size and adds the pad byte.
  size_t Begin(uint32_t id) {
    U32(id);
    U32(0);
    return bytes.size();
  }
  // start must be the value Begin returned, since the size field is the four bytes before it. The
  // size leaves out the pad byte: 7 bytes of content store 7 and occupy 8. An enclosing chunk
  // counts that pad, so inner chunks must be ended first.
  void End(size_t start) {
    const size_t size = bytes.size() - start;
    for (int i = 0; i < 4; ++i) bytes[start - 4 + i] = uint8_t(size >> (24 - 8 * i));
    if (size % 2) U8(0);
  }

  std::vector<uint8_t> bytes;
};

using geometry::ChunkId;

uint8_t UnitByte(float v) { return uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

// Largest magnitude of the given components, or 1 when all are zero (the range must not be 0).
template <typename Vectors>
float Range(const Vectors& vectors) {
  float range = 0.0f;
  for (const auto& v : vectors)
    for (float c : v) range = std::max(range, std::fabs(c));
  return range > 0.0f ? range : 1.0f;
}

// With a range of 2, the value 2 gives 32767 and 0.5 gives 8191.75, rounded to 8192.
long Quantised(float value, float range) { return std::lround(double(value) / range * 32767.0); }

}  // namespace

std::vector<uint8_t> WriteGeometry(const GeometryData& g, const GeometryWriteOptions& options) {
  if (!ValidateGeometry(g)) throw std::invalid_argument("the mesh is not consistent (sizes, face size or indices)");
  // Counts go out through U16, which keeps only the low 16 bits, so 65536 would be stored as 0.
  if (g.positions.size() > 65535) throw std::invalid_argument("more than 65535 vertices");
  const size_t faceCount = g.indices.size() / size_t(g.faceSize);
  if (faceCount > 65535) throw std::invalid_argument("more than 65535 faces");
  if (options.subdivisionLevel < 0 || options.subdivisionLevel > 10)
    throw std::invalid_argument("subdivision level outside 0 to 10");
  if (g.name.size() > 65535) throw std::invalid_argument("name longer than 65535 bytes");

  const bool quantise = options.quantise;
  const float positionRange = options.positionRange != 0.0f ? options.positionRange
                              : quantise                     ? Range(g.positions)
                                                             : 1.0f;
  const float texCoordRange = options.texCoordRange != 0.0f ? options.texCoordRange
                              : quantise                     ? Range(g.texCoords)
                                                             : 1.0f;
  if (!std::isfinite(positionRange) || !std::isfinite(texCoordRange))
    throw std::invalid_argument("a range that is not a finite number");

  Writer w;
  const size_t form = w.Begin(ChunkId("FORM"));
  w.U32(ChunkId("GEOM"));

  size_t chunk = w.Begin(ChunkId("HEAD"));
  w.U16(uint32_t(g.name.size()));
  for (char c : g.name) w.U8(uint8_t(c));
  w.F32(positionRange);
  w.F32(texCoordRange);
  w.U16(uint32_t(g.positions.size()));
  w.U16(uint32_t(faceCount));
  w.U8(uint32_t(g.faceSize));
  w.U8(uint32_t(g.weightCount));
  w.U8(uint32_t(options.subdivisionLevel));
  w.End(chunk);

  chunk = w.Begin(ChunkId(quantise ? "VTXS" : "VTXF"));
  for (const Float3& p : g.positions)
    for (float c : p) quantise ? w.S16(Quantised(c, positionRange)) : w.F32(c);
  w.End(chunk);

  if (!g.normals.empty()) {
    std::vector<Float3> unit(g.normals);
    for (Float3& n : unit) {
      const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      // A zero normal stays as it is, as dividing by its length would give NaN.
      if (length > 0.0f && std::fabs(length - 1.0f) > 1e-6f)
        for (float& c : n) c /= length;
    }
    chunk = w.Begin(ChunkId(quantise ? "NRMS" : "NRMF"));
    for (const Float3& n : unit)
      for (int i = 0; i < 2; ++i) quantise ? w.S16(Quantised(n[i], 1.0f)) : w.F32(n[i]);
    // signbit also reports -0 as negative, which a comparison with zero would miss.
    for (const Float3& n : unit) w.U8(std::signbit(n[2]) ? 1 : 0);
    w.End(chunk);
  }

  if (!g.colours.empty()) {
    chunk = w.Begin(ChunkId("COLR"));
    for (const Float4& c : g.colours)
      for (int i = 0; i < 3; ++i) w.U8(UnitByte(c[i]));
    w.End(chunk);
  }

  if (!g.texCoords.empty()) {
    chunk = w.Begin(ChunkId(quantise ? "TXCS" : "TXCF"));
    for (const Float2& t : g.texCoords)
      for (float c : t) quantise ? w.S16(Quantised(c, texCoordRange)) : w.F32(c);
    w.End(chunk);
  }

  if (!g.weights.empty()) {
    chunk = w.Begin(ChunkId("WGHT"));
    // Weights go slot by slot, not vertex by vertex: two vertices with two weights give both first
    // weights, then both second weights.
    for (int slot = 0; slot < g.weightCount; ++slot)
      for (const Float3& weight : g.weights) w.U8(UnitByte(weight[slot]));
    w.End(chunk);
  }

  if (!g.indices.empty()) {
    chunk = w.Begin(ChunkId("INDX"));
    for (uint32_t index : g.indices) w.U16(index);
    w.End(chunk);
  }

  w.End(form);
  return w.bytes;
}
