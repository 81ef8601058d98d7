#pragma once
// Reads an MP4 file back through FFmpeg's libraries for the video export tests: the streams'
// properties, every picture (a hash of its planes, its mean brightness, and for chosen
// frames the RGB picture) and the sound as floats.
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace testsupport {

struct DecodedFrame {
  int64_t pts = 0;         // in frames
  uint64_t hash = 0;       // of the Y, U and V planes
  double meanLuma = 0;     // 0..255, of the Y plane as stored
  std::vector<uint8_t> rgb;  // width * height * 3, from the planes by the BT.709 limited-range formulas; kept frames only
};

struct DecodedVideo {
  std::string error;  // empty when the file was read to its end
  std::string videoCodec, pixelFormat;
  int width = 0, height = 0;
  int frameRateNum = 0, frameRateDen = 1;
  double videoSeconds = 0;
  int colorSpace = 0, colorPrimaries = 0, colorTransfer = 0, colorRange = 0;  // FFmpeg's AVCOL_* values
  bool hasAudio = false;
  std::string audioCodec;
  int sampleRate = 0, channels = 0;
  double audioSeconds = 0;                // as the container states
  std::vector<DecodedFrame> frames;       // in presentation order
  std::vector<float> samples;             // decoded sound, interleaved
  bool indexAtFront = false;              // the "moov" box comes before "mdat"
};

// keepRgb: frame numbers (counted from 0 in presentation order) whose RGB picture is kept.
DecodedVideo ReadVideo(const std::filesystem::path& path, const std::set<int64_t>& keepRgb = {});

}  // namespace testsupport
