// The signal pitch_bench analyses: a 200 Hz sawtooth at 6400 Hz and the
// analysis window for the chosen size.
#pragma once

#include <cstdint>

namespace pitch_bench {

inline constexpr int largest_size = 2048;
inline constexpr float sample_rate = 6400.0f;
inline constexpr int tone_period = 32;  // 200 Hz at 6400 Hz

// Fills all 2048 entries with the falling sawtooth 15, 14, ..., -16, which
// repeats every 32 samples. Its mean is -0.5.
void synthesise_tone(float* tone);

// Entries 0 .. n-1: the library's analysis window (a periodic Hann window
// at twice the usual height, w[i] = 1 - cos(2 pi i / n), so w[0] = 0 and
// w[n/2] = 2). Nothing is written for n <= 0.
void fill_window(std::int16_t n, float* window);

// Sizes the dialogue lets through: 1 or less (nothing is analysed), or a
// power of two up to 2048.
bool is_usable_size(std::int16_t n);

}  // namespace pitch_bench
