// Particle systems: the simulation step (ageing, forces, emission, its caps and its use of
// the shared random generator) and the camera-facing quads drawn for the live particles.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/d3dx/math.h"
#include "platform/os/log.h"
#include "render/particles.h"
#include "render/scene_renderer.h"
#include "scene/scene.h"
#include "scene/objects.h"
#include "src/resources/resource_fixture.h"

using d3dx::Matrix;
using namespace d3dx;  // vector operators
using d3dx::Vector3;
using scene::Force;
using scene::Object;
using scene::Particle;
using scene::Particles;

namespace {

void ExpectVector(const float (&v)[3], float x, float y, float z, const std::string& what = "") {
  EXPECT_NEAR(v[0], x, 1e-4f) << what;
  EXPECT_NEAR(v[1], y, 1e-4f) << what;
  EXPECT_NEAR(v[2], z, 1e-4f) << what;
}

Vector3 AsVector(const float (&v)[3]) { return {v[0], v[1], v[2]}; }

// A system of the given pool size with nothing random about it: equal lifetimes, force
// influence 1, no jitter, no births unless asked for.
void Plain(Particles& system, int pool, float birthRate = 0) {
  system.name = "sparks";
  system.params.max_particles = pool;
  system.params.birth_rate = birthRate;
  system.params.min_lifetime = system.params.max_lifetime = 1000;
  system.sceneLength = 10000;
}

// The scene renderer's update at a scene time, then one simulation step.
void StepTo(Particles& system, int time, RandomGenerator& random) {
  d3dx::MatrixStack stack;
  system.Update(time, stack);
  render::SimulateParticles(system, random);
}

// A particle already in flight, placed directly into the pool.
void Place(Particles& system, size_t slot, Vector3 position, Vector3 velocity, int remaining, int lifetime = 1000) {
  if (system.pool.size() != size_t(system.params.max_particles)) system.pool.assign(system.params.max_particles, {});
  Particle& p = system.pool.at(slot);
  p.position[0] = position.x, p.position[1] = position.y, p.position[2] = position.z;
  p.velocity[0] = velocity.x, p.velocity[1] = velocity.y, p.velocity[2] = velocity.z;
  p.remainingLife = remaining;
  p.lifetime = lifetime;
  ++system.liveCount;
}

int Live(const Particles& system) {
  int n = 0;
  for (const Particle& p : system.pool) n += p.remainingLife > 0;
  return n;
}

// ---- simulation ----

TEST(ParticleSimulationTest, ReplayStandsTheSystemWhereAPlayedRunFromTheStartLeavesIt) {
  // The scene holds one system; it was last shown much further on (3 s), as before a jump back.
  Scene scene;
  scene.sceneLength = 10000;
  auto owned = std::make_unique<Particles>();
  Particles& system = *owned;
  Plain(system, 100, 10);
  system.params.min_lifetime = 600;  // a random lifetime each, so the draws' order matters
  scene.particleSystems.push_back(&system);
  scene.roots.push_back(std::move(owned));
  for (int t = 0; t <= 3000; t += 100) StepTo(system, t, RandomGenerator::Instance());
  ASSERT_GT(system.liveCount, 0);

  // A run from the start with the same generator: frames 0, 33, 66, ... before 1 s.
  Particles played;
  Plain(played, 100, 10);
  played.params.min_lifetime = 600;
  RandomGenerator random(7);
  for (int frame = 0; frame * 1000 / 30 < 1000; ++frame) StepTo(played, frame * 1000 / 30, random);
  ASSERT_GT(played.liveCount, 0);

  RandomGenerator::Instance().Seed(7);
  render::ReplayParticles(scene, 1000);
  EXPECT_EQ(system.liveCount, played.liveCount);
  ASSERT_EQ(system.pool.size(), played.pool.size());
  for (size_t i = 0; i < played.pool.size(); ++i) {
    EXPECT_EQ(system.pool[i].remainingLife, played.pool[i].remainingLife) << "slot " << i;
    EXPECT_EQ(system.pool[i].lifetime, played.pool[i].lifetime) << "slot " << i;
  }
  EXPECT_EQ(RandomGenerator::Instance().GetState(), random.GetState());
  // The next drawn frame steps from the last replayed one.
  EXPECT_EQ(system.currentTime, 966);

  // To the start: nothing alive, the clock unset.
  render::ReplayParticles(scene, 0);
  EXPECT_EQ(Live(system), 0);
  EXPECT_EQ(system.liveCount, 0);
  EXPECT_EQ(system.currentTime, -1);
}

TEST(ParticleSimulationTest, LiveCountsFollowBirthRateLifetimeAndTheSteadyStateCap) {
  // 10 particles a second living exactly 1 s, no direction object, from an empty pool of 100.
  // The steady-state cap is (1000 + 1000) x 10 x 0.0005 = 10 births per step.
  Particles system;
  Plain(system, 100, 10);
  RandomGenerator random(1), reference(1);
  StepTo(system, 0, random);  // the first update only sets the clock
  EXPECT_TRUE(system.pool.empty());

  // 0 -> 0.5 s: m = 500 x 10 x 0.001 = 5 and n = floor(2.5 + 5u); each birth takes two
  // draws (the axis turn and the cone angle), and equal lifetimes take none.
  StepTo(system, 500, random);
  const int births1 = int(std::floor(2.5f + reference.Uniform() * 5));
  for (int i = 0; i < 2 * births1; ++i) reference.Uniform();
  EXPECT_EQ(system.liveCount, births1);
  EXPECT_EQ(births1, 4) << "seed 1: the first Uniform is 0.41082168, 2.5 + 2.05 = 4.55";

  // 0.5 -> 1 s: the first ones have 500 ms left; as many again are born.
  StepTo(system, 1000, random);
  const int births2 = int(std::floor(2.5f + reference.Uniform() * 5));
  for (int i = 0; i < 2 * births2; ++i) reference.Uniform();
  EXPECT_EQ(system.liveCount, births1 + births2);
  EXPECT_EQ(system.liveCount, 8);

  // 1 -> 2 s: a 1000 ms step outlives everyone (500 and 1000 ms left); m = 10 and
  // n = floor(5 + 10u) = 14 for seed 1, cut to the steady-state 10.
  StepTo(system, 2000, random);
  const int n3 = int(std::floor(5.0f + reference.Uniform() * 10));
  EXPECT_EQ(n3, 14);
  for (int i = 0; i < 2 * 10; ++i) reference.Uniform();
  EXPECT_EQ(system.liveCount, 10);
  EXPECT_EQ(Live(system), 10);
  EXPECT_EQ(random.GetState(), reference.GetState()) << "no other draws";
  for (const Particle& p : system.pool) {
    if (p.remainingLife > 0) {
      EXPECT_EQ(p.remainingLife, 1000);
    }
  }
}

TEST(ParticleSimulationTest, UniformForceOverTwoStepsWorkedByHand) {
  // Gravity (0, -10, 0) from two uniform forces, force influence 0.5: F = (0, -5, 0).
  Force a, b;
  a.vector = {0, -4, 0};
  b.vector = {0, -6, 0};
  Particles system;
  Plain(system, 4);
  system.params.min_f_influence = system.params.max_f_influence = 0.5f;
  system.uniformForces = {&a, &b};
  RandomGenerator random(3);
  StepTo(system, 0, random);
  Place(system, 2, {1, 2, 3}, {10, 0, 0}, 5000);

  // Step 1, dt = 0.1: x = (1, 2, 3) + (10, 0, 0) x 0.1 = (2, 2, 3); v = (10, 0, 0) + (0, -5, 0) x 0.1 = (10, -0.5, 0).
  StepTo(system, 100, random);
  ExpectVector(system.pool[2].position, 2, 2, 3, "step 1");
  ExpectVector(system.pool[2].velocity, 10, -0.5f, 0, "step 1");
  // Step 2, dt = 0.2: x = (2, 2, 3) + (10, -0.5, 0) x 0.2 = (4, 1.9, 3); v = (10, -0.5 - 1, 0) = (10, -1.5, 0).
  StepTo(system, 300, random);
  ExpectVector(system.pool[2].position, 4, 1.9f, 3, "step 2");
  ExpectVector(system.pool[2].velocity, 10, -1.5f, 0, "step 2");
  EXPECT_EQ(system.pool[2].remainingLife, 5000 - 300);
  EXPECT_EQ(system.liveCount, 1);
}

TEST(ParticleSimulationTest, FalloffForcePullsByTheInverseSquareOfTheDistanceToItsOrigin) {
  // A falloff force is a child 4 units below its parent: origin (0, 0, 0), vector (0, -4, 0).
  Object parent;
  auto child = std::make_unique<Force>();
  Force& force = *child;
  force.uniform = false;
  force.tm.position = std::make_unique<animation::Controller3D>(Vector3{0, -4, 0});
  parent.children.push_back(std::move(child));
  d3dx::MatrixStack stack;
  scene::UpdateTree(parent, 0, stack);
  ASSERT_FLOAT_EQ(force.vector.y, -4.0f);
  ASSERT_FLOAT_EQ(force.strength, 4.0f);

  Particles system;
  Plain(system, 4);
  system.falloffForces = {&force};
  RandomGenerator random(3);
  StepTo(system, 0, random);
  Place(system, 0, {0, 2, 0}, {}, 5000);  // 2 above the origin: (0, -4) / 4 = (0, -1)
  Place(system, 1, {0, 4, 0}, {}, 5000);  // 4 above: (0, -4) / 16 = (0, -0.25)
  Place(system, 2, {0, 0, 0}, {}, 5000);  // at the origin: no pull at all
  Place(system, 3, {3, 0, 0}, {}, 5000);  // beside it: the force's own direction, (0, -4) / 9
  StepTo(system, 100, random);
  ExpectVector(system.pool[0].velocity, 0, -0.1f, 0, "distance 2, toward the origin");
  ExpectVector(system.pool[1].velocity, 0, -0.025f, 0, "distance 4: a quarter");
  ExpectVector(system.pool[2].velocity, 0, 0, 0, "distance 0: skipped");
  ExpectVector(system.pool[3].velocity, 0, -0.4f / 9, 0, "distance 3");
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(std::isnan(system.pool[i].velocity[1]));
  StepTo(system, 200, random);
  EXPECT_LT(system.pool[0].position[1], 2.0f) << "moving toward the origin";
}

TEST(ParticleSimulationTest, RandomInfluenceJitterAndSpinDrawInTheirOrder) {
  Force gravity;
  gravity.vector = {0, -10, 0};
  Particles system;
  Plain(system, 1);
  system.params.min_f_influence = 1;
  system.params.max_f_influence = 3;
  system.params.brown = 0.5f;
  system.params.rotation = 90;  // degrees per second
  system.uniformForces = {&gravity};
  RandomGenerator random(11), reference(11);
  StepTo(system, 0, random);
  Place(system, 0, {0, 0, 0}, {0, 0, 0}, 5000);
  StepTo(system, 500, random);
  // k = 1 + 2 u0, then u1, u2, u3: x takes u3, y takes u1, z takes u2; dt = 0.5.
  const float k = 1 + 2 * reference.Uniform();
  const float u1 = reference.Uniform(), u2 = reference.Uniform(), u3 = reference.Uniform();
  ExpectVector(system.pool[0].velocity, (2 * u3 - 1) * 0.5f * 0.5f, (-10 * k + (2 * u1 - 1) * 0.5f) * 0.5f,
               (2 * u2 - 1) * 0.5f * 0.5f);
  EXPECT_EQ(random.GetState(), reference.GetState()) << "birth rate 0 draws nothing for emission";
  // 500 ms at 90 degrees a second: a quarter turn of pi/2.
  EXPECT_NEAR(system.pool[0].angle, float(M_PI / 4), 1e-5f);
}

TEST(ParticleSimulationTest, EmissionDiscConeAndLifetimes) {
  // Direction (0, 3, 4), an emission disc of radius 2 around (10, 20, 30), lifetimes 500..1500.
  // 1000 births a second over 100 ms ask for 50..150; the 40 free slots take 40.
  Force direction;
  direction.vector = {0, 3, 4};
  Particles system;
  Plain(system, 40, 1000);
  system.params.generator_size = 2;
  system.params.min_lifetime = 500;
  system.params.max_lifetime = 1500;
  system.direction = &direction;
  system.world = d3dx::MatrixTranslation(10, 20, 30);
  RandomGenerator random(5), reference(5);
  StepTo(system, 0, random);
  StepTo(system, 100, random);
  ASSERT_EQ(system.liveCount, 40);
  ASSERT_EQ(Live(system), 40);
  reference.Uniform();  // n
  float minX = 1e9f, maxX = -1e9f;
  bool lifetimesDiffer = false;
  for (const Particle& p : system.pool) {
    // Per birth: radius, disc angle, axis turn, cone angle, then the lifetime from Next.
    for (int i = 0; i < 4; ++i) reference.Uniform();
    EXPECT_EQ(p.lifetime, 500 + int(reference.Next() % 1001));
    EXPECT_EQ(p.remainingLife, p.lifetime);
    lifetimesDiffer |= p.lifetime != system.pool[0].lifetime;
    // velocity = E x dt; position = emitter + disc offset + E.
    const Vector3 e = AsVector(p.velocity) * 10.0f;
    EXPECT_NEAR(d3dx::Vec3Length(e), 5.0f, 1e-4f);
    const float cosine = d3dx::Vec3Dot(e, direction.vector) / 25.0f;
    EXPECT_GE(cosine, std::cos(float(M_PI / 4)) - 1e-5f) << "inside the 45 degree cone";
    const Vector3 disc = AsVector(p.position) - e - Vector3{10, 20, 30};
    EXPECT_NEAR(disc.z, 0, 1e-4f) << "the disc lies in the x-y plane";
    EXPECT_LE(std::hypot(disc.x, disc.y), 2.0f + 1e-4f);
    minX = std::min(minX, disc.x), maxX = std::max(maxX, disc.x);
    EXPECT_EQ(p.angle, 0.0f);
  }
  EXPECT_GT(maxX - minX, 1.0f) << "spread over the disc";
  EXPECT_TRUE(lifetimesDiffer);
  EXPECT_EQ(random.GetState(), reference.GetState());
  EXPECT_EQ(system.birthAccumulator, 0);
}

TEST(ParticleSimulationTest, EdgeCases) {
  RandomGenerator random(7);
  {
    SCOPED_TRACE("no direction object: born still at the emitter, then only the forces move them");
    Force gravity;
    gravity.vector = {0, -10, 0};
    Particles system;
    Plain(system, 10, 1000);
    system.world = d3dx::MatrixTranslation(1, 2, 3);
    system.uniformForces = {&gravity};
    StepTo(system, 0, random);
    StepTo(system, 100, random);
    ASSERT_EQ(system.liveCount, 10);
    for (const Particle& p : system.pool) {
      ExpectVector(p.position, 1, 2, 3);
      ExpectVector(p.velocity, 0, 0, 0);
    }
    StepTo(system, 200, random);  // moves with the old velocity (none), then gravity acts
    ExpectVector(system.pool[0].position, 1, 2, 3);
    ExpectVector(system.pool[0].velocity, 0, -1, 0);
    StepTo(system, 300, random);
    ExpectVector(system.pool[0].position, 1, 1.9f, 3);
  }
  {
    SCOPED_TRACE("birth rate 0: nothing born, the accumulator keeps growing, no draws");
    Particles system;
    Plain(system, 10, 0);
    RandomGenerator before = random;
    StepTo(system, 0, random);
    StepTo(system, 100, random);
    StepTo(system, 300, random);
    EXPECT_EQ(system.liveCount, 0);
    EXPECT_EQ(system.birthAccumulator, 300);
    EXPECT_EQ(random.GetState(), before.GetState());
  }
  {
    SCOPED_TRACE("a step longer than the remaining life removes the particle where it stands");
    Particles system;
    Plain(system, 3);
    StepTo(system, 0, random);
    Place(system, 0, {1, 1, 1}, {100, 0, 0}, 50);
    Place(system, 1, {2, 2, 2}, {100, 0, 0}, 100);
    Place(system, 2, {3, 3, 3}, {100, 0, 0}, 101);
    StepTo(system, 100, random);
    EXPECT_EQ(system.pool[0].remainingLife, 0);
    EXPECT_EQ(system.pool[1].remainingLife, 0) << "a step as long as the life ends it too";
    ExpectVector(system.pool[0].position, 1, 1, 1);
    ExpectVector(system.pool[1].position, 2, 2, 2);
    EXPECT_EQ(system.pool[2].remainingLife, 1);
    ExpectVector(system.pool[2].position, 13, 3, 3);
    EXPECT_EQ(system.liveCount, 1);
  }
  {
    SCOPED_TRACE("the scene wraps: from 900 to 100 in a 1000 ms scene is a 200 ms step");
    Particles system;
    Plain(system, 1);
    system.sceneLength = 1000;
    StepTo(system, 900, random);
    Place(system, 0, {0, 0, 0}, {1, 0, 0}, 500);
    StepTo(system, 100, random);
    EXPECT_EQ(system.pool[0].remainingLife, 300);
    ExpectVector(system.pool[0].position, 0.2f, 0, 0);
  }
  {
    SCOPED_TRACE("the step runs once per update, and a new pool size starts an empty pool");
    Particles system;
    Plain(system, 2);
    StepTo(system, 0, random);
    Place(system, 0, {0, 0, 0}, {1, 0, 0}, 500);
    StepTo(system, 100, random);
    render::SimulateParticles(system, random);  // drawn again without an update
    ExpectVector(system.pool[0].position, 0.1f, 0, 0);
    system.params.max_particles = 5;
    StepTo(system, 200, random);
    EXPECT_EQ(system.pool.size(), 5u);
    EXPECT_EQ(system.liveCount, 0);
    EXPECT_EQ(Live(system), 0);
  }
}

TEST(ParticleSimulationTest, BadRecordValuesAreReplacedOnceWithALogLine) {
  struct Case {
    const char* what;
    int maxParticles, minLife, maxLife;
    size_t pool;
    int expectedMin, expectedMax;
    std::string log;
  };
  const Case cases[] = {
      {"negative pool", -5, 1000, 1000, 0, 1000, 1000,
       "Corvalith: Particle system \"sparks\": max_particles -5 is out of range, using 0\r\n"},
      {"huge pool", 2000000000, 1000, 1000, size_t(render::kMaxParticlePool), 1000, 1000,
       "Corvalith: Particle system \"sparks\": max_particles 2000000000 is out of range, using 100000\r\n"},
      {"zero lifetime", 10, 0, 0, 10, 1, 1,
       "Corvalith: Particle system \"sparks\": min_lifetime 0 is out of range, using 1\r\n"
       "Corvalith: Particle system \"sparks\": max_lifetime 0 is out of range, using 1\r\n"},
      {"negative lifetimes", 10, -20, -10, 10, 1, 1,
       "Corvalith: Particle system \"sparks\": min_lifetime -20 is out of range, using 1\r\n"
       "Corvalith: Particle system \"sparks\": max_lifetime -10 is out of range, using 1\r\n"},
      {"longest below shortest", 10, 800, 300, 10, 800, 800,
       "Corvalith: Particle system \"sparks\": max_lifetime 300 is out of range, using 800\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Particles system;
    Plain(system, c.maxParticles, 50);
    system.params.min_lifetime = c.minLife;
    system.params.max_lifetime = c.maxLife;
    RandomGenerator random(9);
    os::LogCapture log;
    StepTo(system, 0, random);
    StepTo(system, 100, random);
    EXPECT_EQ(log.Text(), c.log);
    EXPECT_EQ(system.pool.size(), c.pool);
    EXPECT_EQ(system.params.min_lifetime, c.expectedMin);
    EXPECT_EQ(system.params.max_lifetime, c.expectedMax);
    for (const Particle& p : system.pool)
      if (p.remainingLife != 0) {
        EXPECT_GE(p.lifetime, c.expectedMin);
        EXPECT_LE(p.lifetime, c.expectedMax);
      }
    log.Clear();
    StepTo(system, 200, random);
    EXPECT_EQ(log.Text(), "") << "reported once";
    EXPECT_GE(system.liveCount, 0);
    EXPECT_EQ(system.liveCount, Live(system));
  }
}

// ---- drawing ----

// Point-sampled 2 x 2 texture: red, green over blue, white; so each quarter of a quad shows
// which corner of the texture it carries.
constexpr uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF, kWhite = 0xFFFFFFFF;

class ParticleDrawingTest : public restest::ResourceTest {
 protected:
  void SetUp() override {
    ResourceTest::SetUp();
    render::InstallParticleDrawing();
    render::InstallParticleDrawing();  // twice changes nothing
    ASSERT_TRUE(gfx::Succeeded(
        gDevice->CreateTexture(2, 2, 1, 0, gfx::D3DFMT_A8R8G8B8, gfx::D3DPOOL_MANAGED, texture_.Out())));
    gfx::LockedRect locked;
    ASSERT_TRUE(gfx::Succeeded(texture_->LockRect(0, &locked, nullptr, 0)));
    auto* rows = static_cast<uint8_t*>(locked.pBits);
    reinterpret_cast<uint32_t*>(rows)[0] = kRed;
    reinterpret_cast<uint32_t*>(rows)[1] = kGreen;
    reinterpret_cast<uint32_t*>(rows + locked.Pitch)[0] = kBlue;
    reinterpret_cast<uint32_t*>(rows + locked.Pitch)[1] = kWhite;
    texture_->UnlockRect(0);

    gDevice->SetRenderState(gfx::D3DRS_LIGHTING, 0);
    gDevice->SetRenderState(gfx::D3DRS_ZENABLE, 0);
    gDevice->SetTexture(0, texture_.Get());
    gDevice->SetTextureStageState(0, gfx::D3DTSS_MINFILTER, gfx::D3DTEXF_POINT);
    gDevice->SetTextureStageState(0, gfx::D3DTSS_MAGFILTER, gfx::D3DTEXF_POINT);
    gDevice->SetTextureStageState(0, gfx::D3DTSS_COLOROP, gfx::D3DTOP_SELECTARG1);
    gDevice->SetTextureStageState(0, gfx::D3DTSS_COLORARG1, gfx::D3DTA_TEXTURE);
    // As the alpha-fading particle material: texture alpha times the texture factor.
    gDevice->SetTextureStageState(0, gfx::D3DTSS_ALPHAOP, gfx::D3DTOP_MODULATE);
    gDevice->SetTextureStageState(0, gfx::D3DTSS_ALPHAARG1, gfx::D3DTA_TEXTURE);
    gDevice->SetTextureStageState(0, gfx::D3DTSS_ALPHAARG2, gfx::D3DTA_TFACTOR);
  }
  void TearDown() override {
    gDevice->SetTexture(0, nullptr);
    texture_ = nullptr;
    scene::CurrentDrawContext() = {};
    ResourceTest::TearDown();
  }

  // A camera at eye looking at `at` with a 90 degree field of view on the square target;
  // the renderer's camera axes for it.
  void LookFrom(const Vector3& eye, const Vector3& at, const Vector3& up = {0, 1, 0}) {
    const Matrix view = d3dx::MatrixLookAtLH(eye, at, up);
    const Matrix projection = d3dx::MatrixPerspectiveFovLH(float(M_PI / 2), 1.0f, 1.0f, 100.0f);
    gDevice->SetTransform(gfx::D3DTS_VIEW, &view);
    gDevice->SetTransform(gfx::D3DTS_PROJECTION, &projection);
    scene::CurrentDrawContext().axes = scene::CameraAxes(view);
  }

  void Draw(Particles& system) {
    gDevice->Clear(0, nullptr, gfx::D3DCLEAR_TARGET, 0xFF000000, 1, 0);
    gDevice->BeginScene();
    system.Draw();
    gDevice->EndScene();
    pixels_ = restest::ReadSurface();
  }
  uint32_t At(int x, int y) const { return pixels_[size_t(y) * 64 + size_t(x)]; }

  gfx::Ref<gfx::Texture> texture_;
  std::vector<uint32_t> pixels_;
};

// A particle seen from distance 10 through a 90 degree lens on 64 pixels: a world length s
// across the view covers s / 10 x 32 pixels, and the quad's half-size is size x sqrt(2)
// along the camera's right and down axes.
float HalfSizePixels(float sizeFactor) { return sizeFactor * std::sqrt(2.0f) / 10.0f * 32.0f; }

TEST_F(ParticleDrawingTest, QuadsFaceTheCameraFromEveryDirection) {
  const Vector3 centre{1, 2, 3};
  struct View {
    const char* what;
    Vector3 direction, up;
  };
  const float s = 1 / std::sqrt(3.0f);
  const View views[] = {{"from -z", {0, 0, -1}, {0, 1, 0}},
                        {"from +x", {1, 0, 0}, {0, 1, 0}},
                        {"from above", {0, 1, 0}, {0, 0, 1}},
                        {"oblique", {s, -s, s}, {0, 1, 0}}};
  Particles system;
  Plain(system, 1);
  system.params.initial_size = system.params.final_size = 2;  // 9.05 pixels either side of the centre
  Place(system, 0, centre, {}, 1000);
  const float half = HalfSizePixels(2);
  ASSERT_NEAR(half, 9.05f, 0.01f);
  for (const View& v : views) {
    SCOPED_TRACE(v.what);
    LookFrom(centre + v.direction * 10.0f, centre, v.up);
    Draw(system);
    // The centre projects to (32, 32); the texture's corners sit on the screen's corners
    // whichever way the camera looks: (0, 0) top left, (1, 1) bottom right.
    EXPECT_TRUE(restest::ColorNear(At(28, 28), kRed, 0));
    EXPECT_TRUE(restest::ColorNear(At(36, 28), kGreen, 0));
    EXPECT_TRUE(restest::ColorNear(At(28, 36), kBlue, 0));
    EXPECT_TRUE(restest::ColorNear(At(36, 36), kWhite, 0));
    // Just inside the corners, and just outside the edges.
    EXPECT_TRUE(restest::ColorNear(At(24, 24), kRed, 0));
    EXPECT_TRUE(restest::ColorNear(At(40, 24), kGreen, 0));
    EXPECT_TRUE(restest::ColorNear(At(24, 40), kBlue, 0));
    EXPECT_TRUE(restest::ColorNear(At(40, 40), kWhite, 0));
    for (int o : {-11, 11}) {
      EXPECT_TRUE(restest::ColorNear(At(32 + o, 30), 0, 0)) << o;
      EXPECT_TRUE(restest::ColorNear(At(30, 32 + o), 0, 0)) << o;
    }
  }
}

TEST_F(ParticleDrawingTest, SizeGoesFromInitialToFinalOverTheLife) {
  // size = (initial + (final - initial) x (1 - t)) x sqrt(2), t = remaining / lifetime.
  struct Case {
    int remaining;
    float factor;
  };
  const Case cases[] = {{1000, 1.0f},   // newborn: the initial size
                        {500, 2.0f},    // half way: 1 + 2 x 0.5
                        {250, 2.5f},    // 1 + 2 x 0.75
                        {1, 2.998f}};   // about to die: nearly the final size
  LookFrom({0, 0, -10}, {0, 0, 0});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remaining);
    Particles system;
    Plain(system, 1);
    system.params.initial_size = 1;
    system.params.final_size = 3;
    Place(system, 0, {0, 0, 0}, {}, c.remaining);
    Draw(system);
    const float half = HalfSizePixels(c.factor);
    const int inside = int(std::floor(half - 0.7f)), outside = int(std::ceil(half + 0.7f));
    EXPECT_NE(At(32 + inside, 31) & 0xFFFFFF, 0u) << inside;
    EXPECT_NE(At(31, 32 - inside) & 0xFFFFFF, 0u) << inside;
    EXPECT_EQ(At(32 + outside, 31) & 0xFFFFFF, 0u) << outside;
    EXPECT_EQ(At(31, 32 - outside) & 0xFFFFFF, 0u) << outside;
  }
}

