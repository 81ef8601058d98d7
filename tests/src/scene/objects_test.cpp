// The object tree: world matrices, camera views, visibility, skinned drawing, billboards,
// clones, and the lights' records.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "geometry/geometry_library.h"
#include "platform/os/log.h"
#include "resources/texture_library.h"
#include "support/record_fixtures.h"
#include "platform/d3dx/math.h"
#include "scene/lights.h"
#include "scene/material.h"
#include "scene/objects.h"
#include "src/resources/resource_fixture.h"

using namespace scene;
using d3dx::Matrix;
using d3dx::Vector3;

namespace {

class ObjectsTest : public restest::ResourceTest {};

// The controller gives the same vector at any time, so the tests can evaluate at 0 without
// thinking about keys.
std::unique_ptr<animation::Controller3D> Constant(float x, float y, float z) {
  return std::make_unique<animation::Controller3D>(Vector3{x, y, z});
}

// Sets the position twice on purpose. UpdateTree works out world from tm, while tests that skip
// the update read world directly, and the two have to agree.
template <typename T>
std::unique_ptr<T> At(float x, float y, float z) {
  auto object = std::make_unique<T>();
  object->tm.position = Constant(x, y, z);
  object->world = d3dx::MatrixTranslation(x, y, z);
  return object;
}

// Compares with a tolerance of 1e-4 for each component, since the matrices leave small rounding
// errors.
void ExpectVector(const Vector3& v, float x, float y, float z, const char* what = "") {
  EXPECT_NEAR(v.x, x, 1e-4f) << what;
  EXPECT_NEAR(v.y, y, 1e-4f) << what;
  EXPECT_NEAR(v.z, z, 1e-4f) << what;
}

TEST_F(ObjectsTest, ChildOfATranslatedParent) {
  auto parent = At<Object>(10, 0, 0);
  auto child = At<Object>(0, 5, 0);
  child->tm.scale = Constant(2, 2, 2);
  // The pointer is taken before the move below, after which child is empty and the parent owns the
  // object.
  Object* c = child.get();
  child->parent = parent.get();
  parent->children.push_back(std::move(child));
  d3dx::MatrixStack stack;
  UpdateTree(*parent, 0, stack);
  // The child's own offset (0, 5, 0) plus the parent's (10, 0, 0) gives (10, 5, 0). The child's
  // scale enlarges its axes but not its offset.
  ExpectVector(c->WorldPosition(), 10, 5, 0);
  EXPECT_FLOAT_EQ(c->world.m[0][0], 2.0f);
  EXPECT_TRUE(d3dx::MatrixIsIdentity(stack.GetTop())) << "the walk leaves the stack as it found it";
}

TEST_F(ObjectsTest, CameraViewsAndUpVector) {
  Object above;
  above.world = d3dx::MatrixTranslation(0, 10, 0);
  Camera camera;
  camera.SetLookAtTarget(&above);
  // The target lies straight above, so the usual up vector, +y, would be parallel to the view
  // direction and their cross product zero. Another up vector is needed to get a usable view.
  camera.BuildViewProjection(Vector3{0, 0, 0}, 0, 1.0f, 1.0f, 100.0f);
  // Looking straight up, (0, 0, 1) is up: view x = (-1, 0, 0), y = (0, 0, 1), z = (0, 1, 0).
  EXPECT_FLOAT_EQ(camera.view.m[0][0], -1.0f);
  EXPECT_FLOAT_EQ(camera.view.m[2][1], 1.0f);
  EXPECT_FLOAT_EQ(camera.view.m[1][2], 1.0f);
  // The angle of 1 radian is the full vertical field of view, so the scale uses half of it.
  EXPECT_FLOAT_EQ(camera.projection.m[1][1], 1.0f / std::tan(0.5f));

  // A roll of 90 degrees turns up about the view direction: up becomes -x for a camera looking along +z.
  Object ahead;
  ahead.world = d3dx::MatrixTranslation(0, 0, 10);
  camera.SetLookAtTarget(&ahead);
  camera.BuildViewProjection(Vector3{0, 0, 0}, float(M_PI / 2), 1.0f, 1.0f, 100.0f);
  const CameraAxesResult axes = CameraAxes(camera.view);
  // Down is the opposite of up, so up at -x gives down at +x; back is likewise the opposite of the
  // view direction +z.
  ExpectVector(axes.down, 1, 0, 0, "down");
  ExpectVector(axes.back, 0, 0, -1, "back");
}

TEST_F(ObjectsTest, VisibilityOfMeshes) {
  GeometryEntry entry;
  entry.boundingRadius = 1.0f;
  const float R = std::sqrt(3.0f);  // the radius vector (1, 1, 1) at unit scale
  const Matrix view = d3dx::MatrixIdentity();
  // With a field of view of 90 degrees and aspect 1, the edges at depth z lie at x = -z and x = z,
  // which makes the cases easy to work out by hand.
  const Matrix projection = d3dx::MatrixPerspectiveFovLH(float(M_PI / 2), 1.0f, 1.0f, 100.0f);
  struct Case {
    const char* what;
    Vector3 position;
    float radius;
    bool visible;
  };
  // A radius of 1 reaches 1.73 along an axis. At depth 5 the left edge is at -5: from -5.5 the
  // mesh reaches -3.77 and is seen, from -7 it reaches -5.27 and is not. The near case ends at 0.5
  // + 0.25 * 1.73 = 0.93, short of the near plane at 1.
  const Case cases[] = {
      {"in front", {0, 0, 5}, 1, true},
      {"behind the camera", {0, 0, -5}, 1, false},
      {"wholly nearer than the near plane", {0, 0, 0.5f}, 0.25f, false},
      {"straddling the left edge", {-5.5f, 0, 5}, 1, true},
      {"beyond the left edge", {-7, 0, 5}, 1, false},
      {"beyond the top edge", {0, 7, 5}, 1, false},
  };
  for (const Case& c : cases) {
    GeomObject mesh;
    // A mesh without geometry has no radius to test, so it counts as not visible. The lambda gives
    // the check a depth variable of its own.
    EXPECT_FALSE([&] {
      float d = 0;
      return mesh.ComputeDepth(view, projection, d);
    }()) << "without geometry";
    entry.boundingRadius = c.radius;
    mesh.geometry = &entry;
    mesh.world = d3dx::MatrixTranslation(c.position.x, c.position.y, c.position.z);
    float depth = 0;
    EXPECT_EQ(mesh.ComputeDepth(view, projection, depth), c.visible) << c.what;
    if (c.visible) {
      // The depth is that of the nearest point, not of the centre: 5 - 1.73 = 3.27 for the first
      // case. It is compared just for visible meshes.
      EXPECT_NEAR(depth, c.position.z - R * c.radius, 1e-4f) << c.what;
    }
  }
  // Billboards and the like are always visible, at the view depth of their position.
  Billboard board;
  board.world = d3dx::MatrixTranslation(0, 0, -3);
  float depth = 0;
  EXPECT_TRUE(board.ComputeDepth(view, projection, depth));
  EXPECT_FLOAT_EQ(depth, -3.0f);
}

TEST_F(ObjectsTest, SkinnedObjectDrawsWithItsBoneMatrices) {
  gfx::Ref<gfx::VertexBuffer> vb;
  gfx::Ref<gfx::IndexBuffer> ib;
  ASSERT_TRUE(gfx::Succeeded(
      gDevice->CreateVertexBuffer(3 * kBlendedVertexStride, 0, kBlendedVertexFormat, gfx::D3DPOOL_MANAGED, vb.Out())));
  ASSERT_TRUE(gfx::Succeeded(gDevice->CreateIndexBuffer(6, 0, gfx::D3DFMT_INDEX16, gfx::D3DPOOL_MANAGED, ib.Out())));
  // The entry gets plain pointers, so vb and ib have to stay alive for as long as it is drawn.
  // Their contents are not filled in, because the test looks at device state and not at pixels.
  GeometryEntry entry;
  entry.vertexBuffer = vb.Get();
  entry.indexBuffer = ib.Get();
  entry.vertexFormat = kBlendedVertexFormat;
  entry.vertexCount = 3;
  entry.indexCount = 3;
  entry.boundingRadius = 1;

  Object bone0, bone1;
  bone0.world = d3dx::MatrixTranslation(1, 0, 0);
  bone1.world = d3dx::MatrixTranslation(0, 2, 0);
  SkinnedObject skin;
  skin.geometry = &entry;
  // Each bone pairs an object with a matrix that is applied before the object's world matrix. For
  // bone 0, scaling by 2 and then moving by 1 leaves the translation at 1; the reverse order would
  // give 2.
  skin.bones = {{&bone0, d3dx::MatrixScaling(2, 2, 2)}, {&bone1, d3dx::MatrixIdentity()}};
  gDevice->BeginScene();
  skin.Draw();
  gDevice->EndScene();

  Matrix m;
  gDevice->GetTransform(gfx::D3DTS_WORLDMATRIX(0), &m);
  EXPECT_FLOAT_EQ(m.m[0][0], 2.0f);
  EXPECT_FLOAT_EQ(m.m[3][0], 1.0f);
  gDevice->GetTransform(gfx::D3DTS_WORLDMATRIX(1), &m);
  EXPECT_FLOAT_EQ(m.m[3][1], 2.0f);
  // There are two bones, so the remaining blend matrices are set to identity and nothing from an
  // earlier draw stays in them.
  for (uint32_t i : {2u, 3u}) {
    gDevice->GetTransform(gfx::D3DTS_WORLDMATRIX(i), &m);
    EXPECT_TRUE(d3dx::MatrixIsIdentity(m)) << "matrix " << i;
  }
  uint32_t blend = 99, handle = 0;
  gDevice->GetRenderState(gfx::D3DRS_VERTEXBLEND, &blend);
  // Two matrices need one stored weight, as the second is what remains to 1.
  EXPECT_EQ(blend, gfx::D3DVBF_1WEIGHTS) << "block 2: two matrices";
  gDevice->GetVertexShader(&handle);
  // Without a vertex shader the format code itself is the value set on the device.
  EXPECT_EQ(handle, kBlendedVertexFormat);

  // Depth over the bones: the nearest bone counts; visible when any bone is.
  const Matrix view = d3dx::MatrixTranslation(0, 0, 10);
  const Matrix projection = d3dx::MatrixPerspectiveFovLH(float(M_PI / 2), 1.0f, 1.0f, 100.0f);
  float depth = 0;
  ASSERT_TRUE(skin.ComputeDepth(view, projection, depth));
  // Bone 0 reaches 2 * 1.73 = 3.46 from depth 10, so to 6.54. Bone 1 reaches 8.27, which is
  // farther away.
  EXPECT_NEAR(depth, 10 - std::sqrt(12.0f), 1e-4f) << "bone 0 scales the radius by 2";
  // A bone outside the view still counts for the depth: bone 1 behind the camera reaches
  // nearest, though only bone 0 passes the test.
  bone1.world = d3dx::MatrixTranslation(0, 0, -15);
  ASSERT_TRUE(skin.ComputeDepth(view, projection, depth));
  // Bone 1 now sits at -15 + 10 = -5 in view space and reaches -6.73. The result can therefore be
  // negative even for an object that is reported visible.
  EXPECT_NEAR(depth, -5 - std::sqrt(3.0f), 1e-4f);
  bone0.world = bone1.world = d3dx::MatrixTranslation(0, 0, -50);
  EXPECT_FALSE(skin.ComputeDepth(view, projection, depth));
}

TEST_F(ObjectsTest, VertexProcessingBlocksFollowTheUsageFlags) {
  // The flag covers the blocks for three and four matrices, so 3 and 4 expect software processing
  // while the block for two stays in hardware.
  gDisplaySetup->blend4VP = gfx::D3DUSAGE_SOFTWAREPROCESSING;
  struct Case {
    size_t block;
    uint32_t software, blend;
  };
  // For blocks 2 to 4 the number of weights is one less than the block number, as the last weight
  // is implied. Blocks 0 and 5 do not blend.
  const Case cases[] = {{0, 0, gfx::D3DVBF_DISABLE},   {2, 0, gfx::D3DVBF_1WEIGHTS}, {3, 1, gfx::D3DVBF_2WEIGHTS},
                        {4, 1, gfx::D3DVBF_3WEIGHTS}, {5, 0, gfx::D3DVBF_DISABLE}};
  for (const Case& c : cases) {
    VertexProcessingStates::Instance().Apply(c.block);
    uint32_t software = 9, blend = 9;
    gDevice->GetRenderState(gfx::D3DRS_SOFTWAREVERTEXPROCESSING, &software);
    gDevice->GetRenderState(gfx::D3DRS_VERTEXBLEND, &blend);
    EXPECT_EQ(software, c.software) << "block " << c.block;
    EXPECT_EQ(blend, c.blend) << "block " << c.block;
  }
}

TEST_F(ObjectsTest, BillboardCornersFollowTheCamera) {
  Billboard board;
  board.SetSize(2, 4);
  board.world = d3dx::MatrixTranslation(3, 3, 3);
  // With an identity view, right is +x and down is -y, so the corners can be read off in world
  // coordinates.
  const CameraAxesResult axes = CameraAxes(d3dx::MatrixIdentity());
  Vector3 c[4];
  board.Corners(axes, c);
  // Half of the size 2 x 4 is 1 and 2, so around (3, 3, 3) the left top is (3 - 1, 3 + 2, 3).
  // Corner 1 is the right top and corner 2 the left bottom.
  ExpectVector(c[0], 2, 5, 3, "left top");
  ExpectVector(c[3], 4, 1, 3, "right bottom");
  ExpectVector(d3dx::operator-(c[1], c[0]), 2, 0, 0, "2 along right");
  ExpectVector(d3dx::operator-(c[2], c[0]), 0, -4, 0, "4 along down");

  // A spin turns the quad about the back axis; its size stays.
  board.tm.spin = float(M_PI / 2);
  board.Corners(axes, c);
  EXPECT_NEAR(d3dx::Vec3Length(d3dx::operator-(c[1], c[0])), 2.0f, 1e-4f);
  // After a quarter turn the edge that ran along x runs along y; the sign depends on the direction
  // of the spin and is left open.
  EXPECT_NEAR(std::fabs(d3dx::operator-(c[1], c[0]).y), 2.0f, 1e-4f);
}

TEST_F(ObjectsTest, ClonesAreNumberedAndShareMaterialAndGeometry) {
  GeometryEntry entry;
  SceneMaterial shared;
  SceneMaterial* material = &shared;
  GeomObject box;
  box.name = "box";
  box.material = material;
  box.geometry = &entry;
  box.tm.position = Constant(1, 2, 3);
  box.children.push_back(std::make_unique<Object>());
  auto first = box.Clone();
  auto second = box.Clone();
  const std::string prefix = "box.";
  ASSERT_EQ(first->name.rfind(prefix, 0), 0u);
  // The number is read from the first clone and not assumed, because the counter may have moved on
  // before this test.
  const int n = std::stoi(first->name.substr(prefix.size()));
  EXPECT_EQ(second->name, "box." + std::to_string(n + 1));
  auto* copy = dynamic_cast<GeomObject*>(first.get());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->material, material);
  EXPECT_EQ(copy->geometry, &entry);
  // Cloning copies the object alone, not the subtree below it.
  EXPECT_TRUE(copy->children.empty());
  ExpectVector(copy->tm.position->Evaluate(0), 1, 2, 3);

