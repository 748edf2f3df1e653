// The transforms and the correlation pipeline with AVX-512 butterflies, bit
// for bit the reference forms of transforms.cpp and spectral_correlation.cpp.
//
// Compiled with AVX-512 (F, DQ, VL, BW), AVX2 and FMA enabled; called only
// where the CPU has them all. Everything of transforms_avx2.cpp holds here:
// the same chains, the same certified products (certified_lanes.h), the
// same fallbacks. What changes:
//  - The stages with half span 8 or more run eight groups at a time: the
//    eight products of a part in one register of double lanes, and the
//    midpoint candidates of both parts found at once, 16 lanes in one test
//    (the low and the high words of the 16 doubles gathered into one
//    register each). A register with a candidate goes through the AVX2
//    product of each half, which settles it exactly as transforms_avx2.cpp
//    does.
//  - In a correlation through a plan, the window is folded into the first
//    forward stage, whose products are single float products (the block is
//    real: see forward_four_of_real).
// The smaller stages, the magnitude step and the chains are those of the
// AVX2 kernels, compiled here once more (internal code, no shared copy).
// GCC 12's AVX-512 intrinsics start their results from an undefined
// register that its own uninitialised-use warnings then flag wherever they
// are inlined (GCC bug 105593, fixed in GCC 13): those two warnings are off
// in this file, for GCC.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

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

