// WAV (our reader: RIFF PCM and float are a few fields), FLAC through libFLAC, Ogg Vorbis
// through libvorbisfile and Ogg Opus through opusfile, all from the bytes in memory.
#include <FLAC/stream_decoder.h>
#include <opusfile.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>

#include "platform/audio/decoder.h"

namespace audio {
namespace {

// Turns an in-memory WAV, FLAC, Ogg Vorbis or Ogg Opus file into interleaved float samples behind
// the common Decoder interface. A factory creates the decoder and calls Open, which checks the
// header and fills in rate, channel count and length; after that, Read pulls frames from the
// current position and Seek moves it. WAV samples are converted straight from the bytes, while the
// other formats go through their library, with MemoryReader feeding FLAC and Vorbis. No decoder
// copies the input, so the caller must keep the bytes alive as long as the decoder. Counts and
// positions are in frames, one sample per channel.
uint32_t Le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
// Le16 returns 32 bits, so shifting the upper half by 16 loses nothing: the bytes 44 AC 00 00 give
// 0xAC44, or 44100.
uint32_t Le32(const uint8_t* p) { return Le16(p) | Le16(p + 2) << 16; }

// A read position over the bytes, for the libraries' stdio-like callbacks.
struct MemoryReader {
  std::span<const uint8_t> bytes;
  // May lie past the end after a Seek; Read then returns 0.
  size_t position = 0;

  size_t Read(void* out, size_t count) {
    // Clamping the position first keeps the subtraction from wrapping around when it is past the
    // end.
    const size_t n = std::min(count, bytes.size() - std::min(position, bytes.size()));
    if (n) std::memcpy(out, bytes.data() + position, n);
    position += n;
    return n;
  }
  bool Seek(int64_t offset, int whence) {
    int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? int64_t(position) : int64_t(bytes.size());
    // The base above already treats an unknown whence like SEEK_END, so it has to be refused here
    // before it is used.
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return false;
    const int64_t target = base + offset;
    // Only targets before the start are refused. Going past the end succeeds, as with fseek.
    if (target < 0) return false;
    position = size_t(target);
    return true;
  }
};

// ---- WAV -----------------------------------------------------------------------------

class WavDecoder final : public Decoder {
 public:
  // Walks the RIFF chunks until the data chunk, skipping those it does not know. The format chunk
  // has to come first, because the samples mean nothing without it.
  bool Open(std::span<const uint8_t> bytes) {
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
      return false;
    bool haveFormat = false;
    size_t at = 12;
    // A chunk header takes 8 bytes, a four-letter id and a size; fewer left over end the walk.
    while (at + 8 <= bytes.size()) {
      const uint8_t* chunk = bytes.data() + at;
      const size_t size = Le32(chunk + 4);
      const size_t body = at + 8;
      // A chunk may claim more than the file holds. With 600 bytes left, a data chunk of 1000 is
      // cut to 600 and still plays.
      const size_t available = std::min(size, bytes.size() - body);
      if (std::memcmp(chunk, "fmt ", 4) == 0) {
        if (available < 16) return false;
        const uint8_t* f = chunk + 8;
        uint32_t tag = Le16(f);
        channels_ = int(Le16(f + 2));
        sampleRate_ = int(Le32(f + 4));
        blockAlign_ = Le16(f + 12);
        bits_ = Le16(f + 14);
        // WAVE_FORMAT_EXTENSIBLE: the real format is the sub-format GUID's first two bytes.
        if (tag == 0xFFFE && available >= 26) tag = Le16(f + 24);
        float_ = tag == 3;
        // Only integer PCM (1) and float (3) pass. An extensible header too short to hold its
        // sub-format keeps the tag 0xFFFE and is refused here too.
        if (tag != 1 && tag != 3) return false;
        haveFormat = true;
      } else if (std::memcmp(chunk, "data", 4) == 0) {
        if (!haveFormat) return false;
        data_ = bytes.subspan(body, available);
        break;
      }
      at = body + size + (size & 1);  // chunks are padded to an even length
    }
    if (!haveFormat || data_.empty() || channels_ <= 0 || channels_ > 8 || sampleRate_ <= 0) return false;
    const bool known = float_ ? (bits_ == 32 || bits_ == 64) : (bits_ == 8 || bits_ == 16 || bits_ == 24 || bits_ == 32);
    // Bits and channels are known to be positive here, so this also rules out a zero blockAlign_
    // before the division below. Stereo 16-bit needs at least 2 * 2 = 4 bytes; a larger block is
    // accepted, and Read skips its padding.
    if (!known || blockAlign_ < uint32_t(channels_) * (bits_ / 8)) return false;
    // Rounds down, so an incomplete last frame is dropped.
    frames_ = int64_t(data_.size() / blockAlign_);
    return frames_ > 0;
  }