  Billboard board;
  board.name = "b";
  // The billboard goes on from the same counter, so numbers are unique across object types and not
  // per name.
  EXPECT_EQ(board.Clone()->name, "b." + std::to_string(n + 2));
  Camera camera;
  // Cameras cannot be cloned, so callers have to expect null from Clone.
  EXPECT_EQ(camera.Clone(), nullptr);
}

TEST_F(ObjectsTest, LightRecords) {
  Object below;
  below.world = d3dx::MatrixTranslation(2, -3, 4);
  DirectionalLight sun;
  sun.world = d3dx::MatrixTranslation(2, 5, 4);
  sun.SetLookAtTarget(&below);
  sun.ApplyLight(0);
  // The direction is target minus position, (2 - 2, -3 - 5, 4 - 4), and is not scaled to unit
  // length.
  ExpectVector(sun.light.Direction, 0, -8, 0);
  gfx::Light read;
  gDevice->GetLight(0, &read);
  EXPECT_FLOAT_EQ(read.Direction.y, -8.0f);
  // Comparing the bits demands this exact float, where a float comparison would also accept its
  // close neighbours.
  EXPECT_EQ(std::bit_cast<uint32_t>(sun.light.Range), 0x5F7FFFFFu);
  EXPECT_FLOAT_EQ(sun.light.Attenuation0, 1.0f);

  MappedLight mapped;
  mapped.colourController = animation::Controller3D(Vector3{1.5f, 0.5f, -1});
  mapped.tm.rotationMode = animation::kRestRotation;  // as read from a file without roll keys
  d3dx::MatrixStack stack;
  mapped.Update(0, stack);
  // Components are clamped and then rounded: 1.5 becomes 255, 0.5 becomes 127.5 and so 0x80, and
  // -1 becomes 0.
  EXPECT_EQ(mapped.colour, 0x00FF8000u);

  MAPPEDLIGHTPARAMS params;
  KeyValueRecord record;
  record.Set("Type", "MappedLight");
  const int32_t two = 2, zero = 0;
  // With shadow_type 2 and light_type 0 in the record, Unpack takes the light type from
  // shadow_type. The second round trip shows that Pack writes it so that it is read back as 2.
  record.SetBytes("shadow_type", &two, 4);
  record.SetBytes("light_type", &zero, 4);
  params.Unpack(record.Serialize());
  EXPECT_EQ(params.light_type, 2);
  MAPPEDLIGHTPARAMS back;
  back.Unpack(params.Pack());
  EXPECT_EQ(back.light_type, 2);

  // A volumetric beam 10 units long with a 90 degree cone is 20 units wide at the target.
  Object target;
  target.world = d3dx::MatrixTranslation(0, 0, 10);
  mapped.SetLookAtTarget(&target);
  mapped.SetConeAngle(float(M_PI / 2));
  Vector3 c[3];
  mapped.BeamCorners(Vector3{1, 0, 0}, c);  // a camera looking along -x
  // Half the cone is 45 degrees, so the width at the target is 2 * 10 * tan(45) = 20. Corner 0 is
  // the tip at the light itself.
  EXPECT_NEAR(d3dx::Vec3Length(d3dx::operator-(c[1], c[2])), 20.0f, 1e-3f);
  ExpectVector(c[0], 0, 0, 0);
}

