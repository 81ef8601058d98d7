// Recording through the trace recorder and replaying onto a fresh device: the frames the
// replay presents are the frames the recorded program saw, bit for bit, over the calls a
// demo makes (textures with levels, buffers, shaders, state blocks, lights, render
// targets, user-pointer draws, a device loss with its reset); and damaged traces end with
// the record named.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "platform/d3dx/shader_assembler.h"
#include "platform/gfx/trace/recorder.h"
#include "platform/gfx/trace/replayer.h"
#include "platform/gfx/trace/trace_format.h"
#include "platform/os/window.h"
#include "support/headless_device.h"
#include "support/rar_fixtures.h"

namespace gfx::trace {
namespace {

// Edge of the back buffer and of each Frame in pixels, so pixel (x, y) is found at y * 64 + x.
constexpr uint32_t kSize = 64;

// A vertex already in pixel coordinates. The members must stay in the order kTLFvf implies:
// position with rhw, diffuse colour, one coordinate pair, 28 bytes in all.
struct TLVertex {
  float x, y, z, rhw;
  uint32_t diffuse;
  float u, v;
};
constexpr uint32_t kTLFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

// Matches D3DFVF_XYZ | D3DFVF_NORMAL: six floats without padding, so sizeof serves as the stride.
struct NVertex {
  float x, y, z, nx, ny, nz;
};

using Frame = std::vector<uint32_t>;

// The device's last presented image.
Frame FrontBuffer(Device* dev) {
  Ref<Surface> image;
  // A failure here or in the copy below gives an empty frame, so callers must not index the result
  // unchecked.
  if (Failed(dev->CreateImageSurface(kSize, kSize, D3DFMT_A8R8G8B8, image.Out()))) return {};
  if (Failed(dev->GetFrontBuffer(image.Get()))) return {};
  LockedRect locked;
  image->LockRect(&locked, nullptr, D3DLOCK_READONLY);
  Frame pixels(kSize * kSize);
  // Copied row by row because the surface's pitch may be larger than the 256 bytes of a row of
  // pixels.
  for (uint32_t y = 0; y < kSize; ++y)
    std::memcpy(&pixels[y * kSize], static_cast<const uint8_t*>(locked.pBits) + y * size_t(locked.Pitch), kSize * 4);
  image->UnlockRect();
  return pixels;
}

// A shader that does not assemble fails the test with the assembler's message, but the caller
// carries on with the tokens returned.
std::vector<uint32_t> Assemble(const std::string& text) {
  std::vector<uint32_t> tokens;
  std::string error;
  EXPECT_TRUE(d3dx::AssembleShader(text, &tokens, &error)) << error;
  return tokens;
}

// Draws a strip in the order top left, top right, bottom left, bottom right, with the whole
// texture stretched over it. The vertex shader stays set to kTLFvf, so callers must choose their
// own before drawing other vertices.
void Quad(Device* dev, float x0, float y0, float x1, float y1, uint32_t color) {
  const TLVertex v[4] = {{x0, y0, 0.5f, 1, color, 0, 0},
                         {x1, y0, 0.5f, 1, color, 1, 0},
                         {x0, y1, 0.5f, 1, color, 0, 1},
                         {x1, y1, 0.5f, 1, color, 1, 1}};
  dev->SetVertexShader(kTLFvf);
  dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TLVertex));
}

