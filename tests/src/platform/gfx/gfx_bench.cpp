// Cost of drawing: textured pre-transformed quads through DrawPrimitiveUP, lit meshes whose
// constants change per draw, and state-block apply.
#include <benchmark/benchmark.h>

#include <cstring>

#include "device_fixture.h"
#include "platform/gfx/gl/stats.h"

namespace gfxtest {
namespace {

using namespace gfx;

// Each benchmark sets up the shared device outside the timed loop, so only the loop body is
// measured. In the three drawing benchmarks one iteration is a whole frame from BeginScene to
// Present, and the range argument gives its number of draws. They report draws as items, so the
// time is per frame and the item rate per draw. The last benchmark draws nothing. Since the device
// outlives each run, whatever a run bound or recorded is unbound or deleted at its end.
void BM_TexturedQuadUP(benchmark::State& state) {
  Device* dev = SharedDevice();
  ResetDevice();
  dev->SetRenderState(D3DRS_LIGHTING, 0);
  dev->SetRenderState(D3DRS_ZENABLE, 0);
  Ref<Texture> texture = SolidTexture(0xFF808080, 16);
  dev->SetTexture(0, texture.Get());
  const int perFrame = int(state.range(0));
  for (auto _ : state) {
    dev->BeginScene();
    for (int i = 0; i < perFrame; ++i) {
      // The 8 x 8 grid of 8-pixel cells wraps after 64 quads: i = 70 gives x = 48, y = 0. Quads
      // stay small and overlap, which keeps the fill cost low beside the cost of the call.
      const float x = float(i % 8) * 8, y = float((i / 8) % 8) * 8;
      DrawRect(x, y, x + 8, y + 8, 0xFFFFFFFF);
    }
    dev->EndScene();
    dev->Present(nullptr, nullptr, nullptr, nullptr);
  }
  state.SetItemsProcessed(state.iterations() * perFrame);
  dev->SetTexture(0, nullptr);
}
// Two frame sizes let the fixed cost of a frame be told apart from the cost of a draw.
BENCHMARK(BM_TexturedQuadUP)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// The same quads, alternating between two textures and two recorded blend modes, as 2D
// effects do between draws.
void BM_TexturedQuadUPWithStateChanges(benchmark::State& state) {
  Device* dev = SharedDevice();
  ResetDevice();
  dev->SetRenderState(D3DRS_LIGHTING, 0);
  dev->SetRenderState(D3DRS_ZENABLE, 0);
  Ref<Texture> textures[2] = {SolidTexture(0xFF808080, 16), SolidTexture(0x80FF8040, 16)};
  uint32_t blocks[2] = {};
  // Both blocks record the same four states, so applying one fully replaces the other. A state
  // recorded in one block only would carry over into the other's draws.
  for (int i = 0; i < 2; ++i) {
    dev->BeginStateBlock();
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, i);
    dev->SetRenderState(D3DRS_SRCBLEND, i ? D3DBLEND_SRCALPHA : D3DBLEND_ONE);
    dev->SetRenderState(D3DRS_DESTBLEND, i ? D3DBLEND_INVSRCALPHA : D3DBLEND_ZERO);
    dev->SetTextureStageState(0, D3DTSS_ALPHAOP, i ? D3DTOP_MODULATE : D3DTOP_SELECTARG1);
    dev->EndStateBlock(&blocks[i]);
  }
  const int perFrame = int(state.range(0));
  for (auto _ : state) {
    dev->BeginScene();
    for (int i = 0; i < perFrame; ++i) {
      // Even draws are opaque with texture 0, odd ones blended with texture 1. With an even count
      // per frame the alternation also holds from one frame to the next. The texture is not in the
      // block and is set separately.
      dev->ApplyStateBlock(blocks[i & 1]);
      dev->SetTexture(0, textures[i & 1].Get());
      const float x = float(i % 8) * 8, y = float((i / 8) % 8) * 8;
      DrawRect(x, y, x + 8, y + 8, 0xFFFFFFFF);
    }
    dev->EndScene();
    dev->Present(nullptr, nullptr, nullptr, nullptr);
  }
  state.SetItemsProcessed(state.iterations() * perFrame);
  dev->SetTexture(0, nullptr);
  for (uint32_t b : blocks) dev->DeleteStateBlock(b);
}
BENCHMARK(BM_TexturedQuadUPWithStateChanges)->Arg(1000)->Unit(benchmark::kMillisecond);

// Lit, fogged triangles from a vertex buffer with two lights, a new world matrix, material
// and light colour per draw: the constants-only changes of a scene frame. The "programs"
// counter reports the generated programs after the run (it stays at its first-frame value).
void BM_LitMeshesChangingConstants(benchmark::State& state) {
  Device* dev = SharedDevice();
  ResetDevice();
  dev->SetRenderState(D3DRS_LIGHTING, 1);
  dev->SetRenderState(D3DRS_FOGENABLE, 1);
  dev->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_LINEAR);
  dev->SetRenderState(D3DRS_SPECULARENABLE, 1);
  // The member order must match the FVF below: position, normal, one texture coordinate pair. Its
  // size is also the stream stride.
  struct Vertex {
    float x, y, z, nx, ny, nz, u, v;
  };
  constexpr uint32_t fvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;
  Ref<VertexBuffer> buffer;
  dev->CreateVertexBuffer(3 * sizeof(Vertex), 0, fvf, D3DPOOL_MANAGED, buffer.Out());
  uint8_t* data = nullptr;
  // Offset 0 with size 0 locks the whole buffer.
  buffer->Lock(0, 0, &data, 0);
  const Vertex tri[3] = {{-0.1f, -0.1f, 0.5f, 0, 0, -1, 0, 0}, {-0.1f, 0.1f, 0.5f, 0, 0, -1, 0, 1},
                         {0.1f, -0.1f, 0.5f, 0, 0, -1, 1, 0}};
  std::memcpy(data, tri, sizeof tri);
  buffer->Unlock();
  dev->SetStreamSource(0, buffer.Get(), sizeof(Vertex));
  dev->SetVertexShader(fvf);
  dev->LightEnable(0, true);
  dev->LightEnable(1, true);
  Ref<Texture> texture = SolidTexture(0xFF808080, 16);
  dev->SetTexture(0, texture.Get());
  const int perFrame = int(state.range(0));
  for (auto _ : state) {
    dev->BeginScene();
    for (int i = 0; i < perFrame; ++i) {
      Matrix world;
      for (int k = 0; k < 4; ++k) world.m[k][k] = 1;
      // Translation sits in the fourth row, as Direct3D multiplies row vectors. For i = 70 it is
      // (0.4, -0.8).
      world.m[3][0] = float(i % 8) * 0.2f - 0.8f, world.m[3][1] = float((i / 8) % 8) * 0.2f - 0.8f;
      dev->SetTransform(D3DTS_WORLD, &world);
      Material m;
      // Only values vary here, not which features are on: i = 9 gives material red 0.5625 and,
      // below, light green 0.125.
      m.Diffuse = {float(i % 16) / 16, 1, 1, 1};
      dev->SetMaterial(&m);
      Light light;
      light.Type = D3DLIGHT_POINT;
      light.Diffuse = {1, float(i % 8) / 8, 1, 1};
      light.Range = 10, light.Attenuation0 = 1;
      dev->SetLight(1, &light);
      dev->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1);
    }
    dev->EndScene();
    dev->Present(nullptr, nullptr, nullptr, nullptr);
  }
  state.SetItemsProcessed(state.iterations() * perFrame);
  state.counters["programs"] = double(gl::GeneratedProgramCount(dev));
  dev->SetTexture(0, nullptr);
  dev->SetStreamSource(0, nullptr, 0);
}
BENCHMARK(BM_LitMeshesChangingConstants)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_StateBlockApply(benchmark::State& state) {
  Device* dev = SharedDevice();
  ResetDevice();
  dev->BeginStateBlock();
  dev->SetRenderState(D3DRS_ZENABLE, 0);
  dev->SetRenderState(D3DRS_ZWRITEENABLE, 0);
  dev->SetRenderState(D3DRS_LIGHTING, 0);
  dev->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
  dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  dev->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
  dev->SetVertexShader(kTLFvf);
  uint32_t token = 0;
  dev->EndStateBlock(&token);
  // The same block is applied repeatedly, so after the first pass the recorded values are already
  // current.
  for (auto _ : state) benchmark::DoNotOptimize(dev->ApplyStateBlock(token));
  dev->DeleteStateBlock(token);
}
BENCHMARK(BM_StateBlockApply);

}  // namespace
}  // namespace gfxtest
