#pragma once
// The controllers the preview's editor edits, wherever they are written: an effect's
// keys(...) in script.txt, or a key list of a scene source (an object's position, rotation,
// scale or roll, a camera's field of view, a light's colour, a material's opacity). Each is
// read from its file's text, written back touching only the keys that changed, and
// evaluated by the player's own controllers from the form the player reads.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace animation {
class Controller1D;
class Controller3D;
}  // namespace animation

namespace stagewright {

struct CurveKey {
  int32_t time = 0;
  uint8_t type = 2;  // KeyCurve
  float value[3] = {}, value1[3] = {}, value2[3] = {};
  bool operator==(const CurveKey&) const = default;
};

// Where a controller is written.
struct CurveRef {
  std::string file;        // "script.txt" or a scene source, NAME.scene.json
  int line = 0, param = -1;  // script.txt: the command's line and the parameter's position
  std::string path;        // JSON: the key list's place, e.g. "objects/1/position"
  bool operator==(const CurveRef&) const = default;
};

struct Curve {
  int dims = 1;  // 1 or 3 (x, y, z)
  std::vector<CurveKey> keys;
};

// The curve at ref in the file's text; nullopt when there is none (any more).
std::optional<Curve> ReadCurve(const CurveRef& ref, const std::string& text);
// The text with that curve's keys replaced: keys that did not change keep their text, and an
// added or removed key changes only its own place.
std::string WriteCurve(const CurveRef& ref, const std::string& text, const std::vector<CurveKey>& keys);

// Values of a curve through the player's controllers: the script's text form for effects,
// the scene file's binary form for scenes.
class CurveSampler {
 public:
  CurveSampler(const CurveRef& ref, const Curve& curve);
  ~CurveSampler();
  std::array<float, 3> At(int32_t time);

 private:
  std::unique_ptr<animation::Controller1D> scalar_;
  std::unique_ptr<animation::Controller3D> vector_;
};

// The key-list controllers scenes.json gives a scene's materials (their shader constants),
// labelled "MATERIAL ps_ctrl1".
std::vector<std::pair<CurveRef, std::string>> SceneListCurves(const std::string& text, const std::string& scene);

// The key-list controllers of a scene source, with a label for each ("eye position"), and
// the scene's length in ms (0 when it gives none).
std::vector<std::pair<CurveRef, std::string>> SceneCurves(const std::string& file, const std::string& text,
                                                          int32_t* length = nullptr);

}  // namespace stagewright
