// Catmull-Clark subdivision of a decoded mesh. Positions and blend weights are smoothed over
// the whole surface; normals, colours and texture coordinates live on face corners and are
// only interpolated inside each face, so attribute seams stay sharp.
//
// The mesh is held as flat arrays (a point and an edge index per corner, the corners'
// attributes packed in a layout that holds what the geometry carries) and every level is a
// few linear passes, sums accumulated in a fixed order: face order for face points, edge
// order for neighbours. That order is part of the result: with it the floats come out bit
// for bit the same whatever the layout, so the code can be specialised on the attributes
// without changing what it computes.
#include <algorithm>
#include <array>
#include <bit>
#include <utility>

#include "geometry/geometry_data.h"
#include "geometry/pan_exception.h"

using namespace geometry;

namespace {

using Edge = std::array<uint32_t, 2>;  // point indices, smaller first

// Welding compares the bits with -0 folded into +0, so equal floats meet and any input, NaN
// included, welds consistently.
uint32_t WeldKey(float f) { return f == 0.0f ? 0u : std::bit_cast<uint32_t>(f); }

// The next corner of corner c in a mesh of uniform faces of size s.
size_t NextCorner(size_t c, size_t s) { return (c + 1) % s == 0 ? c + 1 - s : c + 1; }

// Finds or creates the edge from every corner to the next corner of its face, numbered in
// order of first appearance. A bucket per smaller point holds the larger points seen with
// it; buckets are sized by a counting pass, so no search goes beyond a point's own edges.
class EdgeLinker {
 public:
  void Link(const std::vector<uint32_t>& cornerPoint, size_t faceSize, size_t pointCount,
            std::vector<uint32_t>& cornerEdge, std::vector<Edge>& edges) {
    const size_t n = cornerPoint.size();
    ends_.resize(n);
    start_.assign(pointCount + 1, 0);
    for (size_t c = 0; c < n; ++c) {
      const uint32_t a = cornerPoint[c], b = cornerPoint[NextCorner(c, faceSize)];
      ends_[c] = {std::min(a, b), std::max(a, b)};
      ++start_[ends_[c][0] + 1];
    }
    for (size_t p = 0; p < pointCount; ++p) start_[p + 1] += start_[p];
    fill_.assign(start_.begin(), start_.end() - 1);
    bucket_.resize(n);

    edges.clear();
    cornerEdge.resize(n);
    for (size_t c = 0; c < n; ++c) {
      const auto [lo, hi] = ends_[c];
      const uint32_t first = start_[lo], end = fill_[lo];
      uint32_t j = first;
      while (j < end && bucket_[j][0] != hi) ++j;
      if (j == end) {
        bucket_[j] = {hi, uint32_t(edges.size())};
        ++fill_[lo];
        edges.push_back({lo, hi});
      }
      cornerEdge[c] = bucket_[j][1];
    }
  }

 private:
  std::vector<Edge> ends_;
  std::vector<uint32_t> start_, fill_;
  std::vector<std::array<uint32_t, 2>> bucket_;  // larger point, edge index
};

// N floats of an array from position From, and the other way round; element by element, as
// a copy call would cost more than the few floats it moves.
template <size_t N, size_t From, typename Array>
std::array<float, N> Slice(const Array& a) {
  std::array<float, N> part;
  for (size_t i = 0; i < N; ++i) part[i] = a[From + i];
  return part;
}
template <size_t At, typename Array, size_t N>
void Put(Array& a, const std::array<float, N>& part) {
  for (size_t i = 0; i < N; ++i) a[At + i] = part[i];
}

// Every level turns each corner of a face into a quadrilateral of four corners, in this
// order: the face point, the edge point before the corner, the corner, the edge point after
// it. visit(f, first, k, previous, q) is called for corner k of face f, whose corners start
// at first, with previous the index of the corner before it within the face and q the first
// of its four new corners.
template <typename Visit>
void ForEachQuad(size_t cornerCount, size_t faceSize, Visit visit) {
  const size_t s = faceSize;
  for (size_t f = 0, first = 0; first < cornerCount; ++f, first += s)
    for (size_t k = 0; k < s; ++k) visit(f, first, k, (k + s - 1) % s, (first + k) * 4);
}

// The smoothed part of the mesh: points (position, then blend weights when the geometry has
// them), the point and the edge of every corner, the edges.
template <int P>
class SmoothMesh {
 public:
  using Point = std::array<float, P>;