// Three frames over most of what the recorder must carry; each presented image goes to
// `frames`.
void DrawFrames(Device* dev, std::vector<Frame>& frames) {
  // A texture of two levels, drawn small enough that the second (blue) level is sampled
  // somewhere: its contents come from locks of each level, one of them partial.
  Ref<Texture> texture;
  ASSERT_EQ(dev->CreateTexture(16, 16, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, texture.Out()), D3D_OK);
  LockedRect locked;
  ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
  // Squares of 4 texels, red where x / 4 + y / 4 is odd and green where it is even: texel (5, 1)
  // gives 1 + 0 and is red, (5, 5) gives 1 + 1 and is green.
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 16; ++x)
      reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch)[x] =
          ((x / 4 + y / 4) % 2) ? 0xFFFF0000 : 0xFF00FF00;
  texture->UnlockRect(0);
  // The partial lock. pBits points at the rectangle's own first texel, and the pitch still steps
  // one row of the level.
  const Rect corner = {0, 0, 4, 4};
  ASSERT_EQ(texture->LockRect(0, &locked, &corner, 0), D3D_OK);
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 4; ++x)
      reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch)[x] = 0xFFFFFFFF;
  texture->UnlockRect(0);
  // The second level, 8 x 8, is filled through its surface instead of the texture, so both ways of
  // locking are recorded.
  Ref<Surface> level1;
  ASSERT_EQ(texture->GetSurfaceLevel(1, level1.Out()), D3D_OK);
  ASSERT_EQ(level1->LockRect(&locked, nullptr, 0), D3D_OK);
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 0; x < 8; ++x)
      reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch)[x] = 0xFF0000FF;
  level1->UnlockRect();
  level1 = nullptr;

  // A lit triangle from vertex and index buffers.
  Ref<VertexBuffer> vb;
  Ref<IndexBuffer> ib;
  ASSERT_EQ(dev->CreateVertexBuffer(3 * sizeof(NVertex), 0, D3DFVF_XYZ | D3DFVF_NORMAL, D3DPOOL_MANAGED, vb.Out()),
            D3D_OK);
  ASSERT_EQ(dev->CreateIndexBuffer(6, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, ib.Out()), D3D_OK);
  uint8_t* bytes = nullptr;
  ASSERT_EQ(vb->Lock(0, 0, &bytes, 0), D3D_OK);
  // Positions are in clip space, as all three transforms are set to identity before the draw. The
  // order is clockwise on screen, which the default culling keeps, and the normals face the light
  // that shines along +z.
  const NVertex tri[3] = {{-0.9f, -0.9f, 0.5f, 0, 0, -1}, {-0.9f, 0.2f, 0.5f, 0, 0, -1}, {0.2f, -0.9f, 0.5f, 0, 0, -1}};
  std::memcpy(bytes, tri, sizeof tri);
  vb->Unlock();
  ASSERT_EQ(ib->Lock(0, 0, &bytes, 0), D3D_OK);
  const uint16_t indices[3] = {0, 1, 2};
  std::memcpy(bytes, indices, sizeof indices);
  ib->Unlock();

  // A state block holding the lit pipeline's states.
  Light light;
  light.Type = D3DLIGHT_DIRECTIONAL;
  light.Diffuse = {1, 0.5f, 0.25f, 1};
  light.Direction = {0, 0, 1};
  Material material;
  material.Diffuse = {1, 1, 1, 1};
  material.Ambient = {0.2f, 0.2f, 0.2f, 1};
  uint32_t block = 0;
  // Until EndStateBlock these calls go into the block and not to the device; the lit states first
  // take effect at ApplyStateBlock in frame 1.
  ASSERT_EQ(dev->BeginStateBlock(), D3D_OK);
  dev->SetRenderState(D3DRS_LIGHTING, 1);
  dev->SetRenderState(D3DRS_AMBIENT, 0xFF202020);
  dev->SetLight(0, &light);
  dev->LightEnable(0, true);
  dev->SetMaterial(&material);
  ASSERT_EQ(dev->EndStateBlock(&block), D3D_OK);

  // Frame 1: the textured quad and the lit triangle.
  dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF101030, 1, 0);
  dev->BeginScene();
  dev->SetRenderState(D3DRS_LIGHTING, 0);
  dev->SetTexture(0, texture.Get());
  dev->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_POINT);
  dev->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_POINT);
  dev->SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTEXF_POINT);
  // 16 texels over 32 pixels, two pixels a texel, so the first level is sampled and pixel (10, 2)
  // shows texel (5, 1).
  Quad(dev, 0, 0, 32, 32, 0xFFFFFFFF);
  Quad(dev, 40, 0, 48, 8, 0xFFFFFFFF);  // half size: the blue level
  dev->SetTexture(0, nullptr);
  dev->ApplyStateBlock(block);
  Matrix identity;
  for (int i = 0; i < 4; ++i) identity.m[i][i] = 1;
  dev->SetTransform(D3DTS_WORLD, &identity);
  dev->SetTransform(D3DTS_VIEW, &identity);
  dev->SetTransform(D3DTS_PROJECTION, &identity);
  dev->SetVertexShader(D3DFVF_XYZ | D3DFVF_NORMAL);
  dev->SetStreamSource(0, vb.Get(), sizeof(NVertex));
  dev->SetIndices(ib.Get(), 0);
  dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 3, 0, 1);
  dev->EndScene();
  dev->Present(nullptr, nullptr, nullptr, nullptr);
  // Read after Present, since the front buffer holds the image presented last.
  frames.push_back(FrontBuffer(dev));

  // Frame 2: a render-target texture drawn with a vertex and a pixel shader, then shown.
  Ref<Texture> target;
  ASSERT_EQ(dev->CreateTexture(32, 32, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, target.Out()),
            D3D_OK);
  Ref<Surface> targetSurface, back, depth;
  target->GetSurfaceLevel(0, targetSurface.Out());
  // The back buffer and depth surface are kept so that the second half of the frame can return to
  // them. These references also have to go before the Reset in frame 3.
  dev->GetRenderTarget(back.Out());
  dev->GetDepthStencilSurface(depth.Out());
  dev->SetRenderTarget(targetSurface.Get(), nullptr);
  dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF800000, 1, 0);
  const uint32_t declaration[] = {0x20000000, 0x40020000, 0xFFFFFFFF};  // stream 0, v0 = FLOAT3
  // The vertex shader passes positions through as clip coordinates and gives each vertex c0 as its
  // colour; the pixel shader adds c1. With the constants below that is (0, 0.5, 0) + (0, 0, 0.75),
  // which rounds to 0x0080BF.
  const auto vs = Assemble("vs.1.1\nmov oPos, v0\nmov oD0, c0\n");
  const auto ps = Assemble("ps.1.1\nmov r0, v0\nadd r0.rgb, r0, c1\n");
  uint32_t vsHandle = 0, psHandle = 0;
  ASSERT_EQ(dev->CreateVertexShader(declaration, vs.data(), &vsHandle, 0), D3D_OK);
  ASSERT_EQ(dev->CreatePixelShader(ps.data(), &psHandle), D3D_OK);
  dev->BeginScene();
  dev->SetVertexShader(vsHandle);
  dev->SetPixelShader(psHandle);
  const float green[4] = {0, 0.5f, 0, 1}, blue[4] = {0, 0, 0.75f, 0};
  dev->SetVertexShaderConstant(0, green, 1);
  dev->SetPixelShaderConstant(1, blue, 1);
  // Covers the middle half of the 32 x 32 target, pixels 8 to 24; around it the dark red of the
  // clear remains.
  const float strip[4][3] = {{-0.5f, -0.5f, 0.5f}, {-0.5f, 0.5f, 0.5f}, {0.5f, -0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}};
  // Applying the block in frame 1 left lighting on.
  dev->SetRenderState(D3DRS_LIGHTING, 0);
  dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, strip, sizeof strip[0]);
  // Without a pixel shader the texture stages decide the colour again, which the textured draw
  // below needs.
  dev->SetPixelShader(0);
  dev->SetRenderTarget(back.Get(), depth.Get());
  // The texture is bound only once the back buffer is the target again, since a texture must not
  // be sampled while it is being drawn into.
  dev->SetTexture(0, target.Get());
  // Despite the name these indices form a triangle list: 0, 1, 2 and 2, 1, 3 share an edge and are
  // wound the same way, so culling drops neither.
  const uint16_t fan[6] = {0, 1, 2, 2, 1, 3};
  const TLVertex quad[4] = {{32, 32, 0.5f, 1, 0xFFFFFFFF, 0, 0},
                            {64, 32, 0.5f, 1, 0xFFFFFFFF, 1, 0},
                            {32, 64, 0.5f, 1, 0xFFFFFFFF, 0, 1},
                            {64, 64, 0.5f, 1, 0xFFFFFFFF, 1, 1}};
  dev->SetVertexShader(kTLFvf);
  dev->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, fan, D3DFMT_INDEX16, quad, sizeof(TLVertex));
  dev->EndScene();
  dev->Present(nullptr, nullptr, nullptr, nullptr);
  frames.push_back(FrontBuffer(dev));

  // Frame 3: after a device loss and its reset (default-pool resources released first).
  dev->SetTexture(0, nullptr);
  // Reset fails while a default-pool resource or a reference to the back buffer is still held. The
  // managed texture may stay.
  targetSurface = nullptr;
  target = nullptr;
  back = nullptr;
  depth = nullptr;
  dev->SimulateDeviceLoss();
  EXPECT_TRUE(Failed(dev->TestCooperativeLevel()));
  // This Present shows nothing and adds no frame, but it is recorded: the replay counts it as its
  // one skipped call.
  EXPECT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
  PresentParameters params = testsupport::HeadlessPresentParams(kSize, kSize, nullptr);
  ASSERT_EQ(dev->Reset(&params), D3D_OK);
  dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF004000, 1, 0);
  dev->BeginScene();
  // Reset puts the render states back to their defaults, and by default lighting is on.
  dev->SetRenderState(D3DRS_LIGHTING, 0);
  // Filled before the loss and not since: a managed texture keeps its contents over a Reset.
  dev->SetTexture(0, texture.Get());
  Quad(dev, 16, 16, 48, 48, 0xFFFFFF00);
  dev->EndScene();
  dev->Present(nullptr, nullptr, nullptr, nullptr);
  frames.push_back(FrontBuffer(dev));
  dev->DeleteVertexShader(vsHandle);
  dev->DeletePixelShader(psHandle);
  dev->DeleteStateBlock(block);
}

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