  size_t Read(float* out, size_t frames) override {
    // Seek and Read keep frame_ within 0 to frames_, so the difference cannot go negative; at the
    // end it is 0 and so is the result.
    const size_t n = std::min<size_t>(frames, size_t(frames_ - frame_));
    const size_t bytesPerSample = bits_ / 8;
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* block = data_.data() + size_t(frame_ + int64_t(i)) * blockAlign_;
      for (int c = 0; c < channels_; ++c) *out++ = Sample(block + size_t(c) * bytesPerSample);
    }
    frame_ += int64_t(n);
    return n;
  }

  bool Seek(int64_t frame) override {
    // frames_ itself is a valid target: the next Read returns 0.
    if (frame < 0 || frame > frames_) return false;
    frame_ = frame;
    return true;
  }

 private:
  // Converts one little-endian sample; integers are scaled to -1 up to just under 1. Open has
  // limited bits_ to the sizes handled here.
  float Sample(const uint8_t* p) const {
    if (float_) {
      if (bits_ == 32) {
        float v;
        // Copied rather than cast, since the sample may not be aligned for a float.
        std::memcpy(&v, p, 4);
        return v;
      }
      double v;
      std::memcpy(&v, p, 8);
      return float(v);
    }
    switch (bits_) {
      // 8-bit WAV is unsigned with silence at 128: 0 gives -1 and 255 gives 127/128.
      case 8: return (float(p[0]) - 128.0f) / 128.0f;
      case 16: return float(int16_t(Le16(p))) / 32768.0f;
      // The three bytes go into the top of a 32-bit integer and are shifted back down, which
      // extends the sign: 00 00 80 becomes 0x80000000, then -8388608, then -1.
      case 24: return float(int32_t(Le16(p) << 8 | uint32_t(p[2]) << 24) >> 8) / 8388608.0f;
      // Going through double leaves a single rounding, at the final conversion to float.
      default: return float(double(int32_t(Le32(p))) / 2147483648.0);
    }
  }

  std::span<const uint8_t> data_;
  uint32_t blockAlign_ = 0, bits_ = 0;
  bool float_ = false;
  int64_t frame_ = 0;
};

// ---- FLAC ----------------------------------------------------------------------------

class FlacDecoder final : public Decoder {
 public:
  ~FlacDecoder() override {
    if (decoder_) FLAC__stream_decoder_delete(decoder_);
  }

  // Reads as far as the end of the metadata, during which the Metadata callback fills in the
  // format. After a failure the destructor frees the decoder.
  bool Open(std::span<const uint8_t> bytes) {
    if (bytes.size() < 4 || std::memcmp(bytes.data(), "fLaC", 4) != 0) return false;
    reader_.bytes = bytes;
    decoder_ = FLAC__stream_decoder_new();
    if (!decoder_) return false;
    if (FLAC__stream_decoder_init_stream(decoder_, ReadBytes, SeekBytes, TellBytes, LengthBytes, AtEnd, Write,
                                         Metadata, Error, this) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
      return false;
    if (!FLAC__stream_decoder_process_until_end_of_metadata(decoder_) || failed_) return false;
    return sampleRate_ > 0 && channels_ > 0 && bits_ > 0;
  }

  // libFLAC delivers whole blocks through Write, whatever size was asked for, so pending_ holds
  // what is left between calls. If a block has 4096 stereo frames and 1000 are wanted, 2000 floats
  // are taken and 6192 stay.
  size_t Read(float* out, size_t frames) override {
    size_t done = 0;
    while (done < frames) {
      if (pending_.empty()) {
        // At the end of the stream process_single succeeds without producing anything, so without
        // this check the loop would not finish.
        if (FLAC__stream_decoder_get_state(decoder_) == FLAC__STREAM_DECODER_END_OF_STREAM) break;
        if (!FLAC__stream_decoder_process_single(decoder_) || failed_) break;
        if (pending_.empty() && FLAC__stream_decoder_get_state(decoder_) == FLAC__STREAM_DECODER_END_OF_STREAM) break;
        // One step may pass without audio, for instance on metadata, so the loop looks at pending_
        // again.
        continue;
      }
      const size_t take = std::min(frames - done, pending_.size() / size_t(channels_));
      std::copy_n(pending_.begin(), take * size_t(channels_), out + done * size_t(channels_));
      pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(take * size_t(channels_)));
      done += take;
    }
    return done;
  }

