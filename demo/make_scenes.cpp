// Writes the sample demo's 3D part as readable sources into one folder:
//
//   make_scenes OUT_DIR MODEL.obj
//
// the scene sources NAME.scn.scene.json, the mesh descriptions NAME.geo.mesh, scenes.json
// (scene parameters, full material records, projected lights, particle systems), the
// pictures the scenes use; and apart from them MODEL.obj, a Wavefront model (a torus knot)
// that the build brings in through `stagewright import` (as knot-0.geo), as it would a model
// from a modelling tool.
//
// Everything comes from formulas; the same bytes on every run. The player's space is
// left-handed with y up; the scenes stand on the plane y = 0 and their cameras look from
// about 10 units away (the near plane lies at 1 unit). All scenes last 8 s, four bars of
// the soundtrack at 120 beats a minute, so their keys can fall on the beats (every 500 ms).
#include <stb_image_write.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979;
constexpr int kLength = 8000;  // ms, every scene
constexpr int kBeat = 500;

std::filesystem::path gOut;

// ---- numbers as JSON text ----

std::string Num(double v) {
  if (std::fabs(v) < 5e-7) v = 0;
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", v);
  return text;
}
std::string Vec(double x, double y, double z) { return "[" + Num(x) + ", " + Num(y) + ", " + Num(z) + "]"; }

// A key list: {"time": t, "type": ..., "value": v} with v already written as JSON.
struct Keys {
  std::vector<std::string> items;
  Keys& Add(int time, const std::string& value, const char* type = "linear") {
    items.push_back("{\"time\": " + std::to_string(time) + ", \"type\": \"" + type + "\", \"value\": " + value + "}");
    return *this;
  }
  std::string Json() const {
    std::string s = "[";
    for (size_t i = 0; i < items.size(); ++i) s += (i ? ", " : "") + items[i];
    return s + "]";
  }
};

// Keys sampled from a function of the time every step ms over the scene, joined smoothly.
template <typename F>
std::string Sampled(int step, F f, const char* type = "hermite") {
  Keys k;
  for (int t = 0; t <= kLength; t += step) k.Add(t, f(t / 1000.0), type);
  return k.Json();
}

// A colour that jumps up on every beat and falls back over the beat.
std::string BeatPulse(double r, double g, double b, double low, double high) {
  Keys k;
  for (int t = 0; t < kLength; t += kBeat) {
    k.Add(t, Vec(r * high, g * high, b * high));
    k.Add(t + 350, Vec(r * low, g * low, b * low));
  }
  k.Add(kLength, Vec(r * high, g * high, b * high));
  return k.Json();
}

void WriteText(const std::string& name, const std::string& text) {
  std::ofstream(gOut / name, std::ios::binary) << text;
}

// ---- meshes ----

