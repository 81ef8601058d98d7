// Draws every picture of the sample demo and writes them as PNG files into one folder:
//
//   make_textures OUT_DIR
//
// The show plays in a 16:9 letterbox and stretches each full-screen picture over it, while
// the player rounds texture sizes up to powers of two; so the pictures are 1024 x 512 (or
// 512 x 256) and drawn in display space (x from 0 to 16/9, y from 0 to 1, y down), where a
// circle comes out round on screen. Everything comes from simple formulas, a hash for
// randomness and the small bitmap font below: the output is the same on every run.
#include <stb_image_write.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr float kPi = 3.14159265f;
constexpr float kAspect = 16.0f / 9.0f;

struct Rgba {
  float r = 0, g = 0, b = 0, a = 1;
};

Rgba Mix(Rgba x, Rgba y, float t) {
  return {x.r + (y.r - x.r) * t, x.g + (y.g - x.g) * t, x.b + (y.b - x.b) * t, x.a + (y.a - x.a) * t};
}
Rgba Hex(uint32_t rgb) { return {float(rgb >> 16 & 255) / 255, float(rgb >> 8 & 255) / 255, float(rgb & 255) / 255, 1}; }
Rgba Scale(Rgba c, float s) { return {c.r * s, c.g * s, c.b * s, c.a}; }
Rgba Add(Rgba x, Rgba y, float s) { return {x.r + y.r * s, x.g + y.g * s, x.b + y.b * s, x.a}; }
float Smooth(float e0, float e1, float x) {
  const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3 - 2 * t);
}

// Integer hash to [0, 1): the only source of randomness, so every run draws the same.
float Hash(int x, int y, int seed) {
  uint32_t h = uint32_t(x) * 0x8da6b343u ^ uint32_t(y) * 0xd8163841u ^ uint32_t(seed) * 0xcb1ab31fu;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return float(h & 0xFFFFFF) / float(0x1000000);
}

// Smooth value noise and a few octaves of it.
float ValueNoise(float x, float y, int seed) {
  const int xi = int(std::floor(x)), yi = int(std::floor(y));
  const float fx = x - float(xi), fy = y - float(yi);
  const float sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
  const float a = Hash(xi, yi, seed), b = Hash(xi + 1, yi, seed);
  const float c = Hash(xi, yi + 1, seed), d = Hash(xi + 1, yi + 1, seed);
  return a + (b - a) * sx + (c - a) * sy + (a - b - c + d) * sx * sy;
}
float Fbm(float x, float y, int seed, int octaves) {
  float sum = 0, amp = 0.5f;
  for (int i = 0; i < octaves; ++i, x *= 2.03f, y *= 2.03f, amp *= 0.5f) sum += amp * ValueNoise(x, y, seed + i);
  return sum;
}

class Picture {
 public:
  Picture(int w, int h) : w_(w), h_(h), px_(size_t(w) * h) {}
  int Width() const { return w_; }
  int Height() const { return h_; }
  Rgba& At(int x, int y) { return px_[size_t(y) * w_ + x]; }
  const Rgba& At(int x, int y) const { return px_[size_t(y) * w_ + x]; }

  // Fills every pixel from a function of display-space coordinates, averaged over
  // samples x samples points per pixel for smooth edges.
  void Shade(const std::function<Rgba(float, float)>& f, int samples = 3) {
    for (int y = 0; y < h_; ++y)
      for (int x = 0; x < w_; ++x) {
        Rgba sum{0, 0, 0, 0};
        for (int j = 0; j < samples; ++j)
          for (int i = 0; i < samples; ++i) {
            const float u = (float(x) + (float(i) + 0.5f) / float(samples)) / float(w_);
            const float v = (float(y) + (float(j) + 0.5f) / float(samples)) / float(h_);
            const Rgba c = f(u * kAspect, v);
            sum = {sum.r + c.r, sum.g + c.g, sum.b + c.b, sum.a + c.a};
          }
        const float n = float(samples * samples);
        At(x, y) = {sum.r / n, sum.g / n, sum.b / n, sum.a / n};
      }
  }

  bool Write(const std::filesystem::path& path, bool alpha) const {
    const int channels = alpha ? 4 : 3;
    std::vector<uint8_t> bytes;
    bytes.reserve(px_.size() * channels);
    for (const Rgba& p : px_) {
      for (float v : {p.r, p.g, p.b}) bytes.push_back(uint8_t(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f));
      if (alpha) bytes.push_back(uint8_t(std::clamp(p.a, 0.0f, 1.0f) * 255.0f + 0.5f));
    }
    return stbi_write_png(path.c_str(), w_, h_, channels, bytes.data(), w_ * channels) != 0;
  }

