#pragma once
// The data store's error messages; they are thrown as constant strings.

namespace datastore {

inline constexpr const char* kDataFileCorrupt = "Data file is corrupt";
inline constexpr const char* kUnsupportedSettings = "Unsupported archive settings";
inline constexpr const char* kUnsupportedMethod = "Unsupported compression method";
inline constexpr const char* kDamagedData = "Damaged data";

}  // namespace datastore
