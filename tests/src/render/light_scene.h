#pragma once
// A small room for the light passes: a floor that receives shadows, boxes that cast them, a
// lamp post, and optionally two shadowed projectors (one colour map, one depth map) and a
// reflective box in the middle. The same objects with neither make the plain variant.
#include <algorithm>
#include <cmath>
#include <string>

#include "scene/lights.h"
#include "scene/material.h"
#include "src/resources/resource_fixture.h"
#include "support/geometry_writer.h"
#include "support/record_fixtures.h"
#include "support/scene_writer.h"

namespace lightscene {

using namespace testsupport;

inline std::string Sorted(RecordEntries entries) {
  std::sort(entries.begin(), entries.end());
  return RecordText(entries);
}

inline RestPoseFields At(float x, float y, float z) {
  RestPoseFields r;
  r.position = {x, y, z};
  return r;
}

inline MATERIALPARAMS Lit(const std::string& name, uint32_t colour, int type = 0) {
  MATERIALPARAMS m;
  m.orig_name = name;
  m.diffuse = colour;
  m.ambient = colour;
  m.material_type = type;
  return m;
}

// A round spot: white in the middle, fading to black at the rim of the cone.
inline std::vector<uint32_t> SpotTexels(int size, uint32_t tint) {
  std::vector<uint32_t> texels(size_t(size) * size);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const float dx = (float(x) + 0.5f) / float(size) * 2 - 1, dy = (float(y) + 0.5f) / float(size) * 2 - 1;
      const float f = std::clamp(1.2f - std::sqrt(dx * dx + dy * dy) * 1.3f, 0.0f, 1.0f);
      auto channel = [&](int shift) { return uint32_t(float((tint >> shift) & 0xFF) * f) << shift; };
      texels[size_t(y) * size + x] = 0xFF000000u | channel(16) | channel(8) | channel(0);
    }
  return texels;
}

// The scenes of RoomFiles: the projectors (shadowed), the reflective box, both, neither, and
// the projectors without shadows.
inline constexpr const char* kRoomScenes[5] = {"plain.scn", "lights.scn", "mirror.scn", "both.scn", "unshadowed.scn"};

// The data files of the room: the scenes above, targets with 1024 x 1024 shadow maps and a
// 256 x 256 cube map.
inline restest::FileMap RoomFiles() {
  restest::FileMap map;
  RecordEntries scenes = {{"Type", "SceneList"}};
  for (const int variant : {0, 1, 2, 3, 4}) {
    const bool lights = variant & 1 || variant == 4, mirror = variant & 2, shadows = variant != 4;
    SceneWriter w;
    w.Material("floor").Material("box").Material("mirror");
    w.Object(5, "camera", kNoIndex, CameraBody(1, 0.9f, 500.0f), At(0, 9, -16));
    w.Object(0, "aim", kNoIndex, GroupBody(), At(0, 0, 2));
    w.Object(6, "lamp", kNoIndex, OmniBody({0.5f, 0.5f, 0.6f}), At(-6, 12, -8));
    // The grid (facing -z) laid down to face +y; fine enough for per-vertex lighting.
    RestPoseFields flat;
    flat.axis = {1, 0, 0};
    flat.angle = 1.5707963f;
    w.Object(2, "floor", kNoIndex, MeshBody(1, 0, "floor.geo"), flat);
    for (int i = 0; i < 8; ++i) {
      const float angle = float(i) * 0.785398f;
      w.Object(2, "box" + std::to_string(i), kNoIndex, MeshBody(2, 1, "box.geo"),
               At(6 * std::cos(angle), 1, 2 + 6 * std::sin(angle)));
    }
    w.Object(2, "centre", kNoIndex, MeshBody(2, uint16_t(mirror ? 2 : 1), "centre.geo"), At(0, 2, 2));
    if (lights) {
      w.Object(7, "warm", kNoIndex, MappedBody(1), At(-8, 14, -4));
      w.Object(7, "cold", kNoIndex, MappedBody(1), At(9, 12, 4));
    }
    RecordEntries materials;
    for (const MATERIALPARAMS& m : {Lit("floor", 0xFFB0B0B0u), Lit("box", 0xFFC06040u), Lit("mirror", 0xFFFFFFFFu, 6)})
      materials.emplace_back(m.orig_name, m.Pack());
    const std::string params = Sorted({{"Type", "Scene"},
                                       {"ambient_color", HexBytes(uint32_t(0x00303030))},
                                       {"bg_color", HexBytes(uint32_t(0x00102040))},
                                       {"fog_percentage", HexBytes(int32_t(100))}});
    RecordEntries pack = {{"Type", "ScenePack"}, {"Params", params}, {"Materials", Sorted(materials)}};
    if (lights) {
      scene::MAPPEDLIGHTPARAMS colour, depth;
      colour.texture = "warm.dds";
      colour.angle = 1.2f;
      colour.light_type = shadows ? 1 : 0;
      depth.texture = "cold.dds";
      depth.angle = 1.2f;
      depth.light_type = shadows ? 2 : 0;
      pack.emplace_back("MappedLights", ListRecordText("MappedLights", {colour.Pack(), depth.Pack()}));
    }
    map[kRoomScenes[variant]] = w.Build();
    scenes.emplace_back(kRoomScenes[variant], Sorted(pack));
  }
  map["scenes.bin"] = Bytes(Sorted(scenes));
  map["floor.geo"] = GridMesh(20, 40, "floor.geo").File();
  map["box.geo"] = BoxMesh(1, 1, 1, "box.geo").File();
  map["centre.geo"] = BoxMesh(1.5f, 2, 1.5f, "centre.geo").File();

  std::vector<std::string> textures;
  for (const auto& [name, tint] : {std::pair<std::string, uint32_t>{"warm.dds", 0xFFFFC080u}, {"cold.dds", 0xFF80C0FFu}}) {
    textures.push_back(RecordText({{"Type", "Texture"},
                                   {"filename", name},
                                   {"mipmaps", HexBytes(int32_t(0))},
                                   {"texture_format", HexBytes(int32_t(1))}}));
    map[name] = restest::DdsImage(128, 128, SpotTexels(128, tint));
  }
  map["textures.bin"] = Bytes(ListRecordText("TextureList", textures));
  map["targets.bin"] = Bytes(Sorted({{"Type", "Targets"},
                                     {"cinemascope", HexBytes(int32_t(0))},
                                     {"envmap_size", HexBytes(int32_t(3))},
                                     {"shadow_map_size", HexBytes(int32_t(2))},
                                     {"target0", HexBytes(int32_t(5))}}));
  return map;
}

}  // namespace lightscene