  // Welds the corners into points: equal position and weights are one point, numbered in
  // order of first appearance. The distinct vertices are sorted by their welding keys (no
  // input can make that slower than n log n), so each vertex is compared, not each corner.
  void Build(const GeometryData& g, size_t cornerCount) {
    faceSize_ = size_t(g.faceSize);
    constexpr uint32_t kUnseen = ~0u;
    std::vector<uint32_t> vertexPoint(g.positions.size(), kUnseen);
    std::vector<uint32_t> vertices;  // distinct vertices in order of first appearance
    cornerPoint_.resize(cornerCount);
    for (size_t i = 0; i < cornerCount; ++i) {
      const uint32_t v = g.indices.empty() ? uint32_t(i) : g.indices[i];
      if (vertexPoint[v] == kUnseen) {
        vertexPoint[v] = uint32_t(vertices.size());
        vertices.push_back(v);
      }
      cornerPoint_[i] = vertexPoint[v];  // for now the vertex's rank in vertices
    }

    std::vector<Point> candidates(vertices.size());
    std::vector<std::array<uint32_t, P>> keys(vertices.size());
    for (size_t r = 0; r < vertices.size(); ++r) {
      Put<0>(candidates[r], g.positions[vertices[r]]);
      if constexpr (P == 6) Put<3>(candidates[r], g.weights[vertices[r]]);
      for (int k = 0; k < P; ++k) keys[r][k] = WeldKey(candidates[r][k]);
    }
    auto same = [&](uint32_t a, uint32_t b) {
      for (int k = 0; k < P; ++k)
        if (keys[a][k] != keys[b][k]) return false;
      return true;
    };
    std::vector<uint32_t> byKey(vertices.size());
    for (size_t r = 0; r < byKey.size(); ++r) byKey[r] = uint32_t(r);
    std::sort(byKey.begin(), byKey.end(), [&](uint32_t a, uint32_t b) {
      for (int k = 0; k < P; ++k)
        if (keys[a][k] != keys[b][k]) return keys[a][k] < keys[b][k];
      return a < b;
    });
    // Each vertex welds to the first-appearing vertex of its key, which opens the point.
    std::vector<uint32_t> first(vertices.size());
    for (size_t i = 0; i < byKey.size(); ++i)
      first[byKey[i]] = i > 0 && same(byKey[i], byKey[i - 1]) ? first[byKey[i - 1]] : byKey[i];
    std::vector<uint32_t> rankPoint(vertices.size());
    points_.clear();
    for (size_t r = 0; r < vertices.size(); ++r) {
      if (first[r] == r) {
        rankPoint[r] = uint32_t(points_.size());
        points_.push_back(candidates[r]);
      } else {
        rankPoint[r] = rankPoint[first[r]];
      }
    }
    for (uint32_t& point : cornerPoint_) point = rankPoint[point];
    linker_.Link(cornerPoint_, faceSize_, points_.size(), cornerEdge_, edges_);
  }

