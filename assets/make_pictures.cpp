// Draws the player's built-in pictures: the loading screen (a 1024 x 1024 baseline JPEG,
// stretched over the whole screen, with a slot for the progress bar) and the banner at the
// top of the settings dialog (231 x 70) and the window icon (32 x 32). Everything is drawn here from simple shapes and
// stb's tiny built-in font, so the pictures are entirely our own.
//
//   g++ -std=c++20 -O2 -I/usr/include/stb assets/make_pictures.cpp -lstb -o /tmp/make_pictures
//   /tmp/make_pictures assets
#include <stb_easy_font.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Rgb {
  float r, g, b;
};

Rgb Mix(Rgb a, Rgb b, float t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

class Canvas {
 public:
  Canvas(int w, int h) : w_(w), h_(h), px_(size_t(w) * h) {}
  int Width() const { return w_; }
  int Height() const { return h_; }
  Rgb& At(int x, int y) { return px_[size_t(y) * w_ + x]; }

  // Blends colour c over the pixel with coverage a.
  void Blend(int x, int y, Rgb c, float a) {
    if (x < 0 || y < 0 || x >= w_ || y >= h_ || a <= 0) return;
    At(x, y) = Mix(At(x, y), c, std::min(a, 1.0f));
  }
  void FillRect(int x0, int y0, int x1, int y1, Rgb c, float a = 1) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) Blend(x, y, c, a);
  }
  void Outline(int x0, int y0, int x1, int y1, Rgb c, float a = 1) {
    FillRect(x0, y0, x1, y0 + 1, c, a);
    FillRect(x0, y1 - 1, x1, y1, c, a);
    FillRect(x0, y0, x0 + 1, y1, c, a);
    FillRect(x1 - 1, y0, x1, y1, c, a);
  }
  // Text in stb's easy font, each of its pixels drawn as a scale x scale block, centred on cx.
  void Text(const std::string& text, float cx, float top, float scale, Rgb c, float a = 1) {
    static char buffer[60000];
    const int quads = stb_easy_font_print(0, 0, const_cast<char*>(text.c_str()), nullptr, buffer, sizeof buffer);
    const float width = float(stb_easy_font_width(const_cast<char*>(text.c_str()))) * scale;
    const float left = cx - width / 2;
    const float* v = reinterpret_cast<const float*>(buffer);
    for (int q = 0; q < quads; ++q, v += 16) {  // 4 vertices of x, y, z, colour
      const int x0 = int(std::lround(left + v[0] * scale)), y0 = int(std::lround(top + v[1] * scale));
      const int x1 = int(std::lround(left + v[8] * scale)), y1 = int(std::lround(top + v[9] * scale));
      FillRect(x0, y0, x1, y1, c, a);
    }
  }
  // A soft line from (ax, ay) to (bx, by) of the given half width.
  void Line(float ax, float ay, float bx, float by, float half, Rgb c, float a) {
    const int x0 = int(std::floor(std::min(ax, bx) - half - 1)), x1 = int(std::ceil(std::max(ax, bx) + half + 1));
    const int y0 = int(std::floor(std::min(ay, by) - half - 1)), y1 = int(std::ceil(std::max(ay, by) + half + 1));
    const float dx = bx - ax, dy = by - ay, len2 = dx * dx + dy * dy;
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) {
        const float t = std::clamp(((x - ax) * dx + (y - ay) * dy) / len2, 0.0f, 1.0f);
        const float ex = ax + t * dx - x, ey = ay + t * dy - y;
        const float d = std::sqrt(ex * ex + ey * ey);
        Blend(x, y, c, a * std::clamp(half + 0.5f - d, 0.0f, 1.0f));
      }
  }
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> out;
    out.reserve(px_.size() * 3);
    for (const Rgb& p : px_)
      for (float v : {p.r, p.g, p.b}) out.push_back(uint8_t(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f));
    return out;
  }

 private:
  int w_, h_;
  std::vector<Rgb> px_;
};

const Rgb kNight{0.03f, 0.04f, 0.09f};
const Rgb kDusk{0.16f, 0.07f, 0.20f};
const Rgb kTeal{0.25f, 0.85f, 0.80f};
const Rgb kAmber{1.0f, 0.78f, 0.20f};
const Rgb kWhite{0.95f, 0.95f, 1.0f};

