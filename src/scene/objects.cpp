/*
 * Turns the transform controllers of a scene tree into world matrices, then tests meshes against
 * the view and draws them. UpdateTree must run first, because culling and drawing read the stored
 * world matrices. Drawing also reads the view-projection and camera axes from one shared
 * DrawContext, so these must already match the current view. Meshes use a vertex shader when their
 * material has one for the bone count, else fixed-function transforms, and each path applies its
 * own recorded vertex-processing block.
 */
#include "scene/objects.h"

#include <cmath>

#include "display/display_setup.h"
#include "geometry/geometry_library.h"
#include "scene/material.h"

using namespace gfx;
using namespace d3dx;

namespace scene {

namespace {

// Numbers the copies made by Clone, across all scenes.
int g_cloneCounter = 0;

// The vertex-shader variant of the material for geometry blended from bones matrices.
uint32_t VertexShaderFor(const SceneMaterial* material, int bones) {
  // Indexes an array of five, so bones must be 0 to 4; a result of 0 sends the caller down the
  // fixed-function path.
  return material ? material->vertexShaders[bones] : 0;
}

// Fills registers 0 to 15 with the four matrices and 16 to 19 with first times the
// view-projection. They are transposed because these matrices multiply row vectors: each register
// then holds one column, ready for a dot product with the position.
void SetConstants(const Matrix (&matrices)[4], const Matrix& first) {
  float constants[20][4] = {};
  for (int k = 0; k < 4; ++k) {
    const Matrix t = d3dx::MatrixTranspose(matrices[k]);
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) constants[4 * k + r][c] = t.m[r][c];
  }
  const Matrix t = d3dx::MatrixTranspose(first * CurrentDrawContext().viewProjection);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) constants[16 + r][c] = t.m[r][c];
  gDevice->SetVertexShaderConstant(0, constants, 20);
}

// p.z - R of one placement's bounding sphere in view space: its nearest reach.
float SphereFront(const Matrix& placement, float radius, const Matrix& view) {
  const Vector3 position{placement.m[3][0], placement.m[3][1], placement.m[3][2]};
  const float r = d3dx::Vec3Length(d3dx::Vec3TransformNormal(Vector3{radius, radius, radius}, placement));
  return d3dx::Vec3Transform(position, view).z - r;
}

// The sphere test of one placement of a mesh: false when wholly outside the view.
bool SphereVisible(const Matrix& placement, float radius, const Matrix& view, const Matrix& projection,
                   float& depth) {
  const Vector3 position{placement.m[3][0], placement.m[3][1], placement.m[3][2]};
  const Vector4 p = d3dx::Vec3Transform(position, view);
  // Rotation keeps the length of (R, R, R), so without scaling r is about 1.73 times R, for
  // example 3.46 for R = 2. Scale in the placement enlarges r with it.
  const float r = d3dx::Vec3Length(d3dx::Vec3TransformNormal(Vector3{radius, radius, radius}, placement));
  depth = p.z;
  // The 1 matches the near plane distance in BuildViewProjection.
  if (r + p.z < 1.0f) return false;
  // 1 / m[0][0] is the half width of the view per unit of depth: with m[0][0] = 1, p.z = 10 and r
  // = 3, the sphere is dropped once |p.x| passes 13.
  if (std::fabs(p.x) - r > p.z / projection.m[0][0]) return false;
  if (std::fabs(p.y) - r > p.z / projection.m[1][1]) return false;
  depth = p.z - r;
  return true;
}

// baseVertex is added to each index, so indices count from the entry's own first vertex. An
// indexCount of 36 draws 12 triangles.
void DrawIndexed(const GeometryEntry& entry, uint32_t stride) {
  gDevice->SetStreamSource(0, entry.vertexBuffer, stride);
  gDevice->SetIndices(entry.indexBuffer, entry.baseVertex);
  gDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, entry.vertexCount, entry.startIndex, entry.indexCount / 3);
}

}  // namespace

DrawContext& CurrentDrawContext() {
  static DrawContext context;
  return context;
}

CameraAxesResult CameraAxes(const Matrix& view) {
  Matrix inverse = d3dx::MatrixIdentity();
  d3dx::MatrixInverse(inverse, nullptr, view);
  return {d3dx::Vec3TransformNormal(Vector3{1, 0, 0}, inverse), d3dx::Vec3TransformNormal(Vector3{0, -1, 0}, inverse),
          d3dx::Vec3TransformNormal(Vector3{0, 0, -1}, inverse)};
}

// ---- Object ----

Object::Object() = default;
Object::~Object() = default;

void Object::Update(int time, d3dx::MatrixStack& stack) { tm.Apply(time, stack); }

// Children are not copied, and the copy is not entered in the parent's child list although its
// parent pointer is set. With the counter at 7, a clone of "rock" is named "rock.7".
void Object::CopyForClone(Object& copy) const {
  copy.name = name + "." + std::to_string(g_cloneCounter++);
  copy.parent = parent;
  copy.world = world;
  copy.tm = tm;
}

