#pragma once
// The readable form of scene files ("NAME.scene.json" in a source folder builds the scene
// file NAME): every record and field as JSON, objects and materials referred to by name
// where the name is unique, controllers as key lists.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "record_json.h"

namespace stagewright {

inline constexpr const char* kSceneSourceSuffix = ".scene.json";

// The scene file's bytes; throws PlaceError (a JSON pointer and what was expected).
std::vector<uint8_t> SceneJsonToFile(const Json& source);
// The JSON form of a scene file; throws std::runtime_error when some part of the file has
// no such form (a damaged record, an unknown kind, bytes after the last record, ...).
Json SceneFileToJson(const std::vector<uint8_t>& bytes);
// Whether the bytes start like a scene file.
bool LooksLikeSceneFile(const std::vector<uint8_t>& bytes);
// The geometry files a (valid) scene source names, with the pointer of each name.
std::vector<std::pair<std::string, std::string>> SceneGeometryNames(const Json& source);

}  // namespace stagewright
