// compare-frames: compares two folders of pictures of the same replay, ours and Direct3D
// 8's, file by file.
//
//   compare-frames OURS THEIRS [-o DIR] [--tolerance T] [--share PERCENT] [--worst K]
//   compare-frames --draws OURS THEIRS
//
// A pixel is off when one of its red, green or blue channels differs by more than T (8);
// a frame is within tolerance when at most PERCENT (0.5) % of its pixels are off. For each
// frame it prints the largest channel difference and the share of pixels off; for the K (5)
// worst frames it writes DIR/worst-frameNNNNNN.png: ours | Direct3D's | the difference
// (black where equal, brighter where larger, red where off). It ends with one line:
//   compare: N of M frames within tolerance (worst frame K: P % of pixels off by more than T)
// and exits 1 when a frame is over the tolerance.
//
// --draws compares drawNNNN.png of one frame replayed draw by draw on both sides and names
// the first draw whose picture is over the tolerance, with the states the trace had set
// (THEIRS/draws.txt, written by d3d8-replay).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <stb_image.h>
#include <stb_image_write.h>

namespace fs = std::filesystem;

namespace {

struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
};

bool Load(const fs::path& path, Picture& p) {
  int channels = 0;
  unsigned char* data = stbi_load(path.c_str(), &p.width, &p.height, &channels, 3);
  if (!data) return false;
  p.rgb.assign(data, data + size_t(p.width) * p.height * 3);
  stbi_image_free(data);
  return true;
}

struct Result {
  std::string name;
  int largest = 0;     // largest channel difference
  double offShare = 0;  // share of pixels off, in percent
  bool sizesDiffer = false;
};

Result Compare(const Picture& a, const Picture& b, int tolerance, std::vector<uint8_t>* diff) {
  Result r;
  if (a.width != b.width || a.height != b.height) {
    r.sizesDiffer = true;
    r.largest = 255;
    r.offShare = 100;
    return r;
  }
  const size_t pixels = size_t(a.width) * a.height;
  size_t off = 0;
  if (diff) diff->assign(pixels * 3, 0);
  for (size_t i = 0; i < pixels; ++i) {
    int largest = 0;
    for (int c = 0; c < 3; ++c) largest = std::max(largest, std::abs(int(a.rgb[i * 3 + c]) - int(b.rgb[i * 3 + c])));
    r.largest = std::max(r.largest, largest);
    const bool isOff = largest > tolerance;
    off += isOff;
    if (diff) {
      // Small differences made visible: four times the difference, red where off.
      const uint8_t level = uint8_t(std::min(255, largest * 4));
      uint8_t* d = &(*diff)[i * 3];
      d[0] = isOff ? 255 : level;
      d[1] = isOff ? 0 : level;
      d[2] = isOff ? 0 : level;
    }
  }
  r.offShare = pixels ? 100.0 * double(off) / double(pixels) : 0.0;
  return r;
}

void WriteSideBySide(const fs::path& path, const Picture& a, const Picture& b, const std::vector<uint8_t>& diff) {
  const int w = a.width, h = a.height, gap = 4;
  const int total = 3 * w + 2 * gap;
  std::vector<uint8_t> out(size_t(total) * h * 3, 64);
  for (int y = 0; y < h; ++y) {
    const size_t row = size_t(y) * w * 3;
    uint8_t* dst = &out[size_t(y) * total * 3];
    std::copy_n(&a.rgb[row], w * 3, dst);
    std::copy_n(&b.rgb[row], w * 3, dst + (w + gap) * 3);
    std::copy_n(&diff[row], w * 3, dst + (2 * w + 2 * gap) * 3);
  }
  stbi_write_png(path.c_str(), total, h, 3, out.data(), total * 3);
}