TEST_F(ParticleDrawingTest, ParticlesFadeThroughTheTextureFactor) {
  // Alpha blending over black: the red texel shows as 255 x alpha / 255. Three particles side
  // by side, each with its own remaining life; lifetimes of 1000 ms, fading over the last 400.
  gDevice->SetRenderState(gfx::D3DRS_ALPHABLENDENABLE, 1);
  gDevice->SetRenderState(gfx::D3DRS_SRCBLEND, gfx::D3DBLEND_SRCALPHA);
  gDevice->SetRenderState(gfx::D3DRS_DESTBLEND, gfx::D3DBLEND_INVSRCALPHA);
  LookFrom({0, 0, -10}, {0, 0, 0});
  struct Case {
    int fadingTime;
    int remaining[3];
    uint32_t red[3];
  };
  const Case cases[] = {
      // 900 > 400: 255; 300 x 255 / 400 = 191 (191.25); 100 x 255 / 400 = 63 (63.75).
      {400, {900, 300, 100}, {255, 191, 63}},
      // No fading time: full alpha until the end.
      {0, {900, 300, 1}, {255, 255, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fadingTime);
    Particles system;
    Plain(system, 3);
    system.params.initial_size = system.params.final_size = 1;  // 4.5 pixels either side
    system.params.fading_time = c.fadingTime;
    for (int i = 0; i < 3; ++i) Place(system, size_t(i), {float(i - 1) * 5, 0, 0}, {}, c.remaining[i]);
    Draw(system);
    for (int i = 0; i < 3; ++i) {
      // Centres at 16, 32 and 48; the red quarter is up and to the left of each.
      EXPECT_TRUE(restest::ColorNear(At(16 * (i + 1) - 2, 30), c.red[i] << 16, 1)) << i;
    }
    uint32_t factor = 0;
    gDevice->GetRenderState(gfx::D3DRS_TEXTUREFACTOR, &factor);
    EXPECT_EQ(factor, c.red[2] << 24) << "the last particle's alpha, colour bytes 0";
  }
}

TEST_F(ParticleDrawingTest, EachParticleSpinsByItsOwnAngleAboutTheViewAxis) {
  // A quarter turn about the back axis (D3DXMatrixRotationAxis): right (1, 0, 0) becomes
  // (cos, -sin, 0) = (0, -1, 0), down (0, -1, 0) becomes (-1, 0, 0). Corner A = -r - w
  // (texel 0, 0) moves from the top left to the top right, and so on round the quad.
  LookFrom({0, 0, -10}, {0, 0, 0});
  Particles system;
  Plain(system, 3);
  system.params.initial_size = system.params.final_size = 1;
  const float angles[3] = {float(M_PI / 2), 0, float(M_PI / 2)};
  for (int i = 0; i < 3; ++i) {
    Place(system, size_t(i), {float(i - 1) * 5, 0, 0}, {}, 1000);
    system.pool[size_t(i)].angle = angles[i];
  }
  Draw(system);
  struct Quarters {
    uint32_t topLeft, topRight, bottomLeft, bottomRight;
  };
  const Quarters turned{kBlue, kRed, kWhite, kGreen}, upright{kRed, kGreen, kBlue, kWhite};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // The middle one is upright, and the last turns by its own quarter, not by two.
    const Quarters& q = angles[i] != 0 ? turned : upright;
    const int x = 16 * (i + 1);
    EXPECT_TRUE(restest::ColorNear(At(x - 2, 30), q.topLeft, 0));
    EXPECT_TRUE(restest::ColorNear(At(x + 2, 30), q.topRight, 0));
    EXPECT_TRUE(restest::ColorNear(At(x - 2, 34), q.bottomLeft, 0));
    EXPECT_TRUE(restest::ColorNear(At(x + 2, 34), q.bottomRight, 0));
  }
}

