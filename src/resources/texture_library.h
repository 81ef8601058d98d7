#pragma once
// Every image of the demo as a managed texture, looked up by file name, plus the entries
// "<Target 1>" to "<Target 4>" that stand for the off-screen render targets.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "datastore/key_value_record.h"
#include "platform/d3dx/texture.h"
#include "platform/gfx/device.h"

class DataFiles;
class ProgressSink;

class TEXTUREPARAMS : public SELFPACKING {
 public:
  std::string Pack() const override;
  // A record whose "Type" is not "Texture" reads as an empty name and zero options.
  void Unpack(const std::string& text) override;

  std::string filename;
  int32_t mipmaps = 0;            // non-zero: full mip chain
  int32_t color_key = 0;          // RGB made transparent when testing_threshold > 0
  int32_t testing_threshold = 0;  // 0: no colour key and no alpha test; else the alpha reference
  int32_t texture_format = 0;     // 0 colour, 1 colour + alpha, 2 luminance, 3 luminance + alpha, 4 bump du/dv
  int32_t compression = 0;        // non-zero: block compression where the format allows it
};

// One library entry.
struct Texture {
  gfx::Ref<gfx::Texture> texture;  // null after a load failure, or for a missing render target
  TEXTUREPARAMS params;
  int index = 0;                   // render target i: i - 1; file textures 4, 5, ... in list order
  uint32_t width = 0, height = 0;  // level-0 size, or a render target's viewport size
};

class TextureLibrary {
 public:
  // Loads every texture "textures.bin" lists (showing progress), then adds the render-target
  // entries. A listed file missing from the table throws "Cannot open texture file \"name\"".
  TextureLibrary(DataFiles& files, ProgressSink* progress);
  ~TextureLibrary();
  TextureLibrary(const TextureLibrary&) = delete;
  TextureLibrary& operator=(const TextureLibrary&) = delete;

  static TextureLibrary* Instance();
  static TextureLibrary* CreateInstance(DataFiles& files, ProgressSink* progress);
  // Drops the library, or the preparation started ahead when no library was made.
  static void DestroyInstance();
  // Starts what CreateInstance would start first, once the device is open and before the
  // library is made: the listed files taken from the table and prepared on worker threads.
  // `readBefore`: the files (lower-case names) start-up still reads before the library; a
  // list naming one of them starts nothing ahead, so that each file reaches the same
  // reader. What stops it comes out at CreateInstance.
  static void PrepareAhead(DataFiles& files, const std::vector<std::string>& readBefore);

  // Exact, case-sensitive; names beginning with "<" are render-target entries.
  Texture* FindTexture(const std::string& name) const;
  // Sets the entry's texture on the stage with the entry's alpha test (none without a texture).
  void BindWithAlphaTest(uint32_t stage, const Texture* entry) const;
  // Points the entry of render target i (1 to 4) at the target's current texture and viewport size.
  void RefreshTargetTexture(int i);

  size_t FileTextureCount() const { return files_.size(); }

  // The texture format for the given options and the device's format support.
  static gfx::Format ChooseFormat(const TEXTUREPARAMS& params);
  // The texture creation's options for an entry.
  static d3dx::TextureOptions Options(const TEXTUREPARAMS& params);

 private:
  void Load(Texture& entry, const d3dx::PreparedTexture& prepared);

  std::map<std::string, std::unique_ptr<Texture>> files_;
  std::map<std::string, std::unique_ptr<Texture>> targets_;
  int nextIndex_ = 4;
};
