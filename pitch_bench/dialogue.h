// The pitch_bench dialogue: size, repeat count, report, stop question.
#pragma once

#include <cstdint>
#include <cstdio>

namespace pitch_bench {

// Runs passes until the stop answer is 0 or less, or until the input ends
// or holds text that is not a number. Returns the exit status, 0.
//
// repeat_limit caps the repetitions of a pass for harnesses that must bound
// the work of arbitrary input; the repetitions recompute identical results,
// so the report does not change. The program sets no cap.
int run_dialogue(std::FILE* in, std::FILE* out, int repeat_limit = INT16_MAX);

}  // namespace pitch_bench
