#pragma once
// Particle systems in motion: the simulation step that ages, moves and emits particles, and
// the camera-facing quads that show them. The scene model keeps the data (scene/particles.h)
// and calls back into this code when the renderer draws a system.
#include "render/random_generator.h"
#include "scene/particles.h"

namespace render {

// The most slots a particle pool may have, whatever a record asks for.
inline constexpr int kMaxParticlePool = 100000;

// Makes scene::Particles::Draw step and draw through DrawParticles. Safe to call repeatedly.
void InstallParticleDrawing();

// One simulation step over the time between the system's last two updates; does nothing
// unless an update came since the previous step. All randomness comes from random.
void SimulateParticles(scene::Particles& system, RandomGenerator& random = RandomGenerator::Instance());

// Draws every live particle as a quad facing the current camera (CurrentDrawContext().axes),
// with the material and textures already applied by the renderer.
void DrawParticleQuads(const scene::Particles& system);

// A step with the process-wide generator, then the quads: what Particles::Draw does.
void DrawParticles(scene::Particles& system);

}  // namespace render
