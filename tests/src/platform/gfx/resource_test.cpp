// Resources: reference counts, locks, formats, buffers, device loss and Reset, bad input.
#include <cstring>

#include "device_fixture.h"
#include "platform/gfx/format.h"
#include "platform/os/window.h"

namespace gfxtest {
namespace {

using namespace gfx;

// Walks one reference count through its owners: the creator, a surface taken from a level, an
// explicit AddRef and the device's binding. A surface has no count of its own, so its Release
// returns the texture's count and a held level keeps the whole texture alive.
TEST_F(DeviceTest, SurfacesShareTheirTexturesReferenceCount) {
  Texture* texture = nullptr;
  // Zero levels asks for the full mip chain, halving down to 1x1. Level 2 is therefore 16 >> 2 = 4
  // texels wide, as the description below confirms.
  ASSERT_EQ(dev->CreateTexture(16, 16, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture), D3D_OK);
  EXPECT_EQ(texture->GetLevelCount(), 5u);  // 16, 8, 4, 2, 1
  Surface* level = nullptr;
  ASSERT_EQ(texture->GetSurfaceLevel(2, &level), D3D_OK);
  SurfaceDesc desc;
  level->GetDesc(&desc);
  EXPECT_EQ(desc.Width, 4u);
  EXPECT_EQ(texture->AddRef(), 3u);  // creator, surface, this call
  EXPECT_EQ(texture->Release(), 2u);
  EXPECT_EQ(level->Release(), 1u);
  // The creator's reference is the only one left here, so binding makes the count 2 and the
  // Release below returns 1. After the unbinding the raw pointer dangles and must not be used
  // again.
  dev->SetTexture(0, texture);  // the device holds a reference while bound
  EXPECT_EQ(texture->Release(), 1u);
  dev->SetTexture(0, nullptr);  // last reference: destroyed
}

TEST_F(DeviceTest, EveryTextureFormatSamplesToItsColour) {
  // The loop clears colour only and never depth, so the depth test is turned off to keep earlier
  // depth values from rejecting the quad. The two SELECTARG1 states pass one argument through
  // unchanged, so the colour is not modulated by the diffuse.
  dev->SetRenderState(D3DRS_ZENABLE, 0);
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  struct Case {
    Format format;
    // The expected value is what the format can still hold, widened back to eight bits. A channel
    // of 0x80 keeps 16 of 31 in five bits and returns as 0x84, 32 of 63 in six bits as 0x82, and 8
    // of 15 in four bits as 0x88. Formats without alpha read as opaque even when the written alpha
    // is 0, while A1R5G5B5 keeps that 0.
    uint32_t written, expected;
    int tolerance;
  } cases[] = {
      {D3DFMT_A8R8G8B8, 0x80FF8000, 0x80FF8000, 0}, {D3DFMT_X8R8G8B8, 0x00FF8000, 0xFFFF8000, 0},
      {D3DFMT_R5G6B5, 0xFFFF8000, 0xFFFF8200, 3},   {D3DFMT_X1R5G5B5, 0x00FF8000, 0xFFFF8400, 5},
      {D3DFMT_A1R5G5B5, 0x00FF8000, 0x00FF8400, 5}, {D3DFMT_A4R4G4B4, 0x80FF8000, 0x88FF8800, 9},
      {D3DFMT_L8, 0xFF808080, 0xFF808080, 1},       {D3DFMT_A8L8, 0x40808080, 0x40808080, 1},
      {D3DFMT_A8, 0x80000000, 0x80000000, 1},
  };
  for (const Case& c : cases) {
    Ref<Texture> texture = SolidTexture(c.written, 4, c.format);
    dev->SetTexture(0, texture.Get());
    // This background is outside the tolerance of each expected colour in the table, so a draw
    // that changes nothing fails instead of passing on the previous format's picture.
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF123456, 1, 0);
    DrawFull(0xFFFFFFFF);
    EXPECT_TRUE(ColorNear(Probe(20, 20), c.expected, c.tolerance, true)) << "format " << c.format;
  }
  dev->SetTexture(0, nullptr);
}

// A level is sent to GL at its first unlock; one never locked still samples as its zeroed
// system copy, not as whatever the driver's storage held (a texture of the same size freed
// just before leaves its texels there).
TEST_F(DeviceTest, LevelsNeverLockedSampleAsZero) {
  dev->SetRenderState(D3DRS_ZENABLE, 0);
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  for (Format format : {D3DFMT_A8R8G8B8, D3DFMT_R5G6B5}) {
    // The result is discarded, so its reference ends with this statement, before the next texture
    // of the same size and format is created. Keeping it in a variable would hold its storage and
    // defeat the check.
    SolidTexture(0xFFFF00FF, 8, format);  // made, sent and freed
    Ref<Texture> unlocked;
    ASSERT_EQ(dev->CreateTexture(8, 8, 1, 0, format, D3DPOOL_MANAGED, unlocked.Out()), D3D_OK);
    dev->SetTexture(0, unlocked.Get());
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF123456, 1, 0);
    DrawFull(0xFFFFFFFF);
    // Zeroed texels differ by format: R5G6B5 has no alpha and reads as opaque black, while
    // A8R8G8B8 reads as fully transparent black. The tolerance is 0, so even slight leftovers
    // fail.
    EXPECT_TRUE(ColorNear(Probe(20, 20), format == D3DFMT_R5G6B5 ? 0xFF000000 : 0x00000000, 0, true))
        << "format " << format;
  }
  // Level 0 filled, level 1 never locked: a draw that reads level 1 sees zeros.
  Ref<Texture> mipped;
  // At 128 texels across a 64-pixel target the picture is shrunk by two, which is the scale that
  // belongs to level 1.
  ASSERT_EQ(dev->CreateTexture(128, 128, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, mipped.Out()), D3D_OK);
  LockedRect locked;
  ASSERT_EQ(mipped->LockRect(0, &locked, nullptr, 0), D3D_OK);
  for (uint32_t y = 0; y < 128; ++y)
    for (uint32_t x = 0; x < 128; ++x)
      std::memcpy(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch + x * 4, "\xFF\x00\xFF\xFF", 4);
  mipped->UnlockRect(0);
  dev->SetTexture(0, mipped.Get());
  // Point mip filtering takes one level without blending in its neighbour, and a maximum level of
  // 1 keeps level 0 out of the choice. Together they stop the filled texels of level 0 from
  // reaching the picture.
  dev->SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTEXF_POINT);
  dev->SetTextureStageState(0, D3DTSS_MAXMIPLEVEL, 1);
  dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF123456, 1, 0);
  DrawFull(0xFFFFFFFF);
  EXPECT_TRUE(ColorNear(Probe(20, 20), 0x00000000, 0, true));
  dev->SetTextureStageState(0, D3DTSS_MAXMIPLEVEL, 0);
  dev->SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTEXF_NONE);
  dev->SetTexture(0, nullptr);
}

