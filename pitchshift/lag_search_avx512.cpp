// The estimator's search of its lag band in AVX-512 lanes, bit for bit
// strongest_lag_reference (pitch_estimator.cpp).
//
// Sixteen lags a step. Each power re^2 + im^2 is a sum of two products of
// floats, both exact in double, so the lanes round it once to double and
// the midpoint rule of certified_lanes.h applies: where no double of the
// step is a candidate (midpoint_candidates_16), each rounds to the
// reference's float; a step with a candidate takes the reference's power
// for each of its lags. The comparisons are the reference's: each lane
// keeps the first of its lags whose power is above every earlier one of the
// lane (a NaN never is, and +0 never is above the starting zero), and the
// lanes' maxima are joined with the earliest lag winning a tie, which is
// the lag the reference's single pass keeps.
//
// Compiled with AVX-512 (F, DQ, VL, BW), AVX2 and FMA enabled; called only
// where the CPU has them all. GCC 12's AVX-512 intrinsics start their
// results from an undefined register that its own uninitialised-use
// warnings then flag wherever they are inlined (GCC bug 105593, fixed in
// GCC 13): those two warnings are off in this file, for GCC.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <immintrin.h>

#include <pitchshift/detail/certified_lanes.h>
#include <pitchshift/detail/lag_search.h>
#include <pitchshift/pitch_estimator.h>

namespace pitchshift::detail {
namespace {

[[gnu::noinline, gnu::cold]] __m512 powers_by_reference(const float* re, const float* im,
                                                        int count) {
  alignas(64) float p[16] = {};
  for (int lane = 0; lane < count; ++lane) p[lane] = lag_power_reference(re[lane], im[lane]);
  return _mm512_load_ps(p);
}

// The powers of the `count` entries at re, im (zeros in the other lanes).
[[gnu::always_inline]] inline __m512 powers_16(const float* re, const float* im, int count,
                                               __mmask16 lanes) {
  const __m512 r = _mm512_maskz_loadu_ps(lanes, re);
  const __m512 i = _mm512_maskz_loadu_ps(lanes, im);
  const __m512d r_low = _mm512_cvtps_pd(_mm512_castps512_ps256(r));
  const __m512d r_high = _mm512_cvtps_pd(_mm512_extractf32x8_ps(r, 1));
  const __m512d i_low = _mm512_cvtps_pd(_mm512_castps512_ps256(i));
  const __m512d i_high = _mm512_cvtps_pd(_mm512_extractf32x8_ps(i, 1));
  // One rounding of the exact sum: i*i is exact, the fused step rounds once.
  const __m512d low = _mm512_fmadd_pd(r_low, r_low, _mm512_mul_pd(i_low, i_low));
  const __m512d high = _mm512_fmadd_pd(r_high, r_high, _mm512_mul_pd(i_high, i_high));
  if (midpoint_candidates_16(low, high)) return powers_by_reference(re, im, count);
  return _mm512_insertf32x8(_mm512_castps256_ps512(_mm512_cvtpd_ps(low)), _mm512_cvtpd_ps(high), 1);
}

}  // namespace

int strongest_lag_avx512(const float* re, const float* im, int lowest, int highest,
                         float* peak_power) {
  if (!lanes_in_default_mode()) return strongest_lag_reference(re, im, lowest, highest, peak_power);
  __m512 best = _mm512_setzero_ps();
  __m512i best_lag = _mm512_set1_epi32(smallest_searched_lag);
  __m512i lag =
      _mm512_add_epi32(_mm512_set1_epi32(lowest),
                       _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
  for (int k = lowest; k <= highest; k += 16) {
    const int count = highest - k + 1 < 16 ? highest - k + 1 : 16;
    const auto lanes = static_cast<__mmask16>((1u << count) - 1u);
    const __m512 p = powers_16(re + k, im + k, count, lanes);
    const __mmask16 above = _mm512_cmp_ps_mask(p, best, _CMP_GT_OQ);
    best = _mm512_mask_mov_ps(best, above, p);
    best_lag = _mm512_mask_mov_epi32(best_lag, above, lag);
    lag = _mm512_add_epi32(lag, _mm512_set1_epi32(16));
  }
  const float top = _mm512_reduce_max_ps(best);  // no NaN: every lane starts at zero
  if (!(top > 0.0f)) {
    *peak_power = 0.0f;
    return smallest_searched_lag;
  }
  const __mmask16 at_top = _mm512_cmp_ps_mask(best, _mm512_set1_ps(top), _CMP_EQ_OQ);
  *peak_power = top;
  return _mm512_mask_reduce_min_epi32(at_top, best_lag);
}

}  // namespace pitchshift::detail
