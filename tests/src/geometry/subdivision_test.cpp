#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "geometry/geometry_data.h"
#include "geometry/pan_exception.h"

namespace {

GeometryData UnitQuad() {
  GeometryData g;
  g.faceSize = 4;
  g.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  g.texCoords = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  g.indices = {0, 1, 2, 3};
  return g;
}

// The cube with corners at +-1, six outward-wound quadrilaterals sharing eight vertices.
GeometryData Cube() {
  GeometryData g;
  g.faceSize = 4;
  for (int i = 0; i < 8; ++i) g.positions.push_back({i & 1 ? 1.f : -1.f, i & 2 ? 1.f : -1.f, i & 4 ? 1.f : -1.f});
  g.indices = {0, 2, 3, 1, 4, 5, 7, 6, 0, 1, 5, 4, 2, 6, 7, 3, 0, 4, 6, 2, 1, 3, 7, 5};
  return g;
}

void ExpectPoint(const Float3& actual, Float3 expected, const char* what) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(actual[i], expected[i], 1e-5f) << what << " component " << i;
}

// Distinct positions of the result, with how many corners sit on each.
std::map<std::array<long, 3>, int> PositionCounts(const GeometryData& g) {
  std::map<std::array<long, 3>, int> counts;
  for (const Float3& p : g.positions)
    ++counts[{std::lround(p[0] * 1e5), std::lround(p[1] * 1e5), std::lround(p[2] * 1e5)}];
  return counts;
}

bool HasPosition(const GeometryData& g, Float3 p) {
  return std::any_of(g.positions.begin(), g.positions.end(), [&](const Float3& q) {
    return std::fabs(q[0] - p[0]) < 1e-5f && std::fabs(q[1] - p[1]) < 1e-5f && std::fabs(q[2] - p[2]) < 1e-5f;
  });
}

}  // namespace

TEST(Subdivision, OneQuadUsesBorderAndCornerRules) {
  GeometryData g = UnitQuad();
  g.weightCount = 1;
  for (const Float3& p : g.positions) g.weights.push_back({p[0], 0, 0});  // weights smooth like x
  SubdivideGeometry(g, 1);

  ASSERT_EQ(g.positions.size(), 16u);
  EXPECT_EQ(g.faceSize, 4);
  EXPECT_TRUE(g.indices.empty());
  // First quad, around corner (0,0): face point, edge point of the edge from (0,1), the
  // moved corner, edge point of the edge to (1,0).
  // Border edge points: (a + b + f) / 3, e.g. ((0,1) + (0,0) + (.5,.5)) / 3 = (1/6, 1/2).
  // Corner: n = 1 face, divisor 4: (1 P + F + P + N) / 4, N = ((1,0) + (0,1)) / 2,
  //   = (0 + .5 + 0 + .5) / 4 = .25 on each axis.
  ExpectPoint(g.positions[0], {0.5f, 0.5f, 0}, "face point");
  ExpectPoint(g.positions[1], {1 / 6.f, 0.5f, 0}, "edge point before");
  ExpectPoint(g.positions[2], {0.25f, 0.25f, 0}, "moved corner");
  ExpectPoint(g.positions[3], {0.5f, 1 / 6.f, 0}, "edge point after");
  ExpectPoint(g.positions[6], {0.75f, 0.25f, 0}, "second corner");
  ExpectPoint(g.positions[10], {0.75f, 0.75f, 0}, "third corner");
  // Corner attributes: the face average, the two edge-neighbour averages, the corner's own.
  EXPECT_EQ(g.texCoords[0], (Float2{0.5f, 0.5f}));
  EXPECT_EQ(g.texCoords[1], (Float2{0.0f, 0.5f}));
  EXPECT_EQ(g.texCoords[2], (Float2{0.0f, 0.0f}));
  EXPECT_EQ(g.texCoords[3], (Float2{0.5f, 0.0f}));
  for (size_t i = 0; i < g.positions.size(); ++i) EXPECT_FLOAT_EQ(g.weights[i][0], g.positions[i][0]);
  EXPECT_TRUE(g.normals.empty() && g.colours.empty());

  // Triangulation then splits every quadrilateral (a, b, c, d) into (a, b, c) and (a, c, d).
  TriangulateGeometry(g);
  ASSERT_EQ(g.indices.size(), 24u);
  EXPECT_EQ(std::vector<uint32_t>(g.indices.begin() + 6, g.indices.begin() + 12),
            (std::vector<uint32_t>{4, 5, 6, 4, 6, 7}));
}

