#include <pitchshift/hilbert_transformer.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <stdexcept>

#include <pitchshift/detail/fp_environment.h>
#include <pitchshift/detail/shifter_kernels.h>

namespace pitchshift {

// 0.0205 0.0213 0.0326 0.0488 0.073 0.114 0.204 0.6338
constinit const std::array<float, 8> hilbert_taps = {
    std::bit_cast<float>(0x3CA7EF9Du), std::bit_cast<float>(0x3CAE7D56u),
    std::bit_cast<float>(0x3D058793u), std::bit_cast<float>(0x3D47E282u),
    std::bit_cast<float>(0x3D958106u), std::bit_cast<float>(0x3DE978D4u),
    std::bit_cast<float>(0x3E50E560u), std::bit_cast<float>(0x3F2240B7u),
};

void hilbert_transformer::process_block(const float* in, int count, float* out) {
  // The kept samples, oldest first, followed by the block: a linear array,
  // so the filter indexes without wrap-around. The whole block is copied
  // before any output is written, so in may be out.
  float history[hilbert_span + hilbert_block];
  std::copy_n(kept_.data(), hilbert_span, history);
  std::copy_n(in, count, history + hilbert_span);
  // Output i sums the tap pairs around history[i + 15] (shifter_kernels.h).
  hilbert_outputs(hilbert_taps.data(), history, count, out);
  // The last 30 samples of kept-plus-block.
  std::copy_n(history + count, hilbert_span, kept_.data());
}

void hilbert_transformer::process(std::span<const float> in, std::span<float> out) {
  if (out.size() < in.size()) {
    throw std::invalid_argument("hilbert_transformer::process: out is shorter than in");
  }
  const detail::fp_environment_guard guard;
  for (std::size_t done = 0; done < in.size(); done += hilbert_block) {
    const auto m = static_cast<int>(std::min<std::size_t>(hilbert_block, in.size() - done));
    process_block(in.data() + done, m, out.data() + done);
  }
}

void hilbert_filter(std::int16_t resume, std::int16_t count, const float* in, float* out) {
  const detail::fp_environment_guard guard;
  static hilbert_transformer shared;
  if (resume == 0) shared.reset();
  // Blocks longer than 1024 are cut, and the samples kept are the last 30
  // of those filtered, as if the block had been 1024 long.
  const auto m = static_cast<std::size_t>(std::clamp(static_cast<int>(count), 0, hilbert_block));
  shared.process({in, m}, {out, m});
}

}  // namespace pitchshift
