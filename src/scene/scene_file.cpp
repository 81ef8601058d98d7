// The binary scene file reader: materials, then objects with their transform controllers,
// then the links between objects (parents, targets, bones, particle links).
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "datastore/byte_reader.h"
#include "datastore/data_files.h"
#include "display/display_setup.h"
#include "scene/scene.h"

using namespace scene;
using animation::RestPose;
using namespace d3dx;

namespace {

// Marks an absent parent or target. The object count is 16 bits wide, so the highest real index is
// 0xFFFE and cannot collide with it.
constexpr uint16_t kNone = 0xFFFF;

// Copies raw bytes into the value, so T must be trivially copyable and the file's byte order must
// be the host's.
template <typename T>
T Take(ByteReader& reader) {
  T value;
  reader.ReadBytes(&value, sizeof value);
  return value;
}

// One length byte, then that many characters without a terminator: at most 255.
std::string ReadShortString(ByteReader& reader) {
  const uint8_t length = Take<uint8_t>(reader);
  std::string text(length, '\0');
  reader.ReadBytes(text.data(), length);
  return text;
}

Vector3 ReadVector(ByteReader& reader) {
  Vector3 v;
  v.x = Take<float>(reader);
  v.y = Take<float>(reader);
  v.z = Take<float>(reader);
  return v;
}

// The bytes come in the order red, green, blue: 12 34 56 (hex) gives 0xFF123456.
uint32_t OpaqueColour(ByteReader& reader) {
  uint8_t rgb[3];
  reader.ReadBytes(rgb, 3);
  return 0xFF000000u | uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2];
}

// Throws a std::string. The id is the index of the faulty record, the value found when the magic
// or version is wrong, or -1 when the fault belongs to the scene as a whole.
[[noreturn]] void Damaged(const Scene& scene, const char* message, long long id) {
  char number[32];
  std::snprintf(number, sizeof number, "%lli", id);
  throw "Scene \"" + scene.params.filename + "\" is damaged\r\n" + message + " (id " + number + ")";
}

// The bone's object stays an index here because its record may come later in the file; Link turns
// it into a pointer.
struct BoneRecord {
  uint16_t object;
  Matrix offset;
};

// What the reader keeps per object record until the objects are linked.
struct WorkRecord {
  uint16_t parent = kNone;
  uint16_t target = kNone;
  // Owns the object until Link hands it to its parent or to the scene's roots. The raw pointers
  // below are typed views of this same object.
  std::unique_ptr<Object> object;
  RenderableObject* drawable = nullptr;
  SkinnedObject* skinned = nullptr;
  Particles* particles = nullptr;
  std::vector<BoneRecord> bones;
  std::vector<uint16_t> links;
};

// Good for one Read into an emptied scene. The scene's camera, light and particle lists receive
// raw pointers while records are still being read, but the objects belong to work_ until Link. A
// throw in between therefore leaves those lists dangling, which is why LoadSceneBytes clears the
// scene on failure.
class SceneReader {
 public:
  SceneReader(Scene& scene, std::vector<uint8_t> bytes, GeometryLibrary* geometry, const std::string& group)
      : scene_(scene), reader_(std::move(bytes)), geometry_(geometry), group_(group) {}

  void Read();

 private:
  void ReadMaterials(uint16_t count);
  void AppendBuiltInMaterials();
  void ReadObject(uint16_t j);
  SceneMaterial* MaterialAt(uint16_t index);
  void DrawableFlags(RenderableObject& object, uint8_t flags, bool billboardLike);
  void CheckLinks();
  void Link();
  bool LeadsToRoot(size_t j);

  Scene& scene_;
  ByteReader reader_;
  GeometryLibrary* geometry_;
  std::string group_;
  uint16_t materialCount_ = 0;
  // Set while objects pick their materials; Read then knows which built-in materials can be
  // dropped.
  bool usedDefault_ = false;
  bool usedVolumetric_ = false;
  std::vector<WorkRecord> work_;
  std::vector<uint8_t> rootState_;  // 0 unknown, 1 on the current walk, 2 reaches a root
};

