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

std::string ShaderText(const std::string& filename, uint8_t pixel, const std::vector<uint32_t>& constants) {
  std::string tokens;
  for (uint32_t c : constants) tokens += HexBytes(c);
  testsupport::RecordEntries entries = {{"b_pixel", HexBytes(pixel)},
                                        {"filename", filename},
                                        {"num_constants", HexBytes(uint16_t(constants.size()))}};
  if (!constants.empty()) entries.emplace_back("constants", tokens);
  std::sort(entries.begin(), entries.end());
  return testsupport::RecordText(entries);
}

// vs.1.1 with "mov oPos, v0" and the end token; the device decides whether it takes it.
std::vector<uint8_t> VertexShaderBytes() {
  const uint32_t tokens[] = {0xFFFE0101, 0x00000001, 0xC00F0000, 0x90E40000, 0x0000FFFF};
  return std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(tokens),
                              reinterpret_cast<const uint8_t*>(tokens) + sizeof tokens);
}

class ShaderLibraryTest : public ResourceTest {};

TEST_F(ShaderLibraryTest, DeclarationFollowsTheSkinnedNameRule) {
  const std::vector<uint32_t> plain = {0x20000000, 0x40020000, 0x40020003, 0x40010007, 0xFFFFFFFF};
  const std::vector<uint32_t> skinned = {0x20000000, 0x40020000, 0x40020001, 0x40020003, 0x40010007, 0xFFFFFFFF};
  struct Case {
    const char* name;
    bool skinned;
  };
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
  EXPECT_EQ(ShaderLibrary::Declaration("skin.3.vso", {0x10000001, 0x12345678}), expected);
}

TEST_F(ShaderLibraryTest, LoadingUpdatesVertexProcessingFlagsAndSkipsFailures) {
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
  gDisplaySetup->shaderVP = D3DUSAGE_SOFTWAREPROCESSING;
  os::LogCapture log;
  ShaderLibrary library(*files);
  EXPECT_EQ(log.Text(), "");  // failures are skipped silently
  EXPECT_EQ(gDisplaySetup->plainVP, D3DUSAGE_SOFTWAREPROCESSING);
  EXPECT_EQ(gDisplaySetup->blend2VP, D3DUSAGE_SOFTWAREPROCESSING);
  EXPECT_EQ(gDisplaySetup->blend4VP, D3DUSAGE_SOFTWAREPROCESSING);
  EXPECT_EQ(library.FindShader("short.vso"), 0u);
  EXPECT_EQ(library.FindShader("missing.vso"), 0u);
  EXPECT_EQ(library.FindShader("nothing"), 0u);
}

TEST_F(ShaderLibraryTest, HardwareShadersLeaveTheFlags) {
  auto files = MakeFiles({{"shaders.bin", Bytes(testsupport::ListRecordText(
                                              "ShaderList", {ShaderText("skin.2.vso", 0, {})}))},
                          {"skin.2.vso", VertexShaderBytes()}});
  gDisplaySetup->shaderVP = 0;
  ShaderLibrary library(*files);
  EXPECT_EQ(gDisplaySetup->plainVP, 0u);
  EXPECT_EQ(gDisplaySetup->blend2VP, 0u);
  EXPECT_EQ(gDisplaySetup->blend4VP, 0u);
}

TEST_F(ShaderLibraryTest, MissingOrForeignListGivesAnEmptyLibrary) {
  for (const FileMap& map :
       {FileMap{}, FileMap{{"shaders.bin", Bytes(testsupport::ListRecordText("TextureList",
                                                                              {ShaderText("water.vso", 0, {})}))},
                           {"water.vso", VertexShaderBytes()}}}) {
    gDisplaySetup->shaderVP = D3DUSAGE_SOFTWAREPROCESSING;
    auto files = MakeFiles(map);
    ShaderLibrary library(*files);
    EXPECT_EQ(library.Count(), 0u);
    EXPECT_EQ(gDisplaySetup->plainVP, 0u);
  }
}

}  // namespace
