#include "video_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace stagewright {
namespace {

// Pictures waiting for the encoding thread before AddFrame blocks: enough to ride out an
// uneven frame, few enough to keep memory small at 1920 x 1080.
constexpr size_t kQueueDepth = 3;

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// FFmpeg reports errors as negative numbers, so zero and positive results pass.
void Check(int code, const std::string& what) {
  if (code < 0) throw std::runtime_error(what + ": " + AvError(code));
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void Grow(AVPacket* packet, int bytes) {
  Check(av_grow_packet(packet, bytes), "out of memory");
}

// Appends a filler NAL unit of at least `bytes` bytes, framed as the packet's others are
// (start codes or 4-byte lengths); decoders skip it.
void PadH264(AVPacket* packet, int bytes) {
  constexpr int kFraming = 4, kHeader = 1, kTrailing = 1;
  const int payload = std::max(1, bytes - kFraming - kHeader - kTrailing);
  const bool annexB = packet->size >= 4 && packet->data[0] == 0 && packet->data[1] == 0 &&
                      (packet->data[2] == 1 || (packet->data[2] == 0 && packet->data[3] == 1));
  const int at = packet->size;
  Grow(packet, kFraming + kHeader + payload + kTrailing);
  uint8_t* out = packet->data + at;
  const uint32_t length = uint32_t(kHeader + payload + kTrailing);
  const uint8_t framing[4] = {0, 0, 0, 1};
  const uint8_t lengthBytes[4] = {uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length)};
  std::memcpy(out, annexB ? framing : lengthBytes, 4);
  out[4] = 12;  // nal_ref_idc 0, filler data
  std::memset(out + 5, 0xFF, size_t(payload));
  out[5 + payload] = 0x80;  // the stop bit
}

class BitWriter {
 public:
  void Put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      if (count_ % 8 == 0) bytes_.push_back(0);
      if ((value >> i) & 1) bytes_.back() |= uint8_t(0x80 >> (count_ % 8));
      ++count_;
    }
  }
  int64_t Count() const { return count_; }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  int64_t count_ = 0;
};

// Pads an AAC frame to at least `bytes` bytes with fill elements before its END element.
// The frame ends with END (three 1 bits) and zero bits up to the byte, so its last 1 bit
// closes END. A frame that does not end so is left as it is.
void PadAacFrame(AVPacket* packet, int bytes) {
  if (packet->size >= bytes) return;
  int last = packet->size - 1;
  while (last >= 0 && packet->data[last] == 0) --last;
  if (last < 0) return;
  const int64_t endBit = int64_t(last) * 8 + 7 - __builtin_ctz(packet->data[last]);  // END's last bit
  auto bit = [&](int64_t i) { return (packet->data[i / 8] >> (7 - i % 8)) & 1; };
  if (endBit < 2 || !bit(endBit - 1) || !bit(endBit - 2)) return;
  BitWriter out;
  for (int64_t i = 0; i < endBit - 2; ++i) out.Put(bit(i), 1);
  constexpr uint32_t kFill = 6, kEnd = 7;
  for (;;) {
    const int64_t left = int64_t(bytes) * 8 - out.Count() - 3;
    if (left <= 0) break;
    // A fill element: its id, a count of payload bytes (15 and up through an escape byte),
    // then the payload: the EXT_FILL type and nibble, then fill bytes.
    // left / 8 payload bytes cover `left` under either header (7 or 15 bits).
    const int count = int(std::min<int64_t>(left / 8, 15 + 255 - 1));
    out.Put(kFill, 3);
    if (count < 15) {
      out.Put(uint32_t(count), 4);
    } else {
      out.Put(15, 4);
      out.Put(uint32_t(count - 15 + 1), 8);
    }
    if (count > 0) out.Put(0, 8);
    for (int i = 1; i < count; ++i) out.Put(0xA5, 8);
  }
  out.Put(kEnd, 3);
  const auto& padded = out.Bytes();
  Grow(packet, int(padded.size()) - packet->size);
  std::memcpy(packet->data, padded.data(), padded.size());
}

}  // namespace

// Owns the FFmpeg objects. Everything starts as null and the free functions accept null, so a
// constructor that throws halfway still cleans up. The two streams belong to format and go with
// it.
struct VideoWriter::Codec {
  AVFormatContext* format = nullptr;
  AVCodecContext* video = nullptr;
  AVCodecContext* audio = nullptr;
  AVStream* videoStream = nullptr;
  AVStream* audioStream = nullptr;
  SwsContext* scaler = nullptr;
  AVFrame* picture = nullptr;
  AVFrame* sound = nullptr;
  AVPacket* packet = nullptr;
  std::vector<float> interleaved;

