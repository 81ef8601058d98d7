// stagewright new DIR: a small source folder that builds, checks cleanly and plays, to start
// a demo from: render targets, a picture, a scene with a spinning cube, and a script that
// blurs, titles and fades it, commented line by line.
#include <stb_image_write.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "command.h"

namespace fs = std::filesystem;

namespace stagewright {
namespace {

// Declared ahead because kNew stores its address, while the definition below needs kNew for the
// usage text.
int RunNew(const std::vector<std::string>& args);

const Command kNew = {"new", "DIR", "writes a small demo source folder to start from (DIR must be new or empty)",
                      &RunNew};
// Must stay after kNew: objects at namespace scope in one source are initialised in the order they
// are written. RunNew is reached through the pointer passed on here.
const CommandRegistration registration(kNew);

// The script draws into target 1 and blurs through target 2, so both must still exist after a
// change here.
constexpr const char* kTargets = R"({"cinemascope": 1, "shadow_map_size": 0, "envmap_size": 0, "targets": [5, 5, 6]}
)";

// The file name has to match both the picture RunNew writes and the one the script's Image line
// asks for.
constexpr const char* kTextures =
    R"([{"filename": "title.png", "mipmaps": 1, "color_key": "#00000000", "testing_threshold": 0,
  "texture_format": 1, "compression": 0}]
)";

// "cube.scn" ties three places together: this entry, the script's Scene line and the source
// written as cube.scn.scene.json. The material key "crate" is likewise repeated in the scene
// source, so rename either everywhere at once.
constexpr const char* kScenes = R"({"cube.scn": {
  "Params": {"filename": "cube.scn", "fog_percentage": 100, "bg_color": "#FF102030",
             "fog_color": "#00000000", "ambient_color": "#00404040"},
  "Materials": {"crate": {"orig_name": "crate", "texture1": "", "material_type": 0, "surface_type": 0,
                          "translucency_type": 0, "translucency_base": 0, "ambient": "#FFC08040",
                          "diffuse": "#FFC08040", "specular": "#FF000000", "emissive": "#FF000000",
                          "power": 0.0}}}}
)";

// The last rotation key sits at 4000, the scene's length, and its 6.283185 is one full turn in
// radians, so the spin about y ends where it began; the tilt of 0.5 does not. The group "centre"
// gives camera and light something to aim at. The field of view, 0.785398, is 45 degrees in
// radians.
constexpr const char* kScene = R"({
  "length": 4000,
  "materials": [{"name": "crate"}],
  "objects": [
    {"kind": "group", "name": "centre"},
    {"kind": "mesh", "name": "cube", "material": "crate", "geometry": "cube.geo",
     "rotation": [{"time": 0, "type": "linear", "value": [0, 0, 0]},
                  {"time": 4000, "type": "linear", "value": [0.5, 6.283185, 0]}]},
    {"kind": "camera", "name": "eye", "target": "centre", "fov": 0.785398, "far": 100, "position": [0, 2, -6]},
    {"kind": "directional", "name": "sun", "target": "centre", "colour": [1, 1, 1], "position": [-3, 5, -4]}
  ]
}
)";

// The times depend on each other: Scene and Blur last 8000 ms and Fade starts at 7000 for 1000, so
// all three end together. Scene needs a higher channel than Blur, which reads the target Scene has
// just filled. Inside this raw string a closing bracket directly followed by a double quote would
// end the text early.
constexpr const char* kScript = R"(# A starter demo written by `stagewright new`. One command a line: the time (m:ss:mmm),
# the kind, then typed parameters (int 7, float 0.5, text "name", keys(TIME TYPE VALUE, ...)).
#
# Animate's first four integers after the effect's name: the lead-in (the effect's own
# clock at this time, in ms), the duration (ms), the render target it draws into (0 is the
# screen; 1 to 4 as targets.json makes them) and the channel (0 to 7). Every frame the
# channels are drawn from 7 down to 0, so channel 0 lands on top. The effect's own
# parameters follow (`stagewright effects` lists them).
0:00:000 Script text "Opening"
# The spinning cube into target 1 (a screen-sized off-screen target), on channel 7: drawn first.
0:00:000 Animate text "Scene" int 0 int 8000 int 1 int 7 text "cube.scn" int 0
# Target 1 blurred onto the screen, through target 2 for the first pass; the radius falls
# from 12 to 0 in the first two seconds.
0:00:000 Animate text "Blur" int 0 int 8000 int 0 int 6 text "<Target 1>" int 2 keys(0 hermite 12, 2000 linear 0)
# The title mixed over it (blend 2), fading in and out.
0:00:500 Animate text "Image" int 0 int 3000 int 0 int 5 text "title.png" int 2 keys(0 linear 0, 1000 linear 1, 2000 linear 1, 3000 linear 0)
# A fade to black over the last second (visibility 1 leaves the picture, 0 covers it).
0:07:000 Animate text "Fade" int 0 int 1000 int 0 int 0 int 0 keys(0 linear 1, 1000 linear 0)
)";

