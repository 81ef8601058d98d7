#pragma once
// stagewright preview: a demo played in a window by the player's own frame loop, with its
// music, for the people who make it: pause, step, jump, loop a section, change the speed,
// an overlay of what plays, pictures of the screen, and a reload whenever a file changes.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace stagewright {

class PreviewSession;
class Editor;

struct PreviewOptions {
  std::string input;  // source folder, data folder or packed player
  uint32_t width = 640, height = 480;
  std::string pictureFolder = ".";  // where S writes its pictures
  int pollMs = 200;                 // how often the input is looked at for changes
  // After every pass of the loop (tests drive the preview here); false ends it.
  std::function<bool(PreviewSession&)> onPass;
};

// What the preview keeps across reloads.
struct PreviewState {
  int32_t time = 0;  // show time of the frame on screen
  bool paused = false;
  double speed = 1;  // 0.25 to 2; the music is muted at any other speed than 1
  std::optional<int32_t> loopStart, loopEnd;
  bool overlay = true;
  // The message of build, or of loading, while the input is broken; the last good show
  // keeps playing meanwhile.
  std::string message;
  int reloads = 0;
  std::vector<std::string> pictures;  // written so far
};

class PreviewSession {
 public:
  virtual ~PreviewSession() = default;
  virtual const PreviewState& State() const = 0;
  // The editor over the show (E opens it on a source folder).
  virtual const Editor& Editing() const = 0;
  // The last presented picture as RGB rows from the top (the overlay included when shown).
  virtual std::vector<uint8_t> Picture(int& width, int& height) const = 0;
  // Music position in ms; -1 without music.
  virtual int32_t MusicPosition() const = 0;
  // What the demo clock would read now.
  virtual int32_t ClockTime() const = 0;
};

// Runs until the window is closed or Escape is pressed; the exit code.
int RunPreview(const PreviewOptions& options);

// The speeds the number keys 1 to 7 choose.
inline constexpr double kPreviewSpeeds[] = {0.25, 0.5, 0.75, 1.0, 1.25, 1.5, 2.0};

}  // namespace stagewright
