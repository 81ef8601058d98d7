/*
 * Turns a folder of readable sources into a demo's data files, and data files back into such
 * sources. BuildSourceFolder lists the folder, asks DataNameOfSource what each file will be called
 * and runs BuildSource on those whose names do not clash; mistakes collect in one list and are
 * thrown together. BuildSources reduces that result to plain bytes. In the other direction
 * SourceOfDataFile offers a text only after BuildSource has turned it into the same bytes again.
 * DataNameOfSource and BuildSource test for the same names and suffixes, so a new kind of source
 * has to be added to both.
 */
#include "source_folder.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <exception>
#include <set>

#include "command.h"
#include "datastore/key_value_record.h"
#include "platform/d3dx/shader_assembler.h"
#include "geometry_source.h"
#include "record_json.h"
#include "scene_source.h"
#include "support_io.h"
#include "timeline/script_text.h"

namespace fs = std::filesystem;

namespace stagewright {
namespace {

constexpr const char* kScriptSource = "script.txt";
constexpr const char* kScriptData = "demo_script.bin";
constexpr const char* kAssembly = ".asm";

// The colour of "#RRGGBB" or "#AARRGGBB" without its alpha; nullopt for anything else.
std::optional<uint32_t> Rgb(const Json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  const std::string& text = value->get_ref<const std::string&>();
  // The length and digit checks come first so that stoul cannot throw: at most eight hex digits
  // reach it. "#80FF0000" parses to 0x80FF0000, and the mask leaves 0xFF0000.
  if ((text.size() != 7 && text.size() != 9) || text[0] != '#' ||
      text.find_first_not_of("0123456789abcdefABCDEF", 1) != std::string::npos)
    return std::nullopt;
  return uint32_t(std::stoul(text.substr(1), nullptr, 16) & 0xFFFFFF);
}

// A scene source's material colours and texture reach the player only for materials that
// scenes.json gives no record: a record replaces every field. Where the two disagree, the
// scene source's value is lost.
std::vector<std::string> MaterialWarnings(const std::map<std::string, fs::path>& sources) {
  // Runs after the folder has built without errors, so whatever cannot be read or has an
  // unexpected shape is skipped quietly here: a warning must not turn into a failure.
  std::vector<std::string> warnings;
  const auto list = sources.find(SourceNameOf(RecordFile::kScenes));
  if (list == sources.end()) return warnings;
  Json scenes;
  try {
    const std::vector<uint8_t> bytes = ReadFile(list->second);
    scenes = ParseJson(std::string(bytes.begin(), bytes.end()));
  } catch (...) {
    return warnings;
  }
  if (!scenes.is_object()) return warnings;
  for (const auto& [sceneName, pack] : scenes.items()) {
    const auto source = sources.find(sceneName + kSceneSourceSuffix);
    // Null when the scene's entry has no "Materials"; the next line then skips the scene, as it
    // does when the folder holds no scene source of that name.
    const Json* records = pack.is_object() && pack.contains("Materials") ? &pack["Materials"] : nullptr;
    if (source == sources.end() || !records || !records->is_object()) continue;
    Json scene;
    try {
      const std::vector<uint8_t> bytes = ReadFile(source->second);
      scene = ParseJson(std::string(bytes.begin(), bytes.end()));
    } catch (...) {
      continue;
    }
    if (!scene.is_object() || !scene.contains("materials") || !scene["materials"].is_array()) continue;
    for (size_t i = 0; i < scene["materials"].size(); ++i) {
      const Json& m = scene["materials"][i];
      if (!m.is_object() || !m.contains("name") || !m["name"].is_string()) continue;
      const std::string name = m["name"].get<std::string>();
      if (!records->contains(name) || !(*records)[name].is_object()) continue;
      const Json& record = (*records)[name];
      const std::string at = source->first + ": " + JsonChild("/materials", i);
      const std::string recordOf = list->first + "'s record " +
                                 JsonChild(JsonChild(JsonChild("", sceneName), "Materials"), name) + ", whose ";
      const std::string there = ": write the material in one place, " + list->first;
      for (const char* key : {"diffuse", "ambient"}) {
        if (!m.contains(key)) continue;
        const auto mine = Rgb(&m[key]);
        // A colour missing from the record counts as black, because the record still replaces the
        // scene's value. One that is present but not a readable colour gives nullopt and no
        // warning. Alpha is ignored: "#FF102030" and "#102030" count as equal.
        const auto theirs = record.contains(key) ? Rgb(&record[key]) : std::optional<uint32_t>(0);
        if (mine && theirs && *mine != *theirs)
          warnings.push_back(JsonChild(at, key) + ": " + m[key].dump() + " is replaced by " + recordOf + key + " is " +
                             (record.contains(key) ? record[key].dump() : std::string("left out (black)")) + there);
      }
      if (m.contains("texture") && m["texture"].is_string()) {
        const std::string theirs =
            record.contains("texture1") && record["texture1"].is_string() ? record["texture1"].get<std::string>() : "";
        // A record without texture1 counts as the empty name, so a scene material whose texture is
        // "" agrees with it and gives no warning.
        if (m["texture"].get<std::string>() != theirs)
          warnings.push_back(JsonChild(at, "texture") + ": " + m["texture"].dump() + " is replaced by " + recordOf +
                             "texture1 is \"" + theirs + "\"" + there);
      }
    }
  }
  return warnings;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
  return text;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// "line N: message" as thrown by the script compiler and the assembler.
[[noreturn]] void ThrowLineError(const std::string& text) {
  const size_t colon = text.find(": ");
  if (text.rfind("line ", 0) == 0 && colon != std::string::npos)
    throw PlaceError(text.substr(0, colon), text.substr(colon + 2));
  throw PlaceError("line 1", text);
}

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Writes each token low byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
// SourceOfDataFile reads tokens in the same order, which its round trip depends on.
std::vector<uint8_t> TokenBytes(const std::vector<uint32_t>& tokens) {
  std::vector<uint8_t> bytes;
  bytes.reserve(tokens.size() * 4);
  for (uint32_t t : tokens)
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(t >> (8 * i)));
  return bytes;
}

}  // namespace

// The base class is initialised before the member, so Joined still sees the full list when
// messages_ later takes it over by move.
SourceError::SourceError(std::vector<std::string> messages)
    : std::runtime_error(Joined(messages)), messages_(std::move(messages)) {}

std::optional<std::string> DataNameOfSource(const std::string& name) {
  for (RecordFile kind : {RecordFile::kTargets, RecordFile::kTextures, RecordFile::kShaders, RecordFile::kScenes})
    if (name == SourceNameOf(kind)) return std::string(DataNameOf(kind));
  if (name == kScriptSource) return std::string(kScriptData);
  // The name must be longer than the suffix, otherwise the data file would have an empty name. A
  // file called just like the suffix counts as one to copy.
  for (const std::string suffix : {kSceneSourceSuffix, kMeshSourceSuffix})
    if (EndsWith(name, suffix) && name.size() > suffix.size()) return name.substr(0, name.size() - suffix.size());
  if (EndsWith(name, kAssembly) && name.size() > 4) return name.substr(0, name.size() - 4);
  return std::nullopt;
}

// Output pointers may be null, and each is filled only by the kinds that have something to report:
// listed by the record files and scene sources, lines by the script. For other kinds they keep
// what the caller put there.
std::vector<uint8_t> BuildSource(const std::string& name, const std::vector<uint8_t>& bytes,
                                 std::vector<std::pair<std::string, std::string>>* listed,
                                 std::vector<ScriptLineStart>* lines) {
  const std::string text(bytes.begin(), bytes.end());
  for (RecordFile kind : {RecordFile::kTargets, RecordFile::kTextures, RecordFile::kShaders, RecordFile::kScenes}) {
    if (name != SourceNameOf(kind)) continue;
    const Json source = ParseJson(text);
    // The conversion runs before ListedFiles, so a mistake in the JSON that stops the conversion
    // is reported before its file names are collected.
    const std::string record = JsonToRecord(kind, source);
    if (listed) *listed = ListedFiles(kind, source);
    return Bytes(record);
  }
  if (name == kScriptSource) {
    try {
      return CompileScript(text, lines);
    } catch (const ScriptTextError& error) {
      // ThrowLineError does not return, so a script that fails to compile cannot fall through to
      // the suffix tests or to the plain copy at the end.
      ThrowLineError(error.what());
    }
  }
  if (EndsWith(name, kSceneSourceSuffix) && name.size() > std::strlen(kSceneSourceSuffix)) {
    const Json source = ParseJson(text);
    std::vector<uint8_t> file = SceneJsonToFile(source);
    if (listed) *listed = SceneGeometryNames(source);
    return file;
  }
  if (EndsWith(name, kMeshSourceSuffix) && name.size() > std::strlen(kMeshSourceSuffix)) return BuildMeshSource(text);
  if (EndsWith(name, kAssembly) && name.size() > 4) {
    std::vector<uint32_t> tokens;
    std::string error;
    if (!d3dx::AssembleShader(text, &tokens, &error)) ThrowLineError(error);
    return TokenBytes(tokens);
  }
  // No source kind matched: the bytes pass through unchanged, which goes with DataNameOfSource
  // returning nullopt for the same name.
  return bytes;
}

std::map<std::string, BuiltFile> BuildSourceFolder(const fs::path& dir, std::vector<std::string>* warnings) {
  if (!fs::is_directory(dir)) throw std::runtime_error("no such folder: " + dir.string());
  // Mistakes are collected rather than thrown one at a time, so a single build shows the user what
  // is wrong in several files.
  std::vector<std::string> errors;
  std::map<std::string, fs::path> sources;  // by name
  for (const auto& item : fs::directory_iterator(dir)) {
    const std::string name = item.path().filename().string();
    // Names starting with a dot are left out without a message, before the checks that would
    // report a folder or an odd file.
    if (name.empty() || name[0] == '.') continue;
    if (item.is_directory()) {
      errors.push_back(name + ": a folder; the source folder is flat (put every file at its top)");
    } else if (!item.is_regular_file()) {
      errors.push_back(name + ": not a regular file");
    } else if (const std::string outside = LinkOutOfFolder(dir, item.path()); !outside.empty()) {
      errors.push_back(outside);
    } else {
      sources[name] = item.path();
    }
  }

  // The data name each source makes; two sources making one name (in the player's lower
  // case) would shadow each other.
  std::map<std::string, std::string> made;  // lower-case data name -> source name
  std::set<std::string> clashing;
  for (const auto& [name, path] : sources) {
    // A copied file takes part under its own name, so a ready-made data file clashes with the
    // source that would build it. "Logo.png" and "logo.png" clash too, as both give the key
    // "logo.png".
    const std::string data = DataNameOfSource(name).value_or(name);
    auto [at, added] = made.emplace(Lower(data), name);
    if (!added) {
      errors.push_back(data + ": made by both " + at->second + " and " + name + " (keep one of them)");
      // Both sides are left out of the build below, so neither wins by order. With three sources
      // for one name, the second and the third are each reported against the first.
      clashing.insert(name);
      clashing.insert(at->second);
    }
  }

  std::map<std::string, BuiltFile> built;
  for (const auto& [name, path] : sources) {
    if (clashing.count(name)) continue;
    const std::string data = DataNameOfSource(name).value_or(name);
    // Declared inside the loop so that it starts empty for each file; a source that names no other
    // files leaves it so.
    std::vector<std::pair<std::string, std::string>> listed;
    try {
      BuiltFile file{{}, path, {}};
      file.bytes = BuildSource(name, ReadFile(path), &listed, &file.lines);
      // The key keeps the spelling of the data name; lower case is used only for comparing names
      // in made.
      built[data] = std::move(file);
    } catch (const PlaceError& error) {
      errors.push_back(name + ": " + error.what());
      continue;
    } catch (...) {
      errors.push_back(name + ": " + ErrorText(std::current_exception()));
      continue;
    }
    for (const auto& [file, place] : listed) {
      // Looks in made, not in built, so a file that is present but failed to build is reported
      // once for its own mistake and not again as missing by those that name it.
      if (!made.count(Lower(file)))
        errors.push_back(name + ": " + place + ": names \"" + file + "\", which is not in the folder");
    }
  }
  // Thrown before the warnings are worked out, so MaterialWarnings reads only sources that have
  // just been built.
  if (!errors.empty()) throw SourceError(std::move(errors));
  if (warnings) *warnings = MaterialWarnings(sources);
  return built;
}

std::map<std::string, std::vector<uint8_t>> BuildSources(const fs::path& dir, ScriptOrigin* origin) {
  std::map<std::string, std::vector<uint8_t>> files;
  std::vector<std::string> warnings;
  for (auto& [name, file] : BuildSourceFolder(dir, &warnings)) {
    if (origin && name == kScriptData) *origin = {kScriptSource, std::move(file.lines), {}};
    files[name] = std::move(file.bytes);
  }
  // Set after the loop because the assignment inside it replaces the whole of *origin, warnings
  // included.
  if (origin) origin->warnings = std::move(warnings);
  return files;
}

std::vector<std::string> ShaderNamesOf(const std::vector<uint8_t>& shadersBin) {
  std::vector<std::string> names;
  const KeyValueRecord list(shadersBin);
  if (list.Get("Type") != "ShaderList") return names;
  // Entries are read by position until the first empty value, which marks the end of the list. An
  // entry without a filename is passed over and does not end it.
  for (int i = 0;; ++i) {
    const std::string& value = list.GetAt(i);
    if (value.empty()) break;
    const std::string name = KeyValueRecord(value).Get("filename");
    if (!name.empty()) names.push_back(name);
  }
  return names;
}

std::optional<std::pair<std::string, std::vector<uint8_t>>> SourceOfDataFile(
    const std::string& name, const std::vector<uint8_t>& bytes, const std::vector<std::string>& shaderNames,
    std::string* why) {
  std::string source;
  std::vector<uint8_t> text;
  // The text is chosen by name for records and the script, then by content for scenes and
  // geometry. Shader binaries come last, recognised only by being listed in shaderNames. An
  // exception in here means falling back to the plain data file, with the reason in why.
  try {
    RecordFile kind;
    if (RecordFileOf(name, kind)) {
      source = SourceNameOf(kind);
      text = Bytes(WriteJson(RecordToJson(kind, std::string(bytes.begin(), bytes.end()))));
    } else if (name == kScriptData) {
      source = kScriptSource;
      text = Bytes(DecompileScript(bytes));
    } else if (LooksLikeSceneFile(bytes)) {
      source = name + kSceneSourceSuffix;
      text = Bytes(WriteJson(SceneFileToJson(bytes)));
    } else if (LooksLikeGeometryFile(bytes)) {
      source = name + kMeshSourceSuffix;
      text = Bytes(DescribeGeometryFile(bytes));
    } else {
      const bool shader = std::any_of(shaderNames.begin(), shaderNames.end(),
                                      [&](const std::string& listed) { return Lower(listed) == Lower(name); });
      // Not a fallback but a file with no readable form, so why stays untouched.
      if (!shader) return std::nullopt;
      source = name + kAssembly;
      // Ten bytes would give two tokens and silently drop the last two bytes, so an uneven size is
      // refused before the division.
      if (bytes.size() % 4 != 0) throw std::runtime_error("not a whole number of 32-bit tokens");
      std::vector<uint32_t> tokens(bytes.size() / 4);
      for (size_t i = 0; i < tokens.size(); ++i)
        tokens[i] = uint32_t(bytes[4 * i]) | uint32_t(bytes[4 * i + 1]) << 8 | uint32_t(bytes[4 * i + 2]) << 16 |
                    uint32_t(bytes[4 * i + 3]) << 24;
      std::string assembly, error;
      if (!d3dx::DisassembleShader(tokens, &assembly, &error)) throw std::runtime_error(error);
      text = Bytes(assembly);
    }
    if (BuildSource(source, text) != bytes) throw std::runtime_error(source + " would not build the same bytes");
  } catch (...) {
    if (why) *why = ErrorText(std::current_exception());
    return std::nullopt;
  }
  return std::make_pair(source, text);
}

}  // namespace stagewright
