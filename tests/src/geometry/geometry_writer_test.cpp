/*
 * Writes meshes with WriteGeometry and reads them back with ReadGeometry, in float and quantised
 * form, comparing the arrays within the error that the storage allows. A change to one side of the
 * format therefore shows up as a mismatch with the other. Data the format cannot hold must be
 * refused with std::invalid_argument.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "geometry/geometry_data.h"
#include "geometry/geometry_writer.h"
#include "support/geometry_writer.h"

namespace {

// One normal has length 2, so the writer must normalise it, and two have a negative z, which only
// the sign byte can carry.
GeometryData Mesh() {
  GeometryData g;
  g.name = "cone";  // a HEAD of 21 bytes: one pad byte follows
  g.faceSize = 3;
  g.weightCount = 2;
  g.positions = {{0, 0, 0}, {2, 0, 0}, {0, -3, 0}, {0, 0, 1.5f}};
  g.normals = {{0, 0, -2}, {0.6f, 0, 0.8f}, {0, -1, 0}, {0.48f, 0.6f, -0.64f}};
  g.colours = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {0.2f, 0.4f, 0.6f, 1}};
  g.texCoords = {{0, 0}, {1, 0}, {0, -1}, {0.5f, 2}};
  g.weights = {{1, 0, 0}, {0, 1, 0}, {0.2f, 0.8f, 0}, {0.6f, 0.4f, 0}};
  g.indices = {0, 1, 2, 0, 2, 3, 0, 3, 1};
  return g;
}

// A failed ASSERT leaves just this helper, which keeps the loops from reading past the shorter
// vector.
template <typename V>
void ExpectNear(const std::vector<V>& actual, const std::vector<V>& expected, float tolerance, const char* what) {
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (size_t i = 0; i < actual.size(); ++i)
    for (size_t c = 0; c < expected[i].size(); ++c)
      EXPECT_NEAR(actual[i][c], expected[i][c], tolerance) << what << " " << i << "." << c;
}

}  // namespace

TEST(GeometryWriter, RoundTripsFloatAndQuantisedFiles) {
  const GeometryData mesh = Mesh();
  std::vector<Float3> unitNormals = mesh.normals;
  unitNormals[0] = {0, 0, -1};

  for (bool quantise : {false, true}) {
    SCOPED_TRACE(quantise ? "quantised" : "float");
    const std::vector<uint8_t> file = WriteGeometry(mesh, {.subdivisionLevel = 3, .quantise = quantise});
    // The positions chunk follows FORM, its size, GEOM and the padded HEAD (8 + 21 + 1).
    ASSERT_GT(file.size(), 46u);
    EXPECT_EQ(std::string(file.begin() + 8, file.begin() + 12), "GEOM");
    const std::string positionsId(file.begin() + 42, file.begin() + 46);
    EXPECT_EQ(positionsId, quantise ? "VTXS" : "VTXF");

    GeometryData g;
    size_t position = 0;
    ReadGeometry(g, file, position, false);
    EXPECT_EQ(position, file.size());
    EXPECT_EQ(g.name, "cone");
    EXPECT_EQ(g.weightCount, 2);
    EXPECT_EQ(g.indices, mesh.indices);
    // With a range of 3 one 16-bit step is about 0.00009, so the quantised tolerance covers about
    // two steps.
    const float tolerance = quantise ? 2e-4f : 1e-6f;
    ExpectNear(g.positions, mesh.positions, tolerance, "positions");
    ExpectNear(g.normals, unitNormals, tolerance, "normals");
    ExpectNear(g.texCoords, mesh.texCoords, tolerance, "texCoords");
    // Rounding to the nearest byte is off by at most half a step.
    ExpectNear(g.colours, mesh.colours, 0.5f / 255, "colours");
    ExpectNear(g.weights, mesh.weights, 0.5f / 255, "weights");

    // The stored level is applied when subdivision is allowed.
    position = 0;
    // g still holds the first result, which the reader has to replace and not extend.
    ReadGeometry(g, file, position, true);
    EXPECT_EQ(g.positions.size(), 9u * 4 * 4 * 4);  // each level turns a corner into a quad
  }
}

TEST(GeometryWriter, RefusesWhatTheFormatCannotHold) {
  GeometryData big;
  big.faceSize = 3;
  big.positions.assign(65536, Float3{});
  EXPECT_THROW(WriteGeometry(big), std::invalid_argument);
  big.positions.resize(65535);
  EXPECT_NO_THROW(WriteGeometry(big));

  GeometryData broken = Mesh();
  // The mesh has four vertices, so 4 is the first index out of range.
  broken.indices.back() = 4;
  EXPECT_THROW(WriteGeometry(broken), std::invalid_argument);
  EXPECT_THROW(WriteGeometry(Mesh(), {.subdivisionLevel = 11}), std::invalid_argument);
}
