/*
 * Looks up test folders from environment variables: the shared one must exist as a directory,
 * while the build one falls back to the working directory.
 */
#include "support/paths.h"

#include <cstdlib>

namespace testsupport {

std::optional<std::filesystem::path> SharedDir() {
  const char* dir = std::getenv("CORVALITH_SHARED_DIR");
  if (!dir || !std::filesystem::is_directory(dir)) return std::nullopt;
  return std::filesystem::path(dir);
}

std::filesystem::path BinaryDir() {
  const char* dir = std::getenv("CORVALITH_BINARY_DIR");
  return dir ? std::filesystem::path(dir) : std::filesystem::current_path();
}

}  // namespace testsupport
