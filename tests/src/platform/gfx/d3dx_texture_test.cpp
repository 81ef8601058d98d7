// Textures from images in memory: every image format decodes to the expected pixels,
// colour keys, explicit sizes and formats, mip chains, requirement checks, bad files.
#include <stb_image_write.h>

#include <cstring>
#include <memory>

#include "device_fixture.h"
#include "platform/d3dx/errors.h"
#include "platform/d3dx/texture.h"
#include "platform/gfx/format.h"
#include "support/bit_png.h"
#include "support/dds_writer.h"

namespace gfxtest {
namespace {

using namespace gfx;
using namespace d3dx;
using testsupport::WriteDds;

// Builds small image files in memory, loads them through the d3dx texture functions and compares
// the textures' contents with values worked out by hand or by another path. Encode turns A8R8G8B8
// pixels into PNG, BMP, TGA or JPEG bytes, while WriteDds and BlackBitPng supply the other files.
// Results are read back through Texels as A8R8G8B8 values, or through LevelBytes as stored bytes
// when two textures must be identical. Tests that change the device's caps remove the filter and
// reset the device again before they end. The last large test holds the decode, prepare and create
// route against the single-call route.
void Append(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<uint8_t>*>(context);
  out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

// Test picture: 4 x 2 pixels given as A8R8G8B8, written by stb_image_write.
const uint32_t kPicture[8] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF,
                              0x80102030, 0xFF000000, 0x40FF00FF, 0xFF808080};

// Turns packed pixels into the byte order stb_image_write takes, red first and alpha last.
// 0x80102030 gives the bytes 10 20 30 80 with four channels and 10 20 30 with three.
std::vector<uint8_t> Rgba(const uint32_t* argb, int count, int channels) {
  std::vector<uint8_t> out;
  for (int i = 0; i < count; ++i) {
    const uint8_t px[4] = {uint8_t(argb[i] >> 16), uint8_t(argb[i] >> 8), uint8_t(argb[i]), uint8_t(argb[i] >> 24)};
    // Copying only the first channels bytes is what drops alpha for three-channel files, since
    // alpha sits last in px.
    out.insert(out.end(), px, px + channels);
  }
  return out;
}

enum class Kind { Png4, Png3, Bmp, Tga, Jpg };

// Produces a complete image file as bytes. The address of file travels through stb as the context
// pointer, and Append adds each chunk at the end, because a writer may call back several times for
// one image.
std::vector<uint8_t> Encode(Kind kind, const uint32_t* argb, int w, int h) {
  std::vector<uint8_t> file;
  // Only Png4 and Tga store alpha. Pixels sent through the other kinds lose theirs, so tests on
  // such files must expect opaque results.
  const int channels = kind == Kind::Png4 || kind == Kind::Tga ? 4 : 3;
  const std::vector<uint8_t> rgba = Rgba(argb, w * h, channels);
  switch (kind) {
    case Kind::Png4:
    // The last argument is the row stride in bytes. Rgba leaves no padding between rows, so it is
    // exactly w * channels.
    case Kind::Png3: stbi_write_png_to_func(Append, &file, w, h, channels, rgba.data(), w * channels); break;
    case Kind::Bmp: stbi_write_bmp_to_func(Append, &file, w, h, channels, rgba.data()); break;
    case Kind::Tga: stbi_write_tga_to_func(Append, &file, w, h, channels, rgba.data()); break;
    // 100 is the highest JPEG quality, but the format stays lossy, so comparisons with its pixels
    // need a tolerance.
    case Kind::Jpg: stbi_write_jpg_to_func(Append, &file, w, h, channels, rgba.data(), 100); break;
  }
  return file;
}

// Level pixels of a texture as A8R8G8B8.
std::vector<uint32_t> Texels(Texture* texture, uint32_t level = 0) {
  SurfaceDesc desc;
  texture->GetLevelDesc(level, &desc);
  LockedRect locked;
  std::vector<uint32_t> out;
  // A failed lock yields an empty vector rather than a vector of zeros that could pass for black
  // pixels.
  if (Failed(texture->LockRect(level, &locked, nullptr, D3DLOCK_READONLY))) return out;
  FormatInfo info;
  DescribeFormat(desc.Format_, &info);
  // A non-zero blockBytes marks a format stored in 4x4 blocks, which has no address for a single
  // pixel and must be decoded block by block.
  if (info.blockBytes) {
    // Rounds up, because a partly used block is still stored whole: a width of 1 gives (1 + 3) / 4
    // = 1 block, a width of 5 gives 2.
    const uint32_t bx = (desc.Width + 3) / 4;
    // The output gets its full size first because each block fills parts of up to four rows, so
    // pixels do not arrive in row order and cannot simply be appended.
    out.assign(size_t(desc.Width) * desc.Height, 0);
    for (uint32_t by = 0; by < (desc.Height + 3) / 4; ++by)
      for (uint32_t b = 0; b < bx; ++b) {
        uint32_t t[16];
        // For block formats Pitch is the distance between rows of blocks, not rows of pixels, so
        // it is multiplied by the block row by.
        DecodeBlock(desc.Format_, static_cast<uint8_t*>(locked.pBits) + by * locked.Pitch + b * info.blockBytes, t);
        // The size checks drop decoded texels that lie outside the level. For a 1x1 mip level only
        // t[0] is kept, and the other fifteen are padding.
        for (uint32_t y = 0; y < 4 && by * 4 + y < desc.Height; ++y)
          for (uint32_t x = 0; x < 4 && b * 4 + x < desc.Width; ++x)
            out[(by * 4 + y) * desc.Width + b * 4 + x] = t[y * 4 + x];
      }
  } else {
    // Rows are located through Pitch because the driver may pad them. Pixels are visited in row
    // order, so the pixel at x, y ends up at index y * Width + x, as in the block branch.
    for (uint32_t y = 0; y < desc.Height; ++y)
      for (uint32_t x = 0; x < desc.Width; ++x)
        out.push_back(ReadPixel(desc.Format_, static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch +
                                                  x * (info.bitsPerPixel / 8)));
  }
  texture->UnlockRect(level);
  return out;
}

class D3dxTextureTest : public DeviceTest {};

// The formats are lossless, so the tolerance is 0. The picture is 4 x 2, already powers of two, so
// the default size brings no scaling that could blend neighbouring pixels.
TEST_F(D3dxTextureTest, EveryImageFormatDecodesToItsPixels) {
  struct Case {
    const char* name;
    Kind kind;
    Format format;
    bool alpha;
    int tolerance;
  } cases[] = {
      {"png rgba", Kind::Png4, D3DFMT_A8R8G8B8, true, 0}, {"png rgb", Kind::Png3, D3DFMT_X8R8G8B8, false, 0},
      {"bmp", Kind::Bmp, D3DFMT_X8R8G8B8, false, 0},      {"tga", Kind::Tga, D3DFMT_A8R8G8B8, true, 0},
  };
  for (const Case& c : cases) {
    const auto file = Encode(c.kind, kPicture, 4, 2);
    Ref<Texture> texture;
    ImageInfo info;
    // D3DFMT_UNKNOWN leaves the choice of format to the loader, which is what the format check
    // below tests: files with alpha give A8R8G8B8, files without give X8R8G8B8.
    ASSERT_EQ(CreateTextureFromFileInMemoryEx(dev, file.data(), uint32_t(file.size()), D3DX_DEFAULT, D3DX_DEFAULT, 1,
                                              0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, &info,
                                              nullptr, texture.Out()),
              D3D_OK)
        << c.name;
    EXPECT_EQ(info.Width, 4u);
    EXPECT_EQ(info.Height, 2u);
    SurfaceDesc desc;
    texture->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Format_, c.format) << c.name;
    const auto texels = Texels(texture.Get());
    for (int i = 0; i < 8; ++i) {
      // Where the file has no alpha the pixel must read back opaque, so 0x80102030 is expected as
      // 0xFF102030.
      const uint32_t expected = c.alpha ? kPicture[i] : (kPicture[i] | 0xFF000000u);
      EXPECT_TRUE(ColorNear(texels[i], expected, c.tolerance, true)) << c.name << " pixel " << i;
    }
  }
}

TEST_F(D3dxTextureTest, JpegDecodesCloseToItsColours) {
  uint32_t flat[64];
  // The first 32 of 64 pixels are rows 0 to 3, so the picture has one colour in its top half and
  // another in its bottom half.
  for (int i = 0; i < 64; ++i) flat[i] = i < 32 ? 0xFFC04020 : 0xFF2080C0;
  const auto file = Encode(Kind::Jpg, flat, 8, 8);
  Ref<Texture> texture;
  ASSERT_EQ(CreateTextureFromFileInMemory(dev, file.data(), uint32_t(file.size()), texture.Out()), D3D_OK);
  EXPECT_EQ(texture->GetLevelCount(), 4u);  // full chain by default: 8, 4, 2, 1
  const auto texels = Texels(texture.Get());
  // Index 11 is row 1, column 3, and index 51 below is row 6, column 3. Both keep away from the
  // edge between rows 3 and 4, where JPEG would smear the two colours most.
  EXPECT_TRUE(ColorNear(texels[8 + 3], 0xFFC04020, 6));
  EXPECT_TRUE(ColorNear(texels[6 * 8 + 3], 0xFF2080C0, 6));
}

TEST_F(D3dxTextureTest, DdsFilesLoadInTheirOwnFormats) {
  // Uncompressed: each format's bytes come through unchanged, lower levels included.
  struct Case {
    const char* name;
    testsupport::DdsPixelFormat pf;
    Format format;
    uint32_t bytesPerPixel;
  } cases[] = {
      {"A8R8G8B8", testsupport::DdsA8R8G8B8(), D3DFMT_A8R8G8B8, 4}, {"X8R8G8B8", testsupport::DdsX8R8G8B8(), D3DFMT_X8R8G8B8, 4},
      {"R5G6B5", testsupport::DdsR5G6B5(), D3DFMT_R5G6B5, 2},       {"L8", testsupport::DdsL8(), D3DFMT_L8, 1},
      {"A8L8", testsupport::DdsA8L8(), D3DFMT_A8L8, 2},             {"V8U8", testsupport::DdsV8U8(), D3DFMT_V8U8, 2},
  };
  for (const Case& c : cases) {
    // The file carries two levels, 4x4 and 2x2. At four bytes per pixel that makes 64 and 16
    // bytes, for L8 16 and 4.
    std::vector<uint8_t> top(4 * 4 * c.bytesPerPixel), next(2 * 2 * c.bytesPerPixel);
    // Rising bytes here and falling bytes in the next level make swapped rows, swapped channels or
    // mixed-up levels visible in the comparison.
    for (size_t i = 0; i < top.size(); ++i) top[i] = uint8_t(i * 7 + 3);
    for (size_t i = 0; i < next.size(); ++i) next[i] = uint8_t(200 - i);
    const auto file = WriteDds(4, 4, 2, c.pf, {top, next});
    Ref<Texture> texture;
    // D3DX_DEFAULT for the level count asks for the full chain, so the texture gets 4x4, 2x2 and
    // 1x1 although the file stores only the first two.
    ASSERT_EQ(CreateTextureFromFileInMemoryEx(dev, file.data(), uint32_t(file.size()), 0, 0, D3DX_DEFAULT, 0,
                                              D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr,
                                              nullptr, texture.Out()),
              D3D_OK)
        << c.name;
    SurfaceDesc desc;
    texture->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Format_, c.format) << c.name;
    ASSERT_EQ(texture->GetLevelCount(), 3u);
    // Only the two levels stored in the file are compared. The third has no source bytes to hold
    // it against.
    for (uint32_t level = 0; level < 2; ++level) {
      LockedRect locked;
      texture->LockRect(level, &locked, nullptr, D3DLOCK_READONLY);
      const auto& expected = level == 0 ? top : next;
      // The levels are square, so w serves as both the row length and the number of rows: 4, then
      // 2.
      const uint32_t w = 4 >> level;
      // Each row is compared on its own, since the file's rows are packed while the locked rows
      // are Pitch bytes apart.
      for (uint32_t row = 0; row < w; ++row)
        EXPECT_EQ(std::memcmp(static_cast<uint8_t*>(locked.pBits) + row * locked.Pitch,
                              &expected[row * w * c.bytesPerPixel], w * c.bytesPerPixel),
                  0)
            << c.name << " level " << level << " row " << row;
      texture->UnlockRect(level);
    }
  }
}

