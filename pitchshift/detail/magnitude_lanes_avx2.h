// Internal to the library (not installed): the correlation's window and
// magnitude steps in AVX2 lanes, with the inverse transform's first two stages that its known
// zeros simplify.
//
// Only for the files compiled with AVX2 and FMA; everything here has
// internal linkage (no copy of it can run on another CPU).
#pragma once

#include <immintrin.h>

#include <cstdint>

#include <pitchshift/detail/butterflies_avx2.h>
#include <pitchshift/detail/certified_lanes.h>
#include <pitchshift/detail/transform_kernels.h>
#include <pitchshift/detail/transform_products_avx2.h>
#include <pitchshift/spectral_correlation.h>

namespace pitchshift::detail {
namespace {

// ---- The magnitude step -----------------------------------------------------

// Certifying approx_magnitude in double lanes. The reference forms
// X = R64(R64(L K1) + R64(S K2)) from the larger and smaller part L, S >= 0
// and stores R24(X); the lanes form D = R53(R53(L K1) + R53(S K2)). With
// V = L K1 + S K2 exact and every term non-negative,
//   |X - V| <= V (2^-63 + 2^-128),   |D - V| <= V (2^-52 + 2^-106),
// so |D - X| < D 2^-51.98 < 2.03 units of D's last place. R24(X) = R24(D)
// unless a float midpoint lies between them (or at either); a midpoint is a
// whole number of units from D, so it is then within 2 units of D: those D,
// found from the low 29 bits, go to the reference, as do nonzero D below
// 2^-126 (coarser float grid). The bounded inputs keep D far below the
// overflow threshold.
//
// Returns the lanes (bit l for lane l) that need the reference.
inline int uncertain_magnitudes(__m256d d) {
  const __m256 f = _mm256_castpd_ps(d);
  const __m256i low = _mm256_castps_si256(_mm256_shuffle_ps(f, f, 0x88));
  const __m256i high = _mm256_castps_si256(_mm256_shuffle_ps(f, f, 0xDD));
  // Low bits within 2 of the midpoint pattern: (low - (pattern - 2)) mod 2^29 <= 4.
  const __m256i offset =
      _mm256_and_si256(_mm256_sub_epi32(low, splat(0x10000000 - 2)), splat(0x1FFFFFFF));
  const __m256i near_halfway = _mm256_cmpgt_epi32(splat(5), offset);
  const __m256i exponent = _mm256_and_si256(high, splat(0x7FF00000));
  const __m256i tiny =
      _mm256_cmpgt_epi32(splat(0xB80FFFFF), _mm256_add_epi32(exponent, splat(0x7FFFFFFF)));
  // Lanes 0 and 1 sit in bits 0 and 1 of the mask, lanes 2 and 3 in bits 4 and 5.
  const int mask = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_or_si256(near_halfway, tiny)));
  return (mask & 3) | ((mask >> 2) & 0xC);
}

