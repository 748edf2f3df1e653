// Hilbert transformer: a 31-tap antisymmetric FIR filter whose non-zero
// taps lie at the odd distances 1, 3, ..., 15 from its centre.
//
// For cos(2 pi f n) it yields -A(f) sin(2 pi f (n - 15)), the negative of
// the ideal transform delayed by 15 samples, with
//   A(f) = 2 sum_j hilbert_taps[j] sin(2 pi f (15 - 2j)),
// within 1 +- 0.025 for 0.03 <= f <= 0.47, and 0 at f = 0 and f = 0.5.
#pragma once

#include <array>
#include <cstdint>

namespace pitchshift {

inline constexpr int hilbert_block = 1024;  // longest block filtered per call
inline constexpr int hilbert_span = 30;     // input samples kept between calls

// Weights of the sample pairs at distance 15 - 2j from the centre, outermost
// first; each is its decimal truncated toward zero to float.
extern const std::array<float, 8> hilbert_taps;

// Filters one block of a signal, continuing from the 30 samples kept.
//
// resume | 0: the kept samples become zeros (a new signal); otherwise the
//        | previous call's samples continue
// count  | samples in the block; only the first 1024 are filtered, and a
//        | count of 0 or less writes nothing and keeps the samples as they are
// in     | min(count, 1024) samples; out may be the same buffer
// out    | min(count, 1024) outputs
//
// Blocks of any sizes give the output of one call over the whole signal.
void hilbert_filter(std::int16_t resume, std::int16_t count, const float* in, float* out);

}  // namespace pitchshift
