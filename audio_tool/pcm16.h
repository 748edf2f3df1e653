// 16-bit samples of floats in [-1, 1]: the float times 32768 (exact),
// rounded to the nearest integer (ties to even), full scale 1 taken as
// 32767. libsndfile's own conversion with clipping on rounds down instead
// (it keeps the top 16 bits of the float times 2^31), which biases every
// sample by half a step; with clipping off it scales by 32767, not the 32768
// it reads with. The shift command writes every 16-bit file as these
// integers itself.
#pragma once

#include <cstdint>

namespace audio_tool {

// v in [-1, 1] (the shift command clips before). Without branches, so
// that loops over it run in vectors.
inline std::int16_t pcm16_of(float v) {
  const float scaled = v * 32768.0f;
  // |scaled| <= 2^15: adding and taking away 1.5 * 2^23 rounds it to the
  // nearest integer (ties to even) exactly, in float.
  constexpr float round_shift = 0x1.8p23f;
  const float rounded = (scaled + round_shift) - round_shift;
  const float limited = rounded < 32767.0f ? rounded : 32767.0f;
  return static_cast<std::int16_t>(limited);
}

}  // namespace audio_tool