// The push gives the node a copy of its parent's matrix to build on, and the pop restores it for
// the next sibling. The children run before the pop because they continue from this node's result.
void UpdateTree(Object& object, int time, d3dx::MatrixStack& stack) {
  stack.Push();
  object.Update(time, stack);
  object.world = stack.GetTop();
  for (auto& child : object.children) UpdateTree(*child, time, stack);
  stack.Pop();
}

// ---- RenderableObject ----

bool RenderableObject::ComputeDepth(const Matrix& view, const Matrix&, float& depth) {
  depth = world.m[3][0] * view.m[0][2] + world.m[3][1] * view.m[1][2] + world.m[3][2] * view.m[2][2] +
          world.m[3][3] * view.m[3][2];
  return true;
}

// ---- GeomObject ----

std::unique_ptr<Object> GeomObject::Clone() const {
  auto copy = std::make_unique<GeomObject>();
  CopyForClone(*copy);
  copy->material = material;
  copy->renderFlags = renderFlags;
  copy->geometryName = geometryName;
  copy->geometry = geometry;
  return copy;
}

void GeomObject::BindGeometry(const GeometryLibrary& library) {
  geometry = library.Find(geometryName);
  if (material) material->MarkBoneUse(0);
}

bool GeomObject::ComputeDepth(const Matrix& view, const Matrix& projection, float& depth) {
  if (!geometry) return false;
  return SphereVisible(world, geometry->boundingRadius, view, projection, depth);
}

void GeomObject::Draw() {
  if (!geometry || !geometry->loaded() || geometry->vertexFormat != kPlainVertexFormat) return;
  if (const uint32_t shader = VertexShaderFor(material, 0)) {
    const Matrix matrices[4] = {world, Matrix{}, Matrix{}, Matrix{}};
    SetConstants(matrices, world);
    VertexProcessingStates::Instance().Apply(5);
    gDevice->SetVertexShader(shader);
  } else {
    gDevice->SetTransform(D3DTS_WORLD, &world);
    VertexProcessingStates::Instance().Apply(0);
    gDevice->SetVertexShader(kPlainVertexFormat);
  }
  DrawIndexed(*geometry, kPlainVertexStride);
}

// ---- SkinnedObject ----

Matrix SkinnedObject::BoneMatrix(size_t k) const {
  if (k >= bones.size() || !bones[k].object) return d3dx::MatrixIdentity();
  return bones[k].offset * bones[k].object->world;
}

void SkinnedObject::BindGeometry(const GeometryLibrary& library) {
  geometry = library.Find(geometryName);
  if (material) material->MarkBoneUse(int(bones.size()));
}

bool SkinnedObject::ComputeDepth(const Matrix& view, const Matrix& projection, float& depth) {
  if (!geometry) return false;
  // Visible when any bone's sphere is; the depth is the nearest sphere front over all bones,
  // those outside the view included, so the whole skin sorts by its nearest reach.
  bool any = false;
  for (size_t k = 0; k < bones.size(); ++k) {
    float front = 0;
    if (SphereVisible(BoneMatrix(k), geometry->boundingRadius, view, projection, front)) any = true;
    // SphereFront is called separately because SphereVisible leaves the centre depth in front when
    // it rejects a sphere. With no bones the loop is skipped, depth stays unwritten and the result
    // is false.
    const float d = SphereFront(BoneMatrix(k), geometry->boundingRadius, view);
    depth = k == 0 ? d : std::min(depth, d);
  }
  return any;
}

void SkinnedObject::Draw() {
  if (!geometry || !geometry->loaded() || geometry->vertexFormat != kBlendedVertexFormat) return;
  const size_t n = std::min<size_t>(bones.size(), kMaxBones);
  Matrix m[4];
  for (size_t k = 0; k < 4; ++k) m[k] = BoneMatrix(k);
  if (const uint32_t shader = VertexShaderFor(material, int(n))) {
    SetConstants(m, m[0]);
    VertexProcessingStates::Instance().Apply(5);
    gDevice->SetVertexShader(shader);
  } else {
    for (uint32_t i = 0; i < 4; ++i) gDevice->SetTransform(D3DTS_WORLDMATRIX(i), &m[i]);
    VertexProcessingStates::Instance().Apply(n);
    gDevice->SetVertexShader(kBlendedVertexFormat);
  }
  DrawIndexed(*geometry, kBlendedVertexStride);
}

// ---- Billboard ----

std::unique_ptr<Object> Billboard::Clone() const {
  auto copy = std::make_unique<Billboard>();
  CopyForClone(*copy);
  copy->material = material;
  copy->renderFlags = renderFlags;
  copy->halfWidth = halfWidth;
  copy->halfHeight = halfHeight;
  return copy;
}

