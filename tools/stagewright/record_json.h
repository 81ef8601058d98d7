#pragma once
// The JSON form of the player's record files (targets.bin, textures.bin, shaders.bin,
// scenes.bin): one schema per record kind maps each key onto a JSON field of one type, so
// that the same table drives both directions.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace stagewright {

using Json = nlohmann::ordered_json;

// A mistake in a source: where (a JSON pointer such as "/3/mipmaps", or "line N") and
// what was expected.
class PlaceError : public std::runtime_error {
 public:
  PlaceError(std::string place, const std::string& message)
      : std::runtime_error(place + ": " + message), place_(std::move(place)) {}
  const std::string& place() const { return place_; }

 private:
  std::string place_;
};

enum class RecordFile { kTargets, kTextures, kShaders, kScenes };

// The record file of a data file name ("targets.bin", ...); false for any other name.
bool RecordFileOf(std::string_view dataName, RecordFile& kind);
// "targets.json", ... for "targets.bin", ...
const char* SourceNameOf(RecordFile kind);
const char* DataNameOf(RecordFile kind);

// Reads JSON text, refusing duplicate keys; throws PlaceError ("line N" or the pointer of
// the object holding a duplicate key).
Json ParseJson(std::string_view text);
// Two-space indented JSON; objects and arrays of plain values stay on one line.
std::string WriteJson(const Json& value);

// The record text of a source; throws PlaceError.
std::string JsonToRecord(RecordFile kind, const Json& source);
// The source of a record text; throws std::runtime_error when some part of the record has
// no JSON form (an unknown key, a number of the wrong width, a list with a gap, ...).
Json RecordToJson(RecordFile kind, std::string_view text);

// A 32-bit float (its bits) as the shortest decimal that reads back to the same bits;
// std::runtime_error for a value that is not a finite number.
Json FloatToJson(uint32_t bits, const std::string& at);
// The bits of a JSON number as a 32-bit float; PlaceError for anything else.
uint32_t JsonToFloatBits(const Json& value, const std::string& at);
// An integer from low to high; PlaceError otherwise.
int64_t JsonToInteger(const Json& value, const std::string& at, int64_t low, int64_t high);
// "an integer", "text", ...: what a JSON value is, for messages.
std::string JsonTypeName(const Json& value);
// A JSON pointer one step below at.
std::string JsonChild(const std::string& at, const std::string& key);
std::string JsonChild(const std::string& at, size_t index);

// The data files a (valid) source names, with the pointer of each name: textures and
// shader binaries, scene files.
std::vector<std::pair<std::string, std::string>> ListedFiles(RecordFile kind, const Json& source);

}  // namespace stagewright