TEST(Subdivision, ClosedCubeLevelOne) {
  GeometryData g = Cube();
  SubdivideGeometry(g, 1);
  ASSERT_EQ(g.positions.size(), 96u);
  const auto counts = PositionCounts(g);
  EXPECT_EQ(counts.size(), 26u);  // 8 corners, 12 edge points, 6 face points
  // A corner has n = 3 faces but the divisor stays 4: F = (1/3, 1/3, 1/3) (face points
  // (1,0,0), (0,1,0), (0,0,1)), N = (1/3, 1/3, 1/3) (neighbours (-1,1,1), (1,-1,1), (1,1,-1)),
  // (1 * 1 + 1/3 + 1 + 1/3) / 4 = 2/3. The n = 3 rule would give 5/9.
  EXPECT_TRUE(HasPosition(g, {2 / 3.f, 2 / 3.f, 2 / 3.f}));
  EXPECT_TRUE(HasPosition(g, {-2 / 3.f, 2 / 3.f, -2 / 3.f}));
  EXPECT_FALSE(HasPosition(g, {5 / 9.f, 5 / 9.f, 5 / 9.f}));
  // Interior edge: ((1,1,1) + (1,1,-1) + (1,0,0) + (0,1,0)) / 4 = (.75, .75, 0).
  EXPECT_TRUE(HasPosition(g, {0.75f, 0.75f, 0}));
  EXPECT_TRUE(HasPosition(g, {0, -0.75f, 0.75f}));
  EXPECT_TRUE(HasPosition(g, {1, 0, 0}));
  // Every moved corner is shared by three quads, every edge point by four, face points by four.
  EXPECT_EQ(counts.at({66667, 66667, 66667}), 3);
  EXPECT_EQ(counts.at({75000, 75000, 0}), 4);
  EXPECT_EQ(counts.at({100000, 0, 0}), 4);
}

TEST(Subdivision, ClosedCubeLevelTwo) {
  GeometryData g = Cube();
  SubdivideGeometry(g, 2);
  ASSERT_EQ(g.positions.size(), 384u);
  // 26 moved points, 48 edge points of the 24 level-one quads, 24 face points.
  EXPECT_EQ(PositionCounts(g).size(), 98u);
  // Worked from the level-one mesh above. The level-two face point of the quad at corner
  // C = (2/3,2/3,2/3) on face x = 1 is ((1,0,0) + (.75,.75,0) + C + (.75,0,.75)) / 4
  // = (19/24, 17/48, 17/48).
  EXPECT_TRUE(HasPosition(g, {19 / 24.f, 17 / 48.f, 17 / 48.f}));
  // C (3 quads, divisor 4): F = (1/2,1/2,1/2), N = average of its three edge points
  // = (1/2,1/2,1/2): (2/3 + 1/2 + 2/3 + 1/2) / 4 = 7/12.
  EXPECT_TRUE(HasPosition(g, {7 / 12.f, 7 / 12.f, 7 / 12.f}));
  // Face point (1,0,0), 4 quads: F = (19/24,0,0), N = (3/4,0,0): (1 + 19/24 + 1 + 3/4) / 4 = 85/96.
  EXPECT_TRUE(HasPosition(g, {85 / 96.f, 0, 0}));
  // Edge point (3/4,3/4,0), 4 quads: F = (55/96,55/96,0), N = (7/12,7/12,0):
  // (3/4 + 55/96 + 3/4 + 7/12) / 4 = 255/384.
  EXPECT_TRUE(HasPosition(g, {255 / 384.f, 255 / 384.f, 0}));
  // New edge point between C and (3/4,3/4,0) with the face points of its two quads:
  // (C + (3/4,3/4,0) + (19/24,17/48,17/48) + (17/48,19/24,17/48)) / 4 = (41/64, 41/64, 11/32).
  EXPECT_TRUE(HasPosition(g, {41 / 64.f, 41 / 64.f, 11 / 32.f}));
}