// Only the position in the world matrix is used, so its rotation and scale do not affect the quad.
// With halfWidth 1, halfHeight 2, no spin and the default axes at the origin, corner 0 is (-1, 2,
// 0) and corner 3 is (1, -2, 0).
void Billboard::Corners(const CameraAxesResult& axes, Vector3 corners[4]) const {
  Vector3 r = axes.right * halfWidth, d = axes.down * halfHeight;
  if (tm.spin != 0) {
    const Matrix turn = d3dx::MatrixRotationAxis(axes.back, tm.spin);
    r = d3dx::Vec3TransformNormal(r, turn);
    d = d3dx::Vec3TransformNormal(d, turn);
  }
  const Vector3 c = WorldPosition();
  corners[0] = c - r - d;
  corners[1] = c + r - d;
  corners[2] = c - r + d;
  corners[3] = c + r + d;
}

void Billboard::Draw() {
  const Matrix identity = d3dx::MatrixIdentity();
  // The corners are already in world space; a matrix left from an earlier mesh would move them
  // again.
  gDevice->SetTransform(D3DTS_WORLD, &identity);
  const CameraAxesResult& axes = CurrentDrawContext().axes;
  Vector3 corners[4];
  Corners(axes, corners);
  static const float kUv[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  PlainVertex v[4];
  for (int i = 0; i < 4; ++i)
    v[i] = {corners[i].x, corners[i].y, corners[i].z, axes.back.x, axes.back.y, axes.back.z, kUv[i][0], kUv[i][1]};
  VertexProcessingStates::Instance().Apply(0);
  gDevice->SetVertexShader(kPlainVertexFormat);
  gDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(PlainVertex));
}

// ---- TargetMaster, Camera, Force ----

void TargetMaster::BuildViewProjection(const Vector3& eye, float roll, float fov, float aspect, float farPlane) {
  const Vector3 at = target ? target->WorldPosition() : eye + Vector3{0, 0, 1};
  const Vector3 d = at - eye;
  Vector3 up{0, 1, 0};
  // When looking almost straight up or down, the y axis is nearly parallel to the view direction
  // and gives no usable right axis, so z takes over as up.
  if (std::fabs(d.x) < 0.002f && std::fabs(d.z) < 0.002f) up = Vector3{0, 0, 1};
  if (roll != 0) up = d3dx::Vec3TransformNormal(up, d3dx::MatrixRotationAxis(d, roll));
  view = d3dx::MatrixLookAtLH(eye, at, up);
  projection = d3dx::MatrixPerspectiveFovLH(fov, aspect, 1.0f, farPlane);
}

void Camera::Update(int time, d3dx::MatrixStack& stack) {
  roll = tm.ApplyWithRoll(time, stack);
  fov = fovController.Evaluate(time);
}

void Force::Update(int time, d3dx::MatrixStack& stack) {
  // This reference may alias the stack's top, so origin is copied out before Apply changes it. A
  // parent at (0, 5, 0) and a node ending at (0, 5, 3) give vector (0, 0, 3) and, when not
  // uniform, strength 3.
  const Matrix& before = stack.GetTop();
  origin = Vector3{before.m[3][0], before.m[3][1], before.m[3][2]};
  tm.Apply(time, stack);
  const Matrix& after = stack.GetTop();
  vector = Vector3{after.m[3][0], after.m[3][1], after.m[3][2]} - origin;
  if (!uniform) strength = d3dx::Vec3Length(vector);
}

// ---- VertexProcessingStates ----

VertexProcessingStates& VertexProcessingStates::Instance() {
  static VertexProcessingStates instance;
  return instance;
}

void VertexProcessingStates::Record() {
  const DisplaySetup* display = gDisplaySetup;
  const uint32_t plain = display ? display->plainVP : 0, blend2 = display ? display->blend2VP : 0,
                 blend4 = display ? display->blend4VP : 0, shader = display ? display->shaderVP : 0;
  // The table order is the index passed to Apply. The last weight is implied, so block 3 blends
  // three matrices with two weights, and block 1 needs no blending.
  const struct {
    uint32_t usage;
    uint32_t blend;
  } kBlocks[6] = {{plain, D3DVBF_DISABLE},  {blend2, D3DVBF_DISABLE}, {blend2, D3DVBF_1WEIGHTS},
                  {blend4, D3DVBF_2WEIGHTS}, {blend4, D3DVBF_3WEIGHTS}, {shader, D3DVBF_DISABLE}};
  for (const auto& block : kBlocks) {
    BeginBlock();
    gDevice->SetRenderState(D3DRS_SOFTWAREVERTEXPROCESSING, block.usage == D3DUSAGE_SOFTWAREPROCESSING ? 1 : 0);
    gDevice->SetRenderState(D3DRS_VERTEXBLEND, block.blend);
    EndBlock();
  }
}

}  // namespace scene