  bool Seek(int64_t frame) override {
    // Must happen before the seek: libFLAC calls Write with the audio from the target onwards
    // while it is still seeking, and clearing afterwards would throw that away.
    pending_.clear();
    // After a failed seek libFLAC will not decode again until it has been flushed.
    if (FLAC__stream_decoder_get_state(decoder_) == FLAC__STREAM_DECODER_SEEK_ERROR) FLAC__stream_decoder_flush(decoder_);
    return FLAC__stream_decoder_seek_absolute(decoder_, FLAC__uint64(std::max<int64_t>(frame, 0)));
  }

 private:
  // Open passes this as the user pointer, and each callback gets it back.
  static FlacDecoder& Self(void* user) { return *static_cast<FlacDecoder*>(user); }

  static FLAC__StreamDecoderReadStatus ReadBytes(const FLAC__StreamDecoder*, FLAC__byte* out, size_t* count, void* user) {
    *count = Self(user).reader_.Read(out, *count);
    return *count ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
  }
  static FLAC__StreamDecoderSeekStatus SeekBytes(const FLAC__StreamDecoder*, FLAC__uint64 offset, void* user) {
    // An offset equal to the size is allowed; it is the end position.
    if (offset > Self(user).reader_.bytes.size()) return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    Self(user).reader_.position = size_t(offset);
    return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
  }
  static FLAC__StreamDecoderTellStatus TellBytes(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* user) {
    *offset = Self(user).reader_.position;
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
  }
  static FLAC__StreamDecoderLengthStatus LengthBytes(const FLAC__StreamDecoder*, FLAC__uint64* length, void* user) {
    *length = Self(user).reader_.bytes.size();
    return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
  }
  static FLAC__bool AtEnd(const FLAC__StreamDecoder*, void* user) {
    return Self(user).reader_.position >= Self(user).reader_.bytes.size();
  }
  static FLAC__StreamDecoderWriteStatus Write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                              const FLAC__int32* const buffer[], void* user) {
    FlacDecoder& self = Self(user);
    // Read and pending_ count on channels_ samples per frame, so a block with another layout
    // aborts decoding.
    if (int(frame->header.channels) != self.channels_ || frame->header.bits_per_sample == 0)
      return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    // The block's own depth sets the scale: 16 bits give 1/32768.
    const float scale = 1.0f / float(1u << (frame->header.bits_per_sample - 1));
    // libFLAC hands over one array per channel; they are interleaved here.
    for (unsigned i = 0; i < frame->header.blocksize; ++i)
      for (int c = 0; c < self.channels_; ++c) self.pending_.push_back(float(buffer[c][i]) * scale);
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  }
  static void Metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* user) {
    if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO) return;
    FlacDecoder& self = Self(user);
    const auto& info = metadata->data.stream_info;
    self.sampleRate_ = int(info.sample_rate);
    self.channels_ = int(info.channels);
    self.bits_ = int(info.bits_per_sample);
    // FLAC stores 0 when the length is unknown, so frames_ may be 0 for a stream that has audio.
    self.frames_ = int64_t(info.total_samples);
  }
  static void Error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* user) {
    // A lost sync or a bad frame ends decoding rather than playing noise.
    Self(user).failed_ = true;
  }

  MemoryReader reader_;
  FLAC__StreamDecoder* decoder_ = nullptr;
  std::deque<float> pending_;
  int bits_ = 0;
  // Set by Error and not cleared again, not even by Seek.
  bool failed_ = false;
};

// ---- Ogg Vorbis ----------------------------------------------------------------------

class VorbisDecoder final : public Decoder {
 public:
  ~VorbisDecoder() override {
    // Only after a successful open; vorbisfile cleans up after a failed one itself.
    if (open_) ov_clear(&file_);
  }

  bool Open(std::span<const uint8_t> bytes) {
    reader_.bytes = bytes;
    const ov_callbacks callbacks{
        [](void* out, size_t size, size_t count, void* user) {
          // The callback counts items, as fread does, so bytes are divided by the item size.
          return size ? static_cast<MemoryReader*>(user)->Read(out, size * count) / size : 0;
        },
        [](void* user, ogg_int64_t offset, int whence) { return static_cast<MemoryReader*>(user)->Seek(offset, whence) ? 0 : -1; },
        nullptr,
        [](void* user) { return long(static_cast<MemoryReader*>(user)->position); }};
    if (ov_open_callbacks(&reader_, &file_, nullptr, 0, callbacks) != 0) return false;
    open_ = true;
    const vorbis_info* info = ov_info(&file_, -1);
    if (!info || info->channels <= 0 || info->rate <= 0) return false;
    sampleRate_ = int(info->rate);
    channels_ = info->channels;
    // A negative result is an error code; it becomes a length of 0.
    frames_ = std::max<int64_t>(ov_pcm_total(&file_, -1), 0);
    return true;
  }

