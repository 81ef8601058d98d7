// Runs the display set-up as the player does (the settings dialog when a display is there,
// the remembered settings otherwise), draws the loading screen at the stages and
// percentages given and writes each presented frame to a PNG file.
//
//   display_preview OUT_DIR [STAGE:PERCENT ...]
#include <stb_image_write.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "display/display_setup.h"
#include "display/loading_screen.h"

namespace {

// Packs the surface into tightly packed RGB bytes, taking each pixel as 32 bits with red in bits
// 16 to 23. A null surface or a failed description or lock gives false and no file.
bool WriteFrame(gfx::Surface* front, const std::string& path) {
  gfx::SurfaceDesc desc;
  gfx::LockedRect locked;
  if (!front || gfx::Failed(front->GetDesc(&desc)) || gfx::Failed(front->LockRect(&locked, nullptr, 0))) return false;
  std::vector<uint8_t> rgb;
  rgb.reserve(size_t(desc.Width) * desc.Height * 3);
  for (uint32_t y = 0; y < desc.Height; ++y) {
    // Pitch counts bytes and may exceed Width * 4, so the row address is worked out on a byte
    // pointer before the cast.
    const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(locked.pBits) + y * locked.Pitch);
    for (uint32_t x = 0; x < desc.Width; ++x)
      for (int shift : {16, 8, 0}) rgb.push_back(uint8_t(row[x] >> shift));
  }
  front->UnlockRect();
  return stbi_write_png(path.c_str(), int(desc.Width), int(desc.Height), 3, rgb.data(), int(desc.Width) * 3) != 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: display_preview OUT_DIR [STAGE:PERCENT ...]\n");
    return 2;
  }
  const std::string out = argv[1];
  try {
    StartDecodingLoadingPicture();
    CreateDisplaySetup();
    // Needs the d3d, adapter and device type held by gDisplaySetup, so it must follow
    // CreateDisplaySetup.
    StartPreparingLoadingPicture(gDisplaySetup->d3d, gDisplaySetup->adapter, gDisplaySetup->deviceType);
    gDisplaySetup->SetSoundDevices({{"Speakers", "Headphones"}, [](int index) {
                                      std::fprintf(stderr, "sound device %d chosen\n", index);
                                    }});
    if (!gDisplaySetup->Setup()) {
      DestroyDisplaySetup();
      return 1;
    }
    CreateLoadingScreen();
    for (int i = 2; i < argc; ++i) {
      int stage = 0, percent = 0;
      // An argument that does not start with two numbers around a colon is passed over without a
      // message.
      if (std::sscanf(argv[i], "%d:%d", &stage, &percent) != 2) continue;
      // Draw reads the stage, so it is set first: 1:50 fills 0.375 of the bar, a quarter for stage
      // 0 plus half of the next.
      gLoadingScreen->stage = stage;
      gLoadingScreen->Draw(percent);
      const std::string path = out + "/loading_" + std::to_string(stage) + "_" + std::to_string(percent) + ".png";
      // A failed write is reported, but the loop goes on and the exit status stays 0.
      if (!WriteFrame(gDisplaySetup->GrabFrontBuffer(), path)) std::fprintf(stderr, "cannot write %s\n", path.c_str());
      else std::printf("%s\n", path.c_str());
    }
    // The loading screen draws through the display, so it goes first.
    DestroyLoadingScreen();
    DestroyDisplaySetup();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Error! %s\n", e.what());
    DestroyLoadingScreen();
    DestroyDisplaySetup();
    return 1;
  }
  return 0;
}
