#include "render/particles.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "display/display_setup.h"
#include "geometry/geometry_library.h"
#include "platform/d3dx/math.h"
#include "platform/os/log.h"

using namespace gfx;
using namespace d3dx;  // vector operators
using d3dx::Matrix;
using d3dx::Vector3;
using scene::Force;
using scene::Particle;
using scene::Particles;
using scene::PARTICLESPARAMS;

namespace render {

namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr float kQuarterPi = 0.7853982f;
// Degrees per second times milliseconds to radians.
constexpr float kSpinPerMs = 1.7453294e-5f;
constexpr float kSqrt2 = 1.4142135f;

Vector3 Load(const float (&v)[3]) { return {v[0], v[1], v[2]}; }

void Store(float (&v)[3], const Vector3& value) {
  v[0] = value.x;
  v[1] = value.y;
  v[2] = value.z;
}

void LogFix(const Particles& system, const char* key, long long value, long long replacement) {
  char text[256];
  std::snprintf(text, sizeof text, "Corvalith: Particle system \"%s\": %s %lld is out of range, using %lld\r\n",
                system.name.c_str(), key, value, replacement);
  os::OutputDebugString(text);
}

// Records can hold anything: a pool size that would take unbounded memory, lifetimes of no
// length, or a longest life below the shortest (whose random range would wrap). Such values
// are replaced once, with a log line, so the bad value is reported a single time.
void CheckParameters(Particles& system) {
  PARTICLESPARAMS& p = system.params;
  if (p.max_particles < 0 || p.max_particles > kMaxParticlePool) {
    const int32_t fixed = std::clamp(p.max_particles, 0, kMaxParticlePool);
    LogFix(system, "max_particles", p.max_particles, fixed);
    p.max_particles = fixed;
  }
  if (p.min_lifetime < 1) {
    LogFix(system, "min_lifetime", p.min_lifetime, 1);
    p.min_lifetime = 1;
  }
  if (p.max_lifetime < p.min_lifetime) {
    LogFix(system, "max_lifetime", p.max_lifetime, p.min_lifetime);
    p.max_lifetime = p.min_lifetime;
  }
}

// Moves, pushes and ages the live particles over d milliseconds.
void MoveParticles(Particles& system, int d, float dt, RandomGenerator& random) {
  const PARTICLESPARAMS& p = system.params;
  Vector3 uniform{};
  for (const Force* force : system.uniformForces) uniform += force->vector;
  const bool randomInfluence = std::fabs(p.max_f_influence - p.min_f_influence) > 0.001f;
  const bool jitter = std::fabs(p.brown) > 0.001f;
  const float spin = float(d) * p.rotation * kSpinPerMs;

  for (Particle& particle : system.pool) {
    if (particle.remainingLife == 0) continue;
    if (d >= particle.remainingLife) {
      particle.remainingLife = 0;
      --system.liveCount;
      continue;
    }
    particle.remainingLife -= d;
    const Vector3 position = Load(particle.position) + Load(particle.velocity) * dt;
    Vector3 force = uniform;
    for (const Force* falloff : system.falloffForces) {
      const float distanceSq = d3dx::Vec3LengthSq(position - falloff->origin);
      if (distanceSq == 0.0f) continue;  // at the force's origin its pull is undefined
      force += falloff->vector * (1.0f / distanceSq);
    }
    const float k = randomInfluence ? p.min_f_influence + (p.max_f_influence - p.min_f_influence) * random.Uniform()
                                    : p.min_f_influence;
    force = force * k;
    if (jitter) {
      const float u1 = random.Uniform(), u2 = random.Uniform(), u3 = random.Uniform();
      force.x += (2 * u3 - 1) * p.brown;
      force.y += (2 * u1 - 1) * p.brown;
      force.z += (2 * u2 - 1) * p.brown;
    }
    Store(particle.position, position);
    Store(particle.velocity, Load(particle.velocity) + force * dt);
    particle.angle += spin;
  }
}

// New particles for the time gathered in the birth accumulator, at most the steady-state
// population of the system per step and never more than the free slots.
void EmitParticles(Particles& system, int d, float dt, RandomGenerator& random) {
  const PARTICLESPARAMS& p = system.params;
  if (system.liveCount >= p.max_particles) return;
  const int headroom = std::numeric_limits<int>::max() - system.birthAccumulator;
  system.birthAccumulator += std::min(d, headroom);
  const float m = float(system.birthAccumulator) * p.birth_rate * 0.001f;
  if (!(m > 0)) return;
  const double n = std::floor(0.5f * m + random.Uniform() * m);
  const double steadyState = std::trunc((double(p.min_lifetime) + double(p.max_lifetime)) * p.birth_rate * 0.0005);
  const double freeSlots = double(system.pool.size()) - system.liveCount;
  const double limit = std::min({n, steadyState, freeSlots});
  if (!(limit >= 1)) return;
  int births = int(limit);
  system.birthAccumulator = 0;

  // The emission cone: around the direction object's vector, turned about a perpendicular
  // axis by up to 45 degrees. Without a direction object every vector here is zero.
  Vector3 dir{}, dirUnit{}, perpendicular{};
  if (system.direction) {
    dir = system.direction->vector;
    dirUnit = d3dx::Vec3Normalize(dir);
    const Vector3 helper = std::fabs(dir.y) < 0.1f && std::fabs(dir.z) < 0.1f ? dir + Vector3{0, 1, 0}
                                                                               : dir + Vector3{1, 0, 0};
    perpendicular = d3dx::Vec3Normalize(d3dx::Vec3Cross(helper, dir));
  }
  const Vector3 emitter = system.WorldPosition();
  const bool randomLife = p.min_lifetime != p.max_lifetime;
  const uint32_t lifeRange = uint32_t(int64_t(p.max_lifetime) - p.min_lifetime + 1);

  for (Particle& particle : system.pool) {
    if (births == 0) break;
    if (particle.remainingLife > 0) continue;
    Vector3 position = emitter;
    if (p.generator_size > 0) {
      const float radius = random.Uniform() * p.generator_size;
      const float angle = random.Uniform() * kTwoPi;
      position.x += radius * std::cos(angle);
      position.y += radius * std::sin(angle);
    }
    const Vector3 axis = d3dx::Vec3TransformNormal(perpendicular, d3dx::MatrixRotationAxis(dirUnit, random.Uniform() * kTwoPi));
    const Vector3 emission = d3dx::Vec3TransformNormal(dir, d3dx::MatrixRotationAxis(axis, random.Uniform() * kQuarterPi));
    Store(particle.position, position + emission);
    Store(particle.velocity, emission * dt);
    particle.angle = 0;
    particle.lifetime = p.min_lifetime + (randomLife ? int32_t(random.Next() % lifeRange) : 0);
    particle.remainingLife = particle.lifetime;
    ++system.liveCount;
    --births;
  }
}

}  // namespace

