// The fixed-function texture stages as an equivalent ps.1.1 program.
//
// Wine's fixed-function pipeline does not compare depth textures (every sample reads 0), while
// its pixel shaders do. The replayer therefore draws exactly those draws that sample a depth
// texture without a pixel shader through a ps.1.1 program that computes what the stages in force
// compute: the texture of stage N is sampled with `tex tN` (the vertex pipeline still makes
// coordinate set N from stage N's TEXCOORDINDEX and texture transform, PROJECTED included), the
// stage operations become ps.1.1 arithmetic, each result clamped to 0..1 as a stage's is, and
// the specular colour is added at the end when SPECULARENABLE is on. Fog and the alpha test
// follow a ps.1.x program as they follow the stages.
#pragma once

#include <windows.h>
#include <d3d8.h>

#include <string>
#include <vector>

namespace d3d8replay {

// One enabled texture stage, as the device holds it at a draw.
struct StageSetup {
  DWORD colorOp, colorArg0, colorArg1, colorArg2;
  DWORD alphaOp, alphaArg0, alphaArg1, alphaArg2;
  DWORD resultArg;
  bool texture;  // a texture is bound to the stage
};

struct StageShader {
  std::vector<DWORD> tokens;  // the ps.1.1 program, empty when it cannot be built
  std::string error;          // why not: the stage and state it cannot express
};

// `stages` are the stages before the first one whose COLOROP is DISABLE; `tfactor` is
// TEXTUREFACTOR, read where a stage reads D3DTA_TFACTOR.
StageShader BuildStageShader(const std::vector<StageSetup>& stages, D3DCOLOR tfactor, bool specularAdd);

}  // namespace d3d8replay
