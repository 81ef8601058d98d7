// Our D3DX image loading against the real D3DX's: the same image files (PNG, BMP, TGA, JPEG,
// DDS) loaded with the same options (mip chains and filters, colour key, format conversion)
// by our CreateTextureFromFileInMemoryEx and by d3dx9's D3DXCreateTextureFromFileInMemoryEx
// under Wine (tools/d3d8-replay/d3dx_load.cpp), every level compared: size, level count and
// format, then the pixels as A8R8G8B8. The report (on stdout) gives the figures per level.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "frames.h"
#include "platform/d3dx/texture.h"
#include "platform/gfx/format.h"
#include "platform/os/window.h"
#include "support/headless_device.h"
#include "support/paths.h"
#include "support/rar_fixtures.h"
#include "support/shell.h"

namespace d3d8test {
namespace {

namespace fs = std::filesystem;
using namespace gfx;

// An RGBA (or RGB) picture as an image file of the given kind.
std::vector<uint8_t> Encode(const std::vector<uint32_t>& argb, int w, int h, bool alpha, const char* kind) {
  std::vector<uint8_t> rgba;
  for (uint32_t c : argb) {
    rgba.insert(rgba.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
    if (alpha) rgba.push_back(uint8_t(c >> 24));
  }
  std::vector<uint8_t> file;
  auto sink = [](void* context, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
  };
  const int channels = alpha ? 4 : 3;
  if (!std::strcmp(kind, "png")) stbi_write_png_to_func(sink, &file, w, h, channels, rgba.data(), w * channels);
  if (!std::strcmp(kind, "bmp")) stbi_write_bmp_to_func(sink, &file, w, h, channels, rgba.data());
  if (!std::strcmp(kind, "tga")) stbi_write_tga_to_func(sink, &file, w, h, channels, rgba.data());
  if (!std::strcmp(kind, "jpg")) stbi_write_jpg_to_func(sink, &file, w, h, channels, rgba.data(), 90);
  return file;
}

// Soft gradients with hard-edged squares and varied alpha: filters, keys and conversions show.
std::vector<uint32_t> Picture(int w, int h) {
  std::vector<uint32_t> p(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t r = uint32_t(255 * x / (w - 1)), g = uint32_t(255 * y / (h - 1)), b = uint32_t((x * 7 + y * 3) % 256);
      const uint32_t a = ((x / 4 + y / 4) % 3) * 0x60 + 0x3F;
      p[size_t(y) * w + x] = a << 24 | r << 16 | g << 8 | b;
    }
  for (int y = h / 4; y < h / 2; ++y)
    for (int x = w / 5; x < w / 2; ++x) p[size_t(y) * w + x] = 0xFFFF00FF;  // the colour key's square
  return p;
}

// A DDS file of A8R8G8B8 levels (the picture and its halves by point sampling).
std::vector<uint8_t> Dds(int w, int h, int levels) {
  std::vector<uint8_t> f(128, 0);
  auto put = [&](size_t at, uint32_t v) { std::memcpy(&f[at], &v, 4); };
  std::memcpy(f.data(), "DDS ", 4);
  put(4, 124), put(8, 0x1 | 0x2 | 0x4 | 0x1000 | 0x20000), put(12, uint32_t(h)), put(16, uint32_t(w));
  put(20, uint32_t(w) * 4), put(28, uint32_t(levels));
  put(76, 32), put(80, 0x41), put(88, 32);
  put(92, 0x00FF0000), put(96, 0x0000FF00), put(100, 0x000000FF), put(104, 0xFF000000);
  put(108, 0x1000 | 0x8 | 0x400000);
  const std::vector<uint32_t> p = Picture(w, h);
  for (int level = 0; level < levels; ++level) {
    const int lw = std::max(1, w >> level), lh = std::max(1, h >> level);
    for (int y = 0; y < lh; ++y)
      for (int x = 0; x < lw; ++x) {
        const uint32_t c = p[size_t(y << level) * w + (x << level)];
        f.insert(f.end(), {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), uint8_t(c >> 24)});
      }
  }
  return f;
}

// Where D3DX leaves the result open or Wine's d3dx9 falls short of D3DX's documented
// behaviour (tools/d3d8-replay/known-differences.md), a case compares less than everything.
enum class Compare {
  All,           // every level, every channel
  FileLevels,    // the levels the file holds: the lower ones come from a box filter, which Wine's d3dx9 does as a
                 // point filter
  KeyedAlpha,    // keyed texels only by their alpha: Wine keeps their colour, D3DX makes them transparent black
  SizeOnly,      // size, levels and format: the picture was rescaled by a filter Wine's d3dx9 does as a point filter
  AgainstSource  // lossy (a DXT encoder's choices, a JPEG decoder's chroma upsampling): ours is to be no farther
                 // from the picture than D3DX's
};

struct Case {
  const char* name;
  std::vector<uint8_t> file;
  uint32_t levels, format, filter, mipFilter;
  Color key;
  int tolerance;  // per channel
  Compare compare;
  size_t fileLevels = 1;  // for FileLevels
};

struct Level {
  int width = 0, height = 0;
  std::vector<uint32_t> argb;
};

// A level as an RGBA PNG, as d3dx-load writes them.
void WriteLevel(const fs::path& dir, uint32_t level, const Level& l) {
  fs::create_directories(dir);
  std::vector<uint8_t> rgba;
  for (uint32_t c : l.argb) rgba.insert(rgba.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), uint8_t(c >> 24)});
  stbi_write_png((dir / ("level" + std::to_string(level) + ".png")).c_str(), l.width, l.height, 4, rgba.data(),
                 l.width * 4);
}