  // The next level's points into next_: the moved old points, one per edge, one per face.
  void ComputePoints() {
    const size_t s = faceSize_;
    const size_t faceCount = cornerPoint_.size() / s;
    const size_t pointCount = points_.size();
    const size_t edgeCount = edges_.size();
    next_.assign(pointCount + edgeCount + faceCount, Point{});
    Point* const moved = next_.data();  // first the sums of each point's face points
    Point* const edgePoints = moved + pointCount;  // first the sums of each edge's face points
    Point* const facePoints = edgePoints + edgeCount;
    faceUses_.assign(pointCount, 0);
    edgeUses_.assign(edgeCount, 0);

    // Face points, and their sums over each edge's and each point's uses, in face order.
    const float faceScale = 1.0f / float(s);
    for (size_t f = 0; f < faceCount; ++f) {
      const size_t first = f * s;
      Point sum{};
      for (size_t k = 0; k < s; ++k) Add(sum, points_[cornerPoint_[first + k]]);
      Point& face = facePoints[f];
      for (int i = 0; i < P; ++i) face[i] = sum[i] * faceScale;
      for (size_t k = 0; k < s; ++k) {
        const uint32_t e = cornerEdge_[first + k], p = cornerPoint_[first + k];
        Add(edgePoints[e], face);
        ++edgeUses_[e];
        Add(moved[p], face);
        ++faceUses_[p];
      }
    }

    // Edge points: (a + b + the face points of every use) / (uses + 2); a border edge thus
    // gets (a + b + f) / 3. The neighbours of each point are summed in edge order.
    neighbourSums_.assign(pointCount, Point{});
    neighbours_.assign(pointCount, 0);
    for (size_t e = 0; e < edgeCount; ++e) {
      const auto [a, b] = edges_[e];
      const Point& pa = points_[a];
      const Point& pb = points_[b];
      const float scale = 1.0f / float(edgeUses_[e] + 2);
      Point& edge = edgePoints[e];
      for (int i = 0; i < P; ++i) edge[i] = ((pa[i] + pb[i]) + edge[i]) * scale;
      Add(neighbourSums_[a], pb);
      ++neighbours_[a];
      Add(neighbourSums_[b], pa);
      ++neighbours_[b];
    }

    // Vertex points from the old positions: ((m - 3) P + F + (P + N)) / m, m = max(n, 4),
    // with F the average face point over the n face uses and N the average neighbour.
    for (size_t p = 0; p < pointCount; ++p) {
      const uint32_t n = faceUses_[p];
      const Point& old = points_[p];
      if (n == 0 || neighbours_[p] == 0) {
        moved[p] = old;
        continue;
      }
      const float m = float(std::max<uint32_t>(n, 4));
      const float faces = float(n), neighbours = float(neighbours_[p]);
      for (int i = 0; i < P; ++i) {
        const float face = moved[p][i] / faces;
        const float neighbour = neighbourSums_[p][i] / neighbours;
        moved[p][i] = ((m - 3.0f) * old[i] + face + (old[i] + neighbour)) / m;
      }
    }
  }

  // After ComputePoints: the quads' points become the mesh, its edges linked.
  void Advance() {
    nextCornerPoint_.resize(cornerPoint_.size() * 4);
    ForQuadPoints([this](size_t q, uint32_t point) { nextCornerPoint_[q] = point; });
    points_.swap(next_);
    cornerPoint_.swap(nextCornerPoint_);
    faceSize_ = 4;
    linker_.Link(cornerPoint_, faceSize_, points_.size(), cornerEdge_, edges_);
  }

  // After ComputePoints: positions and weights of the quads, one per quad corner.
  void Write(GeometryData& g) {
    const size_t count = cornerPoint_.size() * 4;
    std::vector<Float3> positions(count), weights(P == 6 ? count : 0);
    ForQuadPoints([&](size_t q, uint32_t point) {
      positions[q] = Slice<3, 0>(next_[point]);
      if constexpr (P == 6) weights[q] = Slice<3, 3>(next_[point]);
    });
    g.positions = std::move(positions);
    g.weights = std::move(weights);
  }

  size_t FaceSize() const { return faceSize_; }

 private:
  static void Add(Point& sum, const Point& p) {
    for (int i = 0; i < P; ++i) sum[i] += p[i];
  }