struct V3 {
  double x = 0, y = 0, z = 0;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(V3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
V3 Cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 Unit(V3 a) {
  const double l = std::sqrt(Dot(a, a));
  return l > 0 ? a * (1 / l) : V3{0, 1, 0};
}

struct Mesh {
  std::string name;
  int level = 0;
  std::vector<V3> p, n;
  std::vector<std::array<double, 2>> uv;
  std::vector<std::array<double, 3>> w;
  std::vector<std::array<int, 4>> faces;  // [3] < 0 for a triangle
  bool quads = false;

  int Vertex(V3 pos, V3 normal, double u, double v) {
    p.push_back(pos);
    n.push_back(Unit(normal));
    uv.push_back({u, v});
    return int(p.size()) - 1;
  }
  // Triangles wound clockwise seen from the side the normal faces (the player's front faces).
  void Tri(int a, int b, int c) { faces.push_back({a, b, c, -1}); }
  void Quad(int a, int b, int c, int d) {
    if (quads) {
      faces.push_back({a, b, c, d});
    } else {
      Tri(a, b, c);
      Tri(a, c, d);
    }
  }

  std::string Text() const {
    std::ostringstream s;
    s << "# made by demo/make_scenes\nname " << name << "\n";
    if (level) s << "level " << level << "\n";
    for (const V3& v : p) s << "vertex " << Num(v.x) << " " << Num(v.y) << " " << Num(v.z) << "\n";
    for (const V3& v : n) s << "normal " << Num(v.x) << " " << Num(v.y) << " " << Num(v.z) << "\n";
    for (const auto& t : uv) s << "uv " << Num(t[0]) << " " << Num(t[1]) << "\n";
    for (const auto& t : w) s << "weight " << Num(t[0]) << " " << Num(t[1]) << " " << Num(t[2]) << "\n";
    for (const auto& f : faces) {
      s << "face " << f[0] << " " << f[1] << " " << f[2];
      if (f[3] >= 0) s << " " << f[3];
      s << "\n";
    }
    return s.str();
  }
  // Smooth normals from the faces: a front face runs clockwise seen from the side it faces,
  // which in left-handed space makes (b - a) x (c - a) point out of it.
  void FaceNormals() {
    n.assign(p.size(), V3{});
    for (const auto& f : faces) {
      const int count = f[3] < 0 ? 3 : 4;
      for (int k = 0; k < count; ++k) {
        const int a = f[size_t(k)], b = f[size_t((k + 1) % count)], c = f[size_t((k + count - 1) % count)];
        n[size_t(a)] = n[size_t(a)] + Cross(p[size_t(b)] - p[size_t(a)], p[size_t(c)] - p[size_t(a)]);
      }
    }
    for (V3& v : n) v = Unit(v);
  }
  void Write() {
    FaceNormals();
    WriteText(name + ".mesh", Text());
  }
};

// A square grid on y = 0, size x size units, texture repeated `repeat` times across.
Mesh Floor(const std::string& name, double size, int cells, double repeat) {
  Mesh m;
  m.name = name;
  for (int j = 0; j <= cells; ++j)
    for (int i = 0; i <= cells; ++i) {
      const double u = double(i) / cells, v = double(j) / cells;
      m.Vertex({(u - 0.5) * size, 0, (0.5 - v) * size}, {0, 1, 0}, u * repeat, v * repeat);
    }
  for (int j = 0; j < cells; ++j)
    for (int i = 0; i < cells; ++i) {
      const int a = j * (cells + 1) + i;
      // Row j runs from far (+z) to near: a, a+1 along +x, then the next row nearer.
      m.Quad(a, a + 1, a + cells + 2, a + cells + 1);
    }
  return m;
}

// A surface of revolution or sweep: ring(i, j) gives the point of ring i at angle step j.
// Rings are closed in j; `seam` duplicates the first column so the texture wraps cleanly.
Mesh Sweep(const std::string& name, int rings, int sides, const std::function<V3(double, double)>& at,
           bool closedRings, bool seam, double repeatU, double repeatV) {
  Mesh m;
  m.name = name;
  const int columns = seam ? sides + 1 : sides;
  const int rows = closedRings ? rings : rings + 1;
  auto point = [&](int i, int j) { return at(double(i) / rings, double(j) / sides); };
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < columns; ++j) {
      const double e = 1e-3;
      const V3 du = point(i, j) - at(double(i) / rings + e, double(j) / sides);
      const V3 dv = at(double(i) / rings, double(j) / sides + e) - point(i, j);
      m.Vertex(point(i, j), Cross(dv, du), double(j) / sides * repeatU, double(i) / rings * repeatV);
    }
  for (int i = 0; i < rings; ++i) {
    if (!closedRings && i == rows - 1) break;
    for (int j = 0; j < sides; ++j) {
      const int i1 = (i + 1) % rows, j1 = seam ? j + 1 : (j + 1) % sides;
      m.Quad(i * columns + j, i * columns + j1, i1 * columns + j1, i1 * columns + j);
    }
  }
  return m;
}

// A closed quad mesh whose faces the player rounds off (Catmull-Clark, `level` times).
Mesh Torus(const std::string& name, double big, double small, int rings, int sides, int level) {
  Mesh m = Sweep(
      name, rings, sides,
      [&](double u, double v) {
        const double a = u * 2 * kPi, b = v * 2 * kPi;
        // A wavy tube: its thickness swells three times round the ring.
        const double r = small * (1 + 0.35 * std::cos(3 * a));
        return V3{(big + r * std::cos(b)) * std::cos(a), r * std::sin(b), (big + r * std::cos(b)) * std::sin(a)};
      },
      true, false, 1, 1);
  // Rebuilt as quads for the subdivision.
  Mesh q = m;
  q.faces.clear();
  q.quads = true;
  for (int i = 0; i < rings; ++i)
    for (int j = 0; j < sides; ++j) {
      const int i1 = (i + 1) % rings, j1 = (j + 1) % sides;
      q.Quad(i * sides + j, i * sides + j1, i1 * sides + j1, i1 * sides + j);
    }
  q.level = level;
  return q;
}

Mesh Sphere(const std::string& name, double radius, int rings, int sides) {
  return Sweep(
      name, rings, sides,
      [&](double u, double v) {
        const double th = u * kPi, ph = v * 2 * kPi;
        return V3{radius * std::sin(th) * std::cos(ph), radius * std::cos(th), radius * std::sin(th) * std::sin(ph)};
      },
      false, true, 2, 1);
}

// A box from -h to +h with each face textured once.
Mesh Box(const std::string& name, V3 h) {
  Mesh m;
  m.name = name;
  const V3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int a = 0; a < 3; ++a)
    for (int s : {-1, 1}) {
      const V3 n = axes[a] * s;
      const V3 t = axes[(a + 1) % 3], b = axes[(a + 2) % 3];
      auto corner = [&](double x, double y) {
        const V3 c = n + t * x + b * y;
        return V3{c.x * h.x, c.y * h.y, c.z * h.z};
      };
      const int i0 = m.Vertex(corner(-1, -1), n, 0, 1), i1 = m.Vertex(corner(1, -1), n, 1, 1);
      const int i2 = m.Vertex(corner(1, 1), n, 1, 0), i3 = m.Vertex(corner(-1, 1), n, 0, 0);
      // Clockwise seen from outside, as Tri wants: (i1 - i0) x (i2 - i0) = t x b = n for s = +1.
      if (s > 0)
        m.Quad(i0, i1, i2, i3);
      else
        m.Quad(i0, i3, i2, i1);
    }
  return m;
}

// A thin pane in the x-y plane, seen from both sides (its material culls nothing).
Mesh Pane(const std::string& name, double w, double h) {
  Mesh m;
  m.name = name;
  const int a = m.Vertex({-w / 2, 0, 0}, {0, 0, -1}, 0, 1), b = m.Vertex({w / 2, 0, 0}, {0, 0, -1}, 1, 1);
  const int c = m.Vertex({w / 2, h, 0}, {0, 0, -1}, 1, 0), d = m.Vertex({-w / 2, h, 0}, {0, 0, -1}, 0, 0);
  m.Quad(a, d, c, b);
  return m;
}