struct Loaded {
  std::string desc;  // "texture W x H, N levels, format F"
  std::vector<Level> levels;
};

class D3DXLoadTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(os::InitVideo()); }

  Loaded Ours(const Case& c) {
    Loaded loaded;
    os::Window* window = os::CreateWindow({.width = 64, .height = 64, .visible = false});
    Direct3D* d3d = Direct3DCreate8(D3D_SDK_VERSION);
    PresentParameters params = testsupport::HeadlessPresentParams(64, 64, window);
    Device* dev = nullptr;
    EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &params, &dev), D3D_OK);
    Texture* texture = nullptr;
    const Result r = d3dx::CreateTextureFromFileInMemoryEx(
        dev, c.file.data(), uint32_t(c.file.size()), d3dx::D3DX_DEFAULT, d3dx::D3DX_DEFAULT, c.levels, 0,
        Format(c.format), D3DPOOL_MANAGED, c.filter, c.mipFilter, c.key, nullptr, nullptr, &texture);
    EXPECT_EQ(r, D3D_OK) << c.name;
    if (texture) {
      SurfaceDesc desc;
      texture->GetLevelDesc(0, &desc);
      loaded.desc = "texture " + std::to_string(desc.Width) + " x " + std::to_string(desc.Height) + ", " +
                    std::to_string(texture->GetLevelCount()) + " levels, format " + std::to_string(desc.Format_);
      for (uint32_t level = 0; level < texture->GetLevelCount(); ++level) {
        texture->GetLevelDesc(level, &desc);
        LockedRect locked;
        texture->LockRect(level, &locked, nullptr, D3DLOCK_READONLY);
        Level l{int(desc.Width), int(desc.Height), std::vector<uint32_t>(size_t(desc.Width) * desc.Height)};
        FormatInfo info;
        DescribeFormat(desc.Format_, &info);
        const auto* bits = static_cast<const uint8_t*>(locked.pBits);
        for (uint32_t y = 0; y < desc.Height; ++y)
          for (uint32_t x = 0; x < desc.Width; ++x) {
            uint32_t& out = l.argb[size_t(y) * desc.Width + x];
            if (IsCompressed(desc.Format_)) {
              uint32_t texels[16];
              const uint32_t blockBytes = desc.Format_ == D3DFMT_DXT1 ? 8 : 16;
              DecodeBlock(desc.Format_, bits + size_t(y / 4) * locked.Pitch + (x / 4) * blockBytes, texels);
              out = texels[(y % 4) * 4 + x % 4];
            } else {
              out = ReadPixel(desc.Format_, bits + size_t(y) * locked.Pitch + x * (info.bitsPerPixel / 8));
            }
          }
        texture->UnlockRect(level);
        WriteLevel(dir_ / (std::string(c.name) + "-ours"), level, l);
        loaded.levels.push_back(std::move(l));
      }
      texture->Release();
    }
    if (dev) dev->Release();
    d3d->Release();
    os::DestroyWindow(window);
    return loaded;
  }

  // Every case loaded by D3DX in one run of d3dx-load (one device, one Wine start).
  void LoadWithD3DX(const std::vector<Case>& cases) {
    std::ofstream list(dir_ / "jobs.txt");
    for (const Case& c : cases) {
      const fs::path image = dir_ / (std::string(c.name) + ".img");
      std::ofstream(image, std::ios::binary)
          .write(reinterpret_cast<const char*>(c.file.data()), std::streamsize(c.file.size()));
      char key[16];
      std::snprintf(key, sizeof key, "%08X", c.key);
      list << image.string() << " -o " << (dir_ / (std::string(c.name) + "-d3dx")).string() << " --levels "
           << c.levels << " --format " << c.format << " --filter " << c.filter << " --mip-filter " << c.mipFilter
           << " --key " << key << "\n";
    }
    list.close();
    const testsupport::ShellOutput run = testsupport::Shell(
        "CORVALITH_BUILD=" + testsupport::BinaryDir().string() + " CORVALITH_WINEPREFIX=" +
        (testsupport::BinaryDir() / "wine-prefix-tests").string() + " " CORVALITH_SOURCE_DIR
        "/scripts/d3d8-replay.sh --d3dx-load --jobs " + (dir_ / "jobs.txt").string());
    ASSERT_EQ(run.exit, 0) << run.text;
  }

  Loaded D3DXs(const Case& c) {
    Loaded loaded;
    const fs::path out = dir_ / (std::string(c.name) + "-d3dx");
    std::ifstream info(out / "texture.txt");
    std::getline(info, loaded.desc);
    for (int level = 0;; ++level) {
      const fs::path path = out / ("level" + std::to_string(level) + ".png");
      int w = 0, h = 0, channels = 0;
      unsigned char* data = stbi_load(path.c_str(), &w, &h, &channels, 4);
      if (!data) break;
      Level l{w, h, std::vector<uint32_t>(size_t(w) * h)};
      for (size_t i = 0; i < l.argb.size(); ++i)
        l.argb[i] = uint32_t(data[i * 4 + 3]) << 24 | uint32_t(data[i * 4]) << 16 | uint32_t(data[i * 4 + 1]) << 8 |
                    data[i * 4 + 2];
      stbi_image_free(data);
      loaded.levels.push_back(std::move(l));
    }
    return loaded;
  }

  testsupport::TempDir dir_;
};