// Record runs a drawing function on a recording device and returns the trace's bytes; Replay plays
// such bytes on a new Direct3D object and collects the presented pictures. The tests compare the
// two sides or damage the bytes in between.
class TraceRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(os::InitVideo()); }

  // Records `draw` on a device of kSize x kSize; returns the trace's bytes.
  std::vector<uint8_t> Record(const std::function<void(Device*)>& draw, const RecordOptions& options = {}) {
    // Each call writes to the same path. The bytes are read back before returning, so a second
    // recording in one test may overwrite the first.
    const auto path = dir_ / "trace.cvt";
    std::string error;
    // The recorder wraps the real Direct3D object, and only the wrapper is released below. If it
    // cannot be made, the test fails with the recorder's error and the result is empty.
    Direct3D* d3d = RecordingDirect3D(Direct3DCreate8(D3D_SDK_VERSION), path.string(), "round trip", error, options);
    EXPECT_TRUE(d3d) << error;
    if (!d3d) return {};
    os::Window* window = os::CreateWindow({.width = int(kSize), .height = int(kSize), .visible = false});
    PresentParameters params = testsupport::HeadlessPresentParams(kSize, kSize, window);
    params.MultiSampleType_ = MultiSampleType(4);  // traces hold no multisampling
    Device* dev = nullptr;
    EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &params, &dev), D3D_OK);
    // Four samples were asked for, so this shows that CreateDevice writes the changed sample count
    // back into the caller's parameters.
    EXPECT_EQ(params.MultiSampleType_, D3DMULTISAMPLE_NONE);
    EXPECT_TRUE(IsRecording(dev));
    if (dev) {
      draw(dev);
      dev->Release();
    }
    // The device has gone before the Direct3D object, and the window goes last. The file is read
    // only after that, when nothing can be recorded any more.
    d3d->Release();
    os::DestroyWindow(window);
    return ReadFile(path);
  }

  ReplayReport Replay(const std::vector<uint8_t>& bytes, std::vector<std::pair<uint32_t, Frame>>& frames) {
    Direct3D* d3d = Direct3DCreate8(D3D_SDK_VERSION);
    ReplayReport report;
    try {
      // Qualified because this method's own name hides the function in the namespace.
      report = gfx::trace::Replay(bytes, d3d,
                                  [&](uint32_t number, Device* dev) { frames.push_back({number, FrontBuffer(dev)}); });
    } catch (...) {
      // The error is passed on after the release, because the tests of damaged traces check its
      // message.
      d3d->Release();
      throw;
    }
    d3d->Release();
    return report;
  }

  testsupport::TempDir dir_;
};

