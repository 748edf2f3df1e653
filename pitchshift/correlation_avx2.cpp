// The correlation pipeline in AVX2 lanes, bit for bit the reference form of
// spectral_correlation.cpp: the window in float lanes, the transforms of
// transforms_avx2.cpp, the certified magnitudes of magnitude_lanes_avx2.h.
// Compiled with AVX2 and FMA enabled; called only where the CPU has both.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include <pitchshift/detail/butterflies_avx2.h>
#include <pitchshift/detail/certified_lanes.h>
#include <pitchshift/detail/magnitude_lanes_avx2.h>
#include <pitchshift/detail/transform_kernels.h>
#include <pitchshift/detail/transform_products_avx2.h>
#include <pitchshift/detail/twiddle_chains_avx2.h>
#include <pitchshift/spectral_correlation.h>

namespace pitchshift {

using namespace detail;  // the lanes of pitchshift/detail/*_avx2.h

void approx_magnitudes_avx2(int count, const float* a, const float* b, float* out) {
  if (!detail::lanes_in_default_mode()) {
    for (int i = 0; i < count; ++i) out[i] = approx_magnitude_reference(a[i], b[i]);
    return;
  }
  for (int i = 0; i < count; i += 4) {
    _mm_storeu_ps(out + i, magnitudes(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
  }
}

namespace {

// The lanes' pipeline on a block that windowed_for_lanes took, with the
// chains of both directions formed.
void correlation_with_chains(int n, float* re, float* im, const twiddle_chains& chains) {
  first_forward_stage_of_real(n, re, im, chains.forward_re, chains.forward_im);
  forward_stages_after_first(n, re, im, chains.forward_re, chains.forward_im);
  magnitudes_and_first_inverse_stage(n, re, im);
  inverse_stage_half_two_of_magnitudes(n, re, im, chains.inverse_re, chains.inverse_im);
  inverse_stages_after_second(n, re, im, chains.inverse_re, chains.inverse_im);
}

// The pipeline on a block that windowed_for_lanes took, forming the chains
// once for both transforms: the inverse ones are the forward ones
// conjugated in place once the forward transform is done with them.
template <typename W>
void correlation_per_call(int n, float* re, float* im, W* wr, W* wi, bool kept) {
  chains_and_first_forward_stage(n, re, im, wr, wi, !kept, true);
  forward_stages_from_second(n, re, im, wr, wi);
  magnitudes_and_first_inverse_stage(n, re, im);
  conjugate_chains(kept ? n : n / 2, wr, wi);
  inverse_stage_half_two_of_magnitudes(n, re, im, wr, wi);
  inverse_stages_to_last(n, re, im, wr, wi, kept);
}

}  // namespace

// Window, forward transform, magnitudes, inverse transform, with the twiddle
// chains formed once for both transforms: the inverse ones are the forward
// ones conjugated in place once the forward transform is done with them.
void spectral_correlation_avx2(std::int16_t n, const float* x, const float* w, float* re,
                               float* im) {
  if (!correlation_takes_lanes(n, w)) {
    spectral_correlation_reference(n, x, w, re, im);
    return;
  }
  if (!windowed_for_lanes(n, x, w, re, im)) return;
  with_call_twiddles(
      n, [&](auto* wr, auto* wi, bool kept) { correlation_per_call(n, re, im, wr, wi, kept); });
}

void spectral_correlation_planned_avx2(std::int16_t n, const float* x, const float* w, float* re,
                                       float* im, const twiddle_chains& chains) {
  if (!correlation_takes_lanes(n, w)) {
    spectral_correlation_reference(n, x, w, re, im);
    return;
  }
  if (windowed_for_lanes(n, x, w, re, im)) correlation_with_chains(n, re, im, chains);
}

// Several blocks of one size, each with the bits of a call of its own, all
// with the given chains.
void spectral_correlation_together_avx2(std::int16_t n, std::size_t count, const float* const* x,
                                        const float* w, float* const* re, float* const* im,
                                        const twiddle_chains& chains) {
  if (!correlation_takes_lanes(n, w)) {
    for (std::size_t j = 0; j < count; ++j) {
      spectral_correlation_reference(n, x[j], w, re[j], im[j]);
    }
    return;
  }
  for (std::size_t j = 0; j < count; ++j) {
    if (windowed_for_lanes(n, x[j], w, re[j], im[j])) {
      correlation_with_chains(n, re[j], im[j], chains);
    }
  }
}

}  // namespace pitchshift