  ~Codec() {
    av_packet_free(&packet);
    av_frame_free(&sound);
    av_frame_free(&picture);
    sws_freeContext(scaler);
    avcodec_free_context(&audio);
    avcodec_free_context(&video);
    if (format) {
      // Flush closes the file through avio_closep, which nulls pb, so after a complete run nothing
      // is closed twice here.
      if (format->pb) avio_closep(&format->pb);
      avformat_free_context(format);
    }
  }
};

VideoWriter::VideoWriter(const std::string& path, const VideoSettings& settings, AudioSource* audio)
    : settings_(settings), audio_(audio), codec_(std::make_unique<Codec>()) {
  // Our own messages say what went wrong; the libraries' chatter would only repeat it.
  av_log_set_level(AV_LOG_FATAL);
  Codec& c = *codec_;
  const int fps = settings.fps;
  Check(avformat_alloc_output_context2(&c.format, nullptr, "mp4", path.c_str()), "cannot make an MP4 file");

  const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
  if (!h264) throw std::runtime_error("FFmpeg's libavcodec was built without the H.264 encoder libx264");
  c.video = avcodec_alloc_context3(h264);
  c.video->width = settings.width;
  c.video->height = settings.height;
  c.video->time_base = {1, fps};
  c.video->framerate = {fps, 1};
  c.video->gop_size = 2 * fps;  // a key frame every 2 s, so players seek quickly
  c.video->pix_fmt = AV_PIX_FMT_YUV420P;
  c.video->color_range = AVCOL_RANGE_MPEG;
  c.video->colorspace = AVCOL_SPC_BT709;
  c.video->color_primaries = AVCOL_PRI_BT709;
  c.video->color_trc = AVCOL_TRC_BT709;
  // x264 would start one and a half threads a core; beyond eight they cost processor time
  // in waiting on each other (a fifth of the encoder's at 1920 x 1080 on fifteen cores) and
  // make the pictures no smaller.
  c.video->thread_count = int(std::clamp(std::thread::hardware_concurrency() * 3 / 2, 1u, 8u));
  if (c.format->oformat->flags & AVFMT_GLOBALHEADER) c.video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary* options = nullptr;
  // "veryfast" keeps encoding behind software rendering on a small machine; the constant
  // rate factor keeps the quality.
  av_dict_set(&options, "preset", "veryfast", 0);
  // Cheaper searches than the preset's, so that encoding costs a fifth of the drawing at
  // most: the diamond motion search (as small and as good as the hexagon on demo pictures)
  // and the quickest sub-pixel refinement (a twentieth larger at the same quality factor,
  // SSIM lower by 0.001, for a third less of x264's time).
  av_dict_set(&options, "motion-est", "dia", 0);
  av_dict_set(&options, "x264-params", "subme=1", 0);
  av_dict_set(&options, "crf", std::to_string(settings.quality).c_str(), 0);
  if (settings.partyVideoBitRate) {
    // Constant quality held within what level 4.1 of the Main profile allows: 50 Mbit/s
    // through a 62.5 Mbit buffer.
    av_dict_set(&options, "profile", "main", 0);
    av_dict_set(&options, "level", "4.1", 0);
    c.video->rc_max_rate = 50'000'000;
    c.video->rc_buffer_size = 62'500'000;
  }
  const int opened = avcodec_open2(c.video, h264, &options);
  av_dict_free(&options);
  Check(opened, "cannot start the H.264 encoder");
  c.videoStream = avformat_new_stream(c.format, nullptr);
  Check(avcodec_parameters_from_context(c.videoStream->codecpar, c.video), "cannot set up the video stream");
  c.videoStream->time_base = c.video->time_base;
  c.videoStream->avg_frame_rate = {fps, 1};

  if (audio_) {
    const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!aac) throw std::runtime_error("FFmpeg's libavcodec was built without an AAC encoder");
    c.audio = avcodec_alloc_context3(aac);
    c.audio->sample_fmt = AV_SAMPLE_FMT_FLTP;
    c.audio->sample_rate = kAudioRate;
    av_channel_layout_default(&c.audio->ch_layout, 2);
    c.audio->bit_rate = kAudioBitRate;
    c.audio->time_base = {1, kAudioRate};
    if (c.format->oformat->flags & AVFMT_GLOBALHEADER) c.audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    Check(avcodec_open2(c.audio, aac, nullptr), "cannot start the AAC encoder");
    c.audioStream = avformat_new_stream(c.format, nullptr);
    Check(avcodec_parameters_from_context(c.audioStream->codecpar, c.audio), "cannot set up the audio stream");
    c.audioStream->time_base = c.audio->time_base;
    c.sound = av_frame_alloc();
    c.sound->format = AV_SAMPLE_FMT_FLTP;
    c.sound->sample_rate = kAudioRate;
    av_channel_layout_default(&c.sound->ch_layout, 2);
  }

  c.picture = av_frame_alloc();
  c.picture->format = AV_PIX_FMT_YUV420P;
  c.picture->width = settings.width;
  c.picture->height = settings.height;
  Check(av_frame_get_buffer(c.picture, 0), "out of memory");
  c.scaler = sws_getContext(settings.width, settings.height, AV_PIX_FMT_BGR0, settings.width, settings.height,
                            AV_PIX_FMT_YUV420P, SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
  if (!c.scaler) throw std::runtime_error("cannot set up the colour conversion");
  // The pictures are full-range RGB; the video is BT.709 in the limited range, as tagged.
  const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
  sws_setColorspaceDetails(c.scaler, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
  c.packet = av_packet_alloc();

  Check(avio_open(&c.format->pb, path.c_str(), AVIO_FLAG_WRITE), "cannot write " + path);
  AVDictionary* muxing = nullptr;
  // The index goes in front of the pictures once all are written.
  av_dict_set(&muxing, "movflags", "+faststart", 0);
  const int written = avformat_write_header(c.format, &muxing);
  av_dict_free(&muxing);
  Check(written, "cannot write " + path);

  worker_ = std::thread([this] { Work(); });
}

VideoWriter::~VideoWriter() {
  // After Finish the thread is already joined and this is skipped. Otherwise waiting pictures are
  // dropped, and finished_ being false makes Work leave without flushing. The join must come
  // before codec_ is destroyed.
  if (worker_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      queue_.clear();
      closing_ = true;
      finished_ = false;
    }
    changed_.notify_all();
    worker_.join();
  }
}

