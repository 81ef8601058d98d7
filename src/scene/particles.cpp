/*
 * Stores particle settings as a key-value record, tracks the time step of a particle system and
 * hands its drawing to a registered function. Update only applies the transform, records the times
 * and raises the simulate flag; Draw then passes the whole object to that function, or does
 * nothing if none is set.
 */
#include "scene/particles.h"

namespace scene {

namespace {
ParticleDrawFunction g_drawFunction = nullptr;
}  // namespace

void SetParticleDrawFunction(ParticleDrawFunction function) { g_drawFunction = function; }

std::string PARTICLESPARAMS::Pack() const {
  KeyValueRecord r;
  r.Set("Type", "ParticleSys");
  // The record stores the rate as a whole number, so 12.7 is packed as 12 and reads back as 12.0.
  const int32_t birthRate = int32_t(birth_rate);
  r.SetBytes("initial_size", &initial_size, 4);
  r.SetBytes("final_size", &final_size, 4);
  r.SetBytes("max_particles", &max_particles, 4);
  r.SetBytes("birth_rate", &birthRate, 4);
  r.SetBytes("generator_shape", &generator_shape, 4);
  r.SetBytes("generator_size", &generator_size, 4);
  r.SetBytes("min_lifetime", &min_lifetime, 4);
  r.SetBytes("max_lifetime", &max_lifetime, 4);
  r.SetBytes("fading_time", &fading_time, 4);
  r.SetBytes("brown", &brown, 4);
  r.SetBytes("min_f_influence", &min_f_influence, 4);
  r.SetBytes("max_f_influence", &max_f_influence, 4);
  r.SetBytes("rotation", &rotation, 4);
  return r.Serialize();
}

void PARTICLESPARAMS::Unpack(const std::string& text) {
  const KeyValueRecord r(text);
  if (r.Get("Type") != "ParticleSys") return;
  int32_t birthRate = 0;
  r.GetBytes("initial_size", &initial_size, 4);
  r.GetBytes("final_size", &final_size, 4);
  r.GetBytes("max_particles", &max_particles, 4);
  r.GetBytes("birth_rate", &birthRate, 4);
  birth_rate = float(birthRate);
  r.GetBytes("generator_shape", &generator_shape, 4);
  r.GetBytes("generator_size", &generator_size, 4);
  r.GetBytes("min_lifetime", &min_lifetime, 4);
  r.GetBytes("max_lifetime", &max_lifetime, 4);
  r.GetBytes("fading_time", &fading_time, 4);
  r.GetBytes("brown", &brown, 4);
  r.GetBytes("min_f_influence", &min_f_influence, 4);
  r.GetBytes("max_f_influence", &max_f_influence, 4);
  r.GetBytes("rotation", &rotation, 4);
}

void Particles::Update(int time, d3dx::MatrixStack& stack) {
  tm.Apply(time, stack);
  // A currentTime of -1 means no update yet, so the first step is zero. Updates at 100 and then
  // 133 leave 100 as previous and 133 as current time.
  previousTime = currentTime == -1 ? time : currentTime;
  currentTime = time;
  simulate = true;
}

void Particles::Draw() {
  if (g_drawFunction) g_drawFunction(*this);
}

}  // namespace scene
