// d3d8-replay through Wine's Direct3D 8: traces written here record by record, replayed by
// scripts/d3d8-replay.sh, the pictures read back.
#include <gtest/gtest.h>

#include <fstream>

#include "frames.h"
#include "support/shell.h"
#include "platform/gfx/trace/trace_format.h"
#include "support/paths.h"

namespace d3d8test {
namespace {

namespace fs = std::filesystem;
using namespace gfx::trace;

constexpr int32_t kInvalidCall = int32_t(0x8876086C);

// A trace of a 64 x 64 X8R8G8B8 device with a D24S8 depth buffer.
class TraceBuilder {
 public:
  TraceBuilder() {
    w_.Bytes().reserve(1 << 12);
    w_.Header();
    w_.Begin(kCreateDevice, 0);
    for (uint32_t v : {0u, 1u, 0x40u}) w_.U32(v);
    for (uint32_t v : {64u, 64u, 22u, 1u, 0u, 1u, 1u, 1u, 75u, 0u, 0u, 0u}) w_.U32(v);
    w_.End();
  }
  TraceBuilder& Op(uint32_t op, std::initializer_list<uint32_t> args, int32_t result = 0) {
    w_.Begin(op, result);
    for (uint32_t a : args) w_.U32(a);
    w_.End();
    return *this;
  }
  TraceBuilder& Clear(uint32_t color) {
    w_.Begin(kClear, 0);
    for (uint32_t v : {0u, 3u, color}) w_.U32(v);
    w_.F32(1);
    w_.U32(0);
    w_.U32(0);
    w_.End();
    return *this;
  }
  // A pre-transformed triangle over the top left half in one colour.
  TraceBuilder& Triangle(uint32_t color) {
    Op(kSetRenderState, {137, 0});  // lighting off
    Op(kSetVertexShader, {0, 0x44});  // XYZRHW | DIFFUSE
    struct V {
      float x, y, z, rhw;
      uint32_t c;
    } v[3] = {{0, 0, 0, 1, color}, {64, 0, 0, 1, color}, {0, 64, 0, 1, color}};
    w_.Begin(kDrawPrimitiveUP, 0);
    for (uint32_t a : {4u, 1u, 20u}) w_.U32(a);
    w_.Blob(v, sizeof v);
    w_.End();
    return *this;
  }
  TraceBuilder& Present(uint32_t frameMark = 0) {
    w_.Begin(kPresent, 0);
    w_.OptRect(nullptr);
    w_.OptRect(nullptr);
    w_.End();
    if (frameMark) Op(kFrameMark, {frameMark});
    return *this;
  }
  fs::path Write(const fs::path& path) {
    w_.Begin(kEnd, 0);
    w_.End();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(w_.Bytes().data()),
                                                std::streamsize(w_.Bytes().size()));
    return path;
  }
  RecordWriter& Writer() { return w_; }

 private:
  RecordWriter w_;
};

class D3D8ReplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("d3d8-replay-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  testsupport::ShellOutput Replay(const fs::path& trace, const std::string& extra = "") {
    return testsupport::Shell("CORVALITH_BUILD=" + testsupport::BinaryDir().string() + " CORVALITH_WINEPREFIX=" +
                      (testsupport::BinaryDir() / "wine-prefix-tests").string() + " " CORVALITH_SOURCE_DIR
                      "/scripts/d3d8-replay.sh " + trace.string() + " -o " + (dir_ / "out").string() + " " + extra);
  }
  fs::path dir_;
};

