#include "pitch_bench/test_signal.h"

#include <cmath>

#include <pitchshift/extended.h>
#include <pitchshift/transforms.h>

namespace pitch_bench {

using pitchshift::ext;
using pitchshift::store;

void synthesise_tone(float* tone) {
  for (int s = 0; s < largest_size; s += tone_period) {
    for (int j = 0; j < tone_period; ++j) tone[s + j] = static_cast<float>(15 - j);
  }
}

void fill_window(std::int16_t n, float* window) {
  for (int i = 0; i < n; ++i) {
    // pi * 2.0 * i, then / n, all in extended precision.
    const double angle = pitchshift::arg(ext(pitchshift::pi) * ext(2.0) * i / n);
    window[i] = store(ext(1.0) - ext(std::cos(angle)));
  }
}

bool is_usable_size(std::int16_t n) {
  return n <= 1 || (pitchshift::is_transform_size(n) && n <= largest_size);
}

}  // namespace pitch_bench
