/*
 * Filters a signal through two branches of ten allpass sections each, working on pairs of samples
 * with four chains side by side. The coefficient table is spread into one row per section, and the
 * kernels load the rows and the caller's state, run the sections, and store the state back so that
 * the next block continues the signal. The reference kernel spells the recurrence out here, while
 * the portable one runs the shared body. The entry points without a suffix go through the kernel
 * table.
 */
#include <pitchshift/detail/allpass_kernels.h>

#include <cmath>

#include <pitchshift/detail/allpass_kernel_body.h>
#include <pitchshift/detail/kernel_table.h>

namespace pitchshift {
namespace {

// The allpass coefficients, in order of increasing value, as doubles by
// their bit patterns: the elliptic half-band design with 20 coefficients and
// a transition of 0.0004 of the rate, as tools/allpass_design.py computes it
// (the allpass_design test checks this table against it, bit for bit).
constexpr double allpass[2 * allpass_sections] = {
    0x1.35063140b0ceep-5, 0x1.1ef737443845bp-3, 0x1.1fa8a3bb9051fp-2, 0x1.b987769f14081p-2,
    0x1.23904c78243a7p-1, 0x1.5ea50a56e1cb2p-1, 0x1.8cc1be5e054c9p-1, 0x1.af203531f1427p-1,
    0x1.c7f17b049329ep-1, 0x1.d97abf17b3279p-1, 0x1.e5b090d76a87fp-1, 0x1.ee1bbc7dbc2ddp-1,
    0x1.f3e05950604fcp-1, 0x1.f7d09567f472dp-1, 0x1.fa80a8ec0fbb6p-1, 0x1.fc57ed78f5e01p-1,
    0x1.fd9e33933091fp-1, 0x1.fe85b1073b924p-1, 0x1.ff3243e8f36d5p-1, 0x1.ffbecb1093ccdp-1};

// Each chain's coefficient, section by section, laid out once.
constexpr coefficient_rows rows = [] {
  coefficient_rows made{};
  for (int k = 0; k < allpass_sections; ++k) {
    // Chains 0 and 1 share an even-numbered coefficient, chains 2 and 3 the odd one after it:
    // section 0 gets entries 0, 0, 1, 1 and section 9 gets 18, 18, 19, 19.
    for (int l = 0; l < allpass_chains; ++l) made.row[k][l] = allpass[2 * k + (l < 2 ? 0 : 1)];
  }
  return made;
}();

}  // namespace

double allpass_coefficient(int section, int chain) { return rows.row[section][chain]; }

// An infinity or NaN would circulate in the recurrence for good, so a single one clears the whole
// state. Values below 2^-500 become zero, which keeps a decaying tail from sinking into slow
// subnormal numbers.
void tidy_allpass_state(allpass_state& state) {
  bool poisoned = !std::isfinite(state.previous_input);
  for (int k = 0; k < allpass_sections; ++k) {
    for (int l = 0; l < allpass_chains; ++l) {
      for (double* v : {&state.x[k][l], &state.y[k][l]}) {
        if (!std::isfinite(*v)) poisoned = true;
        if (std::fabs(*v) < 0x1p-500) *v = 0.0;
      }
    }
  }
  if (poisoned) state = allpass_state{};
}

// Needs pairs from 0 to allpass_most_pairs, the length of wave. With 0 pairs every step is skipped
// and the state comes back unchanged.
void allpass_pairs_reference(const float* in, int pairs, allpass_state& state,
                             double (*out)[allpass_chains]) {
  using lanes = double __attribute__((vector_size(allpass_chains * sizeof(double))));
  lanes a[allpass_sections], x[allpass_sections], y[allpass_sections];
  for (int k = 0; k < allpass_sections; ++k) {
    __builtin_memcpy(&a[k], rows.row[k], sizeof a[k]);
    __builtin_memcpy(&x[k], state.x[k], sizeof x[k]);
    __builtin_memcpy(&y[k], state.y[k], sizeof y[k]);
  }
  lanes wave[allpass_most_pairs];
  double previous = state.previous_input;
  for (int p = 0; p < pairs; ++p) {
    const double x0 = in[2 * p];
    const double x1 = in[2 * p + 1];
    // Branch 1 gets the input one sample late. With inputs 1, 2, 3, 4 after a previous 0, the
    // pairs are {1, 2, 0, 1} and {3, 4, 2, 3}, and 4 is kept for the next call.
    wave[p] = lanes{x0, x1, previous, x0};
    previous = x1;
  }
  state.previous_input = previous;
  // At step t section k takes pair t - k: the ten sections of a step are
  // independent of each other.
  const int steps = pairs + allpass_sections - 1;
  // Pair p meets section k at step p + k, one step after section k - 1 left its result in wave[p].
  // The last pair needs nine further steps to get through, so 128 pairs take 137.
  for (int t = 0; t < steps; ++t) {
    for (int k = 0; k < allpass_sections; ++k) {
      const int p = t - k;
      if (p < 0 || p >= pairs) continue;
      // The result must be formed before x[k] and y[k] are overwritten, since they still hold the
      // section's previous pair, two samples back in the signal.
      const lanes result = a[k] * (wave[p] + y[k]) - x[k];
      x[k] = wave[p];
      y[k] = result;
      wave[p] = result;
    }
  }
  for (int k = 0; k < allpass_sections; ++k) {
    __builtin_memcpy(state.x[k], &x[k], sizeof x[k]);
    __builtin_memcpy(state.y[k], &y[k], sizeof y[k]);
  }
  for (int p = 0; p < pairs; ++p) __builtin_memcpy(out[p], &wave[p], sizeof wave[p]);
}

void allpass_pairs_portable(const float* in, int pairs, allpass_state& state,
                            double (*out)[allpass_chains]) {
  allpass_state* const states[1] = {&state};
  double(*const outs[1])[allpass_chains] = {out};
  allpass_pairs_body<1>(rows.row, &in, pairs, states, outs);
}

// Channel 0 is finished before channel 1 is read, so out[0] must not overlap in[1], and each
// channel needs its own state.
void allpass_pairs_two_portable(const float* const in[2], int pairs, allpass_state* const state[2],
                                double (*const out[2])[allpass_chains]) {
  allpass_pairs_portable(in[0], pairs, *state[0], out[0]);
  allpass_pairs_portable(in[1], pairs, *state[1], out[1]);
}

#if PITCHSHIFT_HAVE_AVX2_KERNELS
// May be called only on a CPU with AVX2, like the kernel it runs twice.
void allpass_pairs_two_avx2(const float* const in[2], int pairs, allpass_state* const state[2],
                            double (*const out[2])[allpass_chains]) {
  allpass_pairs_avx2(in[0], pairs, *state[0], out[0]);
  allpass_pairs_avx2(in[1], pairs, *state[1], out[1]);
}
#endif

void allpass_pairs(const float* in, int pairs, allpass_state& state,
                   double (*out)[allpass_chains]) {
  detail::kernels().allpass_pairs(in, pairs, state, out);
}

void allpass_pairs_two(const float* const in[2], int pairs, allpass_state* const state[2],
                       double (*const out[2])[allpass_chains]) {
  detail::kernels().allpass_pairs_two(in, pairs, state, out);
}

}  // namespace pitchshift
