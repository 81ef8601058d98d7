#pragma once
// Textures from image files held in memory (PNG, JPEG, BMP, TGA through stb_image; DDS,
// uncompressed and DXT1/3/5, through our own reader), texture requirement checks and mip
// filtering, with D3DX 8's arguments and defaults.
#include <cstdint>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "platform/gfx/device.h"

namespace d3dx {

// "Use the default" for sizes, mip levels, formats and filters.
constexpr uint32_t D3DX_DEFAULT = 0xFFFFFFFFu;

constexpr uint32_t D3DX_FILTER_NONE = 1;
constexpr uint32_t D3DX_FILTER_POINT = 2;
constexpr uint32_t D3DX_FILTER_LINEAR = 3;
constexpr uint32_t D3DX_FILTER_TRIANGLE = 4;
constexpr uint32_t D3DX_FILTER_BOX = 5;
constexpr uint32_t D3DX_FILTER_DITHER = 0x80000;

enum ImageFileFormat : uint32_t {
  D3DXIFF_BMP = 0,
  D3DXIFF_JPG = 1,
  D3DXIFF_TGA = 2,
  D3DXIFF_PNG = 3,
  D3DXIFF_DDS = 4,
};

struct ImageInfo {
  uint32_t Width = 0, Height = 0, Depth = 1, MipLevels = 1;
  gfx::Format Format = gfx::D3DFMT_UNKNOWN;
  gfx::ResourceType ResourceType = gfx::D3DRTYPE_TEXTURE;
  ImageFileFormat ImageFileFormat_ = D3DXIFF_BMP;
};

// The most pixels an image file is decoded to, checked on its header before decoding: twice
// the largest texture the device takes (8192 x 8192), to which larger images are scaled down
// anyway. A decoded image is held twice while it is converted (4 bytes a pixel each), so
// this bounds one image at about 1 GiB.
inline constexpr uint64_t kMaxImagePixels = uint64_t{16384} * 8192;

// Size, levels and format of an image file without decoding its pixels.
gfx::Result GetImageInfoFromFileInMemory(const void* data, uint32_t size, ImageInfo* info);

// A managed texture of the file's size (rounded up to powers of two) and format with a full
// mip chain.
gfx::Result CreateTextureFromFileInMemory(gfx::Device* device, const void* data, uint32_t size,
                                          gfx::Texture** texture);

// An image file decoded to pixels but not yet made into a texture. Decoding needs no
// device, so it may run on any thread; CreateTextureFromDecodedImageEx then does on the
// device's thread what CreateTextureFromFileInMemoryEx does after decoding.
struct ImageData;
class DecodedImage {
 public:
  DecodedImage();
  ~DecodedImage();
  DecodedImage(DecodedImage&&) noexcept;
  DecodedImage& operator=(DecodedImage&&) noexcept;

  // Decodes the file; the bytes need to live only during the call. A failure to allocate
  // is kept and raised again by the texture creation, as decoding there would raise it.
  static DecodedImage Decode(const void* data, uint32_t size);

 private:
  friend struct TextureMaker;
  friend class PreparedTexture;
  gfx::Result result_;
  std::unique_ptr<ImageData> image_;  // null unless result_ is D3D_OK
  std::exception_ptr error_;
};

// CreateTextureFromFileInMemoryEx's arguments that shape a texture, with its defaults.
struct TextureOptions {
  uint32_t width = D3DX_DEFAULT, height = D3DX_DEFAULT, mipLevels = D3DX_DEFAULT, usage = 0;
  gfx::Format format = gfx::D3DFMT_UNKNOWN;
  gfx::Pool pool = gfx::D3DPOOL_MANAGED;
  uint32_t filter = D3DX_DEFAULT, mipFilter = D3DX_DEFAULT;
  gfx::Color colorKey = 0;
};

// What a device's texture requirements depend on, read once on the device's thread (or
// from the adapter before the device exists), so that textures of one usage can be planned
// on other threads.
struct TextureCaps {
  uint32_t textureCaps = 0, maxWidth = 0, maxHeight = 0, usage = 0;
  std::vector<std::pair<gfx::Format, bool>> formats;  // the colour formats read, and whether taken

