// Spectral pitch analysis: radix-2 transforms, the spectral correlation
// pipeline and the pitch and mistuning estimator.
//
// Conventions shared by every routine here:
//  - Samples are 32-bit floats; counts and indices are 16-bit signed.
//  - A complex sequence is a pair of float arrays (re, im) of n entries.
//  - Nothing is scaled: fft followed by ifft_bitrev gives n times the input.
//  - fft leaves its spectrum in bit-reversed order and ifft_bitrev expects it
//    there: position p holds bin r(p), r reversing the log2(n) bits of p.
//    Position 0 holds bin 0 and position 1 holds bin n/2; even positions
//    hold bins 0 .. n/2-1, odd positions bins n/2 .. n-1.
//  - Angles derive from dsp::pi (0x40490FDA), slightly below the true pi.
//  - Nothing allocates, nothing keeps state, nothing reports errors.
#pragma once

#include <bit>
#include <cstdint>

namespace dsp {

// ---- Transforms ----------------------------------------------------------

// True for the sizes the transforms support: powers of two from 2 up.
constexpr bool is_transform_size(int n) { return n > 1 && (n & (n - 1)) == 0; }
//
// n       | point count; a power of two, at most 16384
// re, im  | the pair, at least n entries each; only entries 0 .. n-1 are read
//         | or written
//
// A size of 1 or less, or one that is not a power of two, leaves the pair
// unchanged: no other size has a radix-2 transform, and the recurrences
// would otherwise address entries at and beyond n.

// Forward DFT, X[k] = sum_t x[t] e^(-2 pi i k t / n), by decimation in
// frequency: natural order in, bit-reversed order out.
void fft(std::int16_t n, float* re, float* im);

// Inverse DFT without 1/n scaling, by decimation in time: bit-reversed order
// in, natural order out.
void ifft_bitrev(std::int16_t n, float* re, float* im);

// Exchanges the entries whose positions are bit reversals of each other;
// its own inverse. Turns fft's output into natural order.
void bit_reverse(std::int16_t n, float* re, float* im);

// ---- Spectral correlation ------------------------------------------------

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
void spectral_correlation(std::int16_t n, const float* x, const float* w, float* re, float* im);

// ---- Pitch and mistuning estimator ---------------------------------------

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
void estimate_pitch(std::int16_t n, const float* re, const float* im, float sample_rate,
                    float* peak_power, float* pitch, float* mistuning);

}  // namespace dsp
