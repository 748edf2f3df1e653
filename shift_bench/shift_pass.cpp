#include "shift_bench/shift_pass.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <pitchshift/extended.h>
#include <pitchshift/frequency_shifter.h>
#include <pitchshift/pitch_estimator.h>
#include <pitchshift/shift_histogram.h>
#include <pitchshift/spectral_correlation.h>

namespace shift_bench {

using pitchshift::ext;
using pitchshift::extended;
using pitchshift::store;

void fill_analysis_window(float* window) {
  // 6.2831852 as written, not 2 pi; the product comes before the division.
  for (int i = 0; i < analysis_size; ++i) {
    const double angle = pitchshift::arg((i + ext(0.5)) * ext(6.2831852) / analysis_size);
    window[i] = store(ext(1.0) - ext(std::cos(angle)));
  }
}

void synthesise_test_tone(int period, float* tone) {
  // Each sample depends only on its offset within the period: the first
  // period is computed and the others copy it.
  const int first = std::min(period, tone_length);
  for (int j = 0; j < first; ++j) tone[j] = store(ext(1.0) - (j * ext(2.0) + ext(1.0)) / period);
  for (int i = first; i < tone_length; ++i) tone[i] = tone[i - period];
}

float bins_from_hz(float hz, const histogram_scale& scale) {
  return store((ext(hz) - ext(scale.low_hz)) * scale.bins /
               (ext(scale.high_hz) - ext(scale.low_hz)));
}

float spacing_in_bins(float hz, const histogram_scale& scale) {
  return store(ext(hz) * scale.bins / (ext(scale.high_hz) - ext(scale.low_hz)));
}

shift_estimate estimate_from_run(std::int16_t width, float centre, const histogram_scale& scale) {
  // The run first .. last covers the positions first up to last + 1, in
  // bins; both results are in hertz.
  const extended bin_hz = ext(scale.bin_width_hz());
  return {store((ext(centre) + ext(0.5)) * bin_hz + ext(scale.low_hz)),
          store((width + ext(1.0)) / ext(2.0) * bin_hz)};
}

shift_estimate no_estimate() {
  return estimate_from_run(histogram_bins, store(histogram_bins * ext(0.5)));
}

shift_estimate run_pass(float retune_hz, pass_buffers& b) {
  std::fill_n(b.histogram, histogram_bins, 0.0f);
  float total_weight = 0.0f;
  const float shift = store(ext(retune_hz) / ext(double{sample_rate}));
  // Every tone starts a new signal on its own shifter; their phasor chains
  // run side by side, with the bits of one tone after another.
  std::array<pitchshift::frequency_shifter, tone_count> shifters;
  std::array<const float*, tone_count> tones{};
  std::array<float*, tone_count> shifted{};
  for (int i = 0; i < tone_count; ++i) {
    synthesise_test_tone(tone_period(i), b.tone[i]);
    shifters[i].reset(shift);
    tones[i] = b.tone[i];
    shifted[i] = b.shifted[i];
  }
  pitchshift::frequency_shifter::process_together(shifters, tones, shifted, tone_length);
  // One correlation per tone, each forming its own twiddles: the program
  // keeps nothing between calls and allocates nothing.
  for (int i = 0; i < tone_count; ++i) {
    pitchshift::spectral_correlation(analysis_size, b.shifted[i] + first_analysed, b.window,
                                     b.re[i], b.im[i]);
  }
  for (int i = 0; i < tone_count; ++i) {
    float peak_power = 0.0f;
    float pitch = 0.0f;
    float mistuning = 0.0f;
    pitchshift::estimate_pitch(analysis_size, b.re[i], b.im[i], sample_rate, &peak_power, &pitch,
                               &mistuning);
    // Every tone counts in the total, whether or not its comb fits.
    total_weight = store(ext(total_weight) + ext(peak_power));
    pitchshift::hist_add(histogram_bins, b.histogram, spacing_in_bins(pitch),
                         bins_from_hz(mistuning), peak_power);
  }
  std::int16_t width = 0;
  float centre = 0.0f;
  pitchshift::hist_peak(histogram_bins, b.histogram,
                        store(ext(total_weight) * ext(threshold_share)), &width, &centre);
  return estimate_from_run(width, centre);
}

}  // namespace shift_bench
