/*
 * Draws the shadow maps, the environment cube and the projected light textures around the main
 * pass. RenderShadowMaps builds the light matrices and assigns the slots that
 * RenderProjectedLights reads, so it runs first in a frame. A slot with 0 depth bits is a colour
 * map, holding the light's texture with black casters; one with more is a depth map used as a
 * second texture. The first two passes overwrite context.view and the visibility lists, so the
 * main pass has to collect its own lists before RenderProjectedLights draws from them.
 */
#include "render/light_passes.h"

#include <cfloat>
#include <cmath>

#include "display/display_setup.h"
#include "platform/d3dx/texture.h"
#include "platform/os/log.h"
#include "render/shadow_mapper.h"
#include "resources/target.h"
#include "resources/texture_library.h"
#include "scene/lights.h"

using namespace gfx;
using d3dx::operator-;
using d3dx::operator*;
using d3dx::operator+;
using d3dx::operator+=;

namespace render {

namespace {

constexpr float kLightFarPlane = 1000000.0f;
constexpr float kPi = 3.14159265358979f;

// Lights that are projected: every kind but the volumetric beam, and only with a bit of their own.
bool Projected(const scene::MappedLight& light) { return light.params.light_type != 3 && light.lightBit != 0; }

// Only light types 1 and 2 get a shadow slot; AllocateSlots tells them apart by passing true for
// type 2.
bool Shadowed(const scene::MappedLight& light) {
  return light.params.light_type == 1 || light.params.light_type == 2;
}

// Returns nullptr when there is no library, no such entry, or an entry without a device texture,
// so callers need a single test.
const ::Texture* LightTexture(const scene::MappedLight& light) {
  const TextureLibrary* library = TextureLibrary::Instance();
  const ::Texture* entry = library ? library->FindTexture(light.params.texture) : nullptr;
  return entry && entry->texture ? entry : nullptr;
}

// The device light both passes light with: white, unlimited, at the projector.
void ProgramLight(const scene::MappedLight& mapped) {
  gfx::Light light{};
  light.Type = D3DLIGHT_POINT;
  light.Diffuse = ColorValue{1, 1, 1, 0};
  // About 1.8e19, the largest range whose square still fits in a float.
  light.Range = std::sqrt(FLT_MAX);
  light.Attenuation0 = 1.0f;
  light.Position = mapped.WorldPosition();
  gDevice->SetLight(0, &light);
  gDevice->LightEnable(0, true);
}

// An active stencil mask would cut the shadow maps and cube faces; the main pass switches it on again.
void SwitchStencilOff(SceneRenderContext& context) {
  // With the mask already off this does nothing, so both passes that call it can do so in one
  // frame.
  if (!gDisplaySetup || !gDisplaySetup->stencilMaskActive) return;
  gDevice->SetRenderState(D3DRS_STENCILENABLE, 0);
  gDisplaySetup->stencilMaskActive = false;
  context.stencilSwitchedOff = true;
}

void ApplyProjectionStates(int blend, bool twoStage) {
  if (gShadowMapper) {
    gShadowMapper->ApplyProjectionStates(blend, twoStage);
    return;
  }
  // The blend number is an offset from kBlendAdd, so it has to be within 0 to 3;
  // RenderProjectedLights brings it into that range first.
  ShadowMapperStates::Instance().Apply(ShadowMapperStates::kBlendAdd + size_t(blend));
  ShadowMapperStates::Instance().Apply(twoStage ? ShadowMapperStates::kTwoStages : ShadowMapperStates::kOneStage);
}

void AllocateSlots(Scene& scene) {
  for (scene::MappedLight* light : scene.mappedLights) {
    // Cleared first, because the slot counters have restarted and a number from an earlier
    // allocation may now belong to another light.
    light->shadowSlot = -1;
    if (Projected(*light) && Shadowed(*light) && gShadowMapper)
      light->shadowSlot = gShadowMapper->AllocateShadowSlot(light->params.light_type == 2);
  }
}

}  // namespace

Matrix TextureBias(float n) {
  // Maps clip space -1..1 to 0..1 with y turned over, plus half a texel. For n = 256 the offset is
  // 0.501953125, so x = -1 lands on 0.001953125, the centre of the first texel, and so does y = 1.
  const float offset = 0.5f + 0.5f / n;
  Matrix m = d3dx::MatrixIdentity();
  m.m[0][0] = 0.5f;
  m.m[1][1] = -0.5f;
  m.m[3][0] = offset;
  m.m[3][1] = offset;
  return m;
}

float DepthRange(int bits) {
  if (bits <= 0) return 0.0f;
  // 16 bits give 65535 and 24 bits give 16777215, both exact in a float. For 32 bits the float
  // rounds up to 4294967296. Counts above 32 are treated as 32, which also keeps the shift within
  // its type.
  return float(bits >= 32 ? double(UINT32_MAX) : double((uint64_t{1} << bits) - 1));
}

void PrepareMappedLights(Scene& scene) {
  for (size_t i = 0; i < scene.mappedLights.size(); ++i) {
    const scene::MappedLight& light = *scene.mappedLights[i];
    if (light.params.light_type != 3 && light.lightBit == 0)
      os::OutputDebugString("Corvalith: Mapped light " + std::to_string(i + 1) + " of scene \"" +
                            scene.params.filename + "\" is ignored: a scene projects at most " +
                            std::to_string(scene::kMappedLightBits) + " mapped lights\r\n");
  }
  // The same reset and light order as in RenderShadowMaps, so the slots requested at load match
  // those requested in each frame.
  if (gShadowMapper) gShadowMapper->ResetCounters();
  AllocateSlots(scene);
}

void RenderShadowMaps(Scene& scene, SceneRenderContext& context) {
  if (scene.mappedLights.empty()) return;
  if (gShadowMapper) gShadowMapper->ResetCounters();
  // Done before the early returns below, because RenderProjectedLights needs these matrices for
  // unshadowed lights and without a shadow mapper too.
  for (scene::MappedLight* light : scene.mappedLights)
    if (light->params.light_type != 3)
      light->BuildViewProjection(light->WorldPosition(), light->roll, light->params.angle, 1.0f, kLightFarPlane);
  AllocateSlots(scene);

  bool anyShadowed = false;
  for (const scene::MappedLight* light : scene.mappedLights) anyShadowed = anyShadowed || (Projected(*light) && Shadowed(*light));
  if (!anyShadowed || !gShadowMapper) return;
  SwitchStencilOff(context);

  ShadowMapperStates& states = ShadowMapperStates::Instance();
  bool drawn = false;
  for (scene::MappedLight* light : scene.mappedLights) {
    if (light->shadowSlot < 0 || !gShadowMapper->BeginShadowSlot(light->shadowSlot)) continue;
    drawn = true;
    // In a colour map the light's texture is the background and the casters are drawn black over
    // it, so the finished map is the light with its shadows cut out.
    const bool colourMap = gShadowMapper->ShadowDepthBits(light->shadowSlot) == 0;
    if (colourMap)
      if (const ::Texture* texture = LightTexture(*light)) gShadowMapper->DrawLightTextureBackground(texture->texture.Get());

    ProgramLight(*light);
    states.Apply(colourMap ? ShadowMapperStates::kColourMap : ShadowMapperStates::kDepthMap);
    gDevice->SetTransform(D3DTS_PROJECTION, &light->projection);
    gDevice->SetTransform(D3DTS_VIEW, &light->view);
    context.view = light->view;
    UploadVertexShaderConstants(light->WorldPosition(), light->view, light->projection, {});

    // The bit handed over here is the one RenderProjectedLights adds to its draw flags for a light
    // with a slot.
    CollectVisibleObjects(context.opaque, scene.opaqueObjects, light->view, light->projection, light->lightBit);
    CollectVisibleObjects(context.translucent, scene.translucentObjects, light->view, light->projection,
                          light->lightBit);
    if (colourMap) {
      // No materials: the casters keep the black of the colour-map states.
      for (const VisibilityList* list : {&context.opaque, &context.translucent})
        for (const VisibleEntry& entry : *list)
          if (entry.object->renderFlags & scene::kFlagShadowCaster) entry.object->Draw();
    } else {
      DrawObjectsDepthOnly(context.opaque, false);
      DrawObjectsDepthOnly(context.translucent, false);
    }
    states.Apply(ShadowMapperStates::kAfterShadowMap);
  }
  // The colour maps switched fog off; the scene's own states come back for what follows.
  if (drawn && scene.sceneBlock.valid) gDevice->ApplyStateBlock(scene.sceneBlock.token);
}

void RenderEnvironmentMap(Scene& scene, SceneRenderContext& context) {
  // The test for an empty list also protects the division by the object count below.
  Target* targets = Target::Instance();
  if (!targets || scene.reflectiveObjects.empty() || !context.camera) return;
  const CubeTarget& cube = targets->GetCubeMap();
  if (!cube.texture) return;
  SwitchStencilOff(context);

  const scene::Camera& camera = *context.camera;
  // A square view of 90 degrees, so that six faces cover every direction without gaps or overlap.
  const Matrix projection = d3dx::MatrixPerspectiveFovLH(kPi / 2, 1.0f, 0.5f, camera.farPlane);
  d3dx::Vector3 centre{0, 0, 0};
  // All reflective objects share one cube, drawn from their mean position: objects at x = 2 and x
  // = 6 give a centre at x = 4.
  for (const scene::RenderableObject* object : scene.reflectiveObjects) centre += object->WorldPosition();
  centre = centre * (1.0f / float(scene.reflectiveObjects.size()));
  // Shifting the world by this vector moves the centre onto the camera's position, which
  // camera.view then takes to the origin. The faces therefore look out from the centre with the
  // camera's orientation.
  const d3dx::Vector3 eye = camera.WorldPosition() - centre;
  // The camera's orientation, seen from the centre of the reflective objects: the faces lie in
  // camera space, where the reflection vectors are generated.
  const Matrix translated = d3dx::MatrixTranslation(eye.x, eye.y, eye.z) * camera.view;
  // Turns that bring +X, -X, +Y, -Y, +Z and -Z of camera space to the front, in Direct3D's order
  // of cube faces. A yaw of -90 degrees makes the new z equal to the old x, so +X lies straight
  // ahead.
  static const struct {
    float yaw, pitch;
  } kFaces[6] = {{-kPi / 2, 0}, {kPi / 2, 0}, {0, kPi / 2}, {0, -kPi / 2}, {0, 0}, {kPi, 0}};

  gDevice->SetTransform(D3DTS_PROJECTION, &projection);
  for (uint32_t face = 0; face < 6; ++face) {
    if (!cube.faces[face]) continue;
    // Through SelectSurfaces, so that the main pass's Select really sets the scene's target again.
    if (!targets->SelectSurfaces(cube.faces[face].Get(), cube.depthSurface.Get(), "SetRenderTarget( cube )"))
      continue;
    gDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, scene.params.bg_color, 1.0f, 0);
    const Matrix view = translated * d3dx::MatrixRotationYawPitchRoll(kFaces[face].yaw, kFaces[face].pitch, 0);
    gDevice->SetTransform(D3DTS_VIEW, &view);
    context.view = view;
    UploadVertexShaderConstants(eye, view, projection, context.lightList);
    CollectVisibleObjects(context.opaque, scene.opaqueObjects, view, projection, scene::kFlagEnvironmentFace);
    // Reflective objects are left out, since they would sample the cube that is being drawn.
    DrawObjectsSkippingReflective(context.opaque, false);
    if (!scene.translucentObjects.empty()) {
      SceneStates::Instance().Apply(SceneStates::kDepthWritesOff);
      CollectVisibleObjects(context.translucent, scene.translucentObjects, view, projection,
                            scene::kFlagEnvironmentFace);
      DrawObjectsSkippingReflective(context.translucent, true);
      // Switched back on inside the loop, because the opaque objects of the next face have to
      // write depth.
      SceneStates::Instance().Apply(SceneStates::kDepthWritesOn);
    }
  }
}

