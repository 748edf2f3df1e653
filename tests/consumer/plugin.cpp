// A shared library of the consumer's own, as an audio plugin would be,
// with the installed static library linked into it.
#include <pitchshift/frequency_shifter.h>

#include <span>

extern "C" __attribute__((visibility("default"))) float consumer_plugin_shift(const float* in,
                                                                              float* out,
                                                                              int count) {
  pitchshift::frequency_shifter shifter{0.01f};
  shifter.process(std::span<const float>(in, static_cast<std::size_t>(count)),
                  std::span<float>(out, static_cast<std::size_t>(count)));
  return out[count - 1];
}
