// stagewright render-frame DEMO SCENE -o OUT.png: one frame of one scene of a demo, drawn
// headless by the player's own renderer, for looking at a scene without writing a script.
#include <stb_image_write.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>

#include "command.h"
#include "demo_check.h"
#include "display/display_setup.h"
#include "render/random_generator.h"
#include "render/scene_renderer.h"
#include "resources/state_set.h"
#include "resources/target.h"
#include "scene/scene_library.h"

namespace stagewright {
namespace {

int RunRenderFrame(const std::vector<std::string>& args);

const Command kRenderFrame = {
    "render-frame", "DEMO SCENE -o OUT.png [--time MS] [--camera N] [--size WxH] [--mirror A,B,C,D] [--seed N]",
    "draws one frame of a scene of a demo (packed player, data folder or source folder) into a PNG file",
    &RunRenderFrame};
const CommandRegistration registration(kRenderFrame);

bool ParseInt(const std::string& text, int& value) {
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || v < -2147483647L || v > 2147483647L) return false;
  value = int(v);
  return true;
}

bool ParsePlane(const std::string& text, float plane[4]) {
  char rest = 0;
  return std::sscanf(text.c_str(), "%f,%f,%f,%f%c", &plane[0], &plane[1], &plane[2], &plane[3], &rest) == 4;
}

// The back buffer as 8-bit RGB rows from the top.
void WritePicture(const std::string& path) {
  int width = 0, height = 0;
  const std::vector<uint8_t> rgb = SurfaceRgb(Target::Instance()->GetEntry(0)->colorSurface.Get(), width, height);
  if (rgb.empty()) throw std::runtime_error("cannot read the drawn picture back as 32-bit pixels");
  if (!stbi_write_png(path.c_str(), width, height, 3, rgb.data(), width * 3))
    throw std::runtime_error("cannot write " + path);
}

int RunRenderFrame(const std::vector<std::string>& args) {
  std::string input, sceneName, output;
  int time = 0, camera = 0;
  float plane[4] = {};
  std::optional<uint32_t> seed;
  CheckOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool hasValue = i + 1 < args.size();
    if (a == "-o" && hasValue) {
      output = args[++i];
    } else if (a == "--time" && hasValue) {
      if (!ParseInt(args[++i], time)) return Fail("--time wants milliseconds: " + args[i]);
    } else if (a == "--camera" && hasValue) {
      if (!ParseInt(args[++i], camera)) return Fail("--camera wants a number: " + args[i]);
    } else if (a == "--size" && hasValue) {
      if (!ParseSize(args[++i], options)) return Fail("--size wants WIDTHxHEIGHT, each 16 to 4096: " + args[i]);
    } else if (a == "--mirror" && hasValue) {
      if (!ParsePlane(args[++i], plane)) return Fail("--mirror wants four numbers A,B,C,D: " + args[i]);
    } else if (a == "--seed" && hasValue) {
      char* end = nullptr;
      const std::string& text = args[++i];
      const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
      if (text.empty() || text[0] == '-' || *end != '\0' || v > 4294967295ULL)
        return Fail("--seed wants a whole number from 0 to 4294967295: " + text);
      seed = uint32_t(v);
    } else if (!a.empty() && a[0] != '-' && input.empty()) {
      input = a;
    } else if (!a.empty() && a[0] != '-' && sceneName.empty()) {
      sceneName = a;
    } else {
      return Usage(kRenderFrame);
    }
  }
  if (input.empty() || sceneName.empty() || output.empty()) return Usage(kRenderFrame);

  DataFileSet files;
  ScriptOrigin origin;
  if (const int failed = ReadDemoInput(input, files, &origin)) return failed;
  options.script = &origin;
  // CORVALITH_TRACE records the frame's device calls as it does for the player; the frame
  // is presented once at the end so that the trace holds it as its one frame.
  const char* tracePath = std::getenv("CORVALITH_TRACE");
  const bool tracing = tracePath && *tracePath;
  if (tracing) options.wrapDirect3D = RecordDeviceTrace(tracePath, "stagewright render-frame " + sceneName);

  options.afterLoad = [&] {
    Scene* scene = gSceneLibrary ? gSceneLibrary->FindScene(sceneName) : nullptr;
    if (!scene) {
      std::string known;
      if (gSceneLibrary)
        for (const auto& [name, s] : gSceneLibrary->scenes()) known += (known.empty() ? "" : ", ") + name;
      throw std::runtime_error("Scene \"" + sceneName + "\" not found" +
                               (known.empty() ? std::string(" (scenes.bin lists none)") : " (scenes: " + known + ")"));
    }
    if (camera < 0 || size_t(camera) >= scene->cameras.size())
      std::fprintf(stderr, "stagewright: warning: the scene has no camera %d; drawing through camera 0\n", camera);
    // What the frame loop does around the channel pass, with the scene drawn into the back buffer.
    Target& target = *Target::Instance();
    DefaultStates defaults;
    auto draw = [&](int at) {
      target.BeginFrame();
      defaults.Apply(0);
      gDisplaySetup->stencilMaskActive = false;
      render::RenderScene(at, *scene, 0, camera, plane);
      target.Select(0, false, false, 1, 0);
      if (gDisplaySetup->inScene) {
        gDevice->EndScene();
        gDisplaySetup->inScene = false;
      }
    };
    // The particles' random numbers: from the seed given, so that a frame can be drawn again
    // exactly; else from the clock, as in the player.
    if (seed) RandomGenerator::Instance().Seed(*seed);
    // Particle systems simulate from frame to frame: play the scene up to the time at the
    // player's 30 frames a second so that they stand as a show would have left them.
    if (!scene->particleSystems.empty())
      for (int frame = 0; int64_t(frame) * 1000 / 30 < time; ++frame) draw(int(int64_t(frame) * 1000 / 30));
    draw(time);
    WritePicture(output);
    if (tracing) gDevice->Present(nullptr, nullptr, nullptr, nullptr);
  };
  const CheckReport report = CheckDemo(std::move(files), options);
  if (!report.ok) return Fail(report.error);
  return 0;
}

}  // namespace
}  // namespace stagewright