  static TextureCaps Read(gfx::Device* device, uint32_t usage);
  // Empty (no format known) when the adapter does not answer.
  static TextureCaps Read(gfx::Direct3D* d3d, uint32_t adapter, gfx::DevType type, uint32_t usage);
};

// A decoded image's texture levels made ahead, on any thread: the size, level count and
// format planned from a caps snapshot, and the scaling, conversion, colour key, mip
// filtering and compression done. CreateTextureFromPreparedTexture then only creates the
// texture and copies the levels in. The image is kept: where the device's own plan differs
// from the snapshot's, or the levels could not be made ahead, they are made at creation,
// so the texture is always CreateTextureFromDecodedImageEx's.
class PreparedTexture {
 public:
  PreparedTexture();
  ~PreparedTexture();
  PreparedTexture(PreparedTexture&&) noexcept;
  PreparedTexture& operator=(PreparedTexture&&) noexcept;

  // caps null: nothing is made ahead.
  static PreparedTexture Prepare(std::shared_ptr<const DecodedImage> image, const TextureOptions& options,
                                 const TextureCaps* caps);
  // The bytes of the levels made ahead.
  size_t Bytes() const;
  // What Bytes will be for an image of this header, or 0 when the snapshot cannot plan it.
  static size_t EstimateBytes(const ImageInfo& info, const TextureOptions& options, const TextureCaps& caps);

 private:
  struct Ready;
  friend struct TextureMaker;
  friend gfx::Result CreateTextureFromPreparedTexture(gfx::Device*, const PreparedTexture&, ImageInfo*,
                                                      gfx::Texture**);
  std::shared_ptr<const DecodedImage> image_;
  TextureOptions options_;
  std::unique_ptr<Ready> ready_;  // null when nothing was made ahead
};

// The texture of a prepared image, with CreateTextureFromDecodedImageEx's results.
gfx::Result CreateTextureFromPreparedTexture(gfx::Device* device, const PreparedTexture& prepared,
                                             ImageInfo* sourceInfo, gfx::Texture** texture);

// CreateTextureFromFileInMemory's texture from a file decoded beforehand.
gfx::Result CreateTextureFromDecodedImage(gfx::Device* device, const DecodedImage& image, gfx::Texture** texture);

// width, height, mipLevels: 0 or D3DX_DEFAULT take the file's size rounded up to powers of
// two (mip levels: a full chain);
// format D3DFMT_UNKNOWN or D3DX_DEFAULT takes the file's. The size and format are then
// adjusted to what the device supports (CheckTextureRequirements). Pixels equal to
// colorKey (compared as A8R8G8B8; 0 disables it) become transparent black. A file that
// cannot be decoded gives D3DXERR_INVALIDDATA.
gfx::Result CreateTextureFromFileInMemoryEx(gfx::Device* device, const void* data, uint32_t size, uint32_t width,
                                            uint32_t height, uint32_t mipLevels, uint32_t usage, gfx::Format format,
                                            gfx::Pool pool, uint32_t filter, uint32_t mipFilter, gfx::Color colorKey,
                                            ImageInfo* sourceInfo, void* palette, gfx::Texture** texture);
// The same from a file decoded beforehand, with the same results: D3DERR_INVALIDCALL for
// an empty file, D3DXERR_INVALIDDATA for one that could not be decoded.
gfx::Result CreateTextureFromDecodedImageEx(gfx::Device* device, const DecodedImage& image, uint32_t width,
                                            uint32_t height, uint32_t mipLevels, uint32_t usage, gfx::Format format,
                                            gfx::Pool pool, uint32_t filter, uint32_t mipFilter, gfx::Color colorKey,
                                            ImageInfo* sourceInfo, void* palette, gfx::Texture** texture);

// The nearest size, level count and format the device supports for a texture; any pointer
// may be null. Sizes are rounded up to powers of two when the caps require them.
gfx::Result CheckTextureRequirements(gfx::Device* device, uint32_t* width, uint32_t* height, uint32_t* mipLevels,
                                     uint32_t usage, gfx::Format* format, gfx::Pool pool);
gfx::Result CheckCubeTextureRequirements(gfx::Device* device, uint32_t* size, uint32_t* mipLevels, uint32_t usage,
                                         gfx::Format* format, gfx::Pool pool);

// Rebuilds the levels below sourceLevel (D3DX_DEFAULT: 0) from it with a box filter.
gfx::Result FilterTexture(gfx::BaseTexture* texture, const void* palette, uint32_t sourceLevel, uint32_t filter);

}  // namespace d3dx
