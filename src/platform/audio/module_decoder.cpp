// Tracker modules through libopenmpt, opened at run time: Debian and most distributions
// ship it only as a shared library, and a player given away must start without it. Where
// it is missing, modules cannot play and everything else still does.
#include <dlfcn.h>
#include <libopenmpt/libopenmpt.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <mutex>

#include "platform/audio/audio.h"
#include "platform/audio/decoder.h"

namespace audio {
namespace {

// The few entry points the decoder uses, with the types of libopenmpt's own declarations.
struct ModuleLibrary {
  decltype(&openmpt_module_create_from_memory2) create = nullptr;
  decltype(&openmpt_module_destroy) destroy = nullptr;
  decltype(&openmpt_module_get_duration_seconds) duration = nullptr;
  decltype(&openmpt_module_read_interleaved_float_stereo) readStereo = nullptr;
  decltype(&openmpt_module_set_position_seconds) setPosition = nullptr;
  decltype(&openmpt_get_string) getString = nullptr;
  decltype(&openmpt_free_string) freeString = nullptr;
  bool loaded = false;
};

template <typename F>
bool Resolve(void* handle, const char* name, F& function) {
  function = reinterpret_cast<F>(dlsym(handle, name));
  return function != nullptr;
}

const ModuleLibrary& Library() {
  static ModuleLibrary library;
  static std::once_flag once;
  std::call_once(once, [] {
    void* handle = dlopen(kModuleLibraryFile, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return;
    ModuleLibrary l;
    l.loaded = Resolve(handle, "openmpt_module_create_from_memory2", l.create) &&
               Resolve(handle, "openmpt_module_destroy", l.destroy) &&
               Resolve(handle, "openmpt_module_get_duration_seconds", l.duration) &&
               Resolve(handle, "openmpt_module_read_interleaved_float_stereo", l.readStereo) &&
               Resolve(handle, "openmpt_module_set_position_seconds", l.setPosition) &&
               Resolve(handle, "openmpt_get_string", l.getString) &&
               Resolve(handle, "openmpt_free_string", l.freeString);
    if (l.loaded) {
      library = l;
    } else {
      dlclose(handle);
    }
  });
  return library;
}

void SilentLog(const char*, void*) {}
int IgnoreErrors(int, void*) { return OPENMPT_ERROR_FUNC_RESULT_NONE; }

class ModuleDecoder final : public Decoder {
 public:
  explicit ModuleDecoder(const ModuleLibrary& library) : library_(library) {}
  ~ModuleDecoder() override {
    if (module_) library_.destroy(module_);
  }

  bool Open(std::span<const uint8_t> bytes) {
    int error = 0;
    module_ = library_.create(bytes.data(), bytes.size(), SilentLog, nullptr, IgnoreErrors, nullptr, &error, nullptr,
                              nullptr);
    if (!module_) return false;
    const double seconds = library_.duration(module_);
    if (!std::isfinite(seconds) || seconds <= 0.0) return false;
    sampleRate_ = kModuleRenderRate;
    channels_ = 2;
    frames_ = static_cast<int64_t>(seconds * kModuleRenderRate);
    return true;
  }

  size_t Read(float* out, size_t frames) override {
    return library_.readStereo(module_, kModuleRenderRate, frames, out);
  }

  bool Seek(int64_t frame) override {
    library_.setPosition(module_, static_cast<double>(frame) / kModuleRenderRate);
    return true;
  }

 private:
  const ModuleLibrary& library_;
  openmpt_module* module_ = nullptr;
};

bool At(std::span<const uint8_t> bytes, size_t offset, const char* tag) {
  const size_t n = std::strlen(tag);
  return bytes.size() >= offset + n && std::memcmp(bytes.data() + offset, tag, n) == 0;
}

// The signatures of the common tracker formats, to tell what the bytes are when libopenmpt
// cannot be asked.
bool HasModuleSignature(std::span<const uint8_t> bytes) {
  for (const char* tag : {"M.K.", "M!K!", "M&K!", "FLT4", "FLT8", "4CHN", "6CHN", "8CHN", "CD81", "OKTA", "OCTA"})
    if (At(bytes, 1080, tag)) return true;
  if (bytes.size() >= 1084 && std::isdigit(bytes[1080]) && std::isdigit(bytes[1081]) &&
      (At(bytes, 1082, "CH") || At(bytes, 1082, "CN")))
    return true;
  for (const char* tag : {"Extended Module: ", "IMPM", "MTM", "MMD0", "MMD1", "MMD2", "MMD3", "OKTASONG", "DBM0",
                          "MAS_UTrack_V00"})
    if (At(bytes, 0, tag)) return true;
  return At(bytes, 44, "SCRM") || At(bytes, 44, "PTMF");
}

// The formats OpenDecoder takes before modules: those with a signature of their own. MP3
// comes after modules there, so it need not be tried (its reader copies the whole file).
bool IsSampledAudioWithSignature(std::span<const uint8_t> bytes) {
  for (auto open : {OpenWavDecoder, OpenFlacDecoder, OpenVorbisDecoder, OpenOpusDecoder})
    if (open(bytes)) return true;
  return false;
}

}  // namespace

std::unique_ptr<Decoder> OpenModuleDecoder(std::span<const uint8_t> bytes) {
  const ModuleLibrary& library = Library();
  if (!library.loaded) return nullptr;
  auto decoder = std::make_unique<ModuleDecoder>(library);
  if (!decoder->Open(bytes)) return nullptr;
  return decoder;
}

std::string ModuleLibraryVersion() {
  const ModuleLibrary& library = Library();
  if (!library.loaded) return "";
  const char* version = library.getString("library_version");
  std::string text = version ? version : "?";
  library.freeString(version);
  return text;
}

bool IsTrackerModule(std::span<const uint8_t> bytes) {
  if (IsSampledAudioWithSignature(bytes)) return false;
  return HasModuleSignature(bytes) || OpenModuleDecoder(bytes) != nullptr;
}

std::string MissingLibraryFor(std::span<const uint8_t> bytes) {
  if (Library().loaded || !IsTrackerModule(bytes)) return "";
  return kModuleLibraryFile;
}

}  // namespace audio