// A cube of side 2 around the origin: four vertices of its own a face, so each face has its
// normal, and faces wound clockwise as seen from outside.
std::string CubeMesh() {
  // Each kind of line gathers in its own string because the loop makes them interleaved, while the
  // mesh text lists them in blocks.
  std::string vertices, normals, faces;
  int next = 0;
  for (int axis = 0; axis < 3; ++axis) {
    for (int sign : {-1, 1}) {
      // u and v span the face with u x v pointing inwards, so that the corners below run
      // clockwise as seen from outside.
      float n[3] = {0, 0, 0}, u[3] = {0, 0, 0}, v[3] = {0, 0, 0};
      n[axis] = float(sign);
      u[(axis + 1) % 3] = 1;
      // Flipping v with the sign keeps the winding the same on opposite faces. For axis 0 and sign
      // -1, u is +y and v is +z, and the corners come out as (-1,-1,1), (-1,1,1), (-1,1,-1),
      // (-1,-1,-1).
      v[(axis + 2) % 3] = float(-sign);
      const float corners[4][2] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
      for (const auto& c : corners) {
        char line[96];
        std::snprintf(line, sizeof line, "vertex %g %g %g\n", n[0] + c[0] * u[0] + c[1] * v[0],
                      n[1] + c[0] * u[1] + c[1] * v[1], n[2] + c[0] * u[2] + c[1] * v[2]);
        vertices += line;
        std::snprintf(line, sizeof line, "normal %g %g %g\n", n[0], n[1], n[2]);
        normals += line;
      }
      // Vertices are numbered from 0 in the order written, four to a face: the first face is 0 1 2
      // 3 and the sixth 20 21 22 23.
      faces += "face " + std::to_string(next) + " " + std::to_string(next + 1) + " " + std::to_string(next + 2) +
               " " + std::to_string(next + 3) + "\n";
      next += 4;
    }
  }
  return "name cube\nlevel 0\n" + vertices + normals + faces;
}

// The title picture: a soft bright band on transparent black, for the Image effect to mix in.
std::vector<uint8_t> TitlePng() {
  constexpr int w = 256, h = 128;
  std::vector<uint8_t> rgba(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Distances from the centre, scaled so that 1 is 89.6 pixels across and 15.36 down.
      const float dx = (float(x) - w / 2.0f) / (w * 0.35f), dy = (float(y) - h / 2.0f) / (h * 0.12f);
      // The fourth powers keep the middle of the band nearly flat and drop quickly at its edge:
      // alpha is 255 at the centre, 93 where dx is 1 and dy 0, and 0 on the top row.
      const float a = std::exp(-(dx * dx * dx * dx + dy * dy * dy * dy));
      uint8_t* p = &rgba[(size_t(y) * w + x) * 4];
      // Red rises from 153 to 254 across the picture and green falls from 229 to 153 down it, so
      // neither cast leaves the byte range. The colour is not multiplied by alpha.
      p[0] = uint8_t(255 * (0.6f + 0.4f * float(x) / w));
      p[1] = uint8_t(255 * (0.9f - 0.3f * float(y) / h));
      p[2] = 255;
      p[3] = uint8_t(255 * a);
    }
  std::vector<uint8_t> bytes;
  // The callback appends, so the PNG may arrive in several pieces. It captures nothing, as a plain
  // function pointer requires, and gets the vector through context instead.
  stbi_write_png_to_func(
      [](void* context, void* data, int size) {
        auto* out = static_cast<std::vector<uint8_t>*>(context);
        out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
      },
      &bytes, w, h, 4, rgba.data(), w * 4);
  return bytes;
}

int RunNew(const std::vector<std::string>& args) {
  if (args.size() != 1 || args[0].empty() || args[0][0] == '-') return Usage(kNew);
  const fs::path dir = args[0];
  std::error_code error;
  // These calls report through error instead of throwing. A folder that cannot be listed counts as
  // not empty, and so is refused.
  if (fs::exists(dir, error) && (!fs::is_directory(dir, error) || !fs::is_empty(dir, error)))
    return Fail(dir.string() + ": exists and is not an empty folder; new writes only into a new or empty one");
  // Missing parent folders are made too, and an empty folder that already exists is no error.
  fs::create_directories(dir, error);
  if (error) return Fail("cannot make " + dir.string() + ": " + error.message());

  const std::vector<uint8_t> title = TitlePng();
  // The PNG travels as a string built from its whole range, so zero bytes survive and one loop can
  // write text and picture alike.
  const std::vector<std::pair<const char*, std::string>> files = {
      {"targets.json", kTargets},        {"textures.json", kTextures}, {"scenes.json", kScenes},
      {"cube.scn.scene.json", kScene},   {"cube.geo.mesh", CubeMesh()}, {"script.txt", kScript},
      {"title.png", std::string(title.begin(), title.end())}};
  for (const auto& [name, text] : files) {
    // Binary mode keeps the bytes exactly as they are, which the PNG needs.
    std::ofstream out(dir / name, std::ios::binary);
    out << text;
    if (!out) return Fail("cannot write " + (dir / name).string());
  }
  std::printf("wrote %zu files to %s; look at it with: stagewright preview %s\n", files.size(), dir.string().c_str(),
              dir.string().c_str());
  return 0;
}

}  // namespace
}  // namespace stagewright
