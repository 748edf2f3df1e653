// The fuzzer's bytes read as values one after another; a value that the
// bytes left cannot fill reads as zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

struct fuzz_input {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;

  template <typename T>
  T take() {
    T value{};
    if (at + sizeof value <= size) std::memcpy(&value, data + at, sizeof value);
    at += sizeof value;
    return value;
  }
};
