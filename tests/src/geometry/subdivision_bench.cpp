// Subdivision of a 10 000-quad grid by two levels (160 000 quads out), ours beside
// OpenSubdiv's uniform Catmull-Clark refinement of the same mesh when it is installed, in
// pairs that refine the same attributes:
//   Positions: positions alone (on shared vertices: OpenSubdiv's vertex primvar, our points);
//   Textured:  positions and texture coordinates, which OpenSubdiv refines as a face-varying
//              channel with linear interpolation, the way ours keeps them per face corner.
// Both sides build their topology from the index list in every iteration, as a load does.
// Ours also writes its result out as one vertex per quad corner (what the buffers take);
// OpenSubdiv's stays on shared vertices with its index lists in the refiner.
// A third figure, ours with normals as well, is the attribute set of the demo's meshes.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cmath>

#include "geometry/geometry_data.h"

#ifdef CORVALITH_HAVE_OPENSUBDIV
#include <opensubdiv/far/primvarRefiner.h>
#include <opensubdiv/far/topologyDescriptor.h>
#endif

namespace {

// One allocator policy for every benchmark, whatever ran before it: allocations come from the
// heap, which keeps what is freed. glibc otherwise moves its mmap and trim thresholds after
// each large free, so one benchmark's allocations decided whether the next one paid a page
// fault for every page it touched (OpenSubdiv's side ran 2.7 times as long after ours as alone).
const bool kAllocatorPolicy = [] {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  return true;
}();

constexpr int kSide = 100;  // 100 x 100 quads
constexpr int kLevels = 2;

GeometryData Grid(bool texCoords, bool normals) {
  GeometryData g;
  g.faceSize = 4;
  for (int y = 0; y <= kSide; ++y)
    for (int x = 0; x <= kSide; ++x) {
      g.positions.push_back({float(x), float(y), std::sin(x * 0.3f) * std::cos(y * 0.2f)});
      if (normals) g.normals.push_back({0, 0, 1});
      if (texCoords) g.texCoords.push_back({x / float(kSide), y / float(kSide)});
    }
  auto at = [](int x, int y) { return uint32_t(y * (kSide + 1) + x); };
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x)
      g.indices.insert(g.indices.end(), {at(x, y), at(x + 1, y), at(x + 1, y + 1), at(x, y + 1)});
  return g;
}

void Ours(benchmark::State& state, bool texCoords, bool normals) {
  const GeometryData grid = Grid(texCoords, normals);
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
  state.counters["quads/s"] = benchmark::Counter(double(vertices / 4), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_PositionsOurs(benchmark::State& state) { Ours(state, false, false); }
void BM_TexturedOurs(benchmark::State& state) { Ours(state, true, false); }
void BM_NormalsTexturedOurs(benchmark::State& state) { Ours(state, true, true); }
BENCHMARK(BM_PositionsOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TexturedOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NormalsTexturedOurs)->Unit(benchmark::kMillisecond);

#ifdef CORVALITH_HAVE_OPENSUBDIV
using namespace OpenSubdiv;

template <int N>
struct OsdValue {
  float v[N];
  void Clear(void* = nullptr) {
    for (float& c : v) c = 0;
  }
  void AddWithWeight(const OsdValue& other, float w) {
    for (int c = 0; c < N; ++c) v[c] += w * other.v[c];
  }
};

// Refines every level of a primvar buffer whose level 0 is filled, level after level.
template <typename Value, typename Interpolate>
const Value* RefineLevels(const Far::TopologyRefiner& refiner, std::vector<Value>& buffer,
                          int (*levelSize)(const Far::TopologyLevel&), Interpolate interpolate) {
  Value* source = buffer.data();
  for (int level = 1; level <= kLevels; ++level) {
    Value* destination = source + levelSize(refiner.GetLevel(level - 1));
    interpolate(level, source, destination);
    source = destination;
  }
  return source;
}

// Topology from the index list, refinement, then interpolation of positions and, with
// texCoords, of the texture coordinates as a linear face-varying channel. Returns the
// refined face count. Not inlined, so that an instruction count can name it.
[[gnu::noinline]] size_t OpenSubdivRefine(const GeometryData& grid, const std::vector<int>& faceSizes,
                                          const std::vector<int>& indices, bool texCoords) {
  Far::TopologyDescriptor desc;
  desc.numVertices = int(grid.positions.size());
  desc.numFaces = int(faceSizes.size());
  desc.numVertsPerFace = faceSizes.data();
  desc.vertIndicesPerFace = indices.data();
  Far::TopologyDescriptor::FVarChannel uvChannel;
  if (texCoords) {
    uvChannel.numValues = int(grid.texCoords.size());
    uvChannel.valueIndices = indices.data();
    desc.numFVarChannels = 1;
    desc.fvarChannels = &uvChannel;
  }
  Sdc::Options options;
  options.SetVtxBoundaryInterpolation(Sdc::Options::VTX_BOUNDARY_EDGE_ONLY);
  options.SetFVarLinearInterpolation(Sdc::Options::FVAR_LINEAR_ALL);
  using Factory = Far::TopologyRefinerFactory<Far::TopologyDescriptor>;
  Far::TopologyRefiner* refiner = Factory::Create(desc, Factory::Options(Sdc::SCHEME_CATMARK, options));
  refiner->RefineUniform(Far::TopologyRefiner::UniformOptions(kLevels));
  Far::PrimvarRefiner primvar(*refiner);

  std::vector<OsdValue<3>> positions(size_t(refiner->GetNumVerticesTotal()));
  for (size_t i = 0; i < grid.positions.size(); ++i)
    for (int c = 0; c < 3; ++c) positions[i].v[c] = grid.positions[i][c];
  benchmark::DoNotOptimize(RefineLevels(
      *refiner, positions, [](const Far::TopologyLevel& l) { return l.GetNumVertices(); },
      [&](int level, const OsdValue<3>* s, OsdValue<3>* d) { primvar.Interpolate(level, s, d); }));

  if (texCoords) {
    std::vector<OsdValue<2>> uvs(size_t(refiner->GetNumFVarValuesTotal(0)));
    for (size_t i = 0; i < grid.texCoords.size(); ++i)
      for (int c = 0; c < 2; ++c) uvs[i].v[c] = grid.texCoords[i][c];
    benchmark::DoNotOptimize(RefineLevels(
        *refiner, uvs, [](const Far::TopologyLevel& l) { return l.GetNumFVarValues(0); },
        [&](int level, const OsdValue<2>* s, OsdValue<2>* d) { primvar.InterpolateFaceVarying(level, s, d, 0); }));
  }
  const size_t faces = size_t(refiner->GetLevel(kLevels).GetNumFaces());
  delete refiner;
  return faces;
}

void OpenSubdiv(benchmark::State& state, bool texCoords) {
  const GeometryData grid = Grid(texCoords, false);
  const std::vector<int> faceSizes(grid.indices.size() / 4, 4);
  const std::vector<int> indices(grid.indices.begin(), grid.indices.end());
  size_t quads = 0;
  for (auto _ : state) quads = OpenSubdivRefine(grid, faceSizes, indices, texCoords);
  state.counters["quads/s"] = benchmark::Counter(double(quads), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_PositionsOpenSubdiv(benchmark::State& state) { OpenSubdiv(state, false); }
void BM_TexturedOpenSubdiv(benchmark::State& state) { OpenSubdiv(state, true); }
BENCHMARK(BM_PositionsOpenSubdiv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TexturedOpenSubdiv)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