TEST_F(D3dxTextureTest, DdsCompressedBlocksUploadAsTheyAre) {
  const std::vector<uint8_t> dxt1 = {0x00, 0xF8, 0x1F, 0x00, 0x00, 0x55, 0xAA, 0xFF};  // red / blue rows
  std::vector<uint8_t> dxt3(16, 0);
  for (int i = 0; i < 8; ++i) dxt3[i] = 0x8F;  // alpha 0xFF, 0x88 alternating
  dxt3[8] = 0xE0, dxt3[9] = 0x07;              // colour 0 green
  std::vector<uint8_t> dxt5 = {0xFF, 0x00, 0x24, 0x92, 0x49, 0x24, 0x92, 0x49, 0x1F, 0x00, 0x1F, 0x00, 0, 0, 0, 0};
  struct Case {
    char digit;
    Format format;
    std::vector<uint8_t> block;
  } cases[] = {{'1', D3DFMT_DXT1, dxt1}, {'3', D3DFMT_DXT3, dxt3}, {'5', D3DFMT_DXT5, dxt5}};
  for (const Case& c : cases) {
    const auto file = WriteDds(4, 4, 1, testsupport::DdsCompressed(c.digit), {c.block});
    Ref<Texture> texture;
    // One level is asked for and the format is left to the file, so the block can pass through
    // without scaling or re-encoding. A decode and re-encode might look the same when drawn but
    // change the bytes compared below.
    ASSERT_EQ(CreateTextureFromFileInMemoryEx(dev, file.data(), uint32_t(file.size()), 0, 0, 1, 0, D3DFMT_UNKNOWN,
                                              D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr,
                                              texture.Out()),
              D3D_OK);
    SurfaceDesc desc;
    texture->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Format_, c.format);
    LockedRect locked;
    texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY);
    EXPECT_EQ(std::memcmp(locked.pBits, c.block.data(), c.block.size()), 0) << "DXT" << c.digit;
    texture->UnlockRect(0);
    // Drawn, the texture shows its decoded texels (the block's first texel at the top left).
    uint32_t texels[16];
    DecodeBlock(c.format, c.block.data(), texels);
    dev->SetRenderState(D3DRS_ZENABLE, 0);
    // SELECTARG1 passes the texture colour on alone, so the probes see decoded texels with no
    // vertex colour mixed in.
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    dev->SetTexture(0, texture.Get());
    DrawFull(0xFFFFFFFF);
    // Takes the texture off the stage so that it does not stay bound on the device after this
    // case.
    dev->SetTexture(0, nullptr);
    EXPECT_TRUE(ColorNear(Probe(2, 2), texels[0], 1, true)) << "DXT" << c.digit;
    // Texel 15 is the block's last one, at the bottom right. Together with texel 0 it would reveal
    // a flipped or transposed image.
    EXPECT_TRUE(ColorNear(Probe(61, 61), texels[15], 1, true)) << "DXT" << c.digit;
  }
  // Decoded reference values: DXT1 row 0 takes colour 0 (red), row 1 colour 1 (blue),
  // row 3 the interpolated third (1/3 red + 2/3 blue).
  uint32_t t[16];
  DecodeBlock(D3DFMT_DXT1, dxt1.data(), t);
  EXPECT_EQ(t[0], 0xFFFF0000u);
  EXPECT_EQ(t[4], 0xFF0000FFu);
  // The interpolated entry works out as 255 / 3 = 85 = 0x55 for red and 2 * 255 / 3 = 170 = 0xAA
  // for blue.
  EXPECT_EQ(t[15], 0xFF5500AAu);
  DecodeBlock(D3DFMT_DXT3, dxt3.data(), t);
  // Of each alpha byte 0x8F the low nibble belongs to the first texel: F widens to 0xFF here, and
  // the high nibble 8 widens to 0x88 for the next texel.
  EXPECT_EQ(t[0], 0xFF00FF00u);
  EXPECT_EQ(t[1], 0x8800FF00u);
}

