// Internal: the body of the allpass pair kernel, included by
// allpass_kernels.cpp and allpass_kernels_avx2.cpp, each compiling its own
// copy (internal linkage, so the linker never mixes them). It uses nothing
// of the standard library, for the same reason.
#pragma once

#include <pitchshift/allpass_kernels.h>

namespace pitchshift {
namespace {

// The four chains side by side (GCC's and Clang's vector extension:
// element-wise operations, each the double operation of one chain).
using allpass_lanes = double __attribute__((vector_size(allpass_chains * sizeof(double))));

// Each section's recurrence depends on its own previous pair only, so the
// sections run as a wavefront: at step t section k takes pair t - k, and
// the ten sections of a step are independent of each other. The order
// changes no value.
inline void allpass_pairs_body(const double (*coefficients)[allpass_chains], const float* in,
                               int pairs, allpass_state& state, double (*out)[allpass_chains]) {
  allpass_lanes a[allpass_sections], x[allpass_sections], y[allpass_sections];
  for (int k = 0; k < allpass_sections; ++k) {
    __builtin_memcpy(&a[k], coefficients[k], sizeof a[k]);
    __builtin_memcpy(&x[k], state.x[k], sizeof x[k]);
    __builtin_memcpy(&y[k], state.y[k], sizeof y[k]);
  }
  allpass_lanes wave[allpass_most_pairs];
  double previous = state.previous_input;
  for (int p = 0; p < pairs; ++p) {
    const double x0 = in[2 * p];
    const double x1 = in[2 * p + 1];
    wave[p] = allpass_lanes{x0, x1, previous, x0};
    previous = x1;
  }
  state.previous_input = previous;
  const int steps = pairs + allpass_sections - 1;
  for (int t = 0; t < steps; ++t) {
    if (t >= allpass_sections - 1 && t < pairs) {
      for (int k = 0; k < allpass_sections; ++k) {
        const int p = t - k;
        const allpass_lanes result = a[k] * (wave[p] + y[k]) - x[k];
        x[k] = wave[p];
        y[k] = result;
        wave[p] = result;
      }
    } else {
      for (int k = 0; k < allpass_sections; ++k) {
        const int p = t - k;
        if (p < 0 || p >= pairs) continue;
        const allpass_lanes result = a[k] * (wave[p] + y[k]) - x[k];
        x[k] = wave[p];
        y[k] = result;
        wave[p] = result;
      }
    }
  }
  for (int k = 0; k < allpass_sections; ++k) {
    __builtin_memcpy(state.x[k], &x[k], sizeof x[k]);
    __builtin_memcpy(state.y[k], &y[k], sizeof y[k]);
  }
  for (int p = 0; p < pairs; ++p) __builtin_memcpy(out[p], &wave[p], sizeof wave[p]);
}

}  // namespace
}  // namespace pitchshift
