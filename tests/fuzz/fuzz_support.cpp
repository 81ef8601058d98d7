/*
 * Makes the one hidden device that the graphics targets share, logs refusals on request, and moves
 * named files in and out of a single byte string. SplitFiles undoes JoinFiles, so joined seeds
 * come apart into the same names and contents in the same order. Failures to set up the device or
 * write a temporary file abort the process, so they cannot pass for the refusals that the header's
 * macro catches.
 */
#include "fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "display/display_setup.h"
#include "platform/gfx/device.h"
#include "platform/os/window.h"

using namespace gfx;

namespace fuzz {

Device* SharedDevice() {
  // The initialiser of a local static runs once, on the first call; later calls return the same
  // pointer without touching the globals again.
  static Device* device = [] {
    if (!os::InitVideo()) std::abort();
    Direct3D* d3d = Direct3DCreate8(D3D_SDK_VERSION);
    if (!d3d) std::abort();
    gDisplaySetup = new DisplaySetup(d3d);
    os::WindowDesc desc;
    desc.width = 64;
    desc.height = 64;
    desc.visible = false;
    os::Window* window = os::CreateWindow(desc);
    if (!window) std::abort();
    PresentParameters p;
    p.BackBufferWidth = 64;
    p.BackBufferHeight = 64;
    p.BackBufferFormat = D3DFMT_A8R8G8B8;
    p.BackBufferCount = 1;
    p.SwapEffect_ = D3DSWAPEFFECT_DISCARD;
    p.hDeviceWindow = window;
    p.Windowed = true;
    p.EnableAutoDepthStencil = true;
    p.AutoDepthStencilFormat = D3DFMT_D24S8;
    p.FullScreen_PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    Device* made = nullptr;
    if (Failed(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &made)))
      std::abort();
    gDevice = made;
    DisplaySetup& display = *gDisplaySetup;
    display.presentParams = p;
    made->GetDeviceCaps(&display.caps);
    DisplayMode mode;
    made->GetDisplayMode(&mode);
    display.ReadTextureFormats(mode.Format_);
    return made;
  }();
  return device;
}

void Refused(const std::string& message) {
  static const bool verbose = std::getenv("CORVALITH_FUZZ_VERBOSE") != nullptr;
  if (verbose) std::fprintf(stderr, "refused: %s\n", message.c_str());
}

NamedFiles SplitFiles(const uint8_t* data, size_t size) {
  NamedFiles files;
  size_t at = 0;
  while (at < size) {
    const uint8_t claimed = data[at++];
    // Both lengths are cut to what is left, so any input splits without an error. The bytes 01 61
    // 02 00 00 00 68 69 give one file "a" holding "hi"; with a size of 9 it would still hold "hi".
    const size_t nameLength = std::min<size_t>(claimed, size - at);
    std::string name(reinterpret_cast<const char*>(data + at), nameLength);
    at += nameLength;
    uint32_t length = 0;
    // If the input ends inside the size, the absent high bytes count as zero.
    for (int i = 0; i < 4 && at < size; ++i) length |= uint32_t(data[at++]) << (8 * i);
    const size_t n = std::min<size_t>(length, size - at);
    files.emplace_back(std::move(name), std::vector<uint8_t>(data + at, data + at + n));
    at += n;
  }
  return files;
}

std::vector<uint8_t> JoinFiles(const NamedFiles& files) {
  std::vector<uint8_t> bytes;
  for (const auto& [name, contents] : files) {
    // The length has one byte, so names must not exceed 255 bytes.
    bytes.push_back(uint8_t(name.size()));
    bytes.insert(bytes.end(), name.begin(), name.end());
    for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(contents.size() >> (8 * i)));
    bytes.insert(bytes.end(), contents.begin(), contents.end());
  }
  return bytes;
}

std::string WriteTempFile(const uint8_t* data, size_t size, const char* suffix) {
  // One file per process and suffix, under the temporary folder; parallel fuzzers each
  // have their own.
  const char* folder = std::getenv("TMPDIR");
  const std::string path = std::string(folder && *folder ? folder : "/tmp") + "/corvalith-fuzz-" +
                           std::to_string(::getpid()) + suffix;
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (file < 0) std::abort();
  for (size_t done = 0; done < size;) {
    // A write may take fewer bytes than asked, so the loop goes on from where the last one
    // stopped.
    const ssize_t n = ::write(file, data + done, size - done);
    if (n <= 0) std::abort();
    done += size_t(n);
  }
  ::close(file);
  return path;
}

}  // namespace fuzz
