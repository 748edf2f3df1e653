// Compiled with AVX2 enabled; called only where the CPU has it.
#include <immintrin.h>

#include <cfloat>

#include "dsp/extended.h"
#include "shift_bench/avx2_exact.h"
#include "shift_bench/mix_block.h"

namespace dsp {
namespace {

// Both products are exact in double; their difference rounds to double
// once. Converting it to float gives the extended result unless it was
// rounded onto a halfway point, or lies outside the normal floats, or is
// NaN: those lanes take the extended expression.
__m256d unsettled(__m256d difference, __m256d p, __m256d minus_q) {
  const __m256d magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), difference);
  const __m256d outside =
      _mm256_or_pd(_mm256_cmp_pd(magnitude, _mm256_set1_pd(FLT_MAX), _CMP_NLE_UQ),
                   _mm256_and_pd(_mm256_cmp_pd(magnitude, _mm256_set1_pd(FLT_MIN), _CMP_LT_OQ),
                                 _mm256_cmp_pd(magnitude, _mm256_setzero_pd(), _CMP_NEQ_OQ)));
  const __m256d rounded_halfway =
      _mm256_and_pd(avx2::halfway(difference), avx2::inexact(difference, p, minus_q));
  return _mm256_or_pd(outside, rounded_halfway);
}

__m256d wide(const float* x) { return _mm256_cvtps_pd(_mm_loadu_ps(x)); }

}  // namespace

void mix_block_avx2(const float* a, const float* c, const float* b, const float* s, int count,
                    float* out) {
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m256d p = _mm256_mul_pd(wide(a + i), wide(c + i));
    // x - y is x + (-y) exactly, signed zeros included, when -y flips the sign.
    const __m256d minus_q =
        _mm256_mul_pd(_mm256_xor_pd(wide(b + i), _mm256_set1_pd(-0.0)), wide(s + i));
    const __m256d difference = _mm256_add_pd(p, minus_q);
    _mm_storeu_ps(out + i, _mm256_cvtpd_ps(difference));
    const int flagged = _mm256_movemask_pd(unsettled(difference, p, minus_q));
    if (flagged != 0) {
      for (int lane = 0; lane < 4; ++lane) {
        if ((flagged & (1 << lane)) != 0)
          mix_block_reference(a + i + lane, c + i + lane, b + i + lane, s + i + lane, 1,
                              out + i + lane);
      }
    }
  }
  mix_block_reference(a + i, c + i, b + i, s + i, count - i, out + i);
}

}  // namespace dsp
