// Internal to the library (not installed): the transforms' and the
// correlation's kernels.
//
// The reference forms in transforms.cpp and spectral_correlation.cpp define
// every result. The AVX2 kernels (transforms_avx2.cpp) give the same bits
// faster: sums and differences of floats in float lanes, products in double
// lanes whose roundings are certified (see transforms_avx2.cpp), anything
// uncertified by the reference helpers below.
#pragma once

#include <cstddef>
#include <cstdint>

#include <pitchshift/config.h>

namespace pitchshift {

// The definitions, one extended-precision expression per stored value.
void fft_reference(std::int16_t n, float* re, float* im);
void ifft_bitrev_reference(std::int16_t n, float* re, float* im);
void spectral_correlation_reference(std::int16_t n, const float* x, const float* w, float* re,
                                    float* im);
// Its steps after the window: re holds the windowed block, im zeros.
void correlation_of_windowed_reference(std::int16_t n, float* re, float* im);

// approx_magnitude without the entry's floating-point environment guard.
float approx_magnitude_reference(float a, float b);

// The rotation of the stage with the given half span: cos and sin of
// pi / half, each rounded to float; the sine negated for the forward
// transform.
void stage_rotation(int half, bool forward, float* ur, float* ui);

// The one product of both transforms and of the twiddle recurrence: a
// complex product of floats, each part evaluated in extended precision and
// rounded to float:
//   *out_re = tr*wr - ti*wi,  *out_im = tr*wi + ti*wr.
void rotated_reference(float tr, float ti, float wr, float wi, float* out_re, float* out_im);

// The twiddles of one stage as the reference transform forms them: for
// group j = 0 .. half-1, wr[j] + i wi[j], starting at 1 + 0i and rotated by
// the stage's rotation after every group.
void twiddle_chain_reference(int half, bool forward, float* wr, float* wi);

// Sizes the AVX2 kernels take; the others go to the reference.
constexpr int smallest_fast_size = 8;
constexpr int largest_fast_size = 4096;

// The twiddle chains of every stage of a transform of n points, floats
// held as doubles: the stage with half span h holds its group j at index
// h + j, for h = 1, 2, 4, .. n/2 (index 0 unused), as the reference forms
// them.
struct twiddle_chains {
  const double* forward_re;
  const double* forward_im;
  const double* inverse_re;
  const double* inverse_im;
};

#if PITCHSHIFT_HAVE_AVX2_KERNELS
// The kernels, only where the CPU has AVX2. Each runs the reference for the
// inputs its proof does not cover (see transforms_avx2.cpp). The per-call
// forms keep at most 16 KiB of twiddles on the stack.
void fft_avx2(std::int16_t n, float* re, float* im);
void ifft_bitrev_avx2(std::int16_t n, float* re, float* im);
void spectral_correlation_avx2(std::int16_t n, const float* x, const float* w, float* re,
                               float* im);
// The same with the chains formed beforehand (wr, wi: those of the
// direction), for a plan.
void fft_planned_avx2(std::int16_t n, float* re, float* im, const double* wr, const double* wi);
void ifft_bitrev_planned_avx2(std::int16_t n, float* re, float* im, const double* wr,
                              const double* wi);
void spectral_correlation_planned_avx2(std::int16_t n, const float* x, const float* w, float* re,
                                       float* im, const twiddle_chains& chains);
void spectral_correlation_together_avx2(std::int16_t n, std::size_t count, const float* const* x,
                                        const float* w, float* const* re, float* const* im,
                                        const twiddle_chains& chains);

// The chains of every stage of a transform of n points
// (smallest_fast_size <= n <= largest_fast_size), laid out as in
// twiddle_chains.
void twiddle_chains_avx2(int n, bool forward, double* wr, double* wi);
// Turns the forward chains of a transform of n points into those of the
// inverse transform, in place.
void conjugate_twiddle_chains_avx2(int n, double* wr, double* wi);
#if PITCHSHIFT_HAVE_AVX512_KERNELS
// The same with AVX-512 butterflies (transforms_avx512.cpp), only where the
// CPU has AVX-512 F, DQ, VL and BW besides AVX2 and FMA.
void fft_avx512(std::int16_t n, float* re, float* im);
void ifft_bitrev_avx512(std::int16_t n, float* re, float* im);
void spectral_correlation_avx512(std::int16_t n, const float* x, const float* w, float* re,
                                 float* im);
void fft_planned_avx512(std::int16_t n, float* re, float* im, const double* wr, const double* wi);
void ifft_bitrev_planned_avx512(std::int16_t n, float* re, float* im, const double* wr,
                                const double* wi);
void spectral_correlation_planned_avx512(std::int16_t n, const float* x, const float* w, float* re,
                                         float* im, const twiddle_chains& chains);
// spectral_correlation_planned_avx512 with only the entries 0 .. needed - 1
// of re and im wanted: the others are left unspecified.
void leading_correlation_planned_avx512(std::int16_t n, const float* x, const float* w, float* re,
                                        float* im, const twiddle_chains& chains, int needed);
void spectral_correlation_together_avx512(std::int16_t n, std::size_t count, const float* const* x,
                                          const float* w, float* const* re, float* const* im,
                                          const twiddle_chains& chains);
#endif

// Exposed for the tests. One chain of `length` values from 1 + 0i by an
// arbitrary rotation u.
void rotation_chain_avx2(float ur, float ui, int length, double* wr, double* wi);
// approx_magnitude of count pairs (a multiple of 4) as the pipeline forms them.
void approx_magnitudes_avx2(int count, const float* a, const float* b, float* out);
#endif

}  // namespace pitchshift
