/*
 * Draws one frame of a scene through the global device and keeps what its passes share in a single
 * process-wide context. RenderScene sets the order: animation, camera, state blocks, shadow maps,
 * lights, environment map, opaque and translucent objects, projected lights. The main drawing
 * first has CollectVisibleObjects cull and sort an object list, then walks the result forwards or
 * backwards, applying a material only where it changes. State blocks are recorded ahead and
 * replayed, so code that changes a recorded value must have the block rebuilt. The context's view
 * and mirrored flag have to be set before a draw loop starts, because the loops read them.
 */
#include "render/scene_renderer.h"

#include <algorithm>
#include <cmath>

#include "display/display_setup.h"
#include "platform/d3dx/matrix_stack.h"
#include "platform/os/log.h"
#include "render/light_passes.h"
#include "render/particles.h"
#include "resources/target.h"
#include "resources/texture_library.h"
#include "scene/material.h"

using namespace gfx;
using d3dx::Vector4;
using d3dx::operator-;
using d3dx::operator*;

namespace render {

namespace {

// Borrowed, not owned: whoever sets it keeps it alive while scenes are drawn.
ScenePassObserver* gPassObserver = nullptr;

// Tells the observer, if any, when a pass of a scene begins and ends.
class PassScope {
 public:
  PassScope(const Scene& scene, const char* pass) : scene_(scene), pass_(pass), observer_(gPassObserver) {
    if (observer_) observer_->BeforePass(scene_, pass_);
  }
  ~PassScope() {
    if (observer_) observer_->AfterPass(scene_, pass_);
  }
  PassScope(const PassScope&) = delete;
  PassScope& operator=(const PassScope&) = delete;

 private:
  const Scene& scene_;
  const char* pass_;
  // Copied when the pass begins, so that BeforePass and AfterPass reach the same observer even if
  // another one is set in between.
  ScenePassObserver* observer_;
};

// Orders two depths, NaN after every number, so that a sort over them stays well defined.
int CompareDepth(float a, float b) {
  // A plain < is false both ways against NaN, which would make NaN tie with every depth and break
  // the ordering std::sort relies on. Here 5 against NaN gives -1, NaN against 5 gives 1, and two
  // NaNs give 0.
  const bool an = std::isnan(a), bn = std::isnan(b);
  if (an || bn) return an == bn ? 0 : (an ? 1 : -1);
  return a < b ? -1 : (a > b ? 1 : 0);
}

// Objects of one texture together, then of one material, the groups near to far; ties keep
// the objects' own order.
bool DrawsBefore(const VisibleEntry& x, const VisibleEntry& y) {
  // The averages are equal for all entries of one key, so comparing them moves whole groups. The
  // key itself decides when two groups average the same: without it, textures 3 and 7 both
  // averaging 10 would interleave and cost extra material changes.
  if (x.textureKey != y.textureKey) {
    if (const int c = CompareDepth(x.textureAverage, y.textureAverage)) return c < 0;
    return x.textureKey < y.textureKey;
  }
  if (x.material != y.material) {
    if (const int c = CompareDepth(x.materialAverage, y.materialAverage)) return c < 0;
    return x.material < y.material;
  }
  if (const int c = CompareDepth(x.depth, y.depth)) return c < 0;
  return x.order < y.order;
}

// A mirrored view turns every triangle's winding round, so a mirrored draw loop culls the
// other way from what its states ask for. What they ask for is tracked here rather than read
// back from the device, where an earlier turn would be turned again: at the start of a loop
// the device holds it (every loop leaves it there on its way out), and a material applied
// in the loop asks for its own surface culling or keeps what was asked before.
class MirroredCulling {
 public:
  // The flag is read once here, so the context must already say whether the view is mirrored when
  // a draw loop creates this object. In an unmirrored view the device is never touched.
  MirroredCulling() : active_(CurrentSceneContext().mirrored) {
    if (!active_) return;
    gDevice->GetRenderState(D3DRS_CULLMODE, &asked_);
    Turn();
  }
  // Puts back the asked mode, not the turned one, because the next loop's constructor reads the
  // device and turns what it finds.
  ~MirroredCulling() {
    if (active_) gDevice->SetRenderState(D3DRS_CULLMODE, asked_);
  }
  MirroredCulling(const MirroredCulling&) = delete;
  MirroredCulling& operator=(const MirroredCulling&) = delete;