// A tapering tentacle along +y, `height` tall, bent by three bones at heights 0, h/3, 2h/3.
Mesh Tentacle(const std::string& name, double height, double radius) {
  const int rings = 18, sides = 10;
  Mesh m = Sweep(
      name, rings, sides,
      [&](double u, double v) {
        const double r = radius * (1 - 0.85 * u) + 0.02, a = -v * 2 * kPi;
        return V3{r * std::cos(a), u * height, r * std::sin(a)};
      },
      false, true, 1, 3);
  for (const V3& p : m.p) {
    const double t = p.y / height * 3;  // 0 to 3 along the bones
    std::array<double, 3> w{};
    for (int b = 0; b < 3; ++b) w[size_t(b)] = std::max(0.0, 1 - std::fabs(t - (b + 0.5)));
    const double sum = w[0] + w[1] + w[2];
    for (double& x : w) x /= sum;
    m.w.push_back(w);
  }
  return m;
}

// The (2, 3) torus knot as a tube: written as a Wavefront OBJ file for the import.
void WriteKnotObj(const std::filesystem::path& path) {
  const int rings = 160, sides = 12;
  auto centre = [](double t) {
    const double a = t * 2 * kPi;
    const double r = 1.0 + 0.45 * std::cos(3 * a);
    return V3{r * std::cos(2 * a), 0.45 * std::sin(3 * a), r * std::sin(2 * a)};
  };
  std::ostringstream s;
  s << "# A (2, 3) torus knot, made by demo/make_scenes\no knot\n";
  for (int i = 0; i < rings; ++i) {
    const double t = double(i) / rings;
    const V3 c = centre(t), tangent = Unit(centre(t + 1e-4) - c);
    const V3 side = Unit(Cross(tangent, {0, 1, 0})), up = Cross(side, tangent);
    for (int j = 0; j < sides; ++j) {
      const double a = double(j) / sides * 2 * kPi;
      const V3 n = side * std::cos(a) + up * std::sin(a);
      const V3 p = c + n * 0.22;
      s << "v " << Num(p.x) << " " << Num(p.y) << " " << Num(p.z) << "\n";
      s << "vn " << Num(n.x) << " " << Num(n.y) << " " << Num(n.z) << "\n";
    }
  }
  for (int i = 0; i <= rings; ++i)
    for (int j = 0; j <= sides; ++j) s << "vt " << Num(double(j) / sides) << " " << Num(double(i) / rings * 8) << "\n";
  // OBJ counts from 1 and winds faces counter-clockwise seen from outside.
  for (int i = 0; i < rings; ++i)
    for (int j = 0; j < sides; ++j) {
      const int i1 = (i + 1) % rings, j1 = (j + 1) % sides;
      const int v[4] = {i * sides + j + 1, i1 * sides + j + 1, i1 * sides + j1 + 1, i * sides + j1 + 1};
      const int t[4] = {i * (sides + 1) + j + 1, (i + 1) * (sides + 1) + j + 1, (i + 1) * (sides + 1) + j + 2,
                        i * (sides + 1) + j + 2};
      s << "f";
      for (int k = 0; k < 4; ++k) s << " " << v[k] << "/" << t[k] << "/" << v[k];
      s << "\n";
    }
  std::ofstream(path, std::ios::binary) << s.str();
}

// ---- pictures ----

struct Rgba {
  double r = 0, g = 0, b = 0, a = 1;
};

double Hash(int x, int y, int seed) {
  uint32_t h = uint32_t(x) * 0x8da6b343u ^ uint32_t(y) * 0xd8163841u ^ uint32_t(seed) * 0xcb1ab31fu;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return double(h & 0xFFFFFF) / double(0x1000000);
}
// Value noise that wraps every `period` cells, so tiled pictures have no seams.
double Noise(double x, double y, int period, int seed) {
  const int xi = int(std::floor(x)), yi = int(std::floor(y));
  const double fx = x - xi, fy = y - yi, sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
  auto h = [&](int i, int j) { return Hash(((i % period) + period) % period, ((j % period) + period) % period, seed); };
  const double a = h(xi, yi), b = h(xi + 1, yi), c = h(xi, yi + 1), d = h(xi + 1, yi + 1);
  return a + (b - a) * sx + (c - a) * sy + (a - b - c + d) * sx * sy;
}
double Fbm(double x, double y, int period, int seed) {
  double sum = 0, amp = 0.5;
  for (int i = 0; i < 5; ++i, x *= 2, y *= 2, period *= 2, amp *= 0.5) sum += amp * Noise(x, y, period, seed + i);
  return sum;
}
double Clamp01(double v) { return std::clamp(v, 0.0, 1.0); }
double Smooth(double e0, double e1, double x) {
  const double t = Clamp01((x - e0) / (e1 - e0));
  return t * t * (3 - 2 * t);
}

// A square picture from a function of u, v in [0, 1), two by two samples a pixel.
void Picture(const std::string& name, int size, bool alpha, const std::function<Rgba(double, double)>& f) {
  std::vector<uint8_t> bytes;
  const int channels = alpha ? 4 : 3;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      Rgba sum{0, 0, 0, 0};
      for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
          const Rgba c = f((x + 0.25 + 0.5 * i) / size, (y + 0.25 + 0.5 * j) / size);
          sum = {sum.r + c.r / 4, sum.g + c.g / 4, sum.b + c.b / 4, sum.a + c.a / 4};
        }
      for (double v : {sum.r, sum.g, sum.b}) bytes.push_back(uint8_t(Clamp01(v) * 255 + 0.5));
      if (alpha) bytes.push_back(uint8_t(Clamp01(sum.a) * 255 + 0.5));
    }
  stbi_write_png((gOut / name).c_str(), size, size, channels, bytes.data(), size * channels);
}

// Height of the floor tiles' relief: raised tiles with bevelled edges and a little grain.
double TileHeight(double u, double v) {
  const double fu = u * 4 - std::floor(u * 4), fv = v * 4 - std::floor(v * 4);
  const double edge = std::min({fu, 1 - fu, fv, 1 - fv});
  return Smooth(0.0, 0.06, edge) * 0.8 + 0.2 * Fbm(u * 16, v * 16, 16, 7);
}

