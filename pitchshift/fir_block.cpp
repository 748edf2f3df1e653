/*
 * Filters a block through whichever kernel the table selects, beside the scalar reference that the
 * vector lanes fall back on.
 */
#include <pitchshift/detail/fir_block.h>

#include <algorithm>

#include <pitchshift/band_filter.h>
#include <pitchshift/detail/kernel_table.h>

namespace pitchshift {

float fir_output_reference(const float* taps, const float* window) {
  // fir_step on a copy of the window's delay line: the sum has one definition.
  float delay_line[band_taps - 1];
  // The step shifts its delay line, so a copy keeps the caller's window intact for overlapping
  // outputs.
  std::copy_n(window, band_taps - 1, delay_line);
  return fir_step_reference(window[band_taps - 1], taps, band_taps, delay_line);
}

void fir_block_reference(const float* taps, float* state, int count, const float* in, float* out) {
  for (int i = 0; i < count; ++i) out[i] = fir_step_reference(in[i], taps, band_taps, state);
}

bool taps_suit_avx2_kernel(const float* taps) {
  for (int k = 0; k < band_taps; ++k) {
    const float magnitude = taps[k] < 0.0f ? -taps[k] : taps[k];
    // Written as a negation so that NaN, which fails every comparison, is rejected; 0 and -0.5
    // pass, 0x1p-11 does not.
    if (!(magnitude == 0.0f || (magnitude >= 0x1p-10f && magnitude <= 1.0f))) return false;
  }
  return true;
}

void fir_block(const float* taps, float* state, int count, const float* in, float* out) {
  detail::kernels().fir_block(taps, state, count, in, out);
}

}  // namespace pitchshift
