#include "datastore/key_value_record.h"

#include <cstdio>
#include <cstring>

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The text up to its first zero byte: values are kept as zero-terminated strings.
std::string UpToZero(const char* p, size_t n) {
  const void* zero = std::memchr(p, 0, n);
  return std::string(p, zero ? static_cast<const char*>(zero) - p : n);
}

// A decimal length the way "%d" reads it: optional sign, then digits; 0 when there is
// no number. Then skips the rest of the token and the blanks after it.
// Returns -1 for a negative length, which no writer produces.
int64_t ReadLength(const char*& p, const char* end) {
  const char* q = p;
  bool negative = false;
  if (q < end && (*q == '+' || *q == '-')) negative = *q++ == '-';
  int64_t value = 0;
  bool digits = false;
  while (q < end && *q >= '0' && *q <= '9') {
    digits = true;
    if (value <= (int64_t(1) << 40)) value = value * 10 + (*q - '0');
    ++q;
  }
  while (p < end && !IsSpace(*p)) ++p;
  while (p < end && IsSpace(*p)) ++p;
  if (!digits) return 0;
  return negative ? (value == 0 ? 0 : -1) : value;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

size_t KeyValueRecord::Parse(const char* bytes, size_t length) {
  entries_.clear();
  const char* p = bytes;
  const char* end = bytes + length;
  size_t defect = length;
  // The first defect only: reading goes on past a length without digits, as it always has.
  auto mark = [&](const char* at) {
    if (defect == length) defect = static_cast<size_t>(at - bytes);
  };
  while (p < end) {
    while (p < end && IsSpace(*p)) ++p;
    if (p >= end) break;
    const char* keyAt = p;
    if (*p < '0' || *p > '9') mark(keyAt);
    const int64_t keyLength = ReadLength(p, end);
    if (keyLength < 0 || keyLength > end - p) {
      mark(keyAt);
      break;
    }
    std::string key = UpToZero(p, static_cast<size_t>(keyLength));
    p += keyLength;
    while (p < end && IsSpace(*p)) ++p;
    const char* valueAt = p;
    if (p >= end || *p < '0' || *p > '9') mark(valueAt);
    const int64_t valueLength = p < end ? ReadLength(p, end) : 0;
    if (valueLength < 0 || valueLength > end - p) {
      mark(valueAt);
      break;
    }
    entries_[std::move(key)] = UpToZero(p, static_cast<size_t>(valueLength));
    p += valueLength;
  }
  return defect;
}

std::string KeyValueRecord::Serialize() const {
  std::string text;
  for (const auto& [key, value] : entries_) {
    text += std::to_string(key.size());
    text += ' ';
    text += key;
    text += ' ';
    text += std::to_string(value.size());
    text += ' ';
    text += value;
    text += "\r\n";
  }
  return text;
}

const std::string& KeyValueRecord::Get(const std::string& key) const {
  static const std::string empty;
  auto found = entries_.find(key);
  return found == entries_.end() ? empty : found->second;
}

namespace {

// The text form cannot carry leading whitespace (the reader's separator skip eats it and then
// misreads the rest), so keys and values are kept as they will read back: without it.
std::string Storable(const std::string& text) {
  size_t start = 0;
  while (start < text.size() && IsSpace(text[start])) ++start;
  return UpToZero(text.data() + start, text.size() - start);
}

}  // namespace

void KeyValueRecord::Set(const std::string& key, const std::string& value) {
  entries_[Storable(key)] = Storable(value);
}

const std::string& KeyValueRecord::GetAt(int index) const { return Get(std::to_string(index)); }

void KeyValueRecord::Keys(std::vector<std::string>& keys) const {
  keys.clear();
  for (const auto& entry : entries_) keys.push_back(entry.first);
}

void KeyValueRecord::SetBytes(const std::string& key, const void* address, size_t n) {
  static const char kDigits[] = "0123456789ABCDEF";
  const auto* bytes = static_cast<const uint8_t*>(address);
  std::string value(2 * n, '0');
  for (size_t i = 0; i < n; ++i) {
    value[2 * i] = kDigits[bytes[i] >> 4];
    value[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  Set(key, value);
}

void KeyValueRecord::GetBytes(const std::string& key, void* address, size_t n) const {
  if (n == 0) return;
  auto* bytes = static_cast<uint8_t*>(address);
  std::memset(bytes, 0, n);
  const std::string& value = Get(key);
  if (value.size() != 2 * n) return;
  for (size_t i = 0; i < n; ++i) {
    const int high = HexDigit(value[2 * i]);
    if (high < 0) continue;
    const int low = HexDigit(value[2 * i + 1]);
    bytes[i] = static_cast<uint8_t>(low < 0 ? high : high * 16 + low);
  }
}
