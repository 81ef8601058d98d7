/*
 * Evaluates animated lights for a given time and passes them to the device or draws them. Update
 * runs the transform controller and the colour controller; ApplyLight then fills in position and
 * direction and sends the record. A mapped light has no such record: it keeps a packed colour, a
 * roll and the tangent of its half cone angle. Its Draw builds a camera-dependent triangle from
 * the world positions of the light and its target.
 */
#include "scene/lights.h"

#include <bit>
#include <cmath>

#include "display/display_setup.h"
#include "resources/texture_library.h"
#include "scene/material.h"

using namespace gfx;
using namespace d3dx;

namespace scene {

float LightRangeMax() { return std::bit_cast<float>(0x5F7FFFFFu); }

Light::Light() {
  light = gfx::Light{};
  light.Diffuse = ColorValue{1, 1, 1, 0};
  light.Specular = ColorValue{1, 1, 1, 0};
  light.Attenuation0 = 1.0f;
  light.Range = LightRangeMax();
}

void Light::Update(int time, d3dx::MatrixStack& stack) {
  tm.Apply(time, stack);
  const Vector3 c = colourController.Evaluate(time);
  light.Diffuse = ColorValue{c.x, c.y, c.z, 0};
}

void OmniLight::ApplyLight(uint32_t index) {
  light.Position = WorldPosition();
  gDevice->SetLight(index, &light);
}

void DirectionalLight::ApplyLight(uint32_t index) {
  light.Position = WorldPosition();
  light.Direction = target ? target->WorldPosition() - light.Position : Vector3{0, 0, 1};
  gDevice->SetLight(index, &light);
}

std::string MAPPEDLIGHTPARAMS::Pack() const {
  KeyValueRecord r;
  r.Set("Type", "MappedLight");
  r.Set("texture", texture);
  r.SetBytes("angle", &angle, 4);
  r.SetBytes("light_type", &light_type, 4);
  r.SetBytes("blending_type", &blending_type, 4);
  return r.Serialize();
}

void MAPPEDLIGHTPARAMS::Unpack(const std::string& text) {
  const KeyValueRecord r(text);
  // A record of another type leaves the present values as they are.
  if (r.Get("Type") != "MappedLight") return;
  texture = r.Get("texture");
  r.GetBytes("angle", &angle, 4);
  r.GetBytes(r.Has("shadow_type") ? "shadow_type" : "light_type", &light_type, 4);
  r.GetBytes("blending_type", &blending_type, 4);
}

// Change the angle through this method, since BeamCorners uses only the stored tangent. An angle
// of 0.785 gives tan(0.3927), about 0.414.
void MappedLight::SetConeAngle(float radians) {
  params.angle = radians;
  tanHalfAngle = std::tan(double(radians) / 2);
}

void MappedLight::Update(int time, d3dx::MatrixStack& stack) {
  roll = tm.ApplyWithRoll(time, stack);
  const Vector3 c = colourController.Evaluate(time);
  // Packed as 0x00RRGGBB: (1, 0.5, 0) becomes 0xFF8000.
  colour = PackChannel(c.x) << 16 | PackChannel(c.y) << 8 | PackChannel(c.z);
}

void MappedLight::BeamCorners(const Vector3& back, Vector3 corners[3]) const {
  const Vector3 p = WorldPosition();
  const Vector3 q = target ? target->WorldPosition() : p + Vector3{0, 0, 1};
  const Vector3 d = q - p;
  // The cross product makes w perpendicular to both the beam and the camera's back axis, which
  // turns the triangle's broad side to the viewer. For d = (0, 0, 10), back = (0, 1, 0) and a
  // tangent of 0.414, w is (-4.14, 0, 0), so the far edge is 8.28 wide.
  const Vector3 w = d3dx::Vec3Normalize(d3dx::Vec3Cross(d, back)) * float(d3dx::Vec3Length(d) * tanHalfAngle);
  corners[0] = p;
  corners[1] = q + w;
  corners[2] = q - w;
}

void MappedLight::Draw() {
  if (params.light_type != 3) return;
  // The corners are already in world space, so the world matrix must not move them again.
  const Matrix identity = d3dx::MatrixIdentity();
  gDevice->SetTransform(D3DTS_WORLD, &identity);
  const Vector3 back = CurrentDrawContext().axes.back;
  Vector3 c[3];
  BeamCorners(back, c);
  const PlainVertex v[3] = {{c[0].x, c[0].y, c[0].z, back.x, back.y, back.z, 0, 0},
                            {c[1].x, c[1].y, c[1].z, back.x, back.y, back.z, 1, 0},
                            {c[2].x, c[2].y, c[2].z, back.x, back.y, back.z, 0, 1}};
  VertexProcessingStates::Instance().Apply(0);
  // Without a loaded texture of that name, stage 0 keeps the texture it has.
  if (TextureLibrary* library = TextureLibrary::Instance())
    if (const ::Texture* texture = library->FindTexture(params.texture); texture && texture->texture)
      library->BindWithAlphaTest(0, texture);
  gDevice->SetVertexShader(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
  gDevice->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(PlainVertex));
}

}  // namespace scene
