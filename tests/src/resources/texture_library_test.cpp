/*
 * Checks how TextureLibrary turns a textures.bin list and the files it names into textures,
 * including formats, alpha testing, progress, errors and work prepared ahead. Most tests follow
 * one path: Options are written as record text by TextureText, joined by TextureList, put into a
 * file table with MakeFiles and loaded by constructing a library. Results are then read back
 * through FindTexture and Texel, or from the captured log. Support flags in gDisplaySetup, and the
 * Target singleton where a test uses one, must be set before the library is constructed, since
 * loading happens in the constructor.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "datastore/progress.h"
#include "platform/os/log.h"
#include "resource_fixture.h"
#include "resources/painter.h"
#include "resources/target.h"
#include "resources/texture_library.h"
#include "support/rar_fixtures.h"
#include "support/record_fixtures.h"

using namespace gfx;
using namespace restest;
using testsupport::HexBytes;

namespace {

// Tests fill this by position, so the field order matters: {"a.dds", 0, 0, 128, 1, 0} means no
// mipmaps, colour key 0, threshold 128, format 1, no compression.
struct Options {
  std::string filename;
  int32_t mipmaps = 0, color_key = 0, testing_threshold = 0, texture_format = 0, compression = 0;
  std::string type = "Texture";
};

// The keys are listed in byte order, and ParamsRoundTrip compares this text with the output of
// Pack, so moving or renaming a key here breaks that test.
std::string TextureText(const Options& o) {
  return testsupport::RecordText({
      {"Type", o.type},
      {"color_key", HexBytes(o.color_key)},
      {"compression", HexBytes(o.compression)},
      {"filename", o.filename},
      {"mipmaps", HexBytes(o.mipmaps)},
      {"testing_threshold", HexBytes(o.testing_threshold)},
      {"texture_format", HexBytes(o.texture_format)},
  });
}

std::vector<uint8_t> TextureList(const std::vector<Options>& textures) {
  std::vector<std::string> elements;
  for (const Options& o : textures) elements.push_back(TextureText(o));
  return Bytes(testsupport::ListRecordText("TextureList", elements));
}

// 2 x 2: magenta, black / white, half-transparent green.
const std::vector<uint32_t> kPixels = {0xFFFF00FF, 0xFF000000, 0xFFFFFFFF, 0x8000FF00};

// Keeps each reported percentage in order, so a test can compare the whole sequence, including how
// many steps there were.
class Progress : public ProgressSink {
 public:
  void Draw(int percent) override { drawn.push_back(percent); }
  std::vector<int> drawn;
};

// Reads the top mip level. The texture must not be null, so callers check the entry first where
// loading may have failed.
uint32_t Texel(gfx::Texture* texture, int x, int y) {
  Ref<Surface> level;
  texture->GetSurfaceLevel(0, level.Out());
  return ProbeSurface(level.Get(), x, y);
}

class TextureLibraryTest : public ResourceTest {};

// Each row gives the requested format and compression, the five support flags and the expected
// choice. Compression is tried first where it applies, then the plain format, then A8R8G8B8:
// format 2 with compression gives DXT1, without DXT1 it gives L8, and without L8 as well A8R8G8B8.
// Numbers outside 0 to 4, here 5 and -1, give A8R8G8B8 whatever the device supports.
TEST_F(TextureLibraryTest, FormatChoiceTable) {
  struct Case {
    int format, compression;
    bool dxt1, dxt3, v8u8, l8, a8l8;
    Format expected;
  };
  const Case cases[] = {
      {0, 0, true, true, true, true, true, D3DFMT_A8R8G8B8},
      {0, 1, true, true, true, true, true, D3DFMT_DXT1},
      {0, 1, false, true, true, true, true, D3DFMT_A8R8G8B8},
      {1, 0, true, true, true, true, true, D3DFMT_A8R8G8B8},
      {1, 1, true, true, true, true, true, D3DFMT_DXT3},
      {1, 1, true, false, true, true, true, D3DFMT_A8R8G8B8},
      {2, 0, true, true, true, true, true, D3DFMT_L8},
      {2, 0, true, true, true, false, true, D3DFMT_A8R8G8B8},
      {2, 1, true, true, true, true, true, D3DFMT_DXT1},
      {2, 1, false, true, true, true, true, D3DFMT_L8},
      {2, 1, false, true, true, false, true, D3DFMT_A8R8G8B8},
      {3, 0, true, true, true, true, true, D3DFMT_A8L8},
      {3, 0, true, true, true, true, false, D3DFMT_A8R8G8B8},
      {3, 1, true, true, true, true, true, D3DFMT_DXT3},
      {3, 1, true, false, true, true, true, D3DFMT_A8L8},
      {4, 0, true, true, true, true, true, D3DFMT_V8U8},
      {4, 1, true, true, true, true, true, D3DFMT_V8U8},
      {4, 1, true, true, false, true, true, D3DFMT_A8R8G8B8},
      {5, 1, true, true, true, true, true, D3DFMT_A8R8G8B8},
      {-1, 0, true, true, true, true, true, D3DFMT_A8R8G8B8},
  };
  for (const Case& c : cases) {
    // ChooseFormat receives just the parameters and takes device support from the display object,
    // so the flags are written there before the call.
    gDisplaySetup->supportsDXT1 = c.dxt1;
    gDisplaySetup->supportsDXT3 = c.dxt3;
    gDisplaySetup->supportsV8U8 = c.v8u8;
    gDisplaySetup->supportsL8 = c.l8;
    gDisplaySetup->supportsA8L8 = c.a8l8;
    TEXTUREPARAMS p;
    p.texture_format = c.format;
    p.compression = c.compression;
    EXPECT_EQ(TextureLibrary::ChooseFormat(p), c.expected) << c.format << " " << c.compression << " " << c.dxt1
                                                          << c.dxt3 << c.v8u8 << c.l8 << c.a8l8;
  }
}

TEST_F(TextureLibraryTest, LoadedFormatsFollowTheDeviceSupport) {
  const auto image = DdsImage(2, 2, kPixels);
  // Builds a new file table and library for each call, so the texture is made under the flags in
  // force at that moment. The format is read from the finished texture, which shows that the
  // choice really reaches the device.
  auto load = [&](int format, int compression) {
    auto files = MakeFiles({{"textures.bin", TextureList({{"a.dds", 0, 0, 0, format, compression}})},
                            {"a.dds", image}});
    TextureLibrary library(*files, nullptr);
    SurfaceDesc desc;
    library.FindTexture("a.dds")->texture->GetLevelDesc(0, &desc);
    return desc.Format_;
  };
  // Luminance with compression on a device without DXT1: L8, or A8R8G8B8 without L8 either.
  gDisplaySetup->supportsDXT1 = false;
  EXPECT_EQ(load(2, 1), D3DFMT_L8);
  gDisplaySetup->supportsL8 = false;
  EXPECT_EQ(load(2, 1), D3DFMT_A8R8G8B8);
  // L8 stays off from the step before. Format 0 with compression depends on DXT1 alone, so this
  // load is still compressed.
  gDisplaySetup->supportsDXT1 = true;
  EXPECT_EQ(load(0, 1), D3DFMT_DXT1);
}

// Both entries use the same picture and differ in threshold, key and format. The test looks first
// at the stored texels, then at the render states set by binding, and last at drawn pixels.
TEST_F(TextureLibraryTest, ColourKeyAndAlphaTest) {
  const auto image = DdsImage(2, 2, kPixels);
  auto files = MakeFiles({{"textures.bin", TextureList({{"keyed.dds", 0, 0x00FF00FF, 0, 0, 0},
                                                        {"tested.dds", 0, 0, 128, 1, 0}})},
                          {"keyed.dds", image},
                          {"tested.dds", image}});
  TextureLibrary library(*files, nullptr);
  // Threshold 0: the colour key is ignored and nothing is alpha tested.
  const ::Texture* keyed = library.FindTexture("keyed.dds");
  ASSERT_TRUE(keyed && keyed->texture);
  // Magenta matches the key 0x00FF00FF in its colour bits, yet keeps its alpha of FF because the
  // threshold is 0.
  EXPECT_EQ(Texel(keyed->texture.Get(), 0, 0), 0xFFFF00FFu);
  // Threshold 128 with key 0: pure black becomes transparent black.
  const ::Texture* tested = library.FindTexture("tested.dds");
  ASSERT_TRUE(tested && tested->texture);
  EXPECT_EQ(Texel(tested->texture.Get(), 1, 0), 0x00000000u);
  // Keying touches matching texels only: with key 0, the magenta texel of the same picture is left
  // as it was.
  EXPECT_EQ(Texel(tested->texture.Get(), 0, 0), 0xFFFF00FFu);
  EXPECT_EQ(tested->width, 2u);

  // Neither start value is an expected result, so a query that wrote nothing would make the checks
  // below fail.
  uint32_t enabled = 9, ref = 0;
  library.BindWithAlphaTest(0, tested);
  gDevice->GetRenderState(D3DRS_ALPHATESTENABLE, &enabled);
  gDevice->GetRenderState(D3DRS_ALPHAREF, &ref);
  EXPECT_EQ(enabled, 1u);
  EXPECT_EQ(ref, 128u);

  // Drawn with the frame's GREATEREQUAL comparison: black (alpha 0) and the green texel
  // (alpha 128) pass or fail by the reference, the opaque ones pass.
  gDevice->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
  // Blue does not occur in the picture, so a pixel that is still blue after drawing was rejected
  // by the alpha test.
  gDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1, 0);
  gDevice->BeginScene();
  library.BindWithAlphaTest(0, tested);
  // The 2 x 2 picture is stretched over 64 x 64 pixels, 32 x 32 for each texel. Point sampling
  // keeps those blocks flat, so the probes at 16 and 48 read one texel each without blending from
  // its neighbours.
  gDevice->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_POINT);
  gDevice->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_POINT);
  struct V {
    float x, y, z, rhw, u, v;
  };
  // The corners are shifted by half a pixel, as in DrawRect, so the texel borders fall exactly
  // between pixels 31 and 32.
  const V quad[4] = {{-0.5f, -0.5f, 0, 1, 0, 0}, {63.5f, -0.5f, 0, 1, 1, 0}, {-0.5f, 63.5f, 0, 1, 0, 1},
                     {63.5f, 63.5f, 0, 1, 1, 1}};
  gDevice->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_TEX1);
  gDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V));
  gDevice->EndScene();
  EXPECT_TRUE(ColorNear(ProbeSurface(nullptr, 16, 16), 0xFFFF00FF, 1));  // magenta, opaque
  EXPECT_TRUE(ColorNear(ProbeSurface(nullptr, 48, 16), 0xFF0000FF, 1));  // black: alpha 0 fails
  EXPECT_TRUE(ColorNear(ProbeSurface(nullptr, 16, 48), 0xFFFFFFFF, 1));  // white, opaque
  EXPECT_TRUE(ColorNear(ProbeSurface(nullptr, 48, 48), 0xFF00FF00, 1));  // alpha 128 passes 128

  // Alpha testing is on from the previous bind, so this shows that an entry with threshold 0
  // switches it off and does not merely leave it alone.
  library.BindWithAlphaTest(0, keyed);
  gDevice->GetRenderState(D3DRS_ALPHATESTENABLE, &enabled);
  EXPECT_EQ(enabled, 0u);
  library.BindWithAlphaTest(0, library.FindTexture("<Target 1>"));  // no target, no texture
  Ref<BaseTexture> bound;
  gDevice->GetTexture(0, bound.Out());
  EXPECT_FALSE(bound);
  gDevice->GetRenderState(D3DRS_ALPHATESTENABLE, &enabled);
  EXPECT_EQ(enabled, 0u);
}

TEST_F(TextureLibraryTest, ListOrderProgressAndDuplicateNames) {
  const auto image = DdsImage(2, 2, kPixels);
  // The list says "Same.dds" while the table holds "same.dds": files are found without regard to
  // case, although texture names are not.
  auto files = MakeFiles({{"textures.bin", TextureList({{"Same.dds"}, {"other.dds", 1}, {"Same.dds", 0, 0, 128}})},
                          {"same.dds", image},
                          {"other.dds", DdsImage(4, 4, std::vector<uint32_t>(16, 0xFF102030))}});
  Progress progress;
  TextureLibrary library(*files, &progress);
  // Four keys with "Type": 25, 50 and 75 percent after each of the three textures.
  EXPECT_EQ(progress.drawn, (std::vector<int>{25, 50, 75}));
  // Three list entries but two distinct names, so the count is 2. The replaced entry is no longer
  // counted.
  EXPECT_EQ(library.FileTextureCount(), 2u);
  // The second "Same.dds" replaced the first, and has its own picture.
  const ::Texture* same = library.FindTexture("Same.dds");
  ASSERT_NE(same, nullptr);
  EXPECT_EQ(same->params.testing_threshold, 128);
  // Indices 0 to 3 belong to the four render target entries, so list position i gets 4 + i. The
  // second "Same.dds" is at position 2 and has 6; its index comes from its own place in the list,
  // not from the entry it replaced.
  EXPECT_EQ(same->index, 6);
  ASSERT_TRUE(same->texture);
  // Black at (1, 0) has become transparent, which happens with the second entry's threshold of 128
  // and would not with the first one's 0.
  EXPECT_EQ(Texel(same->texture.Get(), 1, 0), 0x00000000u);
  EXPECT_EQ(library.FindTexture("same.dds"), nullptr);  // names match exactly
  const ::Texture* other = library.FindTexture("other.dds");
  EXPECT_EQ(other->index, 5);
  EXPECT_EQ(other->width, 4u);
  // A 4 x 4 picture has levels of 4, 2 and 1. The entry without mipmaps below has its top level
  // alone.
  EXPECT_EQ(other->texture->GetLevelCount(), 3u);  // full mip chain
  EXPECT_EQ(same->texture->GetLevelCount(), 1u);
}

// Sixteen images, decoded on worker threads while the textures are made: each entry still
// gets its own picture, and a bad image's report and a missing file's error come between
// the same progress steps as when every file is decoded in its turn.
TEST_F(TextureLibraryTest, DecodingAheadKeepsTheListOrderAndWhereErrorsAppear) {
  // Writes progress into the same log as the error reports, so comparing one string checks both
  // their text and how they interleave.
  struct LoggedProgress : ProgressSink {
    void Draw(int percent) override { os::OutputDebugStringA(("draw " + std::to_string(percent) + "\r\n").c_str()); }
  };
  constexpr int kCount = 16;
  // Three kinds of bad file: 5 has a PNG signature and 11 a DDS one with nonsense behind it, and
  // 13 is empty. The empty one is expected to give a different error code from the other two.
  const std::set<int> broken = {5, 11, 13};
  auto name = [](int i) { return "t" + std::to_string(i) + (i == 5 ? ".png" : ".dds"); };
  auto colour = [](int i) { return 0xFF000000u | uint32_t(i * 0x0F0D0B); };
  std::vector<Options> list;
  FileMap map;
  std::string expected;
  for (int i = 0; i < kCount; ++i) {
    list.push_back({name(i)});
    map[name(i)] = i == 5    ? Bytes("\x89PNG not really")
                   : i == 11 ? Bytes("DDS |not really")
                   : i == 13 ? std::vector<uint8_t>()
                             : DdsImage(2, 2, std::vector<uint32_t>(4, colour(i)));
    // The report of a broken image comes before the progress step of the same entry, so it is
    // appended first.
    if (broken.count(i))
      expected += std::string("D3DXCreateTextureFromFileInMemoryEx failed with error ") +
                  (i == 13 ? "D3DERR_INVALIDCALL\r\n" : "D3DXERR_INVALIDDATA\r\n");
    // Sixteen entries are divided by 17, rounding down: the first step is 100 / 17 = 5 and the
    // last 1600 / 17 = 94, so loading the list never reports 100.
    expected += "draw " + std::to_string(100 * (i + 1) / (kCount + 1)) + "\r\n";
  }
  map["textures.bin"] = TextureList(list);
  // The same whether the preparation starts with the library or ahead of it.
  for (const bool ahead : {false, true}) {
    SCOPED_TRACE(ahead ? "prepared ahead" : "prepared by the library");
    {
      auto files = MakeFiles(map);
      if (ahead) TextureLibrary::PrepareAhead(*files, {});
      LoggedProgress progress;
      // Capturing starts after PrepareAhead. For the text to match in both rounds, errors found
      // while preparing must be reported by the constructor, at the entry's own turn.
      os::LogCapture log;
      TextureLibrary library(*files, &progress);
      EXPECT_EQ(log.Text(), expected);
      for (int i = 0; i < kCount; ++i) {
        const ::Texture* entry = library.FindTexture(name(i));
        ASSERT_NE(entry, nullptr) << i;
        // Broken entries keep their place, so the indices after them do not shift.
        EXPECT_EQ(entry->index, 4 + i);
        if (broken.count(i)) {
          EXPECT_FALSE(entry->texture) << i;
        } else {
          EXPECT_EQ(Texel(entry->texture.Get(), 1, 1), colour(i)) << i;
        }
      }
    }
    // A missing file stops the loading at its own entry, after the steps of those before it.
    FileMap missing = map;
    // Entry 9 lies between the broken images 5 and 11, so the log must contain the first report
    // and not the second, even if image 11 had already been decoded by a worker.
    missing.erase(name(9));
    auto files = MakeFiles(missing);
    if (ahead) TextureLibrary::PrepareAhead(*files, {});
    LoggedProgress progress;
    os::LogCapture log;
    EXPECT_EQ(testsupport::ThrownMessage([&] { TextureLibrary library(*files, &progress); }),
              "Cannot open texture file \"t9.dds\"");
    // Entry 9 would have reported 100 * 10 / 17 = 58, so the expected log is cut just before "draw
    // 58" and ends with the 52 of entry 8.
    EXPECT_EQ(log.Text(), expected.substr(0, expected.find("draw " + std::to_string(100 * 10 / (kCount + 1)))));
  }
}

// Preparing ahead takes the listed files from the table at once, unless the list names a
// file that start-up reads before the library: then nothing is taken and the library
// prepares everything itself, each file reaching the same reader as without it.
TEST_F(TextureLibraryTest, PreparingAheadLeavesFilesReadBeforeTheLibrary) {
  const auto image = DdsImage(2, 2, kPixels);
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "lists a file read before" : "lists images only");
    std::vector<Options> list = {{"a.dds"}};
    // The list spells the name with a capital and the table does not, so the check for files read
    // earlier has to ignore case as well.
    if (named) list.push_back({"Early.bin"});
    auto files = MakeFiles({{"textures.bin", TextureList(list)}, {"a.dds", image}, {"early.bin", image}});
    TextureLibrary::PrepareAhead(*files, {"early.bin"});
    // A taken file keeps its key in the table but loses its bytes, so at() still finds it and
    // empty() tells whether it was taken. One conflicting name is enough to leave a.dds in place
    // too.
    EXPECT_EQ(files->files().at("a.dds").empty(), !named);
    EXPECT_FALSE(files->files().at("early.bin").empty());
    std::vector<uint8_t> early;
    ASSERT_TRUE(files->Take("early.bin", early));  // the earlier reader
    TextureLibrary library(*files, nullptr);
    ASSERT_NE(library.FindTexture("a.dds"), nullptr);
    EXPECT_EQ(Texel(library.FindTexture("a.dds")->texture.Get(), 0, 0), kPixels[0]);
    // The entry still exists, but Take emptied the file before the library got to it, so there was
    // nothing to decode.
    if (named) {
      EXPECT_FALSE(library.FindTexture("Early.bin")->texture);  // its bytes went to the earlier reader
    }
  }
}

TEST_F(TextureLibraryTest, RenderTargetEntries) {
  auto files = MakeFiles({{"targets.bin", Bytes(TargetsText({0, 7, 0, 5}, 1))}});
  // Targets are created before the library, so their textures are there when its entries are
  // filled. Types 7 and 5 give targets 1 and 3 a texture, and type 0 gives target 2 none.
  Target::CreateInstance(*files);
  TextureLibrary library(*files, nullptr);
  const ::Texture* one = library.FindTexture("<Target 1>");
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->texture, Target::Instance()->GetEntry(1)->texture);
  // Names count from 1 and indices from 0, so "<Target 1>" is index 0, while it shares the texture
  // of Target entry 1.
  EXPECT_EQ(one->index, 0);
  EXPECT_EQ(one->params.texture_format, 1);
  EXPECT_EQ(one->params.mipmaps, 1);
  EXPECT_EQ(one->params.compression, 1);
  EXPECT_EQ(one->width, 16u);
  EXPECT_EQ(one->height, 9u);  // letterboxed: 16 * 9 / 16
  // Target 2 was not created: no texture, size 0 x 0.
  const ::Texture* two = library.FindTexture("<Target 2>");
  ASSERT_NE(two, nullptr);
  EXPECT_FALSE(two->texture);
  EXPECT_EQ(two->width, 0u);
  EXPECT_EQ(two->height, 0u);
  EXPECT_EQ(library.FindTexture("<Target 3>")->width, 64u);
  // The same letterboxing as for target 1: 64 * 9 / 16 = 36.
  EXPECT_EQ(library.FindTexture("<Target 3>")->height, 36u);
  // The record has no "target4" key, yet the name is found: four target entries exist however many
  // targets are defined, and there is no fifth.
  EXPECT_NE(library.FindTexture("<Target 4>"), nullptr);
  EXPECT_EQ(library.FindTexture("<Target 5>"), nullptr);
  EXPECT_EQ(library.FindTexture("<target 1>"), nullptr);
}

TEST_F(TextureLibraryTest, BadInput) {
  // Returns the message thrown while the library is constructed. The file table is built outside
  // the lambda that is watched, so an error from MakeFiles would not be mistaken for one from
  // loading.
  auto thrown = [](const FileMap& map) {
    auto files = MakeFiles(map);
    return testsupport::ThrownMessage([&] { TextureLibrary library(*files, nullptr); });
  };
  EXPECT_EQ(thrown({{"textures.bin", TextureList({{"nothere.png"}})}}), "Cannot open texture file \"nothere.png\"");
  // An entry of another kind reads as an empty name.
  Options wrong{"a.dds"};
  wrong.type = "Textures";
  // The file a.dds is in the table, so the empty name in the message shows that the record's
  // filename was not read at all.
  EXPECT_EQ(thrown({{"textures.bin", TextureList({wrong})}, {"a.dds", DdsImage(1, 1, {0})}}),
            "Cannot open texture file \"\"");

  // An undecodable image is reported; loading goes on.
  {
    auto files = MakeFiles({{"textures.bin", TextureList({{"broken.png"}, {"good.dds"}})},
                            {"broken.png", Bytes("\x89PNG not really")},
                            {"good.dds", DdsImage(1, 1, {0xFFFFFFFF})}});
    os::LogCapture log;
    TextureLibrary library(*files, nullptr);
    // The log holds exactly one report, so the good image after the broken one added nothing.
    EXPECT_EQ(log.Text(), "D3DXCreateTextureFromFileInMemoryEx failed with error D3DXERR_INVALIDDATA\r\n");
    const ::Texture* broken = library.FindTexture("broken.png");
    ASSERT_NE(broken, nullptr);
    EXPECT_FALSE(broken->texture);
    EXPECT_EQ(broken->width, 0u);
    EXPECT_TRUE(library.FindTexture("good.dds")->texture);
  }
  // No list, or a list of another kind: no file textures, the target entries remain.
  for (const FileMap& map : {FileMap{}, FileMap{{"textures.bin", Bytes(testsupport::ListRecordText(
                                                                        "ShaderList", {TextureText({"a.dds"})}))}}}) {
    auto files = MakeFiles(map);
    TextureLibrary library(*files, nullptr);
    EXPECT_EQ(library.FileTextureCount(), 0u);
    EXPECT_NE(library.FindTexture("<Target 4>"), nullptr);
  }
}

TEST_F(TextureLibraryTest, ParamsRoundTrip) {
  TEXTUREPARAMS p;
  p.filename = "x.png";
  p.mipmaps = 1;
  p.color_key = 0x123456;
  p.testing_threshold = 7;
  p.texture_format = 3;
  p.compression = 1;
  TEXTUREPARAMS q;
  // Starting from a default object, q can get these values only from the packed text.
  q.Unpack(p.Pack());
  EXPECT_EQ(q.filename, "x.png");
  EXPECT_EQ(q.color_key, 0x123456);
  EXPECT_EQ(q.testing_threshold, 7);
  EXPECT_EQ(q.texture_format, 3);
  EXPECT_EQ(q.compression, 1);
  EXPECT_EQ(q.mipmaps, 1);
  // Checks the text itself against one built independently, because a mistake shared by Pack and
  // Unpack would still survive the round trip above.
  EXPECT_EQ(p.Pack(), TextureText({"x.png", 1, 0x123456, 7, 3, 1}));
}

}  // namespace