void VideoWriter::CheckFailure() {
  std::lock_guard lock(mutex_);
  if (failure_) std::rethrow_exception(failure_);
}

void VideoWriter::AddFrame(const uint8_t* bgrx, size_t pitch) {
  const size_t rowBytes = size_t(settings_.width) * 4;
  std::vector<uint8_t> copy;
  {
    std::unique_lock lock(mutex_);
    const auto start = std::chrono::steady_clock::now();
    // A failed thread takes no more pictures, so the wait must also end on failure_ or it could
    // block forever.
    changed_.wait(lock, [&] { return queue_.size() < kQueueDepth || failure_; });
    waitSeconds_ += Seconds(start);
    if (failure_) std::rethrow_exception(failure_);
    if (!spare_.empty()) {
      copy = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  // Copied without the lock, so the encoding thread can go on meanwhile. Going row by row drops
  // the padding: at width 1920 a row keeps 7680 bytes, whatever the pitch.
  copy.resize(rowBytes * size_t(settings_.height));
  for (int y = 0; y < settings_.height; ++y) std::memcpy(&copy[size_t(y) * rowBytes], bgrx + size_t(y) * pitch, rowBytes);
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(copy));
    ++added_;
  }
  changed_.notify_all();
}

void VideoWriter::Finish() {
  {
    std::lock_guard lock(mutex_);
    // Work still encodes what is queued before it obeys closing_. A failure on that thread is only
    // stored, so it is rethrown here after the join. Call this once, as a thread cannot be joined
    // twice.
    closing_ = true;
    finished_ = true;
  }
  changed_.notify_all();
  worker_.join();
  CheckFailure();
}

void VideoWriter::Work() {
  try {
    for (int64_t index = 0;; ++index) {
      std::vector<uint8_t> picture;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !queue_.empty() || closing_; });
        // An empty queue after the wait means closing_ is set; pictures still queued at that time
        // are encoded first.
        if (queue_.empty()) break;
        picture = std::move(queue_.front());
        queue_.pop_front();
      }
      changed_.notify_all();
      const auto start = std::chrono::steady_clock::now();
      EncodeFrame(picture, index);
      // The target comes from the picture count, so rounding never adds up. At 60 fps it grows by
      // 800 samples a picture: with encoder frames of 1024, picture 0 (800) sends nothing and
      // picture 1 (1600) sends one frame.
      EncodeAudioUpTo((index + 1) * kAudioRate / settings_.fps, false);
      encodeSeconds_ += Seconds(start);
      std::lock_guard lock(mutex_);
      spare_.push_back(std::move(picture));
    }
    bool finish;
    int64_t frames;
    {
      std::lock_guard lock(mutex_);
      finish = finished_;
      frames = added_;
    }
    if (finish) {
      const auto start = std::chrono::steady_clock::now();
      EncodeAudioUpTo(frames * kAudioRate / settings_.fps, true);
      Flush();
      encodeSeconds_ += Seconds(start);
    }
  } catch (...) {
    std::lock_guard lock(mutex_);
    // An exception must not leave the thread, so it is kept for AddFrame or Finish to rethrow. The
    // notify below wakes an AddFrame that is waiting for room.
    failure_ = std::current_exception();
    queue_.clear();
  }
  changed_.notify_all();
}

