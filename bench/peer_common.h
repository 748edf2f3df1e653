// What the peer pipelines share: the inputs of our two jobs, and the plain
// float steps that the peer libraries do not provide (magnitude estimate,
// peak search with parabola and phase, shift histogram). Written once, so
// every peer does the same amount of work as our jobs:
//
//  job A: window, forward real transform, magnitudes of bins 1 .. n/2 - 1,
//         inverse transform to the complex (analytic) sequence, peak search
//         over the lags of 250 .. 50 Hz with parabola and phase;
//  job B: for each of the 8 sawtooths of a shift_bench pass, a 21-tap FIR,
//         a Hilbert transformer, an oscillator mix (single-sideband shift)
//         and one job-A correlation of 512 samples; then the histogram.
//
// Every peer checks once, before it is timed, that it found the tone; a
// wrong result aborts the benchmark with a message.
#pragma once

#include <array>
#include <vector>

namespace peers {

// Job A: the pitch_bench tone (a 200 Hz sawtooth at 6400 Hz) and its Hann
// window at twice the height, for a block of n samples.
struct pitch_block {
  explicit pitch_block(int n);
  int n;
  std::vector<float> tone;
  std::vector<float> window;
};
inline constexpr float pitch_rate_hz = 6400.0f;
inline constexpr float pitch_tone_hz = 200.0f;

// Job B: the shift_bench settings.
inline constexpr float shift_rate_hz = 8000.0f;
inline constexpr int shift_tones = 8;
inline constexpr int shift_tone_length = 1000;
inline constexpr int shift_block = 512;  // analysed samples of each shifted tone
inline constexpr int shift_first_analysed = 64;
inline constexpr float shift_hz = 100.0f;  // the shift every job-B benchmark applies
constexpr int shift_tone_period(int i) { return 40 + 11 * i; }

// The shift_bench analysis window, a raised cosine from 0 to 2.
std::array<float, shift_block> shift_window();

// 1000 samples of a falling zero-mean sawtooth of the given period, in float.
void sawtooth(int period, float* tone);

// max(|re|, |im|) * 0.95 + min(|re|, |im|) * 0.4, the magnitude estimate our
// correlation uses (no square root), in float.
inline float max_plus_min(float re, float im) {
  const float a = re < 0.0f ? -re : re;
  const float b = im < 0.0f ? -im : im;
  return a > b ? a * 0.95f + b * 0.4f : b * 0.95f + a * 0.4f;
}

struct pitch_estimate {
  float peak_power;
  float pitch;      // Hz
  float mistuning;  // Hz, the common offset of the partials from multiples of the pitch
};

// Reads pitch and mistuning out of a complex correlation sequence of n
// entries (interleaved re, im), as our estimator does: largest power over
// the lags of 250 .. 50 Hz, parabola through the powers, quadratic
// interpolation of the complex value, phase in (-pi/2, 3pi/2).
pitch_estimate estimate_from_sequence(const float* interleaved, int n, float sample_rate);

// The shift histogram of a pass, 1600 bins of 1 Hz over -800 .. 800 Hz: each
// estimate adds its weight at its mistuning and at every whole number of
// pitches from it; the estimate is the middle of the narrowest run of bins
// holding 80 per cent of the total weight.
class shift_histogram {
 public:
  void clear();
  void add(const pitch_estimate& e);
  float estimated_shift_hz() const;

 private:
  static constexpr int bins = 1600;
  std::array<float, bins> hist_{};
  float total_weight_ = 0.0f;
};

// The pitches and shift estimate of one job-B pass, for the check.
struct shift_pass_result {
  std::array<pitch_estimate, shift_tones> tones;
  float estimated_shift_hz;
};

// Aborts with a message naming the peer unless the estimate is the 200 Hz
// tone of job A (pitch within tolerance_hz).
void require_pitch_tone(const char* peer, int n, float pitch, float tolerance_hz);
// Same, and a mistuning near zero, for the pipelines that compute one.
void require_pitch_tone(const char* peer, int n, const pitch_estimate& e);

// Aborts with a message unless every tone of the pass came out at its pitch
// with its partials moved by shift_hz (mistuning = shift_hz modulo the
// pitch), and the histogram found shift_hz.
void require_shifted_tones(const char* peer, const shift_pass_result& r);

}  // namespace peers
