// Synthesises the sample demo's soundtrack and writes it as a 16-bit stereo WAV file:
//
//   make_music OUT.wav
//
// 100 seconds at 120 beats a minute (a beat every 500 ms, a bar of four beats every 2 s),
// so that the script can put its picture events on the beats: 50 bars over the chords
// Am F C G, one chord a bar. The sections change every four bars, on the same times as
// the show's sections:
//   0-8 s   pad and arpeggio, opening up       56-64 s  the chrome room: drums, bass, lead
//   8-16 s  kick on every beat, bass           64-72 s  the lake: half-time kick, hats, pad
//   16-24 s snare on 2 and 4, hats             72-80 s  the dancers: everything, the lead
//   24-32 s the lead melody                    80-88 s  afterglow: everything, double hats
//   32-40 s breakdown, snare roll into 40 s    88-96 s  drums and bass leave
//   40-48 s everything, crash on 40 s          96-100 s the last chord dies away
//   48-56 s the hall: kick, bass and hats
// Oscillators, envelopes, a state-variable filter, noise drums and a delay, all below;
// the noise comes from a fixed-seed generator, so every run writes the same file.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr double kBeat = 0.5;  // seconds
constexpr double kBar = 4 * kBeat;
constexpr double kSixteenth = kBeat / 4;
constexpr double kLength = 100.0;
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 2 * kPi;

double MidiHz(double note) { return 440.0 * std::pow(2.0, (note - 69) / 12); }
double Bars(double b) { return b * kBar; }

class Noise {
 public:
  explicit Noise(uint32_t seed) : s_(seed) {}
  // White noise in [-1, 1].
  double Next() {
    s_ ^= s_ << 13;
    s_ ^= s_ >> 17;
    s_ ^= s_ << 5;
    return double(s_) / 2147483647.5 - 1.0;
  }

 private:
  uint32_t s_;
};

// Chamberlin state-variable filter, run twice per sample for stability at high cutoffs.
class Filter {
 public:
  double Low(double in, double cutoff, double q = 0.7) { return Run(in, cutoff, q), low_; }
  double High(double in, double cutoff, double q = 0.7) { return Run(in, cutoff, q), high_; }
  double Band(double in, double cutoff, double q = 0.7) { return Run(in, cutoff, q), band_; }

 private:
  void Run(double in, double cutoff, double q) {
    const double f = 2 * std::sin(kPi * std::min(cutoff, kRate / 4.5) / (2 * kRate));
    const double damp = 1 / q;
    for (int i = 0; i < 2; ++i) {
      low_ += f * band_;
      high_ = in - low_ - damp * band_;
      band_ += f * high_;
    }
  }
  double low_ = 0, band_ = 0, high_ = 0;
};

// A stereo track to which instruments add.
struct Track {
  std::vector<float> left, right;
  Track() : left(size_t(kLength * kRate) + 1), right(size_t(kLength * kRate) + 1) {}
  size_t Size() const { return left.size(); }
  void Add(size_t i, double l, double r) {
    if (i < left.size()) {
      left[i] += float(l);
      right[i] += float(r);
    }
  }
};

size_t At(double seconds) { return size_t(std::max(0.0, seconds) * kRate); }

// Chords, one a bar: the triad for the pad and arpeggio and the bass root.
struct Chord {
  int notes[3];
  int bass;
};
const Chord kChords[4] = {
    {{57, 60, 64}, 33},  // Am
    {{57, 60, 65}, 29},  // F
    {{55, 60, 64}, 36},  // C
    {{55, 59, 62}, 31},  // G
};
// The last two bars hold A minor.
const Chord& ChordAt(int bar) { return kChords[bar >= 48 ? 0 : bar % 4]; }

// ---- Drums ----

void Kick(Track& t, double when, double level) {
  double phase = 0;
  for (size_t i = 0; i < At(0.45); ++i) {
    const double s = double(i) / kRate;
    phase += kTwoPi * (44 + 120 * std::exp(-s * 28)) / kRate;
    const double click = s < 0.003 ? (1 - s / 0.003) * 0.4 : 0;
    const double v = (std::sin(phase) * std::exp(-s * 6.5) + click) * level;
    t.Add(At(when) + i, v, v);
  }
}

void Snare(Track& t, Noise& noise, double when, double level) {
  Filter f;
  double phase = 0;
  for (size_t i = 0; i < At(0.3); ++i) {
    const double s = double(i) / kRate;
    phase += kTwoPi * 190 / kRate;
    const double body = std::sin(phase) * std::exp(-s * 30) * 0.5;
    const double rattle = f.High(noise.Next(), 1800) * std::exp(-s * 16);
    const double v = (body + rattle) * level;
    t.Add(At(when) + i, v * 0.9, v);
  }
}