TEST(Subdivision, TextureSeamStaysSharpWhilePositionsSmooth) {
  // Two unit quads side by side along x; the shared edge at x = 1 has its own vertices in
  // each face with different u (1 on the left, 0 on the right).
  GeometryData g;
  g.faceSize = 4;
  g.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}};
  g.texCoords = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}, {1, 0}, {1, 1}, {0, 1}};
  g.indices = {0, 1, 2, 3, 4, 5, 6, 7};
  SubdivideGeometry(g, 1);
  ASSERT_EQ(g.positions.size(), 32u);

  // The shared edge is interior: ((1,0) + (1,1) + (.5,.5) + (1.5,.5)) / 4 = (1, .5), not the
  // border value. Its corners keep u = 1 in the left face and u = 0 in the right one.
  std::set<float> seamU;
  int seamCorners = 0;
  for (size_t i = 0; i < g.positions.size(); ++i) {
    if (std::fabs(g.positions[i][0] - 1.0f) < 1e-6f && std::fabs(g.positions[i][1] - 0.5f) < 1e-6f) {
      ++seamCorners;
      seamU.insert(g.texCoords[i][0]);
      EXPECT_EQ(g.texCoords[i][0], i < 16 ? 1.0f : 0.0f) << i;
    }
  }
  EXPECT_EQ(seamCorners, 4);
  EXPECT_EQ(seamU, (std::set<float>{0.0f, 1.0f}));
}

TEST(Subdivision, LevelLimitsAndDamage) {
  GeometryData g = UnitQuad();
  SubdivideGeometry(g, 0);
  EXPECT_EQ(g.indices.size(), 4u);
  EXPECT_EQ(g.positions.size(), 4u);

  for (int level : {11, -1}) {
    try {
      SubdivideGeometry(g, level);
      ADD_FAILURE() << "level " << level << " accepted";
    } catch (const PanException& e) {
      EXPECT_STREQ(e.what(), "Invalid subdivision level");
    }
  }
  // Level 10 is in range; a single quad at level 10 would still make 4 million vertices
  // and is refused with the same message rather than exhausting memory.
  EXPECT_THROW(SubdivideGeometry(g, 10), PanException);
  SubdivideGeometry(g, 8);
  EXPECT_EQ(g.positions.size(), size_t(4) << 16);

  GeometryData damaged = UnitQuad();
  damaged.indices[3] = 9;
  try {
    SubdivideGeometry(damaged, 1);
    ADD_FAILURE();
  } catch (const PanException& e) {
    EXPECT_STREQ(e.what(), "Damaged geometry");
  }
}

TEST(Subdivision, TrianglesWithoutIndicesAndAllAttributes) {
  GeometryData g;
  g.faceSize = 3;
  g.positions = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}};
  g.normals = {{0, 0, 1}, {0, 0, 1}, {1, 0, 0}};
  g.colours = {{1, 0, 0, 1}, {0, 1, 0, 0.5f}, {0, 0, 1, 1}};
  SubdivideGeometry(g, 1);
  ASSERT_EQ(g.positions.size(), 12u);  // three quads
  ASSERT_EQ(g.normals.size(), 12u);
  ASSERT_EQ(g.colours.size(), 12u);
  EXPECT_TRUE(g.texCoords.empty() && g.weights.empty());
  ExpectPoint(g.positions[0], {2 / 3.f, 2 / 3.f, 0}, "face point");
  // Normals are averaged and not renormalised; alpha comes from the first corner averaged.
  ExpectPoint(g.normals[0], {1 / 3.f, 0, 2 / 3.f}, "face normal");
  EXPECT_FLOAT_EQ(g.colours[0][0], 1 / 3.f);
  EXPECT_EQ(g.colours[0][3], 1.0f);
  EXPECT_EQ(g.colours[4][3], 1.0f);   // corner 1's quad: face average first (alpha of corner 0)
  EXPECT_EQ(g.colours[5][3], 1.0f);   // edge 0-1: alpha of corner 0
  EXPECT_EQ(g.colours[6][3], 0.5f);   // corner 1 itself
  EXPECT_EQ(g.colours[7][3], 0.5f);   // edge 1-2: alpha of corner 1
}

