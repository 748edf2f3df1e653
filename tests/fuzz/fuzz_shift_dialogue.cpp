// Whole shift_bench dialogues of arbitrary bytes on standard input.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "dialogue_input.h"
#include "shift_bench/dialogue.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Every pass of a cycle gives the same report; one is enough.
  run_on_bytes(data, size,
               [](std::FILE* in, std::FILE* out) { shift_bench::run_dialogue(in, out, 1); });
  return 0;
}
