#include <pitchshift/hilbert_transformer.h>

#include <algorithm>
#include <bit>

#include <pitchshift/extended.h>

namespace pitchshift {

// 0.0205 0.0213 0.0326 0.0488 0.073 0.114 0.204 0.6338
constinit const std::array<float, 8> hilbert_taps = {
    std::bit_cast<float>(0x3CA7EF9Du), std::bit_cast<float>(0x3CAE7D56u),
    std::bit_cast<float>(0x3D058793u), std::bit_cast<float>(0x3D47E282u),
    std::bit_cast<float>(0x3D958106u), std::bit_cast<float>(0x3DE978D4u),
    std::bit_cast<float>(0x3E50E560u), std::bit_cast<float>(0x3F2240B7u),
};

namespace {

// The kept samples, oldest first, followed by the current block: a linear
// array, so the filter indexes without wrap-around.
float hilbert_history[hilbert_span + hilbert_block];

}  // namespace

void hilbert_filter(std::int16_t resume, std::int16_t count, const float* in, float* out) {
  if (resume == 0) std::fill_n(hilbert_history, hilbert_span, 0.0f);
  // Blocks longer than 1024 are cut, and the samples kept are the last 30
  // of those filtered, as if the block had been 1024 long.
  const int m = std::clamp(static_cast<int>(count), 0, hilbert_block);

  // The whole block is copied before any output is written: in may be out.
  std::copy_n(in, m, hilbert_history + hilbert_span);
  for (int i = 0; i < m; ++i) {
    const float* centre = hilbert_history + i + 15;
    float acc = 0.0f;
    for (int k = 0; k < 8; ++k) {
      const int d = 2 * k + 1;
      acc = store((ext(centre[d]) - ext(centre[-d])) * ext(hilbert_taps[7 - k]) + ext(acc));
    }
    out[i] = acc;
  }
  // Keep the last 30 samples of kept-plus-block; copying upward is safe
  // because the source never lies below the destination.
  for (int j = 0; j < hilbert_span; ++j) hilbert_history[j] = hilbert_history[j + m];
}

}  // namespace pitchshift