void Hat(Track& t, Noise& noise, double when, double decay, double level) {
  Filter f;
  for (size_t i = 0; i < At(std::min(1.0, 6 / decay)); ++i) {
    const double s = double(i) / kRate;
    const double v = f.High(noise.Next(), 7500, 1.2) * std::exp(-s * decay) * level;
    t.Add(At(when) + i, v, v * 0.8);
  }
}

void Crash(Track& t, Noise& noise, double when, double level) {
  Filter f;
  for (size_t i = 0; i < At(2.5); ++i) {
    const double s = double(i) / kRate;
    const double v = f.High(noise.Next(), 4500) * std::exp(-s * 2.2) * level;
    t.Add(At(when) + i, v * 0.85, v);
  }
}

// A noise sweep that rises through the two bars before the climax.
void Riser(Track& t, Noise& noise, double from, double to, double level) {
  Filter f;
  for (size_t i = At(from); i < At(to); ++i) {
    const double x = (double(i) / kRate - from) / (to - from);
    const double v = f.Band(noise.Next(), 400 + 7000 * x * x, 2.5) * x * x * level;
    t.Add(i, v, v);
  }
}

// ---- Tonal voices ----

// The correction that rounds off an oscillator's jump within a sample of it (PolyBLEP),
// so that high notes do not fold back as audible aliases; t is the phase, dt the step.
double Blep(double t, double dt) {
  if (t < dt) {
    t /= dt;
    return t + t - t * t - 1;
  }
  if (t > 1 - dt) {
    t = (t - 1) / dt;
    return t * t + t + t + 1;
  }
  return 0;
}

// Band-limited sawtooth.
struct Saw {
  double phase = 0;
  double Next(double hz) {
    const double dt = hz / kRate;
    phase += dt;
    phase -= std::floor(phase);
    return 2 * phase - 1 - Blep(phase, dt);
  }
};

// Band-limited pulse wave, high for the first `width` of each period.
struct Pulse {
  double phase = 0;
  double Next(double hz, double width) {
    const double dt = hz / kRate;
    phase += dt;
    phase -= std::floor(phase);
    double falling = phase - width;
    falling -= std::floor(falling);
    return (phase < width ? 1.0 : -1.0) + Blep(phase, dt) - Blep(falling, dt);
  }
};

// Pad: each chord tone as three detuned saws spread across the stereo field, swelling in
// and out with every bar.
void Pad(Track& t, int firstBar, int lastBar, double level, double fadeInBars) {
  Filter fl, fr;
  Saw saws[4][3];
  const double start = Bars(firstBar), end = Bars(lastBar + 1);
  for (size_t i = At(start); i < At(end) && i < t.Size(); ++i) {
    const double s = double(i) / kRate;
    const int bar = int(s / kBar);
    const double inBar = s - Bars(bar);
    const Chord& chord = ChordAt(bar);
    double l = 0, r = 0;
    for (int n = 0; n < 4; ++n) {
      const int note = n < 3 ? chord.notes[n] : chord.bass + 12;
      for (int d = 0; d < 3; ++d) {
        const double v = saws[n][d].Next(MidiHz(note + (d - 1) * 0.09));
        l += v * (d == 0 ? 0.6 : d == 1 ? 0.5 : 0.25);
        r += v * (d == 2 ? 0.6 : d == 1 ? 0.5 : 0.25);
      }
    }
    const double swell = 0.75 + 0.25 * std::sin(kPi * inBar / kBar);
    const double in = std::min(1.0, (s - start) / Bars(fadeInBars));
    const double out = std::min(1.0, (end - s) / 0.5);
    const double cutoff = 900 + 500 * std::sin(kTwoPi * s / 16);
    const double g = level * swell * in * out * 0.12;
    t.Add(i, fl.Low(l, cutoff) * g, fr.Low(r, cutoff) * g);
  }
}