namespace {

// Pseudo-random floats from a fixed integer sequence, so the meshes are the same everywhere.
struct Sequence {
  uint32_t state = 12345;
  float Next(float lo, float hi) {
    state = state * 1664525u + 1013904223u;
    return lo + (hi - lo) * float(state >> 8) / float(1u << 24);
  }
};

// A bumpy grid of quads carrying every attribute, with a texture seam down one column
// (the seam's vertices are duplicated with other u values and weld by position).
GeometryData AttributeGrid(int columns, int rows) {
  Sequence random;
  GeometryData g;
  g.faceSize = 4;
  g.weightCount = 3;
  auto vertex = [&](int x, int y, float u) {
    g.positions.push_back({float(x) + random.Next(-0.2f, 0.2f), float(y), random.Next(-1, 1)});
    g.normals.push_back({random.Next(-1, 1), random.Next(-1, 1), 1});
    g.colours.push_back({random.Next(0, 1), random.Next(0, 1), random.Next(0, 1), random.Next(0, 1)});
    g.texCoords.push_back({u, float(y) / float(rows)});
    const float w = random.Next(0, 1);
    g.weights.push_back({w, 1 - w, 0});
  };
  for (int y = 0; y <= rows; ++y)
    for (int x = 0; x <= columns; ++x) vertex(x, y, float(x) / float(columns));
  const int seam = columns / 2;
  const uint32_t seamBase = uint32_t(g.positions.size());
  for (int y = 0; y <= rows; ++y) {
    // Same position and weights as the grid vertex, another u.
    const uint32_t original = uint32_t(y * (columns + 1) + seam);
    g.positions.push_back(g.positions[original]);
    g.weights.push_back(g.weights[original]);
    g.normals.push_back({0, 1, 0});
    g.colours.push_back({1, 1, 1, 1});
    g.texCoords.push_back({0, float(y) / float(rows)});
  }
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < columns; ++x) {
      auto at = [&](int cx, int cy) {
        if (cx == seam && x == seam) return seamBase + uint32_t(cy);
        return uint32_t(cy * (columns + 1) + cx);
      };
      g.indices.insert(g.indices.end(), {at(x, y), at(x + 1, y), at(x + 1, y + 1), at(x, y + 1)});
    }
  return g;
}

// A tetrahedron of unindexed triangles with a normal per face, so every position is
// repeated in three faces and welds; a trailing vertex that makes no whole face is ignored.
GeometryData LooseTetrahedron() {
  const Float3 p[4] = {{1, 1, 1}, {-1, -1, 1}, {-1, 1, -1}, {1, -1, -1}};
  const int faces[4][3] = {{0, 1, 2}, {0, 3, 1}, {0, 2, 3}, {1, 3, 2}};
  GeometryData g;
  g.faceSize = 3;
  for (const auto& face : faces) {
    const Float3 n = {-p[face[0] ^ 0][0], 0.5f, float(face[2])};
    for (int c : face) {
      g.positions.push_back(p[c]);
      g.normals.push_back(n);
      g.colours.push_back({float(c) / 4, 0.25f, 0.5f, c == 0 ? 0.5f : 1.0f});
    }
  }
  g.positions.push_back({9, 9, 9});
  g.normals.push_back({0, 0, 1});
  g.colours.push_back({0, 0, 0, 1});
  return g;
}

