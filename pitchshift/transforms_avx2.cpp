// The transforms and the correlation pipeline in AVX2 lanes, bit for bit the
// reference forms of transforms.cpp and spectral_correlation.cpp.
//
// Compiled with AVX2 and FMA enabled; called only where the CPU has both.
// Nothing here instantiates inline or template code of the standard library or of
// other headers: the linker may keep any one copy of such code for the whole
// program, and an AVX2 copy would then run on every CPU.
//
// The design:
//  - Sums and differences of two floats are correctly rounded in float, and
//    the extended sum rounded to float is the same value (64 >= 2*24 + 2
//    bits: rounding twice is then harmless), so they run in float lanes.
//  - Every product the transforms store is certified in double lanes (see
//    `uncertain_products`); uncertain ones are recomputed by the reference.
//  - The twiddles depend on n only. Each stage's chain is formed exactly as
//    the reference forms it, by the same certified product, with the chains
//    of the stages advanced side by side in the lanes of one register. A
//    call keeps them on its stack in 16 KiB (see call_twiddles); a plan
//    forms them once, on the heap, and the planned kernels take them.
//  - The butterflies of a stage then run across four groups at a time; the
//    last two stages (half span 2 and 1) take their operands by shuffles.
//    In a call, the first forward stage runs beside the chains, to fill
//    their latency.
//  - The correlation forms the chains once: the inverse ones are the
//    conjugates of the forward ones (see conjugate_chains). Its known zeros
//    make the inverse transform's first stage a copy, folded into the
//    magnitude step, and its second stage a float one.
//  - Sizes 8 .. 4096; other sizes, inputs that are not finite or exceed
//    2^64, and a non-default MXCSR take the reference.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include <pitchshift/detail/certified_lanes.h>
#include <pitchshift/spectral_correlation.h>
#include <pitchshift/transform_kernels.h>

namespace pitchshift {
namespace {

bool fast_size(int n) {
  return n >= smallest_fast_size && n <= largest_fast_size && (n & (n - 1)) == 0 &&
         detail::lanes_in_default_mode();
}

__m256i splat(std::uint32_t v) { return _mm256_set1_epi32(static_cast<int>(v)); }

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
[[gnu::noinline, gnu::cold]] bool products_need_reference(__m256d x, __m256d y, __m256d a,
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

two_parts product_parts(__m256d x, __m256d y, __m256d a, __m256d b, __m256d c, __m256d d) {
  return {_mm256_fmsub_pd(x, a, _mm256_mul_pd(y, b)), _mm256_fmadd_pd(x, c, _mm256_mul_pd(y, d))};
}

// Bounds that keep every value of the kernels far from overflow. The inputs
// must be finite with |v| <= 2^64. Every twiddle of every size the kernels
// take has parts of magnitude at most 1.001 (the tests check all of them),
// so |w| < 1.5: a forward stage multiplies the largest modulus by at most
// 2 * 1.5 * (1 + 2^-23) < 3.01, an inverse stage by at most 2.51 and the
// magnitude step by 1.031. Twelve stages of each keep every value below
// 2^64.5 * 3.01^12 * 1.031 * 2.51^12 < 2^100.
constexpr std::uint32_t largest_input_bits = 0x5F800000;  // 2^64

// True when every |v[i]| has at most the given bit pattern (NaNs exceed any).
bool magnitudes_at_most(const float* v, int n, std::uint32_t largest_bits) {
  __m256i largest = _mm256_setzero_si256();
  for (int i = 0; i < n; i += 8) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + i));
    largest = _mm256_max_epu32(largest, _mm256_and_si256(x, splat(0x7FFFFFFF)));
  }
  const __m256i over = _mm256_cmpgt_epi32(largest, splat(largest_bits));
  return _mm256_testz_si256(over, over) != 0;
}

bool inputs_in_range(const float* v, int n) { return magnitudes_at_most(v, n, largest_input_bits); }

// The window's products run in float lanes: a product of two floats is
// correctly rounded there as in the extended format, infinities and a NaN
// operand included; only two NaN operands differ (the extended format keeps
// the one with the larger significand, float lanes the first), so blocks
// with a NaN or an infinity take the reference before anything is written.
constexpr std::uint32_t largest_finite_bits = 0x7F7FFFFF;