// Checks each block twice: first through DecodeBlock on the CPU, then as a texture that is locked,
// filled, sent and sampled. If only the second check fails, the fault lies in the upload or the
// draw and not in the decoder.
TEST_F(DeviceTest, CompressedTexturesDecodeToTheirBlockColours) {
  // One DXT1 block: colour 0 = pure red (0xF800), colour 1 = pure blue (0x001F), all texels
  // index 0; one DXT5 block with alpha 0x80 everywhere and green.
  const uint8_t dxt1[8] = {0x00, 0xF8, 0x1F, 0x00, 0, 0, 0, 0};
  uint8_t dxt5[16] = {0x80, 0x80, 0, 0, 0, 0, 0, 0, 0xE0, 0x07, 0xE0, 0x07, 0, 0, 0, 0};
  struct Case {
    Format format;
    const uint8_t* block;
    size_t size;
    uint32_t expected;
  } cases[] = {{D3DFMT_DXT1, dxt1, 8, 0xFFFF0000}, {D3DFMT_DXT5, dxt5, 16, 0x8000FF00}};
  dev->SetRenderState(D3DRS_ZENABLE, 0);
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  for (const Case& c : cases) {
    uint32_t decoded[16];
    DecodeBlock(c.format, c.block, decoded);
    // All texels of a block carry the same index, so any of the 16 would do; 5 is the second texel
    // of the second row.
    EXPECT_EQ(decoded[5], c.expected);
    Ref<Texture> texture;
    ASSERT_EQ(dev->CreateTexture(4, 4, 1, 0, c.format, D3DPOOL_MANAGED, texture.Out()), D3D_OK);
    LockedRect locked;
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
    // The pitch of a compressed level counts the bytes in a row of blocks, not of texels. A 4x4
    // texture is a single block, so the pitch equals the block size, 8 for DXT1 and 16 for DXT5,
    // and one memcpy fills the level.
    EXPECT_EQ(locked.Pitch, int(c.size));
    std::memcpy(locked.pBits, c.block, c.size);
    texture->UnlockRect(0);
    dev->SetTexture(0, texture.Get());
    DrawFull(0xFFFFFFFF);
    EXPECT_TRUE(ColorNear(Probe(20, 20), c.expected, 1, true)) << "format " << c.format;
  }
  dev->SetTexture(0, nullptr);
}

