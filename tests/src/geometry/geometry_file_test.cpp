/*
 * Builds small chunked geometry files in memory and checks what the decoder makes of them, down to
 * the exact text of its errors. A MeshFixture or hand-made chunks are wrapped by Form, and the
 * bytes pass through ReadGeometry into a GeometryData whose arrays are compared with worked
 * values. The validation and triangulation tests skip the file stage and fill a GeometryData
 * directly. The last test mutates two good files and accepts only a fixed set of messages. The
 * tests share no mutable state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <set>

#include "geometry/geometry_data.h"
#include "geometry/pan_exception.h"
#include "support/geometry_writer.h"

using namespace testsupport;

namespace {

// A triangle with every optional chunk, the base of most cases.
MeshFixture Triangle() {
  // Only the positions and one face are set here; a test assigns the further arrays it needs.
  MeshFixture m;
  m.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  m.indices = {0, 1, 2};
  return m;
}

// The end position is dropped, so a test that checks it calls ReadGeometry itself. With
// subdivision off by default, a level in HEAD leaves the vertex count alone.
GeometryData Decode(const ChunkBytes& file, bool allowSubdivision = false) {
  GeometryData g;
  size_t position = 0;
  ReadGeometry(g, file, position, allowSubdivision);
  return g;
}

// Subdivision is allowed so that a bad level is reported as well. A file that decodes yields "(no
// error)", which matches no expected message, and an exception of another type escapes and fails
// the test.
std::string DecodeError(const ChunkBytes& file) {
  try {
    Decode(file, true);
  } catch (const PanException& e) {
    return e.what();
  }
  return "(no error)";
}

// Gives the bare chunk data, four big-endian bytes per value; Chunk adds the id and size.
ChunkBytes Floats(std::initializer_list<float> values) {
  BigEndian out;
  for (float v : values) out.F32(v);
  return out;
}

ChunkBytes Shorts(std::initializer_list<int> values) {
  BigEndian out;
  for (int v : values) out.S16(v);
  return out;
}

}  // namespace

TEST(GeometryFile, DecodesEveryChunkOfAFullMesh) {
  MeshFixture m = Triangle();
  m.name = "tri";
  m.weightCount = 3;
  // The file holds only x and y of a normal, and z is found as sqrt(1 - x*x - y*y): 0.6 gives 0.8.
  // Sign byte 1 turns the second normal's z into -1.
  m.normalXY = {{0.6f, 0.0f}, {0.0f, 0.0f}, {0.0f, -0.8f}};
  m.normalSigns = {0, 1, 0};
  // Colour bytes are divided by 255, so 51 reads back as 0.2; no alpha is stored and it comes out
  // as 1.
  m.colours = {{255, 0, 51}, {0, 255, 0}, {0, 0, 255}};
  m.texCoords = {{0.25f, 0.5f}, {1, 0}, {0, 1}};
  // Each row is one plane with a byte per vertex. Vertex 2 takes the last byte of each row, 51,
  // 102 and 102, which gives 0.2, 0.4 and 0.4.
  m.weightPlanes = {{255, 0, 51}, {0, 255, 102}, {0, 0, 102}};
  const GeometryData g = Decode(m.File());

  EXPECT_EQ(g.name, "tri");
  EXPECT_EQ(g.faceSize, 3);
  EXPECT_EQ(g.weightCount, 3);
  EXPECT_EQ(g.positions, (std::vector<Float3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
  EXPECT_NEAR(g.normals[0][2], 0.8f, 1e-6f);
  EXPECT_FLOAT_EQ(g.normals[1][2], -1.0f);
  EXPECT_NEAR(g.normals[2][2], 0.6f, 1e-6f);
  EXPECT_FLOAT_EQ(g.colours[0][2], 0.2f);
  EXPECT_EQ(g.colours[0][3], 1.0f);
  EXPECT_EQ(g.texCoords[0], (Float2{0.25f, 0.5f}));
  // Planes: all first weights, then all second weights, then all third.
  EXPECT_FLOAT_EQ(g.weights[2][0], 0.2f);
  EXPECT_FLOAT_EQ(g.weights[2][1], 0.4f);
  EXPECT_FLOAT_EQ(g.weights[2][2], 0.4f);
  EXPECT_EQ(g.weights[1], (Float3{0, 1, 0}));
  EXPECT_EQ(g.indices, (std::vector<uint32_t>{0, 1, 2}));
}

TEST(GeometryFile, OddChunksArePaddedAndUnknownChunksSkipped) {
  MeshFixture m = Triangle();
  m.name = "ab";  // HEAD of 19 bytes: one pad byte follows
  std::vector<ChunkBytes> chunks = m.Chunks();
  // If the reader left out the pad byte, it would look for the next chunk id one byte too early.
  ASSERT_EQ(chunks[0].size(), 8u + 19u + 1u);
  chunks.insert(chunks.begin() + 1, Chunk("XTRA", {1, 2, 3}));  // odd, padded too
  const GeometryData g = Decode(Form(chunks));
  EXPECT_EQ(g.name, "ab");
  EXPECT_EQ(g.positions[2], (Float3{0, 1, 0}));
}

TEST(GeometryFile, FloatChunksWinOverQuantisedOnes) {
  MeshFixture m = Triangle();
  GeometryHead head = m.Head();
  // The ranges are unequal and neither is 1, so a missing or swapped factor shows in the results.
  head.positionRange = 2.0f;
  head.texCoordRange = 4.0f;
  const ChunkBytes vtxf = Chunk("VTXF", Floats({0, 0, 0, 1, 0, 0, 0, 1, 0}));
  // The stored value 32767 stands for the full range, so it must read back as 2, and -32767 as -2.
  const ChunkBytes vtxs = Chunk("VTXS", Shorts({32767, 0, 0, -32767, 0, 0, 0, 16384, 0}));
  // x and y of all three vertices come first, then one sign byte per vertex: 24 + 3 bytes here, 12
  // + 3 in the quantised form.
  const ChunkBytes nrmf = Chunk("NRMF", BigEndian().Append(Floats({0, 0, 0, 0, 0, 0})).U8(0).U8(0).U8(0));
  const ChunkBytes nrms = Chunk("NRMS", BigEndian().Append(Shorts({32767, 0, 0, 0, 0, 0})).U8(0).U8(0).U8(0));
  const ChunkBytes txcf = Chunk("TXCF", Floats({0.5f, 0.5f, 0, 0, 0, 0}));
  const ChunkBytes txcs = Chunk("TXCS", Shorts({32767, -32767, 0, 0, 0, 16384}));
  const ChunkBytes indx = Chunk("INDX", BigEndian().U16(0).U16(1).U16(2));
  const ChunkBytes headChunk = Chunk("HEAD", HeadData(head));

  // Quantised forms alone: value x range / 32767, worked out in double precision.
  const GeometryData q = Decode(Form({headChunk, vtxs, nrms, txcs, indx}));
  EXPECT_EQ(q.positions[0][0], 2.0f);
  EXPECT_EQ(q.positions[1][0], -2.0f);
  // The comparison is exact, so the expected value repeats the order of the arithmetic: range
  // times reciprocal first, in double, and one rounding to float at the end.
  EXPECT_EQ(q.positions[2][1], float(16384 * (2.0 * (1.0 / 32767.0))));
  EXPECT_EQ(q.normals[0], (Float3{1, 0, 0}));
  EXPECT_EQ(q.texCoords[0], (Float2{4.0f, -4.0f}));
  EXPECT_EQ(q.texCoords[2][1], float(16384 * (4.0 * (1.0 / 32767.0))));

  // Both present, in either order: the float chunks are taken.
  for (const ChunkBytes& file : {Form({headChunk, vtxs, vtxf, nrms, nrmf, txcs, txcf, indx}),
                            Form({headChunk, vtxf, vtxs, nrmf, nrms, txcf, txcs, indx})}) {
    const GeometryData g = Decode(file);
    // The quantised chunks would give -2 here, x = 1 for the normal and 4 for the texture
    // coordinate, so each check tells which form was taken.
    EXPECT_EQ(g.positions[1], (Float3{1, 0, 0}));
    EXPECT_EQ(g.normals[0], (Float3{0, 0, 1}));
    EXPECT_EQ(g.texCoords[0], (Float2{0.5f, 0.5f}));
  }
}

TEST(GeometryFile, NormalZFromXYAndSignByte) {
  struct Case {
    float x, y;
    uint8_t sign;
    float z;
  } cases[] = {
      {0.6f, 0.0f, 0, 0.8f}, {0.6f, 0.0f, 7, -0.8f},  // any nonzero sign byte negates
      {0.0f, 0.0f, 1, -1.0f}, {1.0f, 0.0f, 0, 0.0f},   // on the unit circle: z = 0
      {0.8f, 0.8f, 0, 0.0f}, {0.8f, 0.8f, 1, -0.0f},   // outside: 0, negated to -0
  };
  MeshFixture m = Triangle();
  for (const Case& c : cases) {
    m.normalXY.assign(3, {c.x, c.y});
    m.normalSigns.assign(3, c.sign);
    const GeometryData g = Decode(m.File());
    EXPECT_NEAR(g.normals[1][2], c.z, 1e-6f) << c.x << "," << c.y << " sign " << int(c.sign);
    // EXPECT_NEAR cannot tell -0 from 0, so the sign bit is checked apart. For (0.8, 0.8) the
    // value 1 - 1.28 is negative and counts as 0 before the sign byte applies, which leaves -0
    // when that byte is 1.
    EXPECT_EQ(std::signbit(g.normals[1][2]), c.sign != 0) << c.x << "," << c.y;
  }
}

TEST(GeometryFile, TwoWeightPlanesLeaveTheThirdSlotZero) {
  MeshFixture m = Triangle();
  m.weightCount = 2;
  // For vertex 2 the bytes 51 and 204 give 0.2 and 0.8; the slot without a plane must read as
  // exactly 0.
  m.weightPlanes = {{255, 0, 51}, {0, 255, 204}};
  const GeometryData g = Decode(m.File());
  EXPECT_EQ(g.weights[0], (Float3{1, 0, 0}));
  EXPECT_EQ(g.weights[1], (Float3{0, 1, 0}));
  EXPECT_FLOAT_EQ(g.weights[2][0], 0.2f);
  EXPECT_FLOAT_EQ(g.weights[2][1], 0.8f);
  EXPECT_EQ(g.weights[2][2], 0.0f);
}

TEST(GeometryFile, OptionalChunksMayBeMissing) {
  MeshFixture m;
  m.faceSize = 4;
  m.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};  // no INDX: one face of 4 vertices
  const GeometryData g = Decode(m.File());
  EXPECT_EQ(g.positions.size(), 4u);
  EXPECT_TRUE(g.normals.empty() && g.colours.empty() && g.texCoords.empty() && g.weights.empty() &&
              g.indices.empty());
  // An empty optional array means that the chunk was absent, so validation accepts it instead of
  // calling it a size mismatch.
  EXPECT_TRUE(ValidateGeometry(g));
}

TEST(GeometryFile, LaterChunkOfOneIdWinsAndTrailingBytesAreIgnored) {
  MeshFixture m = Triangle();
  std::vector<ChunkBytes> chunks = m.Chunks();
  // Nine floats, the same size as the first VTXF, so it passes the size check and only its values
  // tell which chunk was kept.
  chunks.push_back(Chunk("VTXF", Floats({5, 0, 0, 6, 0, 0, 7, 0, 0})));
  ChunkBytes file = Form(chunks);
  const size_t formSize = file.size();
  file.insert(file.end(), {'J', 'U', 'N', 'K', 0xFF});

  GeometryData g;
  size_t position = 0;
  ReadGeometry(g, file, position, false);
  // The position stops at the end of the FORM, not of the buffer, so a caller can go on with
  // whatever follows.
  EXPECT_EQ(position, formSize);
  EXPECT_EQ(g.positions[2], (Float3{7, 0, 0}));
}

TEST(GeometryFile, EveryMessage) {
  // The cases rely on the chunk order of this mesh: HEAD first, the positions second and INDX
  // last.
  const MeshFixture base = Triangle();
  // Builds a file from the base mesh's chunks after an edit.
  auto edited = [&](const std::function<void(std::vector<ChunkBytes>&)>& edit) {
    std::vector<ChunkBytes> chunks = base.Chunks();
    edit(chunks);
    return Form(chunks);
  };
  // Appends a zero-filled chunk; since the later chunk of an id wins, this is the one measured.
  // For 3 vertices and one triangle the right sizes are 36 for VTXF, 27 for NRMF, 15 for NRMS, 9
  // for COLR, 24 for TXCF, 12 for TXCS and 6 for INDX. The VTXS case removes VTXF first, because
  // the float form would be taken.
  auto replace = [&](const char (&id)[5], size_t size) {
    return edited([&](std::vector<ChunkBytes>& chunks) { chunks.push_back(Chunk(id, ChunkBytes(size, 0))); });
  };
  // A changed count also changes the sizes the other chunks must have. The extra chunks override
  // the base ones, so the file passes the size checks and reaches the check under test:
  // vertexCount 0 needs an empty VTXF and INDX.
  auto withHead = [&](const std::function<void(GeometryHead&)>& change, std::vector<ChunkBytes> more = {}) {
    return edited([&](std::vector<ChunkBytes>& chunks) {
      GeometryHead head = base.Head();
      change(head);
      chunks[0] = Chunk("HEAD", HeadData(head));
      chunks.insert(chunks.end(), more.begin(), more.end());
    });
  };
  // One byte short while more chunks follow, so the read of HEAD has to stop at the chunk's end
  // and not at the file's.
  ChunkBytes shortHead = HeadData(base.Head());
  shortHead.pop_back();
  ChunkBytes notForm = base.File();
  // Only the fourth letter differs, so a comparison of fewer bytes would miss it.
  notForm[0] = 'F', notForm[1] = 'O', notForm[2] = 'R', notForm[3] = 'N';
  const ChunkBytes full = base.File();

  // In "chunk beyond the file" the declared size 0xFFFFFFF0 would wrap round if added to a
  // position in 32 bits. The cut after 6 bytes falls inside the size field of the FORM.
  struct Case {
    const char* what;
    ChunkBytes file;
    const char* message;
  } cases[] = {
      {"not FORM", notForm, "Unsupported geometry format (FORM expected)"},
      {"not GEOM", Form(base.Chunks(), "GEOX"), "Unsupported geometry format (GEOM expected)"},
      {"no HEAD", edited([](auto& c) { c.erase(c.begin()); }),
       "Unsupported geometry type (no head or vertex positions)"},
      {"no positions", edited([](auto& c) { c.erase(c.begin() + 1); }),
       "Unsupported geometry type (no head or vertex positions)"},
      {"four weights", withHead([](GeometryHead& h) { h.weightCount = 4; }), "Unsupported number of weights"},
      {"VTXF", replace("VTXF", 37), "Incorrect VTXF chunk size"},
      {"VTXF short", replace("VTXF", 35), "Incorrect VTXF chunk size"},
      {"VTXS", edited([](auto& c) { c.erase(c.begin() + 1), c.push_back(Chunk("VTXS", ChunkBytes(17, 0))); }),
       "Incorrect VTXS chunk size"},
      {"NRMF", replace("NRMF", 26), "Incorrect NRMF chunk size"},
      {"NRMS", replace("NRMS", 16), "Incorrect NRMS chunk size"},
      {"COLR", replace("COLR", 10), "Incorrect COLR chunk size"},
      {"TXCF", replace("TXCF", 23), "Incorrect TXCF chunk size"},
      {"TXCS", replace("TXCS", 13), "Incorrect TXCS chunk size"},
      {"WGHT", withHead([](GeometryHead& h) { h.weightCount = 2; }, {Chunk("WGHT", ChunkBytes(3, 0))}),
       "Incorrect WGHT chunk size"},
      {"INDX", replace("INDX", 8), "Incorrect INDX chunk size"},
      {"short HEAD, file goes on", edited([&](auto& c) { c[0] = Chunk("HEAD", shortHead); }),
       "Data buffer corrupted"},
      {"truncated", ChunkBytes(full.begin(), full.end() - 5), "Data buffer corrupted"},
      {"only a FORM header", ChunkBytes(full.begin(), full.begin() + 6), "Data buffer corrupted"},
      {"chunk beyond the file", edited([](auto& c) { c.push_back(Chunk("XTRA", {}, 0xFFFFFFF0)); }),
       "Data buffer corrupted"},
      {"vertexCount 0", withHead([](GeometryHead& h) { h.vertexCount = 0, h.faceCount = 0; },
                                 {Chunk("VTXF", {}), Chunk("INDX", {})}),
       "Damaged geometry"},
      {"index = vertexCount", edited([](auto& c) { c.back() = Chunk("INDX", BigEndian().U16(0).U16(1).U16(3)); }),
       "Damaged geometry"},
      {"one weight, no WGHT", withHead([](GeometryHead& h) { h.weightCount = 1; }), "Damaged geometry"},
      {"face size 5", withHead([](GeometryHead& h) { h.faceSize = 5, h.faceCount = 0; },
                               {Chunk("INDX", {})}),
       "Damaged geometry"},
      {"level 11", withHead([](GeometryHead& h) { h.level = 11; }), "Invalid subdivision level"},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeError(c.file), c.message) << c.what;
}

TEST(GeometryFile, SubdivisionLevelCountsOnlyWhenAllowed) {
  MeshFixture m;
  m.faceSize = 4;
  m.level = 2;
  m.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  m.indices = {0, 1, 2, 3};
  EXPECT_EQ(Decode(m.File(), false).positions.size(), 4u);
  // Each level turns a corner into a quad: 4 corners become 16, then 64, and the result carries no
  // indices.
  const GeometryData smooth = Decode(m.File(), true);
  EXPECT_EQ(smooth.positions.size(), 64u);
  EXPECT_TRUE(smooth.indices.empty());
}

TEST(GeometryValidation, RejectsInconsistentData) {
  GeometryData good;
  good.faceSize = 3;
  good.positions.assign(3, Float3{});
  good.indices = {0, 1, 2};
  // This must hold first; otherwise a rejection below would not prove that the fault caused it.
  ASSERT_TRUE(ValidateGeometry(good));

  const std::pair<const char*, std::function<void(GeometryData&)>> faults[] = {
      {"no positions", [](GeometryData& g) { g.positions.clear(), g.indices.clear(); }},
      {"face size 2", [](GeometryData& g) { g.faceSize = 2; }},
      {"indices not whole faces", [](GeometryData& g) { g.indices.push_back(0); }},
      {"index out of range", [](GeometryData& g) { g.indices[2] = 3; }},
      {"four weights", [](GeometryData& g) { g.weightCount = 4, g.weights.assign(3, Float3{}); }},
      {"weights without count", [](GeometryData& g) { g.weights.assign(3, Float3{}); }},
      {"count without weights", [](GeometryData& g) { g.weightCount = 2; }},
      {"short normals", [](GeometryData& g) { g.normals.assign(2, Float3{}); }},
      {"long colours", [](GeometryData& g) { g.colours.assign(4, Float4{}); }},
      {"short texCoords", [](GeometryData& g) { g.texCoords.assign(1, Float2{}); }},
  };
  for (const auto& [what, fault] : faults) {
    GeometryData g = good;
    fault(g);
    EXPECT_FALSE(ValidateGeometry(g)) << what;
    // Triangulation refuses the same data by throwing, where validation returns false.
    EXPECT_THROW(TriangulateGeometry(g), PanException) << what;
  }
}

TEST(GeometryTriangulation, QuadsBecomeFans) {
  GeometryData g;
  g.faceSize = 4;
  g.positions.assign(8, Float3{});
  // Each face fans out from its first corner, so n corners give n - 2 triangles. The positions can
  // all be zero because just their count matters.
  g.indices = {4, 5, 6, 7, 0, 1, 2, 3};
  TriangulateGeometry(g);
  EXPECT_EQ(g.faceSize, 3);
  EXPECT_EQ(g.indices, (std::vector<uint32_t>{4, 5, 6, 4, 6, 7, 0, 1, 2, 0, 2, 3}));

  // Without indices the faces are runs of consecutive vertices; a trailing partial run
  // would name missing vertices and is dropped.
  g.indices.clear();
  // The call above left faceSize at 3, so it has to be set back. Ten vertices make two quads, and
  // vertices 8 and 9 fall away.
  g.faceSize = 4;
  g.positions.assign(10, Float3{});
  TriangulateGeometry(g);
  EXPECT_EQ(g.indices, (std::vector<uint32_t>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}));

  // Triangles stay as they are.
  g.indices = {2, 1, 0};
  TriangulateGeometry(g);
  EXPECT_EQ(g.indices, (std::vector<uint32_t>{2, 1, 0}));
}

// Mutated and truncated files: every failure is one of the decoder's own messages.
TEST(GeometryFile, MutatedFilesGiveOnlyTheDecodersMessages) {
  // These are the texts that may leave the reader or the triangulation; a new message has to be
  // added here too.
  const std::set<std::string> messages = {
      "Unsupported geometry format (FORM expected)", "Unsupported geometry format (GEOM expected)",
      "Unsupported geometry type (no head or vertex positions)", "Unsupported number of weights",
      "Incorrect VTXF chunk size", "Incorrect VTXS chunk size", "Incorrect NRMF chunk size",
      "Incorrect NRMS chunk size", "Incorrect COLR chunk size", "Incorrect TXCF chunk size",
      "Incorrect TXCS chunk size", "Incorrect WGHT chunk size", "Incorrect INDX chunk size",
      "Data buffer corrupted", "Damaged geometry", "Invalid subdivision level"};

  MeshFixture quads;
  quads.faceSize = 4;
  quads.weightCount = 3;
  quads.level = 1;
  quads.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}, {2, 1, 0}};
  quads.indices = {0, 1, 2, 3, 1, 4, 5, 2};
  quads.normalXY.assign(6, {0, 0});
  quads.colours.assign(6, {1, 2, 3});
  quads.texCoords.assign(6, {0.5f, 0.5f});
  quads.weightPlanes.assign(3, ChunkBytes(6, 85));
  MeshFixture quantised = Triangle();
  // The second base carries the quantised chunks, so mutations also reach the code that reads
  // them.
  std::vector<ChunkBytes> qChunks = {Chunk("HEAD", HeadData(quantised.Head())),
                                Chunk("VTXS", Shorts({1, 2, 3, 4, 5, 6, 7, 8, 9})),
                                Chunk("NRMS", BigEndian().Append(Shorts({1, 2, 3, 4, 5, 6})).U8(1).U8(0).U8(1)),
                                Chunk("TXCS", Shorts({1, 2, 3, 4, 5, 6})),
                                Chunk("INDX", BigEndian().U16(0).U16(1).U16(2))};
  const ChunkBytes bases[] = {quads.File(), Form(qChunks)};

  // The seed is fixed and the standard defines the sequence of mt19937, so the round number in a
  // failure can be reproduced.
  std::mt19937 random(1234);
  int decoded = 0, failed = 0;
  for (int round = 0; round < 4000; ++round) {
    ChunkBytes file = bases[round % 2];
    // Kind 0 cuts the file short, possibly to nothing, kind 1 overwrites bytes and kind 2 flips
    // single bits.
    const int kind = int(random() % 3);
    if (kind == 0) {
      file.resize(random() % file.size());
    } else {
      const int edits = 1 + int(random() % 4);
      for (int e = 0; e < edits; ++e) {
        const size_t at = random() % file.size();
        if (kind == 1)
          file[at] = uint8_t(random());
        else
          file[at] ^= uint8_t(1u << (random() % 8));
      }
    }
    try {
      GeometryData g;
      size_t position = 0;
      ReadGeometry(g, file, position, true);
      // Data the reader accepts goes on to triangulation, and a PanException from there is held to
      // the same list. An exception of another type is not caught and fails the test.
      TriangulateGeometry(g);
      ++decoded;
    } catch (const PanException& e) {
      ++failed;
      ASSERT_TRUE(messages.count(e.what())) << "round " << round << ": " << e.what();
    }
  }
  // Both outcomes occur, so the mutations reach past the first checks.
  EXPECT_GT(decoded, 100);
  EXPECT_GT(failed, 1000);
}
