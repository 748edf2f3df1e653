// The block kernels of the band filter against one fir_step per sample.
#include <pitchshift/detail/fir_block.h>

#include <gtest/gtest.h>

#include <array>
#if defined(__x86_64__)
#include <xmmintrin.h>
#endif
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <pitchshift/band_filter.h>
#include <pitchshift/detail/kernel_selection.h>

#include "kernel_exactness.h"

namespace {

using kernel_exactness::kind_name;
using kernel_exactness::note_when_avx2_is_missing;
using kernel_exactness::value_kind;

using kernel = void (*)(const float*, float*, int, const float*, float*);

using named_kernel = kernel_exactness::named_kernel<kernel>;

std::vector<named_kernel> kernels_on_this_cpu() {
  return kernel_exactness::kernels_of_every_level(pitchshift::fir_block,
                                                  &pitchshift::detail::kernel_table::fir_block);
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Runs a signal through a kernel and through the reference in blocks of
// the given length and compares every output and the final delay line.
void expect_same_as_reference(const named_kernel& k, const float* taps,
                              const std::vector<float>& signal, int block) {
  std::array<float, pitchshift::band_taps - 1> state{}, reference_state{};
  std::vector<float> out(signal.size()), reference(signal.size());
  for (std::size_t start = 0; start < signal.size(); start += block) {
    const int m = static_cast<int>(std::min<std::size_t>(block, signal.size() - start));
    k.run(taps, state.data(), m, signal.data() + start, out.data() + start);
    pitchshift::fir_block_reference(taps, reference_state.data(), m, signal.data() + start,
                                    reference.data() + start);
  }
  ASSERT_TRUE(same_bits(out, reference)) << k.name << ", blocks of " << block;
  ASSERT_EQ(std::memcmp(state.data(), reference_state.data(), sizeof state), 0) << k.name;
}

TEST(FirBlockKernels, InexactHalfwaySumFallsBackToExtended) {
  // Output 0 is 1 * (1 + 2^-11) + t * x with t * x = 2^-24 + 2^-60 exactly:
  // the double sum rounds onto the halfway point 1 + 2^-11 + 2^-24, the
  // extended one keeps the 2^-60 and rounds up.
  std::array<float, pitchshift::band_taps> taps{};
  taps[0] = 1.0f;
  taps[1] = 0x1p-10f * (1.0f + 0x1p-12f);
  std::vector<float> signal(60, 0.0f);
  signal[20] = 1.0f + 0x1p-11f;
  signal[21] = 0x1p-14f * (1.0f - 0x1p-12f + 0x1p-24f);
  const double plain = static_cast<double>(signal[20]) + static_cast<double>(taps[1]) * signal[21];
  ASSERT_EQ(plain, 1.0 + 0x1p-11 + 0x1p-24);  // halfway, so the double path alone would fail

  std::vector<float> reference(signal.size());
  std::array<float, pitchshift::band_taps - 1> state{};
  pitchshift::fir_block_reference(taps.data(), state.data(), 60, signal.data(), reference.data());
  // Output n reads inputs n - 20 .. n, so taps[0] meets signal[20] at n = 40.
  ASSERT_EQ(reference[40], 1.0f + 0x1p-11f + 0x1p-23f);
  for (const named_kernel& k : kernels_on_this_cpu()) {
    for (const int block : {60, 7, 1}) expect_same_as_reference(k, taps.data(), signal, block);
  }
  note_when_avx2_is_missing();
}

// A constructed block whose output `checked` is `expected`, and which
// the AVX2 kernel gets right only by one particular step of its own: the
// rounding of exact halfway values to even, or the range test of its
// inputs (in the vector part of that test or in its scalar tail).
struct constructed_case {
  const char* name;
  std::vector<std::pair<int, float>> taps;    // (index, value); the others 0
  std::vector<std::pair<int, float>> inputs;  // (index, value); the others 0
  int length;
  int block;
  int checked;
  float expected;
};

void PrintTo(const constructed_case& c, std::ostream* os) { *os << c.name; }

// t * x = 2^-150 + 2^-179, which rounds to the float 2^-149 directly but
// to 2^-150 at 24 bits and then, halfway, to zero: a subnormal input, so
// outside the range where double lanes are exact.
constexpr float subnormal_tap = 3033169 * 0x1p-30f;
constexpr float subnormal_input = 177 * 0x1p-149f;

const constructed_case constructed_cases[] = {
    // 1 + 2^-24 is exactly halfway; ties to even keep 1, away would give
    // 1 + 2^-23.
    {"exact_halfway_sum_rounds_to_even",
     {{0, 1.0f}, {1, 0x1p-10f}},
     {{20, 1.0f}, {21, 0x1p-14f}},
     60,
     60,
     40,
     1.0f},
    {"exact_halfway_negative_sum_rounds_to_even",
     {{0, 1.0f}, {1, 0x1p-10f}},
     {{20, -1.0f}, {21, -0x1p-14f}},
     60,
     20,  // output 40 opens a block: in the lanes
     40,
     -1.0f},
    // The first product 2^-1 (1 + 2^-11 + 2^-24) is exactly halfway too.
    {"exact_halfway_first_product_rounds_to_even",
     {{0, 0.5f * (1.0f + 0x1p-12f)}},
     {{20, 1.0f + 0x1p-12f}},
     60,
     60,
     40,
     0.5f * (1.0f + 0x1p-11f)},
    {"subnormal_input_in_the_vector_range_test",
     {{20, subnormal_tap}},
     {{30, subnormal_input}},
     1000,
     1000,
     30,
     0x1p-149f},
    // The product -1 x 0 opens the sum as -0; the zero taps after it add
    // +0 and make it +0 (a kernel that leaves zero taps out must not keep
    // the -0). The outputs before input 30 reaches the tap are such zeros.
    {"negative_zero_product_among_zero_taps", {{0, -1.0f}}, {{30, 0.5f}}, 60, 60, 10, 0.0f},
    // With blocks of 1000, the range test's last four inputs are the
    // block's last four.
    {"subnormal_input_in_the_scalar_range_test",
     {{20, subnormal_tap}},
     {{997, subnormal_input}},
     1000,
     1000,
     997,
     0x1p-149f},
};

class FirBlockConstructedCase : public testing::TestWithParam<constructed_case> {};

TEST_P(FirBlockConstructedCase, MatchesReference) {
  const constructed_case& c = GetParam();
  std::array<float, pitchshift::band_taps> taps{};
  for (const auto& [k, t] : c.taps) taps[k] = t;
  std::vector<float> signal(c.length, 0.0f);
  for (const auto& [i, x] : c.inputs) signal[i] = x;

  std::vector<float> reference(signal.size());
  std::array<float, pitchshift::band_taps - 1> state{};
  pitchshift::fir_block_reference(taps.data(), state.data(), c.length, signal.data(),
                                  reference.data());
  ASSERT_EQ(reference[c.checked], c.expected);  // the case is what it claims to be
  for (const named_kernel& k : kernels_on_this_cpu()) {
    expect_same_as_reference(k, taps.data(), signal, c.block);
  }
  note_when_avx2_is_missing();
}

INSTANTIATE_TEST_SUITE_P(FirBlockKernels, FirBlockConstructedCase,
                         testing::ValuesIn(constructed_cases),
                         [](const testing::TestParamInfo<constructed_case>& info) {
                           return std::string(info.param.name);
                         });

TEST(FirBlockKernels, MatchReferenceOnEveryKindOfValue) {
  const std::size_t samples = kernel_exactness::exhaustive() ? 20'000'000 : 200'000;
  std::mt19937_64 random(2024);
  for (const value_kind kind : {value_kind::audio, value_kind::wild_bits, value_kind::subnormal,
                                value_kind::small_integer, value_kind::few_bits}) {
    std::vector<float> signal(samples);
    for (float& x : signal) x = kernel_exactness::draw(random, kind);
    for (const pitchshift::band_record& record : pitchshift::filter_bank) {
      for (const named_kernel& k : kernels_on_this_cpu()) {
        expect_same_as_reference(k, record.taps.data(), signal, 1000);
      }
    }
  }
  note_when_avx2_is_missing();
}

TEST(FirBlockKernels, AnySplitIntoBlocksGivesTheSameOutput) {
  std::mt19937_64 random(7);
  std::vector<float> signal(5000);
  for (float& x : signal) x = kernel_exactness::draw(random, value_kind::audio);
  const float* taps = pitchshift::filter_bank[2].taps.data();
  for (const named_kernel& k : kernels_on_this_cpu()) {
    for (const int block : {1, 3, 19, 20, 21, 23, 64, 1023, 1024, 1025, 5000}) {
      expect_same_as_reference(k, taps, signal, block);
    }
  }
  note_when_avx2_is_missing();
}

TEST(FirBlockKernels, InPlaceBlockReadsEachInputBeforeOverwritingIt) {
  std::mt19937_64 random(99);
  std::vector<float> signal(3000);
  for (float& x : signal) x = kernel_exactness::draw(random, value_kind::audio);
  const float* taps = pitchshift::filter_bank[4].taps.data();
  std::vector<float> reference(signal.size());
  std::array<float, pitchshift::band_taps - 1> reference_state{};
  pitchshift::fir_block_reference(taps, reference_state.data(), 3000, signal.data(),
                                  reference.data());
  for (const named_kernel& k : kernels_on_this_cpu()) {
    std::vector<float> buffer = signal;
    std::array<float, pitchshift::band_taps - 1> state{};
    k.run(taps, state.data(), 3000, buffer.data(), buffer.data());
    EXPECT_TRUE(same_bits(buffer, reference)) << k.name;
  }
  note_when_avx2_is_missing();
}

}  // namespace

TEST(FirBlockKernels, TapsOutsideTheKernelsRangeTakeTheReference) {
  // Taps near 2^-100 lie outside the range the AVX2 kernel's proof covers;
  // the kernel hands such taps to the reference.
  std::array<float, pitchshift::band_taps> taps{};
  taps[0] = 0x1p-100f;
  taps[1] = 0x1p-100f;
  ASSERT_FALSE(pitchshift::taps_suit_avx2_kernel(taps.data()));
  ASSERT_TRUE(pitchshift::taps_suit_avx2_kernel(pitchshift::filter_bank[0].taps.data()));
  std::mt19937_64 random(5);
  std::vector<float> signal(4000);
  for (float& x : signal) x = kernel_exactness::draw(random, value_kind::audio);
  for (const named_kernel& k : kernels_on_this_cpu()) {
    expect_same_as_reference(k, taps.data(), signal, 1000);
  }
  note_when_avx2_is_missing();
}

TEST(FirBlockKernels, ChangedSseRoundingTakesTheReference) {
  // With the SSE unit rounding toward zero, double lanes would give other
  // floats; the kernel must still give what the reference gives (the
  // compiler may evaluate parts of the reference in SSE registers too, so
  // both run in the same mode).
  std::mt19937_64 random(6);
  std::vector<float> signal(4000);
  for (float& x : signal) x = kernel_exactness::draw(random, value_kind::audio);
  const float* taps = pitchshift::filter_bank[3].taps.data();
  for (const named_kernel& k : kernels_on_this_cpu()) {
    std::vector<float> got(signal.size()), want(signal.size());
    std::array<float, pitchshift::band_taps - 1> state{}, want_state{};
#if defined(__x86_64__)
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(saved | 0x6000u);  // round toward zero
#endif
    k.run(taps, state.data(), 4000, signal.data(), got.data());
    pitchshift::fir_block_reference(taps, want_state.data(), 4000, signal.data(), want.data());
#if defined(__x86_64__)
    _mm_setcsr(saved);
#endif
    EXPECT_TRUE(same_bits(got, want)) << k.name;
  }
  note_when_avx2_is_missing();
}
