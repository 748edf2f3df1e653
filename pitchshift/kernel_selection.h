// Which form of the block kernels runs: the AVX2 kernels where they are
// compiled in and the CPU has AVX2, the portable reference forms elsewhere.
// Both give the same bits; the choice only changes the speed.
//
// Setting the environment variable PITCHSHIFT_KERNELS=portable before the
// first call forces the portable forms (the tests run once that way, as on
// a CPU without AVX2). The choice is made once per process.
#pragma once

#include <pitchshift/config.h>

namespace pitchshift {

// True when the AVX2 kernels are used.
bool avx2_kernels_selected();

// True when the AVX2 kernels are compiled in and this CPU can run them (it
// has AVX2 and the fused multiply-add), whatever the environment asks.
bool avx2_kernels_available();

// The vector level of the kernels in use, for reports: "avx2" or "portable".
const char* selected_kernel_level();

}  // namespace pitchshift
