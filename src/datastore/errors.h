#pragma once
// The data store's error messages; they are thrown as constant strings.
#include <stdexcept>
#include <string>

namespace datastore {

inline constexpr const char* kDataFileCorrupt = "Data file is corrupt";
inline constexpr const char* kUnsupportedSettings = "Unsupported archive settings";
inline constexpr const char* kUnsupportedMethod = "Unsupported compression method";
inline constexpr const char* kDamagedData = "Damaged data";

// "Data file is corrupt" for an archive refused on a limit: the player shows the message,
// the tools add the cause.
class CorruptWithCause : public std::runtime_error {
 public:
  explicit CorruptWithCause(std::string cause) : std::runtime_error(kDataFileCorrupt), cause_(std::move(cause)) {}
  const std::string& cause() const { return cause_; }

 private:
  std::string cause_;
};

}  // namespace datastore
