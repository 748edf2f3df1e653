// Window, forward transform, one-sided magnitudes, inverse transform.
#include <pitchshift/spectral_correlation.h>

#include <cmath>
#include <cstddef>
#include <stdexcept>

#include <pitchshift/detail/fp_environment.h>
#include <pitchshift/detail/kernel_table.h>
#include <pitchshift/detail/transform_kernels.h>
#include <pitchshift/extended.h>
#include <pitchshift/transform_plan.h>
#include <pitchshift/transforms.h>

namespace pitchshift {

// Taking the absolute value in double is exact, so store loses nothing there. Equal parts and NaN
// fail the comparison and take the second return, where equal parts give the same sum either way.
// For a = 3, b = -4 that return forms 4 * 0.95 + 3 * 0.4, about 5.
float approx_magnitude_reference(float a, float b) {
  const float abs_a = store(std::fabs(double{a}));
  const float abs_b = store(std::fabs(double{b}));
  if (abs_a > abs_b) {
    return store(ext(abs_a) * ext(magnitude_larger_weight) +
                 ext(abs_b) * ext(magnitude_smaller_weight));
  }
  return store(ext(abs_b) * ext(magnitude_larger_weight) +
               ext(abs_a) * ext(magnitude_smaller_weight));
}

// The guard comes first because approx_magnitude_reference sets no floating-point state itself;
// whoever calls that one directly must already hold a guard.
float approx_magnitude(float a, float b) {
  const detail::fp_environment_guard guard;
  detail::enter(a, b);
  return detail::settled(approx_magnitude_reference(a, b));
}

void spectral_correlation(std::int16_t n, const float* x, const float* w, float* re, float* im) {
  const detail::fp_environment_guard guard;
  detail::kernels().spectral_correlation(n, x, w, re, im);
}

void spectral_correlation(std::span<const float> x, std::span<const float> w, std::span<float> re,
                          std::span<float> im) {
  const std::size_t n = x.size();
  // Sizes 0 and 1 still write entries 0 and 1, so the pair needs two entries even for an empty
  // block.
  const std::size_t out = n < 2 ? 2 : n;
  // The upper bound is tested first, so the casts to int and later to int16_t only see values that
  // fit.
  if (n > static_cast<std::size_t>(largest_transform_size) ||
      (n > 1 && !is_transform_size(static_cast<int>(n))) || w.size() < n || re.size() < out ||
      im.size() < out) {
    throw std::invalid_argument(
        "spectral_correlation: x must hold 0, 1 or a power of two up to 16384 samples, w as many, "
        "re and im at least as many and at least 2");
  }
  spectral_correlation(static_cast<std::int16_t>(n), x.data(), w.data(), re.data(), im.data());
}

void spectral_correlation_together(std::int16_t n, std::span<const float* const> x, const float* w,
                                   std::span<float* const> re, std::span<float* const> im) {
  if (re.size() != x.size() || im.size() != x.size()) {
    throw std::invalid_argument(
        "spectral_correlation_together: one output pair per block, as many as blocks");
  }
  const detail::fp_environment_guard guard;
  // The chains depend only on n: a plan forms them once for all the blocks.
  if (x.size() > 1 && is_transform_size(n)) {
    // A single block, or a size without a transform, skips the plan and goes through the loop
    // below.
    const transform_plan plan(n);
    spectral_correlation_together(plan, x, {w, static_cast<std::size_t>(n)}, re, im);
    return;
  }
  for (std::size_t j = 0; j < x.size(); ++j) spectral_correlation(n, x[j], w, re[j], im[j]);
}

void spectral_correlation_reference(std::int16_t n, const float* x, const float* w, float* re,
                                    float* im) {
  if (n > 1 && !is_transform_size(n)) {
    for (int i = 0; i < n; ++i) re[i] = im[i] = 0.0f;
    return;
  }
  // Each x[i] is read before re[i] is written, so x may be the same array as re, but not as im.
  for (int i = 0; i < n; ++i) {
    re[i] = store(ext(x[i]) * ext(w[i]));
    im[i] = 0.0f;
  }
  correlation_of_windowed_reference(n, re, im);
}

// Works in place on windowed input. Both arrays need two entries even when n is 0 or 1, since
// entries 0 and 1 are cleared regardless.
void correlation_of_windowed_reference(std::int16_t n, float* re, float* im) {
  fft_reference(n, re, im);
  // Position 0 holds the mean and position 1 the Nyquist bin: both go.
  re[0] = im[0] = re[1] = im[1] = 0.0f;
  // Even positions hold the positive frequencies, odd ones the negative.
  for (int p = 2; p < n; p += 2) {
    // For n = 8 this fills positions 2, 4 and 6 and clears 3, 5 and 7. The magnitude must be taken
    // before im[p] is cleared, as it reads both parts.
    re[p] = approx_magnitude_reference(re[p], im[p]);
    im[p] = 0.0f;
    re[p + 1] = im[p + 1] = 0.0f;
  }
  ifft_bitrev_reference(n, re, im);
}

}  // namespace pitchshift