// Draws a quad from buffers as a strip and as an indexed list, then goes through draws that would
// read outside the vertices or indices supplied. Each must return D3DERR_INVALIDCALL. The middle
// part rewrites a single index between draws, so the result of an earlier range check must not
// outlive a change to the buffer.
TEST_F(DeviceTest, VertexAndIndexBuffersDrawAndOutOfRangeDrawsFail) {
  dev->SetRenderState(D3DRS_ZENABLE, 0);
  dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  Ref<VertexBuffer> vb;
  ASSERT_EQ(dev->CreateVertexBuffer(4 * sizeof(LVertex), 0, kLFvf, D3DPOOL_MANAGED, vb.Out()), D3D_OK);
  uint8_t* data = nullptr;
  ASSERT_EQ(vb->Lock(0, 0, &data, 0), D3D_OK);
  const LVertex quad[4] = {{-1, -1, 0, 0xFF00FF00}, {-1, 1, 0, 0xFF00FF00}, {1, -1, 0, 0xFF00FF00},
                           {1, 1, 0, 0xFF00FF00}};
  std::memcpy(data, quad, sizeof quad);
  vb->Unlock();
  Ref<IndexBuffer> ib;
  ASSERT_EQ(dev->CreateIndexBuffer(6 * 2, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, ib.Out()), D3D_OK);
  ASSERT_EQ(ib->Lock(0, 0, &data, 0), D3D_OK);
  // The two triangles share the edge between vertices 1 and 2, so this list covers the same quad
  // as the four-vertex strip drawn first.
  const uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
  std::memcpy(data, indices, sizeof indices);
  ib->Unlock();
  dev->SetVertexShader(kLFvf);
  dev->SetStreamSource(0, vb.Get(), sizeof(LVertex));
  dev->SetIndices(ib.Get(), 0);

  dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
  ASSERT_EQ(dev->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
  EXPECT_TRUE(ColorNear(Probe(32, 32), 0x0000FF00, 0));
  dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
  ASSERT_EQ(dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 4, 0, 2), D3D_OK);
  EXPECT_TRUE(ColorNear(Probe(10, 50), 0x0000FF00, 0));

  EXPECT_EQ(dev->DrawPrimitive(D3DPT_TRIANGLESTRIP, 1, 2), D3DERR_INVALIDCALL);       // 5 vertices of 4
  EXPECT_EQ(dev->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2), D3DERR_INVALIDCALL);        // 6 vertices of 4
  EXPECT_EQ(dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 4, 3, 2), D3DERR_INVALIDCALL);  // 9 indices of 6
  dev->SetIndices(ib.Get(), 1);  // base vertex 1 makes index 3 reach vertex 4
  EXPECT_EQ(dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 3, 0, 2), D3DERR_INVALIDCALL);
  // A range drawn once and then rewritten with an index past the vertices fails, whether
  // the draw comes after the unlock or while the buffer is still locked.
  dev->SetIndices(ib.Get(), 0);
  ASSERT_EQ(dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 4, 0, 2), D3D_OK);
  // The lock offset is in bytes: offset 8 is index 4 of the 16-bit list, which becomes 0, 1, 2, 2,
  // 4, 3. Only the second triangle is affected, and it now names vertex 4 where the buffer holds 0
  // to 3.
  ASSERT_EQ(ib->Lock(8, 2, &data, 0), D3D_OK);
  const uint16_t past = 4;
  std::memcpy(data, &past, 2);
  // The buffer is still locked here, so a check that waits for Unlock before looking at the new
  // data would wrongly accept this draw.
  EXPECT_EQ(dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 4, 0, 2), D3DERR_INVALIDCALL);
  ib->Unlock();
  EXPECT_EQ(dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 4, 0, 2), D3DERR_INVALIDCALL);
  EXPECT_EQ(dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 4, 0, 1), D3D_OK);  // the first triangle is whole
  // Puts the old index 1 back, and the range must be accepted again: a refusal may not stick any
  // more than an approval. The next lock breaks the same index after this successful draw,
  // covering the change in the other direction.
  ASSERT_EQ(ib->Lock(8, 2, &data, 0), D3D_OK);
  std::memcpy(data, &indices[4], 2);
  ib->Unlock();
  EXPECT_EQ(dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 4, 0, 2), D3D_OK);
  ASSERT_EQ(ib->Lock(8, 2, &data, 0), D3D_OK);
  std::memcpy(data, &past, 2);
  ib->Unlock();
  EXPECT_EQ(dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 4, 0, 2), D3DERR_INVALIDCALL);
  dev->SetIndices(ib.Get(), 1);
  EXPECT_EQ(vb->Lock(0, 1000, &data, 0), D3DERR_INVALIDCALL);
  const uint16_t bad[3] = {0, 1, 7};
  // Memory passed directly has no buffer size to check against, so the limit is the declared
  // range: four vertices from index 0. Index 7 lies beyond it.
  EXPECT_EQ(dev->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 1, bad, D3DFMT_INDEX16, quad, sizeof(LVertex)),
            D3DERR_INVALIDCALL);
  // Three vertices for each of 0x80000000 triangles make 0x180000000, which does not fit in 32
  // bits. The count has to be refused, not wrapped to a smaller number.
  EXPECT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 0x80000000u, quad, sizeof(LVertex)), D3DERR_INVALIDCALL);
  EXPECT_EQ(dev->DrawPrimitiveUP(7, 1, quad, sizeof(LVertex)), D3DERR_INVALIDCALL);  // no such primitive type
  dev->SetStreamSource(0, nullptr, 0);
  EXPECT_EQ(dev->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3DERR_INVALIDCALL);
  dev->SetIndices(nullptr, 0);
}