TEST_F(D3dxTextureTest, PicturesConvertToTheRequestedFormat) {
  // A flat 8x8 picture, alpha 0x80, into the formats the texture library asks for.
  uint32_t flat[64];
  for (uint32_t& p : flat) p = 0x80336699;
  const auto file = Encode(Kind::Png4, flat, 8, 8);
  // For L8 the weights give 0.2126 * 51 + 0.7152 * 102 + 0.0722 * 153 = 94.8, rounded to 95 =
  // 0x5F. In A4R4G4B4 the colour channels are multiples of 0x11 and fit four bits exactly, hence
  // tolerance 0, while alpha 0x80 becomes the nibble 8 and reads back as 0x88.
  struct Case {
    Format format;
    uint32_t expected;
    int tolerance;
  } cases[] = {
      {D3DFMT_DXT1, 0xFF336699, 4},  // one-bit alpha: 0x80 counts as opaque
      {D3DFMT_DXT3, 0x88336699, 4},  // 4-bit alpha
      {D3DFMT_DXT5, 0x80336699, 4},
      {D3DFMT_L8, 0xFF5F5F5F, 1},    // 0.2126 r + 0.7152 g + 0.0722 b
      {D3DFMT_A8L8, 0x805F5F5F, 1},
      {D3DFMT_A4R4G4B4, 0x88336699, 0},
  };
  for (const Case& c : cases) {
    Ref<Texture> texture;
    ASSERT_EQ(CreateTextureFromFileInMemoryEx(dev, file.data(), uint32_t(file.size()), 0, 0, 0, 0, c.format,
                                              D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr,
                                              texture.Out()),
              D3D_OK);
    SurfaceDesc desc;
    texture->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Format_, c.format);
    EXPECT_EQ(texture->GetLevelCount(), 4u);
    // Averaging a flat picture leaves its colour alone, so the 1x1 level 3 must match the same
    // value as level 0. For the DXT formats it also covers a level smaller than one block.
    for (uint32_t level : {0u, 3u})
      EXPECT_TRUE(ColorNear(Texels(texture.Get(), level)[0], c.expected, c.tolerance, true))
          << "format " << c.format << " level " << level;
  }
}