// The beam binds its texture only when the library holds it loaded; a listed texture that
// failed to load leaves stage 0 as it was.
TEST_F(ObjectsTest, BeamKeepsStageZeroUnlessItsTextureLoaded) {
  using testsupport::HexBytes;
  auto entry = [](const std::string& name) {
    return testsupport::RecordText({{"Type", "Texture"},
                                    {"filename", name},
                                    {"mipmaps", HexBytes(int32_t(0))},
                                    {"texture_format", HexBytes(int32_t(1))}});
  };
  os::LogCapture log;  // the failed load is logged
  const auto table = restest::MakeFiles(
      {{"textures.bin", testsupport::Bytes(testsupport::ListRecordText("TextureList", {entry("good.dds"), entry("beam.dds")}))},
       {"good.dds", restest::DdsImage(2, 2, {0xFF102030, 0xFF102030, 0xFF102030, 0xFF102030})},
       {"beam.dds", testsupport::Bytes("not a picture")}});
  // The beam is not handed a library, so the textures have to be in the shared instance before
  // Draw looks for them.
  TextureLibrary& library = *TextureLibrary::CreateInstance(*table, nullptr);
  const ::Texture* good = library.FindTexture("good.dds");
  ASSERT_TRUE(good && good->texture);
  // Listed without a texture is the state that the first case below needs; a missing entry is
  // tested separately with "absent.dds".
  ASSERT_TRUE(library.FindTexture("beam.dds") && !library.FindTexture("beam.dds")->texture);
  gfx::BaseTexture* const goodTexture = good->texture.Get();

  Object target;
  target.world = d3dx::MatrixTranslation(0, 0, 10);
  MappedLight beam;
  beam.params.light_type = 3;
  beam.SetLookAtTarget(&target);
  // The stage is preset by the caller so that the outcomes differ: starting from goodTexture,
  // clearing the stage would show as null, and starting from null, a bind would show as
  // goodTexture.
  auto boundAfterDraw = [&](const std::string& texture, gfx::BaseTexture* before) {
    beam.params.texture = texture;
    gDevice->SetTexture(0, before);
    gDevice->BeginScene();
    beam.Draw();
    gDevice->EndScene();
    gfx::Ref<gfx::BaseTexture> bound;
    gDevice->GetTexture(0, bound.Out());
    return bound.Get();
  };
  EXPECT_EQ(boundAfterDraw("beam.dds", goodTexture), goodTexture) << "failed to load: stage 0 kept";
  EXPECT_EQ(boundAfterDraw("absent.dds", goodTexture), goodTexture) << "not listed: stage 0 kept";
  EXPECT_EQ(boundAfterDraw("good.dds", nullptr), goodTexture) << "loaded: bound";
  // Unbinds the texture, so that stage 0 is empty when the test ends.
  gDevice->SetTexture(0, nullptr);
}

}  // namespace
