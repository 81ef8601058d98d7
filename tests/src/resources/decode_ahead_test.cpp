// Images decoded ahead come out in the order taken, whole, whatever the number of workers
// and however tight the memory budget; a decoder dropped half-way stops its workers.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "resource_fixture.h"
#include "resources/decode_ahead.h"

using namespace gfx;
using namespace restest;

namespace {

class DecodeAheadTest : public ResourceTest {};

uint32_t Colour(int i) { return 0xFF000000u | uint32_t(i * 0x0B0D0F); }

// Each file is made into two textures: the file's own size, and one level of 1 x 1.
std::vector<DecodeAhead::File> Images(int n) {
  d3dx::TextureOptions small;
  small.width = small.height = small.mipLevels = 1;
  std::vector<DecodeAhead::File> images;
  for (int i = 0; i < n; ++i) images.push_back({DdsImage(2, 2, std::vector<uint32_t>(4, Colour(i))), {{}, small}});
  return images;
}

TEST_F(DecodeAheadTest, ImagesComeOutInOrderWithAnyWorkersAndBudget) {
  constexpr int kCount = 12;
  const d3dx::TextureCaps caps = d3dx::TextureCaps::Read(gDevice, 0);
  // Each file is 16 bytes of pixels and 24 of levels.
  for (unsigned threads : {0u, 1u, 4u})
    for (size_t budget : {size_t{0}, size_t{80}, SIZE_MAX}) {
      SCOPED_TRACE(testing::Message() << threads << " workers, budget " << budget);
      DecodeAhead decoder(Images(kCount), caps, threads, budget);
      for (int i = 0; i < kCount; ++i) {
        const std::vector<d3dx::PreparedTexture> prepared = decoder.Take(size_t(i));
        ASSERT_EQ(prepared.size(), 2u);
        for (uint32_t size : {2u, 1u}) {
          Ref<gfx::Texture> texture;
          ASSERT_EQ(d3dx::CreateTextureFromPreparedTexture(gDevice, prepared[2 - size], nullptr, texture.Out()), D3D_OK)
              << i;
          SurfaceDesc desc;
          texture->GetLevelDesc(0, &desc);
          EXPECT_EQ(desc.Width, size);
          Ref<Surface> level;
          texture->GetSurfaceLevel(0, level.Out());
          EXPECT_EQ(ProbeSurface(level.Get(), 0, 0), Colour(i)) << i;
        }
      }
    }
  // Dropped with images still to take, some of them decoding.
  DecodeAhead decoder(Images(kCount), caps, 4, SIZE_MAX);
  decoder.Take(0);
  decoder.Take(1);
}

}  // namespace
