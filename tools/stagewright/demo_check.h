#pragma once
// Loads a demo's data files the way the player does, with its own loaders in its own order,
// on a hidden window and without sound, and reports the first fault or what was found.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "source_folder.h"

namespace gfx {
class Direct3D;
class Surface;
}

namespace stagewright {

// Data file name (as in the archive or the folder) -> bytes.
using DataFileSet = std::map<std::string, std::vector<uint8_t>>;

struct CheckOptions {
  // The back buffer the screen-sized render targets follow.
  uint32_t width = 640, height = 480;
  // A window on the screen (preview) instead of a hidden one.
  bool visible = false;
  // Set (trace): puts something in front of the graphics object before the device is made
  // (takes over the object and returns what to use; throws to refuse).
  std::function<gfx::Direct3D*(gfx::Direct3D*)> wrapDirect3D;
  // Where demo_script.bin came from, so that messages name the source's lines; the caller
  // keeps it and may change it between the versions next gives.
  const ScriptOrigin* script = nullptr;
  // Runs once everything has loaded, before the teardown, with the demo's objects alive
  // (render-frame draws here); what it throws is the report's error.
  std::function<void()> afterLoad;
  // Set (preview): asked, once afterLoad returned or a version failed to load (error then
  // holds its message), for the files to load next on the same window and device, the
  // demo's objects released first; nullopt finishes the check. The report then holds the
  // error of the last version tried, if it failed.
  std::function<std::optional<DataFileSet>(const std::string* error)> next;
};

struct CheckReport {
  bool ok = false;
  // The first fault: the data file it concerns, then the player's message for it (or ours
  // where the player passes over it silently), e.g. "textures.bin: Cannot open texture file \"a.png\"".
  std::string error;
  // Each fault when the error joins several (the script's mistakes, one a line), else the error.
  std::vector<std::string> errors;
  // What was loaded, one item a line; on failure what was loaded before the fault.
  std::string summary;
  // Doubtful but not fatal findings, one a line.
  std::vector<std::string> warnings;
};

// A wrapDirect3D that puts a device trace recorder writing path in front of the graphics
// object (info: the trace's note of what made it).
std::function<gfx::Direct3D*(gfx::Direct3D*)> RecordDeviceTrace(const std::string& path, const std::string& info);

// Sets up the process-wide state the loaders use (device, data-file table, libraries),
// loads everything and tears it all down again before returning. Never throws.
CheckReport CheckDemo(DataFileSet files, const CheckOptions& options = {});

// The data files of a packed player, a folder of data files or a demo source folder (built
// in memory). On failure the message is printed and the exit code returned; 0 on success.
// origin receives where demo_script.bin came from (a source folder's script.txt), else is cleared.
int ReadDemoInput(const std::string& input, DataFileSet& files, ScriptOrigin* origin = nullptr);
// The same without printing: empty on success, else the messages, one a line, as build
// prints them.
std::string ReadDemoInputMessages(const std::string& input, DataFileSet& files, ScriptOrigin* origin = nullptr);
// A 32-bit surface (the back buffer, the front-buffer copy) as 8-bit RGB rows from the top;
// empty when it is of another format or cannot be read.
std::vector<uint8_t> SurfaceRgb(gfx::Surface* surface, int& width, int& height);

// What check and build say of music that is a tracker module, after its name.
inline constexpr const char* kTrackerModuleWarning =
    "is a tracker module: it plays only where libopenmpt is installed (libopenmpt0 on Debian and Ubuntu); "
    "elsewhere the show plays silently";
// "WxH", each 16 to 4096, into the options.
bool ParseSize(const std::string& text, CheckOptions& options);
// A whole number written in digits alone, from low to high; nothing otherwise.
std::optional<long long> WholeNumber(const std::string& text, long long low, long long high);

}  // namespace stagewright
