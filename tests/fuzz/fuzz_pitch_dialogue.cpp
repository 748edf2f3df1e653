// Whole pitch_bench dialogues of arbitrary bytes on standard input.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "dialogue_input.h"
#include "pitch_bench/dialogue.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Two repetitions give the same report as any larger count.
  run_on_bytes(data, size,
               [](std::FILE* in, std::FILE* out) { pitch_bench::run_dialogue(in, out, 2); });
  return 0;
}
