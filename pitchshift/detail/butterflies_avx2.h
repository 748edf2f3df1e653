// Internal to the library (not installed): the butterflies of every stage of both
// transforms in AVX2 lanes, four groups at a time.
//
// Only for the files compiled with AVX2 and FMA; everything here has
// internal linkage (no copy of it can run on another CPU).
#pragma once

#include <immintrin.h>

#include <pitchshift/detail/transform_products_avx2.h>

namespace pitchshift::detail {
namespace {

// ---- Butterflies ----------------------------------------------------------

// Four twiddles into double lanes: kept as doubles (that are floats), or as
// floats where the space is short (converted exactly).
[[gnu::always_inline]] inline __m256d twiddles_at(const double* w) { return _mm256_loadu_pd(w); }
[[gnu::always_inline]] inline __m256d twiddles_at(const float* w) {
  return _mm256_cvtps_pd(_mm_loadu_ps(w));
}

// Every group of a stage with half span >= 4, four at a time: four(re_i,
// im_i, half, wr_i, wi_i) for the groups j .. j+3 of each block, re_i = re
// + base + j, and those groups' twiddles.
template <typename W, typename Four>
[[gnu::always_inline]] inline void each_four_groups(int n, int half, float* re, float* im,
                                                    const W* wr, const W* wi, Four four) {
  const int span = 2 * half;
  for (int base = 0; base < n; base += span) {
    for (int j = 0; j < half; j += 4)
      four(re + base + j, im + base + j, half, wr + half + j, wi + half + j);
  }
}

// The butterflies of half span 2 or 1 in two blocks of four entries: their
// first halves (a) gathered into one register and their second halves (b)
// into another, for the real and the imaginary parts; and their outputs
// put back in place (Half 2: entries 0, 1 pair with 2, 3; Half 1: even
// entries with odd ones).
struct small_span_pairs {
  __m128 ar, br, ai, bi;
};

template <int Half>
[[gnu::always_inline]] inline small_span_pairs pairs_of(const float* re, const float* im) {
  constexpr int a = Half == 2 ? _MM_SHUFFLE(1, 0, 1, 0) : _MM_SHUFFLE(2, 0, 2, 0);
  constexpr int b = Half == 2 ? _MM_SHUFFLE(3, 2, 3, 2) : _MM_SHUFFLE(3, 1, 3, 1);
  const __m128 r0 = _mm_loadu_ps(re), r1 = _mm_loadu_ps(re + 4);
  const __m128 i0 = _mm_loadu_ps(im), i1 = _mm_loadu_ps(im + 4);
  return {_mm_shuffle_ps(r0, r1, a), _mm_shuffle_ps(r0, r1, b), _mm_shuffle_ps(i0, i1, a),
          _mm_shuffle_ps(i0, i1, b)};
}

template <int Half>
[[gnu::always_inline]] inline void store_pairs(float* v, __m128 a, __m128 b) {
  if constexpr (Half == 2) {
    _mm_storeu_ps(v, _mm_shuffle_ps(a, b, _MM_SHUFFLE(1, 0, 1, 0)));
    _mm_storeu_ps(v + 4, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 2, 3, 2)));
  } else {
    _mm_storeu_ps(v, _mm_unpacklo_ps(a, b));
    _mm_storeu_ps(v + 4, _mm_unpackhi_ps(a, b));
  }
}

// Four forward butterflies: groups j .. j+3 of a stage, re_i = re + base + j
// and the twiddles of those groups at wr, wi.
template <typename W>
inline void forward_four(float* re_i, float* im_i, int half, const W* wr, const W* wi) {
  const __m128 ar = _mm_loadu_ps(re_i);
  const __m128 br = _mm_loadu_ps(re_i + half);
  const __m128 ai = _mm_loadu_ps(im_i);
  const __m128 bi = _mm_loadu_ps(im_i + half);
  _mm_storeu_ps(re_i, _mm_add_ps(ar, br));
  _mm_storeu_ps(im_i, _mm_add_ps(ai, bi));
  const four_complex t =
      rotated(_mm_sub_ps(ar, br), _mm_sub_ps(ai, bi), twiddles_at(wr), twiddles_at(wi));
  _mm_storeu_ps(re_i + half, t.re);
  _mm_storeu_ps(im_i + half, t.im);
}

// Four forward butterflies of the first stage of a real block: every
// imaginary part is +0, so ti = +0 - +0 = +0 and the products are
// tr*wr - (+0)*wi and tr*wi + (+0)*wr. tr*wr of two floats is exact in the
// extended format, so the reference rounds it once, as float
// multiplication does (subnormal results included); the product with +0 is
// a signed zero that float lanes form as the extended format does, and the
// sum with it is exact (or, when both terms are zeros, the same signed
// zero in both formats). So float lanes give the reference's bits, with no
// certification. The inputs are finite (the kernels check them).
template <typename W>
inline void forward_four_of_real(float* re_i, float* im_i, int half, const W* wr, const W* wi) {
  const __m128 ar = _mm_loadu_ps(re_i);
  const __m128 br = _mm_loadu_ps(re_i + half);
  const __m128 zero = _mm_setzero_ps();
  const __m128 w_re = _mm256_cvtpd_ps(twiddles_at(wr));  // floats held as doubles: exact
  const __m128 w_im = _mm256_cvtpd_ps(twiddles_at(wi));
  const __m128 tr = _mm_sub_ps(ar, br);
  const __m128 ti = _mm_sub_ps(zero, zero);
  _mm_storeu_ps(re_i, _mm_add_ps(ar, br));
  _mm_storeu_ps(im_i, _mm_add_ps(zero, zero));
  _mm_storeu_ps(re_i + half, _mm_sub_ps(_mm_mul_ps(tr, w_re), _mm_mul_ps(ti, w_im)));
  _mm_storeu_ps(im_i + half, _mm_add_ps(_mm_mul_ps(tr, w_im), _mm_mul_ps(ti, w_re)));
}

