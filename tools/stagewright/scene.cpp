// stagewright scene FILE: the materials and the object tree of a binary scene file.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "command.h"
#include "scene/scene.h"
#include "support_io.h"

namespace stagewright {
namespace {

// Loads one scene file named on the command line and prints it as text for reading by eye. The
// command handler parses the file into a local scene, prints a summary line and the material list,
// then walks the tree under each root in turn. The walk asks for a one-line description of each
// object, chosen by its runtime type. The handler is declared ahead because the command entry
// stores its address while the handler itself uses that entry to print usage.
int RunScene(const std::vector<std::string>& args);

const Command kScene = {"scene", "FILE", "prints the materials and the object tree of a scene file", &RunScene};
// Must stay below kScene: objects of one file are initialized in the order they are defined.
const CommandRegistration registration(kScene);

// The casts are tried from top to bottom and the first match wins, so a kind that derives from
// another has to be tested before its base.
std::string Describe(const scene::Object& object) {
  using namespace scene;
  // An object without a material adds nothing to its line.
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
    // The object stores half extents; 1.5 and 0.5 print as "3 x 1".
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
  // Reached when no cast matched, so a kind without a branch above still gets a line.
  return "Object";
}

// Indentation stops growing here: a chain of thousands of parents would otherwise print
// gigabytes of spaces. Deeper objects carry their depth instead.
constexpr size_t kMaxIndentDepth = 32;

// Depth first, with a stack of its own, so that no chain of parents exhausts the call stack.
void PrintTree(const scene::Object& root) {
  std::vector<std::pair<const scene::Object*, size_t>> pending = {{&root, 0}};
  while (!pending.empty()) {
    // Copied out, since pop_back destroys the element.
    const auto [object, depth] = pending.back();
    pending.pop_back();
    const std::string deep = depth > kMaxIndentDepth ? "[depth " + std::to_string(depth) + "] " : "";
    // Depth 2 indents by 6 spaces; depths 32 and 40 both indent by 66, and only the latter gets
    // the "[depth 40] " prefix.
    std::printf("%*s%s\"%s\" %s\n", int(2 + 2 * std::min(depth, kMaxIndentDepth)), "", deep.c_str(),
                Printable(object->name).c_str(), Printable(Describe(*object)).c_str());
    // Pushed last to first, because the stack hands back the newest entry: with children A and B,
    // A and its whole subtree print before B.
    for (auto child = object->children.rbegin(); child != object->children.rend(); ++child)
      pending.emplace_back(child->get(), depth + 1);
  }
}

int RunScene(const std::vector<std::string>& args) {
  if (args.size() != 1) return Usage(kScene);
  try {
    Scene scene;
    // Keeps only the last path component, so "data/a.bin" is shown as "a.bin".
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
    for (const auto& root : scene.roots) PrintTree(*root);
  } catch (...) {
    // Pushes out whatever was already printed before the error is reported.
    std::fflush(stdout);
    return Fail(args[0] + ": " + ErrorText(std::current_exception()));
  }
  return 0;
}

}  // namespace
}  // namespace stagewright
