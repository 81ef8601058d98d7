// The preview's editor. Its mouse work is its own (hit tests against what it drew in the
// last frame), because the preview builds the show again while a bar or a key is being
// dragged, and each build starts a fresh overlay; ImGui draws and runs the panel's widgets.
#include "editor.h"

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include "animation/controller.h"
#include "editor_json.h"
#include "display/format_time.h"
#include "platform/os/window.h"
#include "source_folder.h"
#include "timeline/effect.h"
#include "timeline/effect_params.h"
#include "timeline/script_text.h"

namespace stagewright {
namespace {

namespace fs = std::filesystem;

constexpr int kChannels = 8;
constexpr int32_t kSnapMs = 10;        // bars and keys move in steps of 10 ms
constexpr double kBuildEveryS = 0.3;   // while dragging, the show is built at most this often

// The steady clock does not jump when the system's time is set. Its origin is arbitrary, so only
// differences between two calls mean anything.
double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Binary mode keeps the line ends as they are, since the text is later compared with the disk's
// and written back byte for byte. An empty file gives an empty string, one that cannot be opened
// gives nullopt.
std::optional<std::string> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Rounds to the nearest step: 1234 gives 1230 and 1236 gives 1240. Callers also pass distances,
// which may be negative: -14 gives -10.
int32_t Snap(double ms) { return int32_t(std::lround(ms / kSnapMs)) * kSnapMs; }

// A value rounded to a step that suits the plot's range, so that dragged keys read tidily.
float Tidy(float value, float range) {
  // The step is the power of ten at or below a 200th of the range: a range of 5 gives 0.025, so
  // the step is 0.01 and 0.1234 becomes 0.12. The bound of 1e-6 keeps the logarithm away from
  // zero.
  const double step = std::pow(10.0, std::floor(std::log10(std::max(1e-6f, range) / 200)));
  return float(std::round(value / step) * step);
}

// The colour hangs on the name's hash, so an effect keeps it while the program runs; with six
// colours, two effects can share one.
ImU32 EffectColour(const std::string& name) {
  const ImU32 colours[] = {IM_COL32(70, 110, 170, 255), IM_COL32(150, 90, 60, 255), IM_COL32(80, 140, 90, 255),
                           IM_COL32(130, 80, 150, 255), IM_COL32(150, 130, 60, 255), IM_COL32(60, 130, 140, 255)};
  return colours[std::hash<std::string>{}(name) % std::size(colours)];
}

// The default covers the type that DrawCurve's buttons call hermite, and any value outside the
// known types.
ImU32 CurveTypeColour(uint8_t type) {
  switch (type) {
    case animation::Bezier: return IM_COL32(120, 200, 255, 255);
    case animation::Step: return IM_COL32(255, 110, 110, 255);
    case animation::Linear: return IM_COL32(140, 230, 140, 255);
    default: return IM_COL32(230, 140, 255, 255);
  }
}

// The panel and the curve above the timeline: a third of a tall window, 180 pixels at least.
float PanelHeight(float windowHeight) { return std::max(180.0f, std::floor((windowHeight - 150) / 3)); }

// The draw methods set the place of these windows before each Begin, so ImGui must neither let the
// user move them nor store a layout for them.
constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                         ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                                         ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoFocusOnAppearing |
                                         ImGuiWindowFlags_NoBringToFrontOnFocus;

}  // namespace

// Column 0 falls on plotStart and the last column on plotEnd: with 101 columns over 0 to 1000 ms,
// column 50 is 500 ms. Fewer than two columns give plotStart, which avoids a division by zero.
int32_t EditorView::ColumnTime(int column) const {
  const int columns = Columns();
  if (columns < 2) return plotStart;
  return plotStart + int32_t(std::lround(double(column) * (plotEnd - plotStart) / (columns - 1)));
}

// valueHigh lies half a pixel below the plot's top and valueLow half a pixel above its bottom, as
// y grows downwards. A span of zero is replaced by 1 to keep the division defined.
float EditorView::ValueY(float value) const {
  const float span = valueHigh - valueLow;
  return plot.y0 + (valueHigh - value) / (span != 0 ? span : 1) * (plot.y1 - plot.y0 - 1) + 0.5f;
}

// Without a folder, or without a script.txt in it, files_ stays empty and there is nothing to
// edit. The text is stored twice: text takes the edits, base keeps what was last known to be on
// disk.
Editor::Editor(std::string input) : input_(std::move(input)) {
  std::error_code error;
  if (!fs::is_directory(input_, error)) return;
  if (auto text = ReadFile(fs::path(input_) / "script.txt")) {
    files_["script.txt"] = {*text, *text, false};
    Reread();
  }
}

// Compares the texts instead of noting that an edit took place, so undoing back to the saved text
// counts as saved.
bool Editor::Unsaved() const {
  for (const auto& [name, source] : files_)
    if (source.text != source.base) return true;
  return false;
}

std::string Editor::Text(const std::string& name) const {
  const auto found = files_.find(name);
  return found != files_.end() ? found->second.text : std::string();
}

// Must run after a held text has changed, to bring commands_ and the selection in line with it.
// The selected command is known by its line, so it stays selected as long as a command stands on
// that line; 0 and -1 stand for no line and no key.
void Editor::Reread() {
  commands_ = ReadScriptCommands(Script());
  if (!Selected()) view_.selectedLine = 0, view_.curve = {}, view_.selectedKey = -1;
  const auto curve = ShownCurve();
  if (!curve || view_.selectedKey >= int(curve->keys.size())) view_.selectedKey = -1;
}

// The pointer leads into commands_ and holds until the next Reread, which Change, Step and Adopt
// call, so fetch it again after an edit.
const ScriptCommand* Editor::Selected() const {
  for (const ScriptCommand& command : commands_)
    if (command.line == view_.selectedLine) return &command;
  return nullptr;
}

// Reads the curve out of the held text on each call, so it reflects the latest edit. A returned
// curve has at least one key, which lets callers use front() and back() without a test.
std::optional<Curve> Editor::ShownCurve() const {
  const auto file = files_.find(view_.curve.file);
  if (file == files_.end()) return std::nullopt;
  auto curve = ReadCurve(view_.curve, file->second.text);
  if (!curve || curve->keys.empty()) return std::nullopt;
  return curve;
}

// Takes a file into files_ at its first use and leaves it alone after that, so edits already made
// are not replaced by the disk's text.
bool Editor::Hold(const std::string& file) {
  if (files_.count(file)) return true;
  const auto text = ReadFile(fs::path(input_) / file);
  if (!text) return false;
  files_[file] = {*text, *text, false};
  return true;
}

// Keeps the text from before the first change of a gesture. Further calls do nothing until Finish,
// which is how the many small changes of one drag become a single undo step. The file must already
// be held, or at throws.
void Editor::Begin(const std::string& file) {
  if (!pending_) pending_ = {file, files_.at(file).text, ""};
}

// Replaces a held file's text if the new one still builds. The result of the trial build is thrown
// away; a refused text leaves the file as it was, with the reason in message_. The undo step stays
// open until the caller ends it with Finish.
void Editor::Change(const std::string& file, std::string text) {
  if (text == files_.at(file).text) return;
  try {
    BuildSource(file, std::vector<uint8_t>(text.begin(), text.end()));
  } catch (const std::exception& error) {
    message_ = std::string("edit refused: ") + error.what();
    return;
  }
  // Begin must come before the assignment, since it copies the old text as the state to go back
  // to.
  Begin(file);
  files_.at(file).text = std::move(text);
  Reread();
  buildWanted_ = true;
}

// Closes the open undo step. A drag that ends where it started adds nothing and keeps the redo
// steps; a real change clears them, as they were made from a text that no longer stands.
void Editor::Finish() {
  if (!pending_) return;
  pending_->after = files_.at(pending_->file).text;
  if (pending_->after != pending_->before) {
    undo_.push_back(std::move(*pending_));
    redo_.clear();
  }
  pending_.reset();
}

void Editor::Undo() { Step(undo_, redo_, false); }

void Editor::Redo() { Step(redo_, undo_, true); }

// Moves one change from one stack to the other and puts its before or after text in place. Finish
// comes first, so that an edit still open is the one an undo takes back. The word struct is needed
// because the member function Change hides the type's name here.
void Editor::Step(std::vector<struct Change>& from, std::vector<struct Change>& to, bool forward) {
  Finish();
  if (from.empty()) return;
  struct Change change = std::move(from.back());
  from.pop_back();
  files_.at(change.file).text = forward ? change.after : change.before;
  to.push_back(std::move(change));
  Reread();
  buildWanted_ = true;
}

// Makes the disk's text the new starting point of a held file. Undo and redo steps hold whole
// texts, so stepping to one of this file's would bring back the old version; the steps of other
// files stay.
void Editor::Adopt(const std::string& name, std::string disk) {
  Source& source = files_.at(name);
  source.base = source.text = std::move(disk);
  source.conflict = false;
  const auto other = [&](const struct Change& change) { return change.file == name; };
  std::erase_if(undo_, other);
  std::erase_if(redo_, other);
  Reread();
}

// The first pass looks for edited files that changed on disk or can no longer be read there. If it
// finds one and no confirmation is pending, nothing at all is written. When a write fails, the
// files written before it already count as saved.
bool Editor::Save() {
  Finish();
  // A file changed on disk since it was read is overwritten only when asked twice.
  std::vector<std::string> changedOnDisk;
  for (auto& [name, source] : files_) {
    if (source.text == source.base) continue;
    const auto disk = ReadFile(fs::path(input_) / name);
    if (!disk || *disk != source.base) changedOnDisk.push_back(name), source.conflict = true;
  }
  if (!changedOnDisk.empty() && !confirmOverwrite_) {
    confirmOverwrite_ = true;
    message_ = changedOnDisk.front() +
               " changed on disk since it was read: Ctrl+S again writes the edits here over it, Ctrl+R takes "
               "the version on disk instead";
    return false;
  }
  confirmOverwrite_ = false;
  std::string saved;
  for (auto& [name, source] : files_) {
    if (source.text == source.base) continue;
    std::ofstream out(fs::path(input_) / name, std::ios::binary | std::ios::trunc);
    out << source.text;
    out.close();
    // Tested after close, so that an error while the last bytes are flushed is seen too; base
    // moves on only after that.
    if (!out) {
      message_ = "cannot write " + (fs::path(input_) / name).string();
      return false;
    }
    source.base = source.text;
    source.conflict = false;
    saved += (saved.empty() ? "" : ", ") + name;
  }
  message_ = saved.empty() ? "nothing to save" : "saved " + saved;
  return true;
}

// Gathers the data files for a build in three steps: compare the held texts with the disk, build
// the folder from disk, then lay the unsaved texts over the result. Returns an empty string on
// success, else the messages.
std::string Editor::ReadInput(DataFileSet& files, ScriptOrigin* origin) {
  for (auto& [name, source] : files_) {
    const auto disk = ReadFile(fs::path(input_) / name);
    if (!disk || *disk == source.base) continue;
    if (source.text == source.base) {
      // Edited elsewhere and nothing unsaved here: the file on disk is the new start, and
      // steps back to the old text no longer apply.
      Adopt(name, *disk);
    } else if (!source.conflict) {
      source.conflict = true;
      message_ = name + " changed on disk while it holds unsaved edits here; the edits stay on screen, and saving asks first";
    }
  }
  std::string messages = ReadDemoInputMessages(input_, files, origin);
  if (!messages.empty()) return messages;
  for (const auto& [name, source] : files_) {
    if (source.text == source.base && !source.conflict) continue;
    try {
      const std::vector<uint8_t> bytes(source.text.begin(), source.text.end());
      // The line starts from the build above belong to the disk's script. They are cleared and
      // filled again, so that messages name the lines of the edited text.
      std::vector<ScriptLineStart>* lines = origin && name == "script.txt" ? &origin->lines : nullptr;
      if (lines) lines->clear();
      files[DataNameOfSource(name).value_or(name)] = BuildSource(name, bytes, nullptr, lines);
    } catch (const std::exception& error) {
      return name + ": " + error.what();
    }
  }
  return "";
}

// Answers a request for a build once. During a drag, a request made 0.1 s after the last build
// waits another 0.2 s, because buildWanted_ is left set. If the input cannot be built, this
// returns false with the reason in message, and nothing is tried again until a new request.
bool Editor::TakeBuild(DataFileSet& files, std::string& message, ScriptOrigin* origin) {
  if (!buildWanted_) return false;
  if (drag_ != Drag::kNone && Seconds() - lastBuild_ < kBuildEveryS) return false;
  // A field of the panel being dragged: a build starts a fresh overlay, which would let go of
  // the field, so the show follows when the mouse is let go.
  if (drag_ == Drag::kNone && mouseDown_) return false;
  buildWanted_ = false;
  lastBuild_ = Seconds();
  message = ReadInput(files, origin);
  return message.empty();
}

// Hands a jump over once; later calls give nullopt until the ruler is clicked again.
std::optional<int32_t> Editor::TakeSeek() {
  auto seek = seek_;
  seek_.reset();
  return seek;
}

// With unsaved edits the first call refuses and puts up the question. The caller has to ask again
// later: once the answer has set quitNow_ in HandleMessage, this returns true.
bool Editor::MayQuit() {
  if (quitNow_ || !Unsaved()) return true;
  asking_ = true;
  return false;
}

// Returns whether the editor has taken the message. The coordinates are the two 16-bit halves of
// lParam, read as signed, so that a drag past the window's left edge gives -5 and not 65531.
bool Editor::HandleMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  const float x = float(int16_t(lParam & 0xFFFF)), y = float(int16_t((lParam >> 16) & 0xFFFF));
  switch (message) {
    case os::WM_KEYDOWN: {
      // Noted before Available is asked, so ctrl_ stays in step with the key in either case; the
      // key itself is passed on.
      if (wParam == os::VK_CONTROL) ctrl_ = true;
      if (!Available() || wParam == os::VK_CONTROL) return false;
      // While the question is up it takes every key but Ctrl, so shortcuts do nothing until it is
      // answered.
      if (asking_) {
        if (wParam == 'Y' && Save()) quitNow_ = true;
        else if (wParam == 'Y') asking_ = false;  // the message says why
        if (wParam == 'N') quitNow_ = true;
        if (wParam == os::VK_ESCAPE) asking_ = false;
        return true;
      }
      if (ctrl_) {
        if (wParam == 'Z') Undo();
        if (wParam == 'Y') Redo();
        if (wParam == 'S') Save();
        // A file that cannot be read falls back to its base, so its unsaved edits are dropped in
        // that case too.
        if (wParam == 'R') {
          // Takes the disk's version of every file that changed there under the edits.
          for (auto& [name, source] : files_)
            if (source.conflict) Adopt(name, ReadFile(fs::path(input_) / name).value_or(source.base));
          confirmOverwrite_ = false;
          buildWanted_ = true;
        }
        return true;
      }
      if (wParam == 'E') {
        open_ = !open_;
        return true;
      }
      if (open_ && wParam == os::VK_DELETE) {
        DeleteKey();
        return true;
      }
      return false;
    }
    case os::WM_KEYUP:
      if (wParam == os::VK_CONTROL) ctrl_ = false;
      return false;
    case os::WM_MOUSEMOVE:
      mouseX_ = x, mouseY_ = y;
      if (open_) MouseMove(x, y);
      return true;
    case os::WM_LBUTTONDOWN:
    case os::WM_LBUTTONDBLCLK:
      mouseX_ = x, mouseY_ = y, mouseDown_ = true;
      if (open_) MouseDown(x, y, message == os::WM_LBUTTONDBLCLK);
      return true;
    case os::WM_LBUTTONUP:
      mouseX_ = x, mouseY_ = y, mouseDown_ = false;
      MouseUp();
      return true;
    case os::WM_MOUSEWHEEL: {
      const float steps = float(int16_t(wParam >> 16)) / os::WHEEL_DELTA;
      if (open_ && view_.lanes.Contains(mouseX_, mouseY_ - 1) && steps != 0) {
        // Zooms about the time under the mouse.
        const double at = view_.viewStart + (mouseX_ - view_.lanes.x0) / (view_.lanes.x1 - view_.lanes.x0) * viewSpan_;
        // The time under the mouse stays in place: with 0 to 10000 ms in view and the mouse in the
        // middle, at is 5000, one notch up shrinks the span to 8000, and the view then starts at
        // 5000 - 4000 = 1000. The span is kept between 1 second and 10 minutes.
        viewSpan_ = std::clamp(int32_t(viewSpan_ * std::pow(0.8, steps)), 1000, 600000);
        viewStart_ = int32_t(at - (mouseX_ - view_.lanes.x0) / (view_.lanes.x1 - view_.lanes.x0) * viewSpan_);
      } else {
        // Notches add up here until Feed hands them to ImGui.
        wheel_ += steps;
      }
      return true;
    }
    case os::WM_RBUTTONDOWN:
    case os::WM_RBUTTONUP:
      return true;
    default:
      return false;
  }
}

