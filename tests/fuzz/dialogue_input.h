// Runs a dialogue on the fuzzer's bytes as its standard input, with its
// output discarded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

template <typename Dialogue>
void run_on_bytes(const std::uint8_t* data, std::size_t size, Dialogue dialogue) {
  static std::FILE* discard = std::fopen("/dev/null", "w");
  // fmemopen refuses an empty buffer; an empty file stands in for it.
  std::FILE* in = size == 0 ? std::fopen("/dev/null", "rb")
                            : fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
  if (in == nullptr) return;
  dialogue(in, discard);
  std::fclose(in);
}
