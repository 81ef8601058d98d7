/*
 * Moves whole files between disk and byte vectors and turns stream failures into exceptions that
 * name the path, while the check for unpacking commands reports through an exit code instead.
 */
#include "support_io.h"

#include <cctype>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "command.h"
#include "datastore/data_files.h"

namespace stagewright {

int ReadPlayerForNewFolder(const std::string& player, const std::filesystem::path& dir, DataFiles& data) {
  try {
    data.ReadArchive("", std::filesystem::path(player));
  } catch (...) {
    return Fail(player + ": " + ErrorText(std::current_exception()));
  }
  // A missing path passes. The folder test comes before the emptiness test because is_empty is
  // also true for a file of zero bytes.
  if (std::filesystem::exists(dir) && (!std::filesystem::is_directory(dir) || !std::filesystem::is_empty(dir)))
    return Fail(dir.string() + ": exists and is not an empty folder");
  return 0;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
  if (in.bad()) throw std::runtime_error("cannot read " + path.string());
  return bytes;
}

void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffered bytes, so a write that fails only at the end is still seen by the
  // test below.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace stagewright
