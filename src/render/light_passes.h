#pragma once
// The passes of the projected-texture lights and reflective materials that the scene
// renderer runs at their places in a frame: shadow maps before the lights are programmed,
// the environment cube map before the main pass, the projected lights after it.
#include "render/scene_renderer.h"

namespace render {

// When a scene has been loaded: the shadow-map slots its projected lights will use are made
// now (counters restarted), so their textures exist before the first frame. Mapped lights
// without an object render-flag bit of their own are logged here and never projected.
void PrepareMappedLights(Scene& scene);

// Light matrices of the mapped lights, their shadow slots and the shadow-map pass.
void RenderShadowMaps(Scene& scene, SceneRenderContext& context);
// The six faces of the environment cube map around the reflective objects.
void RenderEnvironmentMap(Scene& scene, SceneRenderContext& context);
// The light of each projected-texture light added over the main pass.
void RenderProjectedLights(Scene& scene, SceneRenderContext& context);

// The texture-space matrix that maps clip space onto a texture of side n (texel centres).
Matrix TextureBias(float n);
// 2^bits - 1 as a float, for any bit count up to 32.
float DepthRange(int bits);

}  // namespace render
