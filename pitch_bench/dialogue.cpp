#include "pitch_bench/dialogue.h"

#include <algorithm>

#include <console/console_input.h>
#include <pitchshift/pitch_estimator.h>
#include <pitchshift/spectral_correlation.h>
#include <pitchshift/transforms.h>
#include "pitch_bench/test_signal.h"

namespace pitch_bench {
namespace {

constexpr const char* range_refusal = "\n  Enter a number from -32768 to 32767.\n";

// Asks until a 16-bit number is typed; false at the end of input or on text
// that is not a number, which ends the dialogue.
bool ask(console::console_reader& input, std::FILE* out, const char* prompt, std::int16_t& value) {
  for (;;) {
    std::fputs(prompt, out);
    const console::answer<std::int16_t> typed = input.read_int16();
    if (typed.status == console::read_status::no_number) return false;
    if (typed.status == console::read_status::number) {
      value = typed.value;
      return true;
    }
    std::fputs(range_refusal, out);
  }
}

}  // namespace

int run_dialogue(std::FILE* in, std::FILE* out, int repeat_limit) {
  static float tone[largest_size];
  static float window[largest_size];
  static float re[largest_size];
  static float im[largest_size];
  synthesise_tone(tone);

  console::console_reader input(in, out);
  std::int16_t n = 1;
  std::int16_t repeats = 0;
  // Reported as they are if the first pass runs no estimate.
  float peak_power = 0.0f;
  float pitch = 0.0f;
  float mistuning = 0.0f;

  while (n > 0) {
    for (;;) {
      if (!ask(input, out, "\n  Enter fft size.  ", n)) return 0;
      if (is_usable_size(n)) break;
      std::fputs("\n  Size must be a power of two up to 2048.\n", out);
    }
    fill_window(n, window);
    if (!ask(input, out, "  Enter num ccor & est its.  ", repeats)) return 0;
    const int runs = std::min<int>(repeats, repeat_limit);
    for (int k = 0; k < runs; ++k) {
      pitchshift::spectral_correlation(n, tone, window, re, im);
      pitchshift::estimate_pitch(n, re, im, sample_rate, &peak_power, &pitch, &mistuning);
    }
    std::fputs("  Done.", out);
    std::fprintf(out, "\n  Pitch %4.4f, mistun %4.4f", double{pitch}, double{mistuning});
    if (!ask(input, out, "\n  Enter 0 to stop.", n)) return 0;
  }
  return 0;
}

}  // namespace pitch_bench
