// The block kernels of the Hilbert transformer and of the phasor against
// their extended-precision references, bit for bit: random values
// of every kind, constructed cases for each fallback, blocks of many sizes.
#include <pitchshift/detail/shifter_kernels.h>

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <pitchshift/detail/kernel_selection.h>
#include <pitchshift/extended.h>
#include <pitchshift/hilbert_transformer.h>

#include "kernel_exactness.h"

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace {

using kernel_exactness::kind_name;
using kernel_exactness::note_when_avx2_is_missing;
using kernel_exactness::value_kind;

template <typename Kernel>
using named = kernel_exactness::named_kernel<Kernel>;

using hilbert_kernel = void (*)(const float*, const float*, int, float*);
using phasor_kernel = void (*)(int, const float*, const float*, float*, float*, int, float*,
                               float*);
using mix_kernel = void (*)(int, int, const float* const*, const float* const*, const float*,
                            const float*, int, float* const*);
using kernel_exactness::kernels_of_every_level;
using pitchshift::detail::kernel_table;

std::vector<named<hilbert_kernel>> hilbert_kernels() {
  return kernels_of_every_level(pitchshift::hilbert_outputs, &kernel_table::hilbert_outputs);
}

std::vector<named<phasor_kernel>> phasor_kernels() {
  return kernels_of_every_level(pitchshift::phasor_lanes, &kernel_table::phasor_lanes);
}

std::vector<named<mix_kernel>> mix_kernels() {
  return kernels_of_every_level(pitchshift::mix_lanes, &kernel_table::mix_lanes);
}

std::uint32_t bits_of(float v) { return std::bit_cast<std::uint32_t>(v); }

// Index of the first element whose bits differ, or -1.
long first_difference(const float* a, const float* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (bits_of(a[i]) != bits_of(b[i])) return static_cast<long>(i);
  }
  return -1;
}

constexpr value_kind every_kind[] = {value_kind::audio, value_kind::wild_bits,
                                     value_kind::subnormal, value_kind::small_integer,
                                     value_kind::few_bits};

// A value of the kind, with signalling NaNs made quiet: for those the
// reference's own bits depend on the compiler's choice of x87 instructions
// (an operand taken from memory stays signalling, so the other NaN wins),
// which the language leaves open.
float draw_quiet(std::mt19937_64& random, value_kind kind) {
  const float x = kernel_exactness::draw(random, kind);
  return std::isnan(x) ? std::bit_cast<float>(bits_of(x) | 0x00400000u) : x;
}

std::size_t samples_per_kind(std::size_t bounded, std::size_t full) {
  return kernel_exactness::exhaustive() ? full : bounded;
}

// ---- Hilbert transformer -----------------------------------------------

constexpr int kept = pitchshift::hilbert_span;

// Compares every kernel with the reference on count outputs of history.
void expect_hilbert_matches(const float* taps, const std::vector<float>& history, int count,
                            const std::string& what) {
  std::vector<float> want(static_cast<std::size_t>(count) + 1, -7.0f);
  pitchshift::hilbert_outputs_reference(taps, history.data(), count, want.data());
  for (const auto& k : hilbert_kernels()) {
    std::vector<float> got(want.size(), -7.0f);
    k.run(taps, history.data(), count, got.data());
    const long at = first_difference(got.data(), want.data(), got.size());
    ASSERT_EQ(at, -1) << k.name << ", " << what << ", count " << count << ": output " << at
                      << " is " << got[static_cast<std::size_t>(at)] << ", reference "
                      << want[static_cast<std::size_t>(at)];
  }
}

class HilbertKernel : public testing::TestWithParam<value_kind> {};