  // emit(q, point) for every new corner q, with its index into next_.
  template <typename Emit>
  void ForQuadPoints(Emit emit) {
    const uint32_t edgeBase = uint32_t(points_.size());
    const uint32_t faceBase = uint32_t(points_.size() + edges_.size());
    ForEachQuad(cornerPoint_.size(), faceSize_, [&](size_t f, size_t first, size_t k, size_t previous, size_t q) {
      emit(q, faceBase + uint32_t(f));
      emit(q + 1, edgeBase + cornerEdge_[first + previous]);
      emit(q + 2, cornerPoint_[first + k]);
      emit(q + 3, edgeBase + cornerEdge_[first + k]);
    });
  }

  size_t faceSize_ = 0;
  std::vector<Point> points_, next_;
  std::vector<uint32_t> cornerPoint_, cornerEdge_, nextCornerPoint_;
  std::vector<Edge> edges_;
  std::vector<Point> neighbourSums_;
  std::vector<uint32_t> faceUses_, edgeUses_, neighbours_;
  EdgeLinker linker_;
};

// The slots of the corner attributes, packed in this order. A geometry is subdivided in the
// smallest of three layouts that holds what it carries; the slots of attributes it lacks stay
// 0 and are not written out, which changes none of the others (each float is computed on its
// own).
template <bool Normals, bool Colours>
struct Layout {
  static constexpr bool kNormals = Normals, kColours = Colours;
  static constexpr int kColour = Normals ? 3 : 0;
  static constexpr int kTexCoord = kColour + (Colours ? 4 : 0);
  static constexpr int kSize = kTexCoord + 2;
};

// The part of the mesh that belongs to face corners: normal, colour, texture coordinates.
template <typename L>
class CornerAttributes {
  using Attributes = std::array<float, L::kSize>;

  // The average of corner attributes; alpha is taken from the first corner as it stands.
  template <size_t N>
  static Attributes Average(const std::array<const Attributes*, N>& corners, size_t count) {
    Attributes sum{};
    for (size_t c = 0; c < count; ++c)
      for (int i = 0; i < L::kSize; ++i) sum[i] += (*corners[c])[i];
    for (int i = 0; i < L::kSize; ++i) sum[i] /= float(count);
    if constexpr (L::kColours) sum[L::kColour + 3] = (*corners[0])[L::kColour + 3];
    return sum;
  }

 public:
  void Build(const GeometryData& g, size_t cornerCount) {
    normals_ = !g.normals.empty();
    colours_ = !g.colours.empty();
    texCoords_ = !g.texCoords.empty();
    corners_.resize(cornerCount);
    for (size_t i = 0; i < cornerCount; ++i) {
      const uint32_t v = g.indices.empty() ? uint32_t(i) : g.indices[i];
      Attributes a{};
      if constexpr (L::kNormals)
        if (normals_) Put<0>(a, g.normals[v]);
      if constexpr (L::kColours)
        if (colours_) Put<L::kColour>(a, g.colours[v]);
      if (texCoords_) Put<L::kTexCoord>(a, g.texCoords[v]);
      corners_[i] = a;
    }
  }

  // The attributes of the quads: the face's average corner, the average of the two corners
  // of the edge before, the corner's own, the average of the two corners of the edge after.
  void Advance(size_t faceSize) {
    next_.resize(corners_.size() * 4);
    ForQuadAttributes(faceSize, [this](size_t q, const Attributes& a) { next_[q] = a; });
    corners_.swap(next_);
  }

