// The preview's editor driven by synthetic mouse and key events, as a user drives it: bars
// dragged on the timeline, keys dragged and retyped on the curve, undo, saving back into
// script.txt, and a file changed on disk under unsaved edits.
#include <gtest/gtest.h>
#include <stb_image.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <cstring>
#include <tuple>
#include <sstream>

#include "animation/controller.h"
#include "editor.h"
#include "editor_script.h"
#include "preview_driver.h"
#include "source_folder.h"
#include "support/cube_scene.h"
#include "support/rar_fixtures.h"
#include "display/format_time.h"
#include "timeline/script_text.h"

namespace {

using namespace testsupport;
using namespace previewtest;
using stagewright::Editor;
using stagewright::EditorView;

constexpr int kW = 640, kH = 480;

// Grey ground; red fading in to 2 s and out again to 4 s; a channel switch; a curve of every
// shape on a hidden channel. Comments and spacing that saving must keep.
const std::string kScript =
    "# editor fixture\n"
    "\n"
    "0:00:000 Animate text \"Fade\" int 0 int 4000 int 0 int 3 int 2105376 keys(0 step 1)   # the ground\n"
    "0:00:000   Animate text \"Fade\" int 0 int 4000 int 0 int 1 int 16711680 keys(0 linear 0, 2000 linear 1, 4000 linear 0)\n"
    "# a switch\n"
    "0:00:500 EnableChannel int 6 int 0\n"
    "0:00:500 Animate text \"Fade\" int 0 int 3000 int 0 int 6 int 255 keys(0 hermite 0 2 -1, 1000 bezier 1 0.2 1.4, 2500 linear 0.5)\n";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void PushMouse(uint32_t type, float x, float y) {
  SDL_Event event{};
  event.type = type;
  if (type == SDL_MOUSEMOTION) {
    event.motion.x = int(x), event.motion.y = int(y);
  } else {
    event.button.button = SDL_BUTTON_LEFT;
    event.button.clicks = 1;
    event.button.x = int(x), event.button.y = int(y);
  }
  SDL_PushEvent(&event);
}

void PushKey(uint32_t type, SDL_Keycode key) {
  SDL_Event event{};
  event.type = type;
  event.key.keysym.sym = key;
  SDL_PushEvent(&event);
}

const EditorView& ViewOf(PreviewSession& session) { return session.Editing().View(); }

// A press, moves in a few steps and a release, one a pass; from and to are read from the
// editor's last frame when the drag starts.
void Drag(Driver& driver, std::function<std::pair<float, float>(const EditorView&)> from, float dx, float dy) {
  auto start = std::make_shared<std::pair<float, float>>();
  driver.Add([=](PreviewSession& session) {
    *start = from(ViewOf(session));
    PushMouse(SDL_MOUSEMOTION, start->first, start->second);
    PushMouse(SDL_MOUSEBUTTONDOWN, start->first, start->second);
    return true;
  });
  for (int step = 1; step <= 3; ++step)
    driver.Add([=](PreviewSession&) {
      PushMouse(SDL_MOUSEMOTION, start->first + dx * step / 3, start->second + dy * step / 3);
      return true;
    });
  driver.Add([=](PreviewSession&) {
    PushMouse(SDL_MOUSEBUTTONUP, start->first + dx, start->second + dy);
    return true;
  });
  driver.Add([](PreviewSession&) { return true; });
}

void Click(Driver& driver, std::function<std::pair<float, float>(const EditorView&)> at) {
  Drag(driver, std::move(at), 0, 0);
}

void Ctrl(Driver& driver, SDL_Keycode key) {
  driver.Add([key](PreviewSession&) {
    PushKey(SDL_KEYDOWN, SDLK_LCTRL);
    PushKey(SDL_KEYDOWN, key);
    PushKey(SDL_KEYUP, key);
    PushKey(SDL_KEYUP, SDLK_LCTRL);
    return true;
  });
  driver.Add([](PreviewSession&) { return true; });
}

// The middle of the bar (or mark) of a command's line, as the editor last drew it.
std::function<std::pair<float, float>(const EditorView&)> PlaceOf(std::vector<EditorView::Bar> EditorView::*list,
                                                                   int line) {
  return [list, line](const EditorView& view) {
    for (const auto& bar : view.*list)
      if (bar.line == line) return std::pair{(bar.rect.x0 + bar.rect.x1) / 2, (bar.rect.y0 + bar.rect.y1) / 2};
    ADD_FAILURE() << "nothing drawn for line " << line;
    return std::pair{0.0f, 0.0f};
  };
}

auto BarOf(int line) { return PlaceOf(&EditorView::bars, line); }
auto MarkOf(int line) { return PlaceOf(&EditorView::marks, line); }

std::function<std::pair<float, float>(const EditorView&)> KeyAt(size_t index) {
  return [index](const EditorView& view) {
    if (index < view.keys.size()) return view.keys[index];
    ADD_FAILURE() << "no key " << index << " on the curve";
    return std::pair{0.0f, 0.0f};
  };
}

std::function<std::pair<float, float>(const EditorView&)> ButtonOf(const std::string& label) {
  return [label](const EditorView& view) {
    const auto found = view.buttons.find(label);
    if (found == view.buttons.end()) {
      ADD_FAILURE() << "no button " << label;
      return std::pair{0.0f, 0.0f};
    }
    return std::pair{(found->second.x0 + found->second.x1) / 2, (found->second.y0 + found->second.y1) / 2};
  };
}

void WriteFixture(const fs::path& folder) {
  fs::create_directories(folder);
  WriteText(folder / "script.txt", kScript);
}

// The keys of the keys(...) parameter `param` of the command on `line`.
std::vector<ControllerKeyBits> KeysOn(const std::string& text, int line, size_t param) {
  for (const auto& command : stagewright::ReadScriptCommands(text))
    if (command.line == line && param < command.params.size()) return command.params[param].keys;
  ADD_FAILURE() << "no keys on line " << line;
  return {};
}

float Value(const ControllerKeyBits& key) {
  float value;
  std::memcpy(&value, &key.value, 4);
  return value;
}

// The rows of column x in the plot that hold the colour of the curve (0), or of its x, y or
// z (1 to 3).
std::vector<int> CurveRows(const Picture& picture, const EditorView& view, int column, int colour = 0) {
  std::vector<int> rows;
  const int x = int(view.plot.x0) + column;
  for (int y = int(view.plot.y0); y < int(view.plot.y1); ++y) {
    const uint8_t* p = picture.At(x, y);
    bool near = true;
    for (int c = 0; c < 3; ++c) near = near && std::abs(int(p[c]) - int(stagewright::kCurveColours[colour][c])) <= 6;
    if (near) rows.push_back(y);
  }
  return rows;
}

// Every column of the plot, but those under the key marks, shows the curve exactly where
// the player's controller puts the value at that column's time (within a row).
void ExpectCurveDrawn(const Picture& picture, const EditorView& view, const std::function<float(int32_t)>& valueAt,
                      int colour, int* checked) {
  for (int c = 0; c < view.Columns(); ++c) {
    const float x = view.plot.x0 + c;
    if (std::any_of(view.keys.begin(), view.keys.end(), [&](const auto& key) { return std::abs(key.first - x) < 7; }))
      continue;
    const int want = int(std::floor(view.ValueY(valueAt(view.ColumnTime(c)))));
    const std::vector<int> rows = CurveRows(picture, view, c, colour);
    ASSERT_FALSE(rows.empty()) << "column " << c << " shows no curve";
    for (int row : rows) EXPECT_LE(std::abs(row - want), 1) << "column " << c << " time " << view.ColumnTime(c);
    ++*checked;
  }
}

// The same for a curve of the script: the values the player's controller reads from its text.
void ExpectCurveDrawnAsEvaluated(const Picture& picture, const EditorView& view, const std::string& recordText,
                                 int* checked) {
  animation::Controller1D controller;
  controller.Unpack(recordText);
  ExpectCurveDrawn(picture, view, [&](int32_t time) { return controller.Evaluate(time); }, 0, checked);
}

TEST(PreviewEditor, DraggingABarMovesOnlyItsTimeAndTheShowFollows) {
  TempDir dir;
  const fs::path folder = dir / "bar";
  WriteFixture(folder);
  Driver driver;
  driver.Keys({SDLK_SPACE, SDLK_e});
  float msPerPixel = 0;
  driver.Add([&](PreviewSession& session) {
    const EditorView& view = ViewOf(session);
    EXPECT_EQ(view.bars.size(), 3u);
    msPerPixel = float(view.viewEnd - view.viewStart) / (view.lanes.x1 - view.lanes.x0);
    return true;
  });
  int reloads = 0;
  driver.Add([&](PreviewSession& session) {
    reloads = session.State().reloads;
    return true;
  });
  Drag(driver, BarOf(4), 40, 0);  // the red fade, 40 pixels later
  // The show was built again with the moved bar.
  driver.Add(Until([&](PreviewSession& session) { return session.State().reloads > reloads; }));
  driver.Add([&](PreviewSession& session) {
    EXPECT_TRUE(session.Editing().Unsaved());
    return true;
  });
  Ctrl(driver, SDLK_s);
  driver.Add([](PreviewSession& session) {
    EXPECT_FALSE(session.Editing().Unsaved());
    return true;
  });
  EXPECT_EQ(driver.Run(folder, kW, kH), 0);
  EXPECT_TRUE(driver.Finished());

  const auto before = Lines(kScript), after = Lines(ReadText(folder / "script.txt"));
  ASSERT_EQ(after.size(), before.size());
  const int32_t moved = int32_t(std::lround(40 * msPerPixel / 10)) * 10;
  for (size_t i = 0; i < before.size(); ++i) {
    if (i == 3) {
      EXPECT_EQ(after[i], FormatTime(moved) + before[i].substr(8)) << "only the time word changes";
    } else {
      EXPECT_EQ(after[i], before[i]) << "line " << i + 1;
    }
  }
  EXPECT_GT(moved, 500);
}

TEST(PreviewEditor, AKeyDraggedOnAFadeChangesTheSavedKeyAndThePictureAndUndoGivesTheFileBack) {
  TempDir dir;
  const fs::path folder = dir / "fade";
  WriteFixture(folder);
  Picture original, beforeSave, afterSave;
  std::string edited;
  int reloads = 0;
  const auto countReloads = [&](PreviewSession& session) {
    reloads = session.State().reloads;
    return true;
  };
  const auto reloaded = [&](PreviewSession& session) { return session.State().reloads > reloads; };
  Driver driver;
  // Paused at 2 s, where the red fade's second key (opacity 1) stands.
  driver.Keys({SDLK_SPACE, SDLK_HOME, SDLK_UP, SDLK_UP, SDLK_TAB});
  driver.Add([&](PreviewSession& session) {
    EXPECT_EQ(session.State().time, 2000);
    original = Grab(session);
    return true;
  });
  driver.Keys({SDLK_TAB, SDLK_e});
  Click(driver, BarOf(4));
  driver.Add([](PreviewSession& session) {
    EXPECT_EQ(ViewOf(session).curve.param, 6);
    EXPECT_EQ(ViewOf(session).keys.size(), 3u);
    return true;
  });
  driver.Add(countReloads);
  Drag(driver, KeyAt(1), 0, 40);
  driver.Add(Until(reloaded));  // the show built again with the edit
  driver.Keys({SDLK_e, SDLK_TAB});
  driver.Add([&](PreviewSession& session) {
    beforeSave = Grab(session);
    edited = session.Editing().Text("script.txt");
    return true;
  });
  driver.Keys({SDLK_TAB, SDLK_e});
  driver.Add(countReloads);
  Ctrl(driver, SDLK_s);
  driver.Add(Until(reloaded));  // the save's own reload
  driver.Keys({SDLK_e, SDLK_TAB});
  driver.Add([&](PreviewSession& session) {
    EXPECT_EQ(session.State().time, 2000);
    afterSave = Grab(session);
    return true;
  });
  driver.Keys({SDLK_TAB, SDLK_e});
  driver.Add([&](PreviewSession&) {
    EXPECT_EQ(ReadText(folder / "script.txt"), edited);
    return true;
  });
  Ctrl(driver, SDLK_z);
  Ctrl(driver, SDLK_s);
  EXPECT_EQ(driver.Run(folder, kW, kH), 0);
  EXPECT_TRUE(driver.Finished());
  EXPECT_EQ(ReadText(folder / "script.txt"), kScript) << "undo and save give the file back byte for byte";

  // The saved edit: the second key of line 4 alone, lower, at its time.
  const auto before = Lines(kScript), after = Lines(edited);
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < before.size(); ++i)
    if (i != 3) {
      EXPECT_EQ(after[i], before[i]);
    }
  const auto keys = KeysOn(edited, 4, 6), old = KeysOn(kScript, 4, 6);
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0], old[0]);
  EXPECT_EQ(keys[2], old[2]);
  EXPECT_EQ(keys[1].time, 2000);
  EXPECT_GT(Value(keys[1]), 0.4f);
  EXPECT_LT(Value(keys[1]), 0.9f);
  EXPECT_EQ(after[3], before[3].substr(0, before[3].find("2000 linear 1")) + "2000 linear " +
                          ScriptFloatText(keys[1].value) + ", 4000 linear 0)");

  // The picture at 2 s changed with the key, the reload after saving changed nothing, and the
  // player of the saved folder shows the same frame there.
  EXPECT_GT(Differing(original, beforeSave), kW * kH / 2);
  EXPECT_EQ(Differing(beforeSave, afterSave), 0);
  const fs::path saved = dir / "saved";
  fs::create_directories(saved);
  WriteText(saved / "script.txt", edited);
  const auto frames = DumpFromStart(saved, {60}, kW, kH);
  EXPECT_LE(Differing(afterSave, frames.at(60)), kW * kH / 200);
}