// The header takes 14 bytes: magic 4, version 2, material count 2, object count 2, scene length 4.
// Materials must be complete before the objects, which turn material indexes into pointers at
// once. Links between objects wait until all records are read, since an index may point forward.
void SceneReader::Read() {
  const uint32_t magic = Take<uint32_t>(reader_);
  if (magic != kSceneMagic) Damaged(scene_, kUnrecognizedFormat, int32_t(magic));
  const uint16_t version = Take<uint16_t>(reader_);
  if (version != kSceneVersion) Damaged(scene_, kUnsupportedVersion, version);
  materialCount_ = Take<uint16_t>(reader_);
  const uint16_t objectCount = Take<uint16_t>(reader_);
  // Must be known before the objects are read: a particle system copies it.
  scene_.sceneLength = int(Take<uint32_t>(reader_));

  ReadMaterials(materialCount_);
  AppendBuiltInMaterials();

  scene_.maxBones = 0;
  work_.resize(objectCount);
  for (uint16_t j = 0; j < objectCount; ++j) ReadObject(j);

  // The built-in materials leave the list from its end when nothing uses them.
  if (!usedDefault_) {
    // The default material is last and the volumetric one just before it, so the second can go
    // only after the first. With 3 file materials and neither built-in used, the list shrinks from
    // 5 to 3; with the default used it stays at 5, even if nothing uses the volumetric one.
    scene_.materials.pop_back();
    if (scene_.mappedLights.empty() && !usedVolumetric_) scene_.materials.pop_back();
  }

  if (gDisplaySetup) {
    const gfx::Caps& caps = gDisplaySetup->caps;
    // Empties only the list: the light objects remain in work_, and Link still puts them into the
    // tree and among the drawables. Without a display setup the list is kept.
    if (caps.MaxTextureBlendStages < 2 || caps.MaxSimultaneousTextures < 2) scene_.mappedLights.clear();
  }

  if (scene_.cameras.empty()) Damaged(scene_, kNoCameras, -1);

  CheckLinks();
  Link();

  if (scene_.roots.empty()) Damaged(scene_, kNoVisibleObjects, -1);
}

void SceneReader::ReadMaterials(uint16_t count) {
  for (uint16_t i = 0; i < count; ++i) {
    const uint64_t start = reader_.position();
    const uint32_t size = Take<uint32_t>(reader_);
    const uint8_t kind = Take<uint8_t>(reader_);
    if (kind != 1) Damaged(scene_, kMaterialExpected, i);
    auto material = std::make_unique<SceneMaterial>(i);
    material->orig_name = ReadShortString(reader_);
    material->diffuse = OpaqueColour(reader_);
    material->ambient = OpaqueColour(reader_);
    material->specular = material->emissive = 0xFF000000u;
    material->power = 0;
    material->texture1 = ReadShortString(reader_);
    material->opacityController.ReadBinary(reader_, 1.0f);
    scene_.materials.push_back(std::move(material));
    // The size counts the bytes after its own four-byte field: a record at 100 with size 50 is
    // followed by one at 154. Seeking there skips anything in the record that was not read.
    reader_.Seek(start + 4 + size);
  }
}

// Must run right after ReadMaterials: MaterialAt and the mapped-light case expect the volumetric
// material at index materialCount_ and the default one directly behind it.
void SceneReader::AppendBuiltInMaterials() {
  auto volumetric = std::make_unique<SceneMaterial>(materialCount_);
  volumetric->orig_name = "<Volumetric Lights>";
  volumetric->texture1 = "volumetric.png";
  volumetric->ambient = volumetric->diffuse = 0xFFFFFFFFu;
  volumetric->material_type = 1;
  volumetric->surface_type = 2;
  volumetric->translucency_type = 5;
  volumetric->translucency_base = 1;
  scene_.materials.push_back(std::move(volumetric));

  auto fallback = std::make_unique<SceneMaterial>(materialCount_ + 1);
  fallback->orig_name = "<Default>";
  fallback->texture1 = "default.png";
  fallback->ambient = fallback->diffuse = 0xFF7F7F7Fu;
  scene_.materials.push_back(std::move(fallback));
}

// With 3 file materials, indexes 0 to 2 give those, 3 gives the volumetric material, and 4 or
// more, 0xFFFF included, gives the default, so a material index is never refused.
SceneMaterial* SceneReader::MaterialAt(uint16_t index) {
  const size_t builtIn = materialCount_;
  if (index == builtIn) usedVolumetric_ = true;
  if (index >= builtIn + 1) {
    usedDefault_ = true;
    return scene_.materials[builtIn + 1].get();
  }
  return scene_.materials[index].get();
}

// Meshes and skins may get neither flag, and bit 0 wins when both are set: 3 makes a receiver, 0
// nothing. For billboards and particle systems bit 1 alone decides: 3 makes a caster, 0 a
// receiver.
void SceneReader::DrawableFlags(RenderableObject& object, uint8_t flags, bool billboardLike) {
  if (!billboardLike) {
    if (flags & 1)
      object.renderFlags |= kFlagShadowReceiver;
    else if (flags & 2)
      object.renderFlags |= kFlagShadowCaster;
  } else {
    object.renderFlags |= (flags & 2) ? kFlagShadowCaster : kFlagShadowReceiver;
  }
}

