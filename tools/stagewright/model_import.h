#pragma once
// Brings a model made in another tool (glTF 2.0, OBJ, 3DS, DirectX .x and whatever else the
// Open Asset Import Library reads) into a demo source folder: a scene source, one mesh
// source per mesh (or part of one), the textures it names and entries in scenes.json and
// textures.json. Coordinates become the player's: left-handed, y up, row vectors.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "child_process.h"

namespace stagewright {

struct ImportOptions {
  std::filesystem::path model;
  std::filesystem::path folder;
  std::string scene;          // scene name without ".scn"; empty: the model's file name
  float scale = 1.0f;         // applied to every length
  char up = 'y';              // the model's up axis: 'y' or 'z'
  int level = 0;              // subdivision level stored in every geometry
  double fps = 30.0;          // key frames per second where the model does not say
  ChildLimits limits;         // for the reading and converting, done in a child process
};

struct ImportResult {
  std::string sceneFile;                                // "NAME.scn"
  std::map<std::string, std::vector<uint8_t>> files;   // by name, to write into the folder
  std::vector<std::string> warnings;                   // what was left out or changed
  std::string overview;                                 // where the overview camera looks from
  size_t meshes = 0, triangles = 0, objects = 0;        // what the scene holds
};

// Reads the model and works out every file of the folder (scenes.json and textures.json
// merged with the folder's own). The import library reads the model in a child process
// under options.limits, which converts it too and sends back the result; a crash, loop or
// exhaustion there ends as a message. Throws std::runtime_error with one clear message for a
// model that cannot be read or is damaged, and for names the folder already holds.
ImportResult ImportModel(const ImportOptions& options);

// The reading and converting as the child runs it, in this process: for fuzzing and tests.
// It does not look at the folder's own files beyond scenes.json and textures.json.
ImportResult ConvertModel(const ImportOptions& options);

// The result as the child sends it, and the parent's reading of it, which trusts nothing:
// it throws std::runtime_error for anything but a whole, well-formed result whose every
// file name is a plain name, and escapes control characters in the warnings.
std::vector<uint8_t> EncodeImportResult(const ImportResult& result);
ImportResult DecodeImportResult(const std::vector<uint8_t>& bytes);

// A name that stays inside the folder it is written to: not empty, at most 255 bytes, no '/'
// and no control character, not starting with '.'.
bool IsPlainFileName(const std::string& name);

// Writes the files of an import into its folder (created when missing): each under a
// temporary name first, then renamed, so that a failure leaves no file half written. An
// output name that is a symbolic link, folder or special file stops it before any write.
void WriteImport(const ImportOptions& options, const ImportResult& result);

}  // namespace stagewright
