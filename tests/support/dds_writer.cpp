/*
 * Writes the DDS magic and the 124-byte header field by field, low byte first, then appends the
 * levels unchanged. Nothing checks the levels against the size, format or mip count, so a test can
 * describe one image and store another.
 */
#include "support/dds_writer.h"

namespace testsupport {

namespace {
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
}  // namespace

std::vector<uint8_t> WriteDds(uint32_t width, uint32_t height, uint32_t mipCount, const DdsPixelFormat& format,
                              const std::vector<std::vector<uint8_t>>& levels) {
  std::vector<uint8_t> out;
  Put32(out, 0x20534444);  // "DDS "
  Put32(out, 124);
  // The mip count bit is set only above 1, so a count of 0 or 1 describes a single level.
  Put32(out, 0x1007 | (mipCount > 1 ? 0x20000 : 0));  // caps, height, width, pixel format, mip count
  Put32(out, height);
  Put32(out, width);
  Put32(out, levels.empty() ? 0 : uint32_t(levels[0].size()));
  Put32(out, 0);  // depth
  Put32(out, mipCount);
  for (int i = 0; i < 11; ++i) Put32(out, 0);
  Put32(out, 32);
  Put32(out, format.flags);
  Put32(out, format.fourCC);
  Put32(out, format.bits);
  Put32(out, format.r);
  Put32(out, format.g);
  Put32(out, format.b);
  Put32(out, format.a);
  Put32(out, 0x1000 | (mipCount > 1 ? 0x400008 : 0));
  for (int i = 0; i < 4; ++i) Put32(out, 0);
  for (const auto& level : levels) out.insert(out.end(), level.begin(), level.end());
  return out;
}

}  // namespace testsupport