void SimulateParticles(Particles& system, RandomGenerator& random) {
  if (!system.simulate) return;
  system.simulate = false;
  int d = system.currentTime - system.previousTime;
  if (d == 0) return;
  if (d < 0) d += system.sceneLength;  // the scene wrapped to its start
  if (d <= 0) return;                   // times outside the scene: no step to take
  const float dt = float(d) * 0.001f;
  CheckParameters(system);
  if (system.pool.size() != size_t(system.params.max_particles)) {
    system.pool.assign(size_t(system.params.max_particles), Particle{});
    system.liveCount = 0;
  }
  MoveParticles(system, d, dt, random);
  EmitParticles(system, d, dt, random);
}

void DrawParticleQuads(const Particles& system) {
  const Matrix identity = d3dx::MatrixIdentity();
  gDevice->SetTransform(D3DTS_WORLD, &identity);
  scene::VertexProcessingStates::Instance().Apply(0);
  gDevice->SetVertexShader(kPlainVertexFormat);

  const scene::CameraAxesResult& axes = scene::CurrentDrawContext().axes;
  const Vector3 base[4] = {-axes.right - axes.down, axes.right - axes.down, -axes.right + axes.down,
                           axes.right + axes.down};
  static const float kUv[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  const PARTICLESPARAMS& p = system.params;

  for (const Particle& particle : system.pool) {
    const int32_t life = particle.remainingLife;
    if (life <= 0) continue;
    const float t = particle.lifetime > 0 ? float(life) / float(particle.lifetime) : 1.0f;
    const float size = (p.initial_size + (p.final_size - p.initial_size) * (1 - t)) * kSqrt2;
    Vector3 corners[4] = {base[0], base[1], base[2], base[3]};
    if (particle.angle != 0) {
      // Fresh corners turned by this particle's own angle.
      const Matrix turn = d3dx::MatrixRotationAxis(axes.back, particle.angle);
      for (Vector3& corner : corners) corner = d3dx::Vec3TransformNormal(corner, turn);
    }
    const uint32_t alpha = life > p.fading_time ? 255u : uint32_t(int64_t(life) * 255 / p.fading_time);
    gDevice->SetRenderState(D3DRS_TEXTUREFACTOR, alpha << 24);
    // For the vertex-shader particle materials: the centre and how far the life has run.
    const float centre[4] = {particle.position[0], particle.position[1], particle.position[2], 1 - t};
    gDevice->SetVertexShaderConstant(44, centre, 1);

    const Vector3 position = Load(particle.position);
    scene::PlainVertex v[4];
    for (int i = 0; i < 4; ++i) {
      const Vector3 corner = position + corners[i] * size;
      v[i] = {corner.x, corner.y, corner.z, axes.back.x, axes.back.y, axes.back.z, kUv[i][0], kUv[i][1]};
    }
    gDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(scene::PlainVertex));
  }
}

void DrawParticles(Particles& system) {
  SimulateParticles(system);
  DrawParticleQuads(system);
}

void InstallParticleDrawing() { scene::SetParticleDrawFunction(&DrawParticles); }

}  // namespace render
