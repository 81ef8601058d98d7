// Textures from image files held in memory (PNG, JPEG, BMP, TGA, DDS), loaded by the texture
// library from a one-entry "textures.bin" as the player does, on the headless device. The
// first byte gives the list entry's options (mip chain, colour key, format, compression);
// the rest is the image file.
#include <cstdint>
#include <vector>

#include "datastore/data_files.h"
#include "datastore/key_value_record.h"
#include "fuzz_support.h"
#include "resources/target.h"
#include "resources/texture_library.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool targets = [] {
    fuzz::SharedDevice();
    DataFiles none;
    Target::CreateInstance(none);
    return true;
  }();
  (void)targets;
  if (size == 0) return 0;
  const uint8_t options = data[0];
  TEXTUREPARAMS params;
  params.filename = "fuzz.img";
  params.mipmaps = options & 1;
  params.testing_threshold = (options & 2) ? 0x80 : 0;
  params.color_key = 0x00FF00FF;
  params.texture_format = (options >> 2) % 5;
  params.compression = (options >> 5) & 1;
  KeyValueRecord list;
  list.Set("Type", "TextureList");
  list.Set("0", params.Pack());
  const std::string text = list.Serialize();
  DataFiles files;
  files.Add("textures.bin", std::vector<uint8_t>(text.begin(), text.end()));
  files.Add("fuzz.img", std::vector<uint8_t>(data + 1, data + size));
  FUZZ_EXPECT_REFUSAL(TextureLibrary library(files, nullptr));
  return 0;
}