// Reads the head shared by all kinds, then the fields of the one kind. The Take calls consume the
// stream, so their order is the file layout and must not change. The last argument of
// tm.ReadBinary is true just for the kinds that carry a target index.
void SceneReader::ReadObject(uint16_t j) {
  const uint64_t start = reader_.position();
  const uint32_t size = Take<uint32_t>(reader_);
  const uint8_t kind = Take<uint8_t>(reader_);
  const std::string name = ReadShortString(reader_);
  const uint16_t parent = Take<uint16_t>(reader_);
  RestPose rest;
  rest.position = ReadVector(reader_);
  rest.axis = ReadVector(reader_);
  rest.angle = Take<float>(reader_);
  rest.scale = ReadVector(reader_);

  // This check and the next let through only kinds for which the switch creates an object, as the
  // name assignment after it requires. A new kind needs both a higher limit and a case.
  if (kind > 11) {
    char message[32];
    std::snprintf(message, sizeof message, "Unrecognized object %02X", kind);
    Damaged(scene_, message, j);
  }
  if (kind == 1) Damaged(scene_, kObjectExpected, j);

  WorkRecord& record = work_[j];
  record.parent = parent;

  // Without a geometry table the name is still kept on the object, just not registered.
  auto registerGeometry = [&](const std::string& geometryName) {
    if (geometry_) geometry_->RegisterGeometryName(geometryName, group_);
  };

  switch (kind) {
    case 0: {
      record.object = std::make_unique<Object>();
      record.object->tm.ReadBinary(reader_, rest, false);
      break;
    }
    case 2: {
      auto mesh = std::make_unique<GeomObject>();
      const uint8_t flags = Take<uint8_t>(reader_);
      const uint16_t material = Take<uint16_t>(reader_);
      mesh->geometryName = ReadShortString(reader_);
      mesh->tm.ReadBinary(reader_, rest, false);
      DrawableFlags(*mesh, flags, false);
      mesh->material = MaterialAt(material);
      registerGeometry(mesh->geometryName);
      record.drawable = mesh.get();
      record.skinned = nullptr;
      record.object = std::move(mesh);
      break;
    }
    case 3: {
      // A skin's record has no transform controller to read, so the rest pose from the head is not
      // used for it.
      auto skin = std::make_unique<SkinnedObject>();
      const uint8_t flags = Take<uint8_t>(reader_);
      const uint16_t material = Take<uint16_t>(reader_);
      const uint8_t boneCount = Take<uint8_t>(reader_);
      skin->geometryName = ReadShortString(reader_);
      for (uint8_t b = 0; b < boneCount; ++b) {
        BoneRecord bone;
        bone.object = Take<uint16_t>(reader_);
        const Vector3 translation = ReadVector(reader_);
        const Vector3 axis = ReadVector(reader_);
        const float angle = Take<float>(reader_);
        const Vector3 scale = ReadVector(reader_);
        // Axis and angle become a quaternion through the half angle; the axis must have unit
        // length. A quarter turn about z gives s = c = 0.707, hence (0, 0, 0.707, 0.707).
        const float s = std::sin(angle / 2), c = std::cos(angle / 2);
        const d3dx::Quaternion q{axis.x * s, axis.y * s, axis.z * s, c};
        // D3DX multiplies row vectors, so the leftmost matrix acts first: scale, then rotate, then
        // translate. The translation is therefore neither scaled nor turned.
        bone.offset = d3dx::MatrixMultiply(
            d3dx::MatrixMultiply(d3dx::MatrixScaling(scale.x, scale.y, scale.z), d3dx::MatrixRotationQuaternion(q)),
            d3dx::MatrixTranslation(translation.x, translation.y, translation.z));
        record.bones.push_back(bone);
      }
      if (boneCount > kMaxBones) Damaged(scene_, kTooManyBones, j);
      DrawableFlags(*skin, flags, false);
      skin->material = MaterialAt(material);
      registerGeometry(skin->geometryName);
      scene_.maxBones = std::max<int>(scene_.maxBones, boneCount);
      record.drawable = skin.get();
      record.skinned = skin.get();
      record.object = std::move(skin);
      break;
    }
    case 4: {
      auto board = std::make_unique<Billboard>();
      const uint8_t flags = Take<uint8_t>(reader_);
      const uint16_t material = Take<uint16_t>(reader_);
      const float width = Take<float>(reader_);
      const float height = Take<float>(reader_);
      board->tm.ReadBinary(reader_, rest, false);
      board->material = MaterialAt(material);
      DrawableFlags(*board, flags, true);
      board->SetSize(width, height);
      record.drawable = board.get();
      record.object = std::move(board);
      break;
    }
    case 5: {
      auto camera = std::make_unique<Camera>();
      record.target = Take<uint16_t>(reader_);
      const float fov = Take<float>(reader_);
      camera->farPlane = Take<float>(reader_);
      camera->fov = fov;
      camera->tm.ReadBinary(reader_, rest, true);
      camera->fovController.ReadBinary(reader_, fov);
      scene_.cameras.push_back(camera.get());
      record.object = std::move(camera);
      break;
    }
    // An omni light (6) has no target index in its record. Spot (8) and directional (9) lights
    // have one right after the colour, and a spot light adds its two cone angles.
    case 6:
    case 8:
    case 9: {
      std::unique_ptr<Light> light;
      const Vector3 colour = ReadVector(reader_);
      if (kind == 6) {
        light = std::make_unique<OmniLight>();
      } else {
        record.target = Take<uint16_t>(reader_);
        if (kind == 8) {
          auto spot = std::make_unique<SpotLight>();
          const float theta = Take<float>(reader_);
          const float phi = Take<float>(reader_);
          spot->SetCone(theta, phi);
          light = std::move(spot);
        } else {
          light = std::make_unique<DirectionalLight>();
        }
      }
      light->tm.ReadBinary(reader_, rest, kind != 6);
      // A light's transform has no place for an animated roll: it would throw in the middle
      // of the show, so the scene is refused here with the same message.
      if (light->tm.rotationMode == animation::kRollRotation)
        throw "TM controller cannot apply roll rotation because it is improperly used";
      light->colourController.ReadBinary(reader_, colour);
      scene_.lights.push_back(light.get());
      record.object = std::move(light);
      break;
    }
    case 7: {
      auto mapped = std::make_unique<MappedLight>();
      const Vector3 colour = ReadVector(reader_);
      record.target = Take<uint16_t>(reader_);
      mapped->SetConeAngle(Take<float>(reader_));
      mapped->tm.ReadBinary(reader_, rest, true);
      mapped->colourController.ReadBinary(reader_, colour);
      scene_.mappedLights.push_back(mapped.get());
      // 32, 64, 128, ... by position, up to 0x40000000: the top bit is every drawable's initial
      // render flag, so the 27th light and those after it get no bit (and are not projected).
      const uint64_t n = scene_.mappedLights.size();
      mapped->lightBit = n <= scene::kMappedLightBits ? uint32_t(uint64_t{32} << (n - 1)) : 0u;
      // The record holds no material index; the light takes the built-in volumetric material by
      // its slot, and the flag keeps Read from dropping it.
      mapped->material = scene_.materials[materialCount_].get();
      usedVolumetric_ = true;
      record.drawable = mapped.get();
      record.object = std::move(mapped);
      break;
    }
    case 10: {
      auto force = std::make_unique<Force>();
      const uint8_t falloff = Take<uint8_t>(reader_);
      force->tm.ReadBinary(reader_, rest, false);
      // Decides which of a particle system's two force lists Link puts this force in.
      force->uniform = falloff == 0;
      record.object = std::move(force);
      break;
    }
    case 11: {
      auto system = std::make_unique<Particles>();
      const uint8_t flags = Take<uint8_t>(reader_);
      const uint16_t material = Take<uint16_t>(reader_);
      const uint8_t linkCount = Take<uint8_t>(reader_);
      // The order of the links matters: Link treats the first one differently from the rest.
      for (uint8_t l = 0; l < linkCount; ++l) record.links.push_back(Take<uint16_t>(reader_));
      system->tm.ReadBinary(reader_, rest, false);
      system->material = MaterialAt(material);
      DrawableFlags(*system, flags, true);
      system->sceneLength = scene_.sceneLength;
      scene_.particleSystems.push_back(system.get());
      record.drawable = system.get();
      record.particles = system.get();
      record.object = std::move(system);
      break;
    }
    default:
      break;
  }
  record.object->name = name;
  reader_.Seek(start + 4 + size);
}

