#pragma once
// Screen-space drawing into the current render target: solid fills, outlines, textured
// rectangles with blend modes, and weighted sums of differently mapped samples of one
// texture. Rectangles are integer pixels, (x0, y0) inclusive to (x1, y1) exclusive.
#include <cstdint>
#include <vector>

#include "display/loading_screen.h"
#include "platform/gfx/device.h"
#include "resources/state_set.h"

class PainterStates : public StateSetBase {
 public:
  enum Block : size_t { kPlain = 0, kRestore = 1, kBlended = 2, kSampleSum = 3, kSampleRestore = 4 };

  static PainterStates& Instance();
  void Record() override;

  // Texture samples combined per pass: 0 until probed, then 1 to 4. Survives device resets.
  int stages = 0;
};

struct SampleQuad {
  gfx::Rect rect;
  gfx::Texture* texture = nullptr;
  int count = 0;
  int weight1 = 0;  // grey weight of samples 0 and 1
  int weight2 = 0;  // grey weight of samples 2 and above
  // Per sample: (u, v) at the corners top-left, top-right, bottom-left, bottom-right.
  struct Coords {
    float uv[4][2] = {};
  };
  std::vector<Coords> coords;
};

void FillRect(gfx::Color color, const gfx::Rect& rect);
void DrawOutline(gfx::Color color, const gfx::Rect& rect);
// blendType 0 copies the image; 1 to 6 blend it (SetBlendMode) with its alpha scaled by
// alpha / 255. alphaRef > 0 turns the alpha test on with that reference.
void DrawImage(int blendType, const gfx::Rect& rect, const float texRect[4], gfx::Texture* texture, int alphaRef,
               int alpha);
// 1 add, 2 mix, 3 subtract the source from the target, 4 subtract the target from the
// source, 5 premultiplied mix, 6 replace scaled; other types change nothing.
void SetBlendMode(bool alphaBased, int type);
// tex0 x weight1 + tex1 x weight1 + tex2 x weight2 + ..., in as few passes as the probed stage
// count allows; the caller's blend state combines the passes.
void DrawSamples(const SampleQuad& quad);

// The loading screen's 2D drawing done with the painter's states and FillRect.
class PainterForLoading : public LoadingPainter {
 public:
  void BeginPlain2D() override;
  void EndPlain2D() override;
  void FillRect(gfx::Color colour, const gfx::Rect& rect) override;
};
