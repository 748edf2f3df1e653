// What the plugins share of the host's blocks: which samples of a block are
// new, and the channels mixed down as the pitchshift tool mixes a file's.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include <pitchshift/extended.h>

namespace pitchshift_vamp {

// Blocks come `step` samples apart and `block` long: a step below the block
// size repeats the block's end at the start of the next one. Each block's
// new samples are the ones the blocks before it did not hold.
class block_cursor {
 public:
  void start(std::size_t step, std::size_t block) {
    step_ = step;
    block_ = block;
    next_sample_ = 0;
    block_start_ = 0;
  }
  struct span {
    std::size_t first;  // the first new sample in the block
    std::size_t count;  // how many new samples from it to the block's end
  };
  // For the next block; moves on to the one after it.
  span next_block() {
    const auto first = static_cast<std::size_t>(std::clamp<std::int64_t>(
        next_sample_ - block_start_, 0, static_cast<std::int64_t>(block_)));
    block_start_ += static_cast<std::int64_t>(step_);
    next_sample_ += static_cast<std::int64_t>(block_ - first);
    return {first, block_ - first};
  }

 private:
  std::size_t step_ = 0;
  std::size_t block_ = 0;
  std::int64_t next_sample_ = 0;  // the first sample no block has given yet
  std::int64_t block_start_ = 0;  // the first sample of the next block
};

// Hosts pad the last block with zeros, which a plugin cannot tell from the
// recording's own: runs of samples that are exactly +0 are held back (as a
// count) until a sample that is not follows, and a run still held at the
// end is left out. feed passes push(samples, count) every sample that is
// not held, the held zeros first, in pieces of at most 4096.
class held_zeros {
 public:
  template <class Push>
  void feed(const float* samples, std::size_t count, Push&& push) {
    std::size_t end = count;
    while (end > 0 && std::bit_cast<std::uint32_t>(samples[end - 1]) == 0) --end;
    if (end > 0) {
      while (held_ > 0) {
        const auto n =
            static_cast<std::size_t>(std::min(held_, static_cast<std::int64_t>(zeros_.size())));
        push(zeros_.data(), n);
        held_ -= static_cast<std::int64_t>(n);
      }
      push(samples, end);
    }
    held_ += static_cast<std::int64_t>(count - end);
  }
  // Forgets the zeros held: the end of the recording, or a new one.
  void drop() { held_ = 0; }

 private:
  std::int64_t held_ = 0;
  std::array<float, 4096> zeros_{};
};

// out[i] = the mean of buffers[c][first + i] over the channels, i < count,
// summed in extended precision.
inline void mix_down(const float* const* buffers, std::size_t channels, std::size_t first,
                     std::size_t count, float* out) {
  if (channels == 1) {
    std::copy_n(buffers[0] + first, count, out);
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    pitchshift::extended sum = 0;
    for (std::size_t c = 0; c < channels; ++c) sum += pitchshift::ext(buffers[c][first + i]);
    out[i] = pitchshift::store(sum / static_cast<pitchshift::extended>(channels));
  }
}

}  // namespace pitchshift_vamp
