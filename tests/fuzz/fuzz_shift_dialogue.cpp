// Whole shift_bench dialogues of arbitrary bytes on standard input.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "shift_bench/dialogue.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::FILE* discard = std::fopen("/dev/null", "w");
  // fmemopen refuses an empty buffer; an empty file stands in for it.
  std::FILE* in = size == 0 ? std::fopen("/dev/null", "rb")
                            : fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
  if (in == nullptr) return 0;
  // Every pass of a cycle gives the same report; one is enough.
  shift_bench::run_dialogue(in, discard, 1);
  std::fclose(in);
  return 0;
}