TEST_F(D3dxTextureTest, DefaultSizeRoundsUpToPowersOfTwo) {
  // A 3x2 picture becomes a 4x2 texture with the picture stretched over it; an explicit size
  // is kept as given.
  const uint32_t picture[6] = {0xFFFF0000, 0xFFFF0000, 0xFFFF0000, 0xFF0000FF, 0xFF0000FF, 0xFF0000FF};
  const auto file = Encode(Kind::Png3, picture, 3, 2);
  Ref<Texture> texture;
  ImageInfo info;
  // Point filtering copies source pixels without blending, so the stretched rows stay pure red and
  // pure blue and can be compared exactly.
  ASSERT_EQ(CreateTextureFromFileInMemoryEx(dev, file.data(), uint32_t(file.size()), 0, 0, 1, 0, D3DFMT_UNKNOWN,
                                            D3DPOOL_MANAGED, D3DX_FILTER_POINT, D3DX_DEFAULT, 0, &info, nullptr,
                                            texture.Out()),
            D3D_OK);
  // The image information describes the picture in the file, so it says 3 where the texture is 4
  // wide.
  EXPECT_EQ(info.Width, 3u);
  SurfaceDesc desc;
  texture->GetLevelDesc(0, &desc);
  EXPECT_EQ(desc.Width, 4u);
  EXPECT_EQ(desc.Height, 2u);
  const auto texels = Texels(texture.Get());
  // Index 3 is the end of row 0, a column the picture itself does not have, and index 4 starts row
  // 1. Together they show that the stretch fills the whole width and does not leak between rows.
  EXPECT_EQ(texels[3], 0xFFFF0000u);
  EXPECT_EQ(texels[4], 0xFF0000FFu);
  ASSERT_EQ(CreateTextureFromFileInMemoryEx(dev, file.data(), uint32_t(file.size()), 3, 2, 1, 0, D3DFMT_UNKNOWN,
                                            D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr,
                                            texture.Out()),
            D3D_OK);
  texture->GetLevelDesc(0, &desc);
  EXPECT_EQ(desc.Width, 3u);
  // With a width of 3, index 2 is the end of row 0. Had the texture still been four wide, the size
  // check above would fail first.
  EXPECT_EQ(Texels(texture.Get())[2], 0xFFFF0000u);
}

TEST_F(D3dxTextureTest, ColourKeyMakesMatchingPixelsTransparentBlack) {
  uint32_t keyed[4] = {0xFFFF00FF, 0xFF00FF00, 0xFFFF00FF, 0xFFFF00FE};
  const auto file = Encode(Kind::Png3, keyed, 2, 2);
  Ref<Texture> texture;
  // The requested format needs an alpha channel, or a keyed pixel could not become transparent.
  // The key carries alpha 0xFF, matching the opaque pixels of a file without alpha.
  ASSERT_EQ(CreateTextureFromFileInMemoryEx(dev, file.data(), uint32_t(file.size()), 0, 0, 1, 0, D3DFMT_A8R8G8B8,
                                            D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0xFFFF00FF, nullptr, nullptr,
                                            texture.Out()),
            D3D_OK);
  const auto texels = Texels(texture.Get());
  EXPECT_EQ(texels[0], 0x00000000u);
  EXPECT_EQ(texels[1], 0xFF00FF00u);
  EXPECT_EQ(texels[2], 0x00000000u);
  EXPECT_EQ(texels[3], 0xFFFF00FEu);  // only exact matches
}

