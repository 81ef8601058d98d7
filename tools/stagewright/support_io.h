#pragma once
// Whole-file reading and writing for stagewright's commands.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

class DataFiles;

namespace stagewright {

// Both throw std::runtime_error naming the file on failure.
std::vector<uint8_t> ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// ASCII lower case: data-file names are matched the way the player's table stores them.
std::string Lower(std::string text);

// For the commands that unpack a packed player into a new folder: reads the player's data
// files into data and checks that dir is new or an empty folder. Returns 0, or the exit code
// to end with after printing the message.
int ReadPlayerForNewFolder(const std::string& player, const std::filesystem::path& dir, DataFiles& data);

}  // namespace stagewright