void DrawPictures() {
  // Floor tiles: warm stone, every tile a little different, dark grout.
  Picture("tiles.png", 256, false, [](double u, double v) {
    const int tu = int(u * 4), tv = int(v * 4);
    const double shade = 0.75 + 0.25 * Hash(tu, tv, 3);
    const double grain = 0.8 + 0.4 * Fbm(u * 8, v * 8, 8, 11);
    const double h = TileHeight(u, v);
    const double lit = (0.35 + 0.65 * Smooth(0.1, 0.7, h)) * shade * grain;
    return Rgba{0.86 * lit, 0.74 * lit, 0.60 * lit, 1};
  });
  // The tiles' normal map (x, y, z in 0..1), from the height's slopes.
  Picture("bumps.png", 256, false, [](double u, double v) {
    const double e = 1.0 / 256, k = 0.08;
    const double dx = (TileHeight(u + e, v) - TileHeight(u - e, v)) / (2 * e) * k;
    const double dy = (TileHeight(u, v + e) - TileHeight(u, v - e)) / (2 * e) * k;
    const V3 n = Unit({-dx, -dy, 1});
    return Rgba{0.5 + 0.5 * n.x, 0.5 + 0.5 * n.y, 0.5 + 0.5 * n.z, 1};
  });
  // Marble for the sphere-mapped blob: veins of turquoise in pale stone.
  Picture("marble.png", 256, false, [](double u, double v) {
    const double t = std::sin((u * 6 + v * 3 + 4 * Fbm(u * 4, v * 4, 4, 21)) * kPi);
    const double vein = std::pow(1 - std::fabs(t), 8);
    const double glow = Smooth(0.9, 0.0, std::hypot(u - 0.35, v - 0.3));
    return Rgba{0.78 - 0.6 * vein + 0.2 * glow, 0.80 - 0.2 * vein + 0.2 * glow, 0.86 - 0.1 * vein + 0.15 * glow, 1};
  });
  // Rough stone for the pillars.
  Picture("stone.png", 128, false, [](double u, double v) {
    const double n = Fbm(u * 8, v * 8, 8, 31);
    const double band = 0.85 + 0.15 * std::sin(v * 2 * kPi * 6);
    return Rgba{(0.45 + 0.4 * n) * band, (0.42 + 0.38 * n) * band, (0.48 + 0.35 * n) * band, 1};
  });
  // Brushed gold for the environment-mapped knot.
  Picture("gold.png", 128, false, [](double u, double v) {
    const double s = 0.7 + 0.3 * Fbm(u * 2, v * 32, 2, 41);
    return Rgba{0.55 * s, 0.38 * s, 0.12 * s, 1};
  });
  // Checkered floor of the chrome room, blue and white.
  Picture("checker.png", 128, false, [](double u, double v) {
    const bool odd = (int(u * 2) + int(v * 2)) % 2 != 0;
    const double n = 0.9 + 0.1 * Fbm(u * 8, v * 8, 8, 51);
    return odd ? Rgba{0.16 * n, 0.22 * n, 0.42 * n, 1} : Rgba{0.85 * n, 0.86 * n, 0.9 * n, 1};
  });
  // Tinted glass with a bright rim.
  Picture("glass.png", 64, false, [](double u, double v) {
    const double rim = 1 - Smooth(0.0, 0.08, std::min({u, 1 - u, v, 1 - v}));
    return Rgba{0.3 + 0.7 * rim, 0.75 + 0.25 * rim, 0.9 + 0.1 * rim, 1};
  });
  // The projected lights' round spot: bright in the middle, soft at the cone's edge.
  Picture("spot.png", 128, false, [](double u, double v) {
    const double r = std::hypot(u - 0.5, v - 0.5) * 2;
    const double s = Smooth(1.0, 0.55, r);
    return Rgba{s, s * 0.95, s * 0.85, 1};
  });
  // The chrome room's lamp, which multiplies what it lights: full light in its pool, the
  // room around half as bright (and its shadows black).
  Picture("pool.png", 128, false, [](double u, double v) {
    const double r = std::hypot(u - 0.5, v - 0.5) * 2;
    const double s = 0.55 + 0.45 * Smooth(1.0, 0.4, r);
    return Rgba{s, s, s, 1};
  });
  // A projected pattern: a round window of stained-glass cells, sharp-edged.
  Picture("gobo.png", 256, false, [](double u, double v) {
    const double x = u - 0.5, y = v - 0.5, r = std::hypot(x, y) * 2;
    if (r > 0.95) return Rgba{0, 0, 0, 1};
    const double a = std::atan2(y, x) / (2 * kPi) + 0.5;
    const int ring = int(r * 4), sector = int(a * (6 + 6 * ring));
    const bool lead = std::fabs(r * 4 - std::round(r * 4)) < 0.06 ||
                      std::fabs(a * (6 + 6 * ring) - std::round(a * (6 + 6 * ring))) < 0.06 * (1 + ring);
    if (lead) return Rgba{0, 0, 0, 1};
    const double hue = Hash(ring, sector, 61);
    const Rgba colours[4] = {{0.6, 0.12, 0.1, 1}, {0.12, 0.3, 0.6, 1}, {0.6, 0.45, 0.1, 1}, {0.15, 0.55, 0.25, 1}};
    return colours[int(hue * 4)];
  });
  // A soft glow with alpha for sparks and the billboard.
  Picture("flare.png", 64, true, [](double u, double v) {
    const double r = std::hypot(u - 0.5, v - 0.5) * 2;
    const double core = std::exp(-r * r * 18), halo = std::pow(Clamp01(1 - r), 2);
    const double a = Clamp01(core + 0.6 * halo);
    return Rgba{1, 0.85 + 0.15 * core, 0.6 + 0.4 * core, a};
  });
  // The billboard's moon: a disc with a halo, alpha for its edge.
  Picture("moon.png", 128, true, [](double u, double v) {
    const double r = std::hypot(u - 0.5, v - 0.5) * 2;
    const double disc = Smooth(0.52, 0.48, r), halo = std::pow(Clamp01(1 - r), 3) * 0.7;
    const double crater = 0.85 + 0.15 * Fbm(u * 6, v * 6, 6, 71);
    return Rgba{disc * crater + halo * 0.6, disc * crater + halo * 0.7, disc * 0.95 * crater + halo, Clamp01(disc + halo)};
  });
  // The beam of the projected lights' volumetric material: bright at the lamp, fading out.
  Picture("volumetric.png", 64, false, [](double u, double v) {
    const double s = (1 - v) * Smooth(0.5, 0.0, std::fabs(u - 0.5));
    return Rgba{s, s, s * 0.9, 1};
  });
  // Water of the lake: dark blue ripples, mostly see-through to its mirror image.
  Picture("water.png", 128, false, [](double u, double v) {
    const double n = Fbm(u * 4, v * 4, 4, 81);
    const double ripple = 0.5 + 0.5 * std::sin((n * 6 + u * 2) * 2 * kPi);
    return Rgba{0.08 + 0.1 * ripple, 0.18 + 0.15 * ripple, 0.3 + 0.2 * ripple, 1};
  });
  // Skin of the tentacles: banded purple with light spots.
  Picture("skin.png", 128, false, [](double u, double v) {
    const double band = 0.5 + 0.5 * std::sin(v * 2 * kPi * 4);
    const double spot = Smooth(0.62, 0.72, Fbm(u * 8, v * 8, 8, 91));
    return Rgba{0.55 + 0.35 * band + 0.3 * spot, 0.2 + 0.2 * band + 0.5 * spot, 0.6 + 0.2 * band + 0.3 * spot, 1};
  });
}