TEST_F(ParticleDrawingTest, DrawStepsOnceAfterAnUpdateAndSetsConstant44) {
  // Through the scene object: the first draw after an update steps, a second draw does not.
  RandomGenerator::Instance().Seed(1);
  LookFrom({0, 0, -10}, {0, 0, 0});
  Particles system;
  Plain(system, 2);
  d3dx::MatrixStack stack;
  system.Update(0, stack);
  Place(system, 0, {-5, 0, 0}, {0, 0, 0}, 1000);
  Place(system, 1, {0.25f, 0.5f, 0.75f}, {10, 0, 0}, 700);
  system.Update(100, stack);
  Draw(system);
  ExpectVector(system.pool[1].position, 1.25f, 0.5f, 0.75f);
  Draw(system);
  ExpectVector(system.pool[1].position, 1.25f, 0.5f, 0.75f);
  EXPECT_EQ(system.pool[1].remainingLife, 600);

  // Register 44 holds the last particle's centre and 1 - t = 1 - 600 / 1000 = 0.4. A vertex
  // shader that writes it as the diffuse colour of a full-screen quad shows it:
  // mov oPos, v0; mov oD0, c44.
  const uint32_t tokens[] = {0xFFFE0101,
                             1, 0x80000000u | 4u << 28 | 0xFu << 16, 0x80000000u | 1u << 28 | 0xE4u << 16,
                             1, 0x80000000u | 5u << 28 | 0xFu << 16, 0x80000000u | 2u << 28 | 0xE4u << 16 | 44u,
                             0x0000FFFF};
  const uint32_t declaration[] = {0x20000000, 0x40020000, 0xFFFFFFFF};
  uint32_t shader = 0;
  ASSERT_EQ(gDevice->CreateVertexShader(declaration, tokens, &shader, 0), gfx::D3D_OK);
  gDevice->SetVertexShader(shader);
  gDevice->SetRenderState(gfx::D3DRS_CULLMODE, gfx::D3DCULL_NONE);
  gDevice->SetTexture(0, nullptr);
  gDevice->SetTextureStageState(0, gfx::D3DTSS_COLORARG1, gfx::D3DTA_DIFFUSE);
  gDevice->SetTextureStageState(0, gfx::D3DTSS_ALPHAOP, gfx::D3DTOP_SELECTARG1);
  gDevice->SetTextureStageState(0, gfx::D3DTSS_ALPHAARG1, gfx::D3DTA_DIFFUSE);
  const float quad[4][3] = {{-1, -1, 0.5f}, {-1, 1, 0.5f}, {1, -1, 0.5f}, {1, 1, 0.5f}};
  gDevice->BeginScene();
  gDevice->DrawPrimitiveUP(gfx::D3DPT_TRIANGLESTRIP, 2, quad, sizeof quad[0]);
  gDevice->EndScene();
  gDevice->SetVertexShader(gfx::D3DFVF_XYZ);
  gDevice->DeleteVertexShader(shader);
  // (1.25, 0.5, 0.75, 0.4): red saturates at 255; 0.5 -> 128, 0.75 -> 191, 0.4 -> 102.
  EXPECT_TRUE(restest::ColorNear(restest::ProbeSurface(nullptr, 32, 32), 0x66FF80BF, 1, true));
}

}  // namespace
