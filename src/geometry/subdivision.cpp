// Catmull-Clark subdivision of a decoded mesh. Positions and blend weights are smoothed over
// the whole surface; normals, colours and texture coordinates live on face corners and are
// only interpolated inside each face, so attribute seams stay sharp.
#include <algorithm>
#include <bit>
#include <cstring>
#include <map>

#include "geometry/geometry_data.h"
#include "geometry/pan_exception.h"

using namespace geometry;

namespace {

// Position and blend weights: the part of a vertex that is smoothed across faces.
using Point = std::array<float, 6>;
// Normal, colour, texture coordinates: the part that belongs to one face corner.
using Attributes = std::array<float, 9>;
constexpr int kAlpha = 6;

struct Corner {
  Attributes attributes{};
  uint32_t point = 0;
  uint32_t edge = 0;  // edge from this corner to the next corner of its face
};

// Orders points by their bits with -0 folded into +0, so equal floats meet and any input,
// NaN included, keeps the map's order consistent.
struct PointLess {
  static uint32_t Key(float f) { return f == 0.0f ? 0u : std::bit_cast<uint32_t>(f); }
  bool operator()(const Point& a, const Point& b) const {
    for (size_t i = 0; i < a.size(); ++i) {
      const uint32_t x = Key(a[i]), y = Key(b[i]);
      if (x != y) return x < y;
    }
    return false;
  }
};

void Add(Point& sum, const Point& p) {
  for (size_t i = 0; i < sum.size(); ++i) sum[i] += p[i];
}

Point Scaled(const Point& p, float factor) {
  Point result;
  for (size_t i = 0; i < p.size(); ++i) result[i] = p[i] * factor;
  return result;
}

// The average of corner attributes; alpha is taken from the first corner as it stands.
Attributes AverageCorners(const Corner* const* corners, int count) {
  Attributes sum{};
  for (int c = 0; c < count; ++c)
    for (size_t i = 0; i < sum.size(); ++i) sum[i] += corners[c]->attributes[i];
  for (float& v : sum) v /= float(count);
  sum[kAlpha] = corners[0]->attributes[kAlpha];
  return sum;
}

// The mesh of one level: uniform faces of faceSize corners, stored corner after corner.
struct Mesh {
  int faceSize = 0;
  std::vector<Point> points;
  std::vector<Corner> corners;
  std::vector<std::array<uint32_t, 2>> edges;  // point indices, smaller first

  size_t FaceCount() const { return corners.size() / size_t(faceSize); }

  // Finds or creates the edge of every corner (to the next corner of its face).
  void LinkEdges() {
    std::map<uint64_t, uint32_t> lookup;
    edges.clear();
    const size_t s = size_t(faceSize);
    for (size_t first = 0; first < corners.size(); first += s) {
      for (size_t k = 0; k < s; ++k) {
        const uint32_t a = corners[first + k].point;
        const uint32_t b = corners[first + (k + 1) % s].point;
        const uint32_t lo = std::min(a, b), hi = std::max(a, b);
        const auto [it, inserted] = lookup.try_emplace((uint64_t{lo} << 32) | hi, uint32_t(edges.size()));
        if (inserted) edges.push_back({lo, hi});
        corners[first + k].edge = it->second;
      }
    }
  }

