/*
 * Checks how the geometry library turns registered names into vertex and index buffers: batching
 * by layout and device limits, the choice of vertex processing, progress reports and the messages
 * of failed builds. Meshes are composed in memory, Load packs them into an archive and reads that
 * into the data-file table, and a build then fills the buffers for the registered names.
 * Registering and loading may come in either order, but both must precede the build that needs
 * them. The device is shared by the whole program, while caps, flags, files and library are new in
 * each fixture.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>

#include "datastore/data_files.h"
#include "datastore/progress.h"
#include "geometry/geometry_data.h"
#include "geometry/geometry_library.h"
#include "platform/os/log.h"
#include "platform/os/window.h"
#include "support/geometry_writer.h"
#include "support/rar_fixtures.h"

using namespace testsupport;

namespace {

// A flag field holds either this bit or 0; the log lines expected below print them as SW and HW.
constexpr uint32_t SW = gfx::D3DUSAGE_SOFTWAREPROCESSING;

// One hidden-window device on the headless back end for the whole program.
gfx::Device* SharedDevice() {
  // The lambda runs once, on the first call, and its result is kept. A null from a failed step is
  // kept too, so the setup is not retried and the fixture skips its tests.
  static gfx::Device* device = [] {
    gfx::Device* created = nullptr;
    if (!os::InitVideo()) return created;
    gfx::Direct3D* d3d = gfx::Direct3DCreate8(gfx::D3D_SDK_VERSION);
    os::WindowDesc desc;
    desc.width = desc.height = 32;
    desc.visible = false;
    os::Window* window = d3d ? os::CreateWindow(desc) : nullptr;
    if (!window) return created;
    gfx::PresentParameters p;
    p.BackBufferWidth = p.BackBufferHeight = 32;
    p.BackBufferFormat = gfx::D3DFMT_A8R8G8B8;
    p.BackBufferCount = 1;
    p.hDeviceWindow = window;
    p.Windowed = true;
    d3d->CreateDevice(0, gfx::D3DDEVTYPE_HAL, window, gfx::D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &created);
    return created;
  }();
  return device;
}

// Quads of the given vertex count with the weight count, as a geometry file.
ChunkBytes MeshFile(uint32_t vertices, uint32_t weightCount = 0, float offset = 0) {
  MeshFixture m;
  m.faceSize = 4;
  m.weightCount = weightCount;
  // Vertices advance along x while y alternates between 0 and 1, so vertex 1 is (1, 1, 0) with
  // texture coordinates (0.125, 0.5). The vertex contents and the bounding radius expected below
  // depend on this pattern.
  for (uint32_t i = 0; i < vertices; ++i) {
    m.positions.push_back({offset + float(i), float(i % 2), 0});
    m.normalXY.push_back({0, 0});
    m.texCoords.push_back({float(i) / 8, 0.5f});
  }
  // Each plane holds one weight for all vertices as a byte fraction of 255: 51, 102 and 153 come
  // back as 0.2, 0.4 and 0.6. Five planes are the limit, since a sixth would need 306 and wrap.
  for (uint32_t w = 0; w < weightCount; ++w) m.weightPlanes.push_back(ChunkBytes(vertices, uint8_t(51 * (w + 1))));
  // A quad starts at every vertex that has three more after it, giving vertices - 3 overlapping
  // quads of six triangle indices each: 4 vertices make 6 indices, 8 make 30, 12 make 54. Fewer
  // than four vertices make none.
  for (uint32_t i = 0; i + 4 <= vertices; ++i) m.indices.insert(m.indices.end(), {uint16_t(i), uint16_t(i + 1), uint16_t(i + 2), uint16_t(i + 3)});
  return m.File();
}

// Records each reported percentage in order, so a test can compare the whole sequence and also
// notice when nothing was reported.
class Progress : public ProgressSink {
 public:
  void Draw(int percent) override { reports.push_back(percent); }
  std::vector<int> reports;
};

class GeometryLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device = SharedDevice();
    if (!device) GTEST_SKIP() << "no graphics device";
    // Both limits lie far above 65535, so unless a test lowers them the device does not restrict
    // how many vertices share a buffer.
    caps.MaxPrimitiveCount = 0xFFFFF;
    caps.MaxVertexIndex = 0xFFFFFF;
  }

  // The files as the data-file table of an archive named group.
  void Load(const std::map<std::string, ChunkBytes>& files, const std::string& group = "") {
    // Each call packs just the files given to it and writes to the same path, but the table it
    // reads them into is the fixture's and lives through the whole test.
    datastore::RarWriter writer;
    for (const auto& [name, bytes] : files) writer.AddFile(name, bytes);
    WriteBytes(dir / "player", PackedPlayer(writer.Finish()));
    dataFiles.ReadArchive(group, dir / "player");
  }

  // The context points at the fixture's caps and flags instead of holding its own, so a test can
  // change them up to the call and afterwards read what the build wrote into the flags.
  void Build(int maxBones = 0) {
    GeometryBuildContext context;
    context.device = device;
    context.caps = &caps;
    context.flags = &flags;
    context.dataFiles = &dataFiles;
    context.maxSceneBones = maxBones;
    context.progress = &progress;
    library.BuildGeometryBuffers(context);
  }

  // Works for both buffer kinds by choosing the description type from T. Offset 0 and size 0 lock
  // the whole buffer, and the bytes are copied out before Unlock because the locked pointer is not
  // valid after it.
  template <typename T>
  static std::vector<uint8_t> Contents(T* buffer) {
    uint8_t* data = nullptr;
    EXPECT_EQ(buffer->Lock(0, 0, &data, gfx::D3DLOCK_READONLY), gfx::D3D_OK);
    typename std::conditional_t<std::is_same_v<T, gfx::VertexBuffer>, gfx::VertexBufferDesc, gfx::IndexBufferDesc> desc;
    buffer->GetDesc(&desc);
    std::vector<uint8_t> bytes(data, data + desc.Size);
    buffer->Unlock();
    return bytes;
  }

  // Borrowed from SharedDevice, so the fixture does not release it.
  gfx::Device* device = nullptr;
  gfx::Caps caps;
  // Both input and output: a build may overwrite blend2VP, so a test that builds repeatedly has to
  // set the flags again before each pass.
  VertexProcessingFlags flags;
  DataFiles dataFiles;
  Progress progress;
  GeometryLibrary library;
  TempDir dir;
};

}  // namespace

TEST_F(GeometryLibraryTest, TwoLayoutsShareAnIndexBufferOnlyWithOneProcessingFlag) {
  for (bool sameFlags : {true, false}) {
    SCOPED_TRACE(sameFlags ? "same flags" : "blended in software");
    // A new library for each pass keeps the buffer counts independent; the fixture's own library
    // stays empty here.
    GeometryLibrary lib;
    // With two scene bones the second flag decides how blended meshes are processed. Setting it to
    // SW while the first stays 0 separates the two layouts by processing as well as by format.
    flags = {0, sameFlags ? 0 : SW, SW, 0};
    Load({{"plain.geo", MeshFile(4, 2)}, {"skin.geo", MeshFile(8, 3)}});
    lib.RegisterGeometryName("plain.geo", "");
    lib.RegisterGeometryName("skin.geo", "");
    GeometryBuildContext context{device, &caps, &flags, &dataFiles, 2, nullptr};
    // Capturing starts after loading and registering, so the text compared below covers the build
    // alone.
    os::LogCapture log;
    lib.BuildGeometryBuffers(context);

    EXPECT_EQ(log.Text(), std::string("Corvalith: VP HW, VP2 ") + (sameFlags ? "HW" : "SW") +
                              ", VP4 SW, ShaderVP HW, MaxBones 2, BlendedVP " + (sameFlags ? "HW" : "SW") + "\r\n");
    const GeometryEntry& plain = *lib.Find("plain.geo");
    const GeometryEntry& skin = *lib.Find("skin.geo");
    // One or two weights: the plain layout; three: blended.
    EXPECT_EQ(plain.vertexFormat, 0x112u);
    // 0x11A is position with three blend weights, normal and one texture coordinate set; 0x112 is
    // the same without weights. The two weights of the plain mesh therefore do not reach its
    // vertices.
    EXPECT_EQ(skin.vertexFormat, 0x11Au);
    ASSERT_EQ(lib.vertexBuffers().size(), 2u);
    // Different formats need separate vertex buffers in both passes, but indices carry no format
    // and are split only by processing flag. In the shared buffer the larger mesh follows the six
    // indices of the plain one, and in its own buffer it starts at 0.
    ASSERT_EQ(lib.indexBuffers().size(), sameFlags ? 1u : 2u);
    EXPECT_NE(plain.vertexBuffer, skin.vertexBuffer);
    EXPECT_EQ(plain.baseVertex, 0u);
    EXPECT_EQ(skin.baseVertex, 0u);
    EXPECT_EQ(plain.indexCount, 6u);  // one quad, two triangles
    EXPECT_EQ(skin.indexCount, 30u);
    EXPECT_EQ(skin.startIndex, sameFlags ? 6u : 0u);
    EXPECT_EQ(plain.indexBuffer == skin.indexBuffer, sameFlags);

    gfx::VertexBufferDesc desc;
    skin.vertexBuffer->GetDesc(&desc);
    // The stride of 44 is 12 bytes of position, 12 of weights, 12 of normal and 8 of texture
    // coordinates. Without the weights it is 32.
    EXPECT_EQ(desc.Size, 8u * 44u);
    EXPECT_EQ(desc.FVF, 0x11Au);
    EXPECT_EQ(desc.Pool_, gfx::D3DPOOL_MANAGED);
    EXPECT_EQ(desc.Usage, gfx::D3DUSAGE_WRITEONLY | (sameFlags ? 0 : SW));
    plain.vertexBuffer->GetDesc(&desc);
    EXPECT_EQ(desc.Size, 4u * 32u);
    EXPECT_EQ(desc.Usage, gfx::D3DUSAGE_WRITEONLY);

    // Vertex 1 of the blended mesh: position, three weights, normal, texture coordinates.
    const std::vector<uint8_t> bytes = Contents(skin.vertexBuffer);
    // Eleven floats are exactly one 44-byte vertex, so copying from byte 44 reads vertex 1. The
    // file stores only x and y of the normal; with both 0, z is expected as 1.
    float v[11];
    std::memcpy(v, bytes.data() + 44, sizeof v);
    const float expected[11] = {1, 1, 0, 0.2f, 0.4f, 0.6f, 0, 0, 1, 0.125f, 0.5f};
    for (int i = 0; i < 11; ++i) EXPECT_FLOAT_EQ(v[i], expected[i]) << i;
    // Indices unchanged: the quad (0, 1, 2, 3) as (0, 1, 2) and (0, 2, 3).
    const std::vector<uint8_t> indexBytes = Contents(plain.indexBuffer);
    uint16_t indices[6];
    std::memcpy(indices, indexBytes.data(), sizeof indices);
    EXPECT_EQ(std::vector<uint16_t>(indices, indices + 6), (std::vector<uint16_t>{0, 1, 2, 0, 2, 3}));
  }
}

TEST_F(GeometryLibraryTest, BatchesFollowTheDeviceLimitsAndSizeOrder) {
  // maxVertices = min(MaxPrimitiveCount, MaxVertexIndex, 65535) = 10.
  caps.MaxVertexIndex = 10;
  Load({{"a", MeshFile(4)}, {"b", MeshFile(12)}, {"c", MeshFile(4)}, {"d", MeshFile(5)}});
  for (const char* name : {"a", "b", "c", "d"}) library.RegisterGeometryName(name, "");
  Build();

  // Sorted by size: a and c (4 each) share a buffer; d (5) would make 13 and opens the next;
  // b alone exceeds the limit and still gets its own buffer.
  const GeometryEntry &a = *library.Find("a"), &b = *library.Find("b"), &c = *library.Find("c"), &d = *library.Find("d");
  ASSERT_EQ(library.vertexBuffers().size(), 3u);
  EXPECT_EQ(a.vertexBuffer, c.vertexBuffer);
  // Two meshes of equal size may be placed in either order, so only the sum of their offsets is
  // checked.
  EXPECT_EQ(a.baseVertex + c.baseVertex, 4u);  // one at 0, the other at 4
  EXPECT_EQ(d.baseVertex, 0u);
  EXPECT_EQ(b.baseVertex, 0u);
  EXPECT_NE(d.vertexBuffer, a.vertexBuffer);
  EXPECT_NE(b.vertexBuffer, d.vertexBuffer);
  gfx::VertexBufferDesc desc;
  b.vertexBuffer->GetDesc(&desc);
  EXPECT_EQ(desc.Size, 12u * 32u);
  // Index limits are far away: one index buffer, geometry after geometry in sorted order.
  ASSERT_EQ(library.indexBuffers().size(), 1u);
  // The meshes a and c contribute 6 indices each, whichever comes first, so d starts at 12. Its
  // two quads add 12 more, which puts b at 24.
  EXPECT_EQ(d.startIndex, 2 * 6u);
  EXPECT_EQ(b.startIndex, 2 * 6u + 12u);
  EXPECT_EQ(b.indexCount, 9u * 6u);

  // The bounding radius: sphere radius around the centroid plus its largest coordinate.
  // Mesh a: x = 0..3, y alternating 0/1; centroid (1.5, .5, 0), farthest sqrt(1.5^2 + .5^2).
  EXPECT_NEAR(a.boundingRadius, std::sqrt(2.5f) + 1.5f, 1e-5f);
}

TEST_F(GeometryLibraryTest, ProgressAndASecondPassLoadsOnlyNewEntries) {
  Load({{"g0", MeshFile(4)}, {"g1", MeshFile(4)}, {"g2", MeshFile(4)}, {"g3", MeshFile(4)}, {"g4", MeshFile(4)},
        {"g5", MeshFile(4)}});
  for (const char* name : {"g0", "g1", "g2", "g3", "g4"}) library.RegisterGeometryName(name, "");
  Build();
  // Positions 0 and 4 of 5 entries: 40 + 0 and 40 + 4 * 60 / 5.
  EXPECT_EQ(progress.reports, (std::vector<int>{40, 88}));
  EXPECT_EQ(library.vertexBuffers().size(), 1u);

  // Without this the 40 and 88 of the first pass would still be in the list when the second pass
  // is checked.
  progress.reports.clear();
  library.RegisterGeometryName("g5", "");
  library.RegisterGeometryName("g0", "");  // already there: nothing happens
  Build();
  // The new mesh would easily fit beside the first five, yet it gets buffers of its own. Existing
  // buffers are not refilled, and the earlier entries keep pointing into them.
  EXPECT_EQ(library.vertexBuffers().size(), 2u);
  EXPECT_EQ(library.indexBuffers().size(), 2u);
  EXPECT_EQ(library.Find("g5")->vertexBuffer, library.vertexBuffers()[1].Get());
  EXPECT_EQ(library.Find("g0")->vertexBuffer, library.vertexBuffers()[0].Get());
  EXPECT_TRUE(progress.reports.empty());  // g5 is at position 5
}

TEST_F(GeometryLibraryTest, BoneCountDecidesTheBlendedFlag) {
  // No geometry is registered, so each build only settles the flags and logs them. One bone counts
  // as no blending and is logged as 0, two use the VP2 flag, and four take the VP4 flag, which is
  // also written back into blend2VP. That is why the last line prints VP2 as SW although it went
  // in as 0.
  struct Case {
    int sceneBones;
    VertexProcessingFlags before;
    const char* line;
    uint32_t blend2After;
  } cases[] = {
      {1, {0, 0, SW, 0}, "Corvalith: VP HW, VP2 HW, VP4 SW, ShaderVP HW, MaxBones 0, BlendedVP HW\r\n", 0},
      {2, {SW, SW, SW, SW}, "Corvalith: VP SW, VP2 SW, VP4 SW, ShaderVP SW, MaxBones 2, BlendedVP SW\r\n", SW},
      {4, {0, 0, SW, 0}, "Corvalith: VP HW, VP2 SW, VP4 SW, ShaderVP HW, MaxBones 4, BlendedVP SW\r\n", SW},
  };
  for (const Case& c : cases) {
    flags = c.before;
    os::LogCapture log;
    Build(c.sceneBones);
    EXPECT_EQ(log.Text(), c.line);
    EXPECT_EQ(flags.blend2VP, c.blend2After);
  }
}

TEST_F(GeometryLibraryTest, ErrorsNameTheFileAndTheGroups) {
  library.RegisterGeometryName("mesh", "intro");
  // Repeating a name within its group is accepted silently; only a different group makes it an
  // error. The refused call leaves the entry in intro, as the next message shows.
  library.RegisterGeometryName("mesh", "intro");
  EXPECT_EQ(ThrownMessage([&] { library.RegisterGeometryName("mesh", "outro"); }),
            "Duplicate geometry name mesh (previously in group intro, now in group outro)");

  library.RegisterGeometryName("other", "outro");
  // Both files are present and well formed, so the mix of groups is the only reason for the build
  // to fail.
  Load({{"mesh", MeshFile(4)}, {"other", MeshFile(4)}}, "intro");
  EXPECT_EQ(ThrownMessage([&] { Build(); }), "Geometries come from different groups (intro and outro)");

  GeometryLibrary missing;
  missing.RegisterGeometryName("Absent.geo", "");
  Load({{"present.geo", MeshFile(4)}});
  GeometryBuildContext context{device, &caps, &flags, &dataFiles, 0, nullptr};
  EXPECT_EQ(ThrownMessage([&] { missing.BuildGeometryBuffers(context); }), "Cannot load geometry file \"Absent.geo\"");

  GeometryLibrary broken;
  // The registered name and the archived one differ in case. The lookup still has to find the
  // file, and the message repeats the name as it was registered.
  broken.RegisterGeometryName("Broken.geo", "");
  ChunkBytes file = MeshFile(4);
  file[8] = 'X';  // form type
  Load({{"broken.geo", file}});
  EXPECT_EQ(ThrownMessage([&] { broken.BuildGeometryBuffers(context); }),
            "Geometry load error\r\n    file \"Broken.geo\"\r\n    Unsupported geometry format (GEOM expected)");
}

// Each file is bounded alone (65536 vertices); many small files each subdivided to that
// bound are refused on the file that takes the whole list past the total.
TEST_F(GeometryLibraryTest, TheTotalOfAllGeometryIsCapped) {
  MeshFixture quad;
  quad.faceSize = 4;
  quad.level = 7;  // one quadrilateral becomes 16384, 65536 vertices
  quad.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  const ChunkBytes file = quad.File();
  std::map<std::string, ChunkBytes> files;
  // The whole-number quotient is how many files of full size fit within the total, so one more is
  // the smallest count that exceeds it. The error must then name the last file.
  const size_t count = geometry::kMaxTotalVertices / geometry::kMaxIndexedVertices + 1;
  for (size_t i = 0; i < count; ++i) {
    // Counting from 1000 gives the numbers equal length, so the map's alphabetical order matches
    // the order of registration. Counting from 0 would sort quad10 before quad2.
    const std::string name = "quad" + std::to_string(1000 + i) + ".geo";
    library.RegisterGeometryName(name, "");
    files[name] = file;
  }
  Load(files);
  EXPECT_EQ(ThrownMessage([&] { Build(); }), "Geometry load error\r\n    file \"quad" + std::to_string(1000 + count - 1) +
                                                  ".geo\"\r\n    Too many vertices in all geometry together (more than " +
                                                  std::to_string(geometry::kMaxTotalVertices) + ")");
}

TEST_F(GeometryLibraryTest, TrianglesWithoutIndicesGetConsecutiveOnes) {
  MeshFixture m;
  // Seven vertices without an index list: 7 / 3 gives two whole triangles and thus the indices 0
  // to 5. The leftover vertex still counts in vertexCount, but no index refers to it.
  m.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}, {1, 2, 0}, {9, 9, 9}};
  Load({{"loose.geo", m.File()}});
  library.RegisterGeometryName("loose.geo", "");
  Build();
  const GeometryEntry& e = *library.Find("loose.geo");
  EXPECT_EQ(e.vertexCount, 7u);
  EXPECT_EQ(e.indexCount, 6u);  // the seventh vertex makes no whole triangle
  const std::vector<uint8_t> bytes = Contents(e.indexBuffer);
  uint16_t indices[6];
  std::memcpy(indices, bytes.data(), sizeof indices);
  EXPECT_EQ(std::vector<uint16_t>(indices, indices + 6), (std::vector<uint16_t>{0, 1, 2, 3, 4, 5}));
}