namespace {

struct eight_complex {
  __m256 re;
  __m256 im;
};

// The two halves through the AVX2 product, which certifies each lane and
// recomputes what it cannot settle. (The halves of the double registers
// go through memory: GCC 12 warns on its extract and cast intrinsics.)
[[gnu::noinline, gnu::cold]] eight_complex rotated_in_halves(__m256 tr, __m256 ti, __m512d wr,
                                                             __m512d wi) {
  alignas(64) double w_re[8], w_im[8];
  _mm512_store_pd(w_re, wr);
  _mm512_store_pd(w_im, wi);
  const four_complex low = rotated(_mm256_castps256_ps128(tr), _mm256_castps256_ps128(ti),
                                   _mm256_load_pd(w_re), _mm256_load_pd(w_im));
  const four_complex high = rotated(_mm256_extractf128_ps(tr, 1), _mm256_extractf128_ps(ti, 1),
                                    _mm256_load_pd(w_re + 4), _mm256_load_pd(w_im + 4));
  return {_mm256_set_m128(high.re, low.re), _mm256_set_m128(high.im, low.im)};
}

// Settles the candidates of rotated_8 as products_need_reference
// (transform_products_avx2.h) does, on eight lanes: p_re = fl(m1 - m2) and
// p_im = fl(m3 + m4) of the exact products of floats. Where no lane is an
// inexact midpoint nor a nonzero value below 2^-126, every double rounds to
// the reference's float; otherwise the halves go through the AVX2 product.
[[gnu::noinline, gnu::cold]] eight_complex settled_8(__m256 tr, __m256 ti, __m512d wr, __m512d wi,
                                                     __m512d p_re, __m512d p_im) {
  const __m512d dr = _mm512_cvtps_pd(tr);
  const __m512d di = _mm512_cvtps_pd(ti);
  const __m512d m1 = _mm512_mul_pd(dr, wr);
  const __m512d minus_m2 = _mm512_mul_pd(_mm512_xor_pd(di, _mm512_set1_pd(-0.0)), wi);
  const __m512d m3 = _mm512_mul_pd(dr, wi);
  const __m512d m4 = _mm512_mul_pd(di, wr);
  if ((sums_need_reference_8(p_re, m1, minus_m2) | sums_need_reference_8(p_im, m3, m4)) != 0) {
    return rotated_in_halves(tr, ti, wr, wi);
  }
  return {_mm512_cvtpd_ps(p_re), _mm512_cvtpd_ps(p_im)};
}

// Eight products (tr + i ti)(wr + i wi), each part rounded to float as the
// reference rounds it (see uncertain_products in transform_products_avx2.h and
// midpoint_candidates_16 in certified_lanes.h).
[[gnu::always_inline]] inline eight_complex rotated_8(__m256 tr, __m256 ti, __m512d wr,
                                                      __m512d wi) {
  const __m512d dr = _mm512_cvtps_pd(tr);
  const __m512d di = _mm512_cvtps_pd(ti);
  const __m512d p_re = _mm512_fmsub_pd(dr, wr, _mm512_mul_pd(di, wi));
  const __m512d p_im = _mm512_fmadd_pd(dr, wi, _mm512_mul_pd(di, wr));
  if (midpoint_candidates_16(p_re, p_im)) return settled_8(tr, ti, wr, wi, p_re, p_im);
  return {_mm512_cvtpd_ps(p_re), _mm512_cvtpd_ps(p_im)};
}

[[gnu::always_inline]] inline __m512d twiddles_8(const double* w) { return _mm512_loadu_pd(w); }
[[gnu::always_inline]] inline __m512d twiddles_8(const float* w) {
  return _mm512_cvtps_pd(_mm256_loadu_ps(w));
}

template <typename W>
void forward_eight(float* re_i, float* im_i, int half, const W* wr, const W* wi) {
  const __m256 ar = _mm256_loadu_ps(re_i);
  const __m256 br = _mm256_loadu_ps(re_i + half);
  const __m256 ai = _mm256_loadu_ps(im_i);
  const __m256 bi = _mm256_loadu_ps(im_i + half);
  _mm256_storeu_ps(re_i, _mm256_add_ps(ar, br));
  _mm256_storeu_ps(im_i, _mm256_add_ps(ai, bi));
  const eight_complex t =
      rotated_8(_mm256_sub_ps(ar, br), _mm256_sub_ps(ai, bi), twiddles_8(wr), twiddles_8(wi));
  _mm256_storeu_ps(re_i + half, t.re);
  _mm256_storeu_ps(im_i + half, t.im);
}

template <typename W>
void inverse_eight(float* re_i, float* im_i, int half, const W* wr, const W* wi) {
  const eight_complex t = rotated_8(_mm256_loadu_ps(re_i + half), _mm256_loadu_ps(im_i + half),
                                    twiddles_8(wr), twiddles_8(wi));
  const __m256 ar = _mm256_loadu_ps(re_i);
  const __m256 ai = _mm256_loadu_ps(im_i);
  _mm256_storeu_ps(re_i + half, _mm256_sub_ps(ar, t.re));
  _mm256_storeu_ps(im_i + half, _mm256_sub_ps(ai, t.im));
  _mm256_storeu_ps(re_i, _mm256_add_ps(ar, t.re));
  _mm256_storeu_ps(im_i, _mm256_add_ps(ai, t.im));
}

// A stage with half span >= 8, eight groups side by side; half span 4 by
// the AVX2 stage.
template <typename W>
void forward_stage_wide(int n, int half, float* re, float* im, const W* wr, const W* wi) {
  if (half < 8) {
    forward_stage(n, half, re, im, wr, wi);
    return;
  }
  for (int base = 0; base < n; base += 2 * half) {
    for (int j = 0; j < half; j += 8) {
      forward_eight(re + base + j, im + base + j, half, wr + half + j, wi + half + j);
    }
  }
}

// `groups`: the groups of each block to compute, a multiple of 8 (all of
// them by default; fewer where only the entries below that count of every
// block are read later, see correlation_after_first_stage).
template <typename W>
void inverse_stage_wide(int n, int half, float* re, float* im, const W* wr, const W* wi,
                        int groups = 1 << 30) {
  if (half < 8) {
    inverse_stage(n, half, re, im, wr, wi);
    return;
  }
  const int computed = groups < half ? groups : half;
  for (int base = 0; base < n; base += 2 * half) {
    for (int j = 0; j < computed; j += 8) {
      inverse_eight(re + base + j, im + base + j, half, wr + half + j, wi + half + j);
    }
  }
}

// The stages with half span 4, 2 and 1 eight butterflies at a time, for
// n >= 16: each step takes 16 entries, two 8-entry registers, and gathers
// the first and the second members of its pairs into one register each,
// as the AVX2 stages do for 8 entries (the 128-bit halves of a register
// shuffle alike). Their twiddles repeat with the blocks.

// Half span 4: entries 0 .. 3 pair with 4 .. 7 of each block of eight.
template <typename W>
__m512d repeated_four(const W* w) {
  const __m256d four = twiddles_at(w);
  return _mm512_insertf64x4(_mm512_castpd256_pd512(four), four, 1);
}

template <typename W>
__m512d repeated_two(const W* w) {
  const double a = static_cast<double>(w[0]), b = static_cast<double>(w[1]);
  return _mm512_setr_pd(a, b, a, b, a, b, a, b);
}

struct pair_registers {
  __m256 ar, br, ai, bi;
};

// The first and second members of the pairs of 16 entries at re, im.
template <int Half>
pair_registers gathered(const float* re, const float* im) {
  const __m256 r0 = _mm256_loadu_ps(re), r1 = _mm256_loadu_ps(re + 8);
  const __m256 i0 = _mm256_loadu_ps(im), i1 = _mm256_loadu_ps(im + 8);
  if constexpr (Half == 4) {
    return {_mm256_permute2f128_ps(r0, r1, 0x20), _mm256_permute2f128_ps(r0, r1, 0x31),
            _mm256_permute2f128_ps(i0, i1, 0x20), _mm256_permute2f128_ps(i0, i1, 0x31)};
  } else if constexpr (Half == 2) {
    return {_mm256_shuffle_ps(r0, r1, _MM_SHUFFLE(1, 0, 1, 0)),
            _mm256_shuffle_ps(r0, r1, _MM_SHUFFLE(3, 2, 3, 2)),
            _mm256_shuffle_ps(i0, i1, _MM_SHUFFLE(1, 0, 1, 0)),
            _mm256_shuffle_ps(i0, i1, _MM_SHUFFLE(3, 2, 3, 2))};
  } else {
    return {_mm256_shuffle_ps(r0, r1, _MM_SHUFFLE(2, 0, 2, 0)),
            _mm256_shuffle_ps(r0, r1, _MM_SHUFFLE(3, 1, 3, 1)),
            _mm256_shuffle_ps(i0, i1, _MM_SHUFFLE(2, 0, 2, 0)),
            _mm256_shuffle_ps(i0, i1, _MM_SHUFFLE(3, 1, 3, 1))};
  }
}

// The inverse of gathered: first members u, second members v back in place.
template <int Half>
void scattered(float* out, __m256 u, __m256 v) {
  if constexpr (Half == 4) {
    _mm256_storeu_ps(out, _mm256_permute2f128_ps(u, v, 0x20));
    _mm256_storeu_ps(out + 8, _mm256_permute2f128_ps(u, v, 0x31));
  } else if constexpr (Half == 2) {
    _mm256_storeu_ps(out, _mm256_shuffle_ps(u, v, _MM_SHUFFLE(1, 0, 1, 0)));
    _mm256_storeu_ps(out + 8, _mm256_shuffle_ps(u, v, _MM_SHUFFLE(3, 2, 3, 2)));
  } else {
    _mm256_storeu_ps(out, _mm256_unpacklo_ps(u, v));
    _mm256_storeu_ps(out + 8, _mm256_unpackhi_ps(u, v));
  }
}

// The twiddle 1 + 0i, as rotated_by_one in transform_products_avx2.h.
eight_complex rotated_by_one_8(__m256 tr, __m256 ti) {
  const __m256 zero = _mm256_setzero_ps();
  return {_mm256_sub_ps(tr, _mm256_mul_ps(ti, zero)), _mm256_add_ps(_mm256_mul_ps(tr, zero), ti)};
}

// The twiddles of the groups of a stage of half span 4, 2 or 1, repeated
// across the eight lanes (1 + 0i for half span 1, which rotated_by_one_8
// applies without them).
struct small_stage_twiddles {
  __m512d re;
  __m512d im;
};

template <int Half, typename W>
small_stage_twiddles small_stage_twiddles_of(const W* wr, const W* wi) {
  if constexpr (Half == 4) return {repeated_four(wr + 4), repeated_four(wi + 4)};
  if constexpr (Half == 2) return {repeated_two(wr + 2), repeated_two(wi + 2)};
  return {_mm512_set1_pd(1.0), _mm512_setzero_pd()};
}

template <int Half, typename W>
void forward_small_stage_8(int n, float* re, float* im, const W* wr, const W* wi) {
  const small_stage_twiddles w = small_stage_twiddles_of<Half>(wr, wi);
  for (int base = 0; base < n; base += 16) {
    const pair_registers p = gathered<Half>(re + base, im + base);
    const __m256 tr = _mm256_sub_ps(p.ar, p.br), ti = _mm256_sub_ps(p.ai, p.bi);
    const eight_complex t = Half == 1 ? rotated_by_one_8(tr, ti) : rotated_8(tr, ti, w.re, w.im);
    scattered<Half>(re + base, _mm256_add_ps(p.ar, p.br), t.re);
    scattered<Half>(im + base, _mm256_add_ps(p.ai, p.bi), t.im);
  }
}

template <int Half, typename W>
void inverse_small_stage_8(int n, float* re, float* im, const W* wr, const W* wi) {
  const small_stage_twiddles w = small_stage_twiddles_of<Half>(wr, wi);
  for (int base = 0; base < n; base += 16) {
    const pair_registers p = gathered<Half>(re + base, im + base);
    const eight_complex t =
        Half == 1 ? rotated_by_one_8(p.br, p.bi) : rotated_8(p.br, p.bi, w.re, w.im);
    scattered<Half>(re + base, _mm256_add_ps(p.ar, t.re), _mm256_sub_ps(p.ar, t.re));
    scattered<Half>(im + base, _mm256_add_ps(p.ai, t.im), _mm256_sub_ps(p.ai, t.im));
  }
}

// Forward stages with half spans `from` down to 4, then 2 and 1.
template <typename W>
void forward_stages_from(int n, int from, float* re, float* im, const W* wr, const W* wi) {
  for (int half = from; half >= 8; half /= 2) forward_stage_wide(n, half, re, im, wr, wi);
  if (n < 16) {
    if (from >= 4) forward_stage(n, 4, re, im, wr, wi);
    forward_stage_half_two(n, re, im, wr, wi);
    forward_stage_half_one(n, re, im);
    return;
  }
  if (from >= 4) forward_small_stage_8<4>(n, re, im, wr, wi);
  forward_small_stage_8<2>(n, re, im, wr, wi);
  forward_small_stage_8<1>(n, re, im, wr, wi);
}

// Inverse stages with half spans 4 up to `to`.
template <typename W>
void inverse_stages_up_to(int n, int to, float* re, float* im, const W* wr, const W* wi,
                          int groups = 1 << 30) {
  if (to >= 4) {
    if (n < 16) {
      inverse_stage(n, 4, re, im, wr, wi);
    } else {
      inverse_small_stage_8<4>(n, re, im, wr, wi);
    }
  }
  for (int half = 8; half <= to; half *= 2) inverse_stage_wide(n, half, re, im, wr, wi, groups);
}

// The inverse stages with half span 1 and 2.
template <typename W>
void first_inverse_stages(int n, float* re, float* im, const W* wr, const W* wi) {
  if (n < 16) {
    inverse_stage_half_one(n, re, im);
    inverse_stage_half_two(n, re, im, wr, wi);
    return;
  }
  inverse_small_stage_8<1>(n, re, im, wr, wi);
  inverse_small_stage_8<2>(n, re, im, wr, wi);
}

// The last inverse stages of a call: up to n/2, the last beside its chain
// where that chain is not kept.
template <typename W>
void inverse_stages_of_call(int n, float* re, float* im, const W* wr, const W* wi, bool kept) {
  inverse_stages_up_to(n, kept ? n / 2 : n / 4, re, im, wr, wi);
  if (!kept) last_inverse_stage_beside_its_chain(n, re, im);
}

// The first forward stage of a correlation with the window folded in:
// re = x w (a product of two floats, correctly rounded in float as in the
// extended format), im = +0, then the butterflies of forward_four_of_real,
// eight at a time. x and w must be finite and re must not be x.
void windowed_first_stage_of_real(int n, const float* x, const float* w, float* re, float* im,
                                  const double* wr, const double* wi) {
  const int half = n / 2;
  const __m256 zero = _mm256_setzero_ps();
  for (int j = 0; j < half; j += 8) {
    const __m256 ar = _mm256_mul_ps(_mm256_loadu_ps(x + j), _mm256_loadu_ps(w + j));
    const __m256 br = _mm256_mul_ps(_mm256_loadu_ps(x + half + j), _mm256_loadu_ps(w + half + j));
    const __m256 w_re = _mm512_cvtpd_ps(_mm512_loadu_pd(wr + half + j));  // floats: exact
    const __m256 w_im = _mm512_cvtpd_ps(_mm512_loadu_pd(wi + half + j));
    const __m256 tr = _mm256_sub_ps(ar, br);
    const __m256 ti = _mm256_sub_ps(zero, zero);
    _mm256_storeu_ps(re + j, _mm256_add_ps(ar, br));
    _mm256_storeu_ps(im + j, _mm256_add_ps(zero, zero));
    _mm256_storeu_ps(re + half + j,
                     _mm256_sub_ps(_mm256_mul_ps(tr, w_re), _mm256_mul_ps(ti, w_im)));
    _mm256_storeu_ps(im + half + j,
                     _mm256_add_ps(_mm256_mul_ps(tr, w_im), _mm256_mul_ps(ti, w_re)));
  }
}

// ---- The magnitude step, eight magnitudes at a time ----------------------

// True when some lane of d needs more than the double value: as
// uncertain_magnitudes (magnitude_lanes_avx2.h), whose bound this applies
// on eight lanes: low 29 bits within 2 units of the midpoint pattern, or a
// nonzero value below 2^-126 (d is never -0: a sum of products of
// magnitudes, so its bit pattern is below 0x3810000000000000 and nonzero
// exactly then).
[[gnu::always_inline]] inline bool magnitude_candidates_8(__m512d d) {
  const __m512i bits = _mm512_castpd_si512(d);
  const __m512i offset = _mm512_and_si512(_mm512_sub_epi64(bits, _mm512_set1_epi64(0x10000000 - 2)),
                                          _mm512_set1_epi64(0x1FFFFFFF));
  const __mmask8 near_halfway = _mm512_cmplt_epu64_mask(offset, _mm512_set1_epi64(5));
  const __mmask8 tiny = _mm512_cmplt_epu64_mask(_mm512_sub_epi64(bits, _mm512_set1_epi64(1)),
                                                _mm512_set1_epi64(0x380FFFFFFFFFFFFF));
  return _kortestz_mask8_u8(near_halfway, tiny) == 0;
}

// The two halves through the AVX2 step, which settles each lane.
[[gnu::noinline, gnu::cold]] __m256 magnitudes_in_halves(__m256 a, __m256 b) {
  const __m128 low = magnitudes(_mm256_castps256_ps128(a), _mm256_castps256_ps128(b));
  const __m128 high = magnitudes(_mm256_extractf128_ps(a, 1), _mm256_extractf128_ps(b, 1));
  return _mm256_set_m128(high, low);
}

// approx_magnitude of eight pairs (a, b), as magnitudes in
// magnitude_lanes_avx2.h computes four.
[[gnu::always_inline]] inline __m256 magnitudes_8(__m256 a, __m256 b) {
  const __m256 magnitude_bits = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
  const __m256 abs_a = _mm256_and_ps(a, magnitude_bits);
  const __m256 abs_b = _mm256_and_ps(b, magnitude_bits);
  const __m256 a_larger = _mm256_cmp_ps(abs_a, abs_b, _CMP_GT_OQ);
  const __m512d larger = _mm512_cvtps_pd(_mm256_blendv_ps(abs_b, abs_a, a_larger));
  const __m512d smaller = _mm512_cvtps_pd(_mm256_blendv_ps(abs_a, abs_b, a_larger));
  const __m512d d = _mm512_add_pd(_mm512_mul_pd(larger, _mm512_set1_pd(magnitude_larger_weight)),
                                  _mm512_mul_pd(smaller, _mm512_set1_pd(magnitude_smaller_weight)));
  if (magnitude_candidates_8(d)) return magnitudes_in_halves(a, b);
  return _mm512_cvtpd_ps(d);
}

// The magnitude step and the inverse transform's first two stages in one
// pass, with the bits of magnitudes_and_first_inverse_stage followed by
// inverse_stage_half_two_of_magnitudes (magnitude_lanes_avx2.h, which
// argue each value). A step takes 16 entries, blocks of four at p, p + 4,
// p + 8 and p + 12; in the 128-bit half of the registers that holds blocks
// p and p + 8, the magnitudes of the even entries come as
// m = (A(p), A(p + 2), A(p + 8), A(p + 10)). After the first stage's copy
// block p holds (A(p), A(p), A(p + 2), A(p + 2)) with zero imaginary
// parts, so the second stage takes a = (m0, m0, m2, m2) and
// b = (m1, m1, m3, m3) with the same products and sums as
// inverse_stage_half_two_of_magnitudes. Bins 0 and n/2 (entries 0 and 1)
// are removed: A(0) = +0.
template <typename W>
void magnitudes_and_first_inverse_stages(int n, float* re, float* im, const W* wr, const W* wi) {
  if (n < 16) {
    magnitudes_and_first_inverse_stage(n, re, im);
    inverse_stage_half_two_of_magnitudes(n, re, im, wr, wi);
    return;
  }
  const __m128 re_pairs = half_two_twiddles(wr), im_pairs = half_two_twiddles(wi);
  const __m256 w_re = _mm256_set_m128(re_pairs, re_pairs);
  const __m256 w_im = _mm256_set_m128(im_pairs, im_pairs);
  const __m256 zero = _mm256_setzero_ps();
  for (int p = 0; p < n; p += 16) {
    const __m256 r0 = _mm256_loadu_ps(re + p), r1 = _mm256_loadu_ps(re + p + 8);
    const __m256 i0 = _mm256_loadu_ps(im + p), i1 = _mm256_loadu_ps(im + p + 8);
    __m256 m = magnitudes_8(_mm256_shuffle_ps(r0, r1, _MM_SHUFFLE(2, 0, 2, 0)),
                            _mm256_shuffle_ps(i0, i1, _MM_SHUFFLE(2, 0, 2, 0)));
    if (p == 0) m = _mm256_blend_ps(m, zero, 1);
    const __m256 ar = _mm256_shuffle_ps(m, m, _MM_SHUFFLE(2, 2, 0, 0));
    const __m256 br = _mm256_shuffle_ps(m, m, _MM_SHUFFLE(3, 3, 1, 1));
    const __m256 tr = _mm256_sub_ps(_mm256_mul_ps(br, w_re), _mm256_mul_ps(zero, w_im));
    const __m256 ti = _mm256_add_ps(_mm256_mul_ps(br, w_im), _mm256_mul_ps(zero, w_re));
    const __m256 kr = _mm256_sub_ps(ar, tr), ki = _mm256_sub_ps(zero, ti);
    const __m256 sr = _mm256_add_ps(ar, tr), si = _mm256_add_ps(zero, ti);
    _mm256_storeu_ps(re + p, _mm256_shuffle_ps(sr, kr, _MM_SHUFFLE(1, 0, 1, 0)));
    _mm256_storeu_ps(re + p + 8, _mm256_shuffle_ps(sr, kr, _MM_SHUFFLE(3, 2, 3, 2)));
    _mm256_storeu_ps(im + p, _mm256_shuffle_ps(si, ki, _MM_SHUFFLE(1, 0, 1, 0)));
    _mm256_storeu_ps(im + p + 8, _mm256_shuffle_ps(si, ki, _MM_SHUFFLE(3, 2, 3, 2)));
  }
}

// The rest of the pipeline after the first forward stage, with both sets
// of chains formed. Only the entries 0 .. needed - 1 of the result are
// wanted (all of them by default). Every stage of the inverse transform
// pairs, in each block of 2h entries, entry j with entry j + h; going back
// from the last stage, the entries wanted of every block are its first
// `needed` ones, so a stage with h >= needed computes only the groups
// j < needed of each block (rounded up to the eight of a register), and
// the entries from there on keep whatever the stages left.
void correlation_after_first_stage(int n, float* re, float* im, const twiddle_chains& chains,
                                   int needed = 1 << 30) {
  forward_stages_from(n, n / 4, re, im, chains.forward_re, chains.forward_im);
  magnitudes_and_first_inverse_stages(n, re, im, chains.inverse_re, chains.inverse_im);
  const int groups = needed < (1 << 29) ? (needed + 7) / 8 * 8 : needed;
  inverse_stages_up_to(n, n / 2, re, im, chains.inverse_re, chains.inverse_im, groups);
}

bool takes_lanes(int n, const float* re, const float* im) {
  return fast_size(n) && inputs_in_range(re, n) && inputs_in_range(im, n);
}

template <typename W>
void fft_of_call(int n, float* re, float* im, W* wr, W* wi, bool kept) {
  chains_and_first_forward_stage(n, re, im, wr, wi, !kept);
  forward_stages_from(n, n / 4, re, im, wr, wi);
}

template <typename W>
void ifft_bitrev_of_call(int n, float* re, float* im, W* wr, W* wi, bool kept) {
  form_twiddle_chains(kept ? n : n / 2, false, wr, wi);
  first_inverse_stages(n, re, im, wr, wi);
  inverse_stages_of_call(n, re, im, wr, wi, kept);
}

template <typename W>
void correlation_of_call(int n, float* re, float* im, W* wr, W* wi, bool kept) {
  chains_and_first_forward_stage(n, re, im, wr, wi, !kept, true);
  forward_stages_from(n, n / 4, re, im, wr, wi);
  conjugate_chains(kept ? n : n / 2, wr, wi);
  magnitudes_and_first_inverse_stages(n, re, im, wr, wi);
  inverse_stages_of_call(n, re, im, wr, wi, kept);
}

}  // namespace

