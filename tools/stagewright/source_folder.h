#pragma once
// A demo source folder: flat, readable sources (targets.json, textures.json, shaders.json,
// scenes.json, script.txt, NAME.asm, NAME.scene.json for scene files, NAME.mesh for
// geometry files) next to files copied as they are. Building turns it
// into the data files the player reads; decompiling writes such a folder from data files.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "timeline/script_text.h"

namespace stagewright {

// Every mistake found in a folder, each "FILE: PLACE: what was expected" (or "FILE: what is
// wrong" for a mistake of the file as a whole); what() joins them with line breaks.
class SourceError : public std::runtime_error {
 public:
  explicit SourceError(std::vector<std::string> messages);
  const std::vector<std::string>& messages() const { return messages_; }

 private:
  std::vector<std::string> messages_;
};

// One data file of a built folder and the source it came from.
struct BuiltFile {
  std::vector<uint8_t> bytes;
  std::filesystem::path source;
  std::vector<ScriptLineStart> lines;  // of script.txt: where each line's bytes start
};

// What a source folder's build knows beyond the data files: where demo_script.bin came from
// (messages about its records then name the source's line) and the folder's warnings.
struct ScriptOrigin {
  std::string file;
  std::vector<ScriptLineStart> lines;
  std::vector<std::string> warnings;
};

// The data files of a source folder by name (the name as it will be packed). Throws
// SourceError listing every mistake; std::runtime_error when the folder cannot be read.
// warnings receives what builds but does not reach the player as written (a scene source's
// material colour or texture that scenes.json's record for the material replaces).
std::map<std::string, BuiltFile> BuildSourceFolder(const std::filesystem::path& dir,
                                                   std::vector<std::string>* warnings = nullptr);
// The same, bytes only; origin receives where demo_script.bin came from (empty file when the
// folder has no script.txt).
std::map<std::string, std::vector<uint8_t>> BuildSources(const std::filesystem::path& dir,
                                                         ScriptOrigin* origin = nullptr);

// The data file a source name builds ("targets.json" -> "targets.bin", "water.vso.asm" ->
// "water.vso"), or nullopt for a file that is copied as it is.
std::optional<std::string> DataNameOfSource(const std::string& name);

// Builds one source file. listed receives the data files the source names that must be in
// the folder (textures, shader binaries, scene files), each with its place. Throws
// PlaceError (record_json.h) for a mistake.
// lines receives, for script.txt, where each line's bytes start.
std::vector<uint8_t> BuildSource(const std::string& name, const std::vector<uint8_t>& bytes,
                                 std::vector<std::pair<std::string, std::string>>* listed = nullptr,
                                 std::vector<ScriptLineStart>* lines = nullptr);

// The source that stands for a data file, as (source name, source bytes), or nullopt when the
// data file has no readable form or its form does not build back to exactly these bytes.
// shaderNames: names listed in shaders.bin, whose files are tried as shader assembly. why
// receives the reason when a file that has a readable form falls back.
std::optional<std::pair<std::string, std::vector<uint8_t>>> SourceOfDataFile(
    const std::string& name, const std::vector<uint8_t>& bytes, const std::vector<std::string>& shaderNames,
    std::string* why);

// The shader file names listed in shaders.bin bytes (empty when it does not read).
std::vector<std::string> ShaderNamesOf(const std::vector<uint8_t>& shadersBin);

}  // namespace stagewright