// Tests the plot, then the lanes, then the ruler, against the places the last Draw left in view_.
// Picking up a key or a bar opens an undo step, which MouseUp closes.
void Editor::MouseDown(float x, float y, bool dbl) {
  if (view_.plot.Contains(x, y)) {
    const auto curve = ShownCurve();
    if (!curve) return;
    for (size_t i = 0; i < view_.keys.size(); ++i) {
      // A key answers within 5 pixels of its centre in both directions; where several lie on one
      // spot, the first one drawn is taken.
      if (std::abs(view_.keys[i].first - x) <= 5 && std::abs(view_.keys[i].second - y) <= 5) {
        const auto [key, component] = view_.keyOf[i];
        view_.selectedKey = key;
        drag_ = Drag::kKey;
        // Freezes the value range for the drag. DrawCurve uses it instead of fitting the plot
        // anew, which would move the scale under the mouse.
        dragLow_ = view_.valueLow, dragHigh_ = view_.valueHigh;
        dragX_ = x, dragY_ = y;
        dragKey_ = curve->keys[size_t(key)];
        dragComponent_ = component;
        Begin(view_.curve.file);
        return;
      }
    }
    view_.selectedKey = -1;
    if (!dbl) return;
    // A new key on the curve where it stands, with the curve type of the key before it.
    const int column = std::clamp(int(x - view_.plot.x0), 0, view_.Columns() - 1);
    const int32_t time = Snap(view_.ColumnTime(column));
    std::vector<CurveKey> keys = curve->keys;
    // Inserting before the first key at or after the new time keeps the keys in order. A key
    // already standing at that time ends the attempt, so no second one is put there.
    auto at = std::find_if(keys.begin(), keys.end(), [&](const CurveKey& k) { return k.time >= time; });
    if (at != keys.end() && at->time == time) return;
    CurveKey key;
    key.time = time;
    key.type = at != keys.begin() ? std::prev(at)->type : uint8_t(animation::Linear);
    const auto value = CurveSampler(view_.curve, *curve).At(time);
    std::copy(value.begin(), value.end(), key.value);
    // Taken before the insertion, which makes the iterator invalid.
    const int index = int(at - keys.begin());
    keys.insert(at, key);
    SetKeys(keys);
    Finish();
    view_.selectedKey = index;
    return;
  }
  if (view_.lanes.Contains(x, y)) {
    // Marks lie over the bars.
    std::vector<EditorView::Bar> hits = view_.bars;
    hits.insert(hits.end(), view_.marks.begin(), view_.marks.end());
    // Goes backwards, so a mark is found before a bar, and a later bar before an earlier one that
    // it overlaps.
    for (auto bar = hits.rbegin(); bar != hits.rend(); ++bar) {
      if (!bar->rect.Contains(x, y)) continue;
      // A newly picked command shows the first key list among its parameters from 5 on. Clicking
      // the command already selected keeps the curve and key that were chosen.
      if (view_.selectedLine != bar->line) {
        view_.selectedLine = bar->line;
        view_.selectedKey = -1;
        view_.curve = {};
        const ScriptCommand* command = Selected();
        for (size_t i = 5; command && i < command->params.size(); ++i)
          if (command->params[i].kind == ScriptParam::kKeys) {
            view_.curve = {"script.txt", command->line, int(i), ""};
            break;
          }
      }
      const ScriptCommand* command = Selected();
      if (!command) return;
      // The last 4 pixels of a bar wider than 10 change the duration, provided its real end is in
      // view. Elsewhere on it, and on marks and narrower bars, a drag changes the time.
      drag_ = command->IsAnimate() && bar->endShown && x >= bar->rect.x1 - 4 && bar->rect.x1 - bar->rect.x0 > 10
                  ? Drag::kBarEnd
                                                                                                  : Drag::kBarMove;
      dragX_ = x;
      dragTime_ = command->time;
      dragDuration_ = command->Int(2);
      Begin("script.txt");
      return;
    }
    return;
  }
  // The ruler above the channels: a jump to the time there.
  if (x >= view_.lanes.x0 && x < view_.lanes.x1 && y >= view_.lanes.y0 - 16 && y < view_.lanes.y0)
    seek_ = std::max(0, int32_t(view_.viewStart + (x - view_.lanes.x0) / (view_.lanes.x1 - view_.lanes.x0) *
                                                       (view_.viewEnd - view_.viewStart)));
}

