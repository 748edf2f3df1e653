#include <pitchshift/allpass_kernels.h>

#include <pitchshift/allpass_kernel_body.h>
#include <pitchshift/kernel_selection.h>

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

using allpass_kernel = void (*)(const float*, int, allpass_state&, double (*)[allpass_chains]);

allpass_kernel select_allpass() {
#if PITCHSHIFT_HAVE_AVX2_KERNELS
  if (avx2_kernels_selected()) return allpass_pairs_avx2;
#endif
  return allpass_pairs_portable;
}

}  // namespace

double allpass_coefficient(int section, int chain) {
  return allpass[2 * section + (chain < 2 ? 0 : 1)];
}

void allpass_pairs_portable(const float* in, int pairs, allpass_state& state,
                            double (*out)[allpass_chains]) {
  double coefficients[allpass_sections][allpass_chains];
  for (int k = 0; k < allpass_sections; ++k) {
    for (int l = 0; l < allpass_chains; ++l) coefficients[k][l] = allpass_coefficient(k, l);
  }
  allpass_pairs_body(coefficients, in, pairs, state, out);
}

void allpass_pairs(const float* in, int pairs, allpass_state& state,
                   double (*out)[allpass_chains]) {
  static const allpass_kernel kernel = select_allpass();
  kernel(in, pairs, state, out);
}

}  // namespace pitchshift
