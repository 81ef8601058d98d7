#pragma once
// Scene lights: the fixed-function omni, directional and spot lights with their animated
// colour, and the mapped light, a projector that casts a texture along its cone or draws a
// volumetric beam towards its target.
#include <cstdint>
#include <string>

#include "animation/controller3d.h"
#include "datastore/key_value_record.h"
#include "platform/gfx/types.h"
#include "platform/gfx/values.h"
#include "scene/objects.h"

namespace scene {

// Largest light range: the square root of the largest float.
float LightRangeMax();

class Light : public Object {
 public:
  Light();
  void Update(int time, d3dx::MatrixStack& stack) override;
  // Writes the light record to the device as light number index.
  virtual void ApplyLight(uint32_t index) = 0;

  gfx::Light light;
  animation::Controller3D colourController;
};

class OmniLight : public Light {
 public:
  OmniLight() { light.Type = gfx::D3DLIGHT_POINT; }
  void ApplyLight(uint32_t index) override;
};

class DirectionalLight : public Light {
 public:
  DirectionalLight() { light.Type = gfx::D3DLIGHT_DIRECTIONAL; }
  void SetLookAtTarget(Object* object) override { target = object; }
  // Position and the (unnormalised) direction towards the target; without a target the
  // light points along +z.
  void ApplyLight(uint32_t index) override;

  Object* target = nullptr;
};

class SpotLight : public DirectionalLight {
 public:
  SpotLight() {
    light.Type = gfx::D3DLIGHT_SPOT;
    light.Falloff = 1.0f;
  }
  void SetCone(float theta, float phi) {
    light.Theta = theta;
    light.Phi = phi;
  }
};

// Mapped lights that get an object render-flag bit of their own (bits 5 to 30).
inline constexpr size_t kMappedLightBits = 26;

class MAPPEDLIGHTPARAMS : public SELFPACKING {
 public:
  std::string Pack() const override;
  // Reads nothing unless "Type" is "MappedLight"; "shadow_type" wins over "light_type".
  void Unpack(const std::string& text) override;

  std::string texture = "spot.dds";
  float angle = 0.78539816f;
  int32_t light_type = 0;  // 0 projected, 1 and 2 with a shadow map, 3 volumetric beam
  int32_t blending_type = 0;
};

class MappedLight : public RenderableObject, public TargetMaster {
 public:
  void Update(int time, d3dx::MatrixStack& stack) override;
  void SetLookAtTarget(Object* object) override { target = object; }
  void Draw() override;
  // The beam's triangle (light, far edge +w, far edge -w) for a camera back axis.
  void BeamCorners(const Vector3& back, Vector3 corners[3]) const;
  void SetConeAngle(float radians);

  MAPPEDLIGHTPARAMS params;
  animation::Controller3D colourController;
  uint32_t colour = 0;
  float roll = 0;
  uint32_t lightBit = 0x80000000u;
  int shadowSlot = -1;
  double tanHalfAngle = 0;
};

}  // namespace scene