// ---- scenes ----

// A material both as the scene file keeps it and as its full record in scenes.json.
struct Material {
  std::string name{}, texture1{}, texture2{}, texture3{}, vertexShader{};
  int type = 0, surface = 0, translucency = 0, base = 0;
  std::string ambient = "#FF808080", diffuse = "#FFFFFFFF", specular = "#FF000000", emissive = "#FF000000";
  double power = 0;
  double opacity = 1;
  std::string vsCtrl1 = "[]";

  std::string SceneJson() const {
    return "{\"name\": \"" + name + "\", \"diffuse\": \"#" + diffuse.substr(3) + "\", \"ambient\": \"#" +
           ambient.substr(3) + "\"" + (texture1.empty() ? "" : ", \"texture\": \"" + texture1 + "\"") +
           ", \"opacity\": " + Num(opacity) + "}";
  }
  std::string RecordJson() const {
    std::ostringstream s;
    s << "{\"orig_name\": \"" << name << "\", \"texture1\": \"" << texture1 << "\", \"texture2\": \"" << texture2
      << "\", \"texture3\": \"" << texture3 << "\", \"material_type\": " << type << ", \"surface_type\": " << surface
      << ", \"translucency_type\": " << translucency << ", \"translucency_base\": " << base << ", \"ambient\": \""
      << ambient << "\", \"diffuse\": \"" << diffuse << "\", \"specular\": \"" << specular << "\", \"emissive\": \""
      << emissive << "\", \"power\": " << Num(power) << ", \"pixel_shader\": \"\", \"vertex_shader\": \""
      << vertexShader << "\", \"texcoord1\": 0, \"texcoord2\": 0, \"texcoord3\": 0, \"ps_ctrl1\": [], \"ps_ctrl2\": [], "
      << "\"vs_ctrl1\": " << vsCtrl1 << ", \"vs_ctrl2\": []}";
    return s.str();
  }
};

struct SceneSource {
  std::string name;  // NAME.scn
  std::string bg = "#FF000000", fog = "#FF000000", ambient = "#FF202020";
  int fogPercentage = 100;
  std::vector<Material> materials;
  std::vector<std::string> objects;
  std::vector<std::string> mappedLights;  // records, in the order of the scene's mapped lights
  std::vector<std::string> particleSystems;

  void Object(const std::string& json) { objects.push_back(json); }

  void Write() const {
    std::string s = "{\n  \"length\": " + std::to_string(kLength) + ",\n  \"materials\": [\n";
    for (size_t i = 0; i < materials.size(); ++i) s += "    " + materials[i].SceneJson() + (i + 1 < materials.size() ? ",\n" : "\n");
    s += "  ],\n  \"objects\": [\n";
    for (size_t i = 0; i < objects.size(); ++i) s += "    " + objects[i] + (i + 1 < objects.size() ? ",\n" : "\n");
    s += "  ]\n}\n";
    WriteText(name + ".scene.json", s);
  }
  std::string PackJson() const {
    std::string s = "  \"" + name + "\": {\n    \"Params\": {\"filename\": \"" + name +
                    "\", \"fog_percentage\": " + std::to_string(fogPercentage) + ", \"bg_color\": \"" + bg +
                    "\", \"fog_color\": \"" + fog + "\", \"ambient_color\": \"" + ambient + "\"},\n    \"Materials\": {";
    for (size_t i = 0; i < materials.size(); ++i)
      s += std::string(i ? ",\n" : "\n") + "      \"" + materials[i].name + "\": " + materials[i].RecordJson();
    s += "\n    },\n    \"MappedLights\": [";
    for (size_t i = 0; i < mappedLights.size(); ++i) s += (i ? ", " : "") + mappedLights[i];
    s += "],\n    \"ParticleSystems\": [";
    for (size_t i = 0; i < particleSystems.size(); ++i) s += (i ? ", " : "") + particleSystems[i];
    return s + "]\n  }";
  }
};

