/*
 * Mixes every registered stream into one float output and keeps time by counting the frames handed
 * over. InitOutput must succeed before CreateStream, which picks a decoder and lists the stream in
 * the shared Output. From then on the SDL callback (or Pump, when no device is opened) asks each
 * playing stream to add its samples, and a stream that runs dry pulls its next piece from the
 * decoder, through an SDL converter if rate or channels differ. Syncs fire from that same
 * rendering call.
 */
#include <SDL.h>

#include <algorithm>
#include <mutex>

#include "platform/audio/audio.h"
#include "platform/audio/decoder.h"

namespace audio {
namespace {

// Kept per thread, so a sync that calls SetSync or RemoveSync on the audio thread does not
// overwrite the result the main thread is about to read.
thread_local int lastError = kOk;

// The output frame at which a millisecond begins, rounded up so that the position reads
// that millisecond again once the frame is reached.
int64_t FrameOf(int64_t ms) { return (ms * kOutputRate + 999) / 1000; }

bool Fail(int code) {
  lastError = code;
  return false;
}

bool Succeed() {
  lastError = kOk;
  return true;
}

// The one output. Its mutex guards every stream's playback state: the audio thread holds
// it while rendering and firing syncs, the main thread while changing a stream. It is
// recursive so that a sync may re-arm syncs from within the callback. SDL device calls
// (which take SDL's own device lock) are never made while it is held.
struct Output {
  std::recursive_mutex mutex;
  bool initialised = false;
  // Read only by InitOutput, so a change does not affect an output that is already initialised.
  bool manual = false;
  bool running = false;
  // Zero means that no device is open, as in manual mode; the functions below test for it before
  // calling SDL.
  SDL_AudioDeviceID device = 0;
  std::vector<Stream*> streams;
};

Output& TheOutput() {
  static Output output;
  return output;
}

}  // namespace

struct OutputAccess {
  static void Render(float* out, int frames) {
    Output& o = TheOutput();
    std::lock_guard lock(o.mutex);
    // Silence comes first because streams add to the buffer rather than overwrite it, and because
    // a paused output returns right after this.
    std::fill_n(out, static_cast<size_t>(frames) * kOutputChannels, 0.0f);
    if (!o.running) return;
    // A sync may add or remove syncs, but must not destroy a stream.
    const std::vector<Stream*> streams = o.streams;
    for (Stream* stream : streams) stream->Render(out, frames);
  }
  // A detached stream refuses Prebuffer, Play and SetSync with kHandle. A later InitOutput does
  // not attach it again; a new stream has to be created.
  static void Detach(Stream* stream) { stream->attached_ = false; }
};

namespace {

void SDLCALL DeviceCallback(void*, Uint8* bytes, int length) {
  // SDL gives the length in bytes, while Render counts frames: with two channels a frame is 8
  // bytes, so 4096 bytes are 512 frames.
  OutputAccess::Render(reinterpret_cast<float*>(bytes),
                       length / static_cast<int>(sizeof(float) * kOutputChannels));
}

// Holds a reference on SDL's audio subsystem for the length of a scope.
class AudioSubsystem {
 public:
  AudioSubsystem() : ok_(SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {}
  ~AudioSubsystem() {
    if (ok_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  bool ok() const { return ok_; }
  // Hands the reference over to the caller: with ok_ cleared the destructor no longer releases it.
  // InitOutput does this once nothing can fail, and FreeOutput gives the reference back.
  void Keep() { ok_ = false; }

 private:
  bool ok_;
};

}  // namespace

int LastError() { return lastError; }

std::string BackendName() {
  SDL_version sdl;
  SDL_GetVersion(&sdl);
  const std::string modules = ModuleLibraryVersion();
  return "SDL2 " + std::to_string(sdl.major) + "." + std::to_string(sdl.minor) + "." + std::to_string(sdl.patch) +
         " with " + SampledDecoderNames() + " and " +
         (modules.empty() ? std::string("no libopenmpt (") + kModuleLibraryFile + " not found)" : "libopenmpt " + modules);
}

std::vector<std::string> PlaybackDevices() {
  std::vector<std::string> names;
  AudioSubsystem subsystem;
  if (!subsystem.ok()) {
    Fail(kDriver);
    return names;
  }
  // SDL may return a negative count when it cannot list devices; the loop then does not run and
  // the result is an empty list.
  const int count = SDL_GetNumAudioDevices(0);
  for (int i = 0; i < count; ++i) {
    const char* name = SDL_GetAudioDeviceName(i, 0);
    names.emplace_back(name ? name : "");
  }
  Succeed();
  return names;
}

bool InitOutput(int device) {
  Output& o = TheOutput();
  bool manual;
  {
    std::lock_guard lock(o.mutex);
    if (o.initialised) return Fail(kAlready);
    manual = o.manual;
  }
  AudioSubsystem subsystem;
  if (!subsystem.ok()) return Fail(kDriver);
  std::string name;
  // Device -1 passes through with an empty name, which opens SDL's default device. The count is
  // clamped to zero, so that when SDL reports an error every explicit index is refused.
  if (device < -1 || device >= std::max(SDL_GetNumAudioDevices(0), 0)) {
    if (device != -1) return Fail(kDevice);
  } else if (device >= 0) {
    const char* listed = SDL_GetAudioDeviceName(device, 0);
    if (!listed) return Fail(kDevice);
    name = listed;
  }
  SDL_AudioDeviceID id = 0;
  if (!manual) {
    SDL_AudioSpec wanted{};
    wanted.freq = kOutputRate;
    wanted.format = AUDIO_F32SYS;
    wanted.channels = kOutputChannels;
    wanted.samples = kOutputBufferFrames;
    wanted.callback = DeviceCallback;
    SDL_AudioSpec obtained{};
    // No changes allowed: SDL converts to whatever the hardware takes.
    id = SDL_OpenAudioDevice(name.empty() ? nullptr : name.c_str(), 0, &wanted, &obtained, 0);
    if (id == 0) return Fail(kDriver);
  }
  {
    std::lock_guard lock(o.mutex);
    o.initialised = true;
    o.running = true;
    o.device = id;
  }
  subsystem.Keep();
  // SDL opens devices paused, so the callback starts only here, after the state it reads has been
  // set and the mutex released.
  if (id) SDL_PauseAudioDevice(id, 0);
  return Succeed();
}

bool StartOutput() {
  Output& o = TheOutput();
  SDL_AudioDeviceID id;
  {
    std::lock_guard lock(o.mutex);
    if (!o.initialised) return Fail(kInit);
    o.running = true;
    id = o.device;
  }
  if (id) SDL_PauseAudioDevice(id, 0);
  return Succeed();
}

bool PauseOutput() {
  Output& o = TheOutput();
  SDL_AudioDeviceID id;
  {
    std::lock_guard lock(o.mutex);
    if (!o.initialised) return Fail(kInit);
    o.running = false;
    id = o.device;
  }
  if (id) SDL_PauseAudioDevice(id, 1);
  return Succeed();
}

bool StopOutput() {
  Output& o = TheOutput();
  SDL_AudioDeviceID id;
  {
    std::lock_guard lock(o.mutex);
    if (!o.initialised) return Fail(kInit);
    o.running = false;
    // Stop locks the mutex again, which works because it is recursive. Streams keep their
    // position, but each needs its own Play after StartOutput.
    for (Stream* stream : o.streams) stream->Stop();
    id = o.device;
  }
  if (id) SDL_PauseAudioDevice(id, 1);
  return Succeed();
}

bool FreeOutput() {
  Output& o = TheOutput();
  SDL_AudioDeviceID id;
  {
    std::lock_guard lock(o.mutex);
    if (!o.initialised) return Fail(kInit);
    for (Stream* stream : o.streams) OutputAccess::Detach(stream);
    o.streams.clear();
    o.initialised = false;
    o.running = false;
    id = o.device;
    o.device = 0;
  }
  // Closing waits for the audio thread to finish, and that thread may itself be waiting for the
  // mutex in Render, so doing this under the lock could deadlock.
  if (id) SDL_CloseAudioDevice(id);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  return Succeed();
}

// Lets a caller make several stream calls as one step as seen by the audio thread. The functions
// that start, pause, stop or free the output must not be called while it is held: their own
// unlocking would not release the mutex before they call SDL.
OutputLock::OutputLock() { TheOutput().mutex.lock(); }
OutputLock::~OutputLock() { TheOutput().mutex.unlock(); }

// ---- streams ----

Stream::Stream() = default;

Stream::~Stream() {
  Output& o = TheOutput();
  {
    std::lock_guard lock(o.mutex);
    // Rendering holds the mutex throughout, so once the stream is off the list the audio thread
    // can no longer reach it and the converter can be freed without the lock. For a detached
    // stream there is nothing to erase.
    std::erase(o.streams, this);
  }
  if (converter_) SDL_FreeAudioStream(static_cast<SDL_AudioStream*>(converter_));
}

// The decoder may keep pointing into the bytes, so they must outlive the stream. Opening happens
// outside the lock to avoid holding up the audio thread, which is why initialised is checked again
// before the stream is listed.
std::unique_ptr<Stream> CreateStream(std::span<const uint8_t> bytes) {
  Output& o = TheOutput();
  {
    std::lock_guard lock(o.mutex);
    if (!o.initialised) {
      Fail(kInit);
      return nullptr;
    }
  }
  std::unique_ptr<Stream> stream(new Stream);
  stream->decoder_ = OpenDecoder(bytes);
  if (!stream->decoder_) {
    Fail(kFileForm);
    return nullptr;
  }
  const Decoder& decoder = *stream->decoder_;
  if (decoder.SampleRate() != kOutputRate || decoder.Channels() != kOutputChannels) {
    // SDL takes the channel count as a Uint8. A larger count leaves converter_ null and ends in
    // kFormat instead of being cut to a wrong number.
    if (decoder.Channels() <= 255)
      stream->converter_ = SDL_NewAudioStream(AUDIO_F32SYS, static_cast<Uint8>(decoder.Channels()),
                                              decoder.SampleRate(), AUDIO_F32SYS, kOutputChannels,
                                              kOutputRate);
    if (!stream->converter_) {
      Fail(kFormat);
      return nullptr;
    }
  }
  stream->lengthMs_ = decoder.Frames() * 1000 / decoder.SampleRate();
  {
    std::lock_guard lock(o.mutex);
    if (!o.initialised) {
      Fail(kInit);
      return nullptr;
    }
    o.streams.push_back(stream.get());
  }
  Succeed();
  return stream;
}

// Decodes the next piece into pending_; false at the end of the music.
bool Stream::Refill() {
  pending_.clear();
  pendingRead_ = 0;
  constexpr size_t piece = kOutputBufferFrames;
  if (!converter_) {
    if (decoderDone_) return false;
    pending_.resize(piece * kOutputChannels);
    const size_t n = decoder_->Read(pending_.data(), piece);
    pending_.resize(n * kOutputChannels);
    if (n == 0) decoderDone_ = true;
    return n > 0;
  }
  auto* converter = static_cast<SDL_AudioStream*>(converter_);
  const int channels = decoder_->Channels();
  // The converter can hold samples back while it resamples, so one decoded piece may yield nothing
  // and the loop feeds it more. At the decoder's end the flush releases the remainder, which is
  // still returned before the function reports the end.
  while (pending_.empty()) {
    if (!decoderDone_) {
      decoded_.resize(piece * channels);
      const size_t n = decoder_->Read(decoded_.data(), piece);
      if (n > 0) {
        SDL_AudioStreamPut(converter, decoded_.data(), static_cast<int>(n * channels * sizeof(float)));
      } else {
        decoderDone_ = true;
        SDL_AudioStreamFlush(converter);
      }
    }
    const int available = SDL_AudioStreamAvailable(converter);
    if (available > 0) {
      pending_.resize(static_cast<size_t>(available) / sizeof(float));
      const int got = SDL_AudioStreamGet(converter, pending_.data(), available);
      // Rounds down to whole frames: with two channels, 28 bytes are 7 floats, of which 6 are
      // kept. Render advances by whole frames and would loop forever on a leftover part of one.
      pending_.resize(static_cast<size_t>(std::max(got, 0)) / sizeof(float) / kOutputChannels *
                      kOutputChannels);
    } else if (decoderDone_) {
      return false;
    }
  }
  return true;
}

void Stream::Render(float* out, int frames) {
  if (!playing_) return;
  int done = 0;
  while (done < frames) {
    if (pendingRead_ == pending_.size() && !Refill()) {
      playing_ = false;  // the end of the music
      break;
    }
    const size_t available = (pending_.size() - pendingRead_) / kOutputChannels;
    const size_t n = std::min(available, static_cast<size_t>(frames - done));
    float* to = out + static_cast<size_t>(done) * kOutputChannels;
    const float* from = pending_.data() + pendingRead_;
    for (size_t i = 0; i < n * kOutputChannels; ++i) to[i] += from[i];
    pendingRead_ += n * kOutputChannels;
    done += static_cast<int>(n);
  }
  const int64_t before = consumed_;
  consumed_ += done;
  // Syncs whose frame the device has now taken fire, in the order they were set; each
  // may remove or add syncs, so look every one up again before calling it.
  std::vector<int> due;
  for (const Sync& sync : syncs_) {
    // The range is half open, so a sync on the boundary of two calls fires once: going from frame
    // 0 to 1024, one at 1023 fires now and one at 1024 with the next call. Syncs stay in the list
    // and fire again if the music is moved back and replayed.
    if (sync.frame >= before && sync.frame < consumed_) due.push_back(sync.handle);
  }
  for (int handle : due) {
    auto it = std::find_if(syncs_.begin(), syncs_.end(), [&](const Sync& s) { return s.handle == handle; });
    if (it == syncs_.end()) continue;
    // Called through a copy, because the callback may remove its own sync or add one that
    // reallocates the list, destroying the function while it runs.
    SyncProc proc = it->proc;
    proc();
  }
}

bool Stream::Prebuffer() {
  std::lock_guard lock(TheOutput().mutex);
  if (!attached_) return Fail(kHandle);
  // Decodes a piece ahead so that the first Render after Play finds samples ready. The result can
  // be ignored, since Render meets the end of the music again by itself.
  if (pendingRead_ == pending_.size()) Refill();
  return Succeed();
}

bool Stream::Play() {
  std::lock_guard lock(TheOutput().mutex);
  if (!attached_) return Fail(kHandle);
  playing_ = true;
  return Succeed();
}

bool Stream::Stop() {
  std::lock_guard lock(TheOutput().mutex);
  playing_ = false;
  return Succeed();
}

bool Stream::IsPlaying() const {
  std::lock_guard lock(TheOutput().mutex);
  return playing_;
}

int64_t Stream::Position() const {
  std::lock_guard lock(TheOutput().mutex);
  // Rounds down, the counterpart of FrameOf rounding up. At 44100 Hz, 1 ms becomes frame 45, which
  // reads back as 1; frame 44 would read as 0.
  return consumed_ * 1000 / kOutputRate;
}

int64_t Stream::Length() const { return lengthMs_; }

bool Stream::SetPosition(int64_t ms) {
  std::lock_guard lock(TheOutput().mutex);
  if (ms < 0 || ms > lengthMs_) return Fail(kPosition);
  if (!decoder_->Seek(ms * decoder_->SampleRate() / 1000)) return Fail(kPosition);
  // Samples from the old position wait in both the converter and pending_, and would be heard
  // after the jump if they stayed.
  if (converter_) SDL_AudioStreamClear(static_cast<SDL_AudioStream*>(converter_));
  pending_.clear();
  pendingRead_ = 0;
  // Allows decoding again after the end was reached. playing_ is left alone, so a stream that has
  // run out also needs Play.
  decoderDone_ = false;
  // Syncs that are jumped over do not fire, while one set for this same millisecond has exactly
  // this frame and fires with the next frames rendered.
  consumed_ = FrameOf(ms);
  return Succeed();
}

int Stream::SetSync(int64_t ms, SyncProc proc) {
  std::lock_guard lock(TheOutput().mutex);
  if (!attached_) {
    Fail(kHandle);
    return 0;
  }
  if (ms < 0 || !proc) {
    Fail(kIllegalParam);
    return 0;
  }
  // Callers see 0 as failure. A sync set for a frame already passed waits until SetPosition moves
  // back before it.
  const int handle = nextHandle_++;
  syncs_.push_back(Sync{handle, FrameOf(ms), std::move(proc)});
  Succeed();
  return handle;
}

bool Stream::RemoveSync(int sync) {
  std::lock_guard lock(TheOutput().mutex);
  const auto removed = std::erase_if(syncs_, [&](const Sync& s) { return s.handle == sync; });
  return removed ? Succeed() : Fail(kHandle);
}

namespace testing {

void UseManualOutput(bool manual) {
  Output& o = TheOutput();
  std::lock_guard lock(o.mutex);
  o.manual = manual;
}

std::vector<float> Pump(int64_t frames) {
  std::vector<float> played(static_cast<size_t>(std::max<int64_t>(frames, 0)) * kOutputChannels);
  for (int64_t done = 0; done < frames;) {
    // Pieces are no larger than a device buffer, so syncs fire between them as in real playback,
    // but on the calling thread. With a buffer of 1024, 2500 frames go out as 1024, 1024 and 452.
    const int n = static_cast<int>(std::min<int64_t>(frames - done, kOutputBufferFrames));
    OutputAccess::Render(played.data() + done * kOutputChannels, n);
    done += n;
  }
  return played;
}

}  // namespace testing
}  // namespace audio
