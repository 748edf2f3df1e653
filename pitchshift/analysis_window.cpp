#include <pitchshift/analysis_window.h>

#include <cmath>

#include <pitchshift/detail/fp_environment.h>
#include <pitchshift/extended.h>

namespace pitchshift {

void fill_analysis_window(std::int16_t n, float* window) {
  const detail::fp_environment_guard guard;
  for (int i = 0; i < n; ++i) {
    // pi * 2.0 * i, then / n, all in extended precision.
    const double angle = arg(ext(pi) * ext(2.0) * i / n);
    window[i] = store(ext(1.0) - ext(std::cos(angle)));
  }
}

}  // namespace pitchshift