// Settles the lanes that uncertain_magnitudes flags. Most of them are exact
// midpoints of a short rational value: with K1 = 19/20 + d1 and
// K2 = 2/5 + d2, where d1 = 0.6 * 2^-53 and d2 = 0.4 * 2^-54 (both above
// zero), V = R + L d1 + S d2 with R = (19 L + 8 S) / 20. Where D is a float
// midpoint M and 19 L + 8 S = 20 M exactly, R = M, so
//   V - M >= 0.6 * 2^-53 L > 0,
// while X, two roundings to 64 bits of sums of non-negative terms, lies
// within V 2^-62.9 <= 1.35 L 2^-62.9 of V: so X > M, and X is far below the
// next midpoint, so R24(X) is the float just above M, which is M plus half
// a float unit, exactly. The test is exact: 20 M (25 significant bits times
// 20) and 8 S are exact in double, and 19 L - 20 M spans at most 29 bits
// (M >= 0.95 L), so the fused multiply-add forms it exactly and it equals
// -8 S exactly when R = M. Every other flagged lane takes the reference.
[[gnu::noinline, gnu::cold]] inline __m128 settled_magnitudes(__m128 a, __m128 b, __m256d larger,
                                                              __m256d smaller, __m256d d,
                                                              int lanes) {
  const __m256i low = _mm256_and_si256(_mm256_castpd_si256(d), _mm256_set1_epi64x(0x1FFFFFFF));
  const __m256d midpoint =
      _mm256_castsi256_pd(_mm256_cmpeq_epi64(low, _mm256_set1_epi64x(0x10000000)));
  const __m256d residual =
      _mm256_fmsub_pd(larger, _mm256_set1_pd(19.0), _mm256_mul_pd(d, _mm256_set1_pd(20.0)));
  const __m256d short_rational =
      _mm256_cmp_pd(residual, _mm256_mul_pd(smaller, _mm256_set1_pd(-8.0)), _CMP_EQ_OQ);
  const __m256d normal = _mm256_cmp_pd(d, _mm256_set1_pd(0x1p-126), _CMP_GE_OQ);
  const __m256d rounds_up = _mm256_and_pd(_mm256_and_pd(midpoint, short_rational), normal);
  // Half a float unit of d: 2^(e - 24) for d in [2^e, 2^(e+1)).
  const __m256d half_unit = _mm256_castsi256_pd(_mm256_sub_epi64(
      _mm256_and_si256(_mm256_castpd_si256(d), _mm256_set1_epi64x(0x7FF0000000000000)),
      _mm256_set1_epi64x(std::int64_t{24} << 52)));
  const __m128 settled =
      _mm256_cvtpd_ps(_mm256_blendv_pd(d, _mm256_add_pd(d, half_unit), rounds_up));
  const int by_reference = lanes & ~_mm256_movemask_pd(rounds_up);
  alignas(16) float re[4], im[4];
  _mm_store_ps(re, a);
  _mm_store_ps(im, b);
  return detail::with_reference_lanes(settled, by_reference, [&](int lane) {
    return approx_magnitude_reference(re[lane], im[lane]);
  });
}

// approx_magnitude of four pairs (a, b) in double lanes.
inline __m128 magnitudes(__m128 a, __m128 b) {
  const __m128 magnitude_bits = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  const __m128 abs_a = _mm_and_ps(a, magnitude_bits);
  const __m128 abs_b = _mm_and_ps(b, magnitude_bits);
  const __m128 a_larger = _mm_cmpgt_ps(abs_a, abs_b);
  const __m256d larger = _mm256_cvtps_pd(_mm_blendv_ps(abs_b, abs_a, a_larger));
  const __m256d smaller = _mm256_cvtps_pd(_mm_blendv_ps(abs_a, abs_b, a_larger));
  const __m256d d = _mm256_add_pd(_mm256_mul_pd(larger, _mm256_set1_pd(magnitude_larger_weight)),
                                  _mm256_mul_pd(smaller, _mm256_set1_pd(magnitude_smaller_weight)));
  const int lanes = uncertain_magnitudes(d);
  if (lanes != 0) return settled_magnitudes(a, b, larger, smaller, d, lanes);
  return _mm256_cvtpd_ps(d);
}