TEST_F(TraceRoundTrip, ReplayPresentsTheRecordedFramesBitForBit) {
  std::vector<Frame> recorded;
  const std::vector<uint8_t> bytes = Record([&](Device* dev) { DrawFrames(dev, recorded); });
  // A failed ASSERT inside DrawFrames leaves only that function, so this check stops the test
  // before missing frames are indexed.
  ASSERT_EQ(recorded.size(), 3u);
  // The frames show what was drawn: the textured quad (white corner, red and green
  // squares), the blue second level, the shaded render target in the lower right.
  auto at = [](const Frame& f, int x, int y) { return f[size_t(y) * kSize + x] & 0xFFFFFF; };
  // The quad shows each texel as 2 x 2 pixels: (1, 1) lies in the white corner, (10, 2) on texel
  // (5, 1), red, and (10, 10) on texel (5, 5), green.
  EXPECT_EQ(at(recorded[0], 1, 1), 0xFFFFFFu);
  EXPECT_EQ(at(recorded[0], 10, 2), 0xFF0000u);
  EXPECT_EQ(at(recorded[0], 10, 10), 0x00FF00u);
  EXPECT_EQ(at(recorded[0], 44, 4), 0x0000FFu);
  EXPECT_EQ(at(recorded[1], 48, 48), 0x0080BFu);  // c0's green through the vertex shader, c1's blue added
  EXPECT_EQ(at(recorded[2], 0, 0), 0x004000u);

  std::vector<std::pair<uint32_t, Frame>> replayed;
  const ReplayReport report = Replay(bytes, replayed);
  EXPECT_EQ(report.info, "round trip");
  // Empty means that the trace's End record was reached.
  EXPECT_EQ(report.cutOff, "");
  EXPECT_EQ(report.differing, 0u) << (report.differences.empty() ? "" : report.differences.front());
  EXPECT_EQ(report.skipped, 1u);  // the Present while the device was lost
  ASSERT_EQ(replayed.size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    // Without frame marks the pictures are numbered from 1, and the Present that failed on the
    // lost device takes no number.
    EXPECT_EQ(replayed[i].first, i + 1);
    // Compared as a bool so that a mismatch names the frame and does not print 4096 pixels twice.
    EXPECT_TRUE(replayed[i].second == recorded[i]) << "frame " << i + 1;
  }
}