TEST_F(D3dxTextureTest, ExplicitSizeFormatAndMipChain) {
  // A 2x2 checker of black and white, stretched to 8x8 with point filtering, as R5G6B5 with
  // a full chain: the last level is the box average, mid grey.
  const uint32_t checker[4] = {0xFF000000, 0xFFFFFFFF, 0xFFFFFFFF, 0xFF000000};
  const auto file = Encode(Kind::Png3, checker, 2, 2);
  Ref<Texture> texture;
  // The two filters have separate jobs: point filtering enlarges the picture to 8x8 without
  // blending, then box filtering makes each lower level from averages.
  ASSERT_EQ(CreateTextureFromFileInMemoryEx(dev, file.data(), uint32_t(file.size()), 8, 8, 0, 0, D3DFMT_R5G6B5,
                                            D3DPOOL_MANAGED, D3DX_FILTER_POINT, D3DX_FILTER_BOX, 0, nullptr, nullptr,
                                            texture.Out()),
            D3D_OK);
  EXPECT_EQ(texture->GetLevelCount(), 4u);
  SurfaceDesc desc;
  texture->GetLevelDesc(0, &desc);
  EXPECT_EQ(desc.Format_, D3DFMT_R5G6B5);
  EXPECT_EQ(desc.Width, 8u);
  const auto top = Texels(texture.Get(), 0);
  EXPECT_EQ(top[0], 0xFF000000u);
  // Each source pixel covers 4x4 texels, so columns 3 and 4 sit on either side of the first edge.
  // Index 4 * 8 is the start of row 4, the first row of the lower quadrants.
  EXPECT_EQ(top[3], 0xFF000000u);
  EXPECT_EQ(top[4], 0xFFFFFFFFu);
  EXPECT_EQ(top[4 * 8], 0xFFFFFFFFu);
  const auto level1 = Texels(texture.Get(), 1);  // 4x4: still the four quadrants
  EXPECT_EQ(level1[0], 0xFF000000u);
  EXPECT_EQ(level1[3], 0xFFFFFFFFu);
  const auto last = Texels(texture.Get(), 3);
  // Two black and two white quadrants average to 127.5. Five bits can only hold values near it, 15
  // as 123 or 16 as 132, and the tolerance of 5 accepts either.
  EXPECT_TRUE(ColorNear(last[0], 0xFF808080, 5));
}

TEST_F(D3dxTextureTest, FilterTextureRebuildsLowerLevels) {
  Ref<Texture> texture;
  ASSERT_EQ(dev->CreateTexture(4, 4, 3, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, texture.Out()), D3D_OK);
  LockedRect locked;
  texture->LockRect(0, &locked, nullptr, 0);
  // Each 2x2 quadrant is a single colour, so a 2x2 average for level 1 returns the four colours
  // exactly, without rounding.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch)[x] =
          (y < 2) ? (x < 2 ? 0xFFFF0000 : 0xFF00FF00) : (x < 2 ? 0xFF0000FF : 0x00000000);
  texture->UnlockRect(0);
  ASSERT_EQ(FilterTexture(texture.Get(), nullptr, 0, D3DX_DEFAULT), D3D_OK);
  const auto l1 = Texels(texture.Get(), 1);
  EXPECT_EQ(l1[0], 0xFFFF0000u);
  EXPECT_EQ(l1[1], 0xFF00FF00u);
  EXPECT_EQ(l1[2], 0xFF0000FFu);
  EXPECT_EQ(l1[3], 0x00000000u);
  const auto l2 = Texels(texture.Get(), 2);
  // Three opaque quadrants and one transparent give alpha 3 * 255 / 4 = 191.25, and each colour
  // channel is full in one quadrant of four, 255 / 4 = 63.75. The tolerance of 1 covers the
  // rounding.
  EXPECT_TRUE(ColorNear(l2[0], 0xC0404040, 1, true));
  // The texture has levels 0 to 2, so 3 is not a usable source level.
  EXPECT_EQ(FilterTexture(texture.Get(), nullptr, 3, D3DX_DEFAULT), D3DERR_INVALIDCALL);
  EXPECT_EQ(FilterTexture(nullptr, nullptr, 0, D3DX_DEFAULT), D3DERR_INVALIDCALL);
}

TEST_F(D3dxTextureTest, CheckTextureRequirementsFindsTheNearestSupportedTexture) {
  uint32_t w = 300, h = 200, levels = 0;
  Format format = D3DFMT_X8R8G8B8;
  ASSERT_EQ(CheckTextureRequirements(dev, &w, &h, &levels, 0, &format, D3DPOOL_MANAGED), D3D_OK);
  EXPECT_EQ(w, 300u);
  EXPECT_EQ(h, 200u);
  // Zero asked for the full chain. Halving the longer side and rounding down gives 300, 150, 75,
  // 37, 18, 9, 4, 2, 1, which is nine levels.
  EXPECT_EQ(levels, 9u);
  EXPECT_EQ(format, D3DFMT_X8R8G8B8);
  format = D3DFMT_R3G3B2;  // no such texture format here: the nearest one instead
  // Null stands for a value the caller does not want checked, so the format can be looked up
  // alone.
  ASSERT_EQ(CheckTextureRequirements(dev, nullptr, nullptr, nullptr, 0, &format, D3DPOOL_MANAGED), D3D_OK);
  EXPECT_EQ(format, D3DFMT_X8R8G8B8);
  // A render target never gets mip levels.
  levels = 0;
  ASSERT_EQ(CheckTextureRequirements(dev, &w, &h, &levels, D3DUSAGE_RENDERTARGET, nullptr, D3DPOOL_DEFAULT), D3D_OK);
  EXPECT_EQ(levels, 1u);

  // With power-of-two textures required, sizes round up.
  SetCapsFilter([](Caps& caps) { caps.TextureCaps |= D3DPTEXTURECAPS_POW2; });
  // The device takes its caps at Reset, so the new filter has no effect until this call.
  ResetDevice();
  w = 512, h = 384;
  ASSERT_EQ(CheckTextureRequirements(dev, &w, &h, nullptr, D3DUSAGE_RENDERTARGET, nullptr, D3DPOOL_DEFAULT), D3D_OK);
  // 512 is a power of two already and stays, while 384 goes up to the next one, 512.
  EXPECT_EQ(w, 512u);
  EXPECT_EQ(h, 512u);
  // The device outlives this test, so the filter has to go and a second reset has to follow, or
  // later tests would run with the power-of-two rule.
  SetCapsFilter(nullptr);
  ResetDevice();
}

