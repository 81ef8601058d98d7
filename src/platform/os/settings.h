#pragma once
// The settings store that stands in for the registry: an INI file at
// $XDG_CONFIG_HOME/Tamberlyn/Stagewright.ini (default ~/.config), one section per key
// path, values stored with their type (DWORD or binary). A file that cannot be read, or a
// value that is malformed, reads as missing; a damaged line is skipped and kept as it
// stands when the file is written again.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace os {

enum class ValueType : uint32_t { String = 1, Binary = 3, Dword = 4 };

struct SettingValue {
  ValueType type = ValueType::Binary;
  std::vector<uint8_t> data;
};

std::filesystem::path SettingsFilePath();

class SettingsKey {
 public:
  // Opens an existing key for reading; nullopt when the file or the section is missing.
  static std::optional<SettingsKey> Open(std::string_view path);
  // Opens the key for writing, creating it when needed.
  static SettingsKey Create(std::string_view path);

  std::optional<SettingValue> Query(std::string_view name) const;
  // Copies the value into data when it has exactly size bytes; false otherwise.
  bool QueryBytes(std::string_view name, void* data, size_t size) const;
  // Writes the whole file at once; false when it cannot be written.
  bool Set(std::string_view name, ValueType type, const void* data, size_t size);
  bool SetDword(std::string_view name, uint32_t value);

 private:
  explicit SettingsKey(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace os
