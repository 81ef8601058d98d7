#pragma once
// Small music files built in memory for the audio and music tests.
#include <cstdint>
#include <vector>

namespace testsupport {

// A 16-bit PCM WAV file holding a sine tone of `hz` at `amplitude` (0..1) for
// `milliseconds`, the same on every channel.
std::vector<uint8_t> ToneWav(int sampleRate, int channels, int milliseconds, double hz,
                             double amplitude = 0.5);

// A 16-bit stereo PCM WAV file of `milliseconds`, silent but for a click (10 ms of a 2 kHz
// tone at 0.8) starting every `everyMs` from `everyMs` on.
std::vector<uint8_t> ClickWav(int sampleRate, int milliseconds, int everyMs);

// The formats decoded by libraries rather than by our own reader.
enum class ToneFormat { Flac, Vorbis, Opus, Mp3 };

// A sine tone of `hz` at amplitude 0.5 in one of those formats, encoded by libsndfile (an
// encoder independent of the decoders under test); empty when the encoder is missing.
std::vector<uint8_t> EncodedTone(ToneFormat format, int sampleRate, int channels, int milliseconds, double hz);

// A four-channel ProTracker module ("M.K.") of one pattern whose first row starts a looped
// square-wave sample on channel 1: 64 rows at speed 6, tempo 125, so 7.68 s long.
std::vector<uint8_t> SquareWaveModule();

}  // namespace testsupport
