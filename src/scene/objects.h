#pragma once
// The object tree of a scene: group nodes, meshes, skinned meshes, billboards, cameras and
// forces. Each frame the tree is walked once to turn the transform controllers into world
// matrices; drawable objects then report their visibility and depth and draw themselves.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "animation/controller.h"
#include "animation/tm_controller.h"
#include "platform/d3dx/math.h"
#include "platform/d3dx/matrix_stack.h"
#include "resources/state_set.h"

struct GeometryEntry;
class GeometryLibrary;
class SceneMaterial;

namespace scene {

using d3dx::Matrix;
using d3dx::Vector3;

// Render flag bits of drawable objects.
inline constexpr uint32_t kFlagEnvironmentFace = 1;
inline constexpr uint32_t kFlagShadowCaster = 2;
inline constexpr uint32_t kFlagShadowReceiver = 4;
inline constexpr uint32_t kFlagReflective = 8;
inline constexpr uint32_t kFlagMainPass = 16;
inline constexpr uint32_t kInitialRenderFlags = 0x80000000u;

// Right, down and back of a camera in world space.
struct CameraAxesResult {
  Vector3 right, down, back;
};
CameraAxesResult CameraAxes(const Matrix& view);

// What the scene renderer keeps for the objects and materials it draws: the current
// view-projection, the camera axes of the current view and the diffuse colours of the
// lights it last uploaded to the vertex shaders.
struct DrawContext {
  Matrix viewProjection = d3dx::MatrixIdentity();
  CameraAxesResult axes{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}};
  int lightCount = 0;
  gfx::ColorValue lightDiffuse[4];
};
DrawContext& CurrentDrawContext();

class Object {
 public:
  Object();
  virtual ~Object();
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  virtual void Update(int time, d3dx::MatrixStack& stack);
  // A copy owned by the caller, or null for kinds that cannot be copied.
  virtual std::unique_ptr<Object> Clone() const { return nullptr; }
  virtual void SetLookAtTarget(Object* target) { (void)target; }

  Vector3 WorldPosition() const { return {world.m[3][0], world.m[3][1], world.m[3][2]}; }

  std::string name;
  Object* parent = nullptr;
  std::vector<std::unique_ptr<Object>> children;
  Matrix world = d3dx::MatrixIdentity();
  animation::TMController tm;

 protected:
  // Copies what every clone shares: world, parent, transform controllers; names it after
  // the source with the next number of the process-wide clone counter.
  void CopyForClone(Object& copy) const;
};

// The per-frame transform walk of one subtree.
void UpdateTree(Object& object, int time, d3dx::MatrixStack& stack);

class RenderableObject : public Object {
 public:
  virtual void Draw() = 0;
  virtual void BindGeometry(const GeometryLibrary& library) { (void)library; }
  // Whether the object may be visible in this view, and its depth for sorting.
  virtual bool ComputeDepth(const Matrix& view, const Matrix& projection, float& depth);

  SceneMaterial* material = nullptr;
  uint32_t renderFlags = kInitialRenderFlags;
};

class GeomObject : public RenderableObject {
 public:
  std::unique_ptr<Object> Clone() const override;
  void Draw() override;
  void BindGeometry(const GeometryLibrary& library) override;
  bool ComputeDepth(const Matrix& view, const Matrix& projection, float& depth) override;

  std::string geometryName;
  const GeometryEntry* geometry = nullptr;
};

// The most bones a skinned vertex can be blended from (three weights).
inline constexpr int kMaxBones = 4;

class SkinnedObject : public GeomObject {
 public:
  struct Bone {
    Object* object = nullptr;
    Matrix offset = d3dx::MatrixIdentity();
  };

  void Draw() override;
  void BindGeometry(const GeometryLibrary& library) override;
  bool ComputeDepth(const Matrix& view, const Matrix& projection, float& depth) override;
  // offset x the bone object's world for bone k, the identity for slots without a bone.
  Matrix BoneMatrix(size_t k) const;

  std::vector<Bone> bones;
};

class Billboard : public RenderableObject {
 public:
  std::unique_ptr<Object> Clone() const override;
  void Draw() override;
  void SetSize(float width, float height) {
    halfWidth = width * 0.5f;
    halfHeight = height * 0.5f;
  }
  // The four corners in strip order (left-top, right-top, left-bottom, right-bottom) for the
  // given camera axes.
  void Corners(const CameraAxesResult& axes, Vector3 corners[4]) const;

  float halfWidth = 0, halfHeight = 0;
};

// Anything that looks at a target object: view and projection for a viewpoint.
class TargetMaster {
 public:
  // Without a target the viewpoint looks along +z.
  void BuildViewProjection(const Vector3& eye, float roll, float fov, float aspect, float farPlane);

  Object* target = nullptr;
  Matrix view = d3dx::MatrixIdentity();
  Matrix projection = d3dx::MatrixIdentity();
};

class Camera : public Object, public TargetMaster {
 public:
  void Update(int time, d3dx::MatrixStack& stack) override;
  void SetLookAtTarget(Object* object) override { target = object; }

  float fov = 0;
  float roll = 0;
  animation::Controller1D fovController;
  float farPlane = 0;
};

class Force : public Object {
 public:
  void Update(int time, d3dx::MatrixStack& stack) override;

  bool uniform = true;
  Vector3 origin;
  Vector3 vector;
  float strength = 0;
};

// Software or hardware vertex processing and the number of blended matrices: block k for
// geometry blended from k matrices (0 also for unblended geometry), block 5 for vertex shaders.
class VertexProcessingStates : public StateSetBase {
 public:
  static VertexProcessingStates& Instance();
  void Record() override;
};

// Vertex of billboards, beams and particles: position, normal, one texture coordinate pair.
struct PlainVertex {
  float x, y, z;
  float nx, ny, nz;
  float u, v;
};
static_assert(sizeof(PlainVertex) == 32);

}  // namespace scene
