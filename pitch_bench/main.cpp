// pitch_bench: runs the correlation pipeline and the pitch estimator on a
// 200 Hz sawtooth, as often as asked, and reports the last estimate.
#include <cstdint>
#include <cstdio>

#include "dsp/console_input.h"
#include "dsp/dsp.h"
#include "pitch_bench/test_signal.h"

namespace {

// Asks until a 16-bit number is typed; false at the end of input or on text
// that is not a number, which ends the dialogue.
bool ask(dsp::console_reader& input, const char* prompt, const char* refusal,
         std::int16_t& value) {
  for (;;) {
    std::fputs(prompt, stdout);
    const dsp::answer<std::int16_t> typed = input.read_int16();
    if (typed.status == dsp::read_status::no_number) return false;
    if (typed.status == dsp::read_status::number) {
      value = typed.value;
      return true;
    }
    std::fputs(refusal, stdout);
  }
}

constexpr const char* range_refusal = "\n  Enter a number from -32768 to 32767.\n";

}  // namespace

int main() {
  using namespace pitch_bench;
  static float tone[largest_size];
  static float window[largest_size];
  static float re[largest_size];
  static float im[largest_size];
  synthesise_tone(tone);

  dsp::console_reader input(stdin);
  std::int16_t n = 1;
  std::int16_t repeats = 0;
  // Reported as they are if the first pass runs no estimate.
  float peak_power = 0.0f;
  float pitch = 0.0f;
  float mistuning = 0.0f;

  while (n > 0) {
    for (;;) {
      if (!ask(input, "\n  Enter fft size.  ", range_refusal, n)) return 0;
      if (is_usable_size(n)) break;
      std::fputs("\n  Size must be a power of two up to 2048.\n", stdout);
    }
    fill_window(n, window);
    if (!ask(input, "  Enter num ccor & est its.  ", range_refusal, repeats)) return 0;
    for (int k = 0; k < repeats; ++k) {
      dsp::spectral_correlation(n, tone, window, re, im);
      dsp::estimate_pitch(n, re, im, sample_rate, &peak_power, &pitch, &mistuning);
    }
    std::fputs("  Done.", stdout);
    std::printf("\n  Pitch %4.4f, mistun %4.4f", double{pitch}, double{mistuning});
    if (!ask(input, "\n  Enter 0 to stop.", range_refusal, n)) return 0;
  }
  return 0;
}
