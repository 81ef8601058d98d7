#pragma once
// One scene: its object tree with the lists that point into it, its materials and its
// parameters, and the reader of binary scene files that fills it.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "datastore/key_value_record.h"
#include "geometry/geometry_library.h"
#include "scene/lights.h"
#include "scene/material.h"
#include "scene/objects.h"
#include "scene/particles.h"

class DataFiles;
class ProgressSink;

class SCENEPARAMS : public SELFPACKING {
 public:
  std::string Pack() const override;
  // Reads the four numbers when "Type" is "Scene"; never changes filename.
  void Unpack(const std::string& text) override;

  std::string filename;
  int32_t fog_percentage = 100;
  uint32_t bg_color = 0;
  uint32_t fog_color = 0x00FFFFFFu;
  uint32_t ambient_color = 0x00404040u;
};

class Scene {
 public:
  Scene() = default;
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;
  ~Scene();

  // Drops the tree, lists and materials; the parameters stay.
  void Clear();
  // Applies a "ScenePack" record: parameters, materials by name, mapped-light and
  // particle-system parameters by position. Other records change nothing.
  void ApplyScenePack(const std::string& text);
  // Moves drawables between the opaque and translucent lists by their material's translucency.
  void SplitByTranslucency();
  // Drops the materials' state blocks (the renderer's own blocks go with them) and asks for
  // a rebuild before the next draw.
  void ReleaseSceneStateBlocks();

  std::vector<scene::Camera*> cameras;
  std::vector<scene::Light*> lights;
  std::vector<scene::MappedLight*> mappedLights;
  std::vector<scene::RenderableObject*> opaqueObjects;
  std::vector<scene::RenderableObject*> translucentObjects;
  // Objects whose material samples the environment cube map; the renderer fills it.
  std::vector<scene::RenderableObject*> reflectiveObjects;
  std::vector<std::unique_ptr<scene::Object>> roots;
  std::vector<scene::Particles*> particleSystems;
  // Owned one by one: objects point at their materials while the list changes at its end.
  std::vector<std::unique_ptr<SceneMaterial>> materials;
  int maxBones = 0;
  int sceneLength = 0;
  int lastUpdateTime = -1;
  SCENEPARAMS params;
  std::string group;
  // The renderer's two recorded blocks and its rebuild flag.
  StateBlockHandle sceneBlock;
  StateBlockHandle lightOffBlock;
  bool rebuildStateBlocks = true;
};

// Fills the (emptied) scene from the data file its parameters name; throws on any fault.
// Every geometry name read is registered with the geometry table under group.
void LoadSceneFile(Scene& scene, DataFiles& files, GeometryLibrary& geometry, const std::string& group);
// The same from the bytes of a scene file; geometry may be null (tools).
void LoadSceneBytes(Scene& scene, std::vector<uint8_t> bytes, GeometryLibrary* geometry, const std::string& group);

// Structural messages of the scene reader.
namespace scene {
inline constexpr const char* kUnrecognizedFormat = "Unrecognized scene file format";
inline constexpr const char* kUnsupportedVersion = "Unsupported scene file format version";
inline constexpr const char* kMaterialExpected = "Material expected, but unrecognized object found";
inline constexpr const char* kObjectExpected = "Object expected, but material found";
inline constexpr const char* kNoCameras = "The scene has no cameras";
inline constexpr const char* kNoVisibleObjects = "The scene has no visible objects";
inline constexpr const char* kBadParent = "Object has an incorrect parent index";
inline constexpr const char* kBadTarget = "Object has an incorrect target index";
// Ours: files the format cannot describe sensibly.
inline constexpr const char* kParentCycle = "Object is its own ancestor";
inline constexpr const char* kBadBone = "Object has an incorrect bone index";
inline constexpr const char* kTooManyBones = "Object has more than 4 bones";
inline constexpr const char* kBadLink = "Object has an incorrect particle link index";
inline constexpr uint32_t kSceneMagic = 0x454E4353u;
inline constexpr uint16_t kSceneVersion = 0x240;
}  // namespace scene