// MarkFrame comes after the Present whose picture it numbers. Each frame's number is also its blue
// value, so a mark attached to the wrong picture would show in the colour.
TEST_F(TraceRoundTrip, FrameMarksNumberThePictures) {
  const std::vector<uint8_t> bytes = Record([](Device* dev) {
    for (uint32_t frame : {5u, 6u}) {
      dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000 | frame, 1, 0);
      dev->Present(nullptr, nullptr, nullptr, nullptr);
      MarkFrame(dev, frame);
    }
  });
  std::vector<std::pair<uint32_t, Frame>> replayed;
  Replay(bytes, replayed);
  ASSERT_EQ(replayed.size(), 2u);
  EXPECT_EQ(replayed[0].first, 5u);
  EXPECT_EQ(replayed[0].second[0], 0xFF000005u);
  EXPECT_EQ(replayed[1].first, 6u);
}

// The first pixel of a surface, read as a test reads what it drew.
uint32_t FirstPixel(Surface* surface) {
  LockedRect locked;
  // A failed lock gives 0, which matches none of the colours the tests expect.
  if (Failed(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY))) return 0;
  const uint32_t pixel = *static_cast<const uint32_t*>(locked.pBits);
  surface->UnlockRect();
  return pixel;
}

// With readbacks on, what the program read back of its render targets pictures the trace:
// one picture per read of a target changed since its last one, in order; image surfaces
// and Presents give none. Without them nothing of the reads is recorded.
TEST_F(TraceRoundTrip, ReadbacksOfRenderTargetsPictureTheTrace) {
  const auto draw = [](Device* dev) {
    Ref<Surface> back, target, image;
    dev->GetBackBuffer(0, 0, back.Out());
    // Created lockable, the `true` argument, or FirstPixel could not read it.
    ASSERT_EQ(dev->CreateRenderTarget(kSize, kSize, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, true, target.Out()), D3D_OK);
    ASSERT_EQ(dev->CreateImageSurface(kSize, kSize, D3DFMT_A8R8G8B8, image.Out()), D3D_OK);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF0000, 1, 0);
    EXPECT_EQ(FirstPixel(back.Get()), 0xFFFF0000u);
    FirstPixel(back.Get());  // unchanged since: no second picture
    FirstPixel(image.Get());
    dev->SetRenderTarget(target.Get(), nullptr);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1, 0);
    FirstPixel(target.Get());
    dev->SetRenderTarget(back.Get(), nullptr);
    // The back buffer gave a picture when it was red; this clear changes it, so the read after
    // Present gives another one, the third.
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1, 0);
    dev->Present(nullptr, nullptr, nullptr, nullptr);
    FirstPixel(back.Get());
  };
  std::vector<uint32_t> pictures;
  // Replays with both callbacks, one for presented pictures and one for readbacks. It refills
  // `pictures` on each call and returns how often the first callback ran.
  const auto replay = [&](const std::vector<uint8_t>& bytes) {
    pictures.clear();
    uint32_t presented = 0;
    Direct3D* d3d = Direct3DCreate8(D3D_SDK_VERSION);
    try {
      gfx::trace::Replay(
          bytes, d3d, [&](uint32_t, Device*) { ++presented; }, {},
          [&](uint32_t number, Surface* surface) {
            // Checked before the picture is added, so the numbers must run 1, 2, 3 without a gap.
            EXPECT_EQ(number, pictures.size() + 1);
            pictures.push_back(FirstPixel(surface) & 0xFFFFFF);
          });
    } catch (...) {
      d3d->Release();
      throw;
    }
    d3d->Release();
    return presented;
  };
  // The trace does contain a Present, yet with readbacks on it must not count as a picture;
  // without them, below, it is the only one.
  EXPECT_EQ(replay(Record(draw, {.readbacks = true})), 0u);
  EXPECT_EQ(pictures, (std::vector<uint32_t>{0xFF0000, 0x0000FF, 0x00FF00}));
  EXPECT_EQ(replay(Record(draw)), 1u);
  EXPECT_TRUE(pictures.empty());
}

