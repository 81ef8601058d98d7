#pragma once
// A data-file table holding exactly the given files, read the way the player reads its
// own: through a stored archive packed onto a stand-in player.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "datastore/data_files.h"
#include "datastore/rar_writer.h"
#include "support/rar_fixtures.h"

namespace testsupport {

inline std::unique_ptr<DataFiles> MakeFiles(const std::map<std::string, std::vector<uint8_t>>& files) {
  datastore::RarWriter writer;
  for (const auto& [name, bytes] : files) writer.AddFile(name, bytes);
  TempDir dir;
  const auto path = dir / "player";
  WriteBytes(path, PackedPlayer(writer.Finish()));
  auto table = std::make_unique<DataFiles>();
  table->ReadArchive("", path);
  return table;
}

}  // namespace testsupport
