/*
 * Gives the mixer one entry point that picks its kernel by CPU; the portable one also defines the
 * result.
 */
#include "shift_bench/mix_block.h"

#include "dsp/extended.h"

namespace dsp {

void mix_block_reference(const float* a, const float* c, const float* b, const float* s, int count,
                         float* out) {
  for (int i = 0; i < count; ++i) out[i] = store(ext(a[i]) * ext(c[i]) - ext(b[i]) * ext(s[i]));
}

void mix_block(const float* a, const float* c, const float* b, const float* s, int count,
               float* out) {
  using kernel = void (*)(const float*, const float*, const float*, const float*, int, float*);
  // Initialised on the first call only, so the CPU is queried once and later calls just jump
  // through the pointer.
  static const kernel chosen = [] {
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2")) return static_cast<kernel>(mix_block_avx2);
#endif
    return static_cast<kernel>(mix_block_reference);
  }();
  chosen(a, c, b, s, count, out);
}

}  // namespace dsp