TEST(PreviewEditor, TheCurveIsDrawnAsThePlayerEvaluatesItAndAStepKeyDrawsAsAStep) {
  TempDir dir;
  const fs::path folder = dir / "curve";
  WriteFixture(folder);
  Driver driver;
  int checked = 0;
  driver.Keys({SDLK_SPACE, SDLK_e});
  // Hermite, Bezier and linear segments.
  Click(driver, BarOf(7));
  driver.Add([&](PreviewSession& session) {
    const EditorView& view = ViewOf(session);
    EXPECT_EQ(view.keys.size(), 3u);
    EXPECT_GT(view.Columns(), 200);
    ExpectCurveDrawnAsEvaluated(Grab(session), view, ControllerRecordText(KeysOn(kScript, 7, 6)), &checked);
    return true;
  });
  // The panel names the effect's parameters from its description, and its numbers drag.
  driver.Add([](PreviewSession& session) {
    EXPECT_EQ(ViewOf(session).buttons.count("> visibility: 3 keys"), 1u);
    EXPECT_EQ(ViewOf(session).buttons.count("colour"), 1u);
    return true;
  });
  Drag(driver, ButtonOf("duration"), 30, 0);
  driver.Add([](PreviewSession& session) {
    const auto before = Lines(kScript), after = Lines(session.Editing().Text("script.txt"));
    const std::string from = "int 3000 int 0 int 6";
    const size_t at = before[6].find(from);
    EXPECT_EQ(after[6].substr(0, at), before[6].substr(0, at));
    const size_t rest = after[6].find(" int 0 int 6", at);
    EXPECT_NE(rest, std::string::npos) << after[6];
    if (rest == std::string::npos) return true;
    EXPECT_EQ(after[6].substr(rest), before[6].substr(at + from.size() - 12));
    EXPECT_GT(std::stoi(after[6].substr(at + 4, rest - at - 4)), 3100) << "the drag went on over several frames: " << after[6];
    return true;
  });
  Ctrl(driver, SDLK_z);
  // A channel switch's mark drags in time like a bar.
  Drag(driver, MarkOf(6), 40, 0);
  driver.Add([](PreviewSession& session) {
    const auto before = Lines(kScript), after = Lines(session.Editing().Text("script.txt"));
    EXPECT_NE(after[5].substr(0, 8), before[5].substr(0, 8));
    EXPECT_EQ(after[5].substr(8), before[5].substr(8));
    EXPECT_EQ(session.Editing().View().selectedLine, 6);
    return true;
  });
  Ctrl(driver, SDLK_z);
  driver.Add([](PreviewSession& session) {
    EXPECT_EQ(session.Editing().Text("script.txt"), kScript);
    return true;
  });
  // The red fade's first key from linear to step.
  Click(driver, BarOf(4));
  int linearMiddle = 0;
  const auto middleRows = [](PreviewSession& session) {
    const EditorView& view = ViewOf(session);
    int column = 0;
    while (column < view.Columns() && view.ColumnTime(column) < 1000) ++column;
    return CurveRows(Grab(session), view, column);
  };
  driver.Add([&](PreviewSession& session) {
    const auto rows = middleRows(session);
    EXPECT_FALSE(rows.empty());
    if (!rows.empty()) linearMiddle = rows.front();
    return true;
  });
  Click(driver, KeyAt(0));
  Click(driver, ButtonOf("step"));
  driver.Add([&](PreviewSession& session) {
    const EditorView& view = ViewOf(session);
    const auto keys = KeysOn(session.Editing().Text("script.txt"), 4, 6);
    EXPECT_EQ(keys.at(0).type, animation::Step);
    ExpectCurveDrawnAsEvaluated(Grab(session), view, ControllerRecordText(keys), &checked);
    // Flat at the first key's value up to the second key's time, then at the second's.
    const int low = int(std::floor(view.ValueY(0))), high = int(std::floor(view.ValueY(1)));
    const Picture picture = Grab(session);
    for (int c = 0; c < view.Columns(); ++c) {
      const int32_t time = view.ColumnTime(c);
      if (std::any_of(view.keys.begin(), view.keys.end(), [&](const auto& k) { return std::abs(k.first - view.plot.x0 - c) < 7; }))
        continue;
      const auto rows = CurveRows(picture, view, c);
      if (time < 2000) {
        for (int row : rows) EXPECT_LE(std::abs(row - low), 1) << "column " << c;
      } else if (time < 2040) {
        for (int row : rows) EXPECT_LE(std::abs(row - high), 2) << "column " << c;
      }
    }
    EXPECT_GT(std::abs(linearMiddle - low), 10) << "the linear segment did not climb from the start";
    return true;
  });
  // Delete takes the selected key away; a double-click adds one on the curve.
  Click(driver, KeyAt(2));
  driver.Keys({SDLK_DELETE});
  driver.Add([](PreviewSession& session) {
    const auto keys = KeysOn(session.Editing().Text("script.txt"), 4, 6);
    EXPECT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys.back().time, 2000);
    const EditorView& view = ViewOf(session);
    int column = 0;
    while (column < view.Columns() && view.ColumnTime(column) < 3000) ++column;
    const float x = view.plot.x0 + column, y = view.plot.y0 + 4;
    PushMouse(SDL_MOUSEMOTION, x, y);
    SDL_Event event{};
    event.type = SDL_MOUSEBUTTONDOWN;
    event.button.button = SDL_BUTTON_LEFT;
    event.button.clicks = 2;
    event.button.x = int(x), event.button.y = int(y);
    SDL_PushEvent(&event);
    PushMouse(SDL_MOUSEBUTTONUP, x, y);
    return true;
  });
  driver.Add([](PreviewSession&) { return true; });
  driver.Add([](PreviewSession& session) {
    const auto keys = KeysOn(session.Editing().Text("script.txt"), 4, 6);
    EXPECT_EQ(keys.size(), 3u);
    if (keys.size() == 3) {
      EXPECT_NEAR(keys[2].time, 3000, 20);
      EXPECT_EQ(Value(keys[2]), 1.0f) << "added where the curve stands (it holds 1 after its last key)";
    }
    return true;
  });
  EXPECT_EQ(driver.Run(folder, kW, kH), 0);
  EXPECT_TRUE(driver.Finished());
  EXPECT_GT(checked, 400);
  EXPECT_EQ(ReadText(folder / "script.txt"), kScript) << "nothing saved";
}

