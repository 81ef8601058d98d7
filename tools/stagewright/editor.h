#pragma once
// The preview's editor: a timeline of the script's commands, a panel of the selected
// command's parameters and a curve editor for its keys, over the running show. Edits are
// held as the new text of the source files they change; the preview builds the input with
// those texts in place of the files, so the show follows each edit; saving writes them back,
// touching only the words that changed.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "demo_check.h"
#include "editor_curve.h"
#include "editor_script.h"

namespace stagewright {

struct EditorRect {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool Contains(float x, float y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

// What the editor drew in its last frame, in window pixels from the top left: where the mouse
// finds things (and where tests aim it).
struct EditorView {
  struct Bar {
    int line = 0;  // the command's line in script.txt
    EditorRect rect;  // the part inside the timeline
    bool endShown = true;
  };
  std::vector<Bar> bars;   // Animate commands
  std::vector<Bar> marks;  // EnableChannel, SetTarget and SetValue commands
  EditorRect lanes;  // the timeline's channel rows
  int32_t viewStart = 0, viewEnd = 0;  // show times at lanes.x0 and lanes.x1
  // The curve plot: columns [0, width) of plot, column c shows time ColumnTime(c).
  EditorRect plot;
  int32_t plotStart = 0, plotEnd = 0;
  float valueLow = 0, valueHigh = 1;  // values at plot.y1 and plot.y0
  int dims = 1;  // of the curve shown: 1, or 3 drawn as x, y and z
  std::vector<std::pair<float, float>> keys;  // where each key of the curve is drawn
  std::vector<std::pair<int, int>> keyOf;     // for each: the key and the component
  std::map<std::string, EditorRect> buttons;  // buttons by label, the panel's fields by name
  int selectedLine = 0, selectedKey = -1;
  CurveRef curve;  // the curve shown (its file empty when none)

  int Columns() const { return int(plot.x1 - plot.x0); }
  int32_t ColumnTime(int column) const;
  float ValueY(float value) const;  // row (fractional) at which a value is drawn
};

// The colours a curve's value is drawn in at each column (RGB): a one-dimensional curve in
// the first, x, y and z in the others.
inline constexpr uint8_t kCurveColours[4][3] = {{255, 196, 32}, {255, 90, 90}, {90, 230, 90}, {100, 150, 255}};

class Editor {
 public:
  // input: what the preview plays; edits are offered for a source folder holding script.txt.
  explicit Editor(std::string input);

  bool Available() const { return !files_.empty(); }
  bool Open() const { return open_; }
  bool Unsaved() const;

  // A message of the window; true when it was the editor's (the preview then ignores it).
  bool HandleMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);
  // Asked when the preview is to end: false while it asks what to do with unsaved edits.
  bool MayQuit();
  bool QuitNow() const { return quitNow_; }

  // The input's data files with the edited sources in place of their files; the messages of
  // build when it fails. Notes a file changed on disk under unsaved edits. origin receives
  // where the script came from.
  std::string ReadInput(DataFileSet& files, ScriptOrigin* origin = nullptr);
  // True (with the files built) when an edit wants the show built again.
  bool TakeBuild(DataFileSet& files, std::string& message, ScriptOrigin* origin = nullptr);
  // A time the user picked on the timeline, once.
  std::optional<int32_t> TakeSeek();

  struct Clock {
    int32_t now = 0;
    std::optional<int32_t> loopStart, loopEnd;
  };
  // Its windows, inside the overlay's ImGui frame; Feed before NewFrame.
  void Feed();
  void Draw(const Clock& clock);

  const EditorView& View() const { return view_; }
  const std::string& Message() const { return message_; }
  // The text held for a source file (edited or not); empty for a file not held.
  std::string Text(const std::string& name) const;

  // Edits as the mouse and the keys make them; public so that the panel's widgets and tests
  // reach the same steps.
  bool Save();  // false: nothing written (a conflict to confirm, or a write that failed)
  void Undo();
  void Redo();

 private:
  struct Source {
    std::string base;  // as on disk when read or last saved
    std::string text;  // with the edits
    bool conflict = false;  // changed on disk under unsaved edits
  };
  struct Change {
    std::string file, before, after;
  };
  enum class Drag { kNone, kBarMove, kBarEnd, kKey };

  const ScriptCommand* Selected() const;
  std::optional<Curve> ShownCurve() const;
  // Reads a source into the edited set on first use; false when it cannot be read.
  bool Hold(const std::string& file);
  std::string& Script() { return files_.at("script.txt").text; }
  // Starts an edit (once), changes the text, finishes the edit (an undo step when it changed).
  void Begin(const std::string& file);
  void Change(const std::string& file, std::string text);
  void Finish();
  // Undo (forward false) or redo: the last step of from, moved to to.
  void Step(std::vector<struct Change>& from, std::vector<struct Change>& to, bool forward);
  // The file as it is on disk becomes its start: no unsaved edits, no steps back.
  void Adopt(const std::string& name, std::string disk);
  void Reread();
  void MouseDown(float x, float y, bool dbl);
  void MouseMove(float x, float y);
  void MouseUp();
  void SetKeys(const std::vector<CurveKey>& keys);
  void DeleteKey();
  void SetKeyType(uint8_t type);
  void DrawTimeline(const Clock& clock);
  void DrawPanel();
  void DrawCurve(const Clock& clock);
  bool Button(const char* label);

  std::string input_;
  std::map<std::string, Source> files_;
  std::vector<ScriptCommand> commands_;
  std::vector<struct Change> undo_, redo_;
  std::optional<struct Change> pending_;
  bool open_ = false, ctrl_ = false, asking_ = false, quitNow_ = false, confirmOverwrite_ = false;
  bool buildWanted_ = false;
  double lastBuild_ = 0;
  std::string message_;
  std::optional<int32_t> seek_;
  EditorView view_;
  int32_t viewSpan_ = 16000, viewStart_ = 0;
  float mouseX_ = -1, mouseY_ = -1, wheel_ = 0;
  bool mouseDown_ = false;
  Drag drag_ = Drag::kNone;
  float dragX_ = 0, dragY_ = 0;
  CurveKey dragKey_;  // the dragged key when it was picked up
  int dragComponent_ = 0;
  int32_t dragTime_ = 0, dragDuration_ = 0;
  float dragLow_ = 0, dragHigh_ = 1;  // the plot's value range, held still while a key moves
};

}  // namespace stagewright
