/*
 * Picks one table of kernel function pointers for the whole process, from what was compiled in,
 * what the CPU reports and what the environment asks for. Each table fills the same slots with
 * functions of one level, borrowing from a lower level where it has no form of its own. Small
 * adapters give simpler kernels the signatures that the slots expect. The first call of kernels()
 * walks the levels downwards and keeps the result in a static, which later calls and the selection
 * queries at the end share.
 */
#include <pitchshift/detail/kernel_selection.h>

#include <cstdlib>
#include <cstring>

#include <pitchshift/detail/allpass_kernels.h>
#include <pitchshift/detail/fir_block.h>
#include <pitchshift/detail/kernel_table.h>
#include <pitchshift/detail/lag_search.h>
#include <pitchshift/detail/shifter_kernels.h>
#include <pitchshift/detail/transform_kernels.h>

namespace pitchshift {
namespace detail {
namespace {

// The portable forms: the references; a plan's chains are not used.
void fft_planned_reference(std::int16_t n, float* re, float* im, const double*, const double*) {
  fft_reference(n, re, im);
}

void ifft_bitrev_planned_reference(std::int16_t n, float* re, float* im, const double*,
                                   const double*) {
  ifft_bitrev_reference(n, re, im);
}

void correlation_planned_reference(std::int16_t n, const float* x, const float* w, float* re,
                                   float* im, const twiddle_chains&) {
  spectral_correlation_reference(n, x, w, re, im);
}

// The trailing int is ignored and the whole correlation is computed, so this form does the same
// work as correlation_planned_reference.
void leading_correlation_reference(std::int16_t n, const float* x, const float* w, float* re,
                                   float* im, const twiddle_chains&, int) {
  spectral_correlation_reference(n, x, w, re, im);
}

#if PITCHSHIFT_HAVE_AVX2_KERNELS
// Also ignores the trailing int, but passes the chains on, unlike the portable adapter. Only the
// AVX-512 table has a separate leading-correlation kernel.
void leading_correlation_avx2(std::int16_t n, const float* x, const float* w, float* re, float* im,
                              const twiddle_chains& chains, int) {
  spectral_correlation_planned_avx2(n, x, w, re, im, chains);
}
#endif

// Runs the signals one after another with the same w; a count of 0 touches nothing.
void correlations_together_reference(std::int16_t n, std::size_t count, const float* const* x,
                                     const float* w, float* const* re, float* const* im,
                                     const twiddle_chains&) {
  for (std::size_t j = 0; j < count; ++j) spectral_correlation_reference(n, x[j], w, re[j], im[j]);
}

// The entries are positional and must follow the member order of kernel_table: two swapped
// functions of the same signature would still compile. The null stands where the vector tables
// have twiddle_chains_avx2, and the planned adapters here never read their chains.
constexpr kernel_table portable_table{
    kernel_level::portable,
    "portable",
    fft_reference,
    ifft_bitrev_reference,
    spectral_correlation_reference,
    false,
    nullptr,
    fft_planned_reference,
    ifft_bitrev_planned_reference,
    correlation_planned_reference,
    leading_correlation_reference,
    correlations_together_reference,
    strongest_lag_reference,
    fir_block_reference,
    hilbert_outputs_reference,
    phasor_lanes_reference,
    mix_lanes_reference,
    allpass_pairs_portable,
    allpass_pairs_two_portable,
    contour_stages_portable,
    contour_filter_portable,
};

#if PITCHSHIFT_HAVE_AVX2_KERNELS
// The lag search and the mixer stay on the reference forms at this level.
constexpr kernel_table avx2_table{
    kernel_level::avx2,
    "avx2",
    fft_avx2,
    ifft_bitrev_avx2,
    spectral_correlation_avx2,
    true,
    twiddle_chains_avx2,
    fft_planned_avx2,
    ifft_bitrev_planned_avx2,
    spectral_correlation_planned_avx2,
    leading_correlation_avx2,
    spectral_correlation_together_avx2,
    strongest_lag_reference,
    fir_block_avx2,
    hilbert_outputs_avx2,
    phasor_lanes_avx2,
    mix_lanes_reference,
    allpass_pairs_avx2,
    allpass_pairs_two_avx2,
    contour_stages_avx2,
    contour_filter_avx2,
};
#endif

#if PITCHSHIFT_HAVE_AVX512_KERNELS
// The butterflies, the estimator's lag search, the band filter, the Hilbert
// transformer, the phasor, the mixer and the allpass pair in AVX-512.
constexpr kernel_table avx512_table{
    kernel_level::avx512,
    "avx512",
    fft_avx512,
    ifft_bitrev_avx512,
    spectral_correlation_avx512,
    true,
    twiddle_chains_avx2,
    fft_planned_avx512,
    ifft_bitrev_planned_avx512,
    spectral_correlation_planned_avx512,
    leading_correlation_planned_avx512,
    spectral_correlation_together_avx512,
    strongest_lag_avx512,
    fir_block_avx512,
    hilbert_outputs_avx512,
    phasor_lanes_avx512,
    mix_lanes_avx512,
    allpass_pairs_avx512,
    allpass_pairs_two_avx512,
    contour_stages_avx2,
    contour_filter_avx2,
};
#endif

bool cpu_has_avx2_and_fma() {
#if defined(__x86_64__)
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
  return false;
#endif
}

bool cpu_runs(kernel_level level) {
  switch (level) {
    case kernel_level::portable:
      return true;
    case kernel_level::avx2:
#if PITCHSHIFT_HAVE_AVX2_KERNELS
      // The transform kernels use the fused multiply-add that comes with AVX2.
      return cpu_has_avx2_and_fma();
#else
      return false;
#endif
    case kernel_level::avx512:
#if PITCHSHIFT_HAVE_AVX512_KERNELS && defined(__x86_64__)
      // AVX2 and FMA are required as well because the AVX-512 table still holds AVX2 functions,
      // such as contour_stages_avx2.
      return cpu_has_avx2_and_fma() && __builtin_cpu_supports("avx512f") &&
             __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl") &&
             __builtin_cpu_supports("avx512bw");
#else
      return false;
#endif
  }
  return false;
}

// The level the environment asks for; the highest one when it names none.
kernel_level requested_level() {
  // The match is exact and case-sensitive. An unset or unknown value, and "avx512" itself, all
  // reach the last return, which is only an upper limit: kernels() goes lower if the CPU can't
  // follow.
  const char* setting = std::getenv("PITCHSHIFT_KERNELS");
  if (setting != nullptr && std::strcmp(setting, "portable") == 0) return kernel_level::portable;
  if (setting != nullptr && std::strcmp(setting, "avx2") == 0) return kernel_level::avx2;
  return kernel_level::avx512;
}

}  // namespace

// Null means that the level can't run here, either not compiled in or not supported by the CPU.
// The environment setting plays no part.
const kernel_table* kernels_of_level(kernel_level level) {
  if (!cpu_runs(level)) return nullptr;
  switch (level) {
    case kernel_level::portable:
      return &portable_table;
    case kernel_level::avx2:
#if PITCHSHIFT_HAVE_AVX2_KERNELS
      return &avx2_table;
#else
      return nullptr;
#endif
    case kernel_level::avx512:
#if PITCHSHIFT_HAVE_AVX512_KERNELS
      return &avx512_table;
#else
      return nullptr;
#endif
  }
  return nullptr;
}

const kernel_table& kernels() {
  // A function-local static is initialised once even when threads race to the first call, so
  // changing the environment variable afterwards has no effect.
  static const kernel_table* const chosen = [] {
    const kernel_level levels[] = {kernel_level::avx512, kernel_level::avx2,
                                   kernel_level::portable};
    const kernel_level requested = requested_level();
    bool at_or_below = false;
    for (const kernel_level level : levels) {
      // Once the requested level is met, the flag stays true for the levels below it. With "avx2"
      // requested on a CPU without FMA, avx512 is skipped, avx2 yields null and portable is
      // returned.
      at_or_below = at_or_below || level == requested;
      if (!at_or_below) continue;
      if (const kernel_table* table = kernels_of_level(level)) return table;
    }
    // Not reached in practice: portable is last in the list and its table is always available.
    return &portable_table;
  }();
  return *chosen;
}

}  // namespace detail

bool avx2_kernels_available() {
  return detail::kernels_of_level(detail::kernel_level::avx2) != nullptr;
}

// Also true when the AVX-512 table was chosen, since only the portable level is excluded.
bool avx2_kernels_selected() { return detail::kernels().level != detail::kernel_level::portable; }

bool avx512_kernels_available() {
  return detail::kernels_of_level(detail::kernel_level::avx512) != nullptr;
}

// The name is a string literal from the chosen table, so the pointer stays valid for the whole run
// and must not be freed.
const char* selected_kernel_level() { return detail::kernels().name; }

}  // namespace pitchshift
