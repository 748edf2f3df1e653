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
  const int half = n / 2;
  for (int j = 0; j < half; j += 4) {
    forward_four_of_real(re + j, im + j, half, wr + half + j, wi + half + j);
  }
}

// A forward stage with half span >= 4: four groups side by side.
template <typename W>
inline void forward_stage(int n, int half, float* re, float* im, const W* wr, const W* wi) {
  const int span = 2 * half;
  for (int base = 0; base < n; base += span) {
    for (int j = 0; j < half; j += 4) {
      forward_four(re + base + j, im + base + j, half, wr + half + j, wi + half + j);
    }
  }
}

// Half span 2: entries 0, 1 pair with 2, 3 in each block of four. Two
// blocks per step; their first halves are gathered into one register and
// their second halves into another.
template <typename W>
inline void forward_stage_half_two(int n, float* re, float* im, const W* wr, const W* wi) {
  const __m256d w_re = _mm256_setr_pd(double{wr[2]}, double{wr[3]}, double{wr[2]}, double{wr[3]});
  const __m256d w_im = _mm256_setr_pd(double{wi[2]}, double{wi[3]}, double{wi[2]}, double{wi[3]});
  for (int base = 0; base < n; base += 8) {
    const __m128 r0 = _mm_loadu_ps(re + base), r1 = _mm_loadu_ps(re + base + 4);
    const __m128 i0 = _mm_loadu_ps(im + base), i1 = _mm_loadu_ps(im + base + 4);
    const __m128 ar = _mm_shuffle_ps(r0, r1, _MM_SHUFFLE(1, 0, 1, 0));
    const __m128 br = _mm_shuffle_ps(r0, r1, _MM_SHUFFLE(3, 2, 3, 2));
    const __m128 ai = _mm_shuffle_ps(i0, i1, _MM_SHUFFLE(1, 0, 1, 0));
    const __m128 bi = _mm_shuffle_ps(i0, i1, _MM_SHUFFLE(3, 2, 3, 2));
    const __m128 sr = _mm_add_ps(ar, br), si = _mm_add_ps(ai, bi);
    const four_complex t = rotated(_mm_sub_ps(ar, br), _mm_sub_ps(ai, bi), w_re, w_im);
    _mm_storeu_ps(re + base, _mm_shuffle_ps(sr, t.re, _MM_SHUFFLE(1, 0, 1, 0)));
    _mm_storeu_ps(re + base + 4, _mm_shuffle_ps(sr, t.re, _MM_SHUFFLE(3, 2, 3, 2)));
    _mm_storeu_ps(im + base, _mm_shuffle_ps(si, t.im, _MM_SHUFFLE(1, 0, 1, 0)));
    _mm_storeu_ps(im + base + 4, _mm_shuffle_ps(si, t.im, _MM_SHUFFLE(3, 2, 3, 2)));
  }
}

