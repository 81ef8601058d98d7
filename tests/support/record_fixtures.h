#pragma once
// Writing key-value record text for test fixtures, independently of KeyValueRecord, so
// that loader tests show the exact bytes of their data files.
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace testsupport {

using RecordEntries = std::vector<std::pair<std::string, std::string>>;

// The entries in the order given (sort them yourself where order matters):
// "<key length> <key> <value length> <value>\r\n" each.
inline std::string RecordText(const RecordEntries& entries) {
  std::string text;
  for (const auto& [key, value] : entries) {
    text += std::to_string(key.size()) + " " + key + " " + std::to_string(value.size()) + " " + value + "\r\n";
  }
  return text;
}

// A numeric field as stored: each byte in memory order as two upper-case hex digits.
template <typename T>
std::string HexBytes(const T& value) {
  static_assert(std::is_trivially_copyable_v<T>);
  unsigned char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  std::string text;
  char pair[3];
  for (unsigned char b : bytes) {
    std::snprintf(pair, sizeof pair, "%02X", b);
    text += pair;
  }
  return text;
}

// A list record: "Type" = kind and the elements under "0", "1", ... (keys in byte order,
// so "10" comes before "2").
inline std::string ListRecordText(const std::string& kind, const std::vector<std::string>& elements) {
  RecordEntries entries;
  for (size_t i = 0; i < elements.size(); ++i) entries.emplace_back(std::to_string(i), elements[i]);
  entries.emplace_back("Type", kind);
  std::sort(entries.begin(), entries.end());
  return RecordText(entries);
}

}  // namespace testsupport
