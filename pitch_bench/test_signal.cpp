/*
 * Builds the bench's input and screens its sizes, leaving the window and the transform-size test
 * to the library.
 */
#include "pitch_bench/test_signal.h"

#include <pitchshift/analysis_window.h>
#include <pitchshift/transforms.h>

namespace pitch_bench {

void synthesise_tone(float* tone) {
  // Whole periods fill the buffer exactly: 2048 / 32 = 64.
  for (int s = 0; s < largest_size; s += tone_period) {
    for (int j = 0; j < tone_period; ++j) tone[s + j] = static_cast<float>(15 - j);
  }
}

void fill_window(std::int16_t n, float* window) { pitchshift::fill_analysis_window(n, window); }

bool is_usable_size(std::int16_t n) {
  return n <= 1 || (pitchshift::is_transform_size(n) && n <= largest_size);
}

}  // namespace pitch_bench
