#pragma once
// The scene renderer: one frame of one scene into one render target. It advances the
// scene's animation, places the camera, runs the shadow and environment passes, draws the
// visible objects (opaque ones front to back, translucent ones back to front) and adds the
// projected lights.
#include <cstdint>
#include <vector>

#include "platform/d3dx/math.h"
#include "platform/gfx/types.h"
#include "resources/state_set.h"
#include "scene/scene.h"

namespace render {

using d3dx::Matrix;
using d3dx::Vector3;

// One object that passed the visibility test of a pass, with what the sort orders by.
struct VisibleEntry {
  scene::RenderableObject* object = nullptr;
  int material = 0;    // the material's index in its scene
  int textureKey = 0;  // index of the material's texture1 entry + 1; 0 without one
  float depth = 0;
  float materialAverage = 0;  // average depth of the visible objects of the same material
  float textureAverage = 0;   // average depth of the visible objects of the same texture key
  int order = 0;              // place in the object list, for ties
};
using VisibilityList = std::vector<VisibleEntry>;

// What the draw operations and the extra passes share while one scene is drawn. The two
// visibility lists and the accumulators are reused from pass to pass and frame to frame.
struct SceneRenderContext {
  Scene* scene = nullptr;
  scene::Camera* camera = nullptr;
  Matrix view = d3dx::MatrixIdentity();        // the view of the pass being drawn
  Matrix projection = d3dx::MatrixIdentity();  // the camera's projection
  Matrix mainView = d3dx::MatrixIdentity();    // the main pass's (possibly mirrored) view
  bool mirrored = false;
  // Device light records of the first four lights, after they were programmed.
  std::vector<gfx::Light> lightList;
  // The light the bump material types aim at: the first light, or white at the camera.
  gfx::Light factorLight{};
  gfx::ColorValue ambient{};
  // Set when a shadow or cube pass switched an active stencil mask off.
  bool stencilSwitchedOff = false;
  VisibilityList opaque, translucent;
  VisibilityList lastOrder, laidOut;  // CollectVisibleObjects' working lists
  std::vector<double> depthSums;
  std::vector<int> depthCounts;
};
SceneRenderContext& CurrentSceneContext();

// Called around each pass of every scene drawing (a profile measures each one); none by
// default. The passes: "animation", "shadows", "environment", "opaque", "translucent" and
// "projections", each only where the scene has something for it.
struct ScenePassObserver {
  virtual void BeforePass(const Scene& scene, const char* pass) = 0;
  virtual void AfterPass(const Scene& scene, const char* pass) = 0;

 protected:
  ~ScenePassObserver() = default;
};
void SetScenePassObserver(ScenePassObserver* observer);

// Frame loops: a frame below 0 draws frame 0, the frame wraps at the scene's length (a
// length of 0 or less never wraps: always frame 0).
void RenderScene(int frame, Scene& scene, unsigned targetIndex, int cameraIndex, const float mirrorPlane[4]);

// The animation step of RenderScene: materials and the object tree brought to the (wrapped)
// frame unless the scene is already there. Returns the frame drawn.
int UpdateSceneAnimation(Scene& scene, int frame);

// The scene's particle systems as playing it from frame 0 at 30 frames a second up to (not
// including) `frame` leaves them: emptied, then the animation and the simulation stepped
// frame by frame without drawing. Frame 0 or less only empties them. Systems that a played
// show culls are not stepped there, and the random numbers come in another order, so the
// particles stand as such a run would leave them, not where one particular run left them.
void ReplayParticles(Scene& scene, int frame);

// Fills list with the objects of objects that may be visible through view and projection,
// sets passBits in their render flags (clears them in the others) and sorts the list:
// textures together, then materials, the groups from near to far.
void CollectVisibleObjects(VisibilityList& list, const std::vector<scene::RenderableObject*>& objects,
                           const Matrix& view, const Matrix& projection, uint32_t passBits);

// Draw operations over a visibility list, from its start or (reverse) from its end.
void DrawObjects(const VisibilityList& list, bool reverse);
void DrawObjectsSkippingReflective(const VisibilityList& list, bool reverse);
// Only the objects whose render flags hold every one of bits; materials are left as they are.
void DrawObjectsWithFlags(const VisibilityList& list, bool reverse, uint32_t bits);
// Materials applied for the depth shadow-map pass.
void DrawObjectsDepthOnly(const VisibilityList& list, bool reverse);

// The texture factor of bump material types 4 and 132 for an object, from the context's view,
// its texture-factor light and the ambient colour; 0 for other types.
uint32_t BumpTextureFactor(int32_t materialType, const Vector3& objectPosition, const SceneRenderContext& context);

// Registers 20 to 40 of the vertex shaders: view x projection and view (transposed), the eye,
// and position and direction of up to four lights; remembers what the vertex-shader
// materials read later.
void UploadVertexShaderConstants(const Vector3& eye, const Matrix& view, const Matrix& projection,
                                 const std::vector<gfx::Light>& lights);

void RebuildSceneStateBlocks(Scene& scene);
void ReleaseSceneStateBlocks(Scene& scene);

// The renderer's own state blocks.
class SceneStates : public StateSetBase {
 public:
  enum Block : size_t { kDepthWritesOff = 0, kAfterScene = 1, kEndScene = 2, kDepthWritesOn = 3 };
  static SceneStates& Instance();
  void Record() override;
};

// Device lights the renderer programs at most.
inline constexpr int kMaxDeviceLights = 8;

}  // namespace render
