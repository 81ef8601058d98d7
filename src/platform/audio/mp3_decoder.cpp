// MP3 through libmad. libmad decodes frame by frame and knows nothing of files, so this
// reader skips the tags, finds the frames once (for the length and for seeking), and reads
// the encoder's gapless information (the Xing/LAME header) to drop its delay and padding.
#include <mad.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/audio/decoder.h"

namespace audio {
namespace {

// Samples every MP3 decoder adds in front of the stream, by the filter bank's overlap.
constexpr int64_t kDecoderDelay = 529;
// Frames decoded before a seek target, to refill the bit reservoir and the filter bank.
constexpr size_t kSeekPreroll = 3;

size_t Id3v2Length(std::span<const uint8_t> bytes) {
  if (bytes.size() < 10 || std::memcmp(bytes.data(), "ID3", 3) != 0) return 0;
  size_t size = 0;
  for (int i = 6; i < 10; ++i) {
    if (bytes[size_t(i)] & 0x80) return 0;  // not a syncsafe size: not a tag
    size = size << 7 | bytes[size_t(i)];
  }
  const size_t footer = (bytes[5] & 0x10) ? 10 : 0;
  return std::min(bytes.size(), 10 + size + footer);
}

float ToFloat(mad_fixed_t sample) {
  sample = std::clamp<mad_fixed_t>(sample, -MAD_F_ONE, MAD_F_ONE - 1);
  return float(sample) / float(MAD_F_ONE);
}

class Mp3Decoder final : public Decoder {
 public:
  ~Mp3Decoder() override { Finish(); }

  bool Open(std::span<const uint8_t> bytes) {
    bytes = bytes.subspan(Id3v2Length(bytes));
    if (bytes.size() >= 128 && std::memcmp(bytes.data() + bytes.size() - 128, "TAG", 3) == 0)
      bytes = bytes.first(bytes.size() - 128);
    if (bytes.size() < 4) return false;
    // libmad reads a little past the last frame: the copy ends with its guard of zeros.
    data_.assign(bytes.begin(), bytes.end());
    data_.resize(data_.size() + MAD_BUFFER_GUARD, 0);
    if (!FindFrames(bytes.size())) return false;
    ReadGaplessInfo();
    Restart(0);
    // The first samples of the stream are the encoder's and the decoder's delay.
    position_ = -skip_;
    Discard(skip_);
    return true;
  }

  size_t Read(float* out, size_t frames) override {
    size_t done = 0;
    while (done < frames) {
      if (limit_ >= 0 && position_ >= limit_) break;
      if (pendingAt_ >= pending_.size() / size_t(channels_)) {
        if (!DecodeNext(true)) break;
        continue;
      }
      size_t take = std::min(frames - done, pending_.size() / size_t(channels_) - pendingAt_);
      if (limit_ >= 0) take = std::min<size_t>(take, size_t(limit_ - position_));
      std::copy_n(pending_.begin() + std::ptrdiff_t(pendingAt_ * size_t(channels_)), take * size_t(channels_),
                  out + done * size_t(channels_));
      pendingAt_ += take;
      position_ += int64_t(take);
      done += take;
    }
    return done;
  }

  bool Seek(int64_t frame) override {
    if (frame < 0 || (frames_ > 0 && frame > frames_)) return false;
    const int64_t target = frame + skip_;  // in decoded samples, counted from the first audio frame
    const auto after = std::upper_bound(start_.begin(), start_.end(), target);
    const size_t index = size_t(std::max<std::ptrdiff_t>(after - start_.begin() - 1, 0));
    Restart(index >= kSeekPreroll ? index - kSeekPreroll : 0);
    while (next_ < index)
      if (!DecodeNext(false)) return false;
    pending_.clear();
    pendingAt_ = 0;
    if (next_ < offsets_.size()) {
      if (!DecodeNext(true)) return false;
      pendingAt_ = size_t(std::max<int64_t>(target - start_[index], 0));
    }
    position_ = frame;
    return true;
  }

 private:
  // Walks the frame headers; false when the bytes are not (mostly) MPEG audio frames.
  bool FindFrames(size_t length) {
    mad_stream stream;
    mad_header header;
    mad_stream_init(&stream);
    mad_header_init(&header);
    mad_stream_buffer(&stream, data_.data(), data_.size());
    size_t framed = 0;
    int64_t samples = 0;
    for (;;) {
      if (mad_header_decode(&header, &stream) != 0) {
        if (MAD_RECOVERABLE(stream.error)) continue;
        break;
      }
      const size_t offset = size_t(stream.this_frame - data_.data());
      if (offset >= length) break;
      if (offsets_.empty()) {
        sampleRate_ = int(header.samplerate);
        channels_ = MAD_NCHANNELS(&header);
        layer_ = header.layer;
      } else if (int(header.samplerate) != sampleRate_ || header.layer != layer_) {
        continue;  // a stray sync inside other data
      }
      offsets_.push_back(offset);
      start_.push_back(samples);
      samples += 32 * MAD_NSBSAMPLES(&header);
      framed += size_t(stream.next_frame - stream.this_frame);
    }
    mad_header_finish(&header);
    mad_stream_finish(&stream);
    total_ = samples;
    // Real MP3 data is frames from end to end; noise that happens to hold sync words is not.
    return !offsets_.empty() && sampleRate_ > 0 && framed * 2 >= length;
  }

