// Compiled for AVX2 (-ffp-contract=off: no fused multiply-add); called only
// where the CPU has AVX2. The body is the portable one, in 4-wide vectors.
#include <pitchshift/detail/allpass_kernel_body.h>

namespace pitchshift {
void allpass_pairs_avx2(const float* in, int pairs, allpass_state& state,
                        double (*out)[allpass_chains]) {
  static const coefficient_rows rows = lay_out_coefficients();
  allpass_state* const states[1] = {&state};
  double(*const outs[1])[allpass_chains] = {out};
  allpass_pairs_body<1>(rows.row, &in, pairs, states, outs);
}

}  // namespace pitchshift
