// Band filter bank: seven 21-tap linear-phase FIR filters, one chosen per
// signal from the frequency shift that will follow.
//
// High-pass records serve downward shifts, low-pass records upward ones and
// a band-pass record small shifts of either sign, so that the pass band,
// moved by the shift, stays inside 0 .. 0.5 cycles per sample. Every record
// delays by exactly 10 samples (symmetric taps).
#pragma once

#include <array>
#include <cstdint>

namespace pitchshift {

inline constexpr int band_taps = 21;

struct band_record {
  float bound;                        // cycles per sample; see band_filter
  std::array<float, band_taps> taps;  // symmetric: taps[20 - k] == taps[k]
};

// In order of increasing bound. Each coefficient and bound is its decimal
// value truncated toward zero to float.
extern const std::array<band_record, 7> filter_bank;

// One output of an FIR filter, and the delay line advanced by one sample:
//   y = sum_{k=0}^{ntaps-2} taps[k] state[k] + taps[ntaps-1] x,
// accumulated in this order in float, each step rounded once.
//
// x      | the new input sample
// taps   | ntaps coefficients; ntaps odd and at least 3
// state  | ntaps - 1 earlier inputs, oldest first; shifted one place down
//        | and x appended
float fir_step(float x, const float* taps, std::int16_t ntaps, float* state);

// Filters a block with the record chosen at the start of the signal.
//
// resume | 0: start a new signal: choose the first record whose bound is not
//        | below shift (record 6 above 0.12) and clear the delay line, even
//        | for count 0; otherwise: continue with both, whatever shift says
// shift  | cycles per sample; read only when resume is 0
// count  | samples in the block, 0 or more
// in     | count samples; out may be the same buffer
// out    | count filtered samples, delayed by 10
void band_filter(std::int16_t resume, float shift, std::int16_t count, const float* in, float* out);

}  // namespace pitchshift
