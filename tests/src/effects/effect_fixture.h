#pragma once
// Effects drawn on the headless device: a fixture that loads render targets and textures,
// creates effects through the registry, runs frames and reads the targets back.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "resource_fixture.h"
#include "resources/state_set.h"
#include "timeline/effect.h"

namespace fxtest {

// Controller text forms: a constant, and a straight line from (t0, v0) to (t1, v1).
std::string Constant(float value);
std::string Line(int32_t t0, float v0, int32_t t1, float v1);

ScriptValue Int(int32_t value);
ScriptValue Text(const std::string& text);

// An A8R8G8B8 image file for the texture list, with its list options.
struct TextureFile {
  std::string name;
  uint32_t width = 0, height = 0;
  std::vector<uint32_t> argb;  // row by row from the top
  int32_t testingThreshold = 0;
  int32_t colorKey = 0;
};

// Pixels of one surface, addressed by (x, y).
struct Picture {
  uint32_t width = 0, height = 0;
  std::vector<uint32_t> pixels;
  uint32_t operator()(int x, int y) const { return pixels[size_t(y) * width + size_t(x)]; }
};

// Channel 0..255 of a colour.
inline int Red(uint32_t c) { return int((c >> 16) & 0xFF); }
inline int Green(uint32_t c) { return int((c >> 8) & 0xFF); }
inline int Blue(uint32_t c) { return int(c & 0xFF); }

struct EffectDeleter {
  void operator()(Effect* effect) const;
};
using EffectPtr = std::unique_ptr<Effect, EffectDeleter>;

class EffectTest : public restest::ResourceTest {
 protected:
  void TearDown() override;

  // Creates the targets of the given types (index 0 is the back buffer) and the texture library;
  // extra files join the data-file table (scene lists, scene and geometry files).
  void Load(const std::vector<int>& targetTypes, int cinemascope = 0, const std::vector<TextureFile>& textures = {},
            const restest::FileMap& extra = {}, int envmap = 0);
  // An effect made by the registry, drawing into target with the given parameters.
  EffectPtr Make(const std::string& name, int32_t target, std::vector<ScriptValue> params);

  // What the frame loop does around the channel pass.
  void BeginFrame();
  void EndFrame();

  // Render target index as it stands now.
  Picture Read(unsigned target);
  // Fills [rect] of target index with a colour inside the current frame (as an earlier
  // channel would), over the whole texture when wholeTexture is set.
  void Paint(unsigned target, gfx::Color colour, const gfx::Rect& rect, bool wholeTexture = false);

  DefaultStates defaults;
  std::unique_ptr<DataFiles> files;
};

}  // namespace fxtest
