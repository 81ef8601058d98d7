// stagewright replay TRACE -o DIR [--every N] [--draws FRAME]: a device trace replayed
// headless through our own device, every presented frame written as DIR/frameNNNNNN.png,
// numbered as the player's frame dump numbers its pictures (a drawing test's trace: each
// render target the test read back, in order). --draws FRAME writes instead
// the render target after each draw of that frame, numbered by draw (frame000001.png is
// the first draw), to find the draw where two devices part.
#include <stb_image_write.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "command.h"
#include "demo_check.h"
#include "platform/gfx/gl/stats.h"
#include "platform/gfx/trace/replayer.h"
#include "platform/os/window.h"

namespace stagewright {
namespace {

namespace fs = std::filesystem;

int RunReplay(const std::vector<std::string>& args);

const Command kReplay = {"replay", "TRACE -o DIR [--every N] [--draws FRAME]",
                         "replays a device trace through our device and writes each frame as DIR/frameNNNNNN.png",
                         &RunReplay};
const CommandRegistration registration(kReplay);

// Writes the device's last presented image as a PNG file.
class FrameWriter {
 public:
  explicit FrameWriter(fs::path folder) : folder_(std::move(folder)) {}
  ~FrameWriter() {
    if (surface_) surface_->Release();
  }
  FrameWriter(const FrameWriter&) = delete;
  FrameWriter& operator=(const FrameWriter&) = delete;

  // The current render target, which the draws of a frame land on.
  void WriteTarget(uint32_t number, gfx::Device* device) {
    gfx::Surface* target = nullptr;
    if (gfx::Failed(device->GetRenderTarget(&target)) || !target) throw std::runtime_error("no render target");
    WriteSurface(number, target);
    target->Release();
  }

  void WriteSurface(uint32_t number, gfx::Surface* surface) {
    int width = 0, height = 0;
    const std::vector<uint8_t> rgb = SurfaceRgb(surface, width, height);
    Save(number, rgb, width, height);
  }

  void Write(uint32_t number, gfx::Device* device) {
    gfx::Surface* back = nullptr;
    gfx::SurfaceDesc desc;
    if (gfx::Failed(device->GetBackBuffer(0, 0, &back)) || !back) throw std::runtime_error("no back buffer");
    back->GetDesc(&desc);
    back->Release();
    if (surface_) {
      gfx::SurfaceDesc have;
      surface_->GetDesc(&have);
      if (have.Width != desc.Width || have.Height != desc.Height) {
        surface_->Release();
        surface_ = nullptr;
      }
    }
    if (!surface_ &&
        gfx::Failed(device->CreateImageSurface(desc.Width, desc.Height, gfx::D3DFMT_A8R8G8B8, &surface_)))
      throw std::runtime_error("cannot make a surface to read the frames into");
    if (gfx::Failed(device->GetFrontBuffer(surface_))) throw std::runtime_error("cannot read frame " + std::to_string(number));
    int width = 0, height = 0;
    const std::vector<uint8_t> rgb = SurfaceRgb(surface_, width, height);
    Save(number, rgb, width, height);
  }
  uint32_t written() const { return written_; }
  uint32_t first() const { return first_; }
  uint32_t last() const { return last_; }

 private:
  void Save(uint32_t number, const std::vector<uint8_t>& rgb, int width, int height) {
    char name[32];
    std::snprintf(name, sizeof name, "frame%06u.png", unsigned(number));
    const std::string path = (folder_ / name).string();
    if (rgb.empty() || !stbi_write_png(path.c_str(), width, height, 3, rgb.data(), width * 3))
      throw std::runtime_error("cannot write " + path);
    if (!written_++) first_ = number;
    last_ = number;
  }

  fs::path folder_;
  gfx::Surface* surface_ = nullptr;
  uint32_t written_ = 0, first_ = 0, last_ = 0;
};

int RunReplay(const std::vector<std::string>& args) {
  std::string input, output;
  long long every = 1, drawsFrame = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool hasValue = i + 1 < args.size();
    if (a == "-o" && hasValue) {
      output = args[++i];
    } else if (a == "--every" && hasValue) {
      const auto n = WholeNumber(args[++i], 1, 1000000);
      if (!n) return Fail("--every wants a whole number from 1 to 1000000: " + args[i]);
      every = *n;
    } else if (a == "--draws" && hasValue) {
      const auto n = WholeNumber(args[++i], 1, 100000000);
      if (!n) return Fail("--draws wants a frame number: " + args[i]);
      drawsFrame = *n;
    } else if (!a.empty() && a[0] != '-' && input.empty()) {
      input = a;
    } else {
      return Usage(kReplay);
    }
  }
  if (input.empty() || output.empty()) return Usage(kReplay);

  std::ifstream in(input, std::ios::binary);
  if (!in) return Fail("cannot read " + input);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  std::error_code error;
  fs::create_directories(output, error);
  if (error) return Fail("cannot make " + output + ": " + error.message());

  if (!os::InitVideo()) return Fail("cannot start the video driver for the device");
  gfx::Direct3D* d3d = gfx::Direct3DCreate8(gfx::D3D_SDK_VERSION);
  if (!d3d) return Fail("DirectX 8 not available!");
  FrameWriter writer(output);
  gfx::trace::ReplayReport report;
  try {
    // The draws after frame mark N belong to frame N + 1.
    uint32_t lastFrame = 0, draw = 0;
    const auto onFrame = [&](uint32_t frame, gfx::Device* device) {
      lastFrame = frame;
      if (!drawsFrame && (frame - 1) % every == 0) writer.Write(frame, device);
    };
    const auto onDraw = [&](gfx::Device* device) {
      if (drawsFrame && lastFrame + 1 == drawsFrame) writer.WriteTarget(++draw, device);
    };
    // A trace with readbacks (a drawing test's) is pictured by what the program read back.
    const auto onReadback = [&](uint32_t picture, gfx::Surface* surface) {
      lastFrame = picture;
      if (!drawsFrame && (picture - 1) % every == 0) writer.WriteSurface(picture, surface);
    };
    report = gfx::trace::Replay(bytes, d3d, onFrame, onDraw, onReadback);
  } catch (const std::exception& e) {
    d3d->Release();
    return Fail(input + ": " + e.what());
  }
  d3d->Release();
  if (!report.cutOff.empty()) std::fprintf(stderr, "stagewright: warning: %s: %s\n", input.c_str(), report.cutOff.c_str());
  for (const std::string& difference : report.differences)
    std::fprintf(stderr, "stagewright: warning: %s\n", difference.c_str());
  std::printf("%s: %u frames written", output.c_str(), writer.written());
  if (writer.written()) std::printf(" (frame%06u to frame%06u)", writer.first(), writer.last());
  std::printf(", %llu calls replayed, %llu results differ from the recording", (unsigned long long)report.calls,
              (unsigned long long)report.differing);
  if (gfx::gl::GlDebugEnabled()) {
    const auto debug = gfx::gl::GlDebugCounts();
    std::printf("; GL debug output: %llu messages, %llu errors", (unsigned long long)debug.messages,
                (unsigned long long)debug.errors);
  }
  std::printf("\n");
  return 0;
}

}  // namespace
}  // namespace stagewright