// Half span 1: even entries pair with odd ones; the twiddle is 1 + 0i.
inline void forward_stage_half_one(int n, float* re, float* im) {
  for (int base = 0; base < n; base += 8) {
    const __m128 r0 = _mm_loadu_ps(re + base), r1 = _mm_loadu_ps(re + base + 4);
    const __m128 i0 = _mm_loadu_ps(im + base), i1 = _mm_loadu_ps(im + base + 4);
    const __m128 ar = _mm_shuffle_ps(r0, r1, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 br = _mm_shuffle_ps(r0, r1, _MM_SHUFFLE(3, 1, 3, 1));
    const __m128 ai = _mm_shuffle_ps(i0, i1, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 bi = _mm_shuffle_ps(i0, i1, _MM_SHUFFLE(3, 1, 3, 1));
    const __m128 sr = _mm_add_ps(ar, br), si = _mm_add_ps(ai, bi);
    const four_complex t = rotated_by_one(_mm_sub_ps(ar, br), _mm_sub_ps(ai, bi));
    _mm_storeu_ps(re + base, _mm_unpacklo_ps(sr, t.re));
    _mm_storeu_ps(re + base + 4, _mm_unpackhi_ps(sr, t.re));
    _mm_storeu_ps(im + base, _mm_unpacklo_ps(si, t.im));
    _mm_storeu_ps(im + base + 4, _mm_unpackhi_ps(si, t.im));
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
  const int span = 2 * half;
  for (int base = 0; base < n; base += span) {
    for (int j = 0; j < half; j += 4) {
      inverse_four(re + base + j, im + base + j, half, wr + half + j, wi + half + j);
    }
  }
}

template <typename W>
inline void inverse_stage_half_two(int n, float* re, float* im, const W* wr, const W* wi) {
  const __m256d w_re = _mm256_setr_pd(double{wr[2]}, double{wr[3]}, double{wr[2]}, double{wr[3]});
  const __m256d w_im = _mm256_setr_pd(double{wi[2]}, double{wi[3]}, double{wi[2]}, double{wi[3]});
  for (int base = 0; base < n; base += 8) {
    const __m128 r0 = _mm_loadu_ps(re + base), r1 = _mm_loadu_ps(re + base + 4);
    const __m128 i0 = _mm_loadu_ps(im + base), i1 = _mm_loadu_ps(im + base + 4);
    const __m128 ar = _mm_shuffle_ps(r0, r1, _MM_SHUFFLE(1, 0, 1, 0));
    const __m128 br = _mm_shuffle_ps(r0, r1, _MM_SHUFFLE(3, 2, 3, 2));
    const __m128 ai = _mm_shuffle_ps(i0, i1, _MM_SHUFFLE(1, 0, 1, 0));
    const __m128 bi = _mm_shuffle_ps(i0, i1, _MM_SHUFFLE(3, 2, 3, 2));
    const four_complex t = rotated(br, bi, w_re, w_im);
    const __m128 kr = _mm_sub_ps(ar, t.re), ki = _mm_sub_ps(ai, t.im);
    const __m128 sr = _mm_add_ps(ar, t.re), si = _mm_add_ps(ai, t.im);
    _mm_storeu_ps(re + base, _mm_shuffle_ps(sr, kr, _MM_SHUFFLE(1, 0, 1, 0)));
    _mm_storeu_ps(re + base + 4, _mm_shuffle_ps(sr, kr, _MM_SHUFFLE(3, 2, 3, 2)));
    _mm_storeu_ps(im + base, _mm_shuffle_ps(si, ki, _MM_SHUFFLE(1, 0, 1, 0)));
    _mm_storeu_ps(im + base + 4, _mm_shuffle_ps(si, ki, _MM_SHUFFLE(3, 2, 3, 2)));
  }
}

inline void inverse_stage_half_one(int n, float* re, float* im) {
  for (int base = 0; base < n; base += 8) {
    const __m128 r0 = _mm_loadu_ps(re + base), r1 = _mm_loadu_ps(re + base + 4);
    const __m128 i0 = _mm_loadu_ps(im + base), i1 = _mm_loadu_ps(im + base + 4);
    const __m128 ar = _mm_shuffle_ps(r0, r1, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 br = _mm_shuffle_ps(r0, r1, _MM_SHUFFLE(3, 1, 3, 1));
    const __m128 ai = _mm_shuffle_ps(i0, i1, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 bi = _mm_shuffle_ps(i0, i1, _MM_SHUFFLE(3, 1, 3, 1));
    const four_complex t = rotated_by_one(br, bi);
    const __m128 kr = _mm_sub_ps(ar, t.re), ki = _mm_sub_ps(ai, t.im);
    const __m128 sr = _mm_add_ps(ar, t.re), si = _mm_add_ps(ai, t.im);
    _mm_storeu_ps(re + base, _mm_unpacklo_ps(sr, kr));
    _mm_storeu_ps(re + base + 4, _mm_unpackhi_ps(sr, kr));
    _mm_storeu_ps(im + base, _mm_unpacklo_ps(si, ki));
    _mm_storeu_ps(im + base + 4, _mm_unpackhi_ps(si, ki));
  }
}

// The stages after the second (half span 2).
template <typename W>
inline void inverse_stages_after_second(int n, float* re, float* im, const W* wr, const W* wi) {
  for (int half = 4; half < n; half *= 2) inverse_stage(n, half, re, im, wr, wi);
}

}  // namespace
}  // namespace pitchshift::detail