// A constant whose bits are the end token's is recorded whole: the pixel shader replays.
TEST_F(TraceRoundTrip, ShaderConstantWithTheEndTokensBitsIsRecordedWhole) {
  uint32_t recorded = 0;
  const auto bytes = Record(
      [&](Device* dev) {
        // ps.1.1: def c0, (bits 0x0000FFFF, 1, 0, 1); mov r0, c0
        const uint32_t ps[] = {0xFFFF0101, 0x51, 0xA00F0000, 0x0000FFFF, 0x3F800000, 0, 0x3F800000,
                               0x01,       0x800F0000, 0xA0E40000, 0x0000FFFF};
        uint32_t shader = 0;
        // A recorder that looked for the first 0x0000FFFF would stop inside def, at its first
        // value. It has to step over each instruction's operands to find the real end token.
        ASSERT_EQ(dev->CreatePixelShader(ps, &shader), D3D_OK);
        dev->SetPixelShader(shader);
        Quad(dev, 0, 0, float(kSize), float(kSize), 0xFFFFFFFF);
        Ref<Surface> back;
        dev->GetBackBuffer(0, 0, back.Out());
        recorded = FirstPixel(back.Get()) & 0xFFFFFF;
      },
      {.readbacks = true});
  // Read as a float, the bits 0x0000FFFF are about 9.2e-41, so red comes out as 0 and c0 = (tiny,
  // 1, 0) shows as pure green.
  EXPECT_EQ(recorded, 0x00FF00u);
  std::vector<uint32_t> pictures;
  Direct3D* d3d = Direct3DCreate8(D3D_SDK_VERSION);
  // Nothing was presented in this trace, so its one picture comes from the readback of the back
  // buffer.
  EXPECT_NO_THROW(gfx::trace::Replay(bytes, d3d, {}, {}, [&](uint32_t, Surface* s) {
    pictures.push_back(FirstPixel(s) & 0xFFFFFF);
  }));
  d3d->Release();
  EXPECT_EQ(pictures, std::vector<uint32_t>{recorded});
}

