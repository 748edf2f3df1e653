// The shifter's mixer kernels against the extended-precision definition.
#include "shift_bench/mix_block.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "kernel_exactness.h"

namespace {

using kernel_exactness::value_kind;

using kernel = void (*)(const float*, const float*, const float*, const float*, int, float*);

struct named_kernel {
  const char* name;
  kernel run;
};

// The dispatched form is listed unconditionally, so a comparison over this list has at least one
// kernel to run.
std::vector<named_kernel> kernels_on_this_cpu() {
  std::vector<named_kernel> kernels{{"dispatched", dsp::mix_block}};
  if (kernel_exactness::cpu_has_avx2()) kernels.push_back({"avx2", dsp::mix_block_avx2});
  return kernels;
}

// The four vectors must have equal length, since a's size alone sets the count for every pointer.
void expect_same_as_reference(const std::vector<float>& a, const std::vector<float>& c,
                              const std::vector<float>& b, const std::vector<float>& s) {
  const int count = static_cast<int>(a.size());
  std::vector<float> reference(count);
  dsp::mix_block_reference(a.data(), c.data(), b.data(), s.data(), count, reference.data());
  for (const named_kernel& k : kernels_on_this_cpu()) {
    std::vector<float> out(count);
    k.run(a.data(), c.data(), b.data(), s.data(), count, out.data());
    // Comparing bytes tells -0 from +0 and lets equal NaN patterns match, which == would not. A
    // failure leaves only this helper, so the calling test carries on.
    ASSERT_EQ(std::memcmp(out.data(), reference.data(), count * sizeof(float)), 0) << k.name;
  }
}

TEST(MixBlockKernels, InexactHalfwayDifferenceFallsBackToExtended) {
  // (1 + 2^-12)^2 - (-2^-30)(2^-30) = 1 + 2^-11 + 2^-24 + 2^-60: the double
  // difference rounds onto the halfway point, the extended one rounds up.
  const float near_one = 1.0f + 0x1p-12f;
  std::vector<float> a(7, near_one), c(7, near_one), b(7, -0x1p-30f), s(7, 0x1p-30f);
  std::vector<float> reference(7);
  dsp::mix_block_reference(a.data(), c.data(), b.data(), s.data(), 7, reference.data());
  // Checks the reference itself first: rounding the double's exact tie to even would give 1 +
  // 2^-11 instead.
  ASSERT_EQ(reference[0], 1.0f + 0x1p-11f + 0x1p-23f);
  expect_same_as_reference(a, c, b, s);
}

TEST(MixBlockKernels, MatchReferenceOnEveryKindOfValue) {
  // Over the five kinds this makes 125 million elements in the full run, 1.25 million otherwise.
  const int count = kernel_exactness::exhaustive() ? 25'000'000 : 250'000;
  std::mt19937_64 random(77);
  for (const value_kind kind : {value_kind::audio, value_kind::wild_bits, value_kind::subnormal,
                                value_kind::small_integer, value_kind::few_bits}) {
    std::vector<float> a(count), c(count), b(count), s(count);
    for (int i = 0; i < count; ++i) {
      a[i] = kernel_exactness::draw(random, kind);
      b[i] = kernel_exactness::draw(random, kind);
      // c stays within -1 .. 1 for every kind, so a finite a times c cannot overflow, while b
      // times s still can with wild bits.
      c[i] = kernel_exactness::draw(random, value_kind::audio);
      s[i] = kernel_exactness::draw(random, kind);
    }
    expect_same_as_reference(a, c, b, s);
  }
}

}  // namespace