  // Runs after a material has been applied, since that may have overwritten the turned mode on the
  // device. Without a material asked_ stays as it was and is simply turned again.
  void MaterialApplied(const SceneMaterial* material) {
    if (!active_) return;
    if (material) material->AppliedCullMode(&asked_);
    Turn();
  }

 private:
  void Turn() {
    // Computed from asked_ each time, so repeated calls do not flip back and forth: asked CCW
    // gives CW on the first call and CW on the second. A mode that is neither CW nor CCW, such as
    // no culling, passes unchanged.
    const uint32_t turned = asked_ == D3DCULL_CCW ? D3DCULL_CW : asked_ == D3DCULL_CW ? D3DCULL_CCW : asked_;
    gDevice->SetRenderState(D3DRS_CULLMODE, turned);
  }
  bool active_;
  uint32_t asked_ = D3DCULL_CCW;
};

// Lists are sorted near to far, so the reverse walk visits the far groups first, as blending
// needs.
template <class Visit>
void Walk(const VisibilityList& list, bool reverse, Visit visit) {
  if (reverse)
    for (auto it = list.rbegin(); it != list.rend(); ++it) visit(*it);
  else
    for (const VisibleEntry& entry : list) visit(entry);
}

// Relies on the sort having put equal materials next to each other: each run of one material is
// applied once. Materials are compared by pointer, not by the sort's index, so objects that merely
// share an index still get their own material.
void DrawWithMaterials(const VisibilityList& list, bool reverse, bool skipReflective) {
  const SceneRenderContext& context = CurrentSceneContext();
  const SceneMaterial* previous = nullptr;
  bool first = true;
  MirroredCulling culling;
  Walk(list, reverse, [&](const VisibleEntry& entry) {
    scene::RenderableObject* object = entry.object;
    // Leaves before the material check, so a skipped object neither applies its material nor
    // changes what previous stands for.
    if (skipReflective && (object->renderFlags & scene::kFlagReflective)) return;
    SceneMaterial* material = object->material;
    // The first flag is needed because previous starts as null, which would look like a match if
    // the first object had no material.
    if (first || material != previous) {
      if (material) material->ApplyMaterial(0);
      culling.MaterialApplied(material);
      previous = material;
      first = false;
    }
    // Set for each object rather than with the material, because for type 4 the factor depends on
    // the object's position. It has to follow ApplyMaterial and come before Draw.
    if (material && (material->material_type == 4 || material->material_type == 132))
      gDevice->SetRenderState(D3DRS_TEXTUREFACTOR,
                              BumpTextureFactor(material->material_type, object->WorldPosition(), context));
    object->Draw();
  });
}

// Closes the recording begun with BeginStateBlock. On failure the handle comes back without a
// token and not marked valid, which RenderScene checks before it applies a block.
StateBlockHandle EndBlock(bool reportFailure) {
  StateBlockHandle block;
  uint32_t token = StateBlockHandle::kNone;
  const Result r = gDevice->EndStateBlock(&token);
  if (Failed(r)) {
    if (reportFailure) ReportDeviceError("EndStateBlock", r);
    return block;
  }
  block.token = token;
  block.valid = true;
  return block;
}

// Stands in when the scene has no lights, so that BumpTextureFactor always has a position and a
// colour to work from. RenderScene passes the camera's position.
gfx::Light DefaultFactorLight(const Vector3& position) {
  gfx::Light light{};
  light.Type = D3DLIGHT_POINT;
  light.Diffuse = ColorValue{1, 1, 1, 0};
  light.Position = position;
  return light;
}

// The viewport of the entry selected last, or of the scene's own target when none is.
Viewport AspectViewport(unsigned targetIndex) {
  // Tries the current target's entry, then that of targetIndex, and asks the device only when
  // neither exists.
  Viewport vp;
  if (const Target* targets = Target::Instance()) {
    const TargetEntry* entry = targets->GetEntry(targets->Current());
    if (!entry) entry = targets->GetEntry(targetIndex);
    if (entry) return entry->viewport;
  }
  gDevice->GetViewport(&vp);
  return vp;
}

}  // namespace

// One context for all scenes: its vectors keep their capacity between draws, but also their old
// contents until a pass refills or clears them.
SceneRenderContext& CurrentSceneContext() {
  static SceneRenderContext context;
  return context;
}

int UpdateSceneAnimation(Scene& scene, int frame) {
  // Clamped before the wrap, since % keeps the sign of a negative number. With a length of 1000,
  // frame 2500 becomes 500 and frame -20 becomes 0. The result is never negative, so a
  // lastUpdateTime of -1 always forces an update.
  if (frame < 0) frame = 0;
  frame = scene.sceneLength > 0 ? frame % scene.sceneLength : 0;
  if (frame != scene.lastUpdateTime) {
    for (auto& material : scene.materials) material->UpdateMaterial(frame);
    d3dx::MatrixStack stack;
    for (auto& root : scene.roots) scene::UpdateTree(*root, frame, stack);
    scene.lastUpdateTime = frame;
  }
  return frame;
}

// Pools, counters and both update times are reset together, so nothing of an earlier run reaches
// the first step. A scene without systems returns at once and keeps its lastUpdateTime.
void ReplayParticles(Scene& scene, int frame) {
  if (scene.particleSystems.empty()) return;
  for (scene::Particles* system : scene.particleSystems) {
    std::fill(system->pool.begin(), system->pool.end(), scene::Particle{});
    system->liveCount = 0;
    system->simulate = false;
    system->previousTime = system->currentTime = -1;
    system->birthAccumulator = 0;
  }
  // Makes step 0 update even if the scene already stands at frame 0; otherwise the systems would
  // miss that update.
  scene.lastUpdateTime = -1;
  constexpr int kStepsPerSecond = 30;
  // Frames count milliseconds, so the steps fall at 0, 33, 66, 100 and so on; for frame 100 the
  // steps at 0, 33 and 66 run and 100 itself does not. The 64-bit step keeps step * 1000 from
  // overflowing on long times.
  for (int64_t step = 0; step * 1000 / kStepsPerSecond < frame; ++step) {
    UpdateSceneAnimation(scene, int(step * 1000 / kStepsPerSecond));
    for (scene::Particles* system : scene.particleSystems) SimulateParticles(*system);
  }
}

// Works in four stages: cull, sum the depths per material and texture, store each group's average
// in its entries, sort. The list passed in should still hold its previous result, which serves as
// a first guess at the order. It must not be one of the context's two working lists.
void CollectVisibleObjects(VisibilityList& list, const std::vector<scene::RenderableObject*>& objects,
                           const Matrix& view, const Matrix& projection, uint32_t passBits) {
  SceneRenderContext& context = CurrentSceneContext();
  // The list's last order is kept to start the sort from (see below).
  VisibilityList& last = context.lastOrder;
  // Takes the old order without copying; list gets the other buffer in return and is emptied for
  // refilling.
  last.swap(list);
  list.clear();
  // One texture slot exists from the start for key 0, the objects without a texture.
  size_t materialSlots = 0, textureSlots = 1;
  for (scene::RenderableObject* object : objects) {
    float depth = 0;
    if (!object->ComputeDepth(view, projection, depth)) {
      object->renderFlags &= ~passBits;
      continue;
    }
    object->renderFlags |= passBits;
    VisibleEntry& entry = list.emplace_back();
    entry.object = object;
    // Counts only the objects kept so far, so until the sort it is also the entry's index in list,
    // which the reordering below depends on.
    entry.order = int(list.size() - 1);
    entry.depth = depth;
    if (const SceneMaterial* material = object->material) {
      // Objects without a material and materials with a negative index fall into group 0 along
      // with the material of index 0. Texture keys are shifted by one to keep 0 free: texture
      // index 0 becomes key 1.
      entry.material = std::max(0, material->index);
      if (material->texture) entry.textureKey = std::max(0, material->texture->index) + 1;
    }
    materialSlots = std::max(materialSlots, size_t(entry.material) + 1);
    textureSlots = std::max(textureSlots, size_t(entry.textureKey) + 1);
  }

  // One accumulator per material, then one per texture key that occurs.
  std::vector<double>& sums = context.depthSums;
  std::vector<int>& counts = context.depthCounts;
  // Materials take the first slots and texture keys follow: with 3 material slots, texture key 2
  // is slot 5.
  sums.assign(materialSlots + textureSlots, 0.0);
  counts.assign(materialSlots + textureSlots, 0);
  for (const VisibleEntry& e : list) {
    sums[size_t(e.material)] += e.depth;
    ++counts[size_t(e.material)];
    sums[materialSlots + size_t(e.textureKey)] += e.depth;
    ++counts[materialSlots + size_t(e.textureKey)];
  }
  // Each slot's average once, in place of its sum.
  for (size_t slot = 0; slot < sums.size(); ++slot) sums[slot] = counts[slot] ? float(sums[slot] / counts[slot]) : 0.0f;
  for (VisibleEntry& e : list) {
    e.materialAverage = float(sums[size_t(e.material)]);
    e.textureAverage = float(sums[materialSlots + size_t(e.textureKey)]);
  }
  // DrawsBefore is a strict total order (ties end on the place in the object list), so the
  // sorted list is the same whatever sort makes it. Objects seen again mostly keep their last
  // order: the list laid out in it and found strictly in order needs no sort (strictly: so
  // that it holds every entry once).
  if (last.size() == list.size()) {
    // Old entries supply only their order numbers; the data comes from the new list. Old orders 2,
    // 0, 1 lay out new entries 2, 0, 1, and the depths just computed decide whether that still
    // holds.
    VisibilityList& laid = context.laidOut;
    laid.resize(list.size());
    size_t placed = 0;
    for (const VisibleEntry& e : last) {
      // Keeps the index inside the new list; stopping early leaves placed short, which leads to
      // the full sort.
      if (size_t(e.order) >= list.size()) break;
      laid[placed++] = list[size_t(e.order)];
    }
    auto outOfOrder = [](const VisibleEntry& x, const VisibleEntry& y) { return !DrawsBefore(x, y); };
    if (placed == list.size() && std::adjacent_find(laid.begin(), laid.end(), outOfOrder) == laid.end()) {
      list.swap(laid);
      return;
    }
  }
  std::sort(list.begin(), list.end(), DrawsBefore);
}

void DrawObjects(const VisibilityList& list, bool reverse) { DrawWithMaterials(list, reverse, false); }

void DrawObjectsSkippingReflective(const VisibilityList& list, bool reverse) {
  DrawWithMaterials(list, reverse, true);
}

// No materials are applied here, so the turn made when culling is constructed lasts for the whole
// loop. With bits of 0 every entry is drawn.
void DrawObjectsWithFlags(const VisibilityList& list, bool reverse, uint32_t bits) {
  const MirroredCulling culling;
  Walk(list, reverse, [&](const VisibleEntry& entry) {
    if ((entry.object->renderFlags & bits) == bits) entry.object->Draw();
  });
}

// Applies materials in mode 2 and sets neither a texture factor nor mirrored culling, unlike
// DrawWithMaterials.
void DrawObjectsDepthOnly(const VisibilityList& list, bool reverse) {
  const SceneMaterial* previous = nullptr;
  bool first = true;
  Walk(list, reverse, [&](const VisibleEntry& entry) {
    SceneMaterial* material = entry.object->material;
    if (first || material != previous) {
      if (material) material->ApplyMaterial(2);
      previous = material;
      first = false;
    }
    entry.object->Draw();
  });
}

uint32_t BumpTextureFactor(int32_t materialType, const Vector3& objectPosition, const SceneRenderContext& context) {
  const gfx::Light& light = context.factorLight;
  // Type 4 packs a direction: the offset from light to object, taken through the view, with x
  // negated and z dropped, then normalised. It fills the red, green and blue bytes and leaves
  // alpha 0.
  if (materialType == 4) {
    const Vector4 d = d3dx::Vec3Transform(objectPosition - light.Position, context.view);
    const Vector3 n = d3dx::Vec3Normalize(Vector3{-d.x, d.y, 0});
    return PackChannel(n.x) << 16 | PackChannel(n.y) << 8 | PackChannel(n.z);
  }
  // Type 132 packs colours instead: the ambient red goes into the alpha byte and the light's
  // diffuse colour into the other three.
  if (materialType == 132)
    return PackChannel(context.ambient.r) << 24 | PackChannel(light.Diffuse.r) << 16 |
           PackChannel(light.Diffuse.g) << 8 | PackChannel(light.Diffuse.b);
  return 0;
}

void UploadVertexShaderConstants(const Vector3& eye, const Matrix& view, const Matrix& projection,
                                 const std::vector<gfx::Light>& lights) {
  // Row n goes to register 20 + n: rows 0 to 3 hold view x projection, 4 to 7 the view, 8 the eye,
  // then three rows per light. Light 3 has its position in row 18 and direction in row 19,
  // registers 38 and 39. The third row of each light, and the rows of absent lights, stay zero.
  float c[21][4] = {};
  const Matrix viewProjection = view * projection;
  // Transposed so that each register holds one column of the row-vector matrix, and a single dot
  // product in the shader gives one output component.
  const Matrix vp = d3dx::MatrixTranspose(viewProjection);
  const Matrix v = d3dx::MatrixTranspose(view);
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < 4; ++k) {
      c[r][k] = vp.m[r][k];
      c[4 + r][k] = v.m[r][k];
    }
  c[8][0] = eye.x;
  c[8][1] = eye.y;
  c[8][2] = eye.z;
  c[8][3] = 1;
  scene::DrawContext& draw = scene::CurrentDrawContext();
  draw.viewProjection = viewProjection;
  // Four is the limit set by the array: 9 rows plus 4 x 3 make the 21 uploaded. The diffuse
  // colours are not uploaded here but left in the draw context.
  draw.lightCount = int(std::min<size_t>(lights.size(), 4));
  for (int i = 0; i < draw.lightCount; ++i) {
    const gfx::Light& light = lights[size_t(i)];
    float* position = c[9 + 3 * i];
    float* direction = c[10 + 3 * i];
    position[0] = light.Position.x;
    position[1] = light.Position.y;
    position[2] = light.Position.z;
    position[3] = 1;
    direction[0] = light.Direction.x;
    direction[1] = light.Direction.y;
    direction[2] = light.Direction.z;
    draw.lightDiffuse[i] = light.Diffuse;
  }
  gDevice->SetVertexShaderConstant(20, c, 21);
}