TEST(PreviewEditor, AFileChangedOnDiskIsNotOverwrittenSilentlyAndQuittingAsksAboutUnsavedEdits) {
  TempDir dir;
  const fs::path folder = dir / "conflict";
  WriteFixture(folder);
  std::string external = kScript, ours;
  external.replace(external.find("# a switch"), 10, "# a switch, edited elsewhere");
  Driver driver;
  driver.Keys({SDLK_SPACE, SDLK_e});
  Drag(driver, BarOf(4), 40, 0);
  driver.Add([&](PreviewSession& session) {
    ours = session.Editing().Text("script.txt");
    WriteText(folder / "script.txt", external);
    return true;
  });
  driver.Add(Until([](PreviewSession& session) {
    return session.Editing().Message().find("changed on disk") != std::string::npos;
  }));
  Ctrl(driver, SDLK_s);
  driver.Add([&](PreviewSession& session) {
    EXPECT_EQ(ReadText(folder / "script.txt"), external) << "overwritten without asking";
    EXPECT_NE(session.Editing().Message().find("Ctrl+S again"), std::string::npos) << session.Editing().Message();
    EXPECT_TRUE(session.Editing().Unsaved());
    return true;
  });
  Ctrl(driver, SDLK_s);  // asked twice: the edits here win
  driver.Add([&](PreviewSession& session) {
    EXPECT_EQ(ReadText(folder / "script.txt"), ours);
    EXPECT_FALSE(session.Editing().Unsaved());
    return true;
  });
  // Again an edit here and a change there; Ctrl+R takes the version on disk.
  std::string external2;
  Drag(driver, BarOf(4), 40, 0);
  driver.Add([&](PreviewSession&) {
    external2 = ours;
    external2.replace(external2.find("# editor fixture"), 16, "# edited elsewhere again");
    WriteText(folder / "script.txt", external2);
    return true;
  });
  driver.Add(Until([](PreviewSession& session) {
    return session.Editing().Message().find("changed on disk") != std::string::npos;
  }));
  Ctrl(driver, SDLK_r);
  driver.Add([&](PreviewSession& session) {
    EXPECT_EQ(session.Editing().Text("script.txt"), external2);
    EXPECT_FALSE(session.Editing().Unsaved());
    return true;
  });
  // Another edit, then Escape: the preview asks instead of quitting; N quits unsaved.
  Drag(driver, BarOf(4), 40, 0);
  driver.Keys({SDLK_ESCAPE});
  driver.Add([](PreviewSession& session) {
    EXPECT_TRUE(session.Editing().Unsaved());
    return true;
  });
  driver.Keys({SDLK_n});
  driver.Add([](PreviewSession&) {
    ADD_FAILURE() << "still running after N";
    return true;
  });
  EXPECT_EQ(driver.Run(folder, kW, kH), 0);
  EXPECT_EQ(ReadText(folder / "script.txt"), external2);
}

