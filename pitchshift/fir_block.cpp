#include <pitchshift/fir_block.h>

#include <algorithm>

#include <pitchshift/band_filter.h>

namespace pitchshift {
namespace {

using fir_block_kernel = void (*)(const float*, float*, int, const float*, float*);

fir_block_kernel select_kernel() {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx2")) return fir_block_avx2;
#endif
  return fir_block_reference;
}

}  // namespace

float fir_output_reference(const float* taps, const float* window) {
  // fir_step on a copy of the window's delay line: the sum has one definition.
  float delay_line[band_taps - 1];
  std::copy_n(window, band_taps - 1, delay_line);
  return fir_step(window[band_taps - 1], taps, band_taps, delay_line);
}

void fir_block_reference(const float* taps, float* state, int count, const float* in, float* out) {
  for (int i = 0; i < count; ++i) out[i] = fir_step(in[i], taps, band_taps, state);
}

void fir_block(const float* taps, float* state, int count, const float* in, float* out) {
  static const fir_block_kernel kernel = select_kernel();
  kernel(taps, state, count, in, out);
}

}  // namespace pitchshift
