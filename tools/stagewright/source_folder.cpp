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

std::vector<uint8_t> TokenBytes(const std::vector<uint32_t>& tokens) {
  std::vector<uint8_t> bytes;
  bytes.reserve(tokens.size() * 4);
  for (uint32_t t : tokens)
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(t >> (8 * i)));
  return bytes;
}

}  // namespace

SourceError::SourceError(std::vector<std::string> messages)
    : std::runtime_error(Joined(messages)), messages_(std::move(messages)) {}

std::optional<std::string> DataNameOfSource(const std::string& name) {
  for (RecordFile kind : {RecordFile::kTargets, RecordFile::kTextures, RecordFile::kShaders, RecordFile::kScenes})
    if (name == SourceNameOf(kind)) return std::string(DataNameOf(kind));
  if (name == kScriptSource) return std::string(kScriptData);
  for (const std::string suffix : {kSceneSourceSuffix, kMeshSourceSuffix})
    if (EndsWith(name, suffix) && name.size() > suffix.size()) return name.substr(0, name.size() - suffix.size());
  if (EndsWith(name, kAssembly) && name.size() > 4) return name.substr(0, name.size() - 4);
  return std::nullopt;
}

std::vector<uint8_t> BuildSource(const std::string& name, const std::vector<uint8_t>& bytes,
                                 std::vector<std::pair<std::string, std::string>>* listed,
                                 std::vector<ScriptLineStart>* lines) {
  const std::string text(bytes.begin(), bytes.end());
  for (RecordFile kind : {RecordFile::kTargets, RecordFile::kTextures, RecordFile::kShaders, RecordFile::kScenes}) {
    if (name != SourceNameOf(kind)) continue;
    const Json source = ParseJson(text);
    const std::string record = JsonToRecord(kind, source);
    if (listed) *listed = ListedFiles(kind, source);
    return Bytes(record);
  }
  if (name == kScriptSource) {
    try {
      return CompileScript(text, lines);
    } catch (const ScriptTextError& error) {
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
  return bytes;
}

std::map<std::string, BuiltFile> BuildSourceFolder(const fs::path& dir) {
  if (!fs::is_directory(dir)) throw std::runtime_error("no such folder: " + dir.string());
  std::vector<std::string> errors;
  std::map<std::string, fs::path> sources;  // by name
  for (const auto& item : fs::directory_iterator(dir)) {
    const std::string name = item.path().filename().string();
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
    const std::string data = DataNameOfSource(name).value_or(name);
    auto [at, added] = made.emplace(Lower(data), name);
    if (!added) {
      errors.push_back(data + ": made by both " + at->second + " and " + name + " (keep one of them)");
      clashing.insert(name);
      clashing.insert(at->second);
    }
  }

  std::map<std::string, BuiltFile> built;
  for (const auto& [name, path] : sources) {
    if (clashing.count(name)) continue;
    const std::string data = DataNameOfSource(name).value_or(name);
    std::vector<std::pair<std::string, std::string>> listed;
    try {
      BuiltFile file{{}, path, {}};
      file.bytes = BuildSource(name, ReadFile(path), &listed, &file.lines);
      built[data] = std::move(file);
    } catch (const PlaceError& error) {
      errors.push_back(name + ": " + error.what());
      continue;
    } catch (...) {
      errors.push_back(name + ": " + ErrorText(std::current_exception()));
      continue;
    }
    for (const auto& [file, place] : listed) {
      if (!made.count(Lower(file)))
        errors.push_back(name + ": " + place + ": names \"" + file + "\", which is not in the folder");
    }
  }
  if (!errors.empty()) throw SourceError(std::move(errors));
  return built;
}

std::map<std::string, std::vector<uint8_t>> BuildSources(const fs::path& dir, ScriptOrigin* origin) {
  std::map<std::string, std::vector<uint8_t>> files;
  for (auto& [name, file] : BuildSourceFolder(dir)) {
    if (origin && name == kScriptData) *origin = {kScriptSource, std::move(file.lines)};
    files[name] = std::move(file.bytes);
  }
  return files;
}

std::vector<std::string> ShaderNamesOf(const std::vector<uint8_t>& shadersBin) {
  std::vector<std::string> names;
  const KeyValueRecord list(shadersBin);
  if (list.Get("Type") != "ShaderList") return names;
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
      if (!shader) return std::nullopt;
      source = name + kAssembly;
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
