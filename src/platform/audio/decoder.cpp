#include "platform/audio/decoder.h"

namespace audio {

std::unique_ptr<Decoder> OpenDecoder(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return nullptr;
  // Formats with a signature first; MP3 frames and modules are recognised by their
  // content, MP3 last as the loosest (a module's sample data can hold sync words).
  for (auto open : {OpenWavDecoder, OpenFlacDecoder, OpenVorbisDecoder, OpenOpusDecoder, OpenModuleDecoder,
                    OpenMp3Decoder})
    if (auto decoder = open(bytes)) return decoder;
  return nullptr;
}

}  // namespace audio
