// Whole pitch_bench dialogues of arbitrary bytes on standard input.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "pitch_bench/dialogue.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::FILE* discard = std::fopen("/dev/null", "w");
  // fmemopen refuses an empty buffer; an empty file stands in for it.
  std::FILE* in = size == 0 ? std::fopen("/dev/null", "rb")
                            : fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
  if (in == nullptr) return 0;
  // Two repetitions give the same report as any larger count.
  pitch_bench::run_dialogue(in, discard, 2);
  std::fclose(in);
  return 0;
}