TEST_F(D3D8ReplayTest, DrawsPresentsAndNumbersFramesByTheirMarks) {
  TraceBuilder t;
  t.Op(kBeginScene, {}).Clear(0xFF336699).Triangle(0xFFFF0000).Op(kEndScene, {}).Present(10);
  t.Op(kBeginScene, {}).Clear(0xFF00FF00).Triangle(0xFF0000FF).Op(kEndScene, {}).Present(21);
  const testsupport::ShellOutput run = Replay(t.Write(dir_ / "two.trace"), "--every 20");
  ASSERT_EQ(run.exit, 0) << run.text;
  EXPECT_FALSE(fs::exists(dir_ / "out" / "frame000010.png"));
  const Rgb frame = ReadPng(dir_ / "out" / "frame000021.png");
  ASSERT_EQ(frame.width, 64);
  EXPECT_EQ(frame.At(2, 2), (std::array<int, 3>{0, 0, 255}));
  EXPECT_EQ(frame.At(60, 60), (std::array<int, 3>{0, 255, 0}));
}

TEST_F(D3D8ReplayTest, RecordedFailuresAreSkippedAndWhatTheDeviceLacksStopsTheReplay) {
  TraceBuilder t;
  // Failed for the player: not replayed (the texture has no size).
  t.Op(kCreateTexture, {1, 0, 0, 1, 0, 21, 1}, kInvalidCall);
  t.Op(kBeginScene, {}).Clear(0xFF336699).Op(kEndScene, {}).Present();
  // A ps.2.0 shader: Direct3D 8 has no such version.
  t.Writer().Begin(kCreatePixelShader, 0);
  t.Writer().U32(1);
  const uint32_t tokens[] = {0xFFFF0200, 0x0000FFFF};
  t.Writer().Tokens(tokens, 2);
  t.Writer().End();
  const testsupport::ShellOutput run = Replay(t.Write(dir_ / "lacks.trace"));
  EXPECT_EQ(run.exit, 1) << run.text;
  EXPECT_NE(run.text.find("CreatePixelShader at byte "), std::string::npos) << run.text;
  EXPECT_TRUE(fs::exists(dir_ / "out" / "frame000001.png"));
}

TEST_F(D3D8ReplayTest, DrawByDrawWritesEachDrawOfTheChosenFrameWithItsStates) {
  TraceBuilder t;
  t.Op(kBeginScene, {}).Clear(0xFF000000).Triangle(0xFFFF0000).Op(kEndScene, {}).Present();
  t.Op(kBeginScene, {}).Clear(0xFF000000).Triangle(0xFF00FF00).Triangle(0xFF0000FF).Op(kEndScene, {}).Present();
  const testsupport::ShellOutput run = Replay(t.Write(dir_ / "draws.trace"), "--draws 2");
  ASSERT_EQ(run.exit, 0) << run.text;
  // The draws in place of the frames, numbered as frames.
  EXPECT_EQ(ReadPng(dir_ / "out" / "frame000001.png").At(2, 2), (std::array<int, 3>{0, 255, 0}));
  EXPECT_EQ(ReadPng(dir_ / "out" / "frame000002.png").At(2, 2), (std::array<int, 3>{0, 0, 255}));
  EXPECT_FALSE(fs::exists(dir_ / "out" / "frame000003.png"));
  std::ifstream in(dir_ / "out" / "draws.txt");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("draw 2: DrawPrimitiveUP at byte "), std::string::npos) << text;
  EXPECT_NE(text.find("  LIGHTING = 0x0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  stage 0: texture none, COLOROP 0x4,"), std::string::npos) << text;
}

