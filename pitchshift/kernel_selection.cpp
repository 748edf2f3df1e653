#include <pitchshift/kernel_selection.h>

#include <cstdlib>
#include <cstring>

namespace pitchshift {

bool avx2_kernels_available() {
#if PITCHSHIFT_HAVE_AVX2_KERNELS && defined(__x86_64__)
  // The transform kernels use the fused multiply-add that comes with AVX2.
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
  return false;
#endif
}

bool avx2_kernels_selected() {
  static const bool selected = [] {
    const char* setting = std::getenv("PITCHSHIFT_KERNELS");
    const bool portable = setting != nullptr && std::strcmp(setting, "portable") == 0;
    return !portable && avx2_kernels_available();
  }();
  return selected;
}

const char* selected_kernel_level() { return avx2_kernels_selected() ? "avx2" : "portable"; }

}  // namespace pitchshift
