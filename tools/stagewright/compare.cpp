// stagewright compare A B: two pictures, or two folders of frames (frameNNNNNN.png or .bmp,
// paired by number), compared pixel by pixel. A pixel is off when one of its channels
// differs by more than the tolerance; a frame is within tolerance when at most the given
// share of its pixels is off. For the worst frames a picture of A | B | the difference
// can be written, to look at.
#include <stb_image.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>

#include "command.h"
#include "demo_check.h"

namespace stagewright {
namespace {

namespace fs = std::filesystem;

// Declared early because kCompare needs its address, while its body needs kCompare for the usage
// text.
int RunCompare(const std::vector<std::string>& args);

const Command kCompare = {
    "compare", "A B [--tolerance T] [--share PERCENT] [--diff DIR] [--worst N]",
    "compares two pictures or two folders of frames (frameNNNNNN.png/.bmp) within a tolerance per channel",
    &RunCompare};
const CommandRegistration registration(kCompare);

struct Picture {
  int width = 0, height = 0;
  // The buffer comes from stb_image, so it has to go back through stbi_image_free rather than
  // delete.
  std::unique_ptr<uint8_t, void (*)(void*)> rgb{nullptr, stbi_image_free};
};

std::optional<Picture> Load(const fs::path& path, std::string& error) {
  Picture p;
  int channels = 0;
  // The final 3 makes stb_image deliver three channels whatever the file stores. Compare and
  // WriteTriptych index by that, and an alpha channel plays no part in the result.
  p.rgb.reset(stbi_load(path.c_str(), &p.width, &p.height, &channels, 3));
  if (!p.rgb) {
    error = "cannot read " + path.string() + ": " + (stbi_failure_reason() ? stbi_failure_reason() : "unknown");
    return std::nullopt;
  }
  return p;
}

struct Outcome {
  int maxDiff = 0;
  size_t off = 0, pixels = 0;
  // A percentage, to match --share; without pixels it is 0 rather than a division by zero.
  double Share() const { return pixels ? 100.0 * double(off) / double(pixels) : 0; }
};

// Walks both buffers with one index, so the pictures must have the same width and height;
// RunCompare checks that first. A pixel counts by its worst channel: at tolerance 8, (10,20,30)
// against (10,29,30) differs by 9 and is off, while a difference of exactly 8 is not.
Outcome Compare(const Picture& a, const Picture& b, int tolerance) {
  Outcome o;
  o.pixels = size_t(a.width) * a.height;
  const uint8_t* pa = a.rgb.get();
  const uint8_t* pb = b.rgb.get();
  for (size_t i = 0; i < o.pixels; ++i) {
    int diff = 0;
    for (int c = 0; c < 3; ++c) diff = std::max(diff, std::abs(int(pa[i * 3 + c]) - int(pb[i * 3 + c])));
    o.maxDiff = std::max(o.maxDiff, diff);
    if (diff > tolerance) ++o.off;
  }
  return o;
}

// A | B | the difference (scaled by 4, so that small ones show), side by side.
bool WriteTriptych(const fs::path& path, const Picture& a, const Picture& b) {
  const int w = a.width, h = a.height;
  std::vector<uint8_t> out(size_t(w) * 3 * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        // Index of the channel in either input, whose rows are w * 3 bytes; an output row holds
        // three pictures and takes w * 9. With w = 2, x = 1, y = 1, c = 0 the input index is 9,
        // and the output bytes are 18 + 3, 18 + 9 and 18 + 15.
        const size_t i = (size_t(y) * w + x) * 3 + c;
        const int va = a.rgb.get()[i], vb = b.rgb.get()[i];
        uint8_t* row = &out[size_t(y) * w * 9];
        row[x * 3 + c] = uint8_t(va);
        row[(w + x) * 3 + c] = uint8_t(vb);
        // Clamped before the cast, which would otherwise wrap: a difference of 64 gives 256 and is
        // stored as 255.
        row[(2 * w + x) * 3 + c] = uint8_t(std::min(255, std::abs(va - vb) * 4));
      }
  return stbi_write_png(path.c_str(), w * 3, h, 3, out.data(), w * 9) != 0;
}

// The frames of a folder by number: frameNNNNNN.png or .bmp.
std::map<long, fs::path> Frames(const fs::path& folder) {
  std::map<long, fs::path> frames;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    const std::string ext = entry.path().extension().string();
    // 15 is 5 for "frame", 6 digits and 4 for the extension, so the substr below takes exactly the
    // digits.
    if (name.size() != 15 || name.compare(0, 5, "frame") != 0 || (ext != ".png" && ext != ".bmp")) continue;
    const std::string digits = name.substr(5, 6);
    if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
    // The number is the key, so a .png and a .bmp with the same number share one entry.
    frames[std::stol(digits)] = entry.path();
  }
  return frames;
}

// Options are parsed first, then the inputs become pairs, each pair is loaded and compared, and
// the worst ones are drawn if --diff is given. An unreadable picture or a size mismatch ends the
// run at once.
int RunCompare(const std::vector<std::string>& args) {
  std::vector<std::string> inputs;
  int tolerance = 8;
  double share = 0.5;
  int worstCount = 3;
  std::string diffFolder;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool hasValue = i + 1 < args.size();
    if (a == "--tolerance" && hasValue) {
      const auto t = WholeNumber(args[++i], 0, 255);
      if (!t) return Fail("--tolerance wants 0 to 255: " + args[i]);
      tolerance = int(*t);
    } else if (a == "--share" && hasValue) {
      char* end = nullptr;
      share = std::strtod(args[++i].c_str(), &end);
      // The empty text is tested separately, because strtod leaves end at the terminator there
      // too; a non-zero *end means text after the number.
      if (args[i].empty() || *end || share < 0 || share > 100) return Fail("--share wants a percentage: " + args[i]);
    } else if (a == "--diff" && hasValue) {
      diffFolder = args[++i];
    } else if (a == "--worst" && hasValue) {
      const auto n = WholeNumber(args[++i], 0, 1000);
      if (!n) return Fail("--worst wants 0 to 1000: " + args[i]);
      worstCount = int(*n);
    } else if (!a.empty() && a[0] != '-') {
      inputs.push_back(a);
    } else {
      return Usage(kCompare);
    }
  }
  if (inputs.size() != 2) return Usage(kCompare);