// The pixel limit holds before anything is decoded, whatever the file's size (the same
// writer's small image decodes).
TEST_F(D3dxTextureTest, ImagesOverThePixelLimitAreRefusedBeforeDecoding) {
  const auto small = testsupport::BlackBitPng(300, 200);
  // 16384 x 8193 is about 134 million pixels, a little over 512 MiB at four bytes each, although
  // the file itself stays below 120,000 bytes.
  const auto over = testsupport::BlackBitPng(16384, 8193);
  ASSERT_LT(over.size(), 120000u);
  ImageInfo info;
  // Reading the header must still succeed, which shows that the refusal below comes from the size
  // it states and not from a malformed file.
  ASSERT_EQ(GetImageInfoFromFileInMemory(over.data(), uint32_t(over.size()), &info), D3D_OK);
  EXPECT_EQ(info.Width, 16384u);
  EXPECT_EQ(info.Height, 8193u);
  // The value 1 is only a non-null marker and is not dereferenced. It lets the check after the
  // call prove that a failure sets the output to null instead of leaving it untouched.
  Texture* texture = reinterpret_cast<Texture*>(0x1);
  EXPECT_EQ(CreateTextureFromFileInMemory(dev, over.data(), uint32_t(over.size()), &texture), D3DXERR_INVALIDDATA);
  EXPECT_EQ(texture, nullptr);
  ASSERT_EQ(CreateTextureFromFileInMemoryEx(dev, small.data(), uint32_t(small.size()), 64, 64, 1, 0,
                                            D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr,
                                            nullptr, &texture),
            D3D_OK);
  // This test holds a raw pointer instead of a Ref, so the reference has to be released by hand.
  texture->Release();
}

TEST_F(D3dxTextureTest, DamagedFilesFailWithInvalidData) {
  const auto png = Encode(Kind::Png4, kPicture, 4, 2);
  // The first half keeps the header but loses pixel data, so this file fails in decoding and is
  // left out of the header check further down.
  const std::vector<uint8_t> truncatedPng(png.begin(), png.begin() + long(png.size() / 2));
  const std::vector<uint8_t> junk = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
  // A 64x64 level of four-byte pixels needs 16,384 bytes, and only 100 follow the header.
  std::vector<uint8_t> dds = WriteDds(64, 64, 1, testsupport::DdsA8R8G8B8(), {std::vector<uint8_t>(100)});
  std::vector<uint8_t> unknownFourCC =
      WriteDds(4, 4, 1, testsupport::DdsPixelFormat{0x4, testsupport::DdsFourCC('A', 'B', 'C', 'D')},
               {std::vector<uint8_t>(16)});
  // A DDS header with its magic takes 128 bytes, so 60 bytes end in the middle of it.
  const std::vector<uint8_t> shortHeader(dds.begin(), dds.begin() + 60);
  // A run-length TGA header claiming 17416 x 21316 pixels over a few bytes of data: refused
  // before decoding (it once took a minute and 1.5 GB), though its header still reads.
  std::vector<uint8_t> hugeTga = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x08, 0x44, 0x44, 0x53, 32, 0x08};
  hugeTga.resize(177, 0);
  const std::vector<uint8_t>* files[] = {&truncatedPng, &junk, &dds, &unknownFourCC, &shortHeader, &hugeTga};
  for (const auto* file : files) {
    Texture* texture = reinterpret_cast<Texture*>(0x1);
    // The outcome has two parts: the error code, and an output pointer cleared from its non-null
    // marker.
    EXPECT_EQ(CreateTextureFromFileInMemory(dev, file->data(), uint32_t(file->size()), &texture), D3DXERR_INVALIDDATA);
    EXPECT_EQ(texture, nullptr);
  }
  // Files whose header cannot be read have no image information either.
  for (const std::vector<uint8_t>* file : {&junk, static_cast<const std::vector<uint8_t>*>(&unknownFourCC), &shortHeader}) {
    ImageInfo info;
    EXPECT_EQ(GetImageInfoFromFileInMemory(file->data(), uint32_t(file->size()), &info), D3DXERR_INVALIDDATA);
  }
  ImageInfo hugeInfo;
  ASSERT_EQ(GetImageInfoFromFileInMemory(hugeTga.data(), uint32_t(hugeTga.size()), &hugeInfo), D3D_OK);
  // TGA sizes are little-endian 16-bit values: 0x4408 is 17416 and 0x5344 is 21316.
  EXPECT_EQ(hugeInfo.Width, 17416u);
  EXPECT_EQ(hugeInfo.Height, 21316u);
  Texture* texture = nullptr;
  // A null buffer is a mistake in the call, not in the data, and so gets a different error from
  // the damaged files.
  EXPECT_EQ(CreateTextureFromFileInMemory(dev, nullptr, 10, &texture), D3DERR_INVALIDCALL);
  EXPECT_EQ(ErrorName(D3DXERR_INVALIDDATA), "D3DXERR_INVALIDDATA");
}