 private:
  int w_, h_;
  std::vector<Rgba> px_;
};

// A one-channel map (coverage, glow) at a picture's resolution.
struct Map {
  int w, h;
  std::vector<float> v;
  Map(int w_, int h_) : w(w_), h(h_), v(size_t(w_) * h_) {}
  float& At(int x, int y) { return v[size_t(y) * w + x]; }
  float At(int x, int y) const { return v[size_t(y) * w + x]; }
};

// Three box blurs of radius r pixels in each direction: close to a Gaussian.
Map Blurred(const Map& in, int rx, int ry) {
  Map a = in, b = in;
  for (int pass = 0; pass < 3; ++pass) {
    for (int y = 0; y < a.h; ++y) {
      float sum = 0;
      for (int x = -rx; x <= rx; ++x) sum += a.At(std::clamp(x, 0, a.w - 1), y);
      for (int x = 0; x < a.w; ++x) {
        b.At(x, y) = sum / float(2 * rx + 1);
        sum += a.At(std::min(x + rx + 1, a.w - 1), y) - a.At(std::max(x - rx, 0), y);
      }
    }
    for (int x = 0; x < a.w; ++x) {
      float sum = 0;
      for (int y = -ry; y <= ry; ++y) sum += b.At(x, std::clamp(y, 0, a.h - 1));
      for (int y = 0; y < a.h; ++y) {
        a.At(x, y) = sum / float(2 * ry + 1);
        sum += b.At(x, std::min(y + ry + 1, a.h - 1)) - b.At(x, std::max(y - ry, 0));
      }
    }
  }
  return a;
}

// ---- The bitmap font: 5 x 7 cells per character, one string per row, '#' set. ----

struct Glyph {
  char c;
  std::array<const char*, 7> rows;
};