// Arpeggio: sixteenth notes up and down the chord over two octaves, a pulse wave with a
// short decay, its filter opening from openFrom to openTo.
void Arp(Track& t, int firstBar, int lastBar, double level, double openFrom, double openTo) {
  static const int kPattern[8] = {0, 1, 2, 3, 4, 3, 2, 1};
  Filter f;
  const int steps = (lastBar + 1 - firstBar) * 16;
  for (int k = 0; k < steps; ++k) {
    const double when = Bars(firstBar) + k * kSixteenth;
    const Chord& chord = ChordAt(int(when / kBar));
    const int idx = kPattern[k % 8];
    const int note = (idx < 3 ? chord.notes[idx] : chord.notes[idx - 3] + 12) + 12;
    const double hz = MidiHz(note);
    const double x = double(k) / steps;
    const double cutoff = openFrom + (openTo - openFrom) * x;
    const double accent = k % 4 == 0 ? 1.0 : 0.7;
    Pulse osc;
    for (size_t i = 0; i < At(kSixteenth * 1.6); ++i) {
      const double s = double(i) / kRate;
      const double pulse = osc.Next(hz, 0.3);
      const double v = f.Low(pulse, cutoff * (0.6 + 0.8 * std::exp(-s * 25)), 1.4) * std::exp(-s * 14) * level * accent;
      const double pan = 0.5 + 0.3 * std::sin(k * 0.7);
      t.Add(At(when) + i, v * (1 - pan) * 2, v * pan * 2);
    }
  }
}

// Bass: eighth notes on the chord's root, every fourth an octave up, a filtered saw
// whose filter snaps shut after each note.
void Bass(Track& t, int firstBar, int lastBar, double level) {
  Filter f;
  Saw saw;
  for (int k = 0; k < (lastBar + 1 - firstBar) * 8; ++k) {
    const double when = Bars(firstBar) + k * kBeat / 2;
    const int note = ChordAt(int(when / kBar)).bass + (k % 4 == 3 ? 12 : 0);
    for (size_t i = 0; i < At(kBeat / 2); ++i) {
      const double s = double(i) / kRate;
      const double raw = saw.Next(MidiHz(note)) * 0.7;
      const double v = f.Low(raw, 180 + 1400 * std::exp(-s * 22), 1.6) * std::min(1.0, (kBeat / 2 - s) * 200) * level;
      t.Add(At(when) + i, v, v);
    }
  }
}

// Lead: a four-bar melody in eighths (start, length, note), a saw and a square an octave
// apart with a little vibrato.
struct Note {
  int start, length, note;
};
const Note kMelody[] = {
    {0, 3, 76},  {3, 1, 74},  {4, 2, 72},  {6, 2, 69},   // Am
    {8, 3, 72},  {11, 1, 74}, {12, 4, 69},               // F
    {16, 2, 76}, {18, 2, 79}, {20, 2, 76}, {22, 2, 74},  // C
    {24, 6, 74}, {30, 1, 76}, {31, 1, 74},               // G
};

void Lead(Track& t, int firstBar, double level) {
  Filter f;
  Saw saw;
  Pulse square;
  for (const Note& n : kMelody) {
    const double when = Bars(firstBar) + n.start * kBeat / 2;
    const double length = n.length * kBeat / 2;
    for (size_t i = 0; i < At(length + 0.15); ++i) {
      const double s = double(i) / kRate;
      const double hz = MidiHz(n.note + 0.12 * std::sin(kTwoPi * 5.5 * s) * std::min(1.0, s * 3));
      const double raw = saw.Next(hz) * 0.6 + square.Next(hz / 2, 0.5) * 0.35;
      const double env = std::min(1.0, s * 80) * (s < length ? 1 - 0.25 * std::min(1.0, s * 4) : 0.75 * std::exp(-(s - length) * 30));
      const double v = f.Low(raw, 2600, 1.1) * env * level;
      t.Add(At(when) + i, v * 0.9, v);
    }
  }
}

// A stereo echo whose repeats cross from side to side.
void Echo(Track& t, double delaySeconds, double feedback, double mix) {
  const size_t d = At(delaySeconds);
  std::vector<float> l = t.left, r = t.right;
  for (size_t i = d; i < t.Size(); ++i) {
    l[i] += float(feedback * r[i - d]);
    r[i] += float(feedback * l[i - d]);
  }
  for (size_t i = 0; i < t.Size(); ++i) {
    t.left[i] += float(mix * (l[i] - t.left[i]));
    t.right[i] += float(mix * (r[i] - t.right[i]));
  }
}

