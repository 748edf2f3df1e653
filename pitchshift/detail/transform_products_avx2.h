// Internal to the library (not installed): the transforms' certified complex
// products in AVX2 lanes, and the bounds on the inputs the lanes take
// (see transforms_avx2.cpp for the design).
//
// Only for the files compiled with AVX2 and FMA; everything here has
// internal linkage (no copy of it can run on another CPU).
#pragma once

#include <immintrin.h>

#include <cstdint>

#include <pitchshift/detail/certified_lanes.h>
#include <pitchshift/detail/transform_kernels.h>

namespace pitchshift::detail {
namespace {

inline bool fast_size(int n) {
  return n >= smallest_fast_size && n <= largest_fast_size && (n & (n - 1)) == 0 &&
         detail::lanes_in_default_mode();
}

inline __m256i splat(std::uint32_t v) { return _mm256_set1_epi32(static_cast<int>(v)); }

// Certifying a product computed in double lanes.
//
// Each value the transforms store from a product is p = tr*wr - ti*wi (or
// tr*wi + ti*wr) of four floats. Both products of floats are exact in
// double (at most 48 significant bits, far inside its exponent range), so
// the double lanes compute d = R53(e) of the exact value e with one
// rounding, and the midpoint rule of certified_lanes.h applies: lanes where
// d is an inexact float midpoint or a nonzero value below 2^-126 take the
// reference. The overflow threshold is never near: see `inputs_in_range`.
//
// Values with few significant bits land exactly on midpoints quite often,
// so the fast test below only finds the candidates (midpoints and tiny
// values, exact or not), and `products_need_reference` settles them.
//
// True when some lane of a or b is a candidate. The low and the high halves
// of the eight doubles are gathered into one register each, so that both
// tests run on eight lanes at once.
[[gnu::always_inline]] inline bool uncertain_products(__m256d a, __m256d b) {
  const __m256 fa = _mm256_castpd_ps(a);
  const __m256 fb = _mm256_castpd_ps(b);
  const __m256i low = _mm256_castps_si256(_mm256_shuffle_ps(fa, fb, 0x88));
  const __m256i high = _mm256_castps_si256(_mm256_shuffle_ps(fa, fb, 0xDD));
  const __m256i halfway =
      _mm256_cmpeq_epi32(_mm256_and_si256(low, splat(0x1FFFFFFF)), splat(0x10000000));
  // The exponent field e of the high half: 0 for a zero, else 0 < e < T
  // below 2^-126 (T = 0x38100000). Adding 0x7FFFFFFF maps 0 to the largest
  // int and 0 < e to INT_MIN + e - 1, so one signed compare finds 0 < e < T.
  const __m256i exponent = _mm256_and_si256(high, splat(0x7FF00000));
  const __m256i tiny =
      _mm256_cmpgt_epi32(splat(0xB80FFFFF), _mm256_add_epi32(exponent, splat(0x7FFFFFFF)));
  const __m256i any = _mm256_or_si256(halfway, tiny);
  return _mm256_testz_si256(any, any) == 0;
}

// Settles the candidates of uncertain_products for the two parts
// x*a - y*b and x*c + y*d, each product exact in double.
[[gnu::noinline, gnu::cold]] inline bool products_need_reference(__m256d x, __m256d y, __m256d a,
                                                                 __m256d b, __m256d c, __m256d d) {
  const __m256d m1 = _mm256_mul_pd(x, a),
                minus_m2 = _mm256_mul_pd(_mm256_xor_pd(y, _mm256_set1_pd(-0.0)), b);
  const __m256d m3 = _mm256_mul_pd(x, c), m4 = _mm256_mul_pd(y, d);
  const __m256d need =
      _mm256_or_pd(detail::sum_needs_reference(_mm256_add_pd(m1, minus_m2), m1, minus_m2),
                   detail::sum_needs_reference(_mm256_add_pd(m3, m4), m3, m4));
  return _mm256_movemask_pd(need) != 0;
}

// x*a - y*b and x*c + y*d in double lanes. The products of floats are exact,
// so a fused multiply-add rounds each part once, as the product and the sum
// would, in fewer steps.
struct two_parts {
  __m256d minus, plus;
};

inline two_parts product_parts(__m256d x, __m256d y, __m256d a, __m256d b, __m256d c, __m256d d) {
  return {_mm256_fmsub_pd(x, a, _mm256_mul_pd(y, b)), _mm256_fmadd_pd(x, c, _mm256_mul_pd(y, d))};
}

// Bounds that keep every value of the kernels far from overflow. The inputs
// must be finite with |v| <= 2^64. Every twiddle of every size the kernels
// take has parts of magnitude at most 1.001 (the tests check all of them),
// so |w| < 1.5: a forward stage multiplies the largest modulus by at most
// 2 * 1.5 * (1 + 2^-23) < 3.01, an inverse stage by at most 2.51 and the
// magnitude step by 1.031. Twelve stages of each keep every value below
// 2^64.5 * 3.01^12 * 1.031 * 2.51^12 < 2^100.
inline constexpr std::uint32_t largest_input_bits = 0x5F800000;  // 2^64

// True when every |v[i]| has at most the given bit pattern (NaNs exceed any).
inline bool magnitudes_at_most(const float* v, int n, std::uint32_t largest_bits) {
  __m256i largest = _mm256_setzero_si256();
  for (int i = 0; i < n; i += 8) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + i));
    largest = _mm256_max_epu32(largest, _mm256_and_si256(x, splat(0x7FFFFFFF)));
  }
  const __m256i over = _mm256_cmpgt_epi32(largest, splat(largest_bits));
  return _mm256_testz_si256(over, over) != 0;
}

