#pragma once
// Whole-file reading and writing for stagewright's commands.
#include <cstdint>
#include <filesystem>
#include <vector>

namespace stagewright {

// Both throw std::runtime_error naming the file on failure.
std::vector<uint8_t> ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

}  // namespace stagewright
