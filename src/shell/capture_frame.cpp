/*
 * Writes selected passes of a dump run as numbered BMP files. The counter moves on at the start of
 * each capture, so a skipped or failed frame still uses up its number. The stored options then
 * decide whether this pass is written; ReadDumpOptions fills them from the environment through one
 * strict parser.
 */
#include "shell/capture_frame.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "display/display_setup.h"
#include "shell/bmp_writer.h"

int& CaptureFrameCounter() {
  static int counter = 1;
  return counter;
}

// A value that is set but unusable is reported, so a typo does not go unnoticed.
int PositiveFromEnvironment(const char* variable) {
  const char* text = std::getenv(variable);
  if (!text) return 0;
  const std::string value = text;
  // Nine digits give at most 999999999, which fits an int, so std::stoi cannot throw here. Signs
  // and spaces are refused too.
  if (!value.empty() && value.size() <= 9 && value.find_first_not_of("0123456789") == std::string::npos) {
    const int number = std::stoi(value);
    if (number > 0) return number;
  }
  std::fprintf(stderr, "corvalith: ignoring %s=\"%s\": expected a positive whole number\n", variable, text);
  return 0;
}

DumpOptions ReadDumpOptions() {
  DumpOptions options;
  if (const int every = PositiveFromEnvironment("CORVALITH_DUMP_EVERY")) options.every = every;
  options.until = PositiveFromEnvironment("CORVALITH_DUMP_UNTIL");
  return options;
}

DumpOptions& TheDumpOptions() {
  static DumpOptions options;
  return options;
}

void CaptureFrame() {
  const int number = CaptureFrameCounter()++;
  // With every = 3, numbers 1, 4 and 7 leave remainder 0 and are written.
  if ((number - 1) % TheDumpOptions().every != 0) return;
  char name[32];
  std::snprintf(name, sizeof name, "frame%06d.bmp", number);
  gfx::Surface* surface = gDisplaySetup->GrabFrontBuffer();
  if (!surface) return;  // no file; the number stays used
  const uint32_t width = gDisplaySetup->presentParams.BackBufferWidth;
  const uint32_t height = gDisplaySetup->presentParams.BackBufferHeight;
  gfx::LockedRect locked;
  if (gfx::Failed(surface->LockRect(&locked, nullptr, gfx::D3DLOCK_READONLY))) {
    WriteBmp(name, width, height, nullptr);
    return;
  }
  const auto* bits = static_cast<const uint8_t*>(locked.pBits);
  // Rows are Pitch bytes apart, which may be more than width * 4. The pointers hold only until
  // UnlockRect.
  WriteBmp(name, width, height, [&](uint32_t y) { return bits + static_cast<size_t>(locked.Pitch) * y; });
  surface->UnlockRect();
}
