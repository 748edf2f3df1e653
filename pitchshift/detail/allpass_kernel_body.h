// Internal: the body of the allpass pair kernels, included by
// allpass_kernels.cpp, allpass_kernels_avx2.cpp and
// allpass_kernels_avx512.cpp, each compiling its own copy (internal linkage,
// so the linker never mixes them). It uses nothing of the standard library,
// for the same reason.
#pragma once

#include <pitchshift/detail/allpass_kernels.h>

namespace pitchshift {
namespace {

// Each chain's coefficient, section by section, laid out once.
struct coefficient_rows {
  double row[allpass_sections][allpass_chains];
};

// The rows from allpass_coefficient, for the kernels compiled apart from
// the coefficient table.
inline coefficient_rows lay_out_coefficients() {
  coefficient_rows made{};
  for (int k = 0; k < allpass_sections; ++k) {
    for (int l = 0; l < allpass_chains; ++l) made.row[k][l] = allpass_coefficient(k, l);
  }
  return made;
}

// The four chains of each channel side by side (GCC's and Clang's vector
// extension: element-wise operations, each the double operation of one
// chain).
template <int channels>
struct allpass_vector;
template <>
struct allpass_vector<1> {
  using type = double __attribute__((vector_size(allpass_chains * sizeof(double))));
};
template <>
struct allpass_vector<2> {
  using type = double __attribute__((vector_size(2 * allpass_chains * sizeof(double))));
};
template <int channels>
using allpass_lanes = typename allpass_vector<channels>::type;

template <int channels>
struct allpass_registers {
  allpass_lanes<channels> a[allpass_sections], x[allpass_sections], y[allpass_sections];
};

// Sections high .. low (from the top down) of one step of the wavefront:
// section k takes the output section k - 1 gave one step before, still in
// y[k - 1] since the sections run from the top down, and section 0 takes
// `first`. Unrolled at compile time so that the state stays in registers.
template <int k, int channels>
__attribute__((always_inline)) inline void allpass_step(allpass_registers<channels>& r,
                                                        const allpass_lanes<channels>& first,
                                                        int low, int high) {
  if (k >= low && k <= high) {
    allpass_lanes<channels> input;
    if constexpr (k == 0) {
      input = first;
    } else {
      input = r.y[k - 1];
    }
    const allpass_lanes<channels> result = r.a[k] * (input + r.y[k]) - r.x[k];
    r.x[k] = input;
    r.y[k] = result;
  }
  if constexpr (k > 0) allpass_step<k - 1, channels>(r, first, low, high);
}

// Each section's recurrence depends on its own previous pair only, so the
// sections run as a wavefront: at step t section k takes pair t - k, and
// the ten sections of a step are independent of each other. Section k's
// input is section k - 1's output: y[k - 1] of the step before, and its
// previous input x[k] is section k - 1's output one pair earlier. The order
// changes no value: each output is the same double operations on the same
// operands as the direct form, section by section, sample by sample.
//
// channels states (1 or 2), each with its own input and output, side by
// side in one vector.
template <int channels>
inline void allpass_pairs_body(const double (*coefficients)[allpass_chains], const float* const* in,
                               int pairs, allpass_state* const* state,
                               double (*const* out)[allpass_chains]) {
  constexpr int width = allpass_chains;
  allpass_registers<channels> r;
  double previous[channels];
  for (int c = 0; c < channels; ++c) {
    for (int k = 0; k < allpass_sections; ++k) {
      __builtin_memcpy(reinterpret_cast<double*>(&r.a[k]) + c * width, coefficients[k],
                       sizeof(double) * width);
      __builtin_memcpy(reinterpret_cast<double*>(&r.x[k]) + c * width, state[c]->x[k],
                       sizeof(double) * width);
      __builtin_memcpy(reinterpret_cast<double*>(&r.y[k]) + c * width, state[c]->y[k],
                       sizeof(double) * width);
    }
    previous[c] = state[c]->previous_input;
  }
  // The first section's input for pair t: even and odd sample (branch 0),
  // the sample before each (branch 1).
  allpass_lanes<channels> first{};
  const auto load_first = [&](int t) {
    double lanes[channels * width];
    for (int c = 0; c < channels; ++c) {
      const double x0 = in[c][2 * t];
      const double x1 = in[c][2 * t + 1];
      lanes[c * width + 0] = x0;
      lanes[c * width + 1] = x1;
      lanes[c * width + 2] = t == 0 ? previous[c] : static_cast<double>(in[c][2 * t - 1]);
      lanes[c * width + 3] = x0;
    }
    __builtin_memcpy(&first, lanes, sizeof first);
  };
  const auto store = [&](int p) {
    for (int c = 0; c < channels; ++c) {
      __builtin_memcpy(out[c][p],
                       reinterpret_cast<const double*>(&r.y[allpass_sections - 1]) + c * width,
                       sizeof(double) * width);
    }
  };
  constexpr int top = allpass_sections - 1;
  const int steps = pairs + top;
  int t = 0;
  // Filling: sections 0 .. t.
  for (; t < top && t < pairs; ++t) {
    load_first(t);
    allpass_step<top, channels>(r, first, 0, t);
  }
  // Every section busy.
  for (; t < pairs; ++t) {
    load_first(t);
    allpass_step<top, channels>(r, first, 0, top);
    store(t - top);
  }
  // Draining (and short blocks): sections t - pairs + 1 .. t.
  for (; t < steps; ++t) {
    const int low = t - pairs + 1;
    allpass_step<top, channels>(r, first, low, t < top ? t : top);
    if (t >= top) store(t - top);
  }
  for (int c = 0; c < channels; ++c) {
    for (int k = 0; k < allpass_sections; ++k) {
      __builtin_memcpy(state[c]->x[k], reinterpret_cast<const double*>(&r.x[k]) + c * width,
                       sizeof(double) * width);
      __builtin_memcpy(state[c]->y[k], reinterpret_cast<const double*>(&r.y[k]) + c * width,
                       sizeof(double) * width);
    }
    if (pairs > 0) state[c]->previous_input = in[c][2 * pairs - 1];
  }
}

}  // namespace
}  // namespace pitchshift