// A 16-bit index of 0xFFFF is an ordinary index (there is no primitive restart), and a lock
// with D3DLOCK_NO_DIRTY_UPDATE still changes what a vertex buffer draws.
TEST_F(DeviceTest, IndexFFFFIsOrdinaryAndNoDirtyUpdateLocksReachTheBuffer) {
  dev->SetRenderState(D3DRS_ZENABLE, 0);
  dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  Caps caps;
  dev->GetDeviceCaps(&caps);
  // The rest of the test means something only if the device accepts an index as high as 0xFFFF, so
  // a lower limit stops it here.
  ASSERT_GE(caps.MaxVertexIndex, 0xFFFFu);
  // One more than the largest 16-bit index, which makes 0xFFFF the last valid vertex and not one
  // past the end.
  constexpr uint32_t kCount = 0x10000;
  Ref<VertexBuffer> vb;
  ASSERT_EQ(dev->CreateVertexBuffer(kCount * sizeof(LVertex), 0, kLFvf, D3DPOOL_MANAGED, vb.Out()), D3D_OK);
  // Writes just the four vertices that the indices name: the first three and the very last. The
  // ASSERT inside returns from the lambda only, so after a failed lock the test body carries on.
  auto fill = [&](uint32_t color, uint32_t flags) {
    LVertex* v = nullptr;
    ASSERT_EQ(vb->Lock(0, 0, reinterpret_cast<uint8_t**>(&v), flags), D3D_OK);
    v[0] = {-1, -1, 0, color};
    v[1] = {-1, 1, 0, color};
    v[2] = {1, -1, 0, color};
    v[kCount - 1] = {1, 1, 0, color};
    vb->Unlock();
  };
  fill(0xFFFF0000, 0);
  Ref<IndexBuffer> ib;
  ASSERT_EQ(dev->CreateIndexBuffer(4 * 2, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, ib.Out()), D3D_OK);
  uint8_t* data = nullptr;
  ASSERT_EQ(ib->Lock(0, 0, &data, 0), D3D_OK);
  // If 0xFFFF were taken as a restart marker, the strip would end after 0, 1, 2 and its second
  // triangle would be missing.
  const uint16_t indices[4] = {0, 1, 2, 0xFFFF};
  std::memcpy(data, indices, sizeof indices);
  ib->Unlock();
  dev->SetVertexShader(kLFvf);
  dev->SetStreamSource(0, vb.Get(), sizeof(LVertex));
  dev->SetIndices(ib.Get(), 0);
  // The first pass draws the red written above. The second rewrites the vertices under the flag
  // after the buffer has already been used, so a change that was not passed on would show as red
  // instead of green.
  for (uint32_t color : {0xFFFF0000u, 0xFF00FF00u}) {
    if (color != 0xFFFF0000u) fill(color, D3DLOCK_NO_DIRTY_UPDATE);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFFFFFF, 1, 0);
    ASSERT_EQ(dev->DrawIndexedPrimitive(D3DPT_TRIANGLESTRIP, 0, kCount, 0, 2), D3D_OK);
    for (auto [x, y] : {std::pair{2, 2}, {32, 32}, {61, 61}})
      EXPECT_TRUE(ColorNear(Probe(x, y), color & 0xFFFFFF, 1)) << x << "," << y;
  }
  dev->SetStreamSource(0, nullptr, 0);
  dev->SetIndices(nullptr, 0);
}

