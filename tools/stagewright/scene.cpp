// stagewright scene FILE: the materials and the object tree of a binary scene file.
#include <cstdio>
#include <exception>
#include <string>

#include "command.h"
#include "scene/scene.h"
#include "support_io.h"

namespace stagewright {
namespace {

// Declared ahead of its body because kScene stores its address, while the body in turn needs
// kScene for the usage text.
int RunScene(const std::vector<std::string>& args);

const Command kScene = {"scene", "FILE", "prints the materials and the object tree of a scene file", &RunScene};
// Has to stay below kScene: objects at namespace scope in one file are initialised in the order
// they are written, and this one is built from kScene.
const CommandRegistration registration(kScene);

// Tries the concrete types one after another and returns at the first cast that succeeds. A type
// derived from another one tested here must therefore come before its base, or it would be
// described as the base.
std::string Describe(const scene::Object& object) {
  using namespace scene;
  // Gives an empty string for an object without a material, so callers can append the result
  // without a test.
  auto materialName = [](const RenderableObject& o) {
    return o.material ? " material \"" + o.material->orig_name + "\"" : std::string();
  };
  char text[160];
  if (auto* skin = dynamic_cast<const SkinnedObject*>(&object)) {
    std::snprintf(text, sizeof text, " geometry \"%s\" bones %zu", skin->geometryName.c_str(), skin->bones.size());
    return "SkinnedObject" + std::string(text) + materialName(*skin);
  }
  if (auto* mesh = dynamic_cast<const GeomObject*>(&object))
    return "GeomObject geometry \"" + mesh->geometryName + "\"" + materialName(*mesh);
  if (auto* board = dynamic_cast<const Billboard*>(&object)) {
    // The object keeps half extents, so they are doubled to print the full size: halves of 1.5 and
    // 1 appear as 3 x 2.
    std::snprintf(text, sizeof text, " %g x %g", double(board->halfWidth * 2), double(board->halfHeight * 2));
    return "Billboard" + std::string(text) + materialName(*board);
  }
  if (auto* camera = dynamic_cast<const Camera*>(&object)) {
    std::snprintf(text, sizeof text, " far %g", double(camera->farPlane));
    return "Camera" + std::string(text) + (camera->target ? " target \"" + camera->target->name + "\"" : "");
  }
  if (auto* mapped = dynamic_cast<const MappedLight*>(&object)) {
    std::snprintf(text, sizeof text, " bit 0x%08X", mapped->lightBit);
    return "MappedLight" + std::string(text) + (mapped->target ? " target \"" + mapped->target->name + "\"" : "");
  }
  if (auto* spot = dynamic_cast<const SpotLight*>(&object))
    return std::string("SpotLight") + (spot->target ? " target \"" + spot->target->name + "\"" : "");
  if (auto* directional = dynamic_cast<const DirectionalLight*>(&object))
    return std::string("DirectionalLight") +
           (directional->target ? " target \"" + directional->target->name + "\"" : "");
  if (dynamic_cast<const OmniLight*>(&object)) return "OmniLight";
  if (auto* force = dynamic_cast<const Force*>(&object)) return force->uniform ? "Force uniform" : "Force falloff";
  if (auto* system = dynamic_cast<const Particles*>(&object)) {
    std::snprintf(text, sizeof text, " forces %zu uniform, %zu falloff", system->uniformForces.size(),
                  system->falloffForces.size());
    return "Particles" + std::string(text) + materialName(*system);
  }
  // Reached when none of the casts above matched; the node is still printed, so its children keep
  // a visible parent.
  return "Object";
}

// Prints a node before its children, depth first. The empty string padded by %*s makes the indent:
// 2 spaces for a root at depth 0, 6 for a node at depth 2.
void PrintTree(const scene::Object& object, int depth) {
  std::printf("%*s\"%s\" %s\n", 2 + 2 * depth, "", object.name.c_str(), Describe(object).c_str());
  for (const auto& child : object.children) PrintTree(*child, depth + 1);
}

int RunScene(const std::vector<std::string>& args) {
  if (args.size() != 1) return Usage(kScene);
  try {
    Scene scene;
    // Only the last component of the path becomes the scene's name, which the heading below
    // prints.
    scene.params.filename = std::filesystem::path(args[0]).filename().string();
    LoadSceneBytes(scene, ReadFile(args[0]), nullptr, "");
    std::printf("Scene \"%s\": length %i, %zu cameras, %zu lights, %zu mapped lights, %zu particle systems\n",
                scene.params.filename.c_str(), scene.sceneLength, scene.cameras.size(), scene.lights.size(),
                scene.mappedLights.size(), scene.particleSystems.size());
    std::printf("Materials:\n");
    for (const auto& material : scene.materials)
      std::printf("  %i \"%s\" diffuse %08X ambient %08X texture \"%s\"\n", material->index,
                  material->orig_name.c_str(), material->diffuse, material->ambient, material->texture1.c_str());
    std::printf("Objects:\n");
    for (const auto& root : scene.roots) PrintTree(*root, 0);
  } catch (...) {
    // Output is buffered and the failure may come halfway through the listing, so the lines
    // already printed are pushed out before Fail reports.
    std::fflush(stdout);
    return Fail(args[0] + ": " + ErrorText(std::current_exception()));
  }
  return 0;
}

}  // namespace
}  // namespace stagewright
