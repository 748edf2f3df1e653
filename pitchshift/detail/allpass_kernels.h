// Internal to the library (not installed): the recording shifter's allpass
// pair, run over pairs of samples.
//
// The state of the four chains of each of the ten sections (branch 0 on even
// and odd samples, branch 1 on even and odd samples) and the kernels that
// move it on by up to allpass_most_pairs pairs. allpass_pairs_reference is
// the definition: the wavefront over a buffer of pairs in memory. The
// portable, AVX2 and AVX-512 forms are one other source
// (allpass_kernel_body.h) compiled three times, which keeps the wavefront in
// registers (32 vector registers with AVX-512 hold the whole state) and, in
// the AVX-512 form, can run two channels' states side by side in 8-wide
// vectors. Each step is the same double operation on the same operands in
// every form, without contraction into fused multiply-adds, so all give the
// same bits (a NaN's sign and payload aside).
#pragma once

#include <pitchshift/config.h>
#include <pitchshift/recording_shifter.h>

namespace pitchshift {

inline constexpr int allpass_most_pairs = 128;

// Section k, chain l: y[n] = a (x[n] + y[n-2]) - x[n-2] with a =
// allpass_coefficient(k, l); chains 0 and 1 take the even-numbered
// coefficients, chains 2 and 3 the odd-numbered ones.
double allpass_coefficient(int section, int chain);

// The tidying the shifter does every tidy_period samples: state values
// below 2^-500 in magnitude become 0, so that silence after a signal settles
// to exact zeros instead of decaying into the slow subnormal range (where
// the rounding of the recurrences can keep the tiniest values alive for
// good), and a state holding an infinity or NaN is cleared whole.
void tidy_allpass_state(allpass_state& state);

// Filters in[0 .. 2 pairs - 1] (pairs <= allpass_most_pairs, the first
// sample at an even position of the signal): out[p] receives the four
// chains' outputs for samples 2p and 2p + 1 (branch 0 even, odd, branch 1
// even, odd). allpass_pairs runs the fastest form this CPU has.
void allpass_pairs(const float* in, int pairs, allpass_state& state, double (*out)[allpass_chains]);
void allpass_pairs_reference(const float* in, int pairs, allpass_state& state,
                             double (*out)[allpass_chains]);
void allpass_pairs_portable(const float* in, int pairs, allpass_state& state,
                            double (*out)[allpass_chains]);

// Two channels at once, each as allpass_pairs would filter it alone.
void allpass_pairs_two(const float* const in[2], int pairs, allpass_state* const state[2],
                       double (*const out[2])[allpass_chains]);
void allpass_pairs_two_portable(const float* const in[2], int pairs, allpass_state* const state[2],
                                double (*const out[2])[allpass_chains]);

#if PITCHSHIFT_HAVE_AVX2_KERNELS
void allpass_pairs_avx2(const float* in, int pairs, allpass_state& state,
                        double (*out)[allpass_chains]);
void allpass_pairs_two_avx2(const float* const in[2], int pairs, allpass_state* const state[2],
                            double (*const out[2])[allpass_chains]);
#endif
#if PITCHSHIFT_HAVE_AVX512_KERNELS
void allpass_pairs_avx512(const float* in, int pairs, allpass_state& state,
                          double (*out)[allpass_chains]);
void allpass_pairs_two_avx512(const float* const in[2], int pairs, allpass_state* const state[2],
                              double (*const out[2])[allpass_chains]);
#endif

}  // namespace pitchshift
