// Compiled with AVX (no fused multiply-add); called only where the CPU has
// AVX2. The body is the portable one, in 4-wide vectors.
#include <pitchshift/allpass_kernel_body.h>

namespace pitchshift {

void allpass_pairs_avx2(const float* in, int pairs, allpass_state& state,
                        double (*out)[allpass_chains]) {
  double coefficients[allpass_sections][allpass_chains];
  for (int k = 0; k < allpass_sections; ++k) {
    for (int l = 0; l < allpass_chains; ++l) coefficients[k][l] = allpass_coefficient(k, l);
  }
  allpass_pairs_body(coefficients, in, pairs, state, out);
}

}  // namespace pitchshift
