#pragma once
// Builds geometry files byte by byte for tests: big-endian fields, chunks with their pad
// byte, the header, and a whole file from a small mesh. Every piece can be bent (wrong
// sizes, missing or repeated chunks) to show what the decoder makes of it.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

using ChunkBytes = std::vector<uint8_t>;

// Appends big-endian fields.
class BigEndian {
 public:
  BigEndian& U8(uint32_t v);
  BigEndian& U16(uint32_t v);
  BigEndian& S16(int v);
  BigEndian& U32(uint32_t v);
  BigEndian& F32(float v);
  BigEndian& Append(const ChunkBytes& more);
  const ChunkBytes& bytes() const { return bytes_; }
  operator const ChunkBytes&() const { return bytes_; }

 private:
  ChunkBytes bytes_;
};

// id, size, data, and a pad byte when the size is odd. declaredSize overrides the size field.
ChunkBytes Chunk(const char (&id)[5], const ChunkBytes& data, int64_t declaredSize = -1);

// FORM chunk of the given type around the concatenated sub-chunks.
ChunkBytes Form(const std::vector<ChunkBytes>& chunks, const char (&type)[5] = "GEOM");

struct GeometryHead {
  std::string name = "mesh";
  float positionRange = 1.0f;
  float texCoordRange = 1.0f;
  uint32_t vertexCount = 0;
  uint32_t faceCount = 0;
  uint32_t faceSize = 3;
  uint32_t weightCount = 0;
  uint32_t level = 0;
};
ChunkBytes HeadData(const GeometryHead& head);

// A mesh written with float chunks (VTXF, NRMF, TXCF), COLR and WGHT bytes and INDX.
// Empty vectors leave their chunk out.
struct MeshFixture {
  std::string name = "mesh";
  uint32_t faceSize = 3;
  uint32_t weightCount = 0;
  uint32_t level = 0;
  std::vector<std::array<float, 3>> positions;
  std::vector<std::array<float, 2>> normalXY;
  std::vector<uint8_t> normalSigns;
  std::vector<std::array<uint8_t, 3>> colours;
  std::vector<std::array<float, 2>> texCoords;
  std::vector<std::vector<uint8_t>> weightPlanes;  // one plane per weight slot
  std::vector<uint16_t> indices;

  GeometryHead Head() const;
  // The sub-chunks in the order HEAD, VTXF, NRMF, COLR, TXCF, WGHT, INDX.
  std::vector<ChunkBytes> Chunks() const;
  ChunkBytes File() const { return Form(Chunks()); }
};

// A box centred on the origin with per-face normals and texture coordinates (0, 0) to (1, 1)
// on every face, wound so that each face is front-facing from outside (clockwise as seen).
MeshFixture BoxMesh(float halfX, float halfY, float halfZ, const std::string& name = "box");
// A square in the x-y plane at z = 0 facing -z (towards a camera on the -z side), u along +x,
// v down -y.
MeshFixture QuadMesh(float half, const std::string& name = "quad");
// One four-cornered face: corners top-left, top-right, bottom-left, bottom-right (clockwise
// seen from the side the normal points to).
MeshFixture FaceMesh(const std::array<std::array<float, 3>, 4>& corners, const std::array<float, 3>& normal,
                     const std::string& name);
// QuadMesh split into cells x cells faces, so that per-vertex lighting follows the surface closely.
MeshFixture GridMesh(float half, int cells, const std::string& name);

}  // namespace testsupport
