// Compiled for AVX-512 (-ffp-contract=off: no fused multiply-add); called
// only where the kernel table runs at the AVX-512 level. The body is the
// portable one: in 4-wide vectors, with the 32 vector registers holding the
// whole state, and in 8-wide vectors for two channels side by side.
#include <pitchshift/detail/allpass_kernel_body.h>

namespace pitchshift {
void allpass_pairs_avx512(const float* in, int pairs, allpass_state& state,
                          double (*out)[allpass_chains]) {
  static const coefficient_rows rows = lay_out_coefficients();
  allpass_state* const states[1] = {&state};
  double(*const outs[1])[allpass_chains] = {out};
  allpass_pairs_body<1>(rows.row, &in, pairs, states, outs);
}

void allpass_pairs_two_avx512(const float* const in[2], int pairs, allpass_state* const state[2],
                              double (*const out[2])[allpass_chains]) {
  static const coefficient_rows rows = lay_out_coefficients();
  allpass_pairs_body<2>(rows.row, in, pairs, state, out);
}

}  // namespace pitchshift