// The kick pushes the pad and bass down for a moment: the pumping of dance music.
void Duck(Track& t, const std::vector<double>& kicks, double depth) {
  for (double k : kicks)
    for (size_t i = 0; i < At(kBeat); ++i) {
      const double s = double(i) / kRate;
      const double g = 1 - depth * std::exp(-s * 9);
      const size_t j = At(k) + i;
      if (j < t.Size()) {
        t.left[j] *= float(g);
        t.right[j] *= float(g);
      }
    }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_music OUT.wav\n");
    return 2;
  }
  Noise noise(0x5eed1234u);

  // Harmony: pad throughout, arpeggio everywhere but the very end, lead twice.
  Track harmony;
  Pad(harmony, 0, 49, 1.0, 2);
  Arp(harmony, 0, 3, 0.16, 300, 2400);
  Arp(harmony, 4, 15, 0.16, 2400, 3200);
  Arp(harmony, 16, 19, 0.16, 3200, 900);
  Arp(harmony, 20, 31, 0.16, 2400, 3600);
  Arp(harmony, 32, 35, 0.14, 900, 2400);
  Arp(harmony, 36, 47, 0.16, 2400, 3600);
  for (int bar : {12, 20, 28, 36, 40}) Lead(harmony, bar, 0.22);
  Echo(harmony, 3 * kSixteenth, 0.38, 0.45);

  Track bass;
  Bass(bass, 4, 15, 0.32);
  Bass(bass, 20, 31, 0.32);
  Bass(bass, 36, 45, 0.32);

  // Drums, with the kick times kept for the ducking.
  Track drums;
  std::vector<double> kicks;
  for (int bar = 0; bar < 50; ++bar) {
    const bool kick = (bar >= 4 && bar < 16) || (bar >= 20 && bar < 46);
    const bool halfTime = bar >= 32 && bar < 36;  // the lake: the kick on 1 and 3 only
    const bool backbeat = (bar >= 8 && bar < 16) || (bar >= 20 && bar < 24) || (bar >= 28 && bar < 32) ||
                          (bar >= 36 && bar < 45);
    const bool hatsOnly = (bar >= 24 && bar < 28) || halfTime;
    for (int beat = 0; beat < 4; ++beat) {
      const double when = Bars(bar) + beat * kBeat;
      if (hatsOnly) Hat(drums, noise, when + kBeat / 2, 30, 0.16);
      if (kick && (!halfTime || beat % 2 == 0)) {
        Kick(drums, when, 0.75);
        kicks.push_back(when);
      }
      if (backbeat && beat % 2 == 1) Snare(drums, noise, when, 0.5);
      if (backbeat) Hat(drums, noise, when + kBeat / 2, bar >= 12 && bar != 15 ? 14 : 50, 0.18);
      if (backbeat && ((bar >= 20 && bar < 24) || bar >= 40)) Hat(drums, noise, when + kBeat / 4, 70, 0.08);
    }
  }
  // The snare roll of the breakdown's last bar: sixteenths, growing louder.
  for (int k = 0; k < 16; ++k) Snare(drums, noise, Bars(19) + k * kSixteenth, 0.12 + 0.4 * k / 15.0);
  Riser(drums, noise, Bars(18), Bars(20), 0.25);
  for (int bar : {4, 8, 12, 20, 24, 28, 36, 40, 44}) Crash(drums, noise, Bars(bar), 0.22);

  Duck(harmony, kicks, 0.45);
  Duck(bass, kicks, 0.6);

  // Mix, soften the peaks, fade the last two seconds, scale to full range.
  std::vector<float> out(harmony.Size() * 2);
  float peak = 0;
  for (size_t i = 0; i < harmony.Size(); ++i) {
    const double fade = std::min(1.0, (kLength - double(i) / kRate) / 2.5);
    const double l = std::tanh((harmony.left[i] + bass.left[i] + drums.left[i]) * 1.2) * fade;
    const double r = std::tanh((harmony.right[i] + bass.right[i] + drums.right[i]) * 1.2) * fade;
    out[2 * i] = float(l);
    out[2 * i + 1] = float(r);
    peak = std::max({peak, std::abs(out[2 * i]), std::abs(out[2 * i + 1])});
  }
  if (peak > 0)
    for (float& v : out) v *= 0.95f / peak;

  SF_INFO info{};
  info.samplerate = kRate;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(argv[1], SFM_WRITE, &info);
  if (!file) {
    std::fprintf(stderr, "make_music: cannot write %s: %s\n", argv[1], sf_strerror(nullptr));
    return 1;
  }
  const sf_count_t frames = sf_count_t(harmony.Size());
  const bool ok = sf_writef_float(file, out.data(), frames) == frames;
  sf_close(file);
  if (!ok) {
    std::fprintf(stderr, "make_music: writing %s failed\n", argv[1]);
    return 1;
  }
  return 0;
}
