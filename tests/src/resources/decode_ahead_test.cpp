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

std::vector<std::vector<uint8_t>> Images(int n) {
  std::vector<std::vector<uint8_t>> images;
  for (int i = 0; i < n; ++i) images.push_back(DdsImage(2, 2, std::vector<uint32_t>(4, Colour(i))));
  return images;
}

TEST_F(DecodeAheadTest, ImagesComeOutInOrderWithAnyWorkersAndBudget) {
  constexpr int kCount = 12;
  for (unsigned threads : {0u, 1u, 4u})
    for (size_t budget : {size_t{0}, size_t{40}, SIZE_MAX}) {  // each image is 16 bytes of pixels
      SCOPED_TRACE(testing::Message() << threads << " workers, budget " << budget);
      DecodeAhead decoder(Images(kCount), threads, budget);
      for (int i = 0; i < kCount; ++i) {
        const d3dx::DecodedImage image = decoder.Take(size_t(i));
        Ref<gfx::Texture> texture;
        ASSERT_EQ(d3dx::CreateTextureFromDecodedImage(gDevice, image, texture.Out()), D3D_OK) << i;
        Ref<Surface> level;
        texture->GetSurfaceLevel(0, level.Out());
        EXPECT_EQ(ProbeSurface(level.Get(), 1, 1), Colour(i)) << i;
      }
    }
  // Dropped with images still to take, some of them decoding.
  DecodeAhead decoder(Images(kCount), 4, SIZE_MAX);
  decoder.Take(0);
  decoder.Take(1);
}

}  // namespace
