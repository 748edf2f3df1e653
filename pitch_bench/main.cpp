// pitch_bench: runs the correlation pipeline and the pitch estimator on a
// 200 Hz sawtooth, as often as asked, and reports the last estimate.
#include <cstdio>

#include "pitch_bench/dialogue.h"

int main() { return pitch_bench::run_dialogue(stdin, stdout); }
