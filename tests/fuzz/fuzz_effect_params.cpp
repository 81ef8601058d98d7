// Effect parameters as the script feeds them: the input chooses a few Animate commands,
// each naming one of the player's effects with a parameter list of random length and kinds
// (whole numbers, reals, texts: render-target names, controller key lists, raw bytes), and
// the show is played for a few frames through the player's frame loop on the 64 x 64
// headless device, with two off-screen targets and one file texture. Whatever an effect
// reads, a frame must end quickly and without a fault.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "animation/controller.h"
#include "datastore/data_files.h"
#include "datastore/key_value_record.h"
#include "fuzz_support.h"
#include "render/random_generator.h"
#include "render/shadow_mapper.h"
#include "resources/shader_library.h"
#include "resources/target.h"
#include "resources/texture_library.h"
#include "scene/scene_library.h"
#include "shell/demo_clock.h"
#include "shell/frame_loop.h"
#include "timeline/effect.h"
#include "timeline/load_script.h"
#include "timeline/timeline.h"

namespace {

// Reads the input front to back; past its end every read gives 0.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint32_t Word() {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= uint32_t(Byte()) << (8 * i);
    return value;
  }
  std::string Bytes(size_t n) {
    std::string text;
    while (n-- > 0 && at_ < size_) text.push_back(char(data_[at_++]));
    return text;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

void PutWord(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

// One script parameter in the file's form: 0xFF and an int, 0xFE and a float, else a text
// with its 16-bit big-endian length.
void PutInt(std::vector<uint8_t>& out, int32_t value) {
  out.push_back(0xFF);
  PutWord(out, uint32_t(value));
}
void PutText(std::vector<uint8_t>& out, const std::string& text) {
  out.push_back(uint8_t(text.size() >> 8));
  out.push_back(uint8_t(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

// Numbers an effect may take as a count, an index or a mode: mostly small, sometimes huge
// or negative.
int32_t Number(Input& in) {
  const uint8_t choice = in.Byte();
  switch (choice % 4) {
    case 0: return choice / 4;
    case 1: return -int32_t(choice / 4);
    case 2: return int32_t(in.Word());
    default: return int32_t(1u << (choice / 4 % 31));
  }
}

std::string Text(Input& in) {
  static const char* const kWords[] = {"",           "<Target 1>", "<Target 2>", "<Target 3>", "<Target 0>",
                                       "<Target 9>", "tex.dds",    "missing",    "<Target ",   "<Target -1>"};
  const uint8_t choice = in.Byte();
  switch (choice % 4) {
    case 0: return kWords[choice / 4 % std::size(kWords)];
    case 1: {  // an animated value: a controller's text form with a few keys
      std::vector<int32_t> times;
      std::vector<animation::ScalarKey> keys;
      for (int k = 1 + in.Byte() % 5; k > 0; --k) {
        times.push_back(int32_t(in.Word() % 5000) - 100);
        animation::ScalarKey& key = keys.emplace_back();
        key.type = in.Byte();
        for (float* value : {&key.value, &key.value1, &key.value2}) {
          const uint32_t raw = in.Word();
          std::memcpy(value, &raw, 4);
        }
      }
      animation::Controller1D controller;
      controller.SetKeys(std::move(times), std::move(keys));
      return controller.Pack();
    }
    default: return in.Bytes(in.Byte() % 24);
  }
}

std::vector<uint8_t> ScriptOf(Input& in) {
  static const std::vector<std::string> effects = EffectRegistry::Instance().Names();
  std::vector<uint8_t> script;
  const int commands = 1 + in.Byte() % 6;
  for (int c = 0; c < commands; ++c) {
    std::vector<uint8_t> payload = {2};  // Animate
    PutWord(payload, uint32_t(in.Byte() % 4) * 33);
    PutText(payload, effects[in.Byte() % effects.size()]);
    PutInt(payload, 0);                          // lead-in
    PutInt(payload, 30 + in.Byte() * 4);         // duration
    PutInt(payload, in.Byte() % 4);              // render target
    PutInt(payload, in.Byte() % 8);              // channel
    const int params = in.Byte() % 12;
    for (int p = 0; p < params; ++p) {
      switch (in.Byte() % 3) {
        case 0: PutInt(payload, Number(in)); break;
        case 1:
          payload.push_back(0xFE);
          PutWord(payload, in.Word());
          break;
        default: PutText(payload, Text(in)); break;
      }
    }
    PutWord(script, uint32_t(payload.size()));
    script.insert(script.end(), payload.begin(), payload.end());
  }
  return script;
}

void SetInt(KeyValueRecord& record, const std::string& key, int32_t value) { record.SetBytes(key, &value, 4); }

// The tables the effects draw with: targets 1 and 2 off-screen, a 4 x 4 texture.
void MakeTables() {
  fuzz::SharedDevice();
  KeyValueRecord targets;
  targets.Set("Type", "Targets");
  SetInt(targets, "cinemascope", 0);
  SetInt(targets, "shadow_map_size", 0);
  SetInt(targets, "envmap_size", 0);
  SetInt(targets, "target0", 5);
  SetInt(targets, "target1", 5);
  std::vector<uint8_t> dds(128 + 4 * 4 * 4, 0x80);
  std::memset(dds.data(), 0, 128);
  const uint32_t header[] = {0x20534444, 124, 0x1007, 4, 4, 16, 0, 1};
  std::memcpy(dds.data(), header, sizeof header);
  const uint32_t format[] = {32, 0x41, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000};
  std::memcpy(dds.data() + 76, format, sizeof format);
  KeyValueRecord texture;
  texture.Set("Type", "Texture");
  texture.Set("filename", "tex.dds");
  SetInt(texture, "mipmaps", 1);
  SetInt(texture, "texture_format", 1);
  KeyValueRecord textures;
  textures.Set("Type", "TextureList");
  textures.Set("0", texture.Serialize());
  DataFiles files;
  const std::string targetsText = targets.Serialize(), texturesText = textures.Serialize();
  files.Add("targets.bin", std::vector<uint8_t>(targetsText.begin(), targetsText.end()));
  files.Add("textures.bin", std::vector<uint8_t>(texturesText.begin(), texturesText.end()));
  files.Add("tex.dds", dds);
  Target::CreateInstance(files);
  CreateShadowMapper();
  TextureLibrary::CreateInstance(files, nullptr);
  ShaderLibrary::CreateInstance(files);
  CreateSceneLibrary();
  ConnectTargetClearSwitch();
  // One empty frame first: SDL's event pump and the first present allocate what they keep
  // for the life of the process (in libraries LeakSanitizer cannot name), before the
  // fuzzer starts counting per input.
  ResetChannelTable();
  TheDemoClock().Start(30);
  DrawFrame();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool tables = (MakeTables(), true);
  (void)tables;
  Input in(data, size);
  DataFiles files;
  files.Add("demo_script.bin", ScriptOf(in));
  Timeline& timeline = TheTimeline();
  ResetChannelTable();
  FUZZ_EXPECT_REFUSAL({
    LoadScript(timeline, files);
    timeline.Rewind();
    RandomGenerator::Instance().Seed(1);
    TheFrameLoopState() = FrameLoopState{};
    TheDemoClock().Start(30);
    for (int frame = 0; frame < 6 && DrawFrame(); ++frame) {
    }
  });
  ResetChannelTable();
  timeline.DestroyAll();
  return 0;
}
