/*
 * Loads ShaderLibrary from shader lists and token files built in memory, and checks which entries
 * survive and what they hold. ShaderText makes one list entry, ListRecordText wraps the entries
 * into shaders.bin, and MakeFiles puts that beside the shader files before the library is
 * constructed. Loading happens in the constructor, so gDisplaySetup->shaderVP has to be set before
 * it; the tests then read the processing flags, handles and constants. A bad entry is expected to
 * give handle 0 and no log text.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/os/log.h"
#include "resource_fixture.h"
#include "resources/shader_library.h"
#include "support/record_fixtures.h"

using namespace gfx;
using namespace restest;
using testsupport::HexBytes;

namespace {

// Builds one entry of the list. The count is stored as 16 bits and each constant as 32 bits, so
// two constants give a count of 2 and eight bytes of tokens.
std::string ShaderText(const std::string& filename, uint8_t pixel, const std::vector<uint32_t>& constants) {
  std::string tokens;
  for (uint32_t c : constants) tokens += HexBytes(c);
  testsupport::RecordEntries entries = {{"b_pixel", HexBytes(pixel)},
                                        {"filename", filename},
                                        {"num_constants", HexBytes(uint16_t(constants.size()))}};
  // Without constants the key is left out altogether. It is appended last but belongs before
  // "filename", which is why the entries are sorted afterwards.
  if (!constants.empty()) entries.emplace_back("constants", tokens);
  std::sort(entries.begin(), entries.end());
  return testsupport::RecordText(entries);
}

// vs.1.1 with "mov oPos, v0" and the end token; the device decides whether it takes it.
std::vector<uint8_t> VertexShaderBytes() {
  // Five tokens make 20 bytes: the version at 0, the instruction at 4 to 15 and the end token at
  // 16 to 19. The truncation test cuts at offsets that depend on this layout.
  const uint32_t tokens[] = {0xFFFE0101, 0x00000001, 0xC00F0000, 0x90E40000, 0x0000FFFF};
  return std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(tokens),
                              reinterpret_cast<const uint8_t*>(tokens) + sizeof tokens);
}

class ShaderLibraryTest : public ResourceTest {};

TEST_F(ShaderLibraryTest, DeclarationFollowsTheSkinnedNameRule) {
  // The two declarations differ in one token: the skinned one has 0x40020001 in third place. The
  // other five tokens and their order are the same.
  const std::vector<uint32_t> plain = {0x20000000, 0x40020000, 0x40020003, 0x40010007, 0xFFFFFFFF};
  const std::vector<uint32_t> skinned = {0x20000000, 0x40020000, 0x40020001, 0x40020003, 0x40010007, 0xFFFFFFFF};
  struct Case {
    const char* name;
    bool skinned;
  };
  // A skinned name needs something before the first dot, then a single digit in range, then
  // exactly ".vso". The digits 0 and 5 fall just outside the range, ".3.vso" has nothing in front,
  // and "vsox" and "vs" miss the extension by one letter.
  const Case cases[] = {{"water.vso", false}, {"skin.3.vso", true}, {"skin.1.vso", true}, {"skin.4.vso", true},
                        {"skin.5.vso", false}, {"skin.0.vso", false}, {".3.vso", false}, {"a.3.vsox", false},
                        {"x.3.vs", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(ShaderLibrary::IsSkinnedName(c.name), c.skinned) << c.name;
    EXPECT_EQ(ShaderLibrary::Declaration(c.name, {}), c.skinned ? skinned : plain) << c.name;
  }
  // The list's tokens come first.
  std::vector<uint32_t> expected = {0x10000001, 0x12345678};
  expected.insert(expected.end(), skinned.begin(), skinned.end());
  // Two given tokens followed by the six skinned ones make eight.
  EXPECT_EQ(ShaderLibrary::Declaration("skin.3.vso", {0x10000001, 0x12345678}), expected);
}

TEST_F(ShaderLibraryTest, LoadingUpdatesVertexProcessingFlagsAndSkipsFailures) {
  // The first three entries load. The last two fail in different ways: short.vso has three bytes,
  // less than one token, and missing.vso has no file at all.
  const std::vector<std::string> list = {
      ShaderText("water.vso", 0, {}),
      ShaderText("skin.3.vso", 0, {0x10000001}),
      ShaderText("glow.pso", 1, {}),
      ShaderText("short.vso", 0, {}),
      ShaderText("missing.vso", 0, {}),
  };
  auto files = MakeFiles({{"shaders.bin", Bytes(testsupport::ListRecordText("ShaderList", list))},
                          {"water.vso", VertexShaderBytes()},
                          {"skin.3.vso", VertexShaderBytes()},
                          {"glow.pso", {0x04, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00}},
                          {"short.vso", {1, 2, 3}}});
  // SetUpDisplay left the other three flags at 0, so a value found in them below must come from
  // loading.
  gDisplaySetup->shaderVP = D3DUSAGE_SOFTWAREPROCESSING;
  os::LogCapture log;
  ShaderLibrary library(*files);
  EXPECT_EQ(log.Text(), "");  // failures are skipped silently
  // A plain and a skinned vertex shader both load from this list, and the value of shaderVP is
  // expected in all three flags.
  EXPECT_EQ(gDisplaySetup->plainVP, D3DUSAGE_SOFTWAREPROCESSING);
  EXPECT_EQ(gDisplaySetup->blend2VP, D3DUSAGE_SOFTWAREPROCESSING);
  EXPECT_EQ(gDisplaySetup->blend4VP, D3DUSAGE_SOFTWAREPROCESSING);
  // A listed file that failed, a listed file that is absent and a name that was never listed look
  // the same to the caller: handle 0.
  EXPECT_EQ(library.FindShader("short.vso"), 0u);
  EXPECT_EQ(library.FindShader("missing.vso"), 0u);
  EXPECT_EQ(library.FindShader("nothing"), 0u);
  // Five listed less two failures; a failed entry leaves no placeholder.
  EXPECT_EQ(library.Count(), 3u);

  const ShaderEntry* water = library.FindEntry("water.vso");
  const ShaderEntry* skin = library.FindEntry("skin.3.vso");
  const ShaderEntry* glow = library.FindEntry("glow.pso");
  // Stops the test here if one is null, as the pointers are dereferenced below.
  ASSERT_TRUE(water && skin && glow);
  EXPECT_FALSE(water->isPixel);
  EXPECT_NE(water->handle, 0u);
  EXPECT_TRUE(water->constants.empty());
  EXPECT_EQ(skin->constants, std::vector<uint32_t>{0x10000001});
  // The device accepting the handle shows that it names a shader really created there, not just a
  // nonzero number.
  EXPECT_EQ(gDevice->SetVertexShader(skin->handle), D3D_OK);
  // A pixel shader keeps no declaration tokens even when the list gives some.
  EXPECT_TRUE(glow->isPixel);
  EXPECT_TRUE(glow->constants.empty());
  EXPECT_EQ(gDevice->SetPixelShader(glow->handle), D3D_OK);
}

TEST_F(ShaderLibraryTest, TruncatedOrMalformedFilesAreSkippedSilently) {
  std::vector<uint8_t> valid = VertexShaderBytes();
  // Cut before the end token, cut inside the last instruction, and a partial trailing token.
  const std::vector<uint8_t> noEnd(valid.begin(), valid.end() - 4);
  // 12 of the 20 bytes: the version, the opcode and the destination, with the source operand
  // missing.
  const std::vector<uint8_t> midInstruction(valid.begin(), valid.begin() + 12);
  // 17 bytes: four whole tokens and the first byte of the end token.
  const std::vector<uint8_t> partialEnd(valid.begin(), valid.end() - 3);
  // Twelve bytes are a whole number of tokens, so the length alone gives no reason to refuse this
  // one.
  const std::vector<uint8_t> badOpcode = {0x01, 0x01, 0xFE, 0xFF, 0x77, 0x77, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00};
  const std::vector<uint8_t> pixelNoEnd = {0x04, 0x01, 0xFF, 0xFF};
  // One entry for each kind of damage, so a single load covers them all and a failure names its
  // file.
  const std::vector<std::string> list = {ShaderText("a.vso", 0, {}), ShaderText("b.vso", 0, {}),
                                         ShaderText("c.vso", 0, {}), ShaderText("d.vso", 0, {}),
                                         ShaderText("e.pso", 1, {})};
  auto files = MakeFiles({{"shaders.bin", Bytes(testsupport::ListRecordText("ShaderList", list))},
                          {"a.vso", noEnd},
                          {"b.vso", midInstruction},
                          {"c.vso", partialEnd},
                          {"d.vso", badOpcode},
                          {"e.pso", pixelNoEnd}});
  os::LogCapture log;
  ShaderLibrary library(*files);
  for (const char* name : {"a.vso", "b.vso", "c.vso", "d.vso", "e.pso"}) EXPECT_EQ(library.FindShader(name), 0u) << name;
  EXPECT_EQ(log.Text(), "");
}

TEST_F(ShaderLibraryTest, SameFilenameTwiceFindsTheFileTakenAlready) {
  // Taking a file leaves its table entry empty, so the second entry is short and skipped.
  const std::vector<std::string> list = {ShaderText("water.vso", 0, {0x10000001}),
                                         ShaderText("water.vso", 0, {0x10000002})};
  auto files = MakeFiles({{"shaders.bin", Bytes(testsupport::ListRecordText("ShaderList", list))},
                          {"water.vso", VertexShaderBytes()}});
  ShaderLibrary library(*files);
  // The constants below tell which of the two entries was kept: 0x10000001 belongs to the first.
  ASSERT_EQ(library.Count(), 1u);
  const ShaderEntry* entry = library.FindEntry("water.vso");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->constants, std::vector<uint32_t>{0x10000001});
  EXPECT_EQ(library.FindShader("water.vso"), entry->handle);
  // Needed besides the comparison above, which would also hold if both handles were 0.
  EXPECT_NE(entry->handle, 0u);
}

TEST_F(ShaderLibraryTest, HardwareShadersLeaveTheFlags) {
  auto files = MakeFiles({{"shaders.bin", Bytes(testsupport::ListRecordText(
                                              "ShaderList", {ShaderText("skin.2.vso", 0, {})}))},
                          {"skin.2.vso", VertexShaderBytes()}});
  // No software processing asked for. The same kind of list with a nonzero shaderVP changes the
  // flags in the loading test above.
  gDisplaySetup->shaderVP = 0;
  ShaderLibrary library(*files);
  EXPECT_EQ(gDisplaySetup->plainVP, 0u);
  EXPECT_EQ(gDisplaySetup->blend2VP, 0u);
  EXPECT_EQ(gDisplaySetup->blend4VP, 0u);
}

TEST_F(ShaderLibraryTest, MissingOrForeignListGivesAnEmptyLibrary) {
  // The first map has no list. The second has a good entry and its file, but under the type
  // "TextureList", so the type is what gets it refused.
  for (const FileMap& map :
       {FileMap{}, FileMap{{"shaders.bin", Bytes(testsupport::ListRecordText("TextureList",
                                                                              {ShaderText("water.vso", 0, {})}))},
                           {"water.vso", VertexShaderBytes()}}}) {
    // Nonzero, so that a shader loaded by mistake would show in plainVP.
    gDisplaySetup->shaderVP = D3DUSAGE_SOFTWAREPROCESSING;
    auto files = MakeFiles(map);
    ShaderLibrary library(*files);
    EXPECT_EQ(library.Count(), 0u);
    EXPECT_EQ(gDisplaySetup->plainVP, 0u);
  }
}

}  // namespace
