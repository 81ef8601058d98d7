/*
 * Reads a list record from the data files, turns each shader binary it names into a device shader
 * and keeps the handles in a map keyed by file name. The constructor does all the loading, so
 * gDevice, gDisplaySetup and the data files must be ready before CreateInstance. A bad item is
 * skipped without stopping the rest. Lookups afterwards just read the map, and the destructor
 * hands the handles back to the device.
 */
#include "resources/shader_library.h"

#include <cstring>

#include "datastore/data_files.h"
#include "datastore/key_value_record.h"
#include "display/display_setup.h"
#include "platform/gfx/device.h"

namespace {

ShaderLibrary* g_shaderLibrary = nullptr;

// Vertex declaration tokens: stream 0, then register and type per input, then the end.
constexpr uint32_t kStream0 = 0x20000000u;
// Elements are packed in declaration order, so the order of these tokens fixes the byte offsets:
// 12 + 12 + 8 = 32 bytes for a plain vertex, 44 with the three blend weights.
constexpr uint32_t kPosition = 0x40020000u;     // v0 FLOAT3
constexpr uint32_t kBlendWeights = 0x40020001u; // v1 FLOAT3
constexpr uint32_t kNormal = 0x40020003u;       // v3 FLOAT3
constexpr uint32_t kTexCoord = 0x40010007u;     // v7 FLOAT2
constexpr uint32_t kEnd = 0xFFFFFFFFu;

void DeleteShader(const ShaderEntry& entry) {
  if (!gDevice) return;
  if (entry.isPixel)
    gDevice->DeletePixelShader(entry.handle);
  else
    gDevice->DeleteVertexShader(entry.handle);
}

}  // namespace

ShaderLibrary* ShaderLibrary::Instance() { return g_shaderLibrary; }

// A second call returns the existing library and ignores its argument.
ShaderLibrary* ShaderLibrary::CreateInstance(DataFiles& files) {
  if (!g_shaderLibrary) g_shaderLibrary = new ShaderLibrary(files);
  return g_shaderLibrary;
}

void ShaderLibrary::DestroyInstance() {
  delete g_shaderLibrary;
  g_shaderLibrary = nullptr;
}

bool ShaderLibrary::IsSkinnedName(const std::string& name) {
  const size_t n = name.size();
  // For "skin.3.vso" n is 10, so the dot is at index 4 and the digit at 5. Requiring n > 6 keeps
  // the index in range and demands a character before the dot.
  return n > 6 && name[n - 6] == '.' && name[n - 5] >= '1' && name[n - 5] <= '4';
}

std::vector<uint32_t> ShaderLibrary::Declaration(const std::string& name, const std::vector<uint32_t>& constants) {
  std::vector<uint32_t> declaration = constants;
  if (IsSkinnedName(name))
    declaration.insert(declaration.end(), {kStream0, kPosition, kBlendWeights, kNormal, kTexCoord, kEnd});
  else
    declaration.insert(declaration.end(), {kStream0, kPosition, kNormal, kTexCoord, kEnd});
  return declaration;
}

ShaderLibrary::ShaderLibrary(DataFiles& files) {
  std::vector<uint8_t> listBytes;
  files.Take("shaders.bin", listBytes);
  const KeyValueRecord list(listBytes);
  if (list.Get("Type") != "ShaderList") return;

  for (int i = 0;; ++i) {
    const std::string& value = list.GetAt(i);
    // The first empty value ends the list.
    if (value.empty()) break;
    const KeyValueRecord item(value);
    const std::string filename = item.Get("filename");
    uint8_t isPixel = 0;
    item.GetBytes("b_pixel", &isPixel, 1);
    uint16_t count = 0;
    item.GetBytes("num_constants", &count, 2);
    std::vector<uint32_t> constants(count);
    if (count) item.GetBytes("constants", constants.data(), constants.size() * 4);

    std::vector<uint8_t> bytes;
    if (!files.Take(filename, bytes) || bytes.size() < 4) continue;
    // The device reads whole tokens: a trailing partial token is padded with zero bytes.
    std::vector<uint32_t> function((bytes.size() + 3) / 4, 0);
    // Ten bytes give three tokens, the last two bytes of which stay zero.
    std::memcpy(function.data(), bytes.data(), bytes.size());
    // The device reads up to the end token without a length: a truncated or malformed file
    // must be refused here, before it reads past the buffer.
    if (!gfx::ValidateShaderFunction(function.data(), function.size())) continue;

    ShaderEntry entry;
    entry.isPixel = isPixel != 0;
    entry.group = files.archiveName();
    gfx::Result r;
    if (entry.isPixel) {
      r = gDevice->CreatePixelShader(function.data(), &entry.handle);
    } else {
      entry.constants = constants;
      const std::vector<uint32_t> declaration = Declaration(filename, constants);
      DisplaySetup& display = *gDisplaySetup;
      // A nonzero usage is also noted per vertex format; skinned shaders set both blend fields,
      // whatever their digit.
      const uint32_t usage = display.shaderVP;
      if (usage) {
        if (IsSkinnedName(filename))
          display.blend2VP = display.blend4VP = usage;
        else
          display.plainVP = usage;
      }
      r = gDevice->CreateVertexShader(declaration.data(), function.data(), &entry.handle, usage);
    }
    if (gfx::Failed(r)) continue;
    // When a name is listed twice the later shader wins. The old one is deleted after its
    // successor exists, so a failed creation leaves the earlier entry working.
    auto [slot, inserted] = shaders_.try_emplace(filename);
    if (!inserted) DeleteShader(slot->second);
    slot->second = std::move(entry);
  }
}

ShaderLibrary::~ShaderLibrary() {
  // Covers a library deleted directly rather than through DestroyInstance, so Instance() doesn't
  // return a dangling pointer.
  if (g_shaderLibrary == this) g_shaderLibrary = nullptr;
  for (const auto& [name, entry] : shaders_) DeleteShader(entry);
}

uint32_t ShaderLibrary::FindShader(const std::string& name) const {
  const auto found = shaders_.find(name);
  return found == shaders_.end() ? 0 : found->second.handle;
}

const ShaderEntry* ShaderLibrary::FindEntry(const std::string& name) const {
  const auto found = shaders_.find(name);
  return found == shaders_.end() ? nullptr : &found->second;
}