// Night-to-dusk gradient with a glow around (gx, gy).
void Sky(Canvas& c, float gx, float gy, float radius) {
  for (int y = 0; y < c.Height(); ++y)
    for (int x = 0; x < c.Width(); ++x) {
      Rgb p = Mix(kNight, kDusk, float(y) / float(c.Height() - 1));
      const float d = std::hypot(x - gx, y - gy) / radius;
      p = Mix(p, Rgb{0.10f, 0.30f, 0.40f}, 0.6f * std::exp(-d * d));
      c.At(x, y) = p;
    }
}

// The emblem: nested, slowly turning diamonds, like the facets of a cut stone.
void Emblem(Canvas& c, float cx, float cy, float size, float half) {
  for (int ring = 0; ring < 7; ++ring) {
    const float r = size * (1.0f - ring * 0.12f), turn = ring * 0.13f;
    float px[4], py[4];
    for (int k = 0; k < 4; ++k) {
      const float angle = turn + k * 1.5707963f;
      px[k] = cx + r * std::sin(angle);
      py[k] = cy - r * std::cos(angle);
    }
    const Rgb colour = Mix(kTeal, kAmber, ring / 6.0f);
    for (int k = 0; k < 4; ++k) c.Line(px[k], py[k], px[(k + 1) % 4], py[(k + 1) % 4], half, colour, 0.85f);
  }
  for (int k = 0; k < 4; ++k) {
    const float angle = k * 1.5707963f;
    c.Line(cx, cy, cx + size * std::sin(angle), cy - size * std::cos(angle), half * 0.6f, kWhite, 0.35f);
  }
}

void Stars(Canvas& c, int count, uint32_t seed) {
  for (int i = 0; i < count; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const int x = int(seed >> 8) % c.Width();
    seed = seed * 1664525u + 1013904223u;
    const int y = int(seed >> 8) % (c.Height() * 3 / 5);
    seed = seed * 1664525u + 1013904223u;
    c.Blend(x, y, kWhite, 0.3f + float(seed >> 24) / 400.0f);
  }
}

void LoadingPicture(const std::string& folder) {
  Canvas c(1024, 1024);
  Sky(c, 512, 330, 420);
  Stars(c, 900, 7);
  Emblem(c, 512, 300, 190, 2.5f);
  c.Text("CORVALITH", 512, 540, 9.0f, kWhite);
  c.Text("a real-time demo", 512, 620, 3.0f, kTeal, 0.8f);
  // The slot the progress bar fills: pixels 150..895 across, 666..696 down (of 1024).
  c.FillRect(150, 666, 896, 697, Rgb{0.0f, 0.0f, 0.0f}, 0.75f);
  c.Outline(148, 664, 898, 699, kAmber, 0.9f);
  c.Text("LOADING", 512, 716, 2.0f, kAmber, 0.8f);
  const auto bytes = c.Bytes();
  const std::string path = folder + "/loading.jpg";
  if (!stbi_write_jpg(path.c_str(), c.Width(), c.Height(), 3, bytes.data(), 92)) std::perror(path.c_str());
}

void DialogBanner(const std::string& folder) {
  Canvas c(231, 70);
  Sky(c, 40, 35, 60);
  Stars(c, 60, 3);
  Emblem(c, 36, 35, 27, 0.8f);
  c.Text("CORVALITH", 140, 17, 2.4f, kWhite);
  c.Text("display and sound settings", 140, 47, 1.0f, kTeal, 0.9f);
  const auto bytes = c.Bytes();
  const std::string path = folder + "/banner.png";
  if (!stbi_write_png(path.c_str(), c.Width(), c.Height(), 3, bytes.data(), c.Width() * 3)) std::perror(path.c_str());
}

void WindowIcon(const std::string& folder) {
  Canvas c(32, 32);
  Sky(c, 16, 16, 20);
  Emblem(c, 16, 16, 14, 0.7f);
  const auto bytes = c.Bytes();
  const std::string path = folder + "/icon.png";
  if (!stbi_write_png(path.c_str(), c.Width(), c.Height(), 3, bytes.data(), c.Width() * 3)) std::perror(path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : ".";
  LoadingPicture(folder);
  DialogBanner(folder);
  WindowIcon(folder);
  return 0;
}
