// Cost of a frame of particles: a pool of 10 000 live particles under gravity, a falloff
// force, random influence, jitter and spin, stepped once per frame (simulation) and drawn as
// textured, additively blended quads into a 1280 x 720 headless back buffer (drawing). An
// empty frame (clear and present) is timed as well, to tell the quads from the frame around
// them. On the software rasterizer the wall time of drawing is mostly filling pixels, done by
// its own threads; the CPU column is the time of the calling thread.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "platform/d3dx/math.h"
#include "render/particles.h"
#include "scene/objects.h"
#include "src/resources/resource_fixture.h"

namespace {

using d3dx::Vector3;
using namespace gfx;

constexpr int kPool = 10000;
constexpr int kFrameMs = 33;

struct Fountain {
  scene::Force direction, gravity, pull;
  scene::Particles system;
  RandomGenerator random{12345};
  int time = 0;

  Fountain() {
    direction.vector = {0, 20, 0};
    gravity.vector = {0, -9.8f, 0};
    pull.uniform = false;
    pull.origin = {10, 10, 0};
    pull.vector = {-50, 0, 0};
    system.direction = &direction;
    system.uniformForces = {&gravity};
    system.falloffForces = {&pull};
    system.sceneLength = 1 << 30;
    system.params.max_particles = kPool;
    system.params.birth_rate = 8000;  // steady state of 8000 x 3 s: the pool stays full
    system.params.min_lifetime = 2000;
    system.params.max_lifetime = 4000;
    system.params.generator_size = 5;
    system.params.min_f_influence = 0.5f;
    system.params.max_f_influence = 1.5f;
    system.params.brown = 2;
    system.params.rotation = 90;
    system.params.fading_time = 500;
    system.params.initial_size = 0.5f;
    system.params.final_size = 2;
    d3dx::MatrixStack stack;
    system.Update(0, stack);
    while (system.liveCount < kPool) Step();
  }
  void Step() {
    d3dx::MatrixStack stack;
    time += kFrameMs;
    system.Update(time, stack);
    render::SimulateParticles(system, random);
  }
};

void SetUpFrame(Ref<Texture>& sprite) {
  restest::SetUpDisplay(1280, 720);
  // A 16 x 16 round sprite, white with alpha falling off from the middle.
  gDevice->CreateTexture(16, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, sprite.Out());
  LockedRect locked;
  sprite->LockRect(0, &locked, nullptr, 0);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const float dx = (x - 7.5f) / 8, dy = (y - 7.5f) / 8, r = 1 - (dx * dx + dy * dy);
      const uint32_t a = r > 0 ? uint32_t(r * 255) : 0;
      reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch)[x] = a << 24 | 0xFFFFFF;
    }
  sprite->UnlockRect(0);
  // What an additive, alpha-fading particle material leaves applied.
  gDevice->SetTexture(0, sprite.Get());
  gDevice->SetRenderState(D3DRS_LIGHTING, 0);
  gDevice->SetRenderState(D3DRS_ZWRITEENABLE, 0);
  gDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  gDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
  gDevice->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  gDevice->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
  gDevice->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  gDevice->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  gDevice->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
  const d3dx::Matrix view = d3dx::MatrixLookAtLH({0, 20, -80}, {0, 15, 0}, {0, 1, 0});
  const d3dx::Matrix projection = d3dx::MatrixPerspectiveFovLH(1.0f, 1280.0f / 720.0f, 1.0f, 500.0f);
  gDevice->SetTransform(D3DTS_VIEW, &view);
  gDevice->SetTransform(D3DTS_PROJECTION, &projection);
  scene::CurrentDrawContext().axes = scene::CameraAxes(view);
}

void EndFrame() {
  gDevice->EndScene();
  gDevice->Present(nullptr, nullptr, nullptr, nullptr);
}

void BM_ParticleSimulation(benchmark::State& state) {
  Fountain fountain;
  long live = 0;
  for (auto _ : state) {
    fountain.Step();
    live += fountain.system.liveCount;
  }
  state.counters["live"] = double(live) / double(state.iterations());
  state.SetItemsProcessed(state.iterations() * kPool);
}
BENCHMARK(BM_ParticleSimulation)->Unit(benchmark::kMillisecond);

// Drawing only: the particles stay where they are between frames. Argument 1: the fountain's
// sprites, 10 to 50 pixels across; argument 0: sprites a fifth of that size, which leaves
// mostly the cost per quad rather than the cost per pixel.
void BM_ParticleDrawing(benchmark::State& state) {
  Ref<Texture> sprite;
  SetUpFrame(sprite);
  Fountain fountain;
  if (state.range(0) == 0) {
    fountain.system.params.initial_size = 0.1f;
    fountain.system.params.final_size = 0.4f;
  }
  for (auto _ : state) {
    gDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
    gDevice->BeginScene();
    render::DrawParticleQuads(fountain.system);
    EndFrame();
  }
  state.counters["live"] = fountain.system.liveCount;
  state.SetItemsProcessed(state.iterations() * fountain.system.liveCount);
  gDevice->SetTexture(0, nullptr);
}
BENCHMARK(BM_ParticleDrawing)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_EmptyFrame(benchmark::State& state) {
  Ref<Texture> sprite;
  SetUpFrame(sprite);
  for (auto _ : state) {
    gDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
    gDevice->BeginScene();
    EndFrame();
  }
  gDevice->SetTexture(0, nullptr);
}
BENCHMARK(BM_EmptyFrame)->Unit(benchmark::kMillisecond);

// The whole frame as the renderer runs it: one step, then the quads. The counters split each
// frame's wall time: the step, handing the quads to the device, and ending and presenting the
// frame (where the rasterizer's work is waited for).
void BM_ParticleFrame(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  Ref<Texture> sprite;
  SetUpFrame(sprite);
  Fountain fountain;
  Clock::duration simulation{}, drawing{}, presenting{};
  for (auto _ : state) {
    gDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
    gDevice->BeginScene();
    const auto t0 = Clock::now();
    fountain.Step();
    const auto t1 = Clock::now();
    render::DrawParticleQuads(fountain.system);
    const auto t2 = Clock::now();
    EndFrame();
    const auto t3 = Clock::now();
    simulation += t1 - t0, drawing += t2 - t1, presenting += t3 - t2;
  }
  auto ms = [&](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count() / double(state.iterations()); };
  state.counters["sim_ms"] = ms(simulation);
  state.counters["draw_ms"] = ms(drawing);
  state.counters["present_ms"] = ms(presenting);
  gDevice->SetTexture(0, nullptr);
}
BENCHMARK(BM_ParticleFrame)->Unit(benchmark::kMillisecond);

}  // namespace
