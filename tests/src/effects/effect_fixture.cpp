/*
 * Builds the surroundings an effect needs to draw in a test and reads the result back as pixels.
 * Load turns plain descriptions of targets and textures into in-memory data files and creates the
 * Target and TextureLibrary singletons from them, so it has to run before the frame, paint and
 * read helpers, which go through Target::Instance(). A test then typically brackets its painting
 * and rendering with BeginFrame and EndFrame and compares what Read returns.
 */
#include "effect_fixture.h"

#include "animation/controller.h"
#include "display/display_setup.h"
#include "resources/painter.h"
#include "resources/target.h"
#include "resources/texture_library.h"
#include "support/record_fixtures.h"

using namespace gfx;
using testsupport::HexBytes;

namespace fxtest {

std::string Constant(float value) { return animation::Controller1D(value).Pack(); }

// Times and keys are matched by index: a belongs to t0 and b to t1.
std::string Line(int32_t t0, float v0, int32_t t1, float v1) {
  animation::Controller1D line;
  animation::ScalarKey a, b;
  a.type = animation::Linear;
  a.value = v0;
  b.type = animation::Linear;
  b.value = v1;
  line.SetKeys({t0, t1}, {a, b});
  return line.Pack();
}

ScriptValue Int(int32_t value) { return ScriptValue::FromInt(value); }
ScriptValue Text(const std::string& text) { return ScriptValue::FromText(text); }

// The effect is taken out of the registry while the pointer is still valid, then freed.
void EffectDeleter::operator()(Effect* effect) const {
  EffectRegistry::Instance().RemoveLive(effect);
  delete effect;
}

void EffectTest::TearDown() {
  files.reset();
  restest::ResourceTest::TearDown();
}

void EffectTest::Load(const std::vector<int>& targetTypes, int cinemascope, const std::vector<TextureFile>& textures,
                      const restest::FileMap& extra, int envmap) {
  restest::FileMap map = extra;
  // Assigned after the copy of extra, so a generated file replaces an extra one of the same name.
  map["targets.bin"] = restest::Bytes(restest::TargetsText(targetTypes, cinemascope, envmap));
  std::vector<std::string> elements;
  for (const TextureFile& t : textures) {
    elements.push_back(testsupport::RecordText({
        {"Type", "Texture"},
        {"color_key", HexBytes(t.colorKey)},
        {"compression", HexBytes(int32_t(0))},
        {"filename", t.name},
        {"mipmaps", HexBytes(int32_t(0))},
        {"testing_threshold", HexBytes(t.testingThreshold)},
        {"texture_format", HexBytes(int32_t(1))},
    }));
    map[t.name] = restest::DdsImage(t.width, t.height, t.argb);
  }
  map["textures.bin"] = restest::Bytes(testsupport::ListRecordText("TextureList", elements));
  files = restest::MakeFiles(map);
  Target::CreateInstance(*files);
  TextureLibrary::CreateInstance(*files, nullptr);
}

// Ownership moves to an EffectPtr so that destruction also runs RemoveLive, which a plain
// unique_ptr would skip. An unknown name is recorded as a failure but does not stop the test, and
// the caller then gets a null pointer.
EffectPtr EffectTest::Make(const std::string& name, int32_t target, std::vector<ScriptValue> params) {
  std::unique_ptr<Effect> made =
      EffectRegistry::Instance().CreateEffect(name, 0, 1000000, target, ParamList(std::move(params)));
  EXPECT_NE(made, nullptr) << name;
  return EffectPtr(made.release());
}

void EffectTest::BeginFrame() {
  // Must come before the filter settings below, which override part of these defaults.
  defaults.Apply(0);
  // The frame defaults pick anisotropic filtering where the device offers it; llvmpipe's
  // anisotropic filter blurs even a one-to-one mapping, which Direct3D's does not, so the
  // tests draw with plain bilinear filtering, whose results the expectations work out.
  gDevice->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
  gDevice->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
  Target::Instance()->BeginFrame();
}

void EffectTest::EndFrame() {
  Target::Instance()->Select(0, false, false, 1, 0);
  // Clearing the flag along with the scene keeps a later call from ending it twice.
  if (gDisplaySetup->inScene) {
    gDevice->EndScene();
    gDisplaySetup->inScene = false;
  }
}

// A missing target records a failure and yields a 0 x 0 picture with no pixels to index.
Picture EffectTest::Read(unsigned target) {
  Picture picture;
  const TargetEntry* entry = Target::Instance()->GetEntry(target);
  if (!entry || !entry->colorSurface) {
    ADD_FAILURE() << "no target " << target;
    return picture;
  }
  SurfaceDesc desc;
  entry->colorSurface->GetDesc(&desc);
  picture.width = desc.Width;
  picture.height = desc.Height;
  picture.pixels = restest::ReadSurface(entry->colorSurface.Get());
  return picture;
}

void EffectTest::Paint(unsigned target, Color colour, const Rect& rect, bool wholeTexture) {
  Target::Instance()->Select(target, false, false, 1, 0);
  if (wholeTexture) {
    const TargetEntry* entry = Target::Instance()->GetEntry(target);
    // Widens the viewport to the full texture so the fill is not limited to the target's own
    // viewport, which is put back afterwards.
    Viewport all;
    all.Width = entry->width;
    all.Height = entry->height;
    gDevice->SetViewport(&all);
  }
  FillRect(colour, rect);
  if (wholeTexture) gDevice->SetViewport(&Target::Instance()->GetEntry(target)->viewport);
}

}  // namespace fxtest