TEST_F(D3DXLoadTest, OurTexturesMatchD3DXsLevelByLevel) {
  const uint32_t kDefault = d3dx::D3DX_DEFAULT;
  const std::vector<uint32_t> picture = Picture(32, 32);
  const std::vector<Case> cases = {
      {"png-rgba-mips", Encode(Picture(64, 64), 64, 64, true, "png"), kDefault, D3DFMT_A8R8G8B8, kDefault, kDefault, 0,
       0, Compare::FileLevels},
      {"png-key", Encode(picture, 32, 32, false, "png"), 1, D3DFMT_A8R8G8B8, kDefault, kDefault, 0xFFFF00FF, 0,
       Compare::KeyedAlpha},
      {"png-npot", Encode(Picture(48, 40), 48, 40, true, "png"), 1, D3DFMT_A8R8G8B8, kDefault, kDefault, 0, 0,
       Compare::SizeOnly},
      {"png-l8", Encode(picture, 32, 32, false, "png"), 1, D3DFMT_L8, kDefault, kDefault, 0, 1, Compare::All},
      {"png-a8l8", Encode(picture, 32, 32, true, "png"), 1, D3DFMT_A8L8, kDefault, kDefault, 0, 1, Compare::All},
      // 8 to 5 or 6 bits: we round to nearest, Wine's d3dx9 truncates (one step of 5 bits apart).
      {"png-r5g6b5", Encode(picture, 32, 32, false, "png"), 1, D3DFMT_R5G6B5, kDefault, kDefault, 0, 9, Compare::All},
      {"png-dxt1", Encode(picture, 32, 32, false, "png"), 1, D3DFMT_DXT1, kDefault, kDefault, 0, 0,
       Compare::AgainstSource},
      {"png-dxt3", Encode(picture, 32, 32, true, "png"), 1, D3DFMT_DXT3, kDefault, kDefault, 0, 0,
       Compare::AgainstSource},
      {"bmp-mips-point", Encode(picture, 32, 32, false, "bmp"), kDefault, D3DFMT_X8R8G8B8, kDefault,
       d3dx::D3DX_FILTER_POINT, 0, 0, Compare::All},
      {"tga-rgba", Encode(picture, 32, 32, true, "tga"), 1, D3DFMT_UNKNOWN, kDefault, kDefault, 0, 0, Compare::All},
      // The file's three levels as they are; the three below them generated by the box filter.
      {"dds-levels", Dds(32, 32, 3), kDefault, D3DFMT_UNKNOWN, kDefault, kDefault, 0, 0, Compare::FileLevels, 3},
      {"jpg", Encode(picture, 32, 32, false, "jpg"), 1, D3DFMT_X8R8G8B8, kDefault, kDefault, 0, 0,
       Compare::AgainstSource},
  };
  LoadWithD3DX(cases);
  std::ostringstream report;
  for (const Case& c : cases) {
    const Loaded ours = Ours(c), wines = D3DXs(c);
    EXPECT_EQ(ours.desc, wines.desc) << c.name;
    ASSERT_EQ(ours.levels.size(), wines.levels.size()) << c.name;
    for (size_t level = 0; level < ours.levels.size(); ++level) {
      const Level &a = ours.levels[level], &b = wines.levels[level];
      ASSERT_EQ(a.width, b.width) << c.name << " level " << level;
      ASSERT_EQ(a.height, b.height) << c.name << " level " << level;
      if (c.compare == Compare::SizeOnly || (c.compare == Compare::FileLevels && level >= c.fileLevels)) continue;
      if (c.compare == Compare::AgainstSource) {
        // The mean error of each encoding against the picture it encodes.
        double oursError = 0, theirsError = 0;
        for (size_t i = 0; i < a.argb.size(); ++i)
          for (int shift = 0; shift < 24; shift += 8) {
            const int want = int((picture[i] >> shift) & 0xFF);
            oursError += std::abs(int((a.argb[i] >> shift) & 0xFF) - want);
            theirsError += std::abs(int((b.argb[i] >> shift) & 0xFF) - want);
          }
        oursError /= double(a.argb.size() * 3), theirsError /= double(a.argb.size() * 3);
        report << c.name << ": mean error against the picture, ours " << oursError << ", D3DX's " << theirsError
               << "\n";
        EXPECT_LE(oursError, theirsError * 1.1 + 0.5) << c.name;
        continue;
      }
      int largest = 0, over = 0;
      size_t worst = 0;
      for (size_t i = 0; i < a.argb.size(); ++i) {
        // A keyed texel: transparent under both, its colour free (Wine keeps it).
        const bool keyed = c.compare == Compare::KeyedAlpha && (b.argb[i] >> 24) == 0;
        int d = 0;
        for (int shift = keyed ? 24 : 0; shift < 32; shift += 8)
          d = std::max(d, std::abs(int((a.argb[i] >> shift) & 0xFF) - int((b.argb[i] >> shift) & 0xFF)));
        if (keyed) {
          EXPECT_EQ(a.argb[i], 0u) << c.name << ": a keyed texel is transparent black";
        }
        if (d > largest) largest = d, worst = i;
        over += d > c.tolerance;
      }
      char texel[96];
      std::snprintf(texel, sizeof texel, " (worst at %d,%d: ours %08X, D3DX's %08X)", int(worst % a.width),
                    int(worst / a.width), a.argb[worst], b.argb[worst]);
      report << c.name << " level " << level << ": largest difference " << largest << ", " << over << " of "
             << a.argb.size() << " texels over " << c.tolerance << (largest ? texel : "") << "\n";
      EXPECT_EQ(over, 0) << c.name << " level " << level << " (largest " << largest << ")";
    }
  }
  std::cout << report.str();
  // CORVALITH_TEST_PICTURES=DIR keeps the files and D3DX's levels to look at.
  if (const char* keep = std::getenv("CORVALITH_TEST_PICTURES"))
    fs::copy(dir_.path(), fs::path(keep) / "d3dx-load", fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

}  // namespace
}  // namespace d3d8test
