// 16-bit samples of floats in [-1, 1], rounded as libsndfile rounds them
// when it writes floats to a 16-bit PCM WAV file with clipping on: the
// float times 2^31, rounded to the nearest integer (ties
// to even, in the default rounding mode), its top 16 bits (rounding down);
// full scale 1 gives 32767. The shift command writes such files as these
// integers itself, sparing libsndfile's conversion; a test compares both
// ways, over the values where the rounding turns and many others.
#pragma once

#include <cstdint>

namespace audio_tool {

// v in [-1, 1] (the shift command clips before). Without branches, so
// that loops over it run in vectors.
inline std::int16_t pcm16_of(float v) {
  const float scaled = v * 2147483648.0f;
  // |scaled| <= 2^31: adding and taking away 1.5 * 2^52 in double rounds it
  // to the nearest integer exactly. Full scale, 2^31, is taken as 2^31 - 1,
  // whose top 16 bits are 32767.
  constexpr double round_shift = 0x1.8p52;
  const double rounded = (static_cast<double>(scaled) + round_shift) - round_shift;
  const double limited = rounded < 2147483647.0 ? rounded : 2147483647.0;
  return static_cast<std::int16_t>(static_cast<std::int32_t>(limited) >> 16);
}

}  // namespace audio_tool
