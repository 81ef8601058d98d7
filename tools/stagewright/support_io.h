#pragma once
// Whole-file reading and writing for stagewright's commands.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace stagewright {

// Both throw std::runtime_error naming the file on failure.
std::vector<uint8_t> ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// ASCII lower case: data-file names are matched the way the player's table stores them.
std::string Lower(std::string text);

}  // namespace stagewright