void fft_avx512(std::int16_t n, float* re, float* im) {
  if (!takes_lanes(n, re, im)) {
    fft_reference(n, re, im);
    return;
  }
  with_call_twiddles(n,
                     [&](auto* wr, auto* wi, bool kept) { fft_of_call(n, re, im, wr, wi, kept); });
}

void ifft_bitrev_avx512(std::int16_t n, float* re, float* im) {
  if (!takes_lanes(n, re, im)) {
    ifft_bitrev_reference(n, re, im);
    return;
  }
  with_call_twiddles(
      n, [&](auto* wr, auto* wi, bool kept) { ifft_bitrev_of_call(n, re, im, wr, wi, kept); });
}

void spectral_correlation_avx512(std::int16_t n, const float* x, const float* w, float* re,
                                 float* im) {
  if (!correlation_takes_lanes(n, w)) {
    spectral_correlation_reference(n, x, w, re, im);
    return;
  }
  if (!windowed_for_lanes(n, x, w, re, im)) return;
  with_call_twiddles(
      n, [&](auto* wr, auto* wi, bool kept) { correlation_of_call(n, re, im, wr, wi, kept); });
}

void fft_planned_avx512(std::int16_t n, float* re, float* im, const double* wr, const double* wi) {
  if (!takes_lanes(n, re, im)) {
    fft_reference(n, re, im);
    return;
  }
  forward_stages_from(n, n / 2, re, im, wr, wi);
}