// Every level's bytes as the texture holds them, rows packed.
std::vector<std::vector<uint8_t>> LevelBytes(Texture* texture) {
  std::vector<std::vector<uint8_t>> levels;
  for (uint32_t level = 0; level < texture->GetLevelCount(); ++level) {
    SurfaceDesc desc;
    texture->GetLevelDesc(level, &desc);
    LockedRect locked;
    // Gives up the whole result and not just this level, so a partial list is not mistaken for a
    // shorter mip chain. The caller asserts that the list is not empty.
    if (Failed(texture->LockRect(level, &locked, nullptr, D3DLOCK_READONLY))) return {};
    // These sizes describe the stored rows without the driver's padding. Copying Pitch bytes
    // instead would bring padding into the comparison, and that could differ between equal
    // textures.
    const uint32_t pitch = RowPitch(desc.Format_, desc.Width), rows = RowCount(desc.Format_, desc.Height);
    // The reference stays good only until the next emplace_back, so it is used within this pass
    // alone.
    std::vector<uint8_t>& bytes = levels.emplace_back();
    for (uint32_t row = 0; row < rows; ++row) {
      const uint8_t* from = static_cast<uint8_t*>(locked.pBits) + size_t(row) * locked.Pitch;
      bytes.insert(bytes.end(), from, from + pitch);
    }
    texture->UnlockRect(level);
    bytes.push_back(uint8_t(desc.Format_));  // so that a format change shows too
  }
  return levels;
}

