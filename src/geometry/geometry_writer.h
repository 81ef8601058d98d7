#pragma once
// Encodes a mesh as a geometry file: the authoring side of the decoder, used by stagewright.
#include <cstdint>
#include <vector>

#include "geometry/geometry_data.h"

struct GeometryWriteOptions {
  int subdivisionLevel = 0;  // stored in the header, applied by the player when it loads
  // Positions, normals and texture coordinates as 16-bit integers scaled by the largest
  // magnitude of each (VTXS, NRMS, TXCS) instead of 32-bit floats.
  bool quantise = false;
  // The ranges stored in the header (the scales of quantised values); 0 works them out:
  // the largest magnitude when quantising, else 1.
  float positionRange = 0.0f;
  float texCoordRange = 0.0f;
};

// The file's bytes. Normals are stored as unit vectors (x, y and the sign of z; a normal
// already of unit length is kept as it stands, so that a decoded file writes back the same
// bits), colours and weights as bytes (0..1 clamped). Throws std::invalid_argument for a mesh the format
// cannot hold: invalid data, more than 65535 vertices or faces, a level above 10.
std::vector<uint8_t> WriteGeometry(const GeometryData& geometry, const GeometryWriteOptions& options = {});
