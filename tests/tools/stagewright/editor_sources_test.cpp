// The preview editor's write-back into sources: each edit rewrites only its own words of
// script.txt or its own values of a scene source, and what it writes still builds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editor_curve.h"
#include "editor_script.h"
#include "source_folder.h"

namespace {

using stagewright::Curve;
using stagewright::CurveKey;
using stagewright::CurveRef;

// Fills a key for comparing or writing; the fields not set here, such as value1, keep the defaults
// of CurveKey. Scalar curves use only x. The type numbers match the words in the sources: 0 is
// bezier, 1 step, 2 linear and 3 hermite.
CurveKey Key(int32_t time, uint8_t type, float x, float y = 0, float z = 0) {
  CurveKey key;
  key.time = time;
  key.type = type;
  key.value[0] = x, key.value[1] = y, key.value[2] = z;
  return key;
}

// Guards against edits that look right as text but that the build would refuse; the text is
// printed when that happens.
void ExpectBuilds(const std::string& name, const std::string& text) {
  EXPECT_NO_THROW(stagewright::BuildSource(name, std::vector<uint8_t>(text.begin(), text.end()))) << text;
}

// The script is spaced unevenly on purpose and carries comments, so that any reformatting outside
// the edited words shows up as a difference.
TEST(EditorSources, ScriptEditsRewriteOnlyTheirWords) {
  const std::string script =
      "# head\n"
      "0:01:000  Animate text \"Fade\" int 0 int 900 int 0 int 0 int 255 keys(0 linear 0,  500 step 1 , 900 linear 0.5)  # tail\n"
      "1500 EnableChannel int 0 int 1\n";
  const auto commands = stagewright::ReadScriptCommands(script);
  ASSERT_EQ(commands.size(), 2u);
  const auto& fade = commands[0];
  ASSERT_TRUE(fade.IsAnimate());
  EXPECT_EQ(fade.EffectName(), "Fade");
  EXPECT_EQ(fade.time, 1000);
  EXPECT_EQ(commands[1].line, 3);
  const CurveRef ref{"script.txt", 2, 6, ""};
  const auto curve = stagewright::ReadCurve(ref, script);
  ASSERT_TRUE(curve);
  ASSERT_EQ(curve->keys.size(), 3u);
  const auto& keys = curve->keys;
  // Takes the complete list of keys wanted, not a single change, and always starts from the
  // original script, so the cases don't depend on each other.
  const auto with = [&](std::vector<CurveKey> k) { return stagewright::WriteCurve(ref, script, k); };
  const std::string prefix = "# head\n0:01:000  Animate text \"Fade\" int 0 int 900 int 0 int 0 int 255 keys(";
  const std::string suffix = ")  # tail\n1500 EnableChannel int 0 int 1\n";
  struct Case {
    const char* what;
    std::string got, inside;
  };
  // Unchanged keys keep their odd spacing, such as the blank before the comma after "step 1".
  // Removing the middle key keeps the separator before it and drops the one after it, which leaves
  // two blanks before 900; removing the last key drops the separator in front of it.
  const std::vector<Case> cases = {
      {"one key's value", with({keys[0], Key(500, 1, 0.25f), keys[2]}), "0 linear 0,  500 step 0.25 , 900 linear 0.5"},
      {"one key's type", with({Key(0, 0, 0), keys[1], keys[2]}), "0 bezier 0,  500 step 1 , 900 linear 0.5"},
      {"a key added inside", with({keys[0], Key(200, 2, 3), keys[1], keys[2]}),
       "0 linear 0,  200 linear 3, 500 step 1 , 900 linear 0.5"},
      {"a key added at the end", with({keys[0], keys[1], keys[2], Key(1000, 2, 1)}),
       "0 linear 0,  500 step 1 , 900 linear 0.5, 1000 linear 1"},
      {"a key removed inside", with({keys[0], keys[2]}), "0 linear 0,  900 linear 0.5"},
      {"the last key removed", with({keys[0], keys[1]}), "0 linear 0,  500 step 1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got, prefix + c.inside + suffix) << c.what;
    ExpectBuilds("script.txt", c.got);
  }
  // Times keep the form they were written in.
  EXPECT_EQ(stagewright::WithCommandTime(script, fade, 61250).substr(7, 21), "1:01:250  Animate tex");
  // This command was written in plain milliseconds, so 1750 goes in as it is, whereas 61250 above
  // became 1:01:250 to match the form 0:01:000.
  EXPECT_EQ(stagewright::WithCommandTime(script, commands[1], 1750), script.substr(0, script.rfind("1500")) +
                                                                         "1750 EnableChannel int 0 int 1\n");
  // The two searches give the same offset only if the text before the duration has kept its length
  // and the new number stands where 900 stood.
  EXPECT_EQ(stagewright::WithIntParam(script, fade.params[2], 1200).find("int 1200 int 0 int 0"),
            prefix.find("int 900 int 0 int 0"));
}

TEST(EditorSources, SceneKeyEditsRewriteOnlyTheirValues) {
  const std::string scene =
      "{\n"
      "  \"length\": 2000,\n"
      "  \"objects\": [\n"
      "    {\"kind\": \"group\", \"name\": \"a\",\n"
      "     \"position\": [{\"time\": 0, \"type\": \"linear\", \"value\": [0.0, 1.0, 2.0]},\n"
      "                  {\"time\": 1000,  \"type\": \"step\", \"value\": [3, 4, 5]}],\n"
      "     \"roll\": [{\"time\": 0, \"type\": 2, \"value\": 0.5}]}\n"
      "  ]\n"
      "}\n";
  int32_t length = 0;
  const auto curves = stagewright::SceneCurves("s.scn.scene.json", scene, &length);
  ASSERT_EQ(curves.size(), 2u);
  EXPECT_EQ(length, 2000);
  EXPECT_EQ(curves[0].second, "a position");
  EXPECT_EQ(curves[1].second, "a roll");
  // The references point into the text by path, so the same ones serve both for reading the keys
  // and for writing them in each case below.
  const CurveRef position = curves[0].first, roll = curves[1].first;
  const auto vector = stagewright::ReadCurve(position, scene);
  ASSERT_TRUE(vector);
  EXPECT_EQ(vector->dims, 3);
  const auto& keys = vector->keys;
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[1], Key(1000, 1, 3, 4, 5));

  // Builds the expected text by changing the first place where the given words occur. They must
  // occur in the scene: otherwise find returns npos and replace throws.
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = scene;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // The first key of the scene has no "value1" to change in place, so setting one makes the writer
  // put out the whole key again. That is why its numbers appear as 0, 1, 2 where the source had
  // 0.0, 1.0, 2.0.
  CurveKey tangents = keys[0];
  tangents.type = 3;
  tangents.value1[1] = 1;
  struct Case {
    const char* what;
    std::string got, want;
  };
  // The type keeps the form of its source: "step" is replaced by the word "linear", while the roll
  // key, which had the number 2, gets the number 1.
  const std::vector<Case> cases = {
      {"a component", stagewright::WriteCurve(position, scene, {keys[0], Key(1000, 1, 3, 4.5f, 5)}),
       replaced("[3, 4, 5]", "[3, 4.5, 5]")},
      {"a time and a type", stagewright::WriteCurve(position, scene, {keys[0], Key(1200, 2, 3, 4, 5)}),
       replaced("1000,  \"type\": \"step\"", "1200,  \"type\": \"linear\"")},
      {"a shape value the key did not write: the whole key",
       stagewright::WriteCurve(position, scene, {tangents, keys[1]}),
       replaced("{\"time\": 0, \"type\": \"linear\", \"value\": [0.0, 1.0, 2.0]}",
                "{\"time\": 0, \"type\": \"hermite\", \"value\": [0, 1, 2], \"value1\": [0, 1, 0], \"value2\": [0, 0, 0]}")},
      {"a key added", stagewright::WriteCurve(position, scene, {keys[0], keys[1], Key(1500, 2, 0, 0, 0)}),
       replaced("[3, 4, 5]}", "[3, 4, 5]}, {\"time\": 1500, \"type\": \"linear\", \"value\": [0, 0, 0]}")},
      {"a key removed", stagewright::WriteCurve(position, scene, {keys[0]}),
       replaced(",\n                  {\"time\": 1000,  \"type\": \"step\", \"value\": [3, 4, 5]}", "")},
      {"a scalar's type kept as a number", stagewright::WriteCurve(roll, scene, {Key(0, 1, 0.25f)}),
       replaced("\"type\": 2, \"value\": 0.5", "\"type\": 1, \"value\": 0.25")},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  // Keys are evaluated by the player's controllers: the step key holds, the linear one runs.
  stagewright::CurveSampler sampler(position, *vector);
  // Halfway along the linear key, from (0, 1, 2) at 0 to (3, 4, 5) at 1000. The halves are exact
  // as floats, so comparing for equality is sound.
  EXPECT_EQ(sampler.At(500), (std::array<float, 3>{1.5f, 2.5f, 3.5f}));
  // The last key is at 1000, so at 1500 its value still holds.
  EXPECT_EQ(sampler.At(1500), (std::array<float, 3>{3, 4, 5}));
  // Text that is not JSON, or a path to something that is not a key list, has no curve.
  EXPECT_FALSE(stagewright::ReadCurve(position, "{\"objects\": [")); 
  EXPECT_FALSE(stagewright::ReadCurve({"s.scn.scene.json", 0, -1, "objects/0/kind"}, scene));
  // The scene has a single object, so index 7 leads nowhere and must give no curve instead of an
  // exception.
  EXPECT_FALSE(stagewright::ReadCurve({"s.scn.scene.json", 0, -1, "objects/7/position"}, scene));
}

// Covers the keys of materials in the scene list, which are found by scene name and then read,
// sampled and written through the same calls as the others.
TEST(EditorSources, ScenesJsonMaterialKeysAreCurvesOfTheTextForm) {
  const std::string list =
      "{\n"
      "  \"hall.scn\": {\n"
      "    \"Materials\": {\n"
      "      \"glow\": {\"ps_ctrl1\": [{\"time\": 0, \"type\": \"linear\", \"value\": 0}, {\"time\": 1000, \"type\": \"linear\", \"value\": 2}],\n"
      "               \"ps_ctrl2\": [], \"power\": 4}\n"
      "    }\n"
      "  }\n"
      "}\n";
  const auto curves = stagewright::SceneListCurves(list, "hall.scn");
  ASSERT_EQ(curves.size(), 1u);  // an empty list has no keys to edit
  EXPECT_EQ(curves[0].second, "glow ps_ctrl1");
  EXPECT_TRUE(stagewright::SceneListCurves(list, "other.scn").empty());
  const CurveRef ref = curves[0].first;
  const auto curve = stagewright::ReadCurve(ref, list);
  ASSERT_TRUE(curve);
  EXPECT_EQ(curve->dims, 1);
  stagewright::CurveSampler sampler(ref, *curve);
  // A quarter of the way from 0 at time 0 to 2 at time 1000 gives 0.5.
  EXPECT_EQ(sampler.At(250)[0], 0.5f);
  std::string want = list;
  // 11 is the length of the searched text, closing brace included, and has to change along with
  // it.
  want.replace(want.find("\"value\": 2}"), 11, "\"value\": 3}");
  EXPECT_EQ(stagewright::WriteCurve(ref, list, {curve->keys[0], Key(1000, 2, 3)}), want);
}

}  // namespace
