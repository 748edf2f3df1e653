// Internal to the library (not installed): the one table of block kernels.
//
// Every routine that has vector kernels calls them through the table that
// kernels() returns, chosen once per process: the most capable level that
// is compiled in and that this CPU runs, or the level PITCHSHIFT_KERNELS
// names ("portable", "avx2", "avx512"; a level this copy or this CPU lacks
// falls to the next one below it). Every level gives the bits of the portable
// reference forms; the choice changes only the speed.
#pragma once

#include <cstddef>
#include <cstdint>

#include <pitchshift/detail/contour_kernels.h>
#include <pitchshift/detail/transform_kernels.h>
#include <pitchshift/recording_shifter.h>

namespace pitchshift::detail {

enum class kernel_level { portable, avx2, avx512 };

struct kernel_table {
  kernel_level level;
  const char* name;

  // Transforms and correlation, per call (transform_kernels.h).
  void (*fft)(std::int16_t n, float* re, float* im);
  void (*ifft_bitrev)(std::int16_t n, float* re, float* im);
  void (*spectral_correlation)(std::int16_t n, const float* x, const float* w, float* re,
                               float* im);

  // The same with a plan's chains. chains_for_plans is false where the
  // kernels take none (the plan then forms none and passes none).
  bool chains_for_plans;
  void (*form_twiddle_chains)(int n, bool forward, double* wr, double* wi);
  void (*fft_planned)(std::int16_t n, float* re, float* im, const double* wr, const double* wi);
  void (*ifft_bitrev_planned)(std::int16_t n, float* re, float* im, const double* wr,
                              const double* wi);
  void (*spectral_correlation_planned)(std::int16_t n, const float* x, const float* w, float* re,
                                       float* im, const twiddle_chains& chains);
  // The same where only the entries 0 .. needed - 1 of the result are
  // read; the others may be left unspecified.
  void (*leading_correlation_planned)(std::int16_t n, const float* x, const float* w, float* re,
                                      float* im, const twiddle_chains& chains, int needed);
  void (*spectral_correlation_together)(std::int16_t n, std::size_t count, const float* const* x,
                                        const float* w, float* const* re, float* const* im,
                                        const twiddle_chains& chains);

  // The estimator's search of its lag band (lag_search.h).
  int (*strongest_lag)(const float* re, const float* im, int lowest, int highest,
                       float* peak_power);

  // The band filter (fir_block.h), the Hilbert transformer, the phasor and
  // the mixer (shifter_kernels.h).
  void (*fir_block)(const float* taps, float* state, int count, const float* in, float* out);
  void (*hilbert_outputs)(const float* taps, const float* history, int count, float* out);
  void (*phasor_lanes)(int lanes, const float* step_cos, const float* step_sin, float* osc_cos,
                       float* osc_sin, int count, float* cos_table, float* sin_table);
  void (*mix_lanes)(int lanes, int stride, const float* const* inphase,
                    const float* const* quadrature, const float* cos_table, const float* sin_table,
                    int count, float* const* out);

  // The recording shifter's allpass pair, one channel and two side by side
  // (allpass_kernels.h).
  void (*allpass_pairs)(const float* in, int pairs, allpass_state& state,
                        double (*out)[allpass_chains]);
  void (*allpass_pairs_two)(const float* const in[2], int pairs, allpass_state* const state[2],
                            double (*const out[2])[allpass_chains]);

  // The contour tracker's butterflies and decimation filter
  // (contour_kernels.h).
  contour_stages_kernel contour_stages;
  contour_filter_kernel contour_filter;
};

// The table in use, chosen on the first call.
const kernel_table& kernels();

// The table of one level where it is compiled in and this CPU runs it,
// whatever the environment asks (for the tests); nullptr otherwise.
const kernel_table* kernels_of_level(kernel_level level);

}  // namespace pitchshift::detail
