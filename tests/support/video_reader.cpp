/*
 * Turns a video file into values a test can compare: stream properties, a hash and mean luma for
 * each picture, RGB for chosen pictures, and audio samples. ReadVideo scans the file's boxes,
 * opens a decoder per stream, feeds the packets through and finally drains both decoders. A file
 * that cannot be opened returns at once with an error; one without video also sets it, but its
 * audio is still decoded.
 */
#include "support/video_reader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cmath>
#include <fstream>

namespace testsupport {
namespace {

// Takes the running hash and returns it updated, so rows hashed one after another give the same
// result as one unbroken block.
uint64_t Fnv(uint64_t hash, const uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
  return hash;
}

// Rounds before limiting, so 254.6 gives 255 and -3 gives 0.
uint8_t Clamp(double v) {
  return uint8_t(std::clamp(std::lround(v), 0L, 255L));
}

// BT.709, limited range: Y 16..235, Cb and Cr 16..240 about 128; Kr 0.2126, Kb 0.0722.
void ToRgb(const AVFrame* f, std::vector<uint8_t>& rgb) {
  rgb.resize(size_t(f->width) * f->height * 3);
  for (int y = 0; y < f->height; ++y)
    for (int x = 0; x < f->width; ++x) {
      // Neutral chroma leaves grey: Y 126 gives 110 / 219 = 0.502, hence 128 in all three
      // channels.
      const double luma = (f->data[0][y * f->linesize[0] + x] - 16) / 219.0;
      // Chroma has half the resolution both ways, so each 2 x 2 block of pixels shares one sample,
      // without interpolation.
      const double pb = (f->data[1][(y / 2) * f->linesize[1] + x / 2] - 128) / 224.0;
      const double pr = (f->data[2][(y / 2) * f->linesize[2] + x / 2] - 128) / 224.0;
      uint8_t* out = &rgb[(size_t(y) * f->width + x) * 3];
      out[0] = Clamp(255 * (luma + 1.5748 * pr));
      out[1] = Clamp(255 * (luma - 0.18733 * pb - 0.46812 * pr));
      out[2] = Clamp(255 * (luma + 1.8556 * pb));
    }
}

// Walks the top-level MP4 boxes and answers with whichever of moov and mdat comes first; reaching
// the end of the file gives false.
bool MoovBeforeMdat(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  for (;;) {
    uint8_t header[16];
    if (!in.read(reinterpret_cast<char*>(header), 8)) return false;
    uint64_t size = uint64_t(header[0]) << 24 | uint64_t(header[1]) << 16 | uint64_t(header[2]) << 8 | header[3];
    const std::string type(reinterpret_cast<char*>(header) + 4, 4);
    uint64_t consumed = 8;
    // A size of 1 means that the real size follows as 64 bits, making the header 16 bytes long.
    if (size == 1) {
      if (!in.read(reinterpret_cast<char*>(header) + 8, 8)) return false;
      size = 0;
      for (int i = 8; i < 16; ++i) size = size << 8 | header[i];
      consumed = 16;
    }
    if (type == "moov") return true;
    // The size includes the header, so a smaller one, 0 among them, cannot be stepped over; going
    // on could seek backwards and loop forever.
    if (type == "mdat" || size < consumed) return false;
    in.seekg(std::streamoff(size - consumed), std::ios::cur);
  }
}

}  // namespace

DecodedVideo ReadVideo(const std::filesystem::path& path, const std::set<int64_t>& keepRgb) {
  DecodedVideo out;
  out.indexAtFront = MoovBeforeMdat(path);
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) {
    out.error = "cannot open " + path.string();
    return out;
  }
  avformat_find_stream_info(format, nullptr);
  const int vIndex = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const int aIndex = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  AVCodecContext* contexts[2] = {nullptr, nullptr};
  for (int i = 0; i < 2; ++i) {
    const int index = i == 0 ? vIndex : aIndex;
    // A missing stream keeps its null context, which the loops below test before decoding.
    if (index < 0) continue;
    const AVCodecParameters* par = format->streams[index]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    contexts[i] = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(contexts[i], par);
    contexts[i]->pkt_timebase = format->streams[index]->time_base;
    avcodec_open2(contexts[i], codec, nullptr);
  }
  if (vIndex < 0) {
    out.error = "no video stream";
  } else {
    const AVStream* s = format->streams[vIndex];
    out.videoCodec = avcodec_get_name(s->codecpar->codec_id);
    out.pixelFormat = av_get_pix_fmt_name(AVPixelFormat(s->codecpar->format)) ?: "";
    out.width = s->codecpar->width;
    out.height = s->codecpar->height;
    out.frameRateNum = s->avg_frame_rate.num;
    out.frameRateDen = s->avg_frame_rate.den;
    out.videoSeconds = s->duration * av_q2d(s->time_base);
    out.colorSpace = s->codecpar->color_space;
    out.colorPrimaries = s->codecpar->color_primaries;
    out.colorTransfer = s->codecpar->color_trc;
    out.colorRange = s->codecpar->color_range;
  }
  if (aIndex >= 0) {
    const AVStream* s = format->streams[aIndex];
    out.hasAudio = true;
    out.audioCodec = avcodec_get_name(s->codecpar->codec_id);
    out.sampleRate = s->codecpar->sample_rate;
    out.channels = s->codecpar->ch_layout.nb_channels;
    out.audioSeconds = s->duration * av_q2d(s->time_base);
  }

  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  // The length of one picture, 1/30 s at 30 fps. Rescaling to it turns timestamps into picture
  // numbers: 1024 in units of 1/15360 s becomes 2.
  const AVRational frameTime = vIndex >= 0 ? av_inv_q(format->streams[vIndex]->avg_frame_rate) : AVRational{1, 1};
  auto receive = [&](int which) {
    AVCodecContext* c = contexts[which];
    while (avcodec_receive_frame(c, frame) == 0) {
      if (which == 0) {
        DecodedFrame d;
        d.pts = av_rescale_q(frame->best_effort_timestamp, format->streams[vIndex]->time_base, frameTime);
        uint64_t hash = 1469598103934665603ull;
        double sum = 0;
        for (int plane = 0; plane < 3; ++plane) {
          // Chroma sizes round up, so a luma width of 5 has 3 chroma samples.
          const int w = plane ? (frame->width + 1) / 2 : frame->width, h = plane ? (frame->height + 1) / 2 : frame->height;
          for (int y = 0; y < h; ++y) {
            const uint8_t* row = frame->data[plane] + y * frame->linesize[plane];
            // Hashes just the visible width, since the padding up to linesize may hold arbitrary
            // bytes.
            hash = Fnv(hash, row, size_t(w));
            if (plane == 0)
              for (int x = 0; x < w; ++x) sum += row[x];
          }
        }
        d.hash = hash;
        d.meanLuma = sum / (double(frame->width) * frame->height);
        if (frame->format != AV_PIX_FMT_YUV420P) {
          out.pixelFormat = "decoded as another format";
        } else if (keepRgb.count(int64_t(out.frames.size()))) {
          // The picture is not yet in the list, so the list's size is its index and keepRgb counts
          // from 0.
          ToRgb(frame, d.rgb);
        }
        // The decoder hands pictures over in presentation order.
        out.frames.push_back(std::move(d));
      } else {
        // Samples are stored interleaved by channel. Planar float has one buffer per channel;
        // other formats are read as interleaved floats from the first buffer.
        const int n = frame->nb_samples, ch = frame->ch_layout.nb_channels;
        for (int i = 0; i < n; ++i)
          for (int k = 0; k < ch; ++k)
            out.samples.push_back(frame->format == AV_SAMPLE_FMT_FLTP ? reinterpret_cast<const float*>(frame->data[k])[i]
                                                                       : reinterpret_cast<const float*>(frame->data[0])[i * ch + k]);
      }
    }
  };
  while (av_read_frame(format, packet) >= 0) {
    const int which = packet->stream_index == vIndex ? 0 : packet->stream_index == aIndex ? 1 : -1;
    if (which >= 0 && contexts[which]) {
      avcodec_send_packet(contexts[which], packet);
      // Takes out every frame that is ready, so the decoder has room for the next packet.
      receive(which);
    }
    av_packet_unref(packet);
  }
  for (int which = 0; which < 2; ++which)
    if (contexts[which]) {
      // A null packet signals the end of the stream and releases the frames the decoder still
      // holds back.
      avcodec_send_packet(contexts[which], nullptr);
      receive(which);
    }
  av_frame_free(&frame);
  av_packet_free(&packet);
  for (auto& context : contexts) avcodec_free_context(&context);
  avformat_close_input(&format);

  return out;
}

}  // namespace testsupport
