// Compiled with AVX-512 enabled; called only where the kernel table runs at
// the AVX-512 level. Nothing here instantiates inline or template code of
// the standard library: the linker may keep any one copy of such code for
// the whole program, and an AVX-512 copy would then run on every CPU.
//
// The band filter's outputs eight at a time, in the frame of the AVX2 kernel
// (fir_block_avx2.cpp: the preconditions on the taps, the inputs and the SSE
// mode, and why double lanes give the extended result). Each step rounds
// with ties away from zero; only where a lane's sum is a float midpoint
// (often exact: the test tones meet them in about one output in three) is
// that lane moved to even and, where the midpoint is not the exact sum,
// marked for the reference.
//
// Zero taps are left out of the chains. A step with a zero tap adds t x =
// +0 or -0 (x is finite here) to y: it leaves y as it is unless y is a zero
// itself, where only the sign of that zero may change. A later step with a
// nonzero product p gives p whatever the zero's sign (0 + p = p exactly),
// so leaving the step out can change only an output that is zero: those
// lanes take the reference.
#include <pitchshift/band_filter.h>
#include <pitchshift/detail/certified_lanes.h>
#include <pitchshift/detail/fir_block.h>

namespace pitchshift {
namespace {

constexpr int groups_at_once = 8;

// The rare step: the lanes of `halfway` (sum s = t x + y a float midpoint)
// go to even; those where s is not exact join `flagged`.
[[gnu::noinline]] __m512d settle_midpoints(__m512d rounded, __mmask8 halfway, __m512d s, __m512d t,
                                           __m512d x, __m512d y, __mmask8& flagged) {
  flagged = static_cast<__mmask8>(flagged |
                                  (halfway & detail::sum_is_inexact(s, _mm512_mul_pd(t, x), y)));
  return detail::ties_to_even(rounded, halfway);
}

// The nonzero taps of a block, in their order: tap[k] (in double) weighs
// the input at offset[k] of an output's window.
struct nonzero_taps {
  int count = 0;
  int offset[band_taps];
  double tap[band_taps];
};

// G groups of eight outputs with their chains interleaved.
template <int G>
void outputs_in_lanes(const nonzero_taps& chain, const float* taps, const float* stream,
                      const double* wide, float* out) {
  __m512d y[G];
  __mmask8 flagged[G];
  const __m512d first_tap = _mm512_set1_pd(chain.tap[0]);
  for (int g = 0; g < G; ++g) {
    flagged[g] = 0;
    const __m512d x = _mm512_loadu_pd(wide + 8 * g + chain.offset[0]);
    y[g] = detail::round_to_float_on_bits(_mm512_mul_pd(first_tap, x));
  }
  for (int k = 1; k < chain.count; ++k) {
    const __m512d tap = _mm512_set1_pd(chain.tap[k]);
    const double* inputs = wide + chain.offset[k];
    for (int g = 0; g < G; ++g) {
      const __m512d x = _mm512_loadu_pd(inputs + 8 * g);
      const __m512d sum = _mm512_fmadd_pd(tap, x, y[g]);
      __mmask8 halfway;
      const __m512d rounded = detail::round_to_float_ties_away(sum, halfway);
      y[g] = halfway == 0 ? rounded
                          : settle_midpoints(rounded, halfway, sum, tap, x, y[g], flagged[g]);
    }
  }
  for (int g = 0; g < G; ++g) {
    __m256 result = _mm512_cvtpd_ps(y[g]);
    const auto zero = _mm256_cmp_ps_mask(result, _mm256_setzero_ps(), _CMP_EQ_OQ);
    const int uncertain = flagged[g] | zero;
    if (uncertain != 0) {
      result = detail::with_reference_lanes(result, uncertain, [&](int lane) {
        return fir_output_reference(taps, stream + 8 * g + lane);
      });
    }
    _mm256_storeu_ps(out + 8 * g, result);
  }
}

}  // namespace

int fir_lanes_avx512(const double* taps_wide, const float* taps, const float* stream,
                     const double* wide, int count, float* out) {
  nonzero_taps chain;
  for (int k = 0; k < band_taps; ++k) {
    if (taps_wide[k] != 0.0) {
      chain.offset[chain.count] = k;
      chain.tap[chain.count] = taps_wide[k];
      ++chain.count;
    }
  }
  if (chain.count == 0) return 0;  // every output by the reference
  return detail::in_lane_blocks(
      count, 8 * groups_at_once,
      [&](int n) { outputs_in_lanes<groups_at_once>(chain, taps, stream + n, wide + n, out + n); },
      8, [&](int n) { outputs_in_lanes<1>(chain, taps, stream + n, wide + n, out + n); });
}

}  // namespace pitchshift
