/*
 * Turns music bytes held in memory into interleaved stereo float at the video's sound rate. Open
 * sets up decoder and resampler and seeks to the starting frame; Read then pulls decoded chunks
 * through the resampler on demand. Two flags carry the end of the music: decoderDone_ means no
 * more input, flushed_ means the resampler is drained too and only silence follows.
 */
#include "soundtrack.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <span>

#include "platform/audio/decoder.h"

namespace stagewright {
namespace {

constexpr size_t kChunkFrames = 4096;  // decoded per refill

}  // namespace

std::unique_ptr<Soundtrack> Soundtrack::Open(std::vector<uint8_t> bytes, int64_t startFrame, int fps) {
  std::unique_ptr<Soundtrack> track(new Soundtrack);
  track->bytes_ = std::move(bytes);
  // The decoder reads from the bytes without owning them, so they must already sit in bytes_ and
  // stay unchanged.
  track->decoder_ = audio::OpenDecoder(std::span<const uint8_t>(track->bytes_));
  if (!track->decoder_) return nullptr;
  const audio::Decoder& decoder = *track->decoder_;
  if (decoder.Channels() < 1 || decoder.SampleRate() < 1) return nullptr;
  AVChannelLayout in, out;
  av_channel_layout_default(&in, decoder.Channels());
  // Read steps through its buffer two floats per frame, which relies on this channel count.
  av_channel_layout_default(&out, 2);
  const int made = swr_alloc_set_opts2(&track->resampler_, &out, AV_SAMPLE_FMT_FLT, VideoWriter::kAudioRate, &in,
                                       AV_SAMPLE_FMT_FLT, decoder.SampleRate(), 0, nullptr);
  av_channel_layout_uninit(&in);
  av_channel_layout_uninit(&out);
  if (made < 0 || swr_init(track->resampler_) < 0) return nullptr;
  track->input_.resize(kChunkFrames * size_t(decoder.Channels()));
  // The show's frame `startFrame` is shown at startFrame / fps seconds of the music.
  const int64_t start = startFrame * decoder.SampleRate() / fps;
  if (start > 0 && !track->decoder_->Seek(start)) track->decoderDone_ = track->flushed_ = true;  // past the end
  return track;
}

Soundtrack::~Soundtrack() {
  // After an early return from Open the pointer may still be null, which swr_free accepts.
  swr_free(&resampler_);
}

void Soundtrack::Read(float* out, size_t frames) {
  size_t done = 0;
  while (done < frames) {
    uint8_t* planes[1] = {reinterpret_cast<uint8_t*>(out + done * 2)};
    // Capped so the count fits the int that swr_convert takes; the loop fetches the rest.
    const int want = int(std::min<size_t>(frames - done, 1 << 20));
    int got = 0;
    if (flushed_) {
      std::fill(out + done * 2, out + frames * 2, 0.0f);
      return;
    }
    if (decoderDone_) {
      // The resampler's last samples, then silence.
      got = swr_convert(resampler_, planes, want, nullptr, 0);
      if (got <= 0) flushed_ = true;
    } else {
      // A non-null input of no samples takes what the resampler holds without ending it.
      const uint8_t* input[1] = {reinterpret_cast<const uint8_t*>(input_.data())};
      got = swr_convert(resampler_, planes, want, input, 0);
      // Zero means the resampler holds nothing ready, so only now is another chunk decoded.
      if (got == 0) {
        const size_t decoded = decoder_->Read(input_.data(), kChunkFrames);
        if (decoded == 0) {
          decoderDone_ = true;
          continue;
        }
        got = swr_convert(resampler_, planes, want, input, int(decoded));
      }
      // A conversion error ends the music, so the next pass fills the rest with silence instead of
      // looping.
      if (got < 0) decoderDone_ = flushed_ = true;
    }
    if (got > 0) done += size_t(got);
  }
}

}  // namespace stagewright
