// Compiled for AVX2 (-ffp-contract=off: no fused multiply-add); called only
// where the CPU has AVX2. The body is the portable one, in 4-wide vectors.
#include <pitchshift/allpass_kernel_body.h>

namespace pitchshift {
namespace {

struct coefficient_rows {
  double row[allpass_sections][allpass_chains];
};

coefficient_rows coefficients() {
  coefficient_rows made{};
  for (int k = 0; k < allpass_sections; ++k) {
    for (int l = 0; l < allpass_chains; ++l) made.row[k][l] = allpass_coefficient(k, l);
  }
  return made;
}

}  // namespace

void allpass_pairs_avx2(const float* in, int pairs, allpass_state& state,
                        double (*out)[allpass_chains]) {
  static const coefficient_rows rows = coefficients();
  allpass_state* const states[1] = {&state};
  double(*const outs[1])[allpass_chains] = {out};
  allpass_pairs_body<1>(rows.row, &in, pairs, states, outs);
}

}  // namespace pitchshift