TEST_F(DeviceTest, IndexedDrawFromMemoryUsesAbsoluteIndices) {
  // Eight vertices: two full quads with different corner colours; indices 4..7 pick the second.
  dev->SetRenderState(D3DRS_ZENABLE, 0);
  dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  const uint32_t g = 0xFF00FF00, b = 0xFF0000FF, r = 0xFFFF0000;
  const LVertex v[8] = {{-1, -1, 0, g}, {-1, 1, 0, b}, {1, -1, 0, r}, {1, 1, 0, b},
                        {-1, -1, 0, b}, {-1, 1, 0, g}, {1, -1, 0, r}, {1, 1, 0, g}};
  const uint16_t indices[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  dev->SetVertexShader(kLFvf);
  // The vertex pointer is the start of the whole array although the lowest index is 4: indices
  // count from that pointer, not from the minimum index. The minimum and the count of 4 only state
  // which vertices are used, here 4 to 7.
  ASSERT_EQ(dev->DrawIndexedPrimitiveUP(D3DPT_TRIANGLESTRIP, 4, 4, 2, indices + 4, D3DFMT_INDEX16, v, sizeof(LVertex)),
            D3D_OK);
  // Both probes lie near the diagonal from the green top-left corner to the red bottom-right one.
  // A quarter of the way along, the mix is 3/4 green and 1/4 red, or 0x40BF00; at three quarters
  // it is reversed. The first quad has blue in that top-left corner, so drawing it by mistake
  // would give about 0x4000BF at the first probe.
  EXPECT_TRUE(ColorNear(Probe(16, 16), 0x0040BF00, 2));
  EXPECT_TRUE(ColorNear(Probe(48, 48), 0x00BF4000, 2));
}

// Follows a device from working to lost, to ready for Reset and back to working, with one managed
// texture and one default-pool target alive at the loss. The managed one must survive untouched,
// while the target must be released by its owner before Reset and then created anew.
TEST_F(DeviceTest, LostDeviceIsResetAndDefaultPoolTargetsAreRecreated) {
  Ref<Texture> managed = SolidTexture(0xFF00FF00, 8);
  Ref<Texture> target;
  ASSERT_EQ(dev->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, target.Out()),
            D3D_OK);
  EXPECT_EQ(dev->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, nullptr),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(dev->TestCooperativeLevel(), D3D_OK);
  {
    // These references end with the block. A surface shares its texture's count, so if the level
    // outlived the block, clearing the target pointer later would not free the texture and Reset
    // would go on refusing.
    Ref<Surface> backBuffer, level;
    dev->GetRenderTarget(backBuffer.Out());
    target->GetSurfaceLevel(0, level.Out());
    dev->SetRenderTarget(level.Get(), nullptr);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF0000, 1, 0);
    dev->SetRenderTarget(backBuffer.Get(), nullptr);
    EXPECT_TRUE(ColorNear(ReadTarget(level.Get())[0], 0x00FF0000, 0));
  }
  dev->SimulateDeviceLoss();
  // Loss is reported in two steps: first D3DERR_DEVICELOST, then, after the failed Present,
  // D3DERR_DEVICENOTRESET, the state in which a Reset may be tried. The refused Reset below leaves
  // the device in that second state.
  EXPECT_EQ(dev->TestCooperativeLevel(), D3DERR_DEVICELOST);
  EXPECT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
  EXPECT_EQ(dev->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  EXPECT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1, 0), D3D_OK);  // accepted, does nothing
  PresentParameters p = DefaultParams();
  // Reset refuses while a default-pool resource is still held.
  EXPECT_EQ(dev->Reset(&p), D3DERR_INVALIDCALL);
  EXPECT_EQ(dev->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  // Drops the last reference to the default-pool target, which is the only thing that changes
  // between the refused Reset and the one that succeeds.
  target = nullptr;
  ASSERT_EQ(dev->Reset(&p), D3D_OK);
  EXPECT_EQ(dev->TestCooperativeLevel(), D3D_OK);
  ASSERT_EQ(dev->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, target.Out()),
            D3D_OK);
  {
    // The recreated target is black: its picture must be drawn again.
    Ref<Surface> level;
    target->GetSurfaceLevel(0, level.Out());
    EXPECT_TRUE(ColorNear(ReadTarget(level.Get())[0], 0xFF000000, 0, true));
  }
  // The managed texture kept its pixels.
  dev->SetRenderState(D3DRS_LIGHTING, 0);
  dev->SetRenderState(D3DRS_ZENABLE, 0);
  dev->SetTexture(0, managed.Get());
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  DrawFull(0xFFFFFFFF);
  EXPECT_TRUE(ColorNear(Probe(32, 32), 0x0000FF00, 0));
  dev->SetTexture(0, nullptr);
}

