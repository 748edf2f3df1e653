// One pass of shift_bench: eight sawtooth tones shifted by the retune
// frequency, each analysed for pitch and mistuning, and the shift read off
// the histogram of their combs.
#pragma once

#include <cstdint>

namespace shift_bench {

inline constexpr float sample_rate = 8000.0f;
inline constexpr int tone_count = 8;
inline constexpr int tone_length = 1000;
inline constexpr int analysis_size = 512;
inline constexpr int first_analysed = 64;
inline constexpr int histogram_bins = 1600;
inline constexpr double histogram_low_hz = -800.0;
inline constexpr double histogram_high_hz = 800.0;
inline constexpr double bin_width_hz = (histogram_high_hz - histogram_low_hz) / histogram_bins;

// Where a histogram's bins lie in hertz: bins equal bins from low_hz up to
// high_hz. The bench's own is 1600 bins of 1 Hz from -800 Hz.
struct histogram_scale {
  double low_hz;
  double high_hz;
  int bins;
  constexpr double bin_width_hz() const { return (high_hz - low_hz) / bins; }
};
inline constexpr histogram_scale bench_scale{histogram_low_hz, histogram_high_hz, histogram_bins};
inline constexpr double threshold_share = 0.8;

// Period of test tone i, in samples: 40, 51, ..., 117.
constexpr int tone_period(int i) { return 40 + 11 * i; }

// The buffers a pass works on; the program owns one static set. The eight
// tones are shifted and then correlated side by side, so each has its own
// buffers.
struct pass_buffers {
  float tone[tone_count][tone_length];
  float shifted[tone_count][tone_length];
  float window[analysis_size];
  float re[tone_count][analysis_size];
  float im[tone_count][analysis_size];
  float histogram[histogram_bins];
};

struct shift_estimate {
  float shift_hz;   // middle of the run of bins found
  float spread_hz;  // half the run's extent
};

// Raised cosine from 0 to 2: w[i] = 1 - cos((i + 0.5) 6.2831852 / 512).
void fill_analysis_window(float* window);

// 1000 samples of a falling zero-mean sawtooth of the given period:
// 1 - (2j + 1) / period at offset j within each period.
void synthesise_test_tone(int period, float* tone);

// Hertz and bins: histogram position of a shift, distance in bins of a
// pitch, and the middle and half extent in hertz of a run of bins.
float bins_from_hz(float hz, const histogram_scale& scale = bench_scale);
float spacing_in_bins(float hz, const histogram_scale& scale = bench_scale);
shift_estimate estimate_from_run(std::int16_t width, float centre,
                                 const histogram_scale& scale = bench_scale);

// The estimate reported before any pass has run: that of a histogram in
// which no run reaches the threshold, i.e. the whole range.
shift_estimate no_estimate();

// Runs one pass with the retune frequency in hertz. The window must be
// filled; the other buffers are overwritten.
shift_estimate run_pass(float retune_hz, pass_buffers& buffers);

}  // namespace shift_bench
