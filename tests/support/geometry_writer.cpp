/*
 * Builds geometry files in memory as nested chunks with big-endian numbers. The mesh makers fill a
 * MeshFixture through AddFace, Head() derives the counts from its arrays, and Chunks() turns each
 * filled array into a chunk. Form() then wraps a list of chunks into one outer chunk. Tests can
 * change the fixture or the chunk list between these steps to get unusual files.
 */
#include "support/geometry_writer.h"

#include <bit>

namespace testsupport {

BigEndian& BigEndian::U8(uint32_t v) {
  bytes_.push_back(uint8_t(v));
  return *this;
}

BigEndian& BigEndian::U16(uint32_t v) { return U8(v >> 8).U8(v); }

// Negative values are stored in two's complement, so -2 becomes FF FE.
BigEndian& BigEndian::S16(int v) { return U16(uint16_t(int16_t(v))); }

BigEndian& BigEndian::U32(uint32_t v) { return U16(v >> 16).U16(v & 0xFFFF); }

// Stores the bit pattern, not a converted number: 1.0f becomes 3F 80 00 00.
BigEndian& BigEndian::F32(float v) { return U32(std::bit_cast<uint32_t>(v)); }

BigEndian& BigEndian::Append(const ChunkBytes& more) {
  bytes_.insert(bytes_.end(), more.begin(), more.end());
  return *this;
}

// A negative declaredSize means the true size; any other value is written as given, even if it
// does not match the data. The array type of the id demands exactly four characters plus the
// closing zero.
ChunkBytes Chunk(const char (&id)[5], const ChunkBytes& data, int64_t declaredSize) {
  BigEndian out;
  for (int i = 0; i < 4; ++i) out.U8(uint8_t(id[i]));
  out.U32(declaredSize < 0 ? uint32_t(data.size()) : uint32_t(declaredSize));
  out.Append(data);
  // Chunks start at even offsets. The padding byte is not counted in the size: 3 bytes of data
  // give size 3 but take up 12 bytes with the 8-byte head.
  if (data.size() % 2) out.U8(0);
  return out.bytes();
}

// The four letters of the type are part of the data, so they count towards the size of the outer
// chunk.
ChunkBytes Form(const std::vector<ChunkBytes>& chunks, const char (&type)[5]) {
  BigEndian body;
  for (int i = 0; i < 4; ++i) body.U8(uint8_t(type[i]));
  for (const ChunkBytes& c : chunks) body.Append(c);
  return Chunk("FORM", body);
}

ChunkBytes HeadData(const GeometryHead& h) {
  BigEndian out;
  out.U16(uint32_t(h.name.size()));
  for (char c : h.name) out.U8(uint8_t(c));
  out.F32(h.positionRange).F32(h.texCoordRange);
  out.U16(h.vertexCount).U16(h.faceCount).U8(h.faceSize).U8(h.weightCount).U8(h.level);
  return out.bytes();
}

GeometryHead MeshFixture::Head() const {
  GeometryHead h;
  h.name = name;
  h.vertexCount = uint32_t(positions.size());
  // Avoids dividing by zero for a mesh with face size 0. Indices that do not fill a whole face are
  // not counted: 36 indices at size 3 are 12 faces.
  h.faceCount = faceSize ? uint32_t(indices.size() / faceSize) : 0;
  h.faceSize = faceSize;
  h.weightCount = weightCount;
  h.level = level;
  return h;
}

// HEAD and VTXF are written even for an empty mesh; the other chunks appear only when their array
// holds something.
std::vector<ChunkBytes> MeshFixture::Chunks() const {
  std::vector<ChunkBytes> chunks{Chunk("HEAD", HeadData(Head()))};
  BigEndian vtxf;
  for (const auto& p : positions) vtxf.F32(p[0]).F32(p[1]).F32(p[2]);
  chunks.push_back(Chunk("VTXF", vtxf));
  if (!normalXY.empty()) {
    BigEndian nrmf;
    for (const auto& n : normalXY) nrmf.F32(n[0]).F32(n[1]);
    // The sign bytes follow after all the x and y pairs. There is one for each normal, and a
    // missing sign is written as 0, so the chunk keeps its full length.
    for (size_t i = 0; i < normalXY.size(); ++i) nrmf.U8(i < normalSigns.size() ? normalSigns[i] : 0);
    chunks.push_back(Chunk("NRMF", nrmf));
  }
  if (!colours.empty()) {
    BigEndian colr;
    for (const auto& c : colours) colr.U8(c[0]).U8(c[1]).U8(c[2]);
    chunks.push_back(Chunk("COLR", colr));
  }
  if (!texCoords.empty()) {
    BigEndian txcf;
    for (const auto& t : texCoords) txcf.F32(t[0]).F32(t[1]);
    chunks.push_back(Chunk("TXCF", txcf));
  }
  if (!weightPlanes.empty()) {
    ChunkBytes planes;
    for (const auto& plane : weightPlanes) planes.insert(planes.end(), plane.begin(), plane.end());
    chunks.push_back(Chunk("WGHT", planes));
  }
  if (!indices.empty()) {
    BigEndian indx;
    for (uint16_t i : indices) indx.U16(i);
    chunks.push_back(Chunk("INDX", indx));
  }
  return chunks;
}

namespace {

using Float3 = std::array<float, 3>;

// Appends one face: corners in the order top-left, top-right, bottom-left, bottom-right as
// seen from outside, i.e. clockwise for the first triangle.
void AddFace(MeshFixture& m, const Float3 (&corners)[4], const Float3& normal) {
  // Indices have 16 bits, so a mesh can address at most 65536 vertices, which is 16384 faces.
  const uint16_t base = uint16_t(m.positions.size());
  static const std::array<float, 2> kUv[4] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  for (int i = 0; i < 4; ++i) {
    m.positions.push_back(corners[i]);
    m.normalXY.push_back({normal[0], normal[1]});
    // Only x and y of the normal are kept; 1 marks a negative z.
    m.normalSigns.push_back(normal[2] < 0 ? 1 : 0);
    m.texCoords.push_back(kUv[i]);
  }
  // Both triangles run clockwise and share the edge from top-right to bottom-left. With base 4 the
  // indices are 4 5 6 and 6 5 7.
  for (uint16_t i : {0, 1, 2, 2, 1, 3}) m.indices.push_back(uint16_t(base + i));
}

}  // namespace

// The sizes are half extents, so 0.5 gives a box 1 unit wide. Corners are not shared between
// faces, because each face needs its own normal and texture coordinates: 24 vertices and 36
// indices.
MeshFixture BoxMesh(float x, float y, float z, const std::string& name) {
  MeshFixture m;
  m.name = name;
  // Each face seen from outside: left-handed, so top-left -> top-right -> bottom-left is clockwise.
  AddFace(m, {{-x, y, -z}, {x, y, -z}, {-x, -y, -z}, {x, -y, -z}}, {0, 0, -1});  // front
  AddFace(m, {{x, y, z}, {-x, y, z}, {x, -y, z}, {-x, -y, z}}, {0, 0, 1});      // back
  AddFace(m, {{-x, y, z}, {-x, y, -z}, {-x, -y, z}, {-x, -y, -z}}, {-1, 0, 0});  // left
  AddFace(m, {{x, y, -z}, {x, y, z}, {x, -y, -z}, {x, -y, z}}, {1, 0, 0});      // right
  AddFace(m, {{-x, y, z}, {x, y, z}, {-x, y, -z}, {x, y, -z}}, {0, 1, 0});      // top
  AddFace(m, {{-x, -y, -z}, {x, -y, -z}, {-x, -y, z}, {x, -y, z}}, {0, -1, 0});  // bottom
  return m;
}

MeshFixture QuadMesh(float half, const std::string& name) {
  MeshFixture m;
  m.name = name;
  AddFace(m, {{-half, half, 0}, {half, half, 0}, {-half, -half, 0}, {half, -half, 0}}, {0, 0, -1});
  return m;
}

MeshFixture FaceMesh(const std::array<std::array<float, 3>, 4>& corners, const std::array<float, 3>& normal,
                     const std::string& name) {
  MeshFixture m;
  m.name = name;
  AddFace(m, {corners[0], corners[1], corners[2], corners[3]}, normal);
  return m;
}

// Lays cells * cells separate quads row by row from the top left, each showing the whole texture.
// With four vertices per cell, 128 cells a side is the most that 16-bit indices can reach.
MeshFixture GridMesh(float half, int cells, const std::string& name) {
  MeshFixture m;
  m.name = name;
  // With half 1 and 4 cells a step is 0.5, and the columns start at -1, -0.5, 0 and 0.5.
  const float step = 2 * half / float(cells);
  for (int row = 0; row < cells; ++row)
    for (int column = 0; column < cells; ++column) {
      const float x0 = -half + float(column) * step, y0 = half - float(row) * step;
      AddFace(m, {{x0, y0, 0}, {x0 + step, y0, 0}, {x0, y0 - step, 0}, {x0 + step, y0 - step, 0}}, {0, 0, -1});
    }
  return m;
}

}  // namespace testsupport
