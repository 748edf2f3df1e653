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

#include <cstdint>

#include <pitchshift/detail/butterflies_avx2.h>
#include <pitchshift/detail/certified_lanes.h>
#include <pitchshift/detail/transform_kernels.h>
#include <pitchshift/detail/transform_products_avx2.h>
#include <pitchshift/detail/twiddle_chains_avx2.h>

namespace pitchshift {

using namespace detail;  // the lanes of pitchshift/detail/*_avx2.h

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
  with_call_twiddles(n,
                     [&](auto* wr, auto* wi, bool kept) { fft_per_call(n, re, im, wr, wi, kept); });
}

void ifft_bitrev_avx2(std::int16_t n, float* re, float* im) {
  if (!transform_takes_lanes(n, re, im)) {
    ifft_bitrev_reference(n, re, im);
    return;
  }
  with_call_twiddles(
      n, [&](auto* wr, auto* wi, bool kept) { ifft_bitrev_per_call(n, re, im, wr, wi, kept); });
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

}  // namespace pitchshift
