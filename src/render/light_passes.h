#pragma once
// The passes of the projected-texture lights and reflective materials that the scene
// renderer runs at their places in a frame: shadow maps before the lights are programmed,
// the environment cube map before the main pass, the projected lights after it.
#include "render/scene_renderer.h"

namespace render {

// Light matrices of the mapped lights, their shadow slots and the shadow-map pass.
void RenderShadowMaps(Scene& scene, SceneRenderContext& context);
// The six faces of the environment cube map around the reflective objects.
void RenderEnvironmentMap(Scene& scene, SceneRenderContext& context);
// The light of each projected-texture light added over the main pass.
void RenderProjectedLights(Scene& scene, SceneRenderContext& context);

}  // namespace render
