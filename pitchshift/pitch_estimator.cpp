// Pitch from the lag of the correlation peak, mistuning from its phase.
#include <pitchshift/pitch_estimator.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <pitchshift/detail/fp_environment.h>
#include <pitchshift/detail/kernel_table.h>
#include <pitchshift/detail/lag_search.h>
#include <pitchshift/extended.h>

namespace pitchshift {
namespace {

// Truncates a lag quotient toward zero. The quotient comes from the caller's
// sample rate, so one far outside the 16-bit range (or NaN) is pinned to an
// end of the range, which empties the band, instead of overflowing.
int truncate_lag(extended quotient) {
  if (!(quotient < 32767.0L)) return 32767;
  if (quotient < -32768.0L) return -32768;
  return static_cast<int>(quotient);
}

lag_band lags_of(float sample_rate, int n) {
  return {
      std::max(truncate_lag(ext(sample_rate) / ext(highest_searched_pitch)), smallest_searched_lag),
      std::min(truncate_lag(ext(sample_rate) / ext(lowest_searched_pitch)),
               n / 2 - lag_margin_below_half)};
}

float squared_magnitude(float xr, float xi) { return store(ext(xr) * ext(xr) + ext(xi) * ext(xi)); }

float power(const float* re, const float* im, int k) { return squared_magnitude(re[k], im[k]); }

// The quadratic through (-1, before), (0, at), (1, after), evaluated at d.
float interpolate(float before, float at, float after, float d) {
  const float b = store((ext(after) - ext(before)) * ext(0.5));
  const float a = store((ext(before) + ext(after)) * ext(0.5) - ext(at));
  return store((ext(d) * ext(a) + ext(b)) * ext(d) + ext(at));
}

// Phase in (-pi/2, 3pi/2), not folded into (-pi, pi].
float phase_of(float xr, float xi) {
  if (xr > 0.0) return store(std::atan(arg(ext(xi) / ext(xr))));
  if (xr == 0.0) return store(ext(pi) * ext(xi >= 0.0 ? 0.5 : -0.5));
  return store(ext(pi) - ext(std::atan(arg(-ext(xi) / ext(xr)))));
}

}  // namespace

namespace detail {

float lag_power_reference(float re, float im) { return squared_magnitude(re, im); }

int strongest_lag_reference(const float* re, const float* im, int lowest, int highest,
                            float* peak_power) {
  // The running maximum lives in the output; the earliest lag wins a tie.
  *peak_power = 0.0f;
  int peak_lag = smallest_searched_lag;
  for (int k = lowest; k <= highest; ++k) {
    const float p = power(re, im, k);
    if (p > *peak_power) {
      *peak_power = p;
      peak_lag = k;
    }
  }
  return peak_lag;
}

}  // namespace detail

lag_band searched_lags(float sample_rate, int n) {
  const detail::fp_environment_guard guard;
  detail::enter(sample_rate);
  return lags_of(sample_rate, n);
}

void estimate_pitch(std::int16_t n, const float* re, const float* im, float sample_rate,
                    float* peak_power, float* pitch, float* mistuning) {
  const detail::fp_environment_guard guard;
  detail::enter(sample_rate);
  // The band of lags_of, written out: taken through the returned pair, the
  // search below ran twice as slow in GCC's code (270 against 138 ns).
  const int lowest_lag =
      std::max(truncate_lag(ext(sample_rate) / ext(highest_searched_pitch)), smallest_searched_lag);
  const int highest_lag = std::min(truncate_lag(ext(sample_rate) / ext(lowest_searched_pitch)),
                                   n / 2 - lag_margin_below_half);

  const int peak_lag = detail::kernels().strongest_lag(re, im, lowest_lag, highest_lag, peak_power);

  const float p0 = *peak_power;
  const float p_before = power(re, im, peak_lag - 1);
  const float p_after = power(re, im, peak_lag + 1);
  float peak_offset = 1.0f;
  if (p0 > p_after) peak_offset = 0.0f;
  // "Not below", so that a NaN neighbour counts as not below the peak.
  if (!(p_before < p0)) peak_offset = -1.0f;
  if (peak_offset == 0.0) {
    peak_offset = store((ext(p_after) - ext(p_before)) * ext(0.5) /
                        ((ext(p0) * ext(2.0) - ext(p_before)) - ext(p_after)));
  }

  const float fractional_lag = store(static_cast<extended>(peak_lag) + ext(peak_offset));
  const float found_pitch = store(ext(sample_rate) / ext(fractional_lag));
  *pitch = found_pitch;

  const int k = peak_lag;
  const float xr = interpolate(re[k - 1], re[k], re[k + 1], peak_offset);
  const float xi = interpolate(im[k - 1], im[k], im[k + 1], peak_offset);
  *peak_power = squared_magnitude(xr, xi);

  const float phase = phase_of(xr, xi);
  *mistuning = store(ext(found_pitch) * ext(phase) / (ext(pi) * ext(2.0)));
}

pitch_estimate estimate_pitch(std::int16_t n, const float* re, const float* im, float sample_rate) {
  pitch_estimate e{};
  estimate_pitch(n, re, im, sample_rate, &e.peak_power, &e.pitch, &e.mistuning);
  return e;
}

pitch_estimate estimate_pitch(std::span<const float> re, std::span<const float> im,
                              float sample_rate) {
  if (re.size() != im.size() || re.size() < 6 || re.size() > 32767) {
    throw std::invalid_argument(
        "estimate_pitch: re and im must be of one size, from 6 to 32767 entries");
  }
  return estimate_pitch(static_cast<std::int16_t>(re.size()), re.data(), im.data(), sample_rate);
}

}  // namespace pitchshift