// Each recording must be closed before the next one opens, so the scene's two blocks are finished
// before the materials build theirs. Run it again when the fog, the ambient colour, the number of
// lights or the materials change; setting rebuildStateBlocks makes RenderScene do so.
void RebuildSceneStateBlocks(Scene& scene) {
  scene.sceneBlock.Release();
  gDevice->BeginStateBlock();
  const SCENEPARAMS& params = scene.params;
  if (params.fog_percentage > 99) {
    gDevice->SetRenderState(D3DRS_FOGENABLE, 0);
  } else {
    gDevice->SetRenderState(D3DRS_FOGCOLOR, params.fog_color);
    // Taken from the first camera whichever one draws: a far plane of 1000 passes 950 to the fog
    // set-up.
    const float farPlane = scene.cameras.empty() ? 0.0f : scene.cameras[0]->farPlane;
    if (gDisplaySetup) gDisplaySetup->SetupFog(D3DFOG_LINEAR, params.fog_percentage, 0.95f * farPlane, 0.0f);
  }
  gDevice->SetRenderState(D3DRS_AMBIENT, params.ambient_color);
  gDevice->SetRenderState(D3DRS_NORMALIZENORMALS, 1);
  scene.sceneBlock = EndBlock(true);

  scene.lightOffBlock.Release();
  gDevice->BeginStateBlock();
  gDevice->SetRenderState(D3DRS_SPECULARENABLE, 0);
  // The same cap as in RenderScene, so this block switches off as many lights as a draw switches
  // on.
  const int lights = std::min<int>(int(scene.lights.size()), kMaxDeviceLights);
  for (int i = 0; i < lights; ++i) gDevice->LightEnable(uint32_t(i), false);
  scene.lightOffBlock = EndBlock(true);

  for (auto& material : scene.materials) material->BuildStateBlock(params.ambient_color);

  scene.reflectiveObjects.clear();
  for (auto* list : {&scene.opaqueObjects, &scene.translucentObjects})
    for (scene::RenderableObject* object : *list) {
      // Read after the materials have built their blocks. Flag and list are set together: the list
      // decides whether the environment pass runs, the flag is what DrawObjectsSkippingReflective
      // tests.
      if (object->material && object->material->needsEnvironment) {
        object->renderFlags |= scene::kFlagReflective;
        scene.reflectiveObjects.push_back(object);
      } else {
        object->renderFlags &= ~scene::kFlagReflective;
      }
    }
  scene.rebuildStateBlocks = false;
}