void ifft_bitrev_planned_avx512(std::int16_t n, float* re, float* im, const double* wr,
                                const double* wi) {
  if (!takes_lanes(n, re, im)) {
    ifft_bitrev_reference(n, re, im);
    return;
  }
  first_inverse_stages(n, re, im, wr, wi);
  inverse_stages_up_to(n, n / 2, re, im, wr, wi);
}

namespace {

// One block through the plan's chains. Where the block is finite and its
// windowed values in range, the window runs inside the first stage;
// otherwise the block goes as windowed_for_lanes decides. The window needs
// a block that re does not overlay, and 16 points or more (eight groups).
void correlate_block(int n, const float* x, const float* w, float* re, float* im,
                     const twiddle_chains& chains, int needed = 1 << 30) {
  const bool fold = n >= 16 && x != re && magnitudes_at_most(x, n, largest_finite_bits);
  if (!fold) {
    if (!windowed_for_lanes(n, x, w, re, im)) return;
    first_forward_stage_of_real(n, re, im, chains.forward_re, chains.forward_im);
    correlation_after_first_stage(n, re, im, chains, needed);
    return;
  }
  windowed_first_stage_of_real(n, x, w, re, im, chains.forward_re, chains.forward_im);
  // The lanes' bound (inputs_in_range) is checked on the first stage's
  // results instead of the windowed values: the stages after the first
  // then start within it, as they would after a windowed block in range,
  // and a product that overflowed in the first stage shows there as an
  // infinity or a NaN. A block outside starts again from x, which the stage
  // left as it was.
  if (!inputs_in_range(re, n) || !inputs_in_range(im, n)) {
    spectral_correlation_reference(static_cast<std::int16_t>(n), x, w, re, im);
    return;
  }
  correlation_after_first_stage(n, re, im, chains, needed);
}

}  // namespace

void spectral_correlation_planned_avx512(std::int16_t n, const float* x, const float* w, float* re,
                                         float* im, const twiddle_chains& chains) {
  if (!correlation_takes_lanes(n, w)) {
    spectral_correlation_reference(n, x, w, re, im);
    return;
  }
  correlate_block(n, x, w, re, im, chains);
}

void leading_correlation_planned_avx512(std::int16_t n, const float* x, const float* w, float* re,
                                        float* im, const twiddle_chains& chains, int needed) {
  if (!correlation_takes_lanes(n, w)) {
    spectral_correlation_reference(n, x, w, re, im);
    return;
  }
  correlate_block(n, x, w, re, im, chains, needed);
}

void spectral_correlation_together_avx512(std::int16_t n, std::size_t count, const float* const* x,
                                          const float* w, float* const* re, float* const* im,
                                          const twiddle_chains& chains) {
  if (!correlation_takes_lanes(n, w)) {
    for (std::size_t j = 0; j < count; ++j) {
      spectral_correlation_reference(n, x[j], w, re[j], im[j]);
    }
    return;
  }
  for (std::size_t j = 0; j < count; ++j) correlate_block(n, x[j], w, re[j], im[j], chains);
}

}  // namespace pitchshift
