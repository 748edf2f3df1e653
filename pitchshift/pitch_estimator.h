// Pitch and mistuning of a tone from its spectral correlation sequence.
// Keeps no state; reentrant.
//
// Floating-point state: every entry here runs in the default state (round to
// nearest, subnormals kept, exceptions masked, x87 precision 64 bits)
// whatever the caller set, and gives the caller's state back on return or
// exception: no result depends on the caller's rounding, flushing,
// exception masks or x87 precision.
#pragma once

#include <cstdint>
#include <span>

namespace pitchshift {

// The lag band: lags from sample_rate / highest_searched_pitch (at least
// smallest_searched_lag) to sample_rate / lowest_searched_pitch (at most
// n / 2 - lag_margin_below_half), each quotient truncated toward zero.
inline constexpr float highest_searched_pitch = 250.0f;  // Hz
inline constexpr float lowest_searched_pitch = 50.0f;    // Hz
inline constexpr int smallest_searched_lag = 4;          // also the peak lag when none qualifies
inline constexpr int lag_margin_below_half = 2;

// The lags estimate_pitch searches for a sequence of n entries at this
// rate; empty (lowest > highest) when none. A quotient beyond the 16-bit
// range (or NaN) is pinned to an end of that range.
struct lag_band {
  int lowest;
  int highest;
};
lag_band searched_lags(float sample_rate, int n);

// The three results of estimate_pitch.
struct pitch_estimate {
  float peak_power;  // |s|^2 of the sequence interpolated at the peak
  float pitch;       // Hz
  float mistuning;   // Hz, in [-pitch/4, 3 pitch/4)
};

// Reads pitch and mistuning out of a correlation sequence.
//
// n           | length of the sequence (the transform size)
// re, im      | the sequence, at least max(n, 6) entries; read only
// sample_rate | Hz, positive
// peak_power  | out: |s|^2 of the sequence interpolated at the peak
// pitch       | out: Hz, sample_rate / fractional peak lag
// mistuning   | out: Hz, the common offset of the partials from the
//             | harmonics of the pitch, in [-pitch/4, 3 pitch/4)
//
// Lags from sample_rate/250 (at least 4) to sample_rate/50 (at most
// n/2 - 2) are searched. When no lag holds any power, the peak is taken at
// lag 3: pitch = sample_rate / 3. All three outputs are always written.
// Every comparison is strict or "not below", so a NaN in the sequence is
// never the peak, and a NaN neighbour of the peak becomes the fractional
// lag (offset -1 on the left, +1 on the right; power and mistuning NaN).
void estimate_pitch(std::int16_t n, const float* re, const float* im, float sample_rate,
                    float* peak_power, float* pitch, float* mistuning);

// The same, the results returned.
pitch_estimate estimate_pitch(std::int16_t n, const float* re, const float* im, float sample_rate);

// The same on spans: n is re.size(); re and im must be of one size, from 6
// to 32767 entries (std::invalid_argument otherwise).
pitch_estimate estimate_pitch(std::span<const float> re, std::span<const float> im,
                              float sample_rate);

}  // namespace pitchshift