void ReleaseSceneStateBlocks(Scene& scene) { scene.ReleaseSceneStateBlocks(); }

// Null turns the reports off.
void SetScenePassObserver(ScenePassObserver* observer) { gPassObserver = observer; }

// Without a camera nothing happens, not even the animation step. mirrorPlane must point to four
// floats; a plane whose first three are all near zero means no mirror.
void RenderScene(int frame, Scene& scene, unsigned targetIndex, int cameraIndex, const float mirrorPlane[4]) {
  if (scene.cameras.empty()) return;
  InstallParticleDrawing();
  SceneRenderContext& context = CurrentSceneContext();
  context.scene = &scene;
  // Cleared for each draw, so that step 7 restores the stencil test only if a pass of this same
  // draw switched it off.
  context.stencilSwitchedOff = false;

  // 1. Animation, once per frame of the scene.
  {
    const PassScope pass(scene, "animation");
    frame = UpdateSceneAnimation(scene, frame);
  }

  // 2. Camera, with the aspect of the target selected last.
  if (cameraIndex < 0 || size_t(cameraIndex) >= scene.cameras.size()) cameraIndex = 0;
  scene::Camera& camera = *scene.cameras[size_t(cameraIndex)];
  context.camera = &camera;
  const Viewport vp = AspectViewport(targetIndex);
  // A viewport of 1024 x 512 gives 2; a height of 0 gives 1 instead of a division by zero.
  const float aspect = vp.Height ? float(vp.Width) / float(vp.Height) : 1.0f;
  const Vector3 eye = camera.WorldPosition();
  camera.BuildViewProjection(eye, camera.roll, camera.fov, aspect, camera.farPlane);
  // Must follow BuildViewProjection, which fills the view these axes come from; the particle quads
  // are turned to the camera with them.
  scene::CurrentDrawContext().axes = scene::CameraAxes(camera.view);
  context.view = camera.view;
  context.projection = camera.projection;

  // 3. The scene's own states.
  if (scene.rebuildStateBlocks) {
    RebuildSceneStateBlocks(scene);
    // A material learns whether it has shaders only now; its animated values were taken in
    // step 1 without them, so it takes this frame's values again.
    for (auto& material : scene.materials) material->UpdateMaterial(frame);
  }
  if (scene.sceneBlock.valid) gDevice->ApplyStateBlock(scene.sceneBlock.token);

  // 4. Shadow maps.
  if (!scene.mappedLights.empty()) {
    const PassScope pass(scene, "shadows");
    RenderShadowMaps(scene, context);
  }

  // 5. Lights.
  if (scene.lights.empty()) gDevice->LightEnable(0, false);
  gDevice->SetRenderState(D3DRS_SPECULARENABLE, 1);
  if (scene.lights.size() > size_t(kMaxDeviceLights)) {
    static bool logged = false;
    if (!logged) {
      os::OutputDebugString("Corvalith: Scene \"" + scene.params.filename + "\" has " +
                            std::to_string(scene.lights.size()) + " lights; only the first " +
                            std::to_string(kMaxDeviceLights) + " light the objects\r\n");
      logged = true;
    }
  }
  context.lightList.clear();
  // The first eight lights go to the device, but only the first four into lightList, which feeds
  // the vertex shader constants. Each record is copied after ApplyLight so that it holds the
  // values just programmed.
  for (size_t i = 0; i < scene.lights.size() && i < size_t(kMaxDeviceLights); ++i) {
    scene::Light& light = *scene.lights[i];
    light.ApplyLight(uint32_t(i));
    gDevice->LightEnable(uint32_t(i), true);
    if (i < 4) context.lightList.push_back(light.light);
  }
  context.factorLight = context.lightList.empty() ? DefaultFactorLight(eye) : context.lightList.front();
  context.ambient = ColorFromArgb(scene.params.ambient_color);

  // 6. Environment cube map.
  if (!scene.reflectiveObjects.empty()) {
    const PassScope pass(scene, "environment");
    RenderEnvironmentMap(scene, context);
  }

  // 7. Main pass.
  if (Target* targets = Target::Instance()) targets->Select(targetIndex, true, false, 1, scene.params.bg_color);
  if (context.stencilSwitchedOff) {
    gDevice->SetRenderState(D3DRS_STENCILENABLE, 1);
    if (gDisplaySetup) gDisplaySetup->stencilMaskActive = true;
  }
  Matrix view = camera.view;
  // Only the normal decides, not the plane's distance: (0, 1, 0, 0) mirrors, (0, 0, 0, 5) does
  // not.
  const bool mirrored = std::fabs(mirrorPlane[0]) > 0.001f || std::fabs(mirrorPlane[1]) > 0.001f ||
                        std::fabs(mirrorPlane[2]) > 0.001f;
  if (mirrored) {
    const d3dx::Plane plane{mirrorPlane[0], mirrorPlane[1], mirrorPlane[2], mirrorPlane[3]};
    // With row vectors the left factor acts first, so the world is reflected and then seen through
    // the camera.
    view = d3dx::MatrixReflect(plane) * view;
  }
  // Set before any object is drawn, because each draw loop reads it on entry, and cleared after
  // the projected lights so that the next scene's shadow and environment passes start unmirrored.
  context.mirrored = mirrored;
  context.view = view;
  context.mainView = view;
  gDevice->SetTransform(D3DTS_PROJECTION, &camera.projection);
  gDevice->SetTransform(D3DTS_VIEW, &view);
  UploadVertexShaderConstants(eye, view, camera.projection, context.lightList);
  {
    const PassScope pass(scene, "opaque");
    CollectVisibleObjects(context.opaque, scene.opaqueObjects, view, camera.projection, scene::kFlagMainPass);
    DrawObjects(context.opaque, false);
  }
  if (!scene.translucentObjects.empty()) {
    const PassScope pass(scene, "translucent");
    // Translucent surfaces are still tested against the opaque depths but do not write their own,
    // so they cannot hide one another. The kAfterScene block turns depth writes on again.
    SceneStates::Instance().Apply(SceneStates::kDepthWritesOff);
    CollectVisibleObjects(context.translucent, scene.translucentObjects, view, camera.projection,
                          scene::kFlagMainPass);
    DrawObjects(context.translucent, true);
  } else {
    // The context outlives the scene, so the list would otherwise keep pointers to objects of an
    // earlier draw.
    context.translucent.clear();
  }
  if (scene.lightOffBlock.valid) gDevice->ApplyStateBlock(scene.lightOffBlock.token);
  SceneStates::Instance().Apply(SceneStates::kAfterScene);

  // 8. Projected-texture lights.
  if (!scene.mappedLights.empty()) {
    const PassScope pass(scene, "projections");
    RenderProjectedLights(scene, context);
  }
  context.mirrored = false;

  // 9.
  SceneStates::Instance().Apply(SceneStates::kEndScene);
}