TEST_P(HilbertKernel, MatchesReferenceOnRandomValues) {
  const std::size_t outputs = samples_per_kind(400'000, 20'000'000);
  constexpr int block = 1000;
  std::mt19937_64 random(11 + static_cast<unsigned>(GetParam()));
  std::vector<float> history(kept + block);
  const float* taps = pitchshift::hilbert_taps.data();
  for (std::size_t done = 0; done < outputs; done += block) {
    for (float& x : history) x = draw_quiet(random, GetParam());
    expect_hilbert_matches(taps, history, block, kind_name(GetParam()));
  }
  note_when_avx2_is_missing();
}

TEST_P(HilbertKernel, MatchesReferenceWithRandomTaps) {
  // Taps of the same kind as the data: the certification holds for any.
  const std::size_t outputs = samples_per_kind(100'000, 4'000'000);
  constexpr int block = 500;
  std::mt19937_64 random(23 + static_cast<unsigned>(GetParam()));
  std::vector<float> history(kept + block);
  std::array<float, 8> taps{};
  for (std::size_t done = 0; done < outputs; done += block) {
    for (float& t : taps) t = draw_quiet(random, GetParam());
    for (float& x : history) x = draw_quiet(random, GetParam());
    expect_hilbert_matches(taps.data(), history, block, kind_name(GetParam()));
  }
  note_when_avx2_is_missing();
}

INSTANTIATE_TEST_SUITE_P(Kinds, HilbertKernel, testing::ValuesIn(every_kind),
                         kernel_exactness::kind_test_name);

TEST(HilbertKernelBlocks, EveryBlockLengthMatches) {
  std::mt19937_64 random(5);
  for (const int count :
       {0, 1, 2, 3, 4, 5, 7, 15, 16, 17, 19, 31, 63, 100, 511, 512, 513, 1000, 1023, 1024}) {
    std::vector<float> history(static_cast<std::size_t>(kept + count));
    for (float& x : history) x = draw_quiet(random, value_kind::audio);
    expect_hilbert_matches(pitchshift::hilbert_taps.data(), history, count, "audio");
  }
  note_when_avx2_is_missing();
}

// Samples of 16-bit audio, k / 32768, alone, scaled, and next to samples
// off that grid; and silence.
struct grid_case {
  const char* name;
  float scale;        // of the 16-bit samples
  int off_grid_from;  // first of the audio-like values, or -1
};

void PrintTo(const grid_case& c, std::ostream* os) { *os << c.name; }

class HilbertKernelGrid : public testing::TestWithParam<grid_case> {};

TEST_P(HilbertKernelGrid, MatchesReference) {
  const grid_case& c = GetParam();
  const std::size_t outputs = samples_per_kind(200'000, 10'000'000);
  constexpr int block = 1000;
  std::mt19937_64 random(61);
  std::vector<float> history(kept + block);
  for (std::size_t done = 0; done < outputs; done += block) {
    for (std::size_t i = 0; i < history.size(); ++i) {
      const auto k = static_cast<int>(random() % 65536) - 32768;
      history[i] = c.off_grid_from >= 0 && static_cast<int>(i) >= c.off_grid_from
                       ? draw_quiet(random, value_kind::audio)
                       : static_cast<float>(k) / 32768.0f * c.scale;
    }
    expect_hilbert_matches(pitchshift::hilbert_taps.data(), history, block, c.name);
  }
  note_when_avx2_is_missing();
}

INSTANTIATE_TEST_SUITE_P(Samples, HilbertKernelGrid,
                         testing::Values(grid_case{"16-bit samples", 1.0f, -1},
                                         grid_case{"scaled by 2^-20", 0x1p-20f, -1},
                                         grid_case{"scaled by 2^4", 16.0f, -1},
                                         grid_case{"silence", 0.0f, -1},
                                         grid_case{"audio after 500 samples", 1.0f, 500},
                                         grid_case{"audio in the last sample", 1.0f, kept + 999}),
                         [](const testing::TestParamInfo<grid_case>& info) {
                           std::string name = info.param.name;
                           for (char& ch : name)
                             ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return name;
                         });

// Taps and a window under which the double evaluation of one output meets
// a float halfway point that the extended one passes: tap pair 0 (distance
// 1) weighs 1, tap pair 1 (distance 3) 2^-10 (1 + 2^-12). With 1 + 2^-11
// at distance +1 and 2^-14 (1 - 2^-12 + 2^-24) at distance +3, the second
// step adds 2^-24 + 2^-60 to 1 + 2^-11: double rounds that onto the halfway
// point 1 + 2^-11 + 2^-24 (and then to the even float 1 + 2^-11), the
// extended format keeps the 2^-60 and rounds up.
struct halfway_case {
  std::array<float, 8> taps{};
  float near_value = 1.0f + 0x1p-11f;
  float far_value = 0x1p-14f * (1.0f - 0x1p-12f + 0x1p-24f);
  halfway_case() {
    taps[7] = 1.0f;
    taps[6] = 0x1p-10f * (1.0f + 0x1p-12f);
  }
};

TEST(HilbertKernelFallback, HalfwayInDoubleIsRecomputedInExtended) {
  const halfway_case c;
  ASSERT_EQ(static_cast<double>(c.near_value) +
                static_cast<double>(c.far_value) * static_cast<double>(c.taps[6]),
            1.0 + 0x1p-11 + 0x1p-24);
  // Outputs 0 .. 63; the case sits at output 21 (inside a vector group) and
  // at output 62 (in the scalar tail).
  std::vector<float> history(kept + 64, 0.0f);
  for (const int output : {21, 62}) {
    const int centre = output + 15;
    history[static_cast<std::size_t>(centre + 1)] = c.near_value;
    history[static_cast<std::size_t>(centre + 3)] = c.far_value;
  }
  std::vector<float> want(64);
  pitchshift::hilbert_outputs_reference(c.taps.data(), history.data(), 64, want.data());
  ASSERT_EQ(bits_of(want[21]), bits_of(1.0f + 0x1p-11f + 0x1p-23f));
  expect_hilbert_matches(c.taps.data(), history, 64, "halfway case");
  note_when_avx2_is_missing();
}

// One value off the grid of an otherwise 16-bit block, where the double
// evaluation meets a halfway point: the block must take the certified path.
// Each case puts 1 + 2^-11 at distance +1 of one output (tap pair 0, tap 1)
// and a second value at another distance whose product with its tap is
// 2^-24 + 2^-60 (2^36 + 1 = 4097 x 16773121).
struct off_grid_case {
  const char* name;
  int output;    // whose sum meets the halfway point
  int distance;  // of the second value, odd
  float value;   // the second value
  float tap;     // its tap
};

void PrintTo(const off_grid_case& c, std::ostream* os) { *os << c.name; }

const off_grid_case off_grid_cases[] = {
    // 2^-6 (1 + 2^-12) lies on the block's grid (2^-18); the tap does not.
    {"tap off the grid", 300, 3, 0x1p-6f * (1.0f + 0x1p-12f), 16773121.0f * 0x1p-42f},
    {"input off the grid mid-block", 300, 3, 0x1p-14f * (1.0f - 0x1p-12f + 0x1p-24f),
     0x1p-10f * (1.0f + 0x1p-12f)},
    // Output 999 reads history[1025] at distance +11: in the second pass over
    // the block, the last values are checked one at a time.
    {"input off the grid in the last values", 999, 11, 0x1p-14f * (1.0f - 0x1p-12f + 0x1p-24f),
     0x1p-10f * (1.0f + 0x1p-12f)},
};

class HilbertKernelOffGrid : public testing::TestWithParam<off_grid_case> {};

TEST_P(HilbertKernelOffGrid, TakesTheCertifiedPath) {
  const off_grid_case& c = GetParam();
  std::array<float, 8> taps{};
  taps[7] = 1.0f;
  taps[7 - (c.distance - 1) / 2] = c.tap;
  std::mt19937_64 random(71);
  std::vector<float> history(kept + 1000);
  for (float& x : history)
    x = static_cast<float>(static_cast<int>(random() % 65536) - 32768) / 32768.0f;
  const auto centre = static_cast<std::size_t>(c.output + 15);
  history[centre + 1] = 1.0f + 0x1p-11f;
  history[centre + static_cast<std::size_t>(c.distance)] = c.value;
  // The partners of the two values, and the rest of the output's window,
  // are zero, so the sum is exactly (1 + 2^-11) + value tap.
  for (int d = 1; d <= 15; d += 2) history[centre - static_cast<std::size_t>(d)] = 0.0f;
  for (int d = 3; d <= 15; d += 2) {
    if (d != c.distance) history[centre + static_cast<std::size_t>(d)] = 0.0f;
  }
  ASSERT_EQ(static_cast<double>(c.value) * static_cast<double>(c.tap), 0x1p-24 + 0x1p-60);
  std::vector<float> want(1000);
  pitchshift::hilbert_outputs_reference(taps.data(), history.data(), 1000, want.data());
  ASSERT_EQ(bits_of(want[static_cast<std::size_t>(c.output)]), bits_of(1.0f + 0x1p-11f + 0x1p-23f));
  expect_hilbert_matches(taps.data(), history, 1000, c.name);
  note_when_avx2_is_missing();
}

INSTANTIATE_TEST_SUITE_P(Cases, HilbertKernelOffGrid, testing::ValuesIn(off_grid_cases),
                         [](const testing::TestParamInfo<off_grid_case>& info) {
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           }
                           return name;
                         });

// Two NaNs meet in a difference: the extended format keeps the one with the
// larger significand, double lanes the first operand. The kernels must hand
// such outputs to the reference.
TEST(HilbertKernelFallback, NaNPayloadsFollowTheExtendedFormat) {
  const float small_payload = std::bit_cast<float>(0x7FC00001u);
  const float large_payload = std::bit_cast<float>(0x7FC00F00u);
  // Around the NaNs: values on a coarse grid, and zeros, where a block of
  // NaNs and zeros must not pass for silence.
  for (const float background : {0.5f, 0.0f}) {
    std::vector<float> history(kept + 40, background);
    history[21 + 15 + 1] = small_payload;  // output 21: later sample of pair 0
    history[21 + 15 - 1] = large_payload;  // earlier sample of pair 0
    std::vector<float> want(40);
    pitchshift::hilbert_outputs_reference(pitchshift::hilbert_taps.data(), history.data(), 40,
                                          want.data());
    ASSERT_TRUE(std::isnan(want[21]));
    expect_hilbert_matches(pitchshift::hilbert_taps.data(), history, 40,
                           background == 0.0f ? "two NaNs among zeros" : "two NaNs");
  }
  note_when_avx2_is_missing();
}

// Whatever NaNs come in (quiet or signalling, either sign, any payload, one
// or several in an output's window), every NaN output is 0x7FC00000, from
// the reference, every kernel and the transformer object alike.
TEST(HilbertNaN, EveryNaNOutputIsTheOneQuietNaN) {
  const std::uint32_t nans[] = {0x7FC00000u, 0xFFC00000u, 0x7FC00F00u, 0xFFC00001u,
                                0x7F800001u, 0xFF8FFFFFu, 0x7FBFFFFFu, 0x7FFFFFFFu};
  std::mt19937_64 random(41);
  for (int round = 0; round < 300; ++round) {
    std::vector<float> history(kept + 64);
    for (float& x : history) x = kernel_exactness::draw(random, value_kind::audio);
    const int count = 1 + static_cast<int>(random() % 4);
    for (int k = 0; k < count; ++k) {
      history[random() % history.size()] = std::bit_cast<float>(nans[random() % std::size(nans)]);
    }
    std::vector<float> want(64);
    pitchshift::hilbert_outputs_reference(pitchshift::hilbert_taps.data(), history.data(), 64,
                                          want.data());
    bool any_nan = false;
    for (const float y : want) {
      if (std::isnan(y)) {
        any_nan = true;
        ASSERT_EQ(bits_of(y), 0x7FC00000u) << "round " << round;
      }
    }
    if (any_nan) expect_hilbert_matches(pitchshift::hilbert_taps.data(), history, 64, "NaNs in");
    // The object, fed the same stream: its outputs after the 30 kept ones.
    pitchshift::hilbert_transformer transformer;
    std::vector<float> out(history.size());
    transformer.process(history, out);
    for (std::size_t i = kept; i < out.size(); ++i) {
      ASSERT_EQ(bits_of(out[i]), bits_of(want[i - kept])) << "round " << round << ", " << i;
    }
  }
  note_when_avx2_is_missing();
}

// Runs the kernel call with the SSE unit flushing subnormals to zero (results
// and inputs), as audio programs often set it; the mode is restored after.
// Returns false where there is no such mode to set.
template <typename Call>
bool with_flush_to_zero(Call call) {
#if defined(__x86_64__)
  const unsigned saved = _mm_getcsr();
  _mm_setcsr(saved | 0x8040u);
  call();
  _mm_setcsr(saved);
  return true;
#else
  call();
  return false;
#endif
}

TEST(HilbertKernelFallback, FlushToZeroModeTakesTheReference) {
  std::mt19937_64 random(13);
  std::vector<float> history(kept + 200);
  for (float& x : history) x = draw_quiet(random, value_kind::subnormal);
  const float* taps = pitchshift::hilbert_taps.data();
  std::vector<float> want(200);
  pitchshift::hilbert_outputs_reference(taps, history.data(), 200, want.data());
  for (const auto& k : hilbert_kernels()) {
    std::vector<float> got(200);
    const bool set = with_flush_to_zero([&] { k.run(taps, history.data(), 200, got.data()); });
    if (!set) GTEST_SKIP() << "no flush-to-zero mode on this CPU";
    ASSERT_EQ(first_difference(got.data(), want.data(), got.size()), -1) << k.name;
  }
  note_when_avx2_is_missing();
}

// ---- Mixer -----------------------------------------------------------------

// The inputs of one mixer call: the two paths of each signal and the
// phasor tables of the signals side by side.
struct mix_inputs {
  int lanes, stride, count;
  std::vector<std::vector<float>> inphase, quadrature;
  std::vector<float> cos_table, sin_table;
  mix_inputs(int lanes_, int count_)
      : lanes(lanes_),
        stride(pitchshift::phasor_stride(lanes_)),
        count(count_),
        inphase(static_cast<std::size_t>(lanes_),
                std::vector<float>(static_cast<std::size_t>(count_))),
        quadrature(inphase),
        cos_table(static_cast<std::size_t>(count_ * stride) + 1),
        sin_table(cos_table.size()) {}
  std::vector<const float*> of(const std::vector<std::vector<float>>& paths) const {
    std::vector<const float*> p;
    for (const auto& path : paths) p.push_back(path.data());
    return p;
  }
};

std::vector<std::vector<float>> mixed(const named<mix_kernel>& k, const mix_inputs& in) {
  std::vector<std::vector<float>> out(
      in.inphase.size(), std::vector<float>(static_cast<std::size_t>(in.count) + 1, -7.0f));
  std::vector<float*> targets;
  for (auto& o : out) targets.push_back(o.data());
  k.run(in.lanes, in.stride, in.of(in.inphase).data(), in.of(in.quadrature).data(),
        in.cos_table.data(), in.sin_table.data(), in.count, targets.data());
  return out;
}

// Every kernel against the reference, into separate buffers and in place
// (out[j] = inphase[j]).
void expect_mix_matches(const mix_inputs& in, const std::string& what) {
  const named<mix_kernel> reference{"reference", pitchshift::mix_lanes_reference};
  const auto want = mixed(reference, in);
  for (const auto& k : mix_kernels()) {
    const auto got = mixed(k, in);
    for (int j = 0; j < in.lanes; ++j) {
      const auto lane = static_cast<std::size_t>(j);
      const long at = first_difference(got[lane].data(), want[lane].data(), want[lane].size());
      ASSERT_EQ(at, -1) << k.name << ", " << what << ", " << in.lanes << " lanes, lane " << j
                        << ": output " << at;
    }
    auto paths = in.inphase;
    std::vector<float*> targets;
    for (auto& p : paths) targets.push_back(p.data());
    k.run(in.lanes, in.stride, in.of(paths).data(), in.of(in.quadrature).data(),
          in.cos_table.data(), in.sin_table.data(), in.count, targets.data());
    for (int j = 0; j < in.lanes; ++j) {
      const auto lane = static_cast<std::size_t>(j);
      const long at = first_difference(paths[lane].data(), want[lane].data(), paths[lane].size());
      ASSERT_EQ(at, -1) << k.name << " in place, " << what << ", lane " << j << ": output " << at;
    }
  }
}

class MixKernel : public testing::TestWithParam<value_kind> {};

TEST_P(MixKernel, MatchesReferenceOnRandomValues) {
  const std::size_t outputs = samples_per_kind(400'000, 40'000'000);
  std::mt19937_64 random(31 + static_cast<unsigned>(GetParam()));
  for (std::size_t done = 0; done < outputs;) {
    const int lanes = 1 + static_cast<int>(random() % 8);
    mix_inputs in(lanes, 1 + static_cast<int>(random() % 300));
    for (auto* paths : {&in.inphase, &in.quadrature}) {
      for (auto& path : *paths) {
        for (float& x : path) x = draw_quiet(random, GetParam());
      }
    }
    for (auto* table : {&in.cos_table, &in.sin_table}) {
      for (float& x : *table) x = draw_quiet(random, GetParam());
    }
    expect_mix_matches(in, kind_name(GetParam()));
    done += static_cast<std::size_t>(lanes * in.count);
  }
  note_when_avx2_is_missing();
}

INSTANTIATE_TEST_SUITE_P(Kinds, MixKernel, testing::ValuesIn(every_kind),
                         kernel_exactness::kind_test_name);

// A phasor of unit length with audio paths, the mixer's use: and one output
// where the double difference rounds onto a float midpoint that the
// extended one passes (1 + 2^-11 plus (2^-24 + 2^-60), the second term the
// product 2^-14 (1 - 2^-12 + 2^-24) times 2^-10 (1 + 2^-12)), one where it
// falls below the normal floats, and infinities and NaNs.
TEST(MixKernelFallback, UncertainOutputsTakeTheReference) {
  std::mt19937_64 random(77);
  for (const int lanes : {8, 6, 1}) {
    mix_inputs in(lanes, 40);
    for (int i = 0; i < 40; ++i) {
      for (int j = 0; j < lanes; ++j) {
        const auto at = static_cast<std::size_t>(i * in.stride + j);
        const double angle = 0.05 * i + j;
        in.inphase[static_cast<std::size_t>(j)][static_cast<std::size_t>(i)] =
            kernel_exactness::draw(random, value_kind::audio);
        in.quadrature[static_cast<std::size_t>(j)][static_cast<std::size_t>(i)] =
            kernel_exactness::draw(random, value_kind::audio);
        in.cos_table[at] = static_cast<float>(std::cos(angle));
        in.sin_table[at] = static_cast<float>(std::sin(angle));
      }
    }
    const auto set = [&](int j, int i, float a, float b, float c, float s) {
      const auto at = static_cast<std::size_t>(i * in.stride + j);
      in.inphase[static_cast<std::size_t>(j)][static_cast<std::size_t>(i)] = a;
      in.quadrature[static_cast<std::size_t>(j)][static_cast<std::size_t>(i)] = b;
      in.cos_table[at] = c;
      in.sin_table[at] = s;
    };
    const int last = lanes - 1;
    set(last, 13, 1.0f + 0x1p-11f, 0x1p-14f * (1.0f - 0x1p-12f + 0x1p-24f), 1.0f,
        -0x1p-10f * (1.0f + 0x1p-12f));
    set(0, 21, 0x1p-100f, 0x1p-100f, 0x1p-30f, 0x1p-30f * (1.0f - 0x1p-20f));
    set(last, 30, std::numeric_limits<float>::infinity(), 1.0f, 0.0f, 0.5f);
    set(0, 31, std::bit_cast<float>(0x7FC00F00u), std::bit_cast<float>(0x7FC00001u), 1.0f, 1.0f);
    const named<mix_kernel> reference{"reference", pitchshift::mix_lanes_reference};
    const auto want = mixed(reference, in);
    ASSERT_EQ(bits_of(want[static_cast<std::size_t>(last)][13]),
              bits_of(1.0f + 0x1p-11f + 0x1p-23f));
    ASSERT_NE(std::fpclassify(want[0][21]), FP_NORMAL);
    expect_mix_matches(in, "uncertain outputs");
    // And in the flush-to-zero mode, where only the reference's rounding is
    // the defined one.
    for (const auto& k : mix_kernels()) {
      std::vector<std::vector<float>> got;
      const bool set_mode = with_flush_to_zero([&] { got = mixed(k, in); });
      if (!set_mode) GTEST_SKIP() << "no flush-to-zero mode on this CPU";
      for (int j = 0; j < lanes; ++j) {
        const auto lane = static_cast<std::size_t>(j);
        ASSERT_EQ(first_difference(got[lane].data(), want[lane].data(), want[lane].size()), -1)
            << k.name << ", " << lanes << " lanes, lane " << j;
      }
    }
  }
  note_when_avx2_is_missing();
}

// ---- Phasor ----------------------------------------------------------------

struct phasor_run {
  std::vector<float> cos_table, sin_table, osc_cos, osc_sin;
};

phasor_run run_phasor(phasor_kernel kernel, int lanes, const std::vector<float>& step_cos,
                      const std::vector<float>& step_sin, const std::vector<float>& start_cos,
                      const std::vector<float>& start_sin, int count) {
  const auto cells = static_cast<std::size_t>(count * pitchshift::phasor_stride(lanes));
  phasor_run r{std::vector<float>(cells, -3.0f), std::vector<float>(cells, -3.0f), start_cos,
               start_sin};
  kernel(lanes, step_cos.data(), step_sin.data(), r.osc_cos.data(), r.osc_sin.data(), count,
         r.cos_table.data(), r.sin_table.data());
  return r;
}

// Row entries beyond the lanes are scratch; only the lanes are compared.
void expect_phasor_matches(int lanes, const std::vector<float>& step_cos,
                           const std::vector<float>& step_sin, const std::vector<float>& start_cos,
                           const std::vector<float>& start_sin, int count,
                           const std::string& what) {
  const phasor_run want = run_phasor(pitchshift::phasor_lanes_reference, lanes, step_cos, step_sin,
                                     start_cos, start_sin, count);
  const int stride = pitchshift::phasor_stride(lanes);
  for (const auto& k : phasor_kernels()) {
    const phasor_run got =
        run_phasor(k.run, lanes, step_cos, step_sin, start_cos, start_sin, count);
    for (int j = 0; j < lanes; ++j) {
      for (int n = 0; n < count; ++n) {
        const auto at = static_cast<std::size_t>(n * stride + j);
        ASSERT_EQ(bits_of(got.cos_table[at]), bits_of(want.cos_table[at]))
            << k.name << ", " << what << ": cos of lane " << j << " at sample " << n;
        ASSERT_EQ(bits_of(got.sin_table[at]), bits_of(want.sin_table[at]))
            << k.name << ", " << what << ": sin of lane " << j << " at sample " << n;
      }
      ASSERT_EQ(bits_of(got.osc_cos[static_cast<std::size_t>(j)]),
                bits_of(want.osc_cos[static_cast<std::size_t>(j)]))
          << k.name << ", " << what << ": final cos of lane " << j;
      ASSERT_EQ(bits_of(got.osc_sin[static_cast<std::size_t>(j)]),
                bits_of(want.osc_sin[static_cast<std::size_t>(j)]))
          << k.name << ", " << what << ": final sin of lane " << j;
    }
  }
}

// Steps as the shifter forms them, from the cosine and sine of an angle.
void draw_rotation(std::mt19937_64& random, float& c, float& s) {
  const float shift = std::uniform_real_distribution<float>(-0.5f, 0.5f)(random);
  const double angle = pitchshift::arg(pitchshift::ext(pitchshift::pi) * pitchshift::ext(2.0) *
                                       pitchshift::ext(shift));
  c = pitchshift::store(std::cos(angle));
  s = pitchshift::store(std::sin(angle));
}

class PhasorKernel : public testing::TestWithParam<value_kind> {};

TEST_P(PhasorKernel, MatchesReferenceInEveryLaneCount) {
  // Audio-like runs turn real rotations from (1, 0); the other kinds turn
  // arbitrary floats, so phasors grow, shrink, overflow and meet NaN.
  const std::size_t steps = samples_per_kind(300'000, 20'000'000);
  std::mt19937_64 random(31 + static_cast<unsigned>(GetParam()));
  std::size_t done = 0;
  for (int round = 0; done < steps; ++round) {
    const int lanes = 1 + round % 12;
    const int count = 1 + static_cast<int>(random() % 700);
    std::vector<float> step_cos(lanes), step_sin(lanes), start_cos(lanes), start_sin(lanes);
    for (int j = 0; j < lanes; ++j) {
      if (GetParam() == value_kind::audio) {
        draw_rotation(random, step_cos[j], step_sin[j]);
        start_cos[j] = 1.0f;
        start_sin[j] = 0.0f;
      } else {
        step_cos[j] = draw_quiet(random, GetParam());
        step_sin[j] = draw_quiet(random, GetParam());
        start_cos[j] = draw_quiet(random, GetParam());
        start_sin[j] = draw_quiet(random, GetParam());
      }
    }
    expect_phasor_matches(
        lanes, step_cos, step_sin, start_cos, start_sin, count,
        std::string(kind_name(GetParam())) + ", " + std::to_string(lanes) + " lanes");
    done += static_cast<std::size_t>(lanes * count);
  }
  note_when_avx2_is_missing();
}

INSTANTIATE_TEST_SUITE_P(Kinds, PhasorKernel, testing::ValuesIn(every_kind),
                         kernel_exactness::kind_test_name);

TEST(PhasorKernelFallback, HalfwayStepIsRecomputedInExtended) {
  // cos' = step_cos cos - step_sin sin = (1 + 2^-11) + 2^-24 + 2^-60 in
  // lane 2 of 6: double lands on the halfway point, the extended format
  // rounds up. The other lanes turn ordinary rotations.
  std::mt19937_64 random(3);
  std::vector<float> step_cos(6), step_sin(6), start_cos(6, 1.0f), start_sin(6, 0.0f);
  for (int j = 0; j < 6; ++j) draw_rotation(random, step_cos[j], step_sin[j]);
  step_cos[2] = 1.0f + 0x1p-11f;
  step_sin[2] = 0x1p-10f * (1.0f + 0x1p-12f);
  start_sin[2] = -0x1p-14f * (1.0f - 0x1p-12f + 0x1p-24f);
  float want_cos = start_cos[2], want_sin = start_sin[2], seen_cos, seen_sin;
  pitchshift::phasor_lanes_reference(1, &step_cos[2], &step_sin[2], &want_cos, &want_sin, 1,
                                     &seen_cos, &seen_sin);
  ASSERT_EQ(bits_of(want_cos), bits_of(1.0f + 0x1p-11f + 0x1p-23f));
  expect_phasor_matches(6, step_cos, step_sin, start_cos, start_sin, 40, "halfway step");
  note_when_avx2_is_missing();
}

TEST(PhasorKernelFallback, NaNStepsFollowTheExtendedFormat) {
  // cos' = NaN cos - NaN sin with two payloads: the extended format keeps
  // the larger significand, double lanes the first operand.
  std::vector<float> step_cos = {std::bit_cast<float>(0x7FC00001u), 0.5f};
  std::vector<float> step_sin = {std::bit_cast<float>(0x7FC00F00u), 0.5f};
  std::vector<float> start_cos = {1.0f, 1.0f}, start_sin = {1.0f, 0.0f};
  expect_phasor_matches(2, step_cos, step_sin, start_cos, start_sin, 10, "NaN steps");
  note_when_avx2_is_missing();
}

TEST(PhasorKernelFallback, FlushToZeroModeTakesTheReference) {
  // Subnormal phasors: a flushing mode would read them, and the subnormal
  // results, as zeros.
  const int lanes = 5, count = 50;
  std::vector<float> step_cos(lanes, 0.75f), step_sin(lanes, 0.5f), start_cos(lanes),
      start_sin(lanes);
  for (int j = 0; j < lanes; ++j) {
    start_cos[j] = std::bit_cast<float>(0x00012345u + static_cast<std::uint32_t>(j));
    start_sin[j] = std::bit_cast<float>(0x00054321u + static_cast<std::uint32_t>(j));
  }
  const phasor_run want = run_phasor(pitchshift::phasor_lanes_reference, lanes, step_cos, step_sin,
                                     start_cos, start_sin, count);
  const int stride = pitchshift::phasor_stride(lanes);
  for (const auto& k : phasor_kernels()) {
    phasor_run got;
    const bool set = with_flush_to_zero(
        [&] { got = run_phasor(k.run, lanes, step_cos, step_sin, start_cos, start_sin, count); });
    if (!set) GTEST_SKIP() << "no flush-to-zero mode on this CPU";
    for (int n = 0; n < count; ++n) {
      for (int j = 0; j < lanes; ++j) {
        const auto at = static_cast<std::size_t>(n * stride + j);
        ASSERT_EQ(bits_of(got.cos_table[at]), bits_of(want.cos_table[at]))
            << k.name << ": lane " << j << ", sample " << n;
      }
    }
  }
  note_when_avx2_is_missing();
}

}  // namespace