  // One level; the edges of the new quads are linked only when another level follows.
  void Refine(bool linkEdges) {
    const size_t s = size_t(faceSize);
    const size_t faceCount = FaceCount();
    const size_t pointCount = points.size();
    const size_t edgeCount = edges.size();

    // Face points and each face's average corner.
    std::vector<Point> facePoints(faceCount);
    std::vector<Attributes> faceCorners(faceCount);
    std::vector<const Corner*> ring(s);
    for (size_t f = 0; f < faceCount; ++f) {
      Point sum{};
      for (size_t k = 0; k < s; ++k) {
        ring[k] = &corners[f * s + k];
        Add(sum, points[ring[k]->point]);
      }
      facePoints[f] = Scaled(sum, 1.0f / float(s));
      faceCorners[f] = AverageCorners(ring.data(), int(s));
    }

    // Edge points: (a + b + the face points of every use) / (uses + 2); a border edge
    // thus gets (a + b + f) / 3.
    std::vector<Point> edgeSums(edgeCount, Point{});
    std::vector<uint32_t> edgeUses(edgeCount, 0);
    for (size_t f = 0; f < faceCount; ++f)
      for (size_t k = 0; k < s; ++k) {
        const uint32_t e = corners[f * s + k].edge;
        Add(edgeSums[e], facePoints[f]);
        ++edgeUses[e];
      }
    std::vector<Point> edgePoints(edgeCount);
    for (size_t e = 0; e < edgeCount; ++e) {
      Point sum = points[edges[e][0]];
      Add(sum, points[edges[e][1]]);
      Add(sum, edgeSums[e]);
      edgePoints[e] = Scaled(sum, 1.0f / float(edgeUses[e] + 2));
    }

    // Vertex points from the old positions: ((m - 3) P + F + (P + N)) / m, m = max(n, 4),
    // with F the average face point over the n face uses and N the average neighbour.
    std::vector<Point> faceSums(pointCount, Point{});
    std::vector<uint32_t> faceUses(pointCount, 0);
    for (size_t f = 0; f < faceCount; ++f)
      for (size_t k = 0; k < s; ++k) {
        const uint32_t p = corners[f * s + k].point;
        Add(faceSums[p], facePoints[f]);
        ++faceUses[p];
      }
    std::vector<Point> neighbourSums(pointCount, Point{});
    std::vector<uint32_t> neighbours(pointCount, 0);
    for (const auto& [a, b] : edges) {
      Add(neighbourSums[a], points[b]);
      ++neighbours[a];
      Add(neighbourSums[b], points[a]);
      ++neighbours[b];
    }

    std::vector<Point> next;
    next.reserve(pointCount + edgeCount + faceCount);
    for (size_t p = 0; p < pointCount; ++p) {
      const uint32_t n = faceUses[p];
      if (n == 0 || neighbours[p] == 0) {
        next.push_back(points[p]);
        continue;
      }
      const float m = float(std::max<uint32_t>(n, 4));
      const Point& old = points[p];
      Point moved;
      for (size_t i = 0; i < old.size(); ++i) {
        const float face = faceSums[p][i] / float(n);
        const float neighbour = neighbourSums[p][i] / float(neighbours[p]);
        moved[i] = ((m - 3.0f) * old[i] + face + (old[i] + neighbour)) / m;
      }
      next.push_back(moved);
    }
    next.insert(next.end(), edgePoints.begin(), edgePoints.end());
    next.insert(next.end(), facePoints.begin(), facePoints.end());

    // One quadrilateral per old corner: face point, edge point before the corner, the
    // corner, edge point after it.
    const uint32_t edgeBase = uint32_t(pointCount);
    const uint32_t faceBase = uint32_t(pointCount + edgeCount);
    std::vector<Corner> quads;
    quads.reserve(corners.size() * 4);
    for (size_t f = 0; f < faceCount; ++f) {
      for (size_t k = 0; k < s; ++k) {
        const Corner& previous = corners[f * s + (k + s - 1) % s];
        const Corner& current = corners[f * s + k];
        const Corner& following = corners[f * s + (k + 1) % s];
        const Corner* before[2] = {&previous, &current};
        const Corner* after[2] = {&current, &following};

        Corner c;
        c.point = faceBase + uint32_t(f);
        c.attributes = faceCorners[f];
        quads.push_back(c);
        c.point = edgeBase + previous.edge;
        c.attributes = AverageCorners(before, 2);
        quads.push_back(c);
        c.point = current.point;
        c.attributes = current.attributes;
        quads.push_back(c);
        c.point = edgeBase + current.edge;
        c.attributes = AverageCorners(after, 2);
        quads.push_back(c);
      }
    }

    points = std::move(next);
    corners = std::move(quads);
    faceSize = 4;
    if (linkEdges) LinkEdges();
  }
};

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

  const bool hasWeights = !g.weights.empty();
  const bool hasNormals = !g.normals.empty();
  const bool hasColours = !g.colours.empty();
  const bool hasTexCoords = !g.texCoords.empty();

  Mesh mesh;
  mesh.faceSize = g.faceSize;
  mesh.corners.resize(cornerCount);
  std::map<Point, uint32_t, PointLess> lookup;
  for (size_t i = 0; i < cornerCount; ++i) {
    const uint32_t v = g.indices.empty() ? uint32_t(i) : g.indices[i];
    Corner& corner = mesh.corners[i];
    Attributes& a = corner.attributes;
    if (hasNormals) std::copy(g.normals[v].begin(), g.normals[v].end(), a.begin());
    if (hasColours) std::copy(g.colours[v].begin(), g.colours[v].end(), a.begin() + 3);
    if (hasTexCoords) std::copy(g.texCoords[v].begin(), g.texCoords[v].end(), a.begin() + 7);

    Point point{};
    std::copy(g.positions[v].begin(), g.positions[v].end(), point.begin());
    if (hasWeights) std::copy(g.weights[v].begin(), g.weights[v].end(), point.begin() + 3);
    const auto [it, inserted] = lookup.try_emplace(point, uint32_t(mesh.points.size()));
    if (inserted) mesh.points.push_back(point);
    corner.point = it->second;
  }
  lookup.clear();
  mesh.LinkEdges();

  for (int i = 0; i < level; ++i) mesh.Refine(i + 1 < level);

  const size_t count = mesh.corners.size();
  g.faceSize = 4;
  g.indices.clear();
  g.positions.resize(count);
  if (hasWeights) g.weights.resize(count);
  if (hasNormals) g.normals.resize(count);
  if (hasColours) g.colours.resize(count);
  if (hasTexCoords) g.texCoords.resize(count);
  for (size_t i = 0; i < count; ++i) {
    const Corner& corner = mesh.corners[i];
    const Point& point = mesh.points[corner.point];
    const Attributes& a = corner.attributes;
    std::copy(point.begin(), point.begin() + 3, g.positions[i].begin());
    if (hasWeights) std::copy(point.begin() + 3, point.end(), g.weights[i].begin());
    if (hasNormals) std::copy(a.begin(), a.begin() + 3, g.normals[i].begin());
    if (hasColours) std::copy(a.begin() + 3, a.begin() + 7, g.colours[i].begin());
    if (hasTexCoords) std::copy(a.begin() + 7, a.end(), g.texCoords[i].begin());
  }
}