SceneStates& SceneStates::Instance() {
  static SceneStates instance;
  return instance;
}

// The blocks are recorded in the order of the Block enumeration, whose values serve as their
// indices; a new one has to take the same place in both.
void SceneStates::Record() {
  BeginBlock();
  gDevice->SetRenderState(D3DRS_ZWRITEENABLE, 0);
  EndBlock();

  BeginBlock();
  // kAfterScene: brings blending, culling, lighting, shaders and the first three texture stages
  // back to a plain state, whatever the last material left. Stage 0 multiplies the texture with
  // the lit colour and takes alpha from the texture; stages 1 and 2 are off.
  gDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
  gDevice->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
  gDevice->SetRenderState(D3DRS_ALPHATESTENABLE, 0);
  gDevice->SetRenderState(D3DRS_FOGENABLE, 0);
  gDevice->SetRenderState(D3DRS_ZWRITEENABLE, 1);
  gDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
  gDevice->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
  gDevice->SetRenderState(D3DRS_LIGHTING, 1);
  gDevice->SetRenderState(D3DRS_AMBIENT, 0);
  gDevice->SetRenderState(D3DRS_SOFTWAREVERTEXPROCESSING, 0);
  gDevice->SetRenderState(D3DRS_VERTEXBLEND, D3DVBF_DISABLE);
  gDevice->SetPixelShader(0);
  gDevice->SetIndices(nullptr, 0);
  for (uint32_t stage = 0; stage < 3; ++stage) {
    gDevice->SetTexture(stage, nullptr);
    gDevice->SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, stage);
    gDevice->SetTextureStageState(stage, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    gDevice->SetTextureStageState(stage, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    gDevice->SetTextureStageState(stage, D3DTSS_COLORARG2, D3DTA_CURRENT);
    gDevice->SetTextureStageState(stage, D3DTSS_COLOROP, stage == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE);
    gDevice->SetTextureStageState(stage, D3DTSS_ALPHAOP, stage == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE);
    if (stage == 0) gDevice->SetTextureStageState(stage, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    // Recorded only if the display set-up exists at this moment; otherwise the block leaves the
    // filters as they are.
    if (gDisplaySetup) gDisplaySetup->SetTextureFilter(stage, true, false);
  }
  EndBlock();

  BeginBlock();
  gDevice->SetRenderState(D3DRS_SOFTWAREVERTEXPROCESSING, 0);
  gDevice->SetRenderState(D3DRS_VERTEXBLEND, D3DVBF_DISABLE);
  gDevice->SetRenderState(D3DRS_NORMALIZENORMALS, 0);
  EndBlock();

  BeginBlock();
  gDevice->SetRenderState(D3DRS_ZWRITEENABLE, 1);
  EndBlock();
}

}  // namespace render