  void Write(GeometryData& g, size_t faceSize) {
    const size_t count = corners_.size() * 4;
    std::vector<Float3> normals;
    std::vector<Float4> colours;
    std::vector<Float2> texCoords;
    if (normals_) normals.resize(count);
    if (colours_) colours.resize(count);
    if (texCoords_) texCoords.resize(count);
    ForQuadAttributes(faceSize, [&](size_t q, const Attributes& a) {
      if constexpr (L::kNormals)
        if (normals_) normals[q] = Slice<3, 0>(a);
      if constexpr (L::kColours)
        if (colours_) colours[q] = Slice<4, L::kColour>(a);
      if (texCoords_) texCoords[q] = Slice<2, L::kTexCoord>(a);
    });
    g.normals = std::move(normals);
    g.colours = std::move(colours);
    g.texCoords = std::move(texCoords);
  }

 private:
  template <typename Emit>
  void ForQuadAttributes(size_t faceSize, Emit emit) {
    std::array<Attributes, 4> edgeAverage{};  // of corners k and k + 1
    Attributes faceAverage{};
    ForEachQuad(corners_.size(), faceSize, [&](size_t, size_t first, size_t k, size_t previous, size_t q) {
      if (k == 0) {
        std::array<const Attributes*, 4> ring{};
        for (size_t j = 0; j < faceSize; ++j) ring[j] = &corners_[first + j];
        faceAverage = Average(ring, faceSize);
        for (size_t j = 0; j < faceSize; ++j)
          edgeAverage[j] = Average(std::array<const Attributes*, 2>{ring[j], ring[(j + 1) % faceSize]}, 2);
      }
      emit(q, faceAverage);
      emit(q + 1, edgeAverage[previous]);
      emit(q + 2, corners_[first + k]);
      emit(q + 3, edgeAverage[k]);
    });
  }

  bool normals_ = false, colours_ = false, texCoords_ = false;
  std::vector<Attributes> corners_, next_;
};

// A geometry with positions alone.
struct NoAttributes {
  void Build(const GeometryData&, size_t) {}
  void Advance(size_t) {}
  void Write(GeometryData&, size_t) {}
};

template <int P, typename Attributes>
void Subdivide(GeometryData& g, size_t cornerCount, int level) {
  SmoothMesh<P> mesh;
  Attributes attributes;
  mesh.Build(g, cornerCount);
  attributes.Build(g, cornerCount);
  for (int i = 0; i < level; ++i) {
    mesh.ComputePoints();
    const size_t faceSize = mesh.FaceSize();
    if (i + 1 < level) {
      mesh.Advance();
      attributes.Advance(faceSize);
    } else {
      mesh.Write(g);
      attributes.Write(g, faceSize);
      g.faceSize = 4;
      g.indices.clear();
    }
  }
}

template <typename Attributes>
void SubdivideWith(GeometryData& g, size_t cornerCount, int level) {
  if (g.weights.empty())
    Subdivide<3, Attributes>(g, cornerCount, level);
  else
    Subdivide<6, Attributes>(g, cornerCount, level);
}

}  // namespace

void SubdivideGeometry(GeometryData& g, int level) {
  if (!ValidateGeometry(g)) throw PanException(kDamagedGeometry);
  if (level == 0) return;
  if (level < 0 || level > 10) throw PanException(kInvalidSubdivisionLevel);

  const size_t s = size_t(g.faceSize);
  const size_t cornerCount = g.indices.empty() ? g.positions.size() / s * s : g.indices.size();
  // Every level turns each corner into a quadrilateral of four corners.
  uint64_t resultVertices = cornerCount;
  for (int i = 0; i < level && resultVertices <= kMaxSubdividedVertices; ++i) resultVertices *= 4;
  if (resultVertices > kMaxSubdividedVertices) throw PanException(kInvalidSubdivisionLevel);

  if (!g.colours.empty())
    SubdivideWith<CornerAttributes<Layout<true, true>>>(g, cornerCount, level);
  else if (!g.normals.empty())
    SubdivideWith<CornerAttributes<Layout<true, false>>>(g, cornerCount, level);
  else if (!g.texCoords.empty())
    SubdivideWith<CornerAttributes<Layout<false, false>>>(g, cornerCount, level);
  else
    SubdivideWith<NoAttributes>(g, cornerCount, level);
}
