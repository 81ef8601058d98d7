// Key-value records: every parameter file's text form. Whatever parses must come back
// unchanged through Serialize and Parse.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "datastore/key_value_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  KeyValueRecord record;
  const size_t stop = record.Parse(reinterpret_cast<const char*>(data), size);
  if (stop > size) std::abort();
  const std::string text = record.Serialize();
  KeyValueRecord again(text);
  std::vector<std::string> keys, keysAgain;
  record.Keys(keys);
  again.Keys(keysAgain);
  if (keys != keysAgain) std::abort();
  for (const std::string& key : keys)
    if (record.Get(key) != again.Get(key)) std::abort();
  if (again.Serialize() != text) std::abort();
  return 0;
}
