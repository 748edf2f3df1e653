/*
 * Asks for a retune frequency and a pass count, runs the passes and prints the last estimate,
 * cycle after cycle. Both questions read through one reader, so answers are taken in order from a
 * single input. A question that returns false ends the dialogue at once, without a report, and the
 * exit status is still 0.
 */
#include "shift_bench/dialogue.h"

#include <algorithm>

#include <console/console_input.h>
#include "shift_bench/shift_pass.h"

namespace shift_bench {
namespace {

void print_banner(std::FILE* out) {
  std::fprintf(out, "FFT pts %d, hist bin %g Hz wide, range %g to %g.\n", analysis_size,
               bin_width_hz, histogram_low_hz, histogram_high_hz);
  std::fprintf(out, "Min width hist intvl %g pct incr fm reset.\n", threshold_share * 100.0);
}

void print_retune_prompt(std::FILE* out) {
  std::fprintf(out, "Enter retune freq Hz (samp rate %g Hz).\n", double{sample_rate});
}

// Each question is asked until its answer fits; false at the end of input or
// on text that is not a number, which ends the dialogue.
bool ask_retune(console::console_reader& input, std::FILE* out, float& retune_hz) {
  for (;;) {
    print_retune_prompt(out);
    const console::answer<float> typed = input.read_float();
    if (typed.status == console::read_status::no_number) return false;
    if (typed.status == console::read_status::number) {
      retune_hz = typed.value;
      return true;
    }
    // Reached only for a number that does not fit a float; retune_hz still holds its earlier
    // value.
    std::fputs("The frequency is too large for a float; enter it again.\n", out);
  }
}

bool ask_pass_count(console::console_reader& input, std::FILE* out, std::int16_t& passes) {
  for (;;) {
    std::fputs("Enter number of times thru (nom 1 sec) loop.\n", out);
    const console::answer<std::int16_t> typed = input.read_int16();
    if (typed.status == console::read_status::no_number) return false;
    if (typed.status == console::read_status::number) {
      passes = typed.value;
      return true;
    }
    std::fputs("Enter a count from -32768 to 32767.\n", out);
  }
}

}  // namespace

int run_dialogue(std::FILE* in, std::FILE* out, int pass_limit) {
  // Static because the arrays take about 105 kB; calls of run_dialogue therefore share them and
  // must not overlap.
  static pass_buffers buffers;
  // Once is enough: run_pass reads the window but does not write it.
  fill_analysis_window(buffers.window);

  console::console_reader input(in, out);
  float retune_hz = 0.0f;
  // Starts at 1 only to enter the loop; the first answer replaces it.
  std::int16_t passes = 1;
  // Kept across cycles: a count of 0 runs no pass and reports the previous estimate, or 0.5 Hz +/-
  // 800.5 if none has run.
  shift_estimate estimate = no_estimate();

  while (passes > 0) {
    print_banner(out);
    if (!ask_retune(input, out, retune_hz)) return 0;
    if (!ask_pass_count(input, out, passes)) return 0;
    const int runs = std::min<int>(passes, pass_limit);
    for (int pass = 0; pass < runs; ++pass) estimate = run_pass(retune_hz, buffers);
    std::fputs("Done.\n", out);
    std::fprintf(out, "Est shift %g Hz, +/- %g.\n", double{estimate.shift_hz},
                 double{estimate.spread_hz});
  }
  return 0;
}

}  // namespace shift_bench
