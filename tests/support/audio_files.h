#pragma once
// Small music files built in memory for the audio and music tests.
#include <cstdint>
#include <vector>

namespace testsupport {

// A 16-bit PCM WAV file holding a sine tone of `hz` at `amplitude` (0..1) for
// `milliseconds`, the same on every channel.
std::vector<uint8_t> ToneWav(int sampleRate, int channels, int milliseconds, double hz,
                             double amplitude = 0.5);

// A four-channel ProTracker module ("M.K.") of one pattern whose first row starts a looped
// square-wave sample on channel 1: 64 rows at speed 6, tempo 125, so 7.68 s long.
std::vector<uint8_t> SquareWaveModule();

}  // namespace testsupport
