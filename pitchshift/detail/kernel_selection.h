// Which form of the block kernels runs: the vector kernels where they are
// compiled in and the CPU runs them, the portable reference forms
// elsewhere. Every form gives the same bits; the choice only changes the
// speed.
//
// The environment variable PITCHSHIFT_KERNELS, read before the first call,
// can force a level: "portable" (as on a CPU without vector kernels; the
// tests run once that way), "avx2" or "avx512". A level that this copy or this CPU
// lacks falls to the next one below it. The choice is made once per
// process, in one table of kernels (pitchshift/detail/kernel_table.h).
#pragma once

#include <pitchshift/config.h>

namespace pitchshift {

// True when vector kernels are used (AVX2, or AVX-512 besides it).
bool avx2_kernels_selected();

// True when the AVX2 kernels are compiled in and this CPU can run them (it
// has AVX2 and the fused multiply-add), whatever the environment asks.
bool avx2_kernels_available();

// True when the AVX-512 kernels are compiled in and this CPU can run them
// (AVX-512 F, DQ, VL and BW, besides AVX2 and FMA).
bool avx512_kernels_available();

// The level of the kernels in use, for reports: "avx512", "avx2" or
// "portable".
const char* selected_kernel_level();

}  // namespace pitchshift
