// Subdivision of a 10 000-quad grid by two levels (160 000 quads out), ours and, when it is
// installed, OpenSubdiv's uniform Catmull-Clark refinement of the same mesh.
#include <benchmark/benchmark.h>

#include <cmath>

#include "geometry/geometry_data.h"

#ifdef CORVALITH_HAVE_OPENSUBDIV
#include <opensubdiv/far/primvarRefiner.h>
#include <opensubdiv/far/topologyDescriptor.h>
#endif

namespace {

constexpr int kSide = 100;  // 100 x 100 quads
constexpr int kLevels = 2;

GeometryData Grid() {
  GeometryData g;
  g.faceSize = 4;
  for (int y = 0; y <= kSide; ++y)
    for (int x = 0; x <= kSide; ++x) {
      g.positions.push_back({float(x), float(y), std::sin(x * 0.3f) * std::cos(y * 0.2f)});
      g.normals.push_back({0, 0, 1});
      g.texCoords.push_back({x / float(kSide), y / float(kSide)});
    }
  auto at = [](int x, int y) { return uint32_t(y * (kSide + 1) + x); };
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x)
      g.indices.insert(g.indices.end(), {at(x, y), at(x + 1, y), at(x + 1, y + 1), at(x, y + 1)});
  return g;
}

void BM_SubdivideGeometry(benchmark::State& state) {
  const GeometryData grid = Grid();
  size_t vertices = 0;
  for (auto _ : state) {
    state.PauseTiming();
    GeometryData g = grid;
    state.ResumeTiming();
    SubdivideGeometry(g, kLevels);
    vertices = g.positions.size();
    benchmark::DoNotOptimize(g.positions.data());
  }
  // Output vertices are per quad corner (four per quad), as the buffers take them.
  state.counters["vertices/s"] = benchmark::Counter(double(vertices), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["quads/s"] = benchmark::Counter(double(vertices / 4), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SubdivideGeometry)->Unit(benchmark::kMillisecond);

#ifdef CORVALITH_HAVE_OPENSUBDIV
using namespace OpenSubdiv;

struct OsdVertex {
  float p[3];
  void Clear(void* = nullptr) { p[0] = p[1] = p[2] = 0; }
  void AddWithWeight(const OsdVertex& v, float w) {
    p[0] += w * v.p[0];
    p[1] += w * v.p[1];
    p[2] += w * v.p[2];
  }
};

// Topology from the same index list, refinement and interpolation of positions: the work
// that a load would do, as our subdivision also builds its topology every call.
void BM_OpenSubdivUniform(benchmark::State& state) {
  const GeometryData grid = Grid();
  std::vector<int> faceVertices(grid.indices.size() / 4, 4);
  std::vector<int> indices(grid.indices.begin(), grid.indices.end());
  size_t refinedVertices = 0, refinedQuads = 0;
  for (auto _ : state) {
    Far::TopologyDescriptor desc;
    desc.numVertices = int(grid.positions.size());
    desc.numFaces = int(faceVertices.size());
    desc.numVertsPerFace = faceVertices.data();
    desc.vertIndicesPerFace = indices.data();
    Sdc::Options options;
    options.SetVtxBoundaryInterpolation(Sdc::Options::VTX_BOUNDARY_EDGE_ONLY);
    Far::TopologyRefiner* refiner = Far::TopologyRefinerFactory<Far::TopologyDescriptor>::Create(
        desc, Far::TopologyRefinerFactory<Far::TopologyDescriptor>::Options(Sdc::SCHEME_CATMARK, options));
    refiner->RefineUniform(Far::TopologyRefiner::UniformOptions(kLevels));

    std::vector<OsdVertex> buffer(refiner->GetNumVerticesTotal());
    for (size_t i = 0; i < grid.positions.size(); ++i)
      for (int c = 0; c < 3; ++c) buffer[i].p[c] = grid.positions[i][c];
    Far::PrimvarRefiner primvar(*refiner);
    OsdVertex* source = buffer.data();
    for (int level = 1; level <= kLevels; ++level) {
      OsdVertex* destination = source + refiner->GetLevel(level - 1).GetNumVertices();
      primvar.Interpolate(level, source, destination);
      source = destination;
    }
    refinedVertices = size_t(refiner->GetLevel(kLevels).GetNumVertices());
    refinedQuads = size_t(refiner->GetLevel(kLevels).GetNumFaces());
    benchmark::DoNotOptimize(source);
    delete refiner;
  }
  // Shared vertices: the refined mesh keeps an index list, unlike ours.
  state.counters["vertices/s"] = benchmark::Counter(double(refinedVertices), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["quads/s"] = benchmark::Counter(double(refinedQuads), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_OpenSubdivUniform)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
