// Integer samples of floats in [-1, 1]: the float times 2^(bits - 1)
// (exact), rounded to the nearest integer (ties to even), full scale 1
// taken as the largest step, 2^(bits - 1) - 1. libsndfile's own conversion
// with clipping on rounds down instead (it keeps the top bits of the float
// times 2^31), which biases every sample by half a step of the file's
// width; with clipping off it scales by 2^(bits - 1) - 1, not the
// 2^(bits - 1) it reads with. The shift command writes every integer PCM
// file (8 to 32 bits, in any container) as these integers itself, through
// libsndfile's 32-bit integer interface, which stores the top bits of each
// integer as they are.
#pragma once

#include <cstdint>

namespace audio_tool {

// The step at the top of a 32-bit integer for a file of `bits` (8 to 32)
// bits per sample: v in [-1, 1] (the shift command clips before) as that
// file's integer, shifted up by 32 - bits. Without branches, so that loops
// over it run in vectors.
inline std::int32_t pcm_of(float v, int bits) {
  // 2^(bits - 1) as a double, exactly; |scaled| <= 2^31.
  const double steps = static_cast<double>(std::uint64_t{1} << (bits - 1));
  const double scaled = static_cast<double>(v) * steps;
  // Adding and taking away 1.5 * 2^52 rounds a double below 2^51 in
  // magnitude to the nearest integer (ties to even) exactly.
  constexpr double round_shift = 0x1.8p52;
  const double rounded = (scaled + round_shift) - round_shift;
  const double top = steps - 1.0;
  const double limited = rounded < top ? rounded : top;
  const auto step = static_cast<std::uint32_t>(static_cast<std::int32_t>(limited));
  return static_cast<std::int32_t>(step << (32 - bits));
}

// The 16-bit form of the same rounding.
inline std::int16_t pcm16_of(float v) { return static_cast<std::int16_t>(pcm_of(v, 16) >> 16); }

}  // namespace audio_tool
