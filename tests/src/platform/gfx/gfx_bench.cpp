// Cost of drawing: textured pre-transformed quads through DrawPrimitiveUP, and state-block apply.
#include <benchmark/benchmark.h>

#include "device_fixture.h"

namespace gfxtest {
namespace {

using namespace gfx;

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
      const float x = float(i % 8) * 8, y = float((i / 8) % 8) * 8;
      DrawRect(x, y, x + 8, y + 8, 0xFFFFFFFF);
    }
    dev->EndScene();
    dev->Present(nullptr, nullptr, nullptr, nullptr);
  }
  state.SetItemsProcessed(state.iterations() * perFrame);
  dev->SetTexture(0, nullptr);
}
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
  for (auto _ : state) benchmark::DoNotOptimize(dev->ApplyStateBlock(token));
  dev->DeleteStateBlock(token);
}
BENCHMARK(BM_StateBlockApply);

}  // namespace
}  // namespace gfxtest
