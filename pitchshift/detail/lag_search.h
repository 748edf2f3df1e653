// Internal to the library (not installed): the estimator's search of its
// lag band for the strongest entry, with its vector kernel.
#pragma once

namespace pitchshift::detail {

// The power of one entry, R24(R64(re^2 + im^2)).
float lag_power_reference(float re, float im);

// The lag k in [lowest, highest] whose power is the largest one above
// zero, the earliest of equals, with that power in *peak_power; where no
// power is above zero (NaN powers never are), smallest_searched_lag
// (pitch_estimator.h) and 0. The reference visits every lag in order.
int strongest_lag_reference(const float* re, const float* im, int lowest, int highest,
                            float* peak_power);
int strongest_lag_avx512(const float* re, const float* im, int lowest, int highest,
                         float* peak_power);

}  // namespace pitchshift::detail
