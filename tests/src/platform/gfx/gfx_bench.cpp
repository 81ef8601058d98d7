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
