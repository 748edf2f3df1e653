// Internal to the library (not installed): the twiddle chains of the transforms,
// formed by the reference recurrence in AVX2 lanes, and the scratch space
// of one call.
//
// Only for the files compiled with AVX2 and FMA; everything here has
// internal linkage (no copy of it can run on another CPU).
#pragma once

#include <immintrin.h>

#include <cstddef>

#include <pitchshift/detail/butterflies_avx2.h>
#include <pitchshift/detail/certified_lanes.h>
#include <pitchshift/detail/transform_kernels.h>

namespace pitchshift::detail {
namespace {

// ---- Twiddle chains ---------------------------------------------------------

// Up to four chains, one per lane, advanced one rotation: w <- w * u by the
// certified product, each part rounded to float (and held as a double).
struct chain_lanes {
  __m256d w_re, w_im, u_re, u_im;
};

[[gnu::noinline, gnu::cold]] inline void step_by_reference(chain_lanes& c) {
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

inline void step(chain_lanes& c) {
  // Separate products and a sum here: the fused form would put a product and
  // the fused step one after the other on the chain's critical path.
  const __m256d next_re =
      _mm256_sub_pd(_mm256_mul_pd(c.w_re, c.u_re), _mm256_mul_pd(c.w_im, c.u_im));
  const __m256d next_im =
      _mm256_add_pd(_mm256_mul_pd(c.w_re, c.u_im), _mm256_mul_pd(c.w_im, c.u_re));
  if (uncertain_products(next_re, next_im)) {
    if (products_need_reference(c.w_re, c.w_im, c.u_re, c.u_im, c.u_im, c.u_re)) {
      step_by_reference(c);
      return;
    }
    // Exact midpoints among the lanes: ties to even.
    c.w_re = round_to_float_on_bits(next_re);
    c.w_im = round_to_float_on_bits(next_im);
    return;
  }
  // No lane is a midpoint (nor a nonzero value below 2^-126): ties cannot
  // occur, and the shorter rounding serves (see round_to_float_off_ties).
  c.w_re = round_to_float_off_ties(next_re);
  c.w_im = round_to_float_off_ties(next_im);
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
inline chain_group<W> start_group(int longest_half, bool forward, W* wr, W* wi,
                                  W* ring_re = nullptr, W* ring_im = nullptr) {
  chain_group<W> g{};
  g.longest_re = ring_re != nullptr ? ring_re : wr + longest_half;
  g.longest_im = ring_im != nullptr ? ring_im : wi + longest_half;
  g.longest_mask = ring_re != nullptr ? 7 : ~0;
  alignas(32) double u_re[4] = {1.0, 1.0, 1.0, 1.0}, u_im[4] = {0.0, 0.0, 0.0, 0.0};
  for (int lane = 0, h = longest_half; lane < 4; ++lane, h /= 2) {
    g.half[lane] = h >= 2 ? h : 0;
    if (h < 2) continue;
    float ur, ui;
    stage_rotation(h, forward, &ur, &ui);
    u_re[lane] = ur;
    u_im[lane] = ui;
    // Group 0 of each chain: 1 + 0i.
    (lane == 0 ? g.longest_re[0] : wr[h]) = 1.0f;
    (lane == 0 ? g.longest_im[0] : wi[h]) = 0.0f;
  }
  g.lanes = {_mm256_set1_pd(1.0), _mm256_setzero_pd(), _mm256_load_pd(u_re), _mm256_load_pd(u_im)};
  return g;
}

// Steps the group to group j + 1 and stores it for the stages that have it
// (as floats, exactly, where W is float).
template <typename W>
inline void advance(chain_group<W>& g, int j, W* wr, W* wi) {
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
[[gnu::noinline, gnu::cold]] inline void conjugate_with_zeros(int index, int count, W* wr, W* wi) {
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

// The chains of the stages with half spans n/2 .. n/16 share one register,
// those with n/32 .. n/256 a second and the rest a third. The longest chain
// (n/2 - 1 rotations) bounds the time; the other two groups fill its
// latency while they run. `with_groups` runs after each step that completes
// four more groups of the longest chain, with the first of them; the
// longest chain goes to wr + n/2 as the others, or, given a ring, to its
// eight entries, which `with_groups` reads at index j & 7.
template <typename W, typename Work>
inline void form_chains(int n, bool forward, W* wr, W* wi, W* ring_re, W* ring_im,
                        Work with_groups) {
  wr[1] = 1.0f;
  wi[1] = 0.0f;
  chain_group<W> first = start_group(n / 2, forward, wr, wi, ring_re, ring_im);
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
// longest chain is not kept (see form_chains). A real block (every
// imaginary part +0) takes forward_four_of_real.
template <typename W>
inline void chains_and_first_forward_stage(int n, float* re, float* im, W* wr, W* wi, bool ring,
                                           bool real_block = false) {
  const int half = n / 2;
  if (ring) {
    alignas(32) W ring_re[8], ring_im[8];
    form_chains(n, true, wr, wi, ring_re, ring_im, [&](int j) {
      if (real_block) {
        forward_four_of_real(re + j, im + j, half, ring_re + (j & 7), ring_im + (j & 7));
      } else {
        forward_four(re + j, im + j, half, ring_re + (j & 7), ring_im + (j & 7));
      }
    });
    return;
  }
  form_chains(n, true, wr, wi, static_cast<W*>(nullptr), static_cast<W*>(nullptr), [=](int j) {
    if (real_block) {
      forward_four_of_real(re + j, im + j, half, wr + half + j, wi + half + j);
    } else {
      forward_four(re + j, im + j, half, wr + half + j, wi + half + j);
    }
  });
}

// The inverse stage with half span n/2 (one block) beside its chain, which
// is formed here and not kept: four groups at a time as their twiddles come.
inline void last_inverse_stage_beside_its_chain(int n, float* re, float* im) {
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
inline void form_twiddle_chains(int n, bool forward, W* wr, W* wi) {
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
inline void conjugate_chains(int n, double* wr, double* wi) {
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

inline void conjugate_chains(int n, float* wr, float* wi) {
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

// The twiddles one call keeps on its stack, 16 KiB: every chain of a size
// up to 1024 as doubles, of 2048 as floats (converted exactly as the
// butterflies load them), and of 4096 all but the longest, which is formed
// beside the stage that uses it.
inline constexpr std::size_t call_twiddle_bytes = 16 * 1024;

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

inline constexpr int wide_chains_size = call_twiddle_bytes / 16;   // 1024
inline constexpr int narrow_chains_size = call_twiddle_bytes / 8;  // 2048

// Runs work(wr, wi, kept) on one call's twiddles for size n, on this stack:
// doubles up to wide_chains_size, floats beyond; kept is false where the
// longest chain does not fit and is formed beside the stage that uses it.
template <typename Work>
inline void with_call_twiddles(int n, Work work) {
  call_twiddles chains;
  if (n <= wide_chains_size) {
    work(chains.wide.re, chains.wide.im, true);
  } else {
    work(chains.narrow.re, chains.narrow.im, n <= narrow_chains_size);
  }
}

template <typename W>
inline void forward_stages_from_second(int n, float* re, float* im, const W* wr, const W* wi) {
  forward_stages_after_first(n, re, im, wr, wi);
}

// The inverse stages with half spans 4 up to n/2, the last one beside its
// chain where that chain is not kept.
template <typename W>
inline void inverse_stages_to_last(int n, float* re, float* im, const W* wr, const W* wi,
                                   bool last_kept) {
  if (last_kept) {
    inverse_stages_after_second(n, re, im, wr, wi);
    return;
  }
  for (int half = 4; half < n / 2; half *= 2) inverse_stage(n, half, re, im, wr, wi);
  last_inverse_stage_beside_its_chain(n, re, im);
}

}  // namespace
}  // namespace pitchshift::detail