// Works from the state at the press and the whole distance since then, not from the previous move,
// so rounding does not add up over a long drag.
void Editor::MouseMove(float x, float y) {
  if (drag_ == Drag::kBarMove || drag_ == Drag::kBarEnd) {
    // Fetched anew on each move, since the Change made by the move before has replaced commands_.
    const ScriptCommand* command = Selected();
    if (!command) return;
    // With 10000 ms over 500 pixels, a pixel is 20 ms and 30 pixels to the right add 600 ms.
    // Below, the time stops at 0 and the duration at one step of 10 ms.
    const double msPerPixel = double(view_.viewEnd - view_.viewStart) / (view_.lanes.x1 - view_.lanes.x0);
    const double moved = (x - dragX_) * msPerPixel;
    if (drag_ == Drag::kBarMove)
      Change("script.txt", WithCommandTime(Script(), *command, std::max(0, dragTime_ + Snap(moved))));
    else if (command->params[2].kind == ScriptParam::kInt)
      Change("script.txt", WithIntParam(Script(), command->params[2], std::max(kSnapMs, dragDuration_ + Snap(moved))));
    return;
  }
  if (drag_ != Drag::kKey) return;
  const auto curve = ShownCurve();
  if (!curve || view_.selectedKey < 0) return;
  std::vector<CurveKey> keys = curve->keys;
  const size_t i = size_t(view_.selectedKey);
  const double msPerPixel = double(view_.plotEnd - view_.plotStart) / std::max(1, view_.Columns() - 1);
  // The key moves by as much as the mouse did since it was pressed (in steps of 10 ms and of
  // a tidy fraction of the plot's range), so that picking it up does not move it.
  int32_t time = dragKey_.time + Snap((x - dragX_) * msPerPixel);
  // Keys keep their order: a key moves between its neighbours.
  if (i > 0) time = std::max(time, keys[i - 1].time + 1);
  // With neighbours at 100 and 200 ms the key stays within 101 to 199. The first and last keys
  // have no limit on their outer side.
  if (i + 1 < keys.size()) time = std::min(time, keys[i + 1].time - 1);
  const float range = dragHigh_ - dragLow_;
  // In a plot with 100 pixels between its end values and a range of 2, 25 pixels down make 0.5.
  // That is taken off the value, as y grows downwards and values grow upwards.
  const float moved = (y - dragY_) / (view_.plot.y1 - view_.plot.y0 - 1) * range;
  keys[i] = dragKey_;
  keys[i].time = time;
  // A purely sideways drag leaves the value alone, so Tidy does not round it.
  if (y != dragY_) keys[i].value[dragComponent_] = Tidy(dragKey_.value[dragComponent_] - moved, range);
  SetKeys(keys);
}

