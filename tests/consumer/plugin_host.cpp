// Loads nothing by hand: linked against the consumer's shared library, it
// calls the library's shifter through it and compares with the object
// called directly. Exit status 0 when both give the same samples.
#include <pitchshift/frequency_shifter.h>

#include <cstdio>
#include <vector>

extern "C" float consumer_plugin_shift(const float* in, float* out, int count);

int main() {
  std::vector<float> x(200), through_plugin(200), direct(200);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(i % 40) / 40.0f - 0.5f;
  consumer_plugin_shift(x.data(), through_plugin.data(), 200);
  pitchshift::frequency_shifter shifter{0.01f};
  shifter.process(x, direct);
  const bool same = through_plugin == direct && direct[100] != 0.0f;
  std::printf("shared library %s\n", same ? "ok" : "wrong");
  return same ? 0 : 1;
}
