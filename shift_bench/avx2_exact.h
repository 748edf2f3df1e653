// AVX2 pieces for kernels that evaluate float sums of exact products in
// double lanes. Include only from translation units built with AVX2.
//
// Why double can stand in for the extended format there: a product of two
// floats is exact in double (24 + 24 bits) and in the extended format. The
// sum of such a product and a float, rounded once to double and then to
// float, lands on the same side of every float rounding boundary as the
// exact sum, and so does the extended rounding, unless the double sum lies
// exactly on a halfway point between two floats: a halfway point is
// representable in both formats, and a value near it may round onto it. If
// that sum is exact, both formats hold the same value and round it alike;
// only an inexact halfway sum needs the extended format.
#pragma once

#include <immintrin.h>

namespace dsp::avx2 {

// Lanes where s lies exactly halfway between two floats.
inline __m256d halfway(__m256d s) {
  const __m256i low = _mm256_and_si256(_mm256_castpd_si256(s), _mm256_set1_epi64x(0x1FFFFFFF));
  return _mm256_castsi256_pd(_mm256_cmpeq_epi64(low, _mm256_set1_epi64x(0x10000000)));
}

// Lanes where s, the double sum of a and b, is not their exact sum: the
// rounding error by the two-sum identity is not zero.
inline __m256d inexact(__m256d s, __m256d a, __m256d b) {
  const __m256d b_part = _mm256_sub_pd(s, a);
  const __m256d error =
      _mm256_add_pd(_mm256_sub_pd(a, _mm256_sub_pd(s, b_part)), _mm256_sub_pd(b, b_part));
  return _mm256_cmp_pd(error, _mm256_setzero_pd(), _CMP_NEQ_OQ);
}

// s = a + b, then rounded to float and held in double again; lanes where
// that differs from the extended evaluation are added to `flagged`. The
// halfway test is cheap and rarely true; the exactness test runs only then.
inline __m256d add_and_round(__m256d a, __m256d b, __m256d& flagged) {
  const __m256d s = _mm256_add_pd(a, b);
  const __m256d h = halfway(s);
  if (_mm256_movemask_pd(h) != 0) {
    flagged = _mm256_or_pd(flagged, _mm256_and_pd(h, inexact(s, a, b)));
  }
  return _mm256_cvtps_pd(_mm256_cvtpd_ps(s));
}

}  // namespace dsp::avx2