const Glyph kFont[] = {
    {'A', {" ### ", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"}},
    {'B', {"#### ", "#   #", "#   #", "#### ", "#   #", "#   #", "#### "}},
    {'C', {" ####", "#    ", "#    ", "#    ", "#    ", "#    ", " ####"}},
    {'D', {"#### ", "#   #", "#   #", "#   #", "#   #", "#   #", "#### "}},
    {'E', {"#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#####"}},
    {'F', {"#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#    "}},
    {'G', {" ####", "#    ", "#    ", "#  ##", "#   #", "#   #", " ####"}},
    {'H', {"#   #", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"}},
    {'I', {"#####", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "#####"}},
    {'J', {"    #", "    #", "    #", "    #", "#   #", "#   #", " ### "}},
    {'K', {"#   #", "#  # ", "# #  ", "##   ", "# #  ", "#  # ", "#   #"}},
    {'L', {"#    ", "#    ", "#    ", "#    ", "#    ", "#    ", "#####"}},
    {'M', {"#   #", "## ##", "# # #", "# # #", "#   #", "#   #", "#   #"}},
    {'N', {"#   #", "##  #", "# # #", "#  ##", "#   #", "#   #", "#   #"}},
    {'O', {" ### ", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "}},
    {'P', {"#### ", "#   #", "#   #", "#### ", "#    ", "#    ", "#    "}},
    {'Q', {" ### ", "#   #", "#   #", "#   #", "# # #", "#  # ", " ## #"}},
    {'R', {"#### ", "#   #", "#   #", "#### ", "# #  ", "#  # ", "#   #"}},
    {'S', {" ####", "#    ", "#    ", " ### ", "    #", "    #", "#### "}},
    {'T', {"#####", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  "}},
    {'U', {"#   #", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "}},
    {'V', {"#   #", "#   #", "#   #", "#   #", "#   #", " # # ", "  #  "}},
    {'W', {"#   #", "#   #", "#   #", "# # #", "# # #", "## ##", "#   #"}},
    {'X', {"#   #", "#   #", " # # ", "  #  ", " # # ", "#   #", "#   #"}},
    {'Y', {"#   #", "#   #", " # # ", "  #  ", "  #  ", "  #  ", "  #  "}},
    {'Z', {"#####", "    #", "   # ", "  #  ", " #   ", "#    ", "#####"}},
    {'0', {" ### ", "#   #", "#  ##", "# # #", "##  #", "#   #", " ### "}},
    {'1', {"  #  ", " ##  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "}},
    {'2', {" ### ", "#   #", "    #", "   # ", "  #  ", " #   ", "#####"}},
    {'3', {"#### ", "    #", "    #", " ### ", "    #", "    #", "#### "}},
    {'4', {"   # ", "  ## ", " # # ", "#  # ", "#####", "   # ", "   # "}},
    {'5', {"#####", "#    ", "#### ", "    #", "    #", "#   #", " ### "}},
    {'6', {" ### ", "#    ", "#    ", "#### ", "#   #", "#   #", " ### "}},
    {'7', {"#####", "    #", "   # ", "  #  ", "  #  ", "  #  ", "  #  "}},
    {'8', {" ### ", "#   #", "#   #", " ### ", "#   #", "#   #", " ### "}},
    {'9', {" ### ", "#   #", "#   #", " ####", "    #", "    #", " ### "}},
    {'.', {"     ", "     ", "     ", "     ", "     ", "     ", "  #  "}},
    {',', {"     ", "     ", "     ", "     ", "     ", "  #  ", " #   "}},
    {'!', {"  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "     ", "  #  "}},
    {'-', {"     ", "     ", "     ", " ### ", "     ", "     ", "     "}},
    {':', {"     ", "  #  ", "     ", "     ", "     ", "  #  ", "     "}},
    {'/', {"    #", "    #", "   # ", "  #  ", " #   ", "#    ", "#    "}},
    {'&', {" ##  ", "#  # ", "#  # ", " ##  ", "# # #", "#  # ", " ## #"}},
    {'+', {"     ", "  #  ", "  #  ", "#####", "  #  ", "  #  ", "     "}},
    {' ', {"     ", "     ", "     ", "     ", "     ", "     ", "     "}},
};

const Glyph& FindGlyph(char c) {
  for (const Glyph& g : kFont)
    if (g.c == c) return g;
  return kFont[sizeof kFont / sizeof kFont[0] - 1];
}

// Whether font cell (col, row) of the text is set; columns run over the whole line, six
// per character (five and a gap).
bool CellSet(const std::string& text, int col, int row) {
  if (row < 0 || row >= 7 || col < 0) return false;
  const size_t index = size_t(col / 6);
  const int x = col % 6;
  if (index >= text.size() || x == 5) return false;
  return FindGlyph(text[index]).rows[size_t(row)][x] == '#';
}

// A line of text laid out in display space: centred on (cx, cy), each font cell size high
// and wide; cells drawn as slightly rounded squares.
struct TextLine {
  std::string text;
  float cx, cy, size;
  float Width() const { return (float(text.size()) * 6 - 1) * size; }
  // Coverage in [0, 1] at a display-space point (one sample).
  float Coverage(float X, float Y, float round = 0.12f) const {
    const float left = cx - Width() / 2, top = cy - 3.5f * size;
    const float fx = (X - left) / size, fy = (Y - top) / size;
    const int col = int(std::floor(fx)), row = int(std::floor(fy));
    if (fx < 0 || fy < 0 || !CellSet(text, col, row)) return 0;
    // Round only the corners that have no set neighbour, so strokes stay joined.
    const float lx = fx - float(col), ly = fy - float(row);
    const bool left_open = !CellSet(text, col - 1, row), right_open = !CellSet(text, col + 1, row);
    const bool up_open = !CellSet(text, col, row - 1), down_open = !CellSet(text, col, row + 1);
    const float ex = lx < 0.5f ? (left_open ? round - lx : -1) : (right_open ? lx - (1 - round) : -1);
    const float ey = ly < 0.5f ? (up_open ? round - ly : -1) : (down_open ? ly - (1 - round) : -1);
    if (ex > 0 && ey > 0 && ex * ex + ey * ey > round * round) return 0;
    return 1;
  }
};

// Coverage of several lines rendered into a map of w x h pixels (supersampled).
Map TextMap(const std::vector<TextLine>& lines, int w, int h, int samples = 4) {
  Map m(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float sum = 0;
      for (int j = 0; j < samples; ++j)
        for (int i = 0; i < samples; ++i) {
          const float X = (float(x) + (float(i) + 0.5f) / float(samples)) / float(w) * kAspect;
          const float Y = (float(y) + (float(j) + 0.5f) / float(samples)) / float(h);
          for (const TextLine& line : lines)
            if (line.Coverage(X, Y) > 0) {
              sum += 1;
              break;
            }
        }
      m.At(x, y) = sum / float(samples * samples);
    }
  return m;
}

// ---- The pictures ----

// Sunset over a neon grid: sky gradient with stars, a striped sun, hills and a floor grid
// that runs to a vanishing point under the sun. Opaque.
Picture Horizon() {
  constexpr float kHorizon = 0.64f, kSunX = kAspect / 2, kSunY = 0.47f, kSunR = 0.24f;
  Picture p(1024, 512);
  p.Shade([&](float X, float Y) {
    if (Y < kHorizon) {
      // Sky: deep violet at the top, magenta, then orange at the horizon.
      const float t = Y / kHorizon;
      Rgba c = t < 0.55f ? Mix(Hex(0x0a0522), Hex(0x3b0f5c), t / 0.55f)
                         : Mix(Hex(0x3b0f5c), Hex(0xe2417a), (t - 0.55f) / 0.45f);
      c = Mix(c, Hex(0xff9a4a), Smooth(0.85f, 1.0f, t) * 0.7f);
      // Stars, fainter towards the horizon.
      const int sx = int(X * 260), sy = int(Y * 146);
      const float h = Hash(sx, sy, 7);
      if (h > 0.985f) {
        const float ox = X * 260 - float(sx) - 0.5f, oy = Y * 146 - float(sy) - 0.5f;
        const float star = std::max(0.0f, 1 - std::sqrt(ox * ox + oy * oy) * 3.2f) * (1 - t) * (h - 0.985f) / 0.015f;
        c = Add(c, Hex(0xfff4e0), star * 1.6f);
      }
      // The sun, with horizontal gaps that widen towards its foot.
      const float dx = X - kSunX, dy = Y - kSunY, d = std::sqrt(dx * dx + dy * dy);
      c = Add(c, Hex(0xff4f8b), 0.35f * std::exp(-std::pow(std::max(0.0f, d - kSunR) / 0.09f, 2.0f)));
      if (d < kSunR) {
        const float s = (Y - (kSunY - kSunR)) / (2 * kSunR);
        Rgba sun = Mix(Hex(0xffe66b), Hex(0xff3d8b), Smooth(0.1f, 0.95f, s));
        const float stripe = std::fmod((Y - kSunY) * 40.0f + 10.0f, 1.0f);
        const float gap = std::clamp((s - 0.5f) * 1.1f, 0.0f, 0.6f);
        if (s > 0.5f && stripe < gap) sun = c;
        c = sun;
      }
      // Two ranges of hills in front of the sun.
      const float far = kHorizon - 0.07f * Fbm(X * 3.0f, 0.5f, 21, 5) - 0.015f;
      const float near = kHorizon - 0.05f * Fbm(X * 4.5f + 9, 1.5f, 33, 5) + 0.01f;
      if (Y > far) c = Mix(Hex(0x2a0b45), Hex(0x4a1656), (Y - far) / 0.08f * 0.6f);
      if (Y > near) c = Mix(Hex(0x14051f), Hex(0x220833), (Y - near) / 0.05f);
      return c;
    }
    // Floor: perspective grid lines, fading into haze at the horizon.
    const float depth = 0.09f / (Y - kHorizon + 0.0001f);
    const float gx = (X - kSunX) * depth * 6.0f;
    const float gz = depth * 5.0f;
    const float fx = std::abs(gx - std::round(gx)), fz = std::abs(gz - std::round(gz));
    // Line width in grid units grows with depth, so lines stay about a pixel wide.
    const float wx = 0.015f * depth * 6.0f + 0.02f, wz = 0.012f * depth * depth * 5.0f / 0.09f + 0.02f;
    const float line = std::max(1 - Smooth(0, wx, fx), 1 - Smooth(0, std::min(wz, 0.5f), fz));
    const float haze = Smooth(0.0f, 0.12f, Y - kHorizon);
    Rgba c = Mix(Hex(0x3a0c4a), Hex(0x0d0218), Smooth(0, 0.3f, Y - kHorizon));
    c = Add(c, Mix(Hex(0xff5ad0), Hex(0x3ee8ff), haze), line * (0.35f + 0.65f * haze));
    c = Mix(Hex(0xe2417a), c, Smooth(0.0f, 0.05f, Y - kHorizon) * 0.8f + 0.2f);
    return c;
  });
  return p;
}

// A tiling plasma: sums of waves whose frequencies are whole numbers per picture, so the
// edges meet, coloured by a cyclic palette of the show's colours. Opaque.
Picture Plasma() {
  Picture p(512, 512);
  for (int y = 0; y < 512; ++y)
    for (int x = 0; x < 512; ++x) {
      const float u = float(x) / 512 * 2 * kPi, v = float(y) / 512 * 2 * kPi;
      float s = std::sin(2 * u + 1.0f) + std::sin(3 * v + 0.3f) + std::sin(2 * u + 3 * v) +
                std::sin(5 * u - 2 * v + 2.0f) * 0.6f + std::sin(u + 4 * v + std::sin(3 * u)) * 0.8f;
      static const Rgba kCycle[] = {Hex(0x1a0638), Hex(0x8a1a9a), Hex(0xff4f8b), Hex(0xffb347),
                                    Hex(0xfff0a0), Hex(0x3ee8ff), Hex(0x2050c0)};
      constexpr int n = 7;
      const float f = std::fmod(s * 0.32f + 10.0f, 1.0f) * n;
      const int i = int(f);
      const Rgba c = Mix(kCycle[i % n], kCycle[(i + 1) % n], Smooth(0, 1, f - float(i)));
      p.At(x, y) = c;
    }
  return p;
}

// A checkered tunnel seen end-on: rings and spokes around the centre, dark in the depth.
Picture Tunnel() {
  Picture p(1024, 512);
  p.Shade([](float X, float Y) {
    const float dx = X - kAspect / 2, dy = Y - 0.5f;
    const float r = std::sqrt(dx * dx + dy * dy) + 1e-4f;
    const float angle = std::atan2(dy, dx) / (2 * kPi) * 16;
    const float depth = 0.35f / r;
    const int ring = int(std::floor(depth * 5));
    const bool check = (int(std::floor(angle + depth * 0.6f)) + ring) % 2 == 0;
    Rgba c = check ? Hex(0x18c8c0) : Hex(0x0c2a5a);
    if (ring % 5 == 0) c = check ? Hex(0xffc84a) : Hex(0x5a1a4a);
    const float shade = std::clamp(r * 2.8f, 0.0f, 1.0f);
    c = Scale(c, shade * shade);
    return Add(c, Hex(0xff6ad5), 0.25f * std::exp(-r * r * 60));
  });
  return p;
}

// Copper bars: shiny horizontal bands of colour on a dark ground. Opaque.
Picture Bars() {
  const Rgba colours[] = {Hex(0xff3060), Hex(0xffa020), Hex(0xf0f040), Hex(0x40e070),
                          Hex(0x30c0ff), Hex(0x6050ff), Hex(0xd040ff)};
  Picture p(1024, 512);
  p.Shade(
      [&](float X, float Y) {
        Rgba c = Mix(Hex(0x05020e), Hex(0x10061e), Y);
        for (int i = 0; i < 7; ++i) {
          const float centre = 0.1f + 0.8f * float(i) / 6 + 0.03f * std::sin(X * 3 + float(i));
          const float d = std::abs(Y - centre) / 0.045f;
          if (d < 1) {
            const float shine = std::pow(std::cos(d * kPi / 2), 1.5f);
            c = Mix(c, Add(Scale(colours[i], shine), Hex(0xffffff), std::pow(shine, 12.0f) * 0.7f), Smooth(1, 0.85f, d));
          }
        }
        return c;
      },
      2);
  return p;
}

// The title: "CORVALITH" in the bitmap font, chrome-filled, with a dark rim and a glow.
// Transparent around the letters; the alpha also serves as a stencil mask, where a high
// threshold keeps the letters' cores and a low one the glow around them.
Picture Logo() {
  constexpr int w = 1024, h = 512;
  const TextLine title{"CORVALITH", kAspect / 2, 0.46f, 0.029f};
  const TextLine sub{"SAMPLE DEMO", kAspect / 2, 0.66f, 0.0085f};
  const Map letters = TextMap({title}, w, h);
  const Map small = TextMap({sub}, w, h);
  const Map rim = Blurred(letters, 3, 3);
  const Map glow = Blurred(letters, 18, 14);
  Picture p(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const float Y = (float(y) + 0.5f) / float(h);
      // Chrome: light sky above a hard dark band, then warm light from below.
      const float t = (Y - (title.cy - 3.5f * title.size)) / (7 * title.size);
      Rgba chrome = t < 0.5f ? Mix(Hex(0xf4f8ff), Hex(0x7fa8e0), t * 2) : Mix(Hex(0x3a1850), Hex(0xffb0e0), (t - 0.5f) * 2);
      if (std::abs(t - 0.5f) < 0.03f) chrome = Hex(0xffffff);
      const float core = letters.At(x, y), edge = std::min(1.0f, rim.At(x, y) * 2.2f);
      Rgba c = Mix(Hex(0x1a0630), chrome, core);
      const float glowA = std::min(1.0f, glow.At(x, y) * 1.4f);
      c = Mix(Mix(Hex(0xff4fd0), c, edge), c, core);
      float a = std::max({core, edge, glowA * 0.55f});
      const float s = small.At(x, y);
      c = Mix(c, Hex(0x9ef6ff), s);
      a = std::max(a, s);
      c.a = a;
      p.At(x, y) = c;
    }
  return p;
}

// Text cards: white letters on black, opaque, for the blurred and added credits.
Picture Card(const std::vector<TextLine>& lines) {
  const Map m = TextMap(lines, 1024, 512);
  const Map halo = Blurred(m, 4, 4);
  Picture p(1024, 512);
  for (int y = 0; y < 512; ++y)
    for (int x = 0; x < 1024; ++x) {
      const float v = std::max(m.At(x, y), halo.At(x, y) * 0.5f);
      p.At(x, y) = Mix(Hex(0x000000), Mix(Hex(0xa0c8ff), Hex(0xffffff), m.At(x, y)), v);
    }
  return p;
}

// Film grain: grey noise with a few dust specks; every pixel independent, so it tiles.
Picture Grain() {
  Picture p(256, 256);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) {
      float v = 0.5f + (Hash(x, y, 3) + Hash(x, y, 4) - 1.0f) * 0.5f;
      if (Hash(x / 2, y / 2, 5) > 0.997f) v = 1;
      p.At(x, y) = {v, v, v, 1};
    }
  return p;
}

// Stencil masks: only the alpha matters. An iris whose alpha falls from the centre
// outwards with a scalloped rim; a threshold of 1 keeps nothing, lowering it opens it.
Picture Iris() {
  Picture p(512, 256);
  p.Shade([](float X, float Y) {
    const float dx = X - kAspect / 2, dy = Y - 0.5f;
    float r = std::sqrt(dx * dx + dy * dy);
    r *= 1 + 0.05f * std::sin(std::atan2(dy, dx) * 9);
    return Rgba{1, 1, 1, std::clamp(0.98f - r / 1.1f, 0.0f, 1.0f)};
  });
  return p;
}

// A dissolve: square cells whose alpha rises from right to left with some scatter, so a
// falling threshold lets them in from the left, a few at a time.
Picture Dissolve() {
  Picture p(512, 256);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 512; ++x) {
      const int cx = x / 16, cy = y / 16;
      const float along = 1 - (float(cx) + 0.5f) / 32;
      const float a = 0.03f + 0.94f * std::clamp(along * 0.75f + Hash(cx, cy, 11) * 0.25f, 0.0f, 1.0f);
      p.At(x, y) = {1, 1, 1, a};
    }
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_textures OUT_DIR\n");
    return 2;
  }
  const std::filesystem::path out = argv[1];
  std::error_code error;
  std::filesystem::create_directories(out, error);
  struct Output {
    const char* name;
    std::function<Picture()> draw;
    bool alpha;
  };
  const Output outputs[] = {
      {"horizon.png", Horizon, false},
      {"plasma.png", Plasma, false},
      {"tunnel.png", Tunnel, false},
      {"bars.png", Bars, false},
      {"logo.png", Logo, true},
      {"intro.png",
       [] {
         return Card({{"TAMBERLYN", kAspect / 2, 0.40f, 0.012f}, {"PRESENTS", kAspect / 2, 0.56f, 0.007f}});
       },
       false},
      {"credits1.png",
       [] {
         return Card({{"EVERY PIXEL", kAspect / 2, 0.34f, 0.011f},
                      {"AND EVERY NOTE", kAspect / 2, 0.50f, 0.011f},
                      {"MADE BY OUR OWN CODE", kAspect / 2, 0.68f, 0.006f}});
       },
       false},
      {"credits2.png",
       [] {
         return Card({{"DRAWN AND PLAYED BY", kAspect / 2, 0.38f, 0.007f},
                      {"CORVALITH", kAspect / 2, 0.55f, 0.015f}});
       },
       false},
      {"grain.png", Grain, false},
      {"iris.png", Iris, true},
      {"dissolve.png", Dissolve, true},
  };
  for (const Output& o : outputs) {
    const std::filesystem::path path = out / o.name;
    if (!o.draw().Write(path, o.alpha)) {
      std::fprintf(stderr, "make_textures: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