// Whether walking up from object j ends at a root; marks every object on the way.
bool SceneReader::LeadsToRoot(size_t j) {
  std::vector<size_t> path;
  size_t at = j;
  while (true) {
    // State 2 was proven by an earlier walk, so no object is walked twice. If 0 and 1 are each
    // other's parent, the walk marks 0, then 1, meets 0 again in state 1 and fails.
    if (rootState_[at] == 2) break;
    if (rootState_[at] == 1) return false;  // back on the current walk: a cycle
    rootState_[at] = 1;
    path.push_back(at);
    const uint16_t parent = work_[at].parent;
    // An index out of range ends the walk; it is refused when its own record is checked.
    if (parent == kNone || parent >= work_.size()) break;
    at = parent;
  }
  for (size_t p : path) rootState_[p] = 2;
  return true;
}

// Every index is checked before any object changes owner, so that a refused file never
// leaves a tree that loops.
void SceneReader::CheckLinks() {
  const size_t count = work_.size();
  rootState_.assign(count, 0);
  for (size_t j = 0; j < count; ++j) {
    const WorkRecord& record = work_[j];
    if (record.parent != kNone && record.parent >= count) Damaged(scene_, kBadParent, long(j));
    if (!LeadsToRoot(j)) Damaged(scene_, kParentCycle, long(j));
    if (record.target != kNone && record.target >= count) Damaged(scene_, kBadTarget, long(j));
    // Bones and links have no absent value: 0xFFFF is refused here, while a parent or target may
    // be kNone.
    for (const BoneRecord& bone : record.bones)
      if (bone.object >= count) Damaged(scene_, kBadBone, long(j));
    for (uint16_t link : record.links)
      if (link >= count) Damaged(scene_, kBadLink, long(j));
  }
}