// Wine's fixed-function pipeline does not compare depth textures; the replayer draws such
// draws through the ps.1.1 program equivalent to the stages, and stops where it has none.
TEST_F(D3D8ReplayTest, ADepthTextureUnderTheStagesIsComparedThroughTheirPixelShaderEquivalent) {
  auto depthTrace = [&](uint32_t colorOp, const char* name) {
    TraceBuilder t;
    t.Op(kCreateTexture, {1, 64, 64, 1, 2 /* depth stencil */, 75 /* D24S8 */, 0});
    t.Op(kGetSurfaceLevel, {1, 0, 2}).Op(kGetBackBuffer, {0, 0, 3}).Op(kGetDepthStencilSurface, {4});
    // The depth texture cleared to 0.5, then sampled by a pre-transformed quad whose third
    // coordinate is 0.25 on the left (in front: 1) and 0.75 on the right (behind: 0).
    t.Op(kSetRenderTarget, {3, 2});
    t.Writer().Begin(kClear, 0);
    for (uint32_t v : {0u, 2u /* depth */, 0u}) t.Writer().U32(v);
    t.Writer().F32(0.5f);
    t.Writer().U32(0);
    t.Writer().U32(0);
    t.Writer().End();
    t.Op(kSetRenderTarget, {3, 4});
    t.Op(kBeginScene, {}).Clear(0xFF0000FF);
    t.Op(kSetRenderState, {137, 0}).Op(kSetRenderState, {7, 0});  // lighting and depth test off
    t.Op(kSetTexture, {0, 1});
    t.Op(kSetTextureStageState, {0, 1 /* COLOROP */, colorOp});
    t.Op(kSetVertexShader, {0, 0x44 | 0x100 | (1u << 16)});  // XYZRHW | DIFFUSE | TEX1, three coordinates
    struct V {
      float x, y, z, rhw;
      uint32_t c;
      float s, t, r;
    };
    for (float r : {0.25f, 0.75f}) {
      const float x0 = r < 0.5f ? 0 : 32, x1 = x0 + 32;
      const V v[4] = {{x0, 0, 0, 1, 0xFF80FF40, 0, 0, r},
                      {x1, 0, 0, 1, 0xFF80FF40, 1, 0, r},
                      {x0, 64, 0, 1, 0xFF80FF40, 0, 1, r},
                      {x1, 64, 0, 1, 0xFF80FF40, 1, 1, r}};
      t.Writer().Begin(kDrawPrimitiveUP, 0);
      for (uint32_t a : {5u /* strip */, 2u, uint32_t(sizeof(V))}) t.Writer().U32(a);
      t.Writer().Blob(v, sizeof v);
      t.Writer().End();
    }
    t.Op(kEndScene, {}).Present();
    return t.Write(dir_ / name);
  };
  testsupport::ShellOutput run = Replay(depthTrace(4 /* MODULATE */, "depth.trace"), "--quiet");
  ASSERT_EQ(run.exit, 0) << run.text;
  EXPECT_NE(run.text.find("d3d8-replay: 2 draws sampling a depth texture without a pixel shader were drawn with an "
                          "equivalent ps.1.1 program"),
            std::string::npos)
      << run.text;
  const Rgb frame = ReadPng(dir_ / "out" / "frame000001.png");
  ASSERT_EQ(frame.width, 64);
  EXPECT_EQ(frame.At(16, 32), (std::array<int, 3>{0x80, 0xFF, 0x40}));  // 1 x the diffuse colour
  EXPECT_EQ(frame.At(48, 32), (std::array<int, 3>{0, 0, 0}));
  // What the equivalent stands in for: drawn as recorded, Wine's stages read 0 on both halves.
  run = Replay(dir_ / "depth.trace", "--quiet --fixed-function-depth");
  ASSERT_EQ(run.exit, 0) << run.text;
  EXPECT_EQ(run.text.find("drawn with an equivalent ps.1.1 program"), std::string::npos) << run.text;
  EXPECT_EQ(ReadPng(dir_ / "out" / "frame000001.png").At(16, 32), (std::array<int, 3>{0, 0, 0}));

  run = Replay(depthTrace(22 /* BUMPENVMAP */, "bump.trace"));
  EXPECT_EQ(run.exit, 1) << run.text;
  EXPECT_NE(run.text.find("DrawPrimitiveUP at byte "), std::string::npos) << run.text;
  EXPECT_NE(run.text.find("samples a depth texture without a pixel shader, which Wine's fixed-function pipeline does "
                          "not compare, and its stages have no ps.1.1 equivalent here: stage 0: COLOROP BUMPENVMAP"),
            std::string::npos)
      << run.text;
}

}  // namespace
}  // namespace d3d8test