  // Pairs of pictures by frame number (0 for two single pictures).
  std::vector<std::pair<long, std::pair<fs::path, fs::path>>> pairs;
  std::error_code error;
  if (fs::is_directory(inputs[0], error) && fs::is_directory(inputs[1], error)) {
    const auto a = Frames(inputs[0]), b = Frames(inputs[1]);
    for (const auto& [number, path] : a)
      if (const auto other = b.find(number); other != b.end()) pairs.push_back({number, {path, other->second}});
    // Each pair uses up one frame from both folders: 10 and 8 frames with 7 pairs leave 18 - 14 =
    // 4.
    size_t unmatched = a.size() + b.size() - 2 * pairs.size();
    if (unmatched)
      std::fprintf(stderr, "stagewright: warning: %zu frames are in only one of the folders\n", unmatched);
    if (pairs.empty()) return Fail("the folders have no frame in common");
  } else {
    pairs.push_back({0, {inputs[0], inputs[1]}});
  }

  struct Result {
    long number;
    Outcome outcome;
  };
  std::vector<Result> results;
  size_t within = 0;
  for (const auto& [number, paths] : pairs) {
    std::string message;
    const auto a = Load(paths.first, message);
    if (!a) return Fail(message);
    const auto b = Load(paths.second, message);
    if (!b) return Fail(message);
    if (a->width != b->width || a->height != b->height)
      return Fail(paths.first.string() + " is " + std::to_string(a->width) + "x" + std::to_string(a->height) + ", " +
                  paths.second.string() + " is " + std::to_string(b->width) + "x" + std::to_string(b->height));
    const Outcome o = Compare(*a, *b, tolerance);
    // The limit itself still passes: 5 pixels off in 1000 are 0.5 %, within the default share.
    const bool ok = o.Share() <= share;
    within += ok;
    std::printf("%s: largest difference %d, %.3f %% of pixels off by more than %d%s\n",
                paths.first.filename().string().c_str(), o.maxDiff, o.Share(), tolerance, ok ? "" : "  OVER");
    results.push_back({number, o});
  }
  std::vector<Result> worst = results;
  // Most pixels off first, then the largest difference; the stable sort leaves ties in frame
  // order, which pairs has from the map.
  std::stable_sort(worst.begin(), worst.end(), [](const Result& x, const Result& y) {
    return x.outcome.off != y.outcome.off ? x.outcome.off > y.outcome.off : x.outcome.maxDiff > y.outcome.maxDiff;
  });
  if (!diffFolder.empty()) {
    fs::create_directories(diffFolder, error);
    // Stopping at the first frame without any difference loses nothing: it has no pixel off
    // either, so every frame sorted after it is identical too. Frames within tolerance are still
    // drawn if they differ at all.
    for (int i = 0; i < worstCount && i < int(worst.size()) && worst[size_t(i)].outcome.maxDiff > 0; ++i) {
      const long number = worst[size_t(i)].number;
      const auto& paths = std::find_if(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == number; })->second;
      std::string message;
      // Loaded again because the results keep only the counts, so the pixels of a long run are not
      // all held in memory.
      const auto a = Load(paths.first, message);
      const auto b = Load(paths.second, message);
      char name[48];
      std::snprintf(name, sizeof name, "diff%06ld.png", number);
      if (a && b && !WriteTriptych(fs::path(diffFolder) / name, *a, *b))
        return Fail("cannot write " + (fs::path(diffFolder) / name).string());
    }
  }
  // There is at least one result here, since pairs is not empty and each pair either added one or
  // returned.
  const Result& w = worst.front();
  std::printf("compare: %zu of %zu frames within tolerance (worst frame %ld: %.3f %% of pixels off by more than %d)\n",
              within, results.size(), w.number, w.outcome.Share(), tolerance);
  return within == results.size() ? 0 : 1;
}

}  // namespace
}  // namespace stagewright