inline bool inputs_in_range(const float* v, int n) {
  return magnitudes_at_most(v, n, largest_input_bits);
}

// The window's products run in float lanes: a product of two floats is
// correctly rounded there as in the extended format, infinities and a NaN
// operand included; only two NaN operands differ (the extended format keeps
// the one with the larger significand, float lanes the first), so blocks
// with a NaN or an infinity take the reference before anything is written.
inline constexpr std::uint32_t largest_finite_bits = 0x7F7FFFFF;

struct four_complex {
  __m128 re;
  __m128 im;
};

[[gnu::noinline, gnu::cold]] inline four_complex rotated_by_reference(__m128 tr, __m128 ti,
                                                                      __m256d wr, __m256d wi) {
  alignas(16) float t_re[4], t_im[4], out_re[4], out_im[4];
  alignas(32) double w_re[4], w_im[4];
  _mm_store_ps(t_re, tr);
  _mm_store_ps(t_im, ti);
  _mm256_store_pd(w_re, wr);
  _mm256_store_pd(w_im, wi);
  for (int lane = 0; lane < 4; ++lane) {
    rotated_reference(t_re[lane], t_im[lane], static_cast<float>(w_re[lane]),
                      static_cast<float>(w_im[lane]), &out_re[lane], &out_im[lane]);
  }
  return {_mm_load_ps(out_re), _mm_load_ps(out_im)};
}

// Four products (tr + i ti)(wr + i wi), the twiddles held as doubles that
// are floats, each part rounded to float as the reference rounds it.
[[gnu::always_inline]] inline four_complex rotated(__m128 tr, __m128 ti, __m256d wr, __m256d wi) {
  const __m256d dr = _mm256_cvtps_pd(tr);
  const __m256d di = _mm256_cvtps_pd(ti);
  const two_parts p = product_parts(dr, di, wr, wi, wi, wr);
  const __m256d p_re = p.minus, p_im = p.plus;
  if (uncertain_products(p_re, p_im) && products_need_reference(dr, di, wr, wi, wi, wr)) {
    return rotated_by_reference(tr, ti, wr, wi);
  }
  return {_mm256_cvtpd_ps(p_re), _mm256_cvtpd_ps(p_im)};
}

// Multiplying by the twiddle 1 + 0i of the last forward and the first
// inverse stage: (tr*1 - ti*0, tr*0 + ti*1). The products by 1 are exact and
// those by 0 are zeros whose signs float arithmetic forms as the extended
// arithmetic does, and adding a zero is exact, so float lanes give the bits.
inline four_complex rotated_by_one(__m128 tr, __m128 ti) {
  const __m128 zero = _mm_setzero_ps();
  return {_mm_sub_ps(tr, _mm_mul_ps(ti, zero)), _mm_add_ps(_mm_mul_ps(tr, zero), ti)};
}

}  // namespace
}  // namespace pitchshift::detail