// A trace of a device and the records given, built by hand.
std::vector<uint8_t> HandTrace(const std::function<void(RecordWriter&)>& records) {
  // The header and the two records made here take 128 bytes, so the caller's first record starts
  // at byte 128. A change to this opening shifts the offset in each message that
  // DamagedRecordsAreNamed expects.
  RecordWriter w;
  w.Header();
  w.Begin(kCreateDevice, 0);
  for (uint32_t v : {0u, uint32_t(D3DDEVTYPE_HAL), uint32_t(D3DCREATE_HARDWARE_VERTEXPROCESSING)}) w.U32(v);
  for (uint32_t v : {kSize, kSize, uint32_t(D3DFMT_A8R8G8B8), 1u, 0u, 1u, 1u, 1u, uint32_t(D3DFMT_D24S8), 0u, 0u, 0u})
    w.U32(v);
  w.End();
  w.Begin(kCreateTexture, 0);
  // Object 1, a managed 4 x 4 texture with one level; the TextureUnlock case refers to it by that
  // number.
  for (uint32_t v : {1u, 4u, 4u, 1u, 0u, uint32_t(D3DFMT_A8R8G8B8), uint32_t(D3DPOOL_MANAGED)}) w.U32(v);
  w.End();
  records(w);
  // With its End record in place the trace is not cut off, so the damage put in by the caller is
  // what the replay has to report.
  w.Begin(kEnd, 0);
  w.End();
  return w.Bytes();
}

