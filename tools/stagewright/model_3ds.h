#pragma once
// What the import library drops of a 3D Studio file's cameras, read from the file itself: a
// 3DS camera always looks at a target point, which has a track of its own in the keyframer,
// and the camera's bank (its roll) is a track of degrees. The library keeps only a direction,
// replaced by a fixed one once the camera moves, and neither track.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace stagewright {

struct ThreeDsPoint {
  float x = 0, y = 0, z = 0;
};

struct ThreeDsCamera {
  ThreeDsPoint target;                                  // in the file's axes (z up)
  float bank = 0;                                       // degrees
  std::vector<std::pair<uint32_t, ThreeDsPoint>> targetKeys;  // frame, position
  std::vector<std::pair<uint32_t, float>> rollKeys;           // frame, degrees
};

// The cameras of a 3DS file by name. Chunks that run past their parent or the file end the
// reading of that branch; a damaged file gives what could be read.
std::map<std::string, ThreeDsCamera> ReadThreeDsCameras(const std::vector<uint8_t>& file);

}  // namespace stagewright
