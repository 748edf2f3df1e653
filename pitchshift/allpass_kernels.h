// Internal to the library (not installed): the recording shifter's allpass
// pair, run over pairs of samples.
//
// The state of the four chains of each of the ten sections (branch 0 on even
// and odd samples, branch 1 on even and odd samples) and the kernel that
// moves it on by up to allpass_most_pairs pairs. The portable and the AVX2
// form are one source (allpass_kernel_body.h) compiled twice: each step is
// the same double operation on the same operands in either, without
// contraction into fused multiply-adds, so both give the same bits.
#pragma once

#include <pitchshift/config.h>
#include <pitchshift/recording_shifter.h>

namespace pitchshift {

inline constexpr int allpass_most_pairs = 128;

// Section k, chain l: y[n] = a (x[n] + y[n-2]) - x[n-2] with a =
// allpass_coefficient(k, l); chains 0 and 1 take the even-numbered
// coefficients, chains 2 and 3 the odd-numbered ones.
double allpass_coefficient(int section, int chain);

// Filters in[0 .. 2 pairs - 1] (pairs <= allpass_most_pairs, the first
// sample at an even position of the signal): out[p] receives the four
// chains' outputs for samples 2p and 2p + 1 (branch 0 even, odd, branch 1
// even, odd).
void allpass_pairs(const float* in, int pairs, allpass_state& state, double (*out)[allpass_chains]);
void allpass_pairs_portable(const float* in, int pairs, allpass_state& state,
                            double (*out)[allpass_chains]);
#if PITCHSHIFT_HAVE_AVX2_KERNELS
void allpass_pairs_avx2(const float* in, int pairs, allpass_state& state,
                        double (*out)[allpass_chains]);
#endif

}  // namespace pitchshift