TEST_F(DeviceTest, ResetToAnotherSizeResizesTheBackBufferAndViewport) {
  PresentParameters p = DefaultParams();
  // The width and height differ from each other, so swapping them would show in the viewport.
  p.BackBufferWidth = 32;
  p.BackBufferHeight = 48;
  ASSERT_EQ(dev->Reset(&p), D3D_OK);
  Viewport vp;
  dev->GetViewport(&vp);
  EXPECT_EQ(vp.Width, 32u);
  EXPECT_EQ(vp.Height, 48u);
  dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFFFF00, 1, 0);
  // This is the last pixel of the new 32x48 back buffer, so it is yellow only if the clear reached
  // the far corner.
  EXPECT_TRUE(ColorNear(Probe(31, 47), 0x00FFFF00, 0));
  // Without this the device would stay at 32 by 48, and probe points used by other tests, such as
  // (48, 48), would lie outside its target.
  ResetDevice();
}

TEST(Direct3D, ResourcesOutlivingTheirDeviceStaySafeToRelease) {
  Direct3D* d3d = SharedDirect3D();
  // The shared device is obtained before the second one is made, so the final lines can show that
  // destroying the second leaves it usable.
  SharedDevice();
  os::WindowDesc desc;
  desc.width = 32;
  desc.height = 32;
  desc.visible = false;
  os::Window* window = os::CreateWindow(desc);
  ASSERT_NE(window, nullptr);
  PresentParameters p = DefaultParams();
  p.hDeviceWindow = window;
  p.BackBufferWidth = p.BackBufferHeight = 32;
  Device* device = nullptr;
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &device), D3D_OK);
  Texture* texture = nullptr;
  ASSERT_EQ(device->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture), D3D_OK);
  Surface* level = nullptr;
  texture->GetSurfaceLevel(0, &level);
  VertexBuffer* buffer = nullptr;
  ASSERT_EQ(device->CreateVertexBuffer(64, 0, kLFvf, D3DPOOL_MANAGED, &buffer), D3D_OK);
  device->SetTexture(0, texture);
  // The device's count reaches 0 although a texture, a surface and a buffer are still held, so
  // these do not count as references to the device. The texture had three references: creator,
  // level and binding. The level's Release below returns 1, which shows that the binding's
  // reference went away with the device.
  EXPECT_EQ(device->Release(), 0u);
  // The device is gone: its objects can still be released (and refuse to lock).
  LockedRect locked;
  EXPECT_EQ(level->LockRect(&locked, nullptr, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(level->Release(), 1u);
  EXPECT_EQ(texture->Release(), 0u);
  EXPECT_EQ(buffer->Release(), 0u);
  os::DestroyWindow(window);
  // The shared device still works.
  ResetDevice();
  SharedDevice()->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1, 0);
  EXPECT_TRUE(ColorNear(Probe(1, 1), 0x0000FF00, 0));
}

