// shift_bench: shifts eight test tones by the frequency typed, estimates the
// shift back from their pitch and mistuning, and reports it with its spread.
#include <cstdio>

#include "shift_bench/dialogue.h"

int main() { return shift_bench::run_dialogue(stdin, stdout); }
