#pragma once
// Ordered text records: the length-prefixed key-value form every parameter file uses.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class KeyValueRecord {
 public:
  KeyValueRecord() = default;
  explicit KeyValueRecord(const std::string& text) { Parse(text.data(), text.size()); }
  explicit KeyValueRecord(const std::vector<uint8_t>& bytes) {
    Parse(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }

  // Replaces the entries by those read from the text. Never fails: malformed text
  // yields the entries read before the defect. Returns where reading stopped at a defect
  // (a length that does not start with a digit, is negative or runs past the end), or length when the
  // whole text was read (checking tools report the damage).
  size_t Parse(const char* bytes, size_t length);
  std::string Serialize() const;

  // The value, or a shared empty string when the key is missing.
  const std::string& Get(const std::string& key) const;
  bool Has(const std::string& key) const { return entries_.count(key) != 0; }
  // Leading whitespace of the key and value is dropped, and either ends at a zero byte: the
  // text form reads them back that way, so Serialize then Parse gives the same record.
  void Set(const std::string& key, const std::string& value);
  // Get of the decimal text of the index, for lists.
  const std::string& GetAt(int index) const;
  // Every key in order; keys is emptied first.
  void Keys(std::vector<std::string>& keys) const;

  // n bytes as upper-case hexadecimal text, two digits per byte in memory order.
  void SetBytes(const std::string& key, const void* address, size_t n);
  // Fills n bytes from such text; all zeros when the value is not exactly 2n long.
  void GetBytes(const std::string& key, void* address, size_t n) const;

  size_t size() const { return entries_.size(); }

 private:
  std::map<std::string, std::string> entries_;
};

// Base of the record classes that write themselves to the text form and read
// themselves back from it.
class SELFPACKING {
 public:
  virtual ~SELFPACKING() = default;
  virtual std::string Pack() const { return std::string(); }
  virtual void Unpack(const std::string& text) { (void)text; }
};
