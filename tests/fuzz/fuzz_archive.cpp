// The packed player's tail: the input is a RAR archive; it is scrambled and appended with its
// trailer to a stand-in executable, and the player's DataFiles reads it from that file
// (block walk, stored entries, decompression through the unscrambling stream).
#include <cstdint>
#include <vector>

#include "datastore/data_files.h"
#include "datastore/rar_writer.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> file = {'\x7F', 'E', 'L', 'F'};  // the program the archive follows
  const std::vector<uint8_t> tail = datastore::MakeArchiveTail(std::vector<uint8_t>(data, data + size));
  file.insert(file.end(), tail.begin(), tail.end());
  const std::string path = fuzz::WriteTempFile(file.data(), file.size(), ".exe");
  DataFiles files;
  FUZZ_EXPECT_REFUSAL(files.ReadArchive("demo", path));
  return 0;
}
