// The parameter descriptions the effects register: one for every effect, and the checks
// that the script tools build on them.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "effects/blur.h"
#include "timeline/effect.h"
#include "timeline/script_text.h"

namespace {

// Gives each problem as one line of text, so a test can compare a whole check with a list of
// strings. An effect the registry cannot describe yields the single text "no description", so a
// misspelt name fails its comparison instead of dereferencing null.
std::vector<std::string> Problems(const char* effect, std::vector<ScriptValue> values) {
  const EffectDescription* description = EffectRegistry::Instance().Describe(effect);
  std::vector<std::string> texts;
  if (!description) return {"no description"};
  // Positions count from 1; position 0 marks a problem with the list as a whole, such as a wrong
  // count, and gets no "3 (radius)" prefix.
  for (const ParamProblem& p : CheckEffectParams(*description, ParamList(std::move(values))))
    texts.push_back((p.position ? std::to_string(p.position) + " (" + p.name + ") " : std::string()) + p.text);
  return texts;
}

TEST(EffectParams, EveryEffectIsDescribedUnderItsName) {
  const std::vector<std::string> names = EffectRegistry::Instance().Names();
  // An exact count, so registering or dropping an effect means changing it here too.
  ASSERT_EQ(names.size(), 10u);
  for (const std::string& name : names) {
    const EffectDescription* description = EffectRegistry::Instance().Describe(name);
    ASSERT_NE(description, nullptr) << name;
    EXPECT_EQ(description->name, name);
    EXPECT_FALSE(description->params.empty()) << name;
    for (const ParamDescription& p : description->params) {
      EXPECT_NE(std::string(p.meaning), "") << name << " " << p.name;
      EXPECT_NE(std::string(p.missing), "") << name << " " << p.name;
    }
  }
}

TEST(EffectParams, CountsAndFormsAreChecked) {
  const ScriptValue curve = ScriptValue::FromText(
      ControllerRecordText(std::vector<ControllerKeyBits>{{0, 2, 0x40400000u, 0, 0}}));
  const ScriptValue name = ScriptValue::FromText("title.png");
  // The expected texts must match in wording, number and order; an empty list means the values are
  // accepted.
  struct Case {
    const char* effect;
    std::vector<ScriptValue> values;
    std::vector<std::string> expected;
  };
  // A wrong count does not end the check: with four values Blur reports the count first and then
  // the 0 in position 2. With no values the count stands alone, without a complaint for each
  // absent parameter.
  const Case cases[] = {
      {"Blur", {name, ScriptValue::FromInt(1), curve}, {}},
      {"Blur",
       {name, ScriptValue::FromInt(1), ScriptValue::FromText("twelve")},
       {"3 (radius) wants keys(TIME TYPE VALUE, ...), got text \"twelve\""}},
      {"Blur",
       {name, ScriptValue::FromInt(1), ScriptValue::FromInt(3)},
       {"3 (radius) wants keys(TIME TYPE VALUE, ...), got int 3"}},
      {"Blur", {}, {"takes 3 parameters (source, intermediate, radius), got 0"}},
      {"Blur",
       {name, ScriptValue::FromInt(0), curve, curve},
       {"takes 3 parameters (source, intermediate, radius), got 4: the player never reads the last one",
        "2 (intermediate) is 0, outside 1 to 4"}},
      // A whole float and a text holding a whole number read as the number they hold.
      {"Fade", {ScriptValue::FromInt(0xFF0000), curve}, {}},
      {"Noise", {name, ScriptValue::FromFloat(1.0f), curve, ScriptValue::FromText("3")}, {}},
      {"Noise",
       {name, ScriptValue::FromFloat(1.5f), curve, ScriptValue::FromInt(3)},
       {"2 (blend) wants a whole number (int N), got float 1.5"}},
      // Optional parameters may be left out; the scene's name must be a text.
      {"Scene", {ScriptValue::FromText("room.scn"), ScriptValue::FromInt(0)}, {}},
      {"Scene",
       {ScriptValue::FromInt(5), ScriptValue::FromInt(0)},
       {"1 (scene) wants a scene name (text \"NAME\"), got int 5"}},
      {"Image", {name, ScriptValue::FromInt(0)}, {}},
      {"RadialBlur",
       {name, ScriptValue::FromInt(0), ScriptValue::FromInt(kMaxRadialBlurSamples + 1), curve, curve, curve, curve},
       {"3 (samples) is 257, outside 1 to 256"}},
      {"StencilWorks", {ScriptValue::FromInt(6)}, {"1 (mode) is 6, outside 0 to 5"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Problems(c.effect, c.values), c.expected) << c.effect;
  // A text that merely mentions a controller is not one.
  EXPECT_EQ(Problems("Fade", {ScriptValue::FromInt(0), ScriptValue::FromText("Controller1D")}).size(), 1u);
}

// The descriptions are no stricter than the sample demo, which the player shows as meant.
TEST(EffectParams, TheSampleDemoFitsItsEffectsDescriptions) {
  std::ifstream in(CORVALITH_DEMO_SCRIPT);
  const std::vector<uint8_t> bytes = CompileScript(std::string(std::istreambuf_iterator<char>(in), {}));
  size_t animates = 0;
  // Each record is a 4-byte little-endian length, a kind byte, four more bytes and then the
  // parameters. The length covers everything after itself, so the parameters take length - 5
  // bytes: a length of 25 puts 20 bytes at at + 9 and the next record at at + 29. The condition
  // keeps the nine header bytes readable.
  for (size_t at = 0; at + 9 <= bytes.size();) {
    // The top byte is widened before its shift, since a value of 128 or more would otherwise reach
    // the sign bit of an int.
    const size_t length = bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | size_t(bytes[at + 3]) << 24;
    const ParamList params = ParseParams(std::span(bytes).subspan(at + 9, length - 5));
    // Only records of kind 2 name an effect, in params[0]. The effect's own parameters start at
    // index 5, so a reported position 1 means params[5].
    if (bytes[at + 4] == 2) {
      ++animates;
      const EffectDescription* description = EffectRegistry::Instance().Describe(params[0].text);
      ASSERT_NE(description, nullptr) << params[0].text;
      for (const ParamProblem& p : CheckEffectParams(*description, params.Tail(5)))
        ADD_FAILURE() << params[0].text << " at byte " << at << ": " << p.position << " " << p.text;
    }
    at += 4 + length;
  }
  // Without this the test would also pass when the loop met no effects at all, for instance with
  // an unreadable script.
  EXPECT_GT(animates, 40u);
}

}  // namespace
