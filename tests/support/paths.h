#pragma once
// Where tests find material outside the repository.
#include <filesystem>
#include <optional>

namespace testsupport {

// ../shared beside the repository (CORVALITH_SHARED_DIR), or nullopt when absent:
// tests that use it skip then.
std::optional<std::filesystem::path> SharedDir();

// The build folder (CORVALITH_BINARY_DIR), where the built programs are.
std::filesystem::path BinaryDir();

}  // namespace testsupport
