// Test signals and ways of cutting them into blocks, for the tests that
// check that a stateful routine gives the same output however its input is
// split.
#pragma once

#include <algorithm>
#include <cstddef>
#include <random>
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
