// The shift_bench dialogue: banner, retune frequency, pass count, report.
#pragma once

#include <cstdint>
#include <cstdio>

namespace shift_bench {

// Runs cycles until a pass count of 0 or less has been answered, or until
// the input ends or holds text that is not a number. Returns the exit
// status, 0.
//
// pass_limit caps the passes of a cycle for harnesses that must bound the
// work of arbitrary input; every pass of a cycle yields the same estimate,
// so the report does not change. The program sets no cap.
int run_dialogue(std::FILE* in, std::FILE* out, int pass_limit = INT16_MAX);

}  // namespace shift_bench
