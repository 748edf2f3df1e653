// Radix-2 transforms of a complex sequence held as a pair of float arrays.
//
//  - Samples are 32-bit floats; counts and indices are 16-bit signed.
//  - A complex sequence is a pair of float arrays (re, im) of n entries,
//    transformed in place.
//  - Nothing is scaled: fft followed by ifft_bitrev gives n times the input.
//  - fft leaves its spectrum in bit-reversed order and ifft_bitrev expects it
//    there: position p holds bin r(p), r reversing the log2(n) bits of p.
//    Position 0 holds bin 0 and position 1 holds bin n/2; even positions
//    hold bins 0 .. n/2-1, odd positions bins n/2 .. n-1.
//  - Twiddles derive from pitchshift::pi (0x40490FDA), slightly below the
//    true pi, by one cos and one sin call per stage and repeated rotation.
//  - Nothing allocates, keeps state or reports errors; every call is
//    reentrant and calls on distinct buffers may run concurrently.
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

// True for the sizes the transforms support: powers of two from 2 up.
constexpr bool is_transform_size(int n) { return n > 1 && (n & (n - 1)) == 0; }

// The largest size: the largest power of two a 16-bit count holds.
inline constexpr int largest_transform_size = 16384;

// All three operations take the same arguments:
//
// n       | point count; a power of two, at most 16384
// re, im  | the pair, in place; at least n entries each; only entries
//         | 0 .. n-1 are read or written
//
// A size of 1 or less, or one that is not a power of two, leaves the pair
// unchanged: no other size has a radix-2 transform, and the recurrences
// would otherwise address entries at and beyond n. Where the CPU has AVX2
// and FMA, sizes 8 .. 4096 run in vector kernels that give the same bits.

// Forward DFT, X[k] = sum_t x[t] e^(-2 pi i k t / n), by decimation in
// frequency: natural order in, bit-reversed order out, unscaled.
void fft(std::int16_t n, float* re, float* im);

// Inverse DFT without 1/n scaling, x[t] = sum_k X[k] e^(+2 pi i k t / n),
// by decimation in time: bit-reversed order in, natural order out.
void ifft_bitrev(std::int16_t n, float* re, float* im);

// Exchanges the entries whose positions are bit reversals of each other;
// its own inverse. Turns fft's output into natural order.
void bit_reverse(std::int16_t n, float* re, float* im);

// The same three on spans: n is re.size(). re and im must be of one size,
// and that size 0, 1 or a power of two up to largest_transform_size
// (std::invalid_argument otherwise, with nothing changed); sizes 0 and 1
// leave the pair as it is.
void fft(std::span<float> re, std::span<float> im);
void ifft_bitrev(std::span<float> re, std::span<float> im);
void bit_reverse(std::span<float> re, std::span<float> im);

}  // namespace pitchshift