// Each case is a well-formed trace but for one record. The message must name the record's kind,
// its byte offset and what is wrong with it.
TEST_F(TraceRoundTrip, DamagedRecordsAreNamed) {
  struct Case {
    const char* what;
    std::function<void(RecordWriter&)> records;
    std::string message;
  };
  const Case cases[] = {
      {"an unknown object",
       [](RecordWriter& w) {
         w.Begin(kSetTexture, 0);
         w.U32(0);
         w.U32(99);
         w.End();
       },
       "SetTexture record at byte 128: object 99 is not one the trace made"},
      {"rows that do not fit the texture",
       [](RecordWriter& w) {
         w.Begin(kTextureUnlock, 0);
         for (uint32_t v : {1u, 0u, 0u}) w.U32(v);
         w.OptRect(nullptr);
         w.U32(8);  // 2 pixels a row, where the level has 4
         w.U32(4);
         // Eight words are just what 4 rows of 8 bytes need, so the record agrees with itself and
         // only a comparison with the level's 16-byte rows finds the fault.
         for (int i = 0; i < 8; ++i) w.U32(0);
         w.End();
       },
       "TextureUnlock record at byte 128: its rows do not fit the locked area"},
      {"vertices cut short",
       [](RecordWriter& w) {
         w.Begin(kDrawPrimitiveUP, 0);
         // One triangle with a stride of 16 needs 48 bytes of vertices.
         for (uint32_t v : {uint32_t(D3DPT_TRIANGLELIST), 1u, 16u}) w.U32(v);
         w.Blob("0123456789abcdef", 16);  // one vertex of the three
         w.End();
       },
       "DrawPrimitiveUP record at byte 128: its vertices are cut short"},
      {"an index past the vertices",
       [](RecordWriter& w) {
         w.Begin(kDrawIndexedPrimitiveUP, 0);
         // Three vertices of 16 bytes are declared and all 48 bytes are supplied, so the sizes are
         // right and only the index 3, beyond 0 to 2, is wrong.
         for (uint32_t v : {uint32_t(D3DPT_TRIANGLELIST), 0u, 3u, 1u, uint32_t(D3DFMT_INDEX16), 16u}) w.U32(v);
         const uint16_t indices[3] = {0, 1, 3};
         w.Blob(indices, sizeof indices);
         std::vector<uint8_t> vertices(48);
         w.Blob(vertices.data(), 48);
         w.End();
       },
       "DrawIndexedPrimitiveUP record at byte 128: index 3 lies past its vertices"},
      {"a damaged pixel shader",
       [](RecordWriter& w) {
         w.Begin(kCreatePixelShader, 0);
         w.U32(1);
         // The version token is a valid ps.1.1, so the fault lies in what follows it, and no end
         // token comes.
         const uint32_t tokens[] = {0xFFFF0101, 0x12345678};
         w.Tokens(tokens, 2);
         w.End();
       },
       "CreatePixelShader record at byte 128: its shader function is damaged"},
      {"arguments cut short",
       [](RecordWriter& w) {
         w.Begin(kSetRenderState, 0);
         // The state without its value.
         w.U32(7);
         w.End();
       },
       "SetRenderState record at byte 128: its arguments are cut short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::pair<uint32_t, Frame>> frames;
    try {
      Replay(HandTrace(c.records), frames);
      // Reached only if nothing was thrown. An exception of another type is not caught here and
      // fails the test by itself.
      ADD_FAILURE() << "replayed without complaint";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST_F(TraceRoundTrip, ACutOffTraceReplaysWhatItHolds) {
  std::vector<uint8_t> bytes = Record([](Device* dev) {
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF123456, 1, 0);
    dev->Present(nullptr, nullptr, nullptr, nullptr);
  });
  // The End record carries no arguments, so cutting off one record head removes it exactly and
  // leaves the Present before it whole.
  bytes.resize(bytes.size() - kRecordHeadBytes);  // the End record lost
  std::vector<std::pair<uint32_t, Frame>> frames;
  const ReplayReport report = Replay(bytes, frames);
  // A missing end is reported, not thrown, and the frames before it are still delivered.
  EXPECT_EQ(report.cutOff, "the trace stops without its End record (cut off)");
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].second[0], 0xFF123456u);

  // A call before any device is made.
  RecordWriter w;
  w.Header();
  // The header takes 16 bytes, hence the offset in the message. This trace has no End record
  // either, but the missing device is met first and does throw.
  w.Begin(kBeginScene, 0);
  w.End();
  // The inner handler checks the text and throws again, so that EXPECT_THROW can check the type as
  // well.
  EXPECT_THROW(
      {
        try {
          Replay(w.Bytes(), frames);
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "BeginScene record at byte 16: no device was created before it");
          throw;
        }
      },
      std::runtime_error);
}

}  // namespace
}  // namespace gfx::trace
