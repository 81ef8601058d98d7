#pragma once
// Particle systems as scene data: their tunable parameters and the state the simulation
// keeps between frames. The per-frame update records the scene time; emitting, moving and
// drawing the particles belongs to the scene renderer, which installs its drawing routine
// here (the scene model cannot link the renderer).
#include <cstdint>
#include <string>
#include <vector>

#include "datastore/key_value_record.h"
#include "scene/objects.h"

namespace scene {

class Force;

class PARTICLESPARAMS : public SELFPACKING {
 public:
  std::string Pack() const override;
  // Reads nothing unless "Type" is "ParticleSys".
  void Unpack(const std::string& text) override;

  float initial_size = 10.0f;
  float final_size = 10.0f;
  int32_t max_particles = 100;
  float birth_rate = 50.0f;  // stored in the record as an int
  int32_t generator_shape = 0;
  float generator_size = 0;
  int32_t min_lifetime = 1000;
  int32_t max_lifetime = 1000;
  int32_t fading_time = 0;
  float brown = 0;
  float min_f_influence = 1.0f;
  float max_f_influence = 1.0f;
  float rotation = 0;
};

struct Particle {
  float position[3] = {};
  float velocity[3] = {};
  float angle = 0;
  int32_t remainingLife = 0;  // ms; 0: the slot is free
  int32_t lifetime = 0;
};
static_assert(sizeof(Particle) == 36);

class Particles;

// The routine that steps and draws a particle system; one per process, set by the renderer.
using ParticleDrawFunction = void (*)(Particles&);
void SetParticleDrawFunction(ParticleDrawFunction function);

class Particles : public RenderableObject {
 public:
  // The transform, then the times the next simulation step runs between.
  void Update(int time, d3dx::MatrixStack& stack) override;
  // Steps and draws through the installed routine; draws nothing while none is installed.
  void Draw() override;

  PARTICLESPARAMS params;
  std::vector<Particle> pool;
  int liveCount = 0;
  bool simulate = false;
  int previousTime = -1;
  int currentTime = -1;
  int birthAccumulator = 0;
  int sceneLength = 0;
  Force* direction = nullptr;
  std::vector<Force*> uniformForces;
  std::vector<Force*> falloffForces;
};

}  // namespace scene
