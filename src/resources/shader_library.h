#pragma once
// The programmable shaders of the demo, created once from the binaries "shaders.bin" lists
// and looked up by file name.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class DataFiles;

struct ShaderEntry {
  int isPixel = 0;
  uint32_t handle = 0;
  std::vector<uint32_t> constants;  // declaration tokens from the list (vertex shaders only)
  std::string group;                // the data-file table's archive name at load time
};

class ShaderLibrary {
 public:
  // Shaders whose file is missing, short or rejected by the device are left out silently.
  explicit ShaderLibrary(DataFiles& files);
  ~ShaderLibrary();
  ShaderLibrary(const ShaderLibrary&) = delete;
  ShaderLibrary& operator=(const ShaderLibrary&) = delete;

  static ShaderLibrary* Instance();
  static ShaderLibrary* CreateInstance(DataFiles& files);
  static void DestroyInstance();

  // The shader's handle, or 0 when the name is not in the library.
  uint32_t FindShader(const std::string& name) const;
  size_t Count() const { return shaders_.size(); }
  // The stored entry, or nullptr when the name is not in the library.
  const ShaderEntry* FindEntry(const std::string& name) const;

  // A name such as "skin.3.vso": a dot, then a digit 1 to 4, then four more characters.
  static bool IsSkinnedName(const std::string& name);
  // The list's tokens followed by the stream layout of the plain or skinned vertex.
  static std::vector<uint32_t> Declaration(const std::string& name, const std::vector<uint32_t>& constants);

 private:
  std::map<std::string, ShaderEntry> shaders_;
};