  size_t Read(float* out, size_t frames) override {
    size_t done = 0;
    while (done < frames) {
      float** planes = nullptr;
      int section = 0;
      // The count is in frames and may come back smaller than asked, hence the loop. The planes
      // belong to the library, so they are copied out before the next call.
      const long n = ov_read_float(&file_, &planes, int(std::min<size_t>(frames - done, 4096)), &section);
      if (n == OV_HOLE) continue;  // a gap in the stream: carry on after it
      // 0 is the end of the stream and other negative values are errors; both return what has been
      // decoded so far.
      if (n <= 0) break;
      // A chained stream may change its channel count: keep the first link's layout.
      const int channels = ov_info(&file_, section)->channels;
      // Missing channels are filled with silence and extra ones dropped: a mono link in a stereo
      // stream leaves the right side at 0.
      for (long i = 0; i < n; ++i)
        for (int c = 0; c < channels_; ++c) out[(done + size_t(i)) * size_t(channels_) + size_t(c)] = c < channels ? planes[c][i] : 0.0f;
      done += size_t(n);
    }
    return done;
  }

  bool Seek(int64_t frame) override { return ov_pcm_seek(&file_, frame) == 0; }

 private:
  MemoryReader reader_;
  OggVorbis_File file_{};
  bool open_ = false;
};

// ---- Ogg Opus ------------------------------------------------------------------------

class OggOpusDecoder final : public Decoder {
 public:
  ~OggOpusDecoder() override {
    if (file_) op_free(file_);
  }

  bool Open(std::span<const uint8_t> bytes) {
    int error = 0;
    file_ = op_open_memory(bytes.data(), bytes.size(), &error);
    if (!file_) return false;
    // Opus always decodes at 48 kHz; stereo is what the output plays.
    sampleRate_ = 48000;
    channels_ = 2;
    frames_ = std::max<int64_t>(op_pcm_total(file_, -1), 0);
    return true;
  }

  size_t Read(float* out, size_t frames) override {
    size_t done = 0;
    while (done < frames) {
      // The size argument counts floats, so two per frame, but the result counts frames. The
      // library mixes other layouts to stereo, which matches channels_.
      const int n = op_read_float_stereo(file_, out + done * 2, int(std::min<size_t>(frames - done, 1 << 16) * 2));
      if (n == OP_HOLE) continue;
      if (n <= 0) break;
      done += size_t(n);
    }
    return done;
  }

  bool Seek(int64_t frame) override { return op_pcm_seek(file_, frame) == 0; }

 private:
  OggOpusFile* file_ = nullptr;
};

// The decoder is on the heap before Open runs, because libFLAC and vorbisfile keep pointers into
// it. Returning the unique_ptr moves only the pointer, not the object.
template <typename T>
std::unique_ptr<Decoder> OpenAs(std::span<const uint8_t> bytes) {
  auto decoder = std::make_unique<T>();
  if (!decoder->Open(bytes)) return nullptr;
  return decoder;
}

}  // namespace

std::unique_ptr<Decoder> OpenWavDecoder(std::span<const uint8_t> bytes) { return OpenAs<WavDecoder>(bytes); }
std::unique_ptr<Decoder> OpenFlacDecoder(std::span<const uint8_t> bytes) { return OpenAs<FlacDecoder>(bytes); }
std::unique_ptr<Decoder> OpenVorbisDecoder(std::span<const uint8_t> bytes) { return OpenAs<VorbisDecoder>(bytes); }
std::unique_ptr<Decoder> OpenOpusDecoder(std::span<const uint8_t> bytes) { return OpenAs<OggOpusDecoder>(bytes); }

std::string SampledDecoderNames() {
  // "Xiph.Org libVorbis 1.3.7": its last word is the version.
  const std::string vorbis = vorbis_version_string();
  // Without a space rfind returns npos, and adding 1 wraps to 0, so the whole string is shown. The
  // Opus string already contains the library's name.
  return std::string("libFLAC ") + FLAC__VERSION_STRING + ", libvorbis " + vorbis.substr(vorbis.rfind(' ') + 1) +
         ", " + opus_get_version_string() + ", libmad " + Mp3LibraryVersion();
}

}  // namespace audio
