// Cost of the light passes in one frame at 1280 x 720: the room of light_scene.h drawn plain,
// with two shadowed projectors (a colour and a depth map, 1024 x 1024), with a reflective box
// (a 256 x 256 cube map, six faces), with both, and with the projectors unshadowed. The
// differences to the plain frame are the passes' cost; the unshadowed projectors separate
// the projected-light pass from the shadow maps.
#include <benchmark/benchmark.h>

#include "display/display_setup.h"
#include "light_scene.h"
#include "platform/gfx/gl/gl_api.h"
#include "platform/gfx/gl/stats.h"
#include "render/scene_renderer.h"
#include "render/shadow_mapper.h"
#include "resources/state_set.h"
#include "resources/target.h"
#include "resources/texture_library.h"
#include "scene/scene_library.h"

namespace {

struct Room {
  std::unique_ptr<DataFiles> files;

  Room() {
    restest::SetUpDisplay(1280, 720);
    gDisplaySetup->depthTextureFormat = gfx::D3DFMT_D24S8;
    files = restest::MakeFiles(lightscene::RoomFiles());
    Target::CreateInstance(*files);
    TextureLibrary::CreateInstance(*files, nullptr);
    CreateShadowMapper();
    SceneLibrary::CreateInstance()->LoadScenes(*files, nullptr);
  }
};

Room& TheRoom() {
  static Room room;
  return room;
}

void BM_LightPasses(benchmark::State& state) {
  TheRoom();
  const char* name = lightscene::kRoomScenes[state.range(0)];
  Scene& scene = *SceneLibrary::Instance()->FindScene(name);
  state.SetLabel(name);
  DefaultStates defaults;
  const float noMirror[4] = {};
  const gfx::gl::DeviceCounts before = gfx::gl::Counts(gDevice);
  int frame = 0;
  for (auto _ : state) {
    Target::Instance()->BeginFrame();
    defaults.Apply(0);
    render::RenderScene(frame++, scene, 0, 0, noMirror);
    Target::Instance()->Select(0, false, false, 1, 0);
    gDevice->EndScene();
    gDisplaySetup->inScene = false;
    glFinish();
  }
  const gfx::gl::DeviceCounts after = gfx::gl::Counts(gDevice);
  state.counters["draws"] = double(after.draws - before.draws) / double(state.iterations());
  state.counters["slots"] = double(gShadowMapper->SlotCount());
}
BENCHMARK(BM_LightPasses)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