// Topology that a tidy mesh never has: a quad with a repeated corner (an edge from a point
// to itself), an edge shared by three quads, +0 and -0 positions that weld, a NaN position
// shared by two quads, an unused vertex, one blend weight.
GeometryData OddTopology() {
  GeometryData g;
  g.faceSize = 4;
  g.weightCount = 1;
  const float nan = std::nanf("");
  g.positions = {{0, 0, 0},  {1, 0, 0}, {1, 1, 0}, {0, 1, 0},   {-0.0f, 0, 0}, {0, -1, 0}, {1, -1, 0},
                 {0, 0, 1},  {1, 0, 1}, {2, 1, 0}, {nan, 2, 0}, {5, 5, 5},     {2, 2, 0}};
  for (size_t i = 0; i < g.positions.size(); ++i) g.weights.push_back({float(i) / 16, 0, 0});
  g.weights[4] = g.weights[0];
  g.texCoords.assign(g.positions.size(), {0.25f, 0.75f});
  g.texCoords[4] = {0.5f, 0.5f};
  g.indices = {0, 1, 2, 3,  4, 5, 6, 1,  0, 1, 8, 7,  1, 9, 2, 2,  3, 2, 10, 10,  2, 12, 10, 3};
  return g;
}

// The attribute grid with only positions, or positions and texture coordinates: the
// attribute sets a smaller subdivision may carry through its own paths.
GeometryData PlainGrid(bool texCoords) {
  GeometryData g = AttributeGrid(30, 20);
  g.weightCount = 0;
  g.weights.clear();
  g.normals.clear();
  g.colours.clear();
  if (!texCoords) g.texCoords.clear();
  return g;
}

// FNV-1a over the bits of everything the subdivision writes.
uint64_t Fingerprint(const GeometryData& g) {
  uint64_t hash = 14695981039346656037ull;
  auto mix = [&](const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
  };
  auto array = [&](const auto& values) {
    const uint64_t count = values.size();
    mix(&count, sizeof count);
    if (!values.empty()) mix(values.data(), values.size() * sizeof values[0]);
  };
  mix(&g.faceSize, sizeof g.faceSize);
  mix(&g.weightCount, sizeof g.weightCount);
  array(g.positions);
  array(g.normals);
  array(g.colours);
  array(g.texCoords);
  array(g.weights);
  array(g.indices);
  return hash;
}

}  // namespace

// The exact output, bit for bit, of a set of meshes: any change to the order of vertices or
// to the order of the floating-point operations shows here, where the tolerant tests above
// would let it pass. The fingerprints are those of the first implementation.
TEST(Subdivision, OutputIsPinnedBitForBit) {
  struct Case {
    const char* name;
    GeometryData (*make)();
    int level;
    size_t vertices;
    uint64_t fingerprint;
  };
  const Case cases[] = {
      {"attribute grid", [] { return AttributeGrid(7, 5); }, 1, 560, 0x22b4c33a6df3069f},
      {"attribute grid", [] { return AttributeGrid(7, 5); }, 3, 8960, 0x5ff42f9272b5fd25},
      {"cube", Cube, 3, 1536, 0x4c7113bd8291d787},
      {"position grid", [] { return PlainGrid(false); }, 2, 38400, 0x06fa258ce9498175},
      {"textured grid", [] { return PlainGrid(true); }, 2, 38400, 0x9d3851964cc86b9b},
      {"loose tetrahedron", LooseTetrahedron, 2, 192, 0xf51aa7211ac83bfc},
      {"odd topology", OddTopology, 2, 384, 0x83151fb1fe87f84d},
      {"unit quad", UnitQuad, 4, 1024, 0xcbc2c4ce2a387965},
  };
  for (const Case& c : cases) {
    GeometryData g = c.make();
    SubdivideGeometry(g, c.level);
    EXPECT_EQ(g.positions.size(), c.vertices) << c.name << " level " << c.level;
    EXPECT_EQ(Fingerprint(g), c.fingerprint) << c.name << " level " << c.level << std::hex << " got 0x" << Fingerprint(g);
  }
}