std::string MappedLightRecord(const std::string& texture, double angle, int lightType, int blending) {
  return "{\"texture\": \"" + texture + "\", \"angle\": " + Num(angle) + ", \"light_type\": " +
         std::to_string(lightType) + ", \"blending_type\": " + std::to_string(blending) + "}";
}

// A rotation about y by `turns` whole turns over the scene, linear.
std::string Spin(double x, double y, double z) {
  return Keys().Add(0, Vec(0, 0, 0)).Add(kLength, Vec(x * 2 * kPi, y * 2 * kPi, z * 2 * kPi)).Json();
}

// The hall: a rounded marble blob (a wavy torus subdivided by the player) and the imported
// knot, wavering through a vertex shader on the beat, stand on a bump-mapped tiled floor among
// stone pillars. An orange omni light circles them, a lamp overhead throws its round spot
// and, through a depth shadow map, the shadows of everything onto the floor; fog swallows the
// far pillars while the camera circles.
SceneSource Hall() {
  SceneSource s;
  s.name = "hall.scn";
  s.bg = "#FF0B0F1C";
  s.fog = "#FF0B0F1C";
  s.ambient = "#FF303038";
  s.fogPercentage = 55;
  Material floor{.name = "tiles", .texture1 = "tiles.png", .texture2 = "bumps.png", .type = 4};
  floor.diffuse = "#FFFFFFFF";
  Material marble{.name = "marble", .texture1 = "marble.png", .type = 2};
  marble.ambient = "#FFFFFFFF";
  marble.emissive = "#FF404040";
  marble.specular = "#FFFFFFFF";
  marble.power = 24;
  Material stone{.name = "stone", .texture1 = "stone.png"};
  stone.diffuse = "#FFE0D8D0";
  Material pulse{.name = "pulse", .texture1 = "gold.png", .vertexShader = "pulse.vso"};
  pulse.ambient = "#FF402810";
  pulse.diffuse = "#FFFFD080";
  pulse.power = 1;
  {
    Keys k;  // the knot swells on every beat and settles over the beat
    for (int t = 0; t < kLength; t += kBeat) k.Add(t, "0.16").Add(t + 300, "0");
    pulse.vsCtrl1 = k.Add(kLength, "0.16").Json();
  }
  s.materials = {floor, marble, stone, pulse};

  s.Object(R"({"kind": "group", "name": "rig", "rotation": )" + Spin(0, 0.25, 0) + "}");
  s.Object(R"({"kind": "camera", "name": "eye", "parent": "rig", "target": "aim", "fov": 0.85, "far": 70, "position": )" +
           Sampled(1000, [](double t) { return Vec(0, 3.0 + 1.2 * std::sin(t / 8 * kPi), -9 + 1.5 * t / 8); }) + "}");
  s.Object(R"({"kind": "group", "name": "aim", "position": [0, 1.6, 0]})");
  s.Object(R"({"kind": "mesh", "name": "floor", "material": "tiles", "geometry": "floor.geo", "flags": 1})");
  s.Object(R"({"kind": "mesh", "name": "blob", "material": "marble", "geometry": "blob.geo", "flags": 2, "position": [0, 2.0, 0], "euler_order": 0, "rotation": )" +
           Spin(0.5, 1, 0.25) + "}");
  s.Object(R"({"kind": "mesh", "name": "knot", "material": "pulse", "geometry": "knot-0.geo", "flags": 2, "position": [3.2, 1.3, 2.5], "rotation": )" +
           Spin(0, -1, 0) + "}");
  for (int i = 0; i < 8; ++i) {
    const double a = (i + 0.5) / 8 * 2 * kPi;
    s.Object(R"({"kind": "mesh", "name": "pillar)" + std::to_string(i) +
             R"(", "material": "stone", "geometry": "pillar.geo", "flags": 2, "position": )" +
             Vec(15 * std::cos(a), 2.5, 15 * std::sin(a)) + "}");
  }
  s.Object(R"({"kind": "group", "name": "orbit", "position": [0, 0, 0], "rotation": )" + Spin(0, -1, 0) + "}");
  s.Object(R"({"kind": "omni", "name": "glow", "parent": "orbit", "position": [5, 3, 0], "colour": [1, 0.55, 0.2], "colour_controller": )" +
           BeatPulse(1, 0.55, 0.2, 0.7, 1.4) + "}");
  s.Object(R"({"kind": "mapped", "name": "lamp", "target": "aim", "cone": 1.0, "colour": [1, 1, 1], "position": )" +
           Sampled(2000, [](double t) { return Vec(3 * std::sin(t / 8 * 2 * kPi), 11, -3 * std::cos(t / 8 * 2 * kPi)); }) + "}");
  s.mappedLights = {MappedLightRecord("spot.png", 1.0, 2, 0)};
  return s;
}

