#include "platform/os/settings.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace os {
namespace {

// One value line as written in the file: name=dword:0000002a or name=hex:01,ff or name=str:text.
// A line that is no value (a comment, or one damaged by hand) has an empty name and is
// kept in value as it stands, so that saving does not throw it away.
struct Entry {
  std::string name;
  std::string value;
};

// header is the line that opened the section as it stands: "[name]", or a damaged header
// (then the section is no key and only carries its lines through a save), or empty for
// the lines before the first header.
struct Section {
  std::string name;
  std::string header;
  std::vector<Entry> entries;
  bool valid = true;
};

using Document = std::vector<Section>;

// Key paths and value names are case-insensitive, as in the registry.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// A damaged line costs only itself: it is skipped when values are looked up and the rest
// of the file reads as usual. Values under a damaged header belong to no key.
Document ReadDocument(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  Document doc;
  auto keep = [&doc](std::string_view text) {
    if (doc.empty()) doc.push_back({"", "", {}, false});
    doc.back().entries.push_back({"", std::string(text)});
  };
  std::string line;
  while (std::getline(in, line)) {
    std::string_view text = Trim(line);
    if (text.empty()) continue;
    if (text.front() == ';' || text.front() == '#') {
      keep(text);
      continue;
    }
    if (text.front() == '[') {
      const bool valid = text.back() == ']' && text.size() >= 3;
      doc.push_back({valid ? std::string(text.substr(1, text.size() - 2)) : "", std::string(text), {}, valid});
      continue;
    }
    const size_t eq = text.find('=');
    const std::string_view name = eq == std::string_view::npos ? "" : Trim(text.substr(0, eq));
    if (name.empty() || doc.empty() || !doc.back().valid) {
      keep(text);
      continue;
    }
    doc.back().entries.push_back({std::string(name), std::string(Trim(text.substr(eq + 1)))});
  }
  return doc;
}

Section* FindSection(Document& doc, std::string_view name) {
  for (Section& s : doc)
    if (s.valid && SameName(s.name, name)) return &s;
  return nullptr;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<SettingValue> Decode(std::string_view text) {
  SettingValue value;
  if (text.starts_with("dword:")) {
    text.remove_prefix(6);
    if (text.size() != 8) return std::nullopt;
    uint32_t v = 0;
    for (char c : text) {
      int d = HexDigit(c);
      if (d < 0) return std::nullopt;
      v = v << 4 | static_cast<uint32_t>(d);
    }
    value.type = ValueType::Dword;
    for (int i = 0; i < 4; ++i) value.data.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return value;
  }
  if (text.starts_with("hex:")) {
    text.remove_prefix(4);
    value.type = ValueType::Binary;
    while (!text.empty()) {
      if (text.size() < 2) return std::nullopt;
      int hi = HexDigit(text[0]), lo = HexDigit(text[1]);
      if (hi < 0 || lo < 0) return std::nullopt;
      value.data.push_back(static_cast<uint8_t>(hi << 4 | lo));
      text.remove_prefix(2);
      if (!text.empty()) {
        if (text.front() != ',') return std::nullopt;
        text.remove_prefix(1);
      }
    }
    return value;
  }
  if (text.starts_with("str:")) {
    text.remove_prefix(4);
    value.type = ValueType::String;
    value.data.assign(text.begin(), text.end());
    return value;
  }
  return std::nullopt;
}

std::string Encode(ValueType type, const uint8_t* data, size_t size) {
  char buffer[16];
  if (type == ValueType::Dword && size == 4) {
    uint32_t v = data[0] | data[1] << 8 | data[2] << 16 | static_cast<uint32_t>(data[3]) << 24;
    std::snprintf(buffer, sizeof buffer, "%08x", v);
    return std::string("dword:") + buffer;
  }
  if (type == ValueType::String && std::none_of(data, data + size, [](uint8_t c) { return c == '\n' || c == '\r'; }))
    return "str:" + std::string(reinterpret_cast<const char*>(data), size);
  std::string text = "hex:";
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(buffer, sizeof buffer, i ? ",%02x" : "%02x", data[i]);
    text += buffer;
  }
  return text;
}

}  // namespace

std::filesystem::path SettingsFilePath() {
  std::filesystem::path base;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path(home) / ".config";
  } else {
    base = ".config";
  }
  return base / "Tamberlyn" / "Stagewright.ini";
}

std::optional<SettingsKey> SettingsKey::Open(std::string_view path) {
  Document doc = ReadDocument(SettingsFilePath());
  if (!FindSection(doc, path)) return std::nullopt;
  return SettingsKey(std::string(path));
}

SettingsKey SettingsKey::Create(std::string_view path) { return SettingsKey(std::string(path)); }

std::optional<SettingValue> SettingsKey::Query(std::string_view name) const {
  Document doc = ReadDocument(SettingsFilePath());
  Section* section = FindSection(doc, path_);
  if (!section) return std::nullopt;
  for (const Entry& e : section->entries)
    if (!e.name.empty() && SameName(e.name, name)) return Decode(e.value);
  return std::nullopt;
}

bool SettingsKey::QueryBytes(std::string_view name, void* data, size_t size) const {
  std::optional<SettingValue> value = Query(name);
  if (!value || value->data.size() != size) return false;
  std::copy(value->data.begin(), value->data.end(), static_cast<uint8_t*>(data));
  return true;
}

bool SettingsKey::Set(std::string_view name, ValueType type, const void* data, size_t size) {
  std::filesystem::path path = SettingsFilePath();
  Document doc = ReadDocument(path);
  Section* section = FindSection(doc, path_);
  if (!section) {
    doc.push_back({path_, "[" + path_ + "]", {}, true});
    section = &doc.back();
  }
  std::string encoded = Encode(type, static_cast<const uint8_t*>(data), size);
  auto it = std::find_if(section->entries.begin(), section->entries.end(),
                         [&](const Entry& e) { return !e.name.empty() && SameName(e.name, name); });
  if (it != section->entries.end()) it->value = encoded;
  else section->entries.push_back({std::string(name), encoded});

  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  // Write beside the file and rename, so a crash never leaves half a settings file.
  std::filesystem::path temp = path;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    for (const Section& s : doc) {
      if (!s.header.empty()) out << s.header << '\n';
      for (const Entry& e : s.entries) out << (e.name.empty() ? e.value : e.name + '=' + e.value) << '\n';
      out << '\n';
    }
    if (!out.flush()) return false;
  }
  std::filesystem::rename(temp, path, ec);
  return !ec;
}

bool SettingsKey::SetDword(std::string_view name, uint32_t value) {
  uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
                      static_cast<uint8_t>(value >> 24)};
  return Set(name, ValueType::Dword, bytes, 4);
}

}  // namespace os
