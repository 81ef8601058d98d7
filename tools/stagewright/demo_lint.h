#pragma once
// The mistakes of a demo that can be seen in its data files without loading them on a
// device: script commands the player drops or cannot build (an unknown effect, a scene that
// scenes.bin lacks, a channel past 7), effect parameters of the wrong count or form (from
// the effects' own descriptions), render targets and textures that do not exist, and files
// the player never reads. check, build and the preview report them alike.
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "source_folder.h"
#include "timeline/script_value.h"

namespace stagewright {

// One record of demo_script.bin as the player's reader cuts it.
struct ScriptRecord {
  size_t index = 0;   // from 0
  size_t offset = 0;  // of its length field
  int kind = -1;
  int32_t time = 0;
  ParamList params;
};

// Where a record stands, for messages: "script.txt: line 12" when a source folder built the
// script (origin with a file), else "demo_script.bin: record 3 at byte 120".
std::string RecordPlace(const ScriptOrigin* origin, size_t index, size_t offset);

struct DemoFindings {
  std::vector<std::string> errors;    // the player cannot start, or drops or misreads a command
  std::vector<std::string> warnings;  // it plays, but not as written
};

// The records up to the first the reader cannot cut or would skip; fault receives that one's
// message (empty when there is none).
std::vector<ScriptRecord> CutScriptRecords(std::span<const uint8_t> bytes, const ScriptOrigin* origin,
                                           std::string* fault);

// files: data file name -> bytes, as check and build hold them.
DemoFindings LintDemo(const std::map<std::string, std::vector<uint8_t>>& files, const ScriptOrigin* origin);

// Of the candidates, the one nearest to name (case ignored), or empty when none is near.
std::string NearestName(const std::string& name, const std::vector<std::string>& candidates);

}  // namespace stagewright
