#pragma once
// The effect that plays a 3D scene: one scene of the scene library drawn into the effect's
// target through one of its cameras, at the effect's local time.
#include <cstdint>

#include "timeline/effect.h"

class Scene;

class BinarySceneContainer : public Effect {
 public:
  // p0: scene name (must exist, else "Scene \"NAME\" not found"); p1: camera index;
  // p2..p5: mirror plane a, b, c, d, read only when p2 is given (missing ones read 0).
  explicit BinarySceneContainer(const ParamList& params);
  void Render(int32_t localTime) override;
  void ReleaseStates() override;
  // Particle systems are simulated again from the effect's start.
  void Seek(int32_t localTime) override;

  Scene* scene = nullptr;
  int32_t camera = 0;
  float mirrorPlane[4] = {};
};