TEST_F(D3dxTextureTest, TexturesMadeAheadHoldTheBytesOfTexturesMadeAtOnce) {
  // 37 x 21 pixels of varied colour and alpha, with some equal to the colour key.
  constexpr Color kKey = 0xFF204060;
  // Neither side is a power of two, so rounding the size up, to 64 x 32, gives the scaling filters
  // real work to do.
  std::vector<uint32_t> picture(37 * 21);
  // Pixels 3, 10, 17 and so on equal the key. The others vary in alpha and colour: pixel 1 has
  // alpha 37 = 0x25 and colour 0x0A1B2C, together 0x250A1B2C.
  for (size_t i = 0; i < picture.size(); ++i)
    picture[i] = i % 7 == 3 ? kKey : uint32_t(0x01000000u * (i * 37 % 256) + i * 0x0A1B2Cu % 0x1000000u);
  const auto png = Encode(Kind::Png4, picture.data(), 37, 21);
  const auto jpg = Encode(Kind::Jpg, picture.data(), 37, 21);
  std::vector<uint8_t> argb(32 * 16 * 4);
  for (size_t i = 0; i < argb.size(); ++i) argb[i] = uint8_t(i * 29 + i / 64);
  const auto dds = WriteDds(32, 16, 1, testsupport::DdsA8R8G8B8(), {argb});

  // Sets only the fields in which the cases differ. Size, level count, usage and pool keep the
  // defaults of TextureOptions unless changed afterwards, as for sized and single.
  auto options = [](Format format, uint32_t filter, uint32_t mipFilter, Color key) {
    TextureOptions o;
    o.format = format;
    o.filter = filter;
    o.mipFilter = mipFilter;
    o.colorKey = key;
    return o;
  };
  TextureOptions sized = options(D3DFMT_A8R8G8B8, D3DX_FILTER_LINEAR, D3DX_FILTER_BOX, 0);
  // Neither the picture's proportions nor a full chain: three levels of 64x8, 32x4 and 16x2.
  sized.width = 64, sized.height = 8, sized.mipLevels = 3;
  TextureOptions single = options(D3DFMT_DXT1, D3DX_FILTER_POINT, D3DX_DEFAULT, kKey);
  single.mipLevels = 1;
  struct Case {
    const char* name;
    const std::vector<uint8_t>& file;
    TextureOptions options;
  } cases[] = {
      {"the file's format, default filters", png, {}},
      {"triangle filter, box mips, colour key", png, options(D3DFMT_A8R8G8B8, D3DX_FILTER_TRIANGLE, D3DX_FILTER_BOX, kKey)},
      {"point filter, point mips", png, options(D3DFMT_A8R8G8B8, D3DX_FILTER_POINT, D3DX_FILTER_POINT, 0)},
      {"no scaling, no mip filter", png, options(D3DFMT_A8R8G8B8, D3DX_FILTER_NONE, D3DX_FILTER_NONE, 0)},
      {"DXT1 with colour key", png, options(D3DFMT_DXT1, D3DX_DEFAULT, D3DX_DEFAULT, kKey)},
      {"DXT3", png, options(D3DFMT_DXT3, D3DX_DEFAULT, D3DX_DEFAULT, 0)},
      {"DXT5 from JPEG", jpg, options(D3DFMT_DXT5, D3DX_FILTER_BOX, D3DX_DEFAULT, 0)},
      {"R5G6B5", png, options(D3DFMT_R5G6B5, D3DX_DEFAULT, D3DX_DEFAULT, 0)},
      {"A4R4G4B4 with colour key", png, options(D3DFMT_A4R4G4B4, D3DX_DEFAULT, D3DX_FILTER_POINT, kKey)},
      {"L8", jpg, options(D3DFMT_L8, D3DX_DEFAULT, D3DX_DEFAULT, 0)},
      {"A8L8", png, options(D3DFMT_A8L8, D3DX_DEFAULT, D3DX_DEFAULT, 0)},
      {"V8U8", png, options(D3DFMT_V8U8, D3DX_DEFAULT, D3DX_DEFAULT, 0)},
      {"explicit size and level count", png, sized},
      {"one level, point filter, DXT1", png, single},
      {"DDS levels as they are", dds, {}},
      {"DDS converted to DXT1", dds, options(D3DFMT_DXT1, D3DX_DEFAULT, D3DX_DEFAULT, 0)},
  };
  const TextureCaps caps = TextureCaps::Read(dev, 0);
  // Snapshots that plan otherwise than the device does, or cannot plan at all: the levels
  // are then made at creation.
  TextureCaps smaller = caps;
  smaller.maxWidth = smaller.maxHeight = 4;
  TextureCaps noMips = caps;
  noMips.textureCaps &= ~D3DPTEXTURECAPS_MIPMAP;
  const TextureCaps none;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TextureOptions& o = c.options;
    Ref<Texture> direct;
    // The single-call route gets the same options field by field, and its bytes become the
    // reference for each prepared texture below.
    ASSERT_EQ(CreateTextureFromFileInMemoryEx(dev, c.file.data(), uint32_t(c.file.size()), o.width, o.height,
                                              o.mipLevels, o.usage, o.format, o.pool, o.filter, o.mipFilter,
                                              o.colorKey, nullptr, nullptr, direct.Out()),
              D3D_OK);
    const auto expected = LevelBytes(direct.Get());
    ASSERT_FALSE(expected.empty());
    // The file is decoded once per case and the image is shared as const, so the preparations
    // below all start from the same pixels.
    const auto image =
        std::make_shared<const DecodedImage>(DecodedImage::Decode(c.file.data(), uint32_t(c.file.size())));
    // The loop runs from the device's real caps through two altered snapshots to an empty one and
    // none at all. The snapshot may change how much is done ahead, but not the resulting texture.
    for (const TextureCaps* snapshot : std::initializer_list<const TextureCaps*>{&caps, &smaller, &noMips, &none, nullptr}) {
      const PreparedTexture prepared = PreparedTexture::Prepare(image, o, snapshot);
      if (snapshot == &caps) {
        ImageInfo header;
        ASSERT_EQ(GetImageInfoFromFileInMemory(c.file.data(), uint32_t(c.file.size()), &header), D3D_OK);
        EXPECT_GT(prepared.Bytes(), 0u);
        // The estimate uses only the header, options and caps, without decoded pixels. It must
        // equal the real size exactly, not just come close.
        EXPECT_EQ(prepared.Bytes(), PreparedTexture::EstimateBytes(header, o, caps));
      } else if (snapshot == &none || !snapshot) {
        // Without usable caps nothing can be made ahead, so the prepared texture holds no bytes,
        // yet creating from it below must still succeed.
        EXPECT_EQ(prepared.Bytes(), 0u);
      }
      Ref<Texture> made;
      ImageInfo info;
      ASSERT_EQ(CreateTextureFromPreparedTexture(dev, prepared, &info, made.Out()), D3D_OK);
      EXPECT_EQ(LevelBytes(made.Get()), expected);
      // The comparison is by file content. The DDS picture is 32 wide, while the PNG and the JPEG
      // both come from the 37-wide picture.
      EXPECT_EQ(info.Width, c.file == dds ? 32u : 37u);
    }
  }

  // The same errors as the direct path's.
  const std::vector<uint8_t> junk = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
  Texture* texture = reinterpret_cast<Texture*>(0x1);
  // Decoding junk still returns an object. The failure is carried through Prepare and comes out as
  // an error code only when the texture is created.
  const auto broken = std::make_shared<const DecodedImage>(DecodedImage::Decode(junk.data(), uint32_t(junk.size())));
  EXPECT_EQ(CreateTextureFromPreparedTexture(dev, PreparedTexture::Prepare(broken, {}, &caps), nullptr, &texture),
            D3DXERR_INVALIDDATA);
  EXPECT_EQ(texture, nullptr);
  // A default-constructed PreparedTexture has no image behind it, which counts as a wrong call and
  // not as bad data.
  EXPECT_EQ(CreateTextureFromPreparedTexture(dev, PreparedTexture{}, nullptr, &texture), D3DERR_INVALIDCALL);
  const auto image = std::make_shared<const DecodedImage>(DecodedImage::Decode(png.data(), uint32_t(png.size())));
  // A render target in the managed pool, which the device refuses.
  TextureOptions refused;
  refused.usage = D3DUSAGE_RENDERTARGET;
  const Result direct = CreateTextureFromFileInMemoryEx(dev, png.data(), uint32_t(png.size()), D3DX_DEFAULT,
                                                        D3DX_DEFAULT, D3DX_DEFAULT, refused.usage, D3DFMT_UNKNOWN,
                                                        refused.pool, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr,
                                                        &texture);
  EXPECT_TRUE(Failed(direct));
  // Compared with the code the direct call returned instead of a fixed constant, so both routes
  // must report the device's refusal alike.
  EXPECT_EQ(CreateTextureFromPreparedTexture(dev, PreparedTexture::Prepare(image, refused, &caps), nullptr, &texture),
            direct);
  EXPECT_EQ(texture, nullptr);
}

}  // namespace
}  // namespace gfxtest