// Does nothing when no bar or key is held; a field of the panel closes its own undo step in
// DrawPanel.
void Editor::MouseUp() {
  if (drag_ == Drag::kNone) return;
  drag_ = Drag::kNone;
  Finish();
}

// Writes the whole key list back into the source text. The undo step is left open, so that a drag
// can call this many times; single edits call Finish themselves.
void Editor::SetKeys(const std::vector<CurveKey>& keys) {
  if (!ShownCurve()) return;
  Change(view_.curve.file, WriteCurve(view_.curve, files_.at(view_.curve.file).text, keys));
}

void Editor::DeleteKey() {
  const auto curve = ShownCurve();
  // A controller keeps one key at least.
  if (!curve || view_.selectedKey < 0 || curve->keys.size() < 2) return;
  std::vector<CurveKey> keys = curve->keys;
  keys.erase(keys.begin() + view_.selectedKey);
  SetKeys(keys);
  Finish();
  // The old index would now mean the key that followed the deleted one, or none.
  view_.selectedKey = -1;
}

void Editor::SetKeyType(uint8_t type) {
  const auto curve = ShownCurve();
  if (!curve || view_.selectedKey < 0) return;
  std::vector<CurveKey> keys = curve->keys;
  keys[size_t(view_.selectedKey)].type = type;
  SetKeys(keys);
  Finish();
}

// Call this before ImGui::NewFrame, which reads these fields. The wheel is a distance since the
// last frame and is set back to 0, while the position and the button are states that stay.
void Editor::Feed() {
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2(mouseX_, mouseY_);
  io.MouseDown[0] = mouseDown_;
  io.MouseWheel = wheel_;
  wheel_ = 0;
}

// Keeps the button's rectangle in view_ under its label; a label used twice in a frame keeps the
// later place.
bool Editor::Button(const char* label) {
  const bool pressed = ImGui::SmallButton(label);
  const ImVec2 from = ImGui::GetItemRectMin(), to = ImGui::GetItemRectMax();
  view_.buttons[label] = {from.x, from.y, to.x, to.y};
  return pressed;
}