// Uses the indexes unchecked, so CheckLinks must have passed.
void SceneReader::Link() {
  // Pointers first: ownership moves below.
  std::vector<Object*> objects(work_.size());
  for (size_t j = 0; j < work_.size(); ++j) objects[j] = work_[j].object.get();

  for (size_t j = 0; j < work_.size(); ++j) {
    WorkRecord& record = work_[j];
    Object* object = objects[j];
    if (record.target != kNone) object->SetLookAtTarget(objects[record.target]);
    if (record.skinned) {
      std::vector<SkinnedObject::Bone> bones;
      for (const BoneRecord& bone : record.bones) bones.push_back({objects[bone.object], bone.offset});
      record.skinned->bones = std::move(bones);
    }
    if (record.particles) {
      for (size_t l = 0; l < record.links.size(); ++l) {
        // The first link sets the direction, or leaves it null when that object is not a Force.
        // Later links are sorted by the force's uniform flag, and those to other kinds of object
        // are ignored.
        auto* force = dynamic_cast<Force*>(objects[record.links[l]]);
        if (l == 0) {
          record.particles->direction = force;
        } else if (force) {
          (force->uniform ? record.particles->uniformForces : record.particles->falloffForces).push_back(force);
        }
      }
    }
    // All drawables start in the opaque list, in file order; SplitByTranslucency moves them later.
    if (record.drawable) scene_.opaqueObjects.push_back(record.drawable);
  }

  for (size_t j = 0; j < work_.size(); ++j) {
    WorkRecord& record = work_[j];
    if (record.parent == kNone) {
      scene_.roots.push_back(std::move(record.object));
    } else {
      // Moving a unique_ptr does not move the object, so this pointer holds even if the parent's
      // own record was emptied earlier in the loop, as when record 2 has parent 0.
      Object* parent = objects[record.parent];
      record.object->parent = parent;
      parent->children.push_back(std::move(record.object));
    }
  }
}

}  // namespace

// The scene must be empty before reading because material indexes are counted from the start of
// its list. The handler catches everything, since Damaged throws a std::string and the roll check
// a string literal; the exception goes on to the caller with the scene empty.
void LoadSceneBytes(Scene& scene, std::vector<uint8_t> bytes, GeometryLibrary* geometry, const std::string& group) {
  scene.Clear();
  try {
    SceneReader(scene, std::move(bytes), geometry, group).Read();
  } catch (...) {
    // The lists may point at objects that died with the reader.
    scene.Clear();
    throw;
  }
}

// Clears before the file is looked up, so a missing file also leaves an empty scene rather than
// the previous one. The parameters survive Clear, and with them the filename used here.
void LoadSceneFile(Scene& scene, DataFiles& files, GeometryLibrary& geometry, const std::string& group) {
  scene.Clear();
  std::vector<uint8_t> bytes;
  if (!files.Take(scene.params.filename, bytes))
    throw "Cannot open scene file \"" + scene.params.filename + "\"";
  LoadSceneBytes(scene, std::move(bytes), &geometry, group);
}