void VideoWriter::EncodeFrame(const std::vector<uint8_t>& picture, int64_t index) {
  Codec& c = *codec_;
  // The encoder may still hold a reference to the previous picture's buffer; this gives the frame
  // a fresh one in that case.
  Check(av_frame_make_writable(c.picture), "out of memory");
  const uint8_t* planes[1] = {picture.data()};
  const int strides[1] = {settings_.width * 4};
  sws_scale(c.scaler, planes, strides, 0, settings_.height, c.picture->data, c.picture->linesize);
  c.picture->pts = index;
  Check(avcodec_send_frame(c.video, c.picture), "the H.264 encoder failed");
  Drain(true);
}

void VideoWriter::EncodeAudioUpTo(int64_t samples, bool last) {
  if (!audio_) return;
  Codec& c = *codec_;
  // An encoder that accepts any frame length reports 0, and then 1024 is used.
  const int frameSize = c.audio->frame_size > 0 ? c.audio->frame_size : 1024;
  // Whole encoder frames while the pictures run; the last one may be short.
  while (audioSamples_ < samples) {
    const int64_t left = samples - audioSamples_;
    // The remainder waits for a later picture, or for the final call with last set.
    if (left < frameSize && !last) break;
    const int n = int(std::min<int64_t>(left, frameSize));
    c.interleaved.resize(size_t(n) * 2);
    audio_->Read(c.interleaved.data(), size_t(n));
    c.sound->nb_samples = n;
    Check(av_frame_get_buffer(c.sound, 0), "out of memory");
    auto* left0 = reinterpret_cast<float*>(c.sound->data[0]);
    auto* right = reinterpret_cast<float*>(c.sound->data[1]);
    // The source delivers left and right samples alternately, while the encoder's planar format
    // wants one array per channel.
    for (int i = 0; i < n; ++i) {
      left0[i] = c.interleaved[size_t(i) * 2];
      right[i] = c.interleaved[size_t(i) * 2 + 1];
    }
    c.sound->pts = audioSamples_;
    const int sent = avcodec_send_frame(c.audio, c.sound);
    // Unref releases the buffer and resets the fields, so format, rate and layout are set again
    // for the next av_frame_get_buffer. The encoder keeps its own reference to the samples.
    av_frame_unref(c.sound);
    c.sound->format = AV_SAMPLE_FMT_FLTP;
    c.sound->sample_rate = kAudioRate;
    av_channel_layout_default(&c.sound->ch_layout, 2);
    Check(sent, "the AAC encoder failed");
    audioSamples_ += n;
    Drain(false);
  }
}

void VideoWriter::Drain(bool video) {
  Codec& c = *codec_;
  AVCodecContext* context = video ? c.video : c.audio;
  AVStream* stream = video ? c.videoStream : c.audioStream;
  for (;;) {
    const int got = avcodec_receive_packet(context, c.packet);
    if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
    Check(got, video ? "the H.264 encoder failed" : "the AAC encoder failed");
    if (settings_.partyVideoBitRate) {
      if (video) PadVideo(c.packet);
      else PadAacFrame(c.packet, kPartyAudioBitRate / 8 * c.audio->frame_size / kAudioRate + 1);
    }
    av_packet_rescale_ts(c.packet, context->time_base, stream->time_base);
    c.packet->stream_index = stream->index;
    Check(av_interleaved_write_frame(c.format, c.packet), "cannot write the video file");
  }
}

void VideoWriter::PadVideo(AVPacket* packet) {
  // Each second's packets keep at or above a straight line from none to the second's floor.
  const int fps = settings_.fps;
  const int64_t inSecond = videoPackets_ % fps + 1;
  if (inSecond == 1) bytesThisSecond_ = 0;
  ++videoPackets_;
  const int64_t floorBytes = (settings_.partyVideoBitRate * inSecond + 8 * fps - 1) / (8 * fps);
  const int64_t missing = floorBytes - bytesThisSecond_ - packet->size;
  if (missing > 0) PadH264(packet, int(missing));
  bytesThisSecond_ += packet->size;
}

void VideoWriter::Flush() {
  Codec& c = *codec_;
  // A null frame tells the encoder that no more input comes, so it releases the pictures it held
  // back. Both encoders must be drained before the trailer is written, and the file closed after
  // it.
  Check(avcodec_send_frame(c.video, nullptr), "the H.264 encoder failed");
  Drain(true);
  if (c.audio) {
    Check(avcodec_send_frame(c.audio, nullptr), "the AAC encoder failed");
    Drain(false);
  }
  Check(av_write_trailer(c.format), "cannot finish the video file");
  Check(avio_closep(&c.format->pb), "cannot finish the video file");
}

}  // namespace stagewright