struct four_complex {
  __m128 re;
  __m128 im;
};

[[gnu::noinline, gnu::cold]] four_complex rotated_by_reference(__m128 tr, __m128 ti, __m256d wr,
                                                               __m256d wi) {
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
four_complex rotated_by_one(__m128 tr, __m128 ti) {
  const __m128 zero = _mm_setzero_ps();
  return {_mm_sub_ps(tr, _mm_mul_ps(ti, zero)), _mm_add_ps(_mm_mul_ps(tr, zero), ti)};
}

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
void forward_four(float* re_i, float* im_i, int half, const W* wr, const W* wi) {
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

// A forward stage with half span >= 4: four groups side by side.
template <typename W>
void forward_stage(int n, int half, float* re, float* im, const W* wr, const W* wi) {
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
void forward_stage_half_two(int n, float* re, float* im, const W* wr, const W* wi) {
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
void forward_stage_half_one(int n, float* re, float* im) {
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
void forward_stages_after_first(int n, float* re, float* im, const W* wr, const W* wi) {
  for (int half = n / 4; half >= 4; half /= 2) forward_stage(n, half, re, im, wr, wi);
  forward_stage_half_two(n, re, im, wr, wi);
  forward_stage_half_one(n, re, im);
}

// Four inverse butterflies: groups j .. j+3 of a stage, re_i = re + base + j
// and the twiddles of those groups at wr, wi.
template <typename W>
void inverse_four(float* re_i, float* im_i, int half, const W* wr, const W* wi) {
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
void inverse_stage(int n, int half, float* re, float* im, const W* wr, const W* wi) {
  const int span = 2 * half;
  for (int base = 0; base < n; base += span) {
    for (int j = 0; j < half; j += 4) {
      inverse_four(re + base + j, im + base + j, half, wr + half + j, wi + half + j);
    }
  }
}

template <typename W>
void inverse_stage_half_two(int n, float* re, float* im, const W* wr, const W* wi) {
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

void inverse_stage_half_one(int n, float* re, float* im) {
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
void inverse_stages_after_second(int n, float* re, float* im, const W* wr, const W* wi) {
  for (int half = 4; half < n; half *= 2) inverse_stage(n, half, re, im, wr, wi);
}

// ---- Twiddle chains ---------------------------------------------------------

// Up to four chains, one per lane, advanced one rotation: w <- w * u by the
// certified product, each part rounded to float (and held as a double).
struct chain_lanes {
  __m256d w_re, w_im, u_re, u_im;
};

[[gnu::noinline, gnu::cold]] void step_by_reference(chain_lanes& c) {
  alignas(32) double w_re[4], w_im[4], u_re[4], u_im[4];
  _mm256_store_pd(w_re, c.w_re);
  _mm256_store_pd(w_im, c.w_im);
  _mm256_store_pd(u_re, c.u_re);
  _mm256_store_pd(u_im, c.u_im);
  for (int lane = 0; lane < 4; ++lane) {
    float next_re, next_im;
    rotated_reference(static_cast<float>(w_re[lane]), static_cast<float>(w_im[lane]),
                      static_cast<float>(u_re[lane]), static_cast<float>(u_im[lane]), &next_re,
                      &next_im);
    w_re[lane] = next_re;
    w_im[lane] = next_im;
  }
  c.w_re = _mm256_load_pd(w_re);
  c.w_im = _mm256_load_pd(w_im);
}

void step(chain_lanes& c) {
  // Separate products and a sum here: the fused form would put a product and
  // the fused step one after the other on the chain's critical path.
  const __m256d next_re =
      _mm256_sub_pd(_mm256_mul_pd(c.w_re, c.u_re), _mm256_mul_pd(c.w_im, c.u_im));
  const __m256d next_im =
      _mm256_add_pd(_mm256_mul_pd(c.w_re, c.u_im), _mm256_mul_pd(c.w_im, c.u_re));
  if (uncertain_products(next_re, next_im) &&
      products_need_reference(c.w_re, c.w_im, c.u_re, c.u_im, c.u_im, c.u_re)) {
    step_by_reference(c);
    return;
  }
  // Nonzero values below 2^-126 never get here: the product test sends them
  // to the reference.
  c.w_re = detail::round_to_float_on_bits(next_re);
  c.w_im = detail::round_to_float_on_bits(next_im);
}

// The chains of up to four stages: lane l holds the stage with half span
// half[l] (0 for an unused lane), longest first. After step j the lanes hold
// group j + 1 of each stage still running. Group j of the stage with half
// span h goes to index h + j of the arrays, except for lane 0, whose groups
// go to `longest` at index j & longest_mask: the whole chain when the mask
// has every bit, a ring of eight when it is 7 (for a stage whose butterflies
// take its twiddles as they come).
template <typename W>
struct chain_group {
  chain_lanes lanes;
  int half[4];
  W* longest_re;
  W* longest_im;
  int longest_mask;
};

template <typename W>
chain_group<W> start_group(int longest_half, bool forward, W* wr, W* wi) {
  chain_group<W> g{};
  g.longest_re = wr + longest_half;
  g.longest_im = wi + longest_half;
  g.longest_mask = ~0;
  alignas(32) double u_re[4] = {1.0, 1.0, 1.0, 1.0}, u_im[4] = {0.0, 0.0, 0.0, 0.0};
  for (int lane = 0, h = longest_half; lane < 4; ++lane, h /= 2) {
    g.half[lane] = h >= 2 ? h : 0;
    if (h < 2) continue;
    float ur, ui;
    stage_rotation(h, forward, &ur, &ui);
    u_re[lane] = ur;
    u_im[lane] = ui;
    wr[h] = 1.0f;
    wi[h] = 0.0f;
  }
  g.lanes = {_mm256_set1_pd(1.0), _mm256_setzero_pd(), _mm256_load_pd(u_re), _mm256_load_pd(u_im)};
  return g;
}

// Steps the group to group j + 1 and stores it for the stages that have it
// (as floats, exactly, where W is float).
template <typename W>
void advance(chain_group<W>& g, int j, W* wr, W* wi) {
  step(g.lanes);
  alignas(32) double w_re[4], w_im[4];
  _mm256_store_pd(w_re, g.lanes.w_re);
  _mm256_store_pd(w_im, g.lanes.w_im);
  if (j + 1 < g.half[0]) {
    g.longest_re[(j + 1) & g.longest_mask] = static_cast<W>(w_re[0]);
    g.longest_im[(j + 1) & g.longest_mask] = static_cast<W>(w_im[0]);
  }
  for (int lane = 1; lane < 4 && j + 1 < g.half[lane]; ++lane) {
    wr[g.half[lane] + j + 1] = static_cast<W>(w_re[lane]);
    wi[g.half[lane] + j + 1] = static_cast<W>(w_im[lane]);
  }
}

// The negation that turns a forward twiddle into the inverse one, or a
// recomputation where the forward part is a zero (see
// conjugate_twiddle_chains_avx2).
template <typename W>
[[gnu::noinline, gnu::cold]] void conjugate_with_zeros(int index, int count, W* wr, W* wi) {
  for (int at = index; at < index + count; ++at) {
    if (wi[at] != 0.0f) {
      wi[at] = -wi[at];
      continue;
    }
    int half = 1;
    while (2 * half <= at) half *= 2;
    if (at == half) {  // group 0: 1 + 0i in both directions
      wi[at] = 0.0f;
      continue;
    }
    float ur, ui, next_re, next_im;
    stage_rotation(half, false, &ur, &ui);
    rotated_reference(static_cast<float>(wr[at - 1]), static_cast<float>(wi[at - 1]), ur, ui,
                      &next_re, &next_im);
    wr[at] = next_re;
    wi[at] = next_im;
  }
}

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
int uncertain_magnitudes(__m256d d) {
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
[[gnu::noinline, gnu::cold]] __m128 settled_magnitudes(__m128 a, __m128 b, __m256d larger,
                                                       __m256d smaller, __m256d d, int lanes) {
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
  return detail::with_reference_lanes(
      settled, by_reference, [&](int lane) { return approx_magnitude(re[lane], im[lane]); });
}

// approx_magnitude of four pairs (a, b) in double lanes.
__m128 magnitudes(__m128 a, __m128 b) {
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
void magnitudes_and_first_inverse_stage(int n, float* re, float* im) {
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
template <typename W>
void inverse_stage_half_two_of_magnitudes(int n, float* re, float* im, const W* wr, const W* wi) {
  const float c0 = static_cast<float>(wr[2]), c1 = static_cast<float>(wr[3]);
  const float s0 = static_cast<float>(wi[2]), s1 = static_cast<float>(wi[3]);
  const __m128 w_re = _mm_setr_ps(c0, c1, c0, c1);
  const __m128 w_im = _mm_setr_ps(s0, s1, s0, s1);
  for (int base = 0; base < n; base += 8) {
    const __m128 r0 = _mm_loadu_ps(re + base), r1 = _mm_loadu_ps(re + base + 4);
    const __m128 i0 = _mm_loadu_ps(im + base), i1 = _mm_loadu_ps(im + base + 4);
    const __m128 ar = _mm_shuffle_ps(r0, r1, _MM_SHUFFLE(1, 0, 1, 0));
    const __m128 br = _mm_shuffle_ps(r0, r1, _MM_SHUFFLE(3, 2, 3, 2));
    const __m128 ai = _mm_shuffle_ps(i0, i1, _MM_SHUFFLE(1, 0, 1, 0));
    const __m128 bi = _mm_shuffle_ps(i0, i1, _MM_SHUFFLE(3, 2, 3, 2));
    const __m128 tr = _mm_sub_ps(_mm_mul_ps(br, w_re), _mm_mul_ps(bi, w_im));
    const __m128 ti = _mm_add_ps(_mm_mul_ps(br, w_im), _mm_mul_ps(bi, w_re));
    const __m128 kr = _mm_sub_ps(ar, tr), ki = _mm_sub_ps(ai, ti);
    const __m128 sr = _mm_add_ps(ar, tr), si = _mm_add_ps(ai, ti);
    _mm_storeu_ps(re + base, _mm_shuffle_ps(sr, kr, _MM_SHUFFLE(1, 0, 1, 0)));
    _mm_storeu_ps(re + base + 4, _mm_shuffle_ps(sr, kr, _MM_SHUFFLE(3, 2, 3, 2)));
    _mm_storeu_ps(im + base, _mm_shuffle_ps(si, ki, _MM_SHUFFLE(1, 0, 1, 0)));
    _mm_storeu_ps(im + base + 4, _mm_shuffle_ps(si, ki, _MM_SHUFFLE(3, 2, 3, 2)));
  }
}

}  // namespace

void approx_magnitudes_avx2(int count, const float* a, const float* b, float* out) {
  if (!detail::lanes_in_default_mode()) {
    for (int i = 0; i < count; ++i) out[i] = approx_magnitude(a[i], b[i]);
    return;
  }
  for (int i = 0; i < count; i += 4) {
    _mm_storeu_ps(out + i, magnitudes(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
  }
}

void rotation_chain_avx2(float ur, float ui, int length, double* wr, double* wi) {
  if (!detail::lanes_in_default_mode()) {
    float w_re = 1.0f, w_im = 0.0f;
    for (int j = 0; j < length; ++j) {
      wr[j] = w_re;
      wi[j] = w_im;
      rotated_reference(w_re, w_im, ur, ui, &w_re, &w_im);
    }
    return;
  }
  chain_lanes c{_mm256_set1_pd(1.0), _mm256_setzero_pd(), _mm256_set1_pd(ur), _mm256_set1_pd(ui)};
  for (int j = 0; j < length; ++j) {
    wr[j] = _mm256_cvtsd_f64(c.w_re);
    wi[j] = _mm256_cvtsd_f64(c.w_im);
    step(c);
  }
}

namespace {

// The chains of the stages with half spans n/2 .. n/16 share one register,
// those with n/32 .. n/256 a second and the rest a third. The longest chain
// (n/2 - 1 rotations) bounds the time; the other two groups fill its
// latency while they run. `with_groups` runs after each step that completes
// four more groups of the longest chain, with the first of them; the
// longest chain goes to wr + n/2 as the others, or, given a ring, to its
// eight entries, which `with_groups` reads at index j & 7.
template <typename W, typename Work>
void form_chains(int n, bool forward, W* wr, W* wi, W* ring_re, W* ring_im, Work with_groups) {
  wr[1] = 1.0f;
  wi[1] = 0.0f;
  chain_group<W> first = start_group(n / 2, forward, wr, wi);
  if (ring_re != nullptr) {
    ring_re[0] = 1.0f;
    ring_im[0] = 0.0f;
    first.longest_re = ring_re;
    first.longest_im = ring_im;
    first.longest_mask = 7;
  }
  chain_group<W> second = start_group(n / 32, forward, wr, wi);
  chain_group<W> third = start_group(n / 512, forward, wr, wi);
  for (int j = 0; j + 1 < n / 2; ++j) {
    advance(first, j, wr, wi);
    if (j + 1 < second.half[0]) advance(second, j, wr, wi);
    if (j + 1 < third.half[0]) advance(third, j, wr, wi);
    if ((j & 3) == 3) with_groups(j - 3);
  }
  with_groups(n / 2 - 4);
}

// The chains, and the first forward stage (one block, half span n/2) run
// four groups at a time as soon as their twiddles exist, so that its
// butterflies fill the latency of the longest chain. With `ring` the
// longest chain is not kept (see form_chains).
template <typename W>
void chains_and_first_forward_stage(int n, float* re, float* im, W* wr, W* wi, bool ring) {
  const int half = n / 2;
  if (ring) {
    alignas(32) W ring_re[8], ring_im[8];
    form_chains(n, true, wr, wi, ring_re, ring_im, [&](int j) {
      forward_four(re + j, im + j, half, ring_re + (j & 7), ring_im + (j & 7));
    });
    return;
  }
  form_chains(n, true, wr, wi, static_cast<W*>(nullptr), static_cast<W*>(nullptr),
              [=](int j) { forward_four(re + j, im + j, half, wr + half + j, wi + half + j); });
}

// The inverse stage with half span n/2 (one block) beside its chain, which
// is formed here and not kept: four groups at a time as their twiddles come.
void last_inverse_stage_beside_its_chain(int n, float* re, float* im) {
  const int half = n / 2;
  float ur, ui;
  stage_rotation(half, false, &ur, &ui);
  chain_lanes c{_mm256_set1_pd(1.0), _mm256_setzero_pd(), _mm256_set1_pd(ur), _mm256_set1_pd(ui)};
  alignas(32) double wr[4], wi[4];
  for (int j = 0; j < half; j += 4) {
    for (int g = 0; g < 4; ++g) {
      wr[g] = _mm256_cvtsd_f64(c.w_re);
      wi[g] = _mm256_cvtsd_f64(c.w_im);
      if (j + g + 1 < half) step(c);
    }
    inverse_four(re + j, im + j, half, wr, wi);
  }
}

template <typename W>
void form_twiddle_chains(int n, bool forward, W* wr, W* wi) {
  form_chains(n, forward, wr, wi, static_cast<W*>(nullptr), static_cast<W*>(nullptr), [](int) {});
}

// The inverse chains are the conjugates of the forward ones, except for the
// sign of a zero. Stage h rotates by u = (c, -s) forward and by u' = (c, s)
// inverse (the same float c and s). Suppose w'_j = conj(w_j) with w_j's
// imaginary part nonzero. Then
//   re' = wr c - (-wi) s  and  re = wr c - wi (-s):
// the same exact value, so the same float;
//   im' = wr s + (-wi) c = -(wr (-s) + wi c) = -im exactly,
// and rounding to nearest is symmetric, so im' = -im, unless the exact sum
// is zero: then both round to +0 (or -0 when both products are -0) and the
// signs do not follow the negation. Group 0 is 1 + 0i in both directions.
// So each imaginary part is negated where it is nonzero, and where it is a
// zero the inverse twiddle is formed by the reference rotation from the one
// before it. The tests compare the result with the inverse chains.
void conjugate_chains(int n, double* wr, double* wi) {
  conjugate_with_zeros(1, 3, wr, wi);
  const __m256d sign = _mm256_set1_pd(-0.0);
  for (int at = 4; at < n; at += 4) {
    const __m256d v = _mm256_loadu_pd(wi + at);
    const __m256d zero = _mm256_cmp_pd(v, _mm256_setzero_pd(), _CMP_EQ_OQ);
    if (_mm256_movemask_pd(zero) != 0) {
      conjugate_with_zeros(at, 4, wr, wi);
    } else {
      _mm256_storeu_pd(wi + at, _mm256_xor_pd(v, sign));
    }
  }
}

void conjugate_chains(int n, float* wr, float* wi) {
  conjugate_with_zeros(1, 3, wr, wi);
  const __m128 sign = _mm_set1_ps(-0.0f);
  for (int at = 4; at < n; at += 4) {
    const __m128 v = _mm_loadu_ps(wi + at);
    const __m128 zero = _mm_cmpeq_ps(v, _mm_setzero_ps());
    if (_mm_movemask_ps(zero) != 0) {
      conjugate_with_zeros(at, 4, wr, wi);
    } else {
      _mm_storeu_ps(wi + at, _mm_xor_ps(v, sign));
    }
  }
}

}  // namespace

void twiddle_chains_avx2(int n, bool forward, double* wr, double* wi) {
  if (!detail::lanes_in_default_mode()) {
    float chain_re[largest_fast_size / 2], chain_im[largest_fast_size / 2];
    for (int h = 1; h < n; h *= 2) {
      twiddle_chain_reference(h, forward, chain_re, chain_im);
      for (int j = 0; j < h; ++j) {
        wr[h + j] = chain_re[j];
        wi[h + j] = chain_im[j];
      }
    }
    return;
  }
  form_twiddle_chains(n, forward, wr, wi);
}

void conjugate_twiddle_chains_avx2(int n, double* wr, double* wi) { conjugate_chains(n, wr, wi); }

namespace {

// The twiddles one call keeps on its stack, 16 KiB: every chain of a size
// up to 1024 as doubles, of 2048 as floats (converted exactly as the
// butterflies load them), and of 4096 all but the longest, which is formed
// beside the stage that uses it.
constexpr std::size_t call_twiddle_bytes = 16 * 1024;

union call_twiddles {
  struct {
    alignas(32) double re[call_twiddle_bytes / 16];
    alignas(32) double im[call_twiddle_bytes / 16];
  } wide;
  struct {
    alignas(32) float re[call_twiddle_bytes / 8];
    alignas(32) float im[call_twiddle_bytes / 8];
  } narrow;
};
static_assert(sizeof(call_twiddles) == call_twiddle_bytes);

constexpr int wide_chains_size = call_twiddle_bytes / 16;   // 1024
constexpr int narrow_chains_size = call_twiddle_bytes / 8;  // 2048

template <typename W>
void forward_stages_from_second(int n, float* re, float* im, const W* wr, const W* wi) {
  forward_stages_after_first(n, re, im, wr, wi);
}

// The inverse stages with half spans 4 up to n/2, the last one beside its
// chain where that chain is not kept.
template <typename W>
void inverse_stages_to_last(int n, float* re, float* im, const W* wr, const W* wi, bool last_kept) {
  if (last_kept) {
    inverse_stages_after_second(n, re, im, wr, wi);
    return;
  }
  for (int half = 4; half < n / 2; half *= 2) inverse_stage(n, half, re, im, wr, wi);
  last_inverse_stage_beside_its_chain(n, re, im);
}

bool transform_takes_lanes(int n, const float* re, const float* im) {
  return fast_size(n) && inputs_in_range(re, n) && inputs_in_range(im, n);
}

template <typename W>
void fft_per_call(int n, float* re, float* im, W* wr, W* wi, bool kept) {
  chains_and_first_forward_stage(n, re, im, wr, wi, !kept);
  forward_stages_from_second(n, re, im, wr, wi);
}

template <typename W>
void ifft_bitrev_per_call(int n, float* re, float* im, W* wr, W* wi, bool kept) {
  // Without the longest chain, the chains are those of a transform of n/2.
  form_twiddle_chains(kept ? n : n / 2, false, wr, wi);
  inverse_stage_half_one(n, re, im);
  inverse_stage_half_two(n, re, im, wr, wi);
  inverse_stages_to_last(n, re, im, wr, wi, kept);
}

}  // namespace

void fft_avx2(std::int16_t n, float* re, float* im) {
  if (!transform_takes_lanes(n, re, im)) {
    fft_reference(n, re, im);
    return;
  }
  call_twiddles chains;
  if (n <= wide_chains_size) {
    fft_per_call(n, re, im, chains.wide.re, chains.wide.im, true);
  } else {
    fft_per_call(n, re, im, chains.narrow.re, chains.narrow.im, n <= narrow_chains_size);
  }
}

void ifft_bitrev_avx2(std::int16_t n, float* re, float* im) {
  if (!transform_takes_lanes(n, re, im)) {
    ifft_bitrev_reference(n, re, im);
    return;
  }
  call_twiddles chains;
  if (n <= wide_chains_size) {
    ifft_bitrev_per_call(n, re, im, chains.wide.re, chains.wide.im, true);
  } else {
    ifft_bitrev_per_call(n, re, im, chains.narrow.re, chains.narrow.im, n <= narrow_chains_size);
  }
}

void fft_planned_avx2(std::int16_t n, float* re, float* im, const double* wr, const double* wi) {
  if (!transform_takes_lanes(n, re, im)) {
    fft_reference(n, re, im);
    return;
  }
  forward_stage(n, n / 2, re, im, wr, wi);
  forward_stages_after_first(n, re, im, wr, wi);
}

void ifft_bitrev_planned_avx2(std::int16_t n, float* re, float* im, const double* wr,
                              const double* wi) {
  if (!transform_takes_lanes(n, re, im)) {
    ifft_bitrev_reference(n, re, im);
    return;
  }
  inverse_stage_half_one(n, re, im);
  inverse_stage_half_two(n, re, im, wr, wi);
  inverse_stages_after_second(n, re, im, wr, wi);
}

namespace {

// The window (a product of two floats, correctly rounded in float as in the
// extended format) into re, and zeros into im. True when the lanes take the
// block from there; otherwise the block has been taken through the
// reference. w is already known to be finite.
bool windowed_for_lanes(int n, const float* x, const float* w, float* re, float* im) {
  const auto size = static_cast<std::int16_t>(n);
  if (!magnitudes_at_most(x, n, largest_finite_bits)) {
    spectral_correlation_reference(size, x, w, re, im);
    return false;
  }
  const __m128 zero = _mm_setzero_ps();
  for (int i = 0; i < n; i += 4) {
    _mm_storeu_ps(re + i, _mm_mul_ps(_mm_loadu_ps(x + i), _mm_loadu_ps(w + i)));
    _mm_storeu_ps(im + i, zero);
  }
  if (!inputs_in_range(re, n)) {  // the window is done (x may be re)
    correlation_of_windowed_reference(size, re, im);
    return false;
  }
  return true;
}

bool correlation_takes_lanes(int n, const float* w) {
  return fast_size(n) && magnitudes_at_most(w, n, largest_finite_bits);
}

// The lanes' pipeline on a block that windowed_for_lanes took, with the
// chains of both directions formed.
void correlation_with_chains(int n, float* re, float* im, const twiddle_chains& chains) {
  forward_stage(n, n / 2, re, im, chains.forward_re, chains.forward_im);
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
  chains_and_first_forward_stage(n, re, im, wr, wi, !kept);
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
  call_twiddles chains;
  if (n <= wide_chains_size) {
    correlation_per_call(n, re, im, chains.wide.re, chains.wide.im, true);
  } else {
    correlation_per_call(n, re, im, chains.narrow.re, chains.narrow.im, n <= narrow_chains_size);
  }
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