// Replaces each even position p by its magnitude with zero phase and clears
// the odd ones, as the reference does, and then runs the inverse transform's
// first stage on that spectrum, which the known zeros make a copy: with
// x[p] = (A, +0) and x[p+1] = (+0, +0), the twiddle 1 + 0i gives
// t = (+0 - +0*0, +0*0 + +0) = (+0, +0), so x[p+1] = (A - +0, +0 - +0) =
// (A, +0) and x[p] = (A + +0, +0 + +0) = (A, +0); A is never -0 (a sum of
// non-negative products), so this holds for A = +0 too.
inline void magnitudes_and_first_inverse_stage(int n, float* re, float* im) {
  const __m128 zero = _mm_setzero_ps();
  for (int p = 0; p < n; p += 8) {
    const __m128 a =
        _mm_shuffle_ps(_mm_loadu_ps(re + p), _mm_loadu_ps(re + p + 4), _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 b =
        _mm_shuffle_ps(_mm_loadu_ps(im + p), _mm_loadu_ps(im + p + 4), _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 m = magnitudes(a, b);
    _mm_storeu_ps(re + p, _mm_unpacklo_ps(m, m));
    _mm_storeu_ps(re + p + 4, _mm_unpackhi_ps(m, m));
    _mm_storeu_ps(im + p, zero);
    _mm_storeu_ps(im + p + 4, zero);
  }
  // Bins 0 and n/2 are removed.
  re[0] = re[1] = 0.0f;
}

// The inverse stage with half span 2 right after the first, on the spectrum
// that the magnitude step leaves: every imaginary part +0 and every real part
// B >= +0 (never -0). Its twiddles are 1 + 0i and (c, s) = (cos, sin) of
// pi / 2 rounded, with c and s positive (the tests check it). The products
// are then B*wr - (+0)*wi and B*wi + (+0)*wr: B*wr of two floats is exact in
// the extended format, so the reference rounds it once, as float
// multiplication does, and subtracting or adding the zero (+0, as wi, wr >= 0)
// is exact. Every product is >= +0, so even one that underflows to a zero
// keeps the reference's +0. Float lanes thus give the reference's bits.
// Its twiddles for two blocks, (w[2], w[3], w[2], w[3]) as floats.
template <typename W>
inline __m128 half_two_twiddles(const W* w) {
  const float first = static_cast<float>(w[2]), second = static_cast<float>(w[3]);
  return _mm_setr_ps(first, second, first, second);
}

template <typename W>
inline void inverse_stage_half_two_of_magnitudes(int n, float* re, float* im, const W* wr,
                                                 const W* wi) {
  const __m128 w_re = half_two_twiddles(wr);
  const __m128 w_im = half_two_twiddles(wi);
  for (int base = 0; base < n; base += 8) {
    const small_span_pairs p = pairs_of<2>(re + base, im + base);
    const __m128 tr = _mm_sub_ps(_mm_mul_ps(p.br, w_re), _mm_mul_ps(p.bi, w_im));
    const __m128 ti = _mm_add_ps(_mm_mul_ps(p.br, w_im), _mm_mul_ps(p.bi, w_re));
    store_pairs<2>(re + base, _mm_add_ps(p.ar, tr), _mm_sub_ps(p.ar, tr));
    store_pairs<2>(im + base, _mm_add_ps(p.ai, ti), _mm_sub_ps(p.ai, ti));
  }
}

// The window (a product of two floats, correctly rounded in float as in the
// extended format) into re, and zeros into im. True when the lanes take the
// block from there; otherwise the block has been taken through the
// reference. w is already known to be finite.
inline bool windowed_for_lanes(int n, const float* x, const float* w, float* re, float* im) {
  const auto size = static_cast<std::int16_t>(n);
  if (!magnitudes_at_most(x, n, largest_finite_bits)) {
    spectral_correlation_reference(size, x, w, re, im);
    return false;
  }
  const __m256 zero = _mm256_setzero_ps();
  for (int i = 0; i < n; i += 8) {  // n >= 8
    _mm256_storeu_ps(re + i, _mm256_mul_ps(_mm256_loadu_ps(x + i), _mm256_loadu_ps(w + i)));
    _mm256_storeu_ps(im + i, zero);
  }
  if (!inputs_in_range(re, n)) {  // the window is done (x may be re)
    correlation_of_windowed_reference(size, re, im);
    return false;
  }
  return true;
}

inline bool correlation_takes_lanes(int n, const float* w) {
  return fast_size(n) && magnitudes_at_most(w, n, largest_finite_bits);
}

}  // namespace
}  // namespace pitchshift::detail