// The chrome room: a mirror ball reflects the room through the environment cube map, the
// imported knot turns in gold with the room's reflection added, and three tinted glass panes
// circle them. A cyan spot light sweeps across, flaring on every beat; a lamp multiplies the
// room with its pool of light and darkens the shadows of the objects flagged as casters (a
// colour shadow map, so the glass, flagged as neither, casts none); a stained-glass window
// pattern turns on everything from the side.
SceneSource Chrome() {
  SceneSource s;
  s.name = "chrome.scn";
  s.bg = "#FF151020";
  s.ambient = "#FF404050";
  Material floor{.name = "checker", .texture1 = "checker.png"};
  Material chrome{.name = "chrome", .type = 6};
  Material gold{.name = "gold", .texture1 = "gold.png", .type = 7};
  gold.specular = "#FFFFE0A0";
  gold.power = 30;
  Material glass{.name = "glass", .texture1 = "glass.png", .surface = 2, .translucency = 2, .base = 2};
  glass.opacity = 0.45;
  glass.ambient = "#FFFFFFFF";
  Material stone{.name = "stone", .texture1 = "stone.png"};
  s.materials = {floor, chrome, gold, glass, stone};

  s.Object(R"({"kind": "camera", "name": "eye", "target": "aim", "fov": 0.8, "far": 80, "position": )" +
           Sampled(1000, [](double t) {
             const double a = -0.6 + 0.9 * t / 8;
             return Vec(10 * std::sin(a), 2.6 + 2.0 * (1 - t / 8), -10 * std::cos(a));
           }) + "}");
  s.Object(R"({"kind": "group", "name": "aim", "position": [0, 1.8, 0]})");
  s.Object(R"({"kind": "mesh", "name": "floor", "material": "checker", "geometry": "floor.geo", "flags": 1})");
  s.Object(R"({"kind": "mesh", "name": "ball", "material": "chrome", "geometry": "ball.geo", "flags": 2, "position": [0, 2.0, 0]})");
  s.Object(R"({"kind": "mesh", "name": "knot", "material": "gold", "geometry": "knot-0.geo", "flags": 2, "position": [-3.6, 1.6, 1.0], "rotation": )" +
           Spin(0.25, 1, 0) + "}");
  s.Object(R"({"kind": "group", "name": "carousel", "position": [0, 0.4, 0], "rotation": )" + Spin(0, 0.5, 0) + "}");
  for (int i = 0; i < 3; ++i) {
    const double a = i / 3.0 * 2 * kPi;
    s.Object(R"({"kind": "mesh", "name": "pane)" + std::to_string(i) +
             R"(", "parent": "carousel", "material": "glass", "geometry": "pane.geo", "flags": 0, "position": )" +
             Vec(4.2 * std::cos(a), 0, 4.2 * std::sin(a)) + R"(, "rotation": )" + Vec(0, -a + kPi / 2, 0) + "}");
  }
  for (int i = 0; i < 6; ++i) {
    const double a = (i + 0.5) / 6 * 2 * kPi;
    s.Object(R"({"kind": "mesh", "name": "pillar)" + std::to_string(i) +
             R"(", "material": "stone", "geometry": "pillar.geo", "flags": 2, "position": )" +
             Vec(13 * std::cos(a), 2.5, 13 * std::sin(a)) + "}");
  }
  s.Object(R"({"kind": "group", "name": "sweep", "position": )" +
           Sampled(1000, [](double t) { return Vec(5 * std::sin(t / 8 * 4 * kPi), 0, 3 * std::cos(t / 8 * 2 * kPi)); }) + "}");
  s.Object(R"({"kind": "spot", "name": "beam", "target": "sweep", "theta": 0.35, "phi": 0.7, "position": [0, 9, -6], "colour": [0.3, 0.9, 1.2], "colour_controller": )" +
           BeatPulse(0.3, 0.9, 1.2, 0.6, 1.2) + "}");
  s.Object(R"({"kind": "omni", "name": "fill", "position": [-4, 6, -6], "colour": [0.75, 0.6, 0.7]})");
  s.Object(R"({"kind": "mapped", "name": "lamp", "target": "aim", "cone": 1.3, "colour": [1, 1, 1], "position": [4, 10, -3]})");
  s.Object(R"({"kind": "mapped", "name": "gobo", "target": "aim", "cone": 0.45, "colour": [1, 1, 1], "roll": )" +
           Keys().Add(0, "0").Add(kLength, Num(kPi)).Json() + R"(, "position": [-9, 7, -4]})");
  s.mappedLights = {MappedLightRecord("pool.png", 1.3, 1, 3), MappedLightRecord("gobo.png", 0.45, 0, 0)};
  return s;
}

