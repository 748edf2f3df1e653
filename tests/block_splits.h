// Test signals and ways of cutting them into blocks, for the tests that
// check that a stateful routine gives the same output however its input is
// split.
#pragma once

#include <algorithm>
#include <cstddef>
#include <random>
#include <span>
#include <vector>

// Blocks of `size`, the last one shorter if `total` is not a multiple.
inline std::vector<int> repeated(int size, int total) {
  std::vector<int> blocks(static_cast<std::size_t>(total / size), size);
  if (total % size != 0) blocks.push_back(total % size);
  return blocks;
}

// Random block sizes from smallest to largest, adding up to total.
inline std::vector<int> random_blocks(int total, int smallest, int largest, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<int> blocks;
  while (total > 0) {
    const int span = largest - smallest + 1;
    const int size = smallest + static_cast<int>(gen() % static_cast<unsigned>(span));
    blocks.push_back(std::min(total, size));
    total -= blocks.back();
  }
  return blocks;
}

// Uniform noise in [-1, 1), repeatable from its seed.
inline std::vector<float> noise(std::size_t count, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<float> v(count);
  for (float& x : v) x = static_cast<float>(gen()) / 4294967296.0f * 2.0f - 1.0f;
  return v;
}

// The output of an object's process(in, out) over `in` cut into `blocks`,
// one call a block (entries no block reaches stay -9).
template <typename Processor>
std::vector<float> processed_in_blocks(Processor& processor, const std::vector<float>& in,
                                       const std::vector<int>& blocks) {
  std::vector<float> out(in.size(), -9.0f);
  std::size_t done = 0;
  for (const int b : blocks) {
    const auto m = static_cast<std::size_t>(b);
    processor.process(std::span<const float>{in.data() + done, m},
                      std::span<float>{out.data() + done, m});
    done += m;
  }
  return out;
}