template <typename W>
inline void first_forward_stage_of_real(int n, float* re, float* im, const W* wr, const W* wi) {
  each_four_groups(n, n / 2, re, im, wr, wi, [](auto... at) { forward_four_of_real(at...); });
}

// A forward stage with half span >= 4: four groups side by side.
template <typename W>
inline void forward_stage(int n, int half, float* re, float* im, const W* wr, const W* wi) {
  each_four_groups(n, half, re, im, wr, wi, [](auto... at) { forward_four(at...); });
}

// Half span 2: entries 0, 1 pair with 2, 3 in each block of four. Two
// blocks per step; their first halves are gathered into one register and
// their second halves into another.
template <typename W>
inline void forward_stage_half_two(int n, float* re, float* im, const W* wr, const W* wi) {
  const __m256d w_re = _mm256_setr_pd(double{wr[2]}, double{wr[3]}, double{wr[2]}, double{wr[3]});
  const __m256d w_im = _mm256_setr_pd(double{wi[2]}, double{wi[3]}, double{wi[2]}, double{wi[3]});
  for (int base = 0; base < n; base += 8) {
    const small_span_pairs p = pairs_of<2>(re + base, im + base);
    const __m128 sr = _mm_add_ps(p.ar, p.br), si = _mm_add_ps(p.ai, p.bi);
    const four_complex t = rotated(_mm_sub_ps(p.ar, p.br), _mm_sub_ps(p.ai, p.bi), w_re, w_im);
    store_pairs<2>(re + base, sr, t.re);
    store_pairs<2>(im + base, si, t.im);
  }
}

// Half span 1: even entries pair with odd ones; the twiddle is 1 + 0i.
inline void forward_stage_half_one(int n, float* re, float* im) {
  for (int base = 0; base < n; base += 8) {
    const small_span_pairs p = pairs_of<1>(re + base, im + base);
    const __m128 sr = _mm_add_ps(p.ar, p.br), si = _mm_add_ps(p.ai, p.bi);
    const four_complex t = rotated_by_one(_mm_sub_ps(p.ar, p.br), _mm_sub_ps(p.ai, p.bi));
    store_pairs<1>(re + base, sr, t.re);
    store_pairs<1>(im + base, si, t.im);
  }
}

// The stages after the first (half span n/2), which runs beside the chains.
template <typename W>
inline void forward_stages_after_first(int n, float* re, float* im, const W* wr, const W* wi) {
  for (int half = n / 4; half >= 4; half /= 2) forward_stage(n, half, re, im, wr, wi);
  forward_stage_half_two(n, re, im, wr, wi);
  forward_stage_half_one(n, re, im);
}

// Four inverse butterflies: groups j .. j+3 of a stage, re_i = re + base + j
// and the twiddles of those groups at wr, wi.
template <typename W>
inline void inverse_four(float* re_i, float* im_i, int half, const W* wr, const W* wi) {
  const four_complex t = rotated(_mm_loadu_ps(re_i + half), _mm_loadu_ps(im_i + half),
                                 twiddles_at(wr), twiddles_at(wi));
  const __m128 ar = _mm_loadu_ps(re_i);
  const __m128 ai = _mm_loadu_ps(im_i);
  _mm_storeu_ps(re_i + half, _mm_sub_ps(ar, t.re));
  _mm_storeu_ps(im_i + half, _mm_sub_ps(ai, t.im));
  _mm_storeu_ps(re_i, _mm_add_ps(ar, t.re));
  _mm_storeu_ps(im_i, _mm_add_ps(ai, t.im));
}

// An inverse stage with half span >= 4.
template <typename W>
inline void inverse_stage(int n, int half, float* re, float* im, const W* wr, const W* wi) {
  each_four_groups(n, half, re, im, wr, wi, [](auto... at) { inverse_four(at...); });
}

template <typename W>
inline void inverse_stage_half_two(int n, float* re, float* im, const W* wr, const W* wi) {
  const __m256d w_re = _mm256_setr_pd(double{wr[2]}, double{wr[3]}, double{wr[2]}, double{wr[3]});
  const __m256d w_im = _mm256_setr_pd(double{wi[2]}, double{wi[3]}, double{wi[2]}, double{wi[3]});
  for (int base = 0; base < n; base += 8) {
    const small_span_pairs p = pairs_of<2>(re + base, im + base);
    const four_complex t = rotated(p.br, p.bi, w_re, w_im);
    store_pairs<2>(re + base, _mm_add_ps(p.ar, t.re), _mm_sub_ps(p.ar, t.re));
    store_pairs<2>(im + base, _mm_add_ps(p.ai, t.im), _mm_sub_ps(p.ai, t.im));
  }
}

inline void inverse_stage_half_one(int n, float* re, float* im) {
  for (int base = 0; base < n; base += 8) {
    const small_span_pairs p = pairs_of<1>(re + base, im + base);
    const four_complex t = rotated_by_one(p.br, p.bi);
    store_pairs<1>(re + base, _mm_add_ps(p.ar, t.re), _mm_sub_ps(p.ar, t.re));
    store_pairs<1>(im + base, _mm_add_ps(p.ai, t.im), _mm_sub_ps(p.ai, t.im));
  }
}

// The stages after the second (half span 2).
template <typename W>
inline void inverse_stages_after_second(int n, float* re, float* im, const W* wr, const W* wi) {
  for (int half = 4; half < n; half *= 2) inverse_stage(n, half, re, im, wr, wi);
}

}  // namespace
}  // namespace pitchshift::detail