std::vector<std::string> Pictures(const fs::path& dir, const std::string& prefix) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".png") names.push_back(name);
  }
  if (ec) {
    std::cerr << "compare-frames: cannot read " << dir << ": " << ec.message() << "\n";
    std::exit(2);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The states draws.txt lists for draw `index` (1-based).
std::string DrawStates(const fs::path& file, int index) {
  std::ifstream in(file);
  std::string line, text;
  const std::string head = "draw " + std::to_string(index) + ":";
  bool inside = false;
  while (std::getline(in, line)) {
    if (line.rfind("draw ", 0) == 0) inside = line.rfind(head, 0) == 0;
    if (inside) text += line + "\n";
  }
  return text;
}

int Usage() {
  std::cerr << "usage: compare-frames OURS THEIRS [-o DIR] [--tolerance T] [--share PERCENT] [--worst K]\n"
               "       compare-frames --draws OURS THEIRS [--tolerance T] [--share PERCENT]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> dirs;
  std::string out;
  int tolerance = 8, worst = 5;
  double share = 0.5;
  bool draws = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) std::exit(Usage());
      return argv[++i];
    };
    if (arg == "-o") out = value();
    else if (arg == "--tolerance") tolerance = std::atoi(value().c_str());
    else if (arg == "--share") share = std::atof(value().c_str());
    else if (arg == "--worst") worst = std::atoi(value().c_str());
    else if (arg == "--draws") draws = true;
    else if (!arg.empty() && arg[0] != '-') dirs.push_back(arg);
    else return Usage();
  }
  if (dirs.size() != 2) return Usage();
  const fs::path ours = dirs[0], theirs = dirs[1];
  const std::string prefix = draws ? "draw" : "frame";
  const std::vector<std::string> names = Pictures(ours, prefix), other = Pictures(theirs, prefix);
  std::vector<std::string> both;
  std::set_intersection(names.begin(), names.end(), other.begin(), other.end(), std::back_inserter(both));
  if (both.size() < std::max(names.size(), other.size()))
    std::cerr << "compare-frames: " << names.size() << " pictures in " << ours << ", " << other.size() << " in "
              << theirs << "; comparing the " << both.size() << " both have\n";
  if (both.empty()) {
    std::cerr << "compare-frames: nothing to compare\n";
    return 2;
  }

  std::vector<Result> results;
  for (const std::string& name : both) {
    Picture a, b;
    if (!Load(ours / name, a) || !Load(theirs / name, b)) {
      std::cerr << "compare-frames: cannot read " << name << "\n";
      return 2;
    }
    Result r = Compare(a, b, tolerance, nullptr);
    r.name = name;
    results.push_back(r);
    if (draws && (r.offShare > share)) {
      const int index = std::atoi(name.c_str() + 4);
      std::printf("first draw over the tolerance: draw %d (%.2f %% of pixels off by more than %d, largest %d)\n", index,
                  r.offShare, tolerance, r.largest);
      std::printf("%s", DrawStates(theirs / "draws.txt", index).c_str());
      return 1;
    }
  }
  if (draws) {
    std::printf("every one of the %zu draws is within tolerance\n", results.size());
    return 0;
  }

  size_t within = 0;
  for (const Result& r : results) {
    within += r.offShare <= share;
    std::printf("%s  largest %3d  off %7.3f %%%s%s\n", r.name.c_str(), r.largest, r.offShare,
                r.offShare > share ? "  OVER" : "", r.sizesDiffer ? "  (sizes differ)" : "");
  }
  std::vector<Result> sorted = results;
  std::stable_sort(sorted.begin(), sorted.end(), [](const Result& a, const Result& b) {
    return a.offShare != b.offShare ? a.offShare > b.offShare : a.largest > b.largest;
  });
  if (!out.empty()) {
    fs::create_directories(out);
    for (int i = 0; i < worst && i < int(sorted.size()); ++i) {
      Picture a, b;
      Load(ours / sorted[i].name, a);
      Load(theirs / sorted[i].name, b);
      if (a.width != b.width || a.height != b.height) continue;
      std::vector<uint8_t> diff;
      Compare(a, b, tolerance, &diff);
      WriteSideBySide(fs::path(out) / ("worst-" + sorted[i].name), a, b, diff);
    }
  }
  const Result& w = sorted.front();
  std::printf("compare: %zu of %zu frames within tolerance (worst frame %d: %.2f %% of pixels off by more than %d)\n",
              within, results.size(), std::atoi(w.name.c_str() + 5), w.offShare, tolerance);
  return within == results.size() ? 0 : 1;
}
