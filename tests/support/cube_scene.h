#pragma once
// A data folder with one scene, "room.scn": a white cube at the origin, 5 units in front of
// the camera, lit head-on by a directional light; the cube moves 2 units right over the first
// second. With scenes.bin and the cube's box.geo; no script.
#include <filesystem>

#include "support/geometry_writer.h"
#include "support/rar_fixtures.h"
#include "support/record_fixtures.h"
#include "support/scene_writer.h"

namespace testsupport {

inline void WriteCubeScene(const std::filesystem::path& folder) {
  SceneWriter w;
  RestPoseFields eye;
  eye.position = {0, 0, -5};
  w.Material("white", {255, 255, 255}, {255, 255, 255});
  w.Object(5, "camera", kNoIndex, CameraBody(1), eye);
  w.Object(0, "aim", kNoIndex, GroupBody());
  ControllerBytes moving;
  moving.U8(1).U16(2).Times({0, 1000}).VectorKey(2, {0, 0, 0}).VectorKey(2, {2, 0, 0});
  SceneBytes tm;
  tm.Add(moving.bytes).Add(EmptyVector()).Add(EmptyVector());
  w.Object(2, "cube", kNoIndex, MeshBody(0, 0, "box.geo", tm.bytes));
  w.Object(9, "sun", kNoIndex, DirectionalBody(1), eye);
  std::filesystem::create_directories(folder);
  WriteBytes(folder / "room.scn", w.Build());
  WriteBytes(folder / "box.geo", BoxMesh(0.5f, 0.5f, 0.5f, "box.geo").File());
  WriteBytes(folder / "scenes.bin", Bytes(RecordText({{"Type", "SceneList"}, {"room.scn", ""}})));
}

}  // namespace testsupport