// The lake at night: a fountain of sparks rises, falls under gravity and is swept round by
// a turning wind; three skinned tentacles sway around it; a moon hangs as a billboard, a cold
// directional light and a warm omni at the fountain light them. The water is see-through,
// so the show draws the scene mirrored in it first. Fog on the far shore.
SceneSource Lake() {
  SceneSource s;
  s.name = "lake.scn";
  s.bg = "#FF0A1024";
  s.fog = "#FF0A1024";
  s.ambient = "#FF283040";
  s.fogPercentage = 60;
  Material water{.name = "water", .texture1 = "water.png", .translucency = 2, .base = 2};
  water.opacity = 0.55;
  Material skin{.name = "skin", .texture1 = "skin.png"};
  skin.specular = "#FFFFFFFF";
  skin.power = 12;
  Material spark{.name = "spark", .texture1 = "flare.png", .type = 10, .translucency = 1, .base = 1};
  Material moon{.name = "moon", .texture1 = "moon.png", .type = 1, .translucency = 2, .base = 1};
  Material stone{.name = "stone", .texture1 = "stone.png"};
  s.materials = {water, skin, spark, moon, stone};

  s.Object(R"({"kind": "camera", "name": "eye", "target": "aim", "fov": 0.85, "far": 90, "position": )" +
           Sampled(1000, [](double t) {
             const double a = 0.5 - 0.7 * t / 8;
             return Vec(13 * std::sin(a), 3.5 + 1.5 * t / 8, -13 * std::cos(a));
           }) + "}");
  s.Object(R"({"kind": "camera", "name": "close", "target": "aim", "fov": 0.75, "far": 90, "position": )" +
           Sampled(1000, [](double t) {
             const double a = 2.2 + 0.9 * t / 8;
             return Vec(8.5 * std::sin(a), 1.8 + 0.8 * std::sin(t / 8 * kPi), -8.5 * std::cos(a));
           }) + "}");
  s.Object(R"({"kind": "group", "name": "aim", "position": [0, 2.6, 0]})");
  s.Object(R"({"kind": "mesh", "name": "water", "material": "water", "geometry": "lake.geo", "flags": 1})");
  s.Object(R"({"kind": "mesh", "name": "basin", "material": "stone", "geometry": "basin.geo", "position": [0, 0.35, 0]})");
  // Tentacles: three bones each, every bone a group turned a little more on the beat.
  for (int i = 0; i < 3; ++i) {
    const double a = i / 3.0 * 2 * kPi + 0.5;
    const std::string n = std::to_string(i);
    const V3 base{4.2 * std::cos(a), 0, 4.2 * std::sin(a)};
    for (int b = 0; b < 3; ++b) {
      const std::string bone = "t" + n + "b" + std::to_string(b);
      const std::string parent = b == 0 ? "" : R"(, "parent": "t)" + n + "b" + std::to_string(b - 1) + "\"";
      const V3 at = b == 0 ? base : V3{0, 1.6, 0};
      const double phase = i * 1.3 + b * 0.8;
      s.Object(R"({"kind": "group", "name": ")" + bone + "\"" + parent + R"(, "position": )" + Vec(at.x, at.y, at.z) +
               R"(, "euler_order": 0, "rotation": )" + Sampled(500, [&](double t) {
                 const double sway = 0.6 * std::sin(t * kPi + phase);
                 return Vec(0.25 * std::cos(t * kPi * 0.5 + phase), b == 0 ? t / 8 * 2 * kPi * (i % 2 ? 1 : -1) : 0, sway);
               }) + "}");
    }
    // The bind pose: each bone's offset takes the tentacle from its rest place into bone space.
    std::string bones = "[";
    for (int b = 0; b < 3; ++b)
      bones += std::string(b ? ", " : "") + R"({"object": "t)" + n + "b" + std::to_string(b) + R"(", "translation": )" +
               Vec(0, -1.6 * b, 0) + R"(, "axis": [0, 1, 0], "angle": 0, "scale": [1, 1, 1]})";
    s.Object(R"({"kind": "skinned", "name": "tentacle)" + n +
             R"(", "material": "skin", "geometry": "tentacle.geo", "flags": 2, "bones": )" + bones + "]}");
  }
  s.Object(R"({"kind": "billboard", "name": "moon", "material": "moon", "width": 16, "height": 16, "position": [-14, 15, 40]})");
  // The fountain: particles start up along "jet" and are pulled down by "gravity", pushed
  // round by "wind" (turned by its group) and thrown up by "lift", whose push falls off with
// the square of the distance from the nozzle.
  s.Object(R"({"kind": "group", "name": "nozzle", "position": [0, 1.0, 0]})");
  s.Object(R"({"kind": "force", "name": "jet", "parent": "nozzle", "falloff": 0, "position": [0, 0.4, 0]})");
  s.Object(R"({"kind": "force", "name": "gravity", "falloff": 0, "position": [0, -5, 0]})");
  s.Object(R"({"kind": "group", "name": "turn", "rotation": )" + Spin(0, 1, 0) + "}");
  s.Object(R"({"kind": "force", "name": "wind", "parent": "turn", "falloff": 0, "position": [2.5, 0, 0]})");
  s.Object(R"({"kind": "force", "name": "lift", "parent": "nozzle", "falloff": 1, "position": [0, 7, 0]})");
  s.Object(R"({"kind": "particles", "name": "fountain", "parent": "nozzle", "material": "spark", "links": ["jet", "gravity", "wind", "lift"]})");
  s.particleSystems = {
      R"({"initial_size": 0.22, "final_size": 0.05, "max_particles": 600, "birth_rate": 220, "generator_shape": 0, )"
      R"("generator_size": 0.3, "min_lifetime": 1400, "max_lifetime": 2200, "fading_time": 600, "brown": 3, )"
      R"("min_f_influence": 0.8, "max_f_influence": 1.2, "rotation": 90})"};
  s.Object(R"({"kind": "directional", "name": "moonlight", "target": "aim", "colour": [0.45, 0.55, 0.9], "position": [-14, 15, 40]})");
  s.Object(R"({"kind": "omni", "name": "fire", "parent": "nozzle", "position": [0, 2, 0], "colour": [1, 0.6, 0.3], "colour_controller": )" +
           BeatPulse(1, 0.6, 0.3, 0.6, 1.3) + "}");
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_scenes OUT_DIR MODEL.obj\n");
    return 2;
  }
  gOut = argv[1];
  std::error_code error;
  std::filesystem::create_directories(gOut, error);

  DrawPictures();
  WriteKnotObj(argv[2]);
  Floor("floor.geo", 40, 16, 10).Write();
  Floor("lake.geo", 80, 8, 8).Write();
  Torus("blob.geo", 1.5, 0.6, 12, 6, 2).Write();
  Sphere("ball.geo", 1.6, 24, 32).Write();
  Box("pillar.geo", {0.5, 2.5, 0.5}).Write();
  Box("basin.geo", {0.6, 0.35, 0.6}).Write();
  Pane("pane.geo", 2.2, 2.6).Write();
  Tentacle("tentacle.geo", 4.8, 0.45).Write();

  const SceneSource scenes[] = {Hall(), Chrome(), Lake()};
  std::string pack = "{\n";
  for (size_t i = 0; i < std::size(scenes); ++i) {
    scenes[i].Write();
    pack += scenes[i].PackJson() + (i + 1 < std::size(scenes) ? ",\n" : "\n");
  }
  WriteText("scenes.json", pack + "}\n");
  return 0;
}