  // The Xing or Info header in the first frame says how many frames follow; LAME's extension
  // of it gives the encoder's delay and padding.
  void ReadGaplessInfo() {
    frames_ = std::max<int64_t>(total_, 0);
    const uint8_t* frame = data_.data() + offsets_[0];
    const size_t frameBytes = (offsets_.size() > 1 ? offsets_[1] : data_.size() - MAD_BUFFER_GUARD) - offsets_[0];
    const bool mpeg1 = (frame[1] & 0x08) != 0;
    const bool mono = (frame[3] >> 6) == 3;
    const size_t at = 4 + (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17));
    if (layer_ != MAD_LAYER_III || frameBytes < at + 8) return;
    const uint8_t* tag = frame + at;
    if (std::memcmp(tag, "Xing", 4) != 0 && std::memcmp(tag, "Info", 4) != 0) return;
    auto be32 = [](const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; };
    const uint32_t flags = be32(tag + 4);
    size_t field = 8;
    int64_t frameCount = -1;
    if (flags & 1) {
      if (frameBytes < at + field + 4) return;
      frameCount = be32(tag + field);
      field += 4;
    }
    if (flags & 2) field += 4;
    if (flags & 4) field += 100;
    if (flags & 8) field += 4;
    // The header frame itself is silent: playing starts with the next one.
    skip_ = start_.size() > 1 ? start_[1] : 0;
    int64_t delay = 0, padding = 0;
    if (frameBytes >= at + field + 24) {
      const uint8_t* lame = tag + field;
      delay = int64_t(lame[21]) << 4 | lame[22] >> 4;
      padding = int64_t(lame[22] & 0x0F) << 8 | lame[23];
      skip_ += delay + kDecoderDelay;
    }
    const int64_t audio = frameCount >= 0 ? frameCount * (start_.size() > 1 ? start_[1] : 1152) : total_ - skip_;
    frames_ = std::max<int64_t>(audio - delay - padding, 0);
    limit_ = frames_;
  }

  void Restart(size_t index) {
    Finish();
    mad_stream_init(&stream_);
    mad_frame_init(&frame_);
    mad_synth_init(&synth_);
    live_ = true;
    const size_t offset = index < offsets_.size() ? offsets_[index] : data_.size() - MAD_BUFFER_GUARD;
    mad_stream_buffer(&stream_, data_.data() + offset, data_.size() - offset);
    next_ = index;
    pending_.clear();
    pendingAt_ = 0;
  }

  void Discard(int64_t samples) {
    while (samples > 0) {
      if (pendingAt_ >= pending_.size() / size_t(channels_) && !DecodeNext(true)) return;
      const int64_t take = std::min<int64_t>(samples, int64_t(pending_.size() / size_t(channels_) - pendingAt_));
      pendingAt_ += size_t(take);
      position_ += take;
      samples -= take;
    }
  }

  // Decodes the next frame; with `keep` its samples replace the pending ones.
  bool DecodeNext(bool keep) {
    while (next_ < offsets_.size()) {
      const int result = mad_frame_decode(&frame_, &stream_);
      if (result != 0 && !MAD_RECOVERABLE(stream_.error)) return false;
      // A frame is counted as decoded even when it fails: the positions stay in step with
      // the frame table (a damaged frame plays as silence).
      const size_t index = next_++;
      const int64_t samples = (index + 1 < start_.size() ? start_[index + 1] : total_) - start_[index];
      if (!keep) {
        if (result == 0) mad_synth_frame(&synth_, &frame_);
        continue;
      }
      pending_.assign(size_t(samples) * size_t(channels_), 0.0f);
      pendingAt_ = 0;
      if (result == 0) {
        mad_synth_frame(&synth_, &frame_);
        const mad_pcm& pcm = synth_.pcm;
        const size_t n = std::min<size_t>(pcm.length, size_t(samples));
        for (size_t i = 0; i < n; ++i)
          for (int c = 0; c < channels_; ++c)
            pending_[i * size_t(channels_) + size_t(c)] = ToFloat(pcm.samples[std::min(c, pcm.channels - 1)][i]);
      }
      return true;
    }
    return false;
  }

  void Finish() {
    if (!live_) return;
    mad_synth_finish(&synth_);
    mad_frame_finish(&frame_);
    mad_stream_finish(&stream_);
    live_ = false;
  }

  std::vector<uint8_t> data_;
  std::vector<size_t> offsets_;   // byte offset of each frame in data_
  std::vector<int64_t> start_;    // its first sample, counted from the first frame
  int64_t total_ = 0;             // samples in every frame
  int64_t skip_ = 0;              // samples before the music: the tag frame, the delays
  int64_t limit_ = -1;            // the music's length when the encoder told it
  int64_t position_ = 0;          // frame of the music the next Read returns
  mad_layer layer_ = MAD_LAYER_III;
  mad_stream stream_{};
  mad_frame frame_{};
  mad_synth synth_{};
  bool live_ = false;
  size_t next_ = 0;  // index of the frame the stream decodes next
  std::vector<float> pending_;
  size_t pendingAt_ = 0;
};

}  // namespace

std::unique_ptr<Decoder> OpenMp3Decoder(std::span<const uint8_t> bytes) {
  auto decoder = std::make_unique<Mp3Decoder>();
  if (!decoder->Open(bytes)) return nullptr;
  return decoder;
}

std::string Mp3LibraryVersion() { return MAD_VERSION; }

}  // namespace audio