// The cube scene as sources (room.scn.scene.json, box.geo.mesh, scenes.json) and a script
// that plays it for 4 s: the cube moves 2 units right over the first second.
void WriteSceneFixture(const fs::path& folder) {
  const fs::path data = folder.parent_path() / "scene-data";
  WriteCubeScene(data);
  fs::create_directories(folder);
  for (const char* name : {"room.scn", "box.geo", "scenes.bin"}) {
    const std::string bytes = ReadText(data / name);
    std::string why;
    const auto source = stagewright::SourceOfDataFile(name, std::vector<uint8_t>(bytes.begin(), bytes.end()), {}, &why);
    ASSERT_TRUE(source) << name << ": " << why;
    WriteText(folder / source->first, std::string(source->second.begin(), source->second.end()));
  }
  WriteText(folder / "script.txt", "0:00:000 Animate text \"Scene\" int 0 int 4000 int 0 int 7 text \"room.scn\" int 0\n");
}

TEST(PreviewEditor, AScenesPositionKeysAreThreeCurvesAndADraggedKeyMovesTheObject) {
  TempDir dir;
  const fs::path folder = dir / "scene";
  WriteSceneFixture(folder);
  const std::string sceneBefore = ReadText(folder / "room.scn.scene.json");
  ASSERT_NE(sceneBefore.find("\"position\""), std::string::npos) << sceneBefore;
  std::string sceneEdited;
  Picture original, edited;
  int checked = 0, reloads = 0;
  Driver driver;
  // Paused at 0.5 s, where the cube has moved 1 unit right (the scene is 1 s long).
  driver.Keys({SDLK_SPACE, SDLK_HOME, SDLK_RIGHT, SDLK_RIGHT, SDLK_RIGHT, SDLK_RIGHT, SDLK_RIGHT, SDLK_RIGHT, SDLK_RIGHT,
               SDLK_RIGHT, SDLK_RIGHT, SDLK_RIGHT, SDLK_RIGHT, SDLK_RIGHT, SDLK_RIGHT, SDLK_RIGHT, SDLK_RIGHT, SDLK_TAB});
  driver.Add([&](PreviewSession& session) {
    original = Grab(session);
    return true;
  });
  driver.Keys({SDLK_TAB, SDLK_e});
  Click(driver, BarOf(1));
  Click(driver, ButtonOf("cube position"));
  driver.Add([&](PreviewSession& session) {
    const EditorView& view = ViewOf(session);
    EXPECT_EQ(view.dims, 3);
    EXPECT_EQ(view.keys.size(), 6u);  // two keys, x, y and z of each
    const Picture picture = Grab(session);
    // x climbs from 0 to 2 over the first second and stays; z stays 0.
    ExpectCurveDrawn(picture, view, [](int32_t t) { return 2.0f * float(std::clamp(t, 0, 1000)) / 1000; }, 1, &checked);
    ExpectCurveDrawn(picture, view, [](int32_t) { return 0.0f; }, 3, &checked);
    reloads = session.State().reloads;
    return true;
  });
  Drag(driver, KeyAt(3), 0, 30);  // the second key's x, down
  driver.Add(Until([&](PreviewSession& session) { return session.State().reloads > reloads; }));
  Ctrl(driver, SDLK_s);
  driver.Keys({SDLK_e, SDLK_TAB});
  driver.Add([&](PreviewSession& session) {
    edited = Grab(session);
    sceneEdited = ReadText(folder / "room.scn.scene.json");
    return true;
  });
  EXPECT_EQ(driver.Run(folder, kW, kH), 0);
  EXPECT_TRUE(driver.Finished());
  EXPECT_GT(checked, 400);

  // Only the second key's value changed, to a smaller x.
  EXPECT_NO_THROW(std::ignore = nlohmann::json::parse(sceneEdited));
  const std::string moved = "[2.0, 0.0, 0.0]";
  const size_t at = sceneBefore.find(moved);
  ASSERT_NE(at, std::string::npos) << sceneBefore;
  const size_t end = sceneEdited.find(']', at);
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(sceneEdited.substr(0, at), sceneBefore.substr(0, at));
  EXPECT_EQ(sceneEdited.substr(end + 1), sceneBefore.substr(at + moved.size()));
  const float x = std::strtof(sceneEdited.c_str() + at + 1, nullptr);
  EXPECT_LT(x, 1.8f);
  EXPECT_GT(x, 0.2f);
  // The cube stands elsewhere at 1 s, as the player of the saved folder shows it.
  EXPECT_GT(Differing(original, edited), 100);
  const auto frames = DumpFromStart(folder, {15}, kW, kH);
  EXPECT_LE(Differing(edited, frames.at(15)), kW * kH / 200);
  // And as render-frame draws the saved scene at that time.
  const fs::path png = dir / "frame.png";
  const std::string command = std::string("'") + STAGEWRIGHT_PATH + "' render-frame '" + folder.string() +
                              "' room.scn -o '" + png.string() + "' --time 500 --size 640x480";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  int w = 0, h = 0, channels = 0;
  std::unique_ptr<uint8_t, void (*)(void*)> pixels(stbi_load(png.c_str(), &w, &h, &channels, 3), stbi_image_free);
  ASSERT_TRUE(pixels);
  const Picture rendered{w, h, std::vector<uint8_t>(pixels.get(), pixels.get() + size_t(w) * h * 3)};
  EXPECT_LE(Differing(edited, rendered), kW * kH / 200);
}

}  // namespace