TEST(Direct3D, FullScreenDeviceInAChosenModePresents) {
  Direct3D* d3d = SharedDirect3D();
  SharedDevice();
  os::WindowDesc desc;
  desc.visible = false;
  os::Window* window = os::CreateWindow(desc);
  ASSERT_NE(window, nullptr);
  PresentParameters p = DefaultParams();
  // With no device window given, the window passed to CreateDevice is the one used. The refresh
  // rate and presentation interval set below apply to full-screen devices only.
  p.hDeviceWindow = nullptr;
  p.Windowed = false;
  p.BackBufferWidth = 640;
  p.BackBufferHeight = 480;
  p.BackBufferFormat = D3DFMT_X8R8G8B8;
  p.FullScreen_RefreshRateInHz = 60;
  p.FullScreen_PresentationInterval = D3DPRESENT_INTERVAL_ONE;
  Device* device = nullptr;
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &device), D3D_OK);
  DisplayMode mode;
  device->GetDisplayMode(&mode);
  EXPECT_EQ(mode.Width, 640u);
  EXPECT_EQ(mode.Height, 480u);
  EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF336699, 1, 0);
  EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  Ref<Surface> image;
  ASSERT_EQ(device->CreateImageSurface(640, 480, D3DFMT_A8R8G8B8, image.Out()), D3D_OK);
  // The front buffer is copied into a system-memory image the size of the display mode. It holds
  // the cleared colour only because Present came first.
  ASSERT_EQ(device->GetFrontBuffer(image.Get()), D3D_OK);
  LockedRect locked;
  ASSERT_EQ(image->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
  // Reads the last pixel, column 639 of row 479, treating the rows as packed at 640 texels of four
  // bytes. The whole value is compared, so alpha must come back as 0xFF even though the back
  // buffer format has none.
  EXPECT_EQ(static_cast<uint32_t*>(locked.pBits)[479 * 640 + 639], 0xFF336699u);
  image->UnlockRect();
  image = nullptr;
  EXPECT_EQ(device->Release(), 0u);
  os::DestroyWindow(window);
}

TEST(Direct3D, AdapterModesFormatsAndCaps) {
  Direct3D* d3d = SharedDirect3D();
  ASSERT_GE(d3d->GetAdapterCount(), 1u);
  AdapterIdentifier id;
  ASSERT_EQ(d3d->GetAdapterIdentifier(0, D3DENUM_NO_WHQL_LEVEL, &id), D3D_OK);
  EXPECT_GT(std::strlen(id.Description), 0u);
  const uint32_t modes = d3d->GetAdapterModeCount(0);
  ASSERT_GT(modes, 0u);
  bool has640 = false, has565 = false;
  for (uint32_t i = 0; i < modes; ++i) {
    DisplayMode m;
    ASSERT_EQ(d3d->EnumAdapterModes(0, i, &m), D3D_OK);
    // The flags gather over all modes, so one match anywhere in the list is enough. The 640x480
    // X8R8G8B8 mode is the one the full-screen test asks for, while R5G6B5 may appear at any size.
    has640 |= m.Width == 640 && m.Height == 480 && m.Format_ == D3DFMT_X8R8G8B8;
    has565 |= m.Format_ == D3DFMT_R5G6B5;
  }
  EXPECT_TRUE(has640);
  EXPECT_TRUE(has565);
  DisplayMode m;
  // Valid mode indices run from 0 to modes - 1, so the count itself is the first one that must be
  // refused.
  EXPECT_EQ(d3d->EnumAdapterModes(0, modes, &m), D3DERR_INVALIDCALL);
  EXPECT_EQ(d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, false), D3D_OK);
  EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE,
                                   D3DFMT_D24S8),
            D3D_OK);
  EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0, D3DRTYPE_TEXTURE, D3DFMT_L8), D3D_OK);
  // Palettised textures are reported as unavailable, so callers that ask first can choose another
  // format.
  EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0, D3DRTYPE_TEXTURE, D3DFMT_P8),
            D3DERR_NOTAVAILABLE);
  EXPECT_EQ(d3d->CheckDepthStencilMatch(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_D16), D3D_OK);
  EXPECT_EQ(d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, false, D3DMULTISAMPLE_NONE), D3D_OK);
  Caps caps;
  ASSERT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), D3D_OK);
  // These are lower bounds and single bits, not exact values, so a device offering more stages,
  // intervals or operations still passes.
  EXPECT_GE(caps.MaxTextureBlendStages, 3u);
  EXPECT_NE(caps.PresentationIntervals & D3DPRESENT_INTERVAL_ONE, 0u);
  EXPECT_NE(caps.TextureOpCaps & D3DTEXOPCAPS_DOTPRODUCT3, 0u);
}

}  // namespace
}  // namespace gfxtest