// Empties view_ first, so that nothing from an earlier frame can be hit once the editor is closed.
// The panel comes before the curve, so a key list chosen there shows in the same frame.
void Editor::Draw(const Clock& clock) {
  view_.bars.clear();
  view_.marks.clear();
  view_.keys.clear();
  view_.keyOf.clear();
  view_.buttons.clear();
  view_.plot = {};
  view_.lanes = {};
  if (!open_ && !asking_) return;
  if (open_) {
    DrawTimeline(clock);
    DrawPanel();
    DrawCurve(clock);
  }
  if (asking_) {
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    ImGui::SetNextWindowPos(ImVec2(size.x / 2, size.y / 3), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::Begin("unsaved", nullptr, kPanelFlags | ImGuiWindowFlags_AlwaysAutoResize);
    std::string names;
    for (const auto& [name, source] : files_)
      if (source.text != source.base) names += (names.empty() ? "" : ", ") + name;
    ImGui::Text("Unsaved edits to %s.", names.c_str());
    ImGui::TextUnformatted("Y saves and quits, N quits without saving, Esc goes back.");
    if (!message_.empty()) ImGui::TextWrapped("%s", message_.c_str());
    ImGui::End();
  }
}

// Besides drawing, this fills the lanes, the time range, the bars and the marks in view_, which
// the mouse methods need to turn pixels into commands and times.
void Editor::DrawTimeline(const Clock& clock) {
  const ImVec2 size = ImGui::GetIO().DisplaySize;
  const float height = 150;
  ImGui::SetNextWindowPos(ImVec2(0, size.y - height));
  ImGui::SetNextWindowSize(ImVec2(size.x, height));
  ImGui::SetNextWindowBgAlpha(0.85f);
  ImGui::Begin("timeline", nullptr, kPanelFlags | ImGuiWindowFlags_NoScrollbar);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 origin = ImGui::GetWindowPos();
  const float labelWidth = 18, ruler = 16, status = 16;
  // Of the window's 150 pixels, 36 at the top go to the margin, the status line and the ruler, and
  // 4 at the bottom stay free. That leaves 110 for 8 channels, or 13.75 a row.
  view_.lanes = {std::floor(origin.x + labelWidth + 6), std::floor(origin.y + 4 + status + ruler),
                 std::floor(origin.x + size.x - 6), std::floor(origin.y + height - 4)};
  const EditorRect& lanes = view_.lanes;
  const float rowHeight = (lanes.y1 - lanes.y0) / kChannels;
  // Brings the play head back into view, a fifth of the way in: with a span of 10000 and the clock
  // at 12000, the view starts at 10000. This waits while something is dragged, because the pixels
  // under the mouse would come to stand for other times.
  if (drag_ == Drag::kNone && (clock.now < viewStart_ || clock.now >= viewStart_ + viewSpan_))
    viewStart_ = std::max(0, clock.now - viewSpan_ / 5);
  view_.viewStart = viewStart_;
  view_.viewEnd = viewStart_ + viewSpan_;
  // Takes 64 bits, so that the end of a late or long command can be passed without overflow. Times
  // out of view give places outside the lanes, which the clip rectangle cuts off.
  const auto X = [&](int64_t time) {
    return lanes.x0 + float(double(time - view_.viewStart) / (view_.viewEnd - view_.viewStart)) * (lanes.x1 - lanes.x0);
  };

  // Status: what is unsaved, the last message, the keys.
  std::string state = Unsaved() ? "unsaved edits" : "saved";
  state += "   E closes the editor  Ctrl+S save  Ctrl+Z undo  Ctrl+Y redo  Del deletes the key";
  draw->AddText(ImVec2(origin.x + 8, origin.y + 3), IM_COL32(200, 200, 200, 255), state.c_str());
  if (!message_.empty()) {
    // The message stands against the right edge but starts no further left than the margin, so a
    // long one keeps its beginning.
    const float width = ImGui::CalcTextSize(message_.c_str()).x;
    draw->AddText(ImVec2(std::max(origin.x + 8, origin.x + size.x - width - 8), origin.y + 3 + 14),
                  IM_COL32(255, 190, 120, 255), message_.c_str());
  }

  draw->PushClipRect(ImVec2(lanes.x0, lanes.y0 - ruler), ImVec2(lanes.x1, lanes.y1), true);
  for (int channel = 0; channel < kChannels; ++channel)
    draw->AddRectFilled(ImVec2(lanes.x0, lanes.y0 + channel * rowHeight),
                        ImVec2(lanes.x1, lanes.y0 + (channel + 1) * rowHeight - 1),
                        channel % 2 ? IM_COL32(34, 34, 40, 255) : IM_COL32(42, 42, 50, 255));
  if (clock.loopStart && clock.loopEnd)
    draw->AddRectFilled(ImVec2(X(*clock.loopStart), lanes.y0 - ruler), ImVec2(X(*clock.loopEnd), lanes.y1),
                        IM_COL32(90, 160, 255, 40));
  // Ticks on the ruler at whole seconds, as many as fit.
  int32_t tick = 60000;
  // Takes the finest step whose ticks stand at least 44 pixels apart: at 600 pixels for 20000 ms,
  // steps of 1000 would be 30 pixels apart, so 2000 with 60 pixels is chosen. If none fits, 60000
  // stays.
  for (int32_t step : {1000, 2000, 5000, 10000, 30000})
    if ((lanes.x1 - lanes.x0) * float(step) / float(viewSpan_) >= 44) {
      tick = step;
      break;
    }
  for (int64_t t = (view_.viewStart / tick) * tick; t <= view_.viewEnd; t += tick) {
    const float x = X(t);
    draw->AddLine(ImVec2(x, lanes.y0 - 5), ImVec2(x, lanes.y0), IM_COL32(160, 160, 160, 255));
    const std::string label = FormatTime(int32_t(t)).substr(0, FormatTime(int32_t(t)).size() - 4);
    draw->AddText(ImVec2(x + 2, lanes.y0 - ruler), IM_COL32(170, 170, 170, 255), label.c_str());
  }
  for (const ScriptCommand& command : commands_) {
    if (command.IsAnimate()) {
      const int channel = command.Int(4);
      if (channel < 0 || channel >= kChannels) continue;
      const float y0 = lanes.y0 + channel * rowHeight + 1, y1 = y0 + rowHeight - 3;
      // A bar is at least 3 pixels wide, so a very short command can still be seen. The end is
      // added up in 64 bits, where the sum cannot overflow.
      const EditorRect rect{X(command.time), y0, std::max(X(command.time) + 3, X(int64_t(command.time) + command.Int(2))), y1};
      if (rect.x1 < lanes.x0 || rect.x0 > lanes.x1) continue;
      // What shows of it is what the mouse finds; its end only when it shows.
      view_.bars.push_back({command.line, {std::max(rect.x0, lanes.x0), rect.y0, std::min(rect.x1, lanes.x1), rect.y1},
                            rect.x1 <= lanes.x1});
      // A Scene command that shows "intro" in target 2 reads "Scene intro > 2".
      std::string label = command.EffectName();
      if (label == "Scene" && command.params.size() > 5) label += " " + command.params[5].text;
      label += " > " + std::to_string(command.Int(3));
      draw->AddRectFilled(ImVec2(rect.x0, rect.y0), ImVec2(rect.x1, rect.y1), EffectColour(command.EffectName()));
      if (command.line == view_.selectedLine)
        draw->AddRect(ImVec2(rect.x0, rect.y0), ImVec2(rect.x1, rect.y1), IM_COL32(255, 255, 255, 255), 0, 0, 2);
      draw->PushClipRect(ImVec2(rect.x0, rect.y0), ImVec2(rect.x1, rect.y1), true);
      draw->AddText(ImVec2(rect.x0 + 3, rect.y0 + (rowHeight - 16) / 2), IM_COL32(235, 235, 235, 255), label.c_str());
      draw->PopClipRect();
      continue;
    }
    // Marks: channel switches and their target and value commands on their channel's row,
    // clears and section names on the ruler.
    const float x = X(command.time);
    const int channel = command.Int(0);
    if ((command.kind == 3 || command.kind == 7 || command.kind == 8) && channel >= 0 && channel < kChannels) {
      const float y = lanes.y0 + channel * rowHeight + rowHeight / 2;
      const ImU32 colour = command.kind == 3 ? (command.Int(1) ? IM_COL32(120, 230, 120, 255) : IM_COL32(240, 90, 90, 255))
                                             : IM_COL32(240, 220, 90, 255);
      draw->AddTriangleFilled(ImVec2(x, y - 5), ImVec2(x + 5, y), ImVec2(x, y + 5), colour);
      draw->AddTriangleFilled(ImVec2(x, y - 5), ImVec2(x - 5, y), ImVec2(x, y + 5), colour);
      if (command.line == view_.selectedLine)
        draw->AddRect(ImVec2(x - 6, y - 6), ImVec2(x + 7, y + 7), IM_COL32(255, 255, 255, 255));
      // A mark is picked and dragged as a bar is, by its time only.
      if (x >= lanes.x0 && x <= lanes.x1) view_.marks.push_back({command.line, {x - 5, y - 5, x + 6, y + 6}});
    } else if (command.kind == 4 || command.kind == 9) {
      // These lines are not added to the marks, so they cannot be picked or dragged.
      draw->AddLine(ImVec2(x, lanes.y0 - ruler), ImVec2(x, lanes.y0), command.kind == 4 ? IM_COL32(120, 200, 255, 255) : IM_COL32(255, 160, 60, 255), 2);
    }
  }
  // Drawn last, so that the play head lies over the bars and marks.
  draw->AddLine(ImVec2(X(clock.now), lanes.y0 - ruler), ImVec2(X(clock.now), lanes.y1), IM_COL32(255, 60, 60, 255), 2);
  draw->PopClipRect();
  for (int channel = 0; channel < kChannels; ++channel)
    draw->AddText(ImVec2(origin.x + 8, lanes.y0 + channel * rowHeight + (rowHeight - 14) / 2),
                  IM_COL32(170, 170, 170, 255), std::to_string(channel).c_str());
  ImGui::End();
}

// Shows the selected command's parameters as fields that write into the script's text through
// Change. The fields are drawn from a copy of the command, so the values read back from an edited
// text show with the next frame.
void Editor::DrawPanel() {
  const ImVec2 size = ImGui::GetIO().DisplaySize;
  const float height = PanelHeight(size.y), width = std::floor(size.x * 0.42f);
  ImGui::SetNextWindowPos(ImVec2(0, size.y - 150 - height));
  ImGui::SetNextWindowSize(ImVec2(width, height));
  ImGui::SetNextWindowBgAlpha(0.85f);
  ImGui::Begin("parameters", nullptr, kPanelFlags);
  const ScriptCommand* selected = Selected();
  if (!selected) {
    ImGui::TextDisabled("Click a bar to edit its command.");
    ImGui::TextDisabled("Drag a bar to move it, its end to");
    ImGui::TextDisabled("change its length; click the ruler");
    ImGui::TextDisabled("to jump there.");
    ImGui::End();
    return;
  }
  const ScriptCommand command = *selected;  // the edits below reread the commands
  ImGui::Text("line %d  %s %s", command.line, CommandKindText(command.kind).c_str(), command.EffectName().c_str());
  if (command.IsAnimate() && ImGui::IsItemHovered())
    if (const EffectDescription* description = EffectRegistry::Instance().Describe(command.EffectName()))
      ImGui::SetTooltip("%s %s", description->name, description->summary);
  // The script runs in file order: a command timed before a line above it waits for that line.
  int32_t latestAbove = INT32_MIN;
  // A command at 2000 ms that stands below one at 3000 ms runs at 3000. No time is less than the
  // start value INT32_MIN, so the first command gets no note.
  for (const ScriptCommand& other : commands_)
    if (other.line < command.line) latestAbove = std::max(latestAbove, other.time);
  if (latestAbove > command.time)
    ImGui::TextColored(ImVec4(1, 0.7f, 0.4f, 1), "runs at %s, with a line above it", FormatTime(latestAbove).c_str());
  // Must follow its widget directly, as IsItemDeactivated asks about the last item. Changes made
  // while a field is held share one undo step, which ends when it is let go. The text comes from a
  // callback, so nothing is rewritten when the field did not change.
  const auto edited = [&](bool changed, const std::function<std::string()>& text) {
    if (changed) Change("script.txt", text());
    if (ImGui::IsItemDeactivated()) Finish();
  };
  // The command's time and Animate's numbers, three to a row, the number's name in its box.
  const float third = std::floor((ImGui::GetContentRegionAvail().x - 2 * ImGui::GetStyle().ItemSpacing.x) / 3);
  ImGui::PushItemWidth(third);
  // Each field's place is kept by its name, as the buttons' are.
  const auto tooltip = [&](const ParamDescription* about, const std::string& name) {
    if (about && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", about->meaning);
    const ImVec2 from = ImGui::GetItemRectMin(), to = ImGui::GetItemRectMax();
    view_.buttons.emplace(name, EditorRect{from.x, from.y, to.x, to.y});
  };
  int time = command.time;
  // The callbacks here and below ask Selected() again instead of using the copy, since an earlier
  // edit in the same frame may have replaced the commands.
  edited(ImGui::DragInt("##time", &time, 10, 0, INT32_MAX, "time %d"),
         [&] { return WithCommandTime(Script(), *Selected(), time); });
  tooltip(nullptr, "time");
  static const char* const kAnimateNames[] = {"effect", "lead-in", "duration", "target", "channel"};
  // The effect's own parameters by its description: names, forms and what each means (in
  // the tooltip); without one, by position.
  const EffectDescription* description =
      command.IsAnimate() ? EffectRegistry::Instance().Describe(command.EffectName()) : nullptr;
  // Starts at 1 because the time field already stands in the row.
  int inRow = 1;
  // Call it right before an item, with the width the item will take. The first item after inRow
  // was set to 0 begins a new row.
  const auto next = [&](float itemWidth) {
    // Items flow along the row while they fit.
    if (inRow > 0 && ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x + itemWidth <
                         ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x)
      ImGui::SameLine();
    ++inRow;
  };
  for (size_t i = 1; i < command.params.size(); ++i) {
    const ScriptParam& param = command.params[i];
    const ParamDescription* about =
        description && i >= 5 && i - 5 < description->params.size() ? &description->params[i - 5] : nullptr;
    const std::string name = about ? about->name : command.IsAnimate() && i < 5 ? kAnimateNames[i] : "p" + std::to_string(i);
    ImGui::PushID(int(i));
    if (i == 5 && description) inRow = 0;  // the effect's own parameters on a row of their own
    switch (param.kind) {
      case ScriptParam::kInt: {
        int value = int(param.integer);
        if (about && about->form == ParamForm::kColour) {
          // A colour 0x00RRGGBB as three channels; the top byte is kept.
          float rgb[3] = {float((value >> 16) & 255) / 255, float((value >> 8) & 255) / 255, float(value & 255) / 255};
          next(third * 2);
          ImGui::SetNextItemWidth(third * 2);
          const bool changed = ImGui::ColorEdit3(name.c_str(), rgb, ImGuiColorEditFlags_NoInputs);
          tooltip(about, name);
          const auto channel = [](float v) { return int(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); };
          // The channels go back to 0 to 255 and into their places: pure red chosen for 0x80000000
          // gives 0x80FF0000.
          value = int(uint32_t(value) & 0xFF000000u) | channel(rgb[0]) << 16 | channel(rgb[1]) << 8 | channel(rgb[2]);
          edited(changed, [&] { return WithIntParam(Script(), Selected()->params[i], value); });
          break;
        }
        next(third);
        // A range is passed on when the description bounds both ends. Otherwise both limits are 0,
        // which ImGui takes as no limit.
        const bool bounded = about && about->low > INT32_MIN && about->high < INT32_MAX;
        const bool changed = ImGui::DragInt("##int", &value, i == 1 || i == 2 ? 10.0f : 1.0f,
                                            bounded ? int(about->low) : 0, bounded ? int(about->high) : 0,
                                            (name + " %d").c_str(), ImGuiSliderFlags_AlwaysClamp);
        tooltip(about, name);
        edited(changed, [&] { return WithIntParam(Script(), Selected()->params[i], value); });
        break;
      }
      case ScriptParam::kFloat: {
        next(third);
        float value = param.real;
        const bool changed = ImGui::DragFloat("##float", &value, 0.01f, 0, 0, (name + " %.3f").c_str());
        tooltip(about, name);
        edited(changed, [&] { return WithFloatParam(Script(), Selected()->params[i], value); });
        break;
      }
      case ScriptParam::kText: {
        const std::string text = name + " \"" + param.text + "\"";
        next(ImGui::CalcTextSize(text.c_str()).x);
        ImGui::TextUnformatted(text.c_str());
        tooltip(about, name);
        break;
      }
      case ScriptParam::kKeys: {
        // The key list is named by file, line and parameter and not by a pointer into the
        // commands, so the choice outlives a Reread.
        const CurveRef ref{"script.txt", command.line, int(i), ""};
        const std::string label = (view_.curve == ref ? "> " : "") + name + ": " +
                                  std::to_string(param.keys.size()) + " keys";
        next(ImGui::CalcTextSize(label.c_str()).x + 8);
        if (Button(label.c_str())) view_.curve = ref, view_.selectedKey = -1;
        tooltip(about, name);
        break;
      }
    }
    ImGui::PopID();
  }
  ImGui::PopItemWidth();
  // A scene's animated values: the key lists of its source.
  if (command.EffectName() == "Scene" && command.params.size() > 5) {
    const std::string file = command.params[5].text + ".scene.json";
    // Hold reads the scene's source when its command is first shown here and keeps it, so edits to
    // it take part in undo and saving. If it cannot be read, this part of the panel is left out.
    if (Hold(file)) {
      ImGui::Separator();
      ImGui::TextDisabled("%s", file.c_str());
      inRow = 0;
      auto curves = SceneCurves(file, files_.at(file).text);
      if (Hold("scenes.json")) {
        const auto materials = SceneListCurves(files_.at("scenes.json").text, command.params[5].text);
        curves.insert(curves.end(), materials.begin(), materials.end());
      }
      for (const auto& [ref, label] : curves) {
        const std::string text = (view_.curve == ref ? "> " : "") + label;
        next(ImGui::CalcTextSize(text.c_str()).x + 8);
        if (Button(text.c_str())) view_.curve = ref, view_.selectedKey = -1;
      }
    }
  }
  // Parameters the description has and the command leaves out: what the effect does then.
  inRow = 0;
  // Starts behind the effect's own parameters that are given: with 7 parameters, less the 5 common
  // to Animate, 2 are given, so the third one described is the first shown here.
  for (size_t d = command.params.size() >= 5 ? command.params.size() - 5 : 0; description && d < description->params.size(); ++d) {
    const std::string text = std::string(description->params[d].name) + ": not given";
    next(ImGui::CalcTextSize(text.c_str()).x);
    ImGui::TextDisabled("%s", text.c_str());
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", description->params[d].missing);
  }
  ImGui::End();
}

// Besides drawing, this fills the plot, its time and value ranges and the places of the keys in
// view_. The order matters: the time range must be set before ColumnTime is used for the samples,
// and the value range before ValueY.
void Editor::DrawCurve(const Clock& clock) {
  const ImVec2 size = ImGui::GetIO().DisplaySize;
  const float height = PanelHeight(size.y), left = std::floor(size.x * 0.42f);
  ImGui::SetNextWindowPos(ImVec2(left, size.y - 150 - height));
  ImGui::SetNextWindowSize(ImVec2(size.x - left, height));
  ImGui::SetNextWindowBgAlpha(0.85f);
  ImGui::Begin("curve", nullptr, kPanelFlags | ImGuiWindowFlags_NoScrollbar);
  auto curve = ShownCurve();
  if (!Selected() || !curve) {
    ImGui::TextDisabled("The selected command's keys show here.");
    ImGui::End();
    return;
  }
  // Ordered by type value, since the index is compared with a key's type and passed to SetKeyType.
  static const char* const kTypes[] = {"bezier", "step", "linear", "hermite"};
  for (uint8_t type = 0; type < 4; ++type) {
    if (type) ImGui::SameLine();
    const bool current = view_.selectedKey >= 0 && curve->keys[size_t(view_.selectedKey)].type == type;
    if (current) ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.5f, 0.4f, 0.1f, 1));
    if (Button(kTypes[type])) SetKeyType(type);
    if (current) ImGui::PopStyleColor();
  }
  ImGui::SameLine();
  if (Button("delete")) DeleteKey();
  curve = ShownCurve();  // the buttons may have rewritten the source
  const ScriptCommand* command = Selected();
  if (!curve || !command) {
    ImGui::End();
    return;
  }
  EditorView& v = view_;
  v.dims = curve->dims;
  if (v.selectedKey >= 0) {
    const CurveKey& key = curve->keys[size_t(v.selectedKey)];
    std::string values = JsonFloatText(key.value[0]);
    for (int i = 1; i < curve->dims; ++i) values += ", " + JsonFloatText(key.value[i]);
    ImGui::Text("key %d: %d ms  %s", v.selectedKey + 1, key.time, values.c_str());
  } else {
    ImGui::TextDisabled(curve->dims == 3 ? "x red, y green, z blue; drag keys, double-click adds one"
                                         : "drag keys; double-click adds one");
  }

  const ImVec2 from = ImGui::GetCursorScreenPos();
  const ImVec2 window = ImGui::GetWindowPos();
  v.plot = {std::floor(from.x), std::floor(from.y), std::floor(window.x + size.x - left - 8),
            std::floor(window.y + height - 8)};
  // Too small to work in: the plot is emptied again, so that the mouse methods do not use it.
  if (v.Columns() < 8 || v.plot.y1 - v.plot.y0 < 8) {
    v.plot = {};
    ImGui::End();
    return;
  }
  // The plot runs over the effect's local time (a scene's own time for a scene's values),
  // from the earlier of 0 and the first key to the later of its end and the last key.
  const bool scene = v.curve.file != "script.txt";
  // Local time 0 lies the lead-in before the command's time. For a command at 5000 ms with a
  // lead-in of 200, 6000 on the clock is local 1200, and the effect's life starts at local 200.
  const int32_t leadIn = command->IsAnimate() ? command->Int(1) : 0;
  int32_t length = command->IsAnimate() ? command->Int(2) : 0, from0 = leadIn;
  int32_t local = clock.now - (command->time - leadIn);
  if (scene) {
    // A scene's values run on the scene's own clock, wrapped at the length its source gives.
    length = 0;
    if (command->params.size() > 5) {
      const auto source = files_.find(command->params[5].text + ".scene.json");
      // Called for the length alone; the curves it returns are not used here.
      if (source != files_.end()) SceneCurves(source->first, source->second.text, &length);
    }
    from0 = 0;
    // With a length of 4000, a local time of 9500 wraps to 1500. Before the start, or without a
    // length, the play head stands at 0.
    local = length > 0 ? std::max(0, local) % length : 0;
  }
  v.plotStart = std::min({0, from0, curve->keys.front().time});
  // The range is at least 100 ms wide, so the divisions by it stay defined.
  v.plotEnd = std::max({from0 + length, curve->keys.back().time, v.plotStart + 100});
  CurveSampler sampler(v.curve, *curve);
  std::vector<std::array<float, 3>> values(size_t(v.Columns()));
  for (int c = 0; c < v.Columns(); ++c) values[size_t(c)] = sampler.At(v.ColumnTime(c));
  const int dims = curve->dims;
  // While a key is dragged the range kept by MouseDown stands; after that the plot fits itself to
  // the curve again.
  if (drag_ == Drag::kKey) {
    v.valueLow = dragLow_, v.valueHigh = dragHigh_;
  } else {
    float low = values[0][0], high = values[0][0];
    // Samples and keys both count: a curve can swing past its keys, and a key can fall between two
    // columns.
    for (const auto& value : values)
      for (int d = 0; d < dims; ++d) low = std::min(low, value[size_t(d)]), high = std::max(high, value[size_t(d)]);
    for (const CurveKey& key : curve->keys)
      for (int d = 0; d < dims; ++d) low = std::min(low, key.value[d]), high = std::max(high, key.value[d]);
    // A flat curve gets half a unit on each side, so a constant 3 runs from 2.5 to 3.5 before the
    // margin is added, and ValueY has a span to divide by.
    if (!(high - low > 1e-6f)) low -= 0.5f, high += 0.5f;
    // For values from 0 to 1 the plot runs from -0.12 to 1.12, which keeps keys at the extremes
    // off its edges.
    const float margin = (high - low) * 0.12f;
    v.valueLow = low - margin, v.valueHigh = high + margin;
  }
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // Smoothing is turned off for the plot alone, so that a sample fills exactly its pixel; the
  // saved flags are put back before End.
  const ImDrawListFlags flags = draw->Flags;
  draw->Flags &= ~(ImDrawListFlags_AntiAliasedLines | ImDrawListFlags_AntiAliasedLinesUseTex | ImDrawListFlags_AntiAliasedFill);
  draw->PushClipRect(ImVec2(v.plot.x0, v.plot.y0), ImVec2(v.plot.x1, v.plot.y1), true);
  draw->AddRectFilled(ImVec2(v.plot.x0, v.plot.y0), ImVec2(v.plot.x1, v.plot.y1), IM_COL32(22, 22, 26, 255));
  // The counterpart of ColumnTime, with half a pixel added to reach the column's centre.
  const auto X = [&](int32_t time) {
    return v.plot.x0 + 0.5f + float(double(time - v.plotStart) / (v.plotEnd - v.plotStart)) * float(v.Columns() - 1);
  };
  // The effect's life (the scene's length), the zero line, the play head.
  draw->AddRectFilled(ImVec2(X(from0), v.plot.y0), ImVec2(X(from0 + length), v.plot.y1), IM_COL32(36, 36, 44, 255));
  if (v.valueLow < 0 && v.valueHigh > 0)
    draw->AddLine(ImVec2(v.plot.x0, v.ValueY(0)), ImVec2(v.plot.x1, v.ValueY(0)), IM_COL32(70, 70, 80, 255));
  if (local >= v.plotStart && local <= v.plotEnd)
    draw->AddLine(ImVec2(X(local), v.plot.y0), ImVec2(X(local), v.plot.y1), IM_COL32(255, 60, 60, 200));
  // Each component as the player evaluates it, one value a column, joined by a dim line.
  for (int d = 0; d < dims; ++d) {
    // Entry 0 is for curves of a single value; the components of the others use the entries from 1
    // on.
    const uint8_t* rgb = kCurveColours[dims == 1 ? 0 : d + 1];
    for (int c = 1; c < v.Columns(); ++c)
      draw->AddLine(ImVec2(v.plot.x0 + c - 0.5f, v.ValueY(values[size_t(c) - 1][size_t(d)])),
                    ImVec2(v.plot.x0 + c + 0.5f, v.ValueY(values[size_t(c)][size_t(d)])),
                    IM_COL32(rgb[0] / 2, rgb[1] / 2, rgb[2] / 2, 255));
    for (int c = 0; c < v.Columns(); ++c) {
      const float row = std::floor(v.ValueY(values[size_t(c)][size_t(d)]));
      draw->AddRectFilled(ImVec2(v.plot.x0 + c, row), ImVec2(v.plot.x0 + c + 1, row + 1), IM_COL32(rgb[0], rgb[1], rgb[2], 255));
    }
  }
  for (size_t i = 0; i < curve->keys.size(); ++i) {
    const CurveKey& key = curve->keys[i];
    for (int d = 0; d < dims; ++d) {
      const float x = X(key.time), y = v.ValueY(key.value[d]);
      // keys and keyOf are filled side by side, so one index serves both in MouseDown. A key of
      // three components gives three squares: a drag changes the value of the one picked, while
      // the time is shared.
      v.keys.emplace_back(x, y);
      v.keyOf.emplace_back(int(i), d);
      draw->AddRectFilled(ImVec2(x - 3, y - 3), ImVec2(x + 4, y + 4), CurveTypeColour(key.type));
      if (int(i) == v.selectedKey) draw->AddRect(ImVec2(x - 5, y - 5), ImVec2(x + 6, y + 6), IM_COL32(255, 255, 255, 255));
    }
  }
  draw->PopClipRect();
  draw->Flags = flags;
  ImGui::End();
}

}  // namespace stagewright
