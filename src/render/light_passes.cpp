#include "render/light_passes.h"

namespace render {

// Shadow maps, projected lights and the cube map are not drawn yet: scenes show their
// objects lit by the ordinary lights only.
void RenderShadowMaps(Scene&, SceneRenderContext&) {}
void RenderEnvironmentMap(Scene&, SceneRenderContext&) {}
void RenderProjectedLights(Scene&, SceneRenderContext&) {}

}  // namespace render