void RenderProjectedLights(Scene& scene, SceneRenderContext& context) {
  bool any = false;
  for (const scene::MappedLight* light : scene.mappedLights) any = any || Projected(*light);
  if (!any) return;

  Matrix viewInverse;
  // If the main view cannot be inverted, camera space is taken as world space.
  if (!d3dx::MatrixInverse(viewInverse, nullptr, context.mainView)) viewInverse = d3dx::MatrixIdentity();
  const bool blendOps = gDisplaySetup && (gDisplaySetup->caps.PrimitiveMiscCaps & D3DPMISCCAPS_BLENDOP);

  for (scene::MappedLight* light : scene.mappedLights) {
    if (!Projected(*light)) continue;
    const ::Texture* lightTexture = LightTexture(*light);
    gfx::Texture* texture = lightTexture ? lightTexture->texture.Get() : nullptr;

    // A slot whose texture could not be made again leaves the light unshadowed.
    ShadowSlot* slot = gShadowMapper ? gShadowMapper->Slot(light->shadowSlot) : nullptr;
    if (slot && !slot->texture) slot = nullptr;
    // Three cases follow from this number: -1 for no shadow, 0 for a colour map, above 0 for a
    // depth map.
    const int bits = slot ? gShadowMapper->ShadowDepthBits(light->shadowSlot) : -1;
    const bool depthMap = bits > 0;
    // Only the top level was drawn, so the smaller ones are filtered from it. Clearing the flag
    // avoids repeating this until the slot is drawn again.
    if (slot && bits == 0 && slot->rendered && slot->levels > 1) {
      d3dx::FilterTexture(slot->texture.Get(), nullptr, d3dx::D3DX_DEFAULT, d3dx::D3DX_FILTER_BOX);
      slot->rendered = false;
    }
    // Without a texture there is nothing to project, except from a colour map, where the slot's
    // own texture carries the light.
    if (bits != 0 && !texture) continue;

    ProgramLight(*light);
    int blend = light->params.blending_type;
    if (blend < 0 || blend > 3) blend = 0;  // no other blending exists: add
    // Blendings 1 and 2 depend on the device's blend operations and fall back to adding; 3 works
    // without them.
    if ((blend == 1 || blend == 2) && !blendOps) blend = 0;

    // Read from left to right: camera space back to world space, then into the light's view, then
    // into its clip space. The main view has to be undone because the coordinates start in camera
    // space.
    const Matrix toLight = viewInverse * light->view * light->projection;
    const Matrix textureMatrix = toLight * TextureBias(lightTexture ? float(lightTexture->width) : 1.0f);
    Matrix shadowMatrix = d3dx::MatrixIdentity();
    if (slot) {
      Matrix bias = TextureBias(float(slot->size));
      if (depthMap) {
        const float range = DepthRange(bits);
        // Depth is scaled to the map's integer range and moved 0.001 of that range towards the
        // light, so that a surface does not shadow itself. With 16 bits, a depth of 0.5 becomes
        // 32767.5 - 65.535 = 32701.965.
        bias.m[2][2] = range;
        bias.m[3][2] = -0.001f * range;
      }
      shadowMatrix = toLight * bias;
    }

    ApplyProjectionStates(blend, depthMap);
    gDevice->SetTexture(0, texture);
    gDevice->SetTransform(D3DTS_TEXTURE0, &textureMatrix);
    if (depthMap) {
      gDevice->SetTransform(D3DTS_TEXTURE1, &shadowMatrix);
      gDevice->SetTexture(1, slot->texture.Get());
    } else {
      gDevice->SetTexture(1, nullptr);
    }

    // The light's own bit is asked for only with a slot, since an unshadowed light has no shadow
    // pass that collected objects under it.
    const uint32_t pass = scene::kFlagMainPass | (slot ? light->lightBit : 0u);
    const bool colourMap = bits == 0;
    // A colour map needs two draws per list. Casters get the plain light texture, because the map
    // would lay their own black outline on them; receivers get the map with the shadows in it.
    auto drawList = [&](const VisibilityList& list, bool reverse) {
      if (!colourMap) {
        DrawObjectsWithFlags(list, reverse, pass);
        return;
      }
      if (texture) {
        // Set again for each list, because the receivers' half of the previous list left the
        // shadow map and its matrix in stage 0.
        gDevice->SetTexture(0, texture);
        gDevice->SetTransform(D3DTS_TEXTURE0, &textureMatrix);
        DrawObjectsWithFlags(list, reverse, pass | scene::kFlagShadowCaster);
      }
      gDevice->SetTexture(0, slot->texture.Get());
      gDevice->SetTransform(D3DTS_TEXTURE0, &shadowMatrix);
      DrawObjectsWithFlags(list, reverse, pass | scene::kFlagShadowReceiver);
    };
    drawList(context.opaque, false);
    if (!scene.translucentObjects.empty()) drawList(context.translucent, true);
  }
  ShadowMapperStates::Instance().Apply(ShadowMapperStates::kAfterProjection);
}

}  // namespace render
