// Deterministic test values in [-1, 1), the same with every standard library.
#pragma once

#include <cstdint>

class test_values {
 public:
  explicit test_values(std::uint32_t seed) : state_(seed) {}
  float next() {
    state_ = state_ * 1664525u + 1013904223u;
    const auto centred = static_cast<std::int32_t>(state_ >> 8) - (1 << 23);
    return static_cast<float>(centred) / static_cast<float>(1 << 23);
  }

 private:
  std::uint32_t state_;
};
