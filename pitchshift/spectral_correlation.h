// The spectral correlation pipeline: window, forward transform, one-sided
// magnitudes, inverse transform. Keeps no state; reentrant.
//
// Floating-point state: every entry here runs in the default state (round to
// nearest, subnormals kept, exceptions masked, x87 precision 64 bits)
// whatever the caller set, and gives the caller's state back on return or
// exception: no result depends on the caller's rounding, flushing,
// exception masks or x87 precision.
#pragma once

#include <bit>
#include <cstdint>
#include <span>

namespace pitchshift {

// Weights of the larger and the smaller part in approx_magnitude. The larger
// one is 0x3FEE666666666667, one unit in the last place above the double
// nearest to 0.95; the estimates' last bits depend on it.
inline constexpr double magnitude_larger_weight =
    std::bit_cast<double>(std::uint64_t{0x3FEE666666666667});
inline constexpr double magnitude_smaller_weight = 0.4;

// Max-plus-min estimate of sqrt(a^2 + b^2): 0.95 times the larger part plus
// 0.4 times the smaller, between 0.95 and 1.0308 times the true magnitude.
float approx_magnitude(float a, float b);

// Turns a block into the one-sided, magnitude-based correlation sequence:
//   re[t] + i im[t] = sum_{k=1}^{n/2-1} A[k] e^(+2 pi i k t / n),
// A[k] = approx_magnitude of bin k of the DFT of x[t] w[t]. The result is
// in natural order, unscaled, and analytic (no negative frequencies).
//
// n       | block size; a power of two up to 16384
// x, w    | n samples and n window values; read only
// re, im  | output pair, at least max(n, 2) entries; earlier contents unread
//
// A size of 1 or less writes 0 to entries 0 and 1 only. A size above 1 that
// is not a power of two has no transform: entries 0 .. n-1 are set to 0.
// Where the CPU has AVX2 and FMA, sizes
// 8 .. 4096 run in vector kernels that give the same bits.
void spectral_correlation(std::int16_t n, const float* x, const float* w, float* re, float* im);

// The same on spans: n is x.size(), which must be 0, 1 or a power of two up
// to largest_transform_size; w must hold n values and re and im at least
// max(n, 2) entries each (std::invalid_argument otherwise, with nothing
// written).
void spectral_correlation(std::span<const float> x, std::span<const float> w, std::span<float> re,
                          std::span<float> im);

// Several blocks of one size through the pipeline: block j from x[j] into
// re[j] and im[j], each with the bits of spectral_correlation(n, x[j], w,
// re[j], im[j]). The transforms' twiddles depend only on n: for two blocks
// or more this forms them once, in a transform_plan (transform_plan.h,
// which also takes a plan made beforehand), on the heap.
//
// x, re, im | one pointer per block, the same count in each
//           | (std::invalid_argument otherwise, with nothing written)
// overlaps  | x[j] may be re[j]; the blocks must not overlap otherwise
void spectral_correlation_together(std::int16_t n, std::span<const float* const> x, const float* w,
                                   std::span<float* const> re, std::span<float* const> im);

}  // namespace pitchshift
