#pragma once
// The readable form of geometry files: the mesh description that `geometry write` reads,
// and in a source folder "NAME.mesh", which builds the geometry file NAME.
#include <cstdint>
#include <string>
#include <vector>

#include "geometry/geometry_data.h"
#include "geometry/geometry_writer.h"

namespace stagewright {

inline constexpr const char* kMeshSourceSuffix = ".mesh";

struct MeshDescription {
  GeometryData mesh;
  GeometryWriteOptions options;
};

// Reads a description; throws std::runtime_error "line N: what was expected".
MeshDescription ParseMeshDescription(const std::string& text);
// The description of a mesh, which parses back to the same mesh and options.
std::string WriteMeshDescription(const GeometryData& mesh, const GeometryWriteOptions& options);

// The geometry file of a description; throws PlaceError ("line N").
std::vector<uint8_t> BuildMeshSource(const std::string& text);
// The description of a geometry file as it is stored (no subdivision applied); throws
// std::runtime_error when the file does not decode.
std::string DescribeGeometryFile(const std::vector<uint8_t>& bytes);
// Whether the bytes start like a geometry file (a FORM of type GEOM).
bool LooksLikeGeometryFile(const std::vector<uint8_t>& bytes);

}  // namespace stagewright
