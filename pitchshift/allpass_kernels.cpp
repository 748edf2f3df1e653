/*
 * Runs ten allpass sections in cascade over four chains at once. The reference form has its own
 * loop, the portable forms use the shared body, and the two entry points at the end pick a form
 * through the kernel table. Filter memory lives in the caller's allpass_state, so the blocks of
 * one signal must come in order with the same state.
 */
#include <pitchshift/detail/allpass_kernels.h>

#include <pitchshift/detail/allpass_kernel_body.h>
#include <pitchshift/detail/kernel_table.h>

namespace pitchshift {
namespace {

// The allpass coefficients, in order of increasing value: the elliptic
// half-band prototype with 20 coefficients and transition 0.00098 of the
// rate, as doubles by their bit patterns.
constexpr double allpass[2 * allpass_sections] = {
    0x1.eaf519b598d0ap-6, 0x1.cece4dc5a69bbp-4, 0x1.da4ea95f0a52bp-3, 0x1.759c415d1dfa2p-2,
    0x1.fae5454fa5e3ep-2, 0x1.38b39ed79a835p-1, 0x1.6a0200db7802cp-1, 0x1.9122c83096967p-1,
    0x1.af26069f7787dp-1, 0x1.c59dee15f2196p-1, 0x1.d6268f0a374a1p-1, 0x1.e22c3dcaa2748p-1,
    0x1.ead8975ab9383p-1, 0x1.f1137a1225d81p-1, 0x1.f58c59adce60ep-1, 0x1.f8c5c14a5f0a8p-1,
    0x1.fb2031a01c8d5p-1, 0x1.fce35d685cc9cp-1, 0x1.fe45a96f8687ep-1, 0x1.ff723704207cap-1};

// Each chain's coefficient, section by section, laid out once.
constexpr coefficient_rows rows = [] {
  coefficient_rows made{};
  for (int k = 0; k < allpass_sections; ++k) {
    // Section 3, for example, takes allpass[6] for chains 0 and 1 and allpass[7] for chains 2 and
    // 3.
    for (int l = 0; l < allpass_chains; ++l) made.row[k][l] = allpass[2 * k + (l < 2 ? 0 : 1)];
  }
  return made;
}();

}  // namespace

double allpass_coefficient(int section, int chain) { return rows.row[section][chain]; }

void allpass_pairs_reference(const float* in, int pairs, allpass_state& state,
                             double (*out)[allpass_chains]) {
  using lanes = double __attribute__((vector_size(allpass_chains * sizeof(double))));
  lanes a[allpass_sections], x[allpass_sections], y[allpass_sections];
  for (int k = 0; k < allpass_sections; ++k) {
    __builtin_memcpy(&a[k], rows.row[k], sizeof a[k]);
    __builtin_memcpy(&x[k], state.x[k], sizeof x[k]);
    __builtin_memcpy(&y[k], state.y[k], sizeof y[k]);
  }
  // Each entry is reworked in place: a section's output for pair p is the next section's input,
  // and after the last section it is the result.
  lanes wave[allpass_most_pairs];
  double previous = state.previous_input;
  for (int p = 0; p < pairs; ++p) {
    const double x0 = in[2 * p];
    const double x1 = in[2 * p + 1];
    // Branch 1 sees the signal one sample late. With 4 before the block and samples 5, 6, 7, 8,
    // the pairs become {5, 6, 4, 5} and {7, 8, 6, 7}.
    wave[p] = lanes{x0, x1, previous, x0};
    previous = x1;
  }
  state.previous_input = previous;
  // At step t section k takes pair t - k: the ten sections of a step are
  // independent of each other.
  const int steps = pairs + allpass_sections - 1;
  // The last section trails the first by nine steps, so 3 pairs need 12: step 0 runs only section
  // 0, step 11 only section 9 on pair 2.
  for (int t = 0; t < steps; ++t) {
    for (int k = 0; k < allpass_sections; ++k) {
      const int p = t - k;
      if (p < 0 || p >= pairs) continue;
      // x[k] and y[k] still hold the section's previous pair here, which is two samples back in
      // each chain. They must be read before the next lines replace them, and wave[p] saved to
      // x[k] before it is overwritten.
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

void allpass_pairs_two_portable(const float* const in[2], int pairs, allpass_state* const state[2],
                                double (*const out[2])[allpass_chains]) {
  // The channels run one after the other, which needs a separate state and output for each.
  allpass_pairs_portable(in[0], pairs, *state[0], out[0]);
  allpass_pairs_portable(in[1], pairs, *state[1], out[1]);
}

#if PITCHSHIFT_HAVE_AVX2_KERNELS
void allpass_pairs_two_avx2(const float* const in[2], int pairs, allpass_state* const state[2],
                            double (*const out[2])[allpass_chains]) {
  allpass_pairs_avx2(in[0], pairs, *state[0], out[0]);
  allpass_pairs_avx2(in[1], pairs, *state[1], out[1]);
}
#endif

void allpass_pairs(const float* in, int pairs, allpass_state& state,
                   double (*out)[allpass_chains]) {
  // Callers need no CPU check of their own, as the table holds the form to run.
  detail::kernels().allpass_pairs(in, pairs, state, out);
}

void allpass_pairs_two(const float* const in[2], int pairs, allpass_state* const state[2],
                       double (*const out[2])[allpass_chains]) {
  detail::kernels().allpass_pairs_two(in, pairs, state, out);
}

}  // namespace pitchshift
