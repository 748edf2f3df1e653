// shift_bench: shifts eight test tones by the frequency typed, estimates the
// shift back from their pitch and mistuning, and reports it with its spread.
#include <cstdint>
#include <cstdio>

#include "dsp/console_input.h"
#include "shift_bench/shift_pass.h"

namespace {

using namespace shift_bench;

void print_banner() {
  std::printf("FFT pts %d, hist bin %g Hz wide, range %g to %g.\n", analysis_size,
              bin_width_hz, histogram_low_hz, histogram_high_hz);
  std::printf("Min width hist intvl %g pct incr fm reset.\n", threshold_share * 100.0);
}

void print_retune_prompt() {
  std::printf("Enter retune freq Hz (samp rate %g Hz).\n", double{sample_rate});
}

// Each question is asked until its answer fits; false at the end of input or
// on text that is not a number, which ends the dialogue.
bool ask_retune(dsp::console_reader& input, float& retune_hz) {
  for (;;) {
    print_retune_prompt();
    const dsp::answer<float> typed = input.read_float();
    if (typed.status == dsp::read_status::no_number) return false;
    if (typed.status == dsp::read_status::number) {
      retune_hz = typed.value;
      return true;
    }
    std::fputs("The frequency is too large for a float; enter it again.\n", stdout);
  }
}

bool ask_pass_count(dsp::console_reader& input, std::int16_t& passes) {
  for (;;) {
    std::fputs("Enter number of times thru (nom 1 sec) loop.\n", stdout);
    const dsp::answer<std::int16_t> typed = input.read_int16();
    if (typed.status == dsp::read_status::no_number) return false;
    if (typed.status == dsp::read_status::number) {
      passes = typed.value;
      return true;
    }
    std::fputs("Enter a count from -32768 to 32767.\n", stdout);
  }
}

}  // namespace

int main() {
  static pass_buffers buffers;
  fill_analysis_window(buffers.window);

  dsp::console_reader input(stdin);
  float retune_hz = 0.0f;
  std::int16_t passes = 1;
  shift_estimate estimate = no_estimate();

  while (passes > 0) {
    print_banner();
    if (!ask_retune(input, retune_hz)) return 0;
    if (!ask_pass_count(input, passes)) return 0;
    for (int pass = 0; pass < passes; ++pass) estimate = run_pass(retune_hz, buffers);
    std::fputs("Done.\n", stdout);
    std::printf("Est shift %g Hz, +/- %g.\n", double{estimate.shift_hz},
                double{estimate.spread_hz});
  }
  return 0;
}
