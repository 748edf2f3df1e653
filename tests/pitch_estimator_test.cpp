// Tests of the pitch and mistuning estimator, on hand-made correlation
// sequences and on whole analysis chains.
//
// The hand-made sequences are zero except for a few named entries, and their
// results are fixed to the bit by the arithmetic: those are compared bit for
// bit. The whole chains are compared within the accuracy of the analysis.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iomanip>
#include <limits>
#include <numbers>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <pitchshift/config.h>
#include <pitchshift/detail/kernel_selection.h>
#include <pitchshift/detail/kernel_table.h>
#include <pitchshift/detail/lag_search.h>
#include <pitchshift/pitch_estimator.h>
#include <pitchshift/spectral_correlation.h>
#include "pitch_bench/test_signal.h"

#include "case_names.h"

namespace {

std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }

// Outputs start as NaNs with their own payloads, so an output the call does
// not write cannot pass for a result.
struct estimate {
  float peak_power = std::bit_cast<float>(0x7FC0AAA1u);
  float pitch = std::bit_cast<float>(0x7FC0AAA2u);
  float mistuning = std::bit_cast<float>(0x7FC0AAA3u);
};

void expect_same_float(float got, float expected, const char* what) {
  EXPECT_EQ(bits(got), bits(expected))
      << std::setprecision(9) << what << ": got " << got << ", expected " << expected;
}

using entries = std::vector<std::pair<int, float>>;

// A correlation sequence of `size` entries, zero except where set.
class sequence {
 public:
  explicit sequence(int size) : re_(size, 0.0f), im_(size, 0.0f) {}
  sequence(int size, const entries& re, const entries& im) : sequence(size) {
    for (const auto& [k, v] : re) re_.at(k) = v;
    for (const auto& [k, v] : im) im_.at(k) = v;
  }

  estimate run(std::int16_t n, float sample_rate) const {
    estimate e;
    pitchshift::estimate_pitch(n, re_.data(), im_.data(), sample_rate, &e.peak_power, &e.pitch,
                               &e.mistuning);
    return e;
  }

 private:
  std::vector<float> re_, im_;
};

// ---- Hand-made sequences at 8000 Hz, n = 512 (lags 32 to 160) -------------

struct peak_case {
  const char* name;
  entries re;
  entries im;
  float pitch;
  float mistuning;
  float peak_power;
};

// A parabola vertex of offset 0 gives 8000 / 50 = 160 Hz; the neighbours of a
// peak at the edge of the band are read although they lie outside it; a
// positive real part with no imaginary part has phase 0.
const peak_case peak_cases[] = {
    {"SymmetricPeak", {{49, 1.0f}, {50, 2.0f}, {51, 1.0f}}, {}, 160.0f, 0.0f, 4.0f},
    // Offset 0.13157895: lag 50.131579.
    {"LopsidedPeak", {{49, 1.0f}, {50, 2.0f}, {51, 1.5f}}, {}, 159.58005f, 0.0f, 4.0800357f},
    {"EqualMaximaEarliestWins", {{40, 1.0f}, {80, 1.0f}}, {}, 200.0f, 0.0f, 1.0f},
    // Phase 3 pi / 4: three eighths of the pitch.
    {"SecondQuadrant",
     {{49, -0.5f}, {50, -1.0f}, {51, -0.5f}},
     {{49, 0.5f}, {50, 1.0f}, {51, 0.5f}},
     160.0f,
     59.999996f,
     2.0f},
    // Phase 5 pi / 4, not -3 pi / 4: five eighths of the pitch.
    {"ThirdQuadrant",
     {{49, -0.5f}, {50, -1.0f}, {51, -0.5f}},
     {{49, -0.5f}, {50, -1.0f}, {51, -0.5f}},
     160.0f,
     100.0f,
     2.0f},
    {"ZeroRealPartNegativeImaginary",
     {},
     {{49, -0.5f}, {50, -1.0f}, {51, -0.5f}},
     160.0f,
     -40.0f,
     1.0f},
    {"ZeroRealPartPositiveImaginary",
     {},
     {{49, 0.5f}, {50, 1.0f}, {51, 0.5f}},
     160.0f,
     40.0f,
     1.0f},
    // A flat top resolves to the later lag: offset +1, lag 51.
    {"FlatTop", {{49, 0.5f}, {50, 1.0f}, {51, 1.0f}, {52, 0.5f}}, {}, 156.86275f, 0.0f, 1.0f},
    // Offset -1 at the lowest lag: lag 31, the left neighbour's value.
    {"LowestLagWithLargerLeftNeighbour",
     {{31, 2.0f}, {32, 1.0f}, {33, 0.5f}},
     {},
     258.06451f,
     0.0f,
     4.0f},
    // Offset +1 at the highest lag: lag 161, the right neighbour's value.
    {"HighestLagWithLargerRightNeighbour",
     {{159, 0.5f}, {160, 1.0f}, {161, 2.0f}},
     {},
     49.689442f,
     0.0f,
     4.0f},
    // No power anywhere: lag 3, pitch 8000 / 3, and phase pi / 2 from a zero
    // value gives a quarter of the pitch.
    {"AllZero", {}, {}, 2666.6667f, 666.66669f, 0.0f},
};

void PrintTo(const peak_case& c, std::ostream* os) { *os << c.name; }

class EstimatorPeak : public testing::TestWithParam<peak_case> {};

TEST_P(EstimatorPeak, GivesTheExactEstimate) {
  const auto& c = GetParam();
  const auto e = sequence(512, c.re, c.im).run(512, 8000.0f);
  expect_same_float(e.pitch, c.pitch, "pitch");
  expect_same_float(e.mistuning, c.mistuning, "mistuning");
  expect_same_float(e.peak_power, c.peak_power, "peak_power");
}

INSTANTIATE_TEST_SUITE_P(Sequences, EstimatorPeak, testing::ValuesIn(peak_cases),
                         [](const testing::TestParamInfo<peak_case>& info) {
                           return std::string(info.param.name);
                         });

// A NaN power fails every comparison: the search passes over it, and a NaN
// neighbour of the peak is "not below" the peak (offset -1) on the left but
// not "below" it (offset +1) on the right. The interpolated value then takes
// the NaN, so power and mistuning are NaN while the pitch is a lag's.
struct nan_case {
  const char* name;
  entries re;
  float pitch;
  bool nan_power_and_mistuning;
};

const nan_case nan_cases[] = {
    {"LeftNeighbourOfLowestLag",
     {{31, std::numeric_limits<float>::quiet_NaN()}, {32, 1.0f}},
     258.06451f,
     true},
    {"InsideTheBand",
     {{40, std::numeric_limits<float>::quiet_NaN()}, {60, 1.0f}},
     133.33333f,
     false},
    {"RightNeighbourOfPeak",
     {{60, 1.0f}, {61, std::numeric_limits<float>::quiet_NaN()}},
     131.14754f,
     true},
};

class EstimatorNaN : public testing::TestWithParam<nan_case> {};

TEST_P(EstimatorNaN, ComparisonsSkipTheNaN) {
  const auto& c = GetParam();
  const auto e = sequence(512, c.re, {}).run(512, 8000.0f);
  expect_same_float(e.pitch, c.pitch, "pitch");
  if (c.nan_power_and_mistuning) {
    EXPECT_TRUE(std::isnan(e.peak_power)) << e.peak_power;
    EXPECT_TRUE(std::isnan(e.mistuning)) << e.mistuning;
  } else {
    expect_same_float(e.peak_power, 1.0f, "peak_power");
    expect_same_float(e.mistuning, 0.0f, "mistuning");
  }
}

INSTANTIATE_TEST_SUITE_P(Sequences, EstimatorNaN, testing::ValuesIn(nan_cases),
                         [](const testing::TestParamInfo<nan_case>& info) {
                           return std::string(info.param.name);
                         });

// n = 32 at 6400 Hz leaves the band empty (lags 25 to 14): lag 4 with offset
// -1 gives lag 3, whose value (1, 1) has phase pi / 4. Element 4 takes no
// part however large it is.
TEST(EstimatorEmptyBand, ReadsElementThreeOnly) {
  const auto e = sequence(32, {{3, 1.0f}, {4, 5.0f}, {5, 1.0f}}, {{3, 1.0f}}).run(32, 6400.0f);
  expect_same_float(e.pitch, 2133.3333f, "pitch");  // 6400 / 3
  expect_same_float(e.peak_power, 2.0f, "peak_power");
  EXPECT_FLOAT_EQ(e.mistuning, e.pitch / 8.0f);
}

// ---- The lag band -----------------------------------------------------------

struct band_case {
  float sample_rate;
  std::int16_t n;
  int lowest_lag;
  int highest_lag;  // below lowest_lag when the band is empty
};

// sample_rate / 250 and sample_rate / 50 truncated, the first at least 4, the
// second at most n/2 - 2.
const band_case band_cases[] = {
    {8000.0f, 512, 32, 160}, {6400.0f, 2048, 25, 128}, {6400.0f, 260, 25, 128},
    {6400.0f, 256, 25, 126}, {6400.0f, 128, 25, 62},   {6400.0f, 64, 25, 30},
    {6400.0f, 32, 25, 14},   {7999.0f, 512, 31, 159},  {500.0f, 512, 4, 10},
};

void PrintTo(const band_case& c, std::ostream* os) {
  *os << c.sample_rate << " Hz, n = " << c.n << ", lags " << c.lowest_lag << " to "
      << c.highest_lag;
}

class EstimatorBand : public testing::TestWithParam<band_case> {};

// A single unit value at a lag in the band is found (offset 0, pitch
// sample_rate / lag); one outside it is not (lag 3, pitch sample_rate / 3,
// the power of element 3, here 0).
TEST_P(EstimatorBand, FindsALoneValueOnlyInsideTheBand) {
  const auto& c = GetParam();
  const bool empty = c.lowest_lag > c.highest_lag;
  // Elements 3 to 5 are read whatever the band, so the probe below a band
  // that starts at 4 sits at 2.
  const int below = c.lowest_lag > 5 ? c.lowest_lag - 1 : 2;
  const std::pair<int, bool> probes[] = {
      {below, false},
      {c.lowest_lag, !empty},
      {c.highest_lag, !empty},
      {c.highest_lag + 1, false},
  };
  for (const auto& [lag, found] : probes) {
    SCOPED_TRACE("value at lag " + std::to_string(lag));
    const auto e = sequence(std::max<int>(c.n, 6), {{lag, 1.0f}}, {}).run(c.n, c.sample_rate);
    if (found) {
      EXPECT_FLOAT_EQ(e.pitch, static_cast<float>(double{c.sample_rate} / lag));
      expect_same_float(e.peak_power, 1.0f, "peak_power");
    } else {
      EXPECT_FLOAT_EQ(e.pitch, static_cast<float>(double{c.sample_rate} / 3));
      expect_same_float(e.peak_power, 0.0f, "peak_power");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, EstimatorBand, testing::ValuesIn(band_cases),
                         [](const testing::TestParamInfo<band_case>& info) {
                           return "rate" +
                                  std::to_string(static_cast<int>(info.param.sample_rate)) + "_n" +
                                  std::to_string(info.param.n);
                         });

// Rates whose band starts beyond n/2 - 2 leave it empty, even when the lag
// quotients do not fit in 16 bits: the value at lag 100 is never found.
class EstimatorRateAboveTheBuffer : public testing::TestWithParam<float> {};

TEST_P(EstimatorRateAboveTheBuffer, LeavesTheBandEmpty) {
  const float rate = GetParam();
  const auto e = sequence(512, {{3, 0.5f}, {100, 1.0f}}, {}).run(512, rate);
  EXPECT_FLOAT_EQ(e.pitch, static_cast<float>(double{rate} / 3));
  expect_same_float(e.peak_power, 0.25f, "peak_power");
  expect_same_float(e.mistuning, 0.0f, "mistuning");
}

INSTANTIATE_TEST_SUITE_P(Rates, EstimatorRateAboveTheBuffer,
                         testing::Values(80000.0f, 5e6f, 1e7f, 1e30f,
                                         std::numeric_limits<float>::max()),
                         prefixed_number("Rate"));

// ---- Rates outside the contract ------------------------------------------------

// A float array placed against an inaccessible page, so that reading just
// past its end (fence after) or just before its start (fence before) faults.
class fenced_array {
 public:
  enum class fence { after, before };

  fenced_array(int count, fence side) {
    page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t bytes = count * sizeof(float);
    const std::size_t inner = (bytes + page_ - 1) / page_ * page_;
    size_ = inner + 2 * page_;
    void* base = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) std::abort();
    base_ = static_cast<unsigned char*>(base);
    if (mprotect(base_, page_, PROT_NONE) != 0 ||
        mprotect(base_ + page_ + inner, page_, PROT_NONE) != 0) {
      std::abort();
    }
    unsigned char* start = side == fence::before ? base_ + page_ : base_ + page_ + inner - bytes;
    data_ = reinterpret_cast<float*>(start);
    for (int i = 0; i < count; ++i) data_[i] = 0.0f;
  }
  fenced_array(const fenced_array&) = delete;
  fenced_array& operator=(const fenced_array&) = delete;
  ~fenced_array() { munmap(base_, size_); }

  float* data() { return data_; }

 private:
  std::size_t page_ = 0;
  std::size_t size_ = 0;
  unsigned char* base_ = nullptr;
  float* data_ = nullptr;
};

using rate_and_size = std::tuple<float, int>;

std::string rate_and_size_name(const testing::TestParamInfo<rate_and_size>& info) {
  return joined("Rate", number_name(std::get<0>(info.param)), "_N",
                number_name(std::get<1>(info.param)));
}

// Whatever the rate, the estimator reads only elements 0 .. max(n, 6) - 1
// and writes all three outputs. The call first runs in a child process, on
// arrays fenced by inaccessible pages on one side and then on the other, so
// a stray read fails the test instead of ending the run.
class EstimatorUnusableRateDeathTest : public testing::TestWithParam<rate_and_size> {};

TEST_P(EstimatorUnusableRateDeathTest, StaysInsideTheSequenceAndWritesEveryOutput) {
  const auto& [rate, n] = GetParam();
  const int count = std::max(n, 6);
  for (const auto side : {fenced_array::fence::after, fenced_array::fence::before}) {
    SCOPED_TRACE(side == fenced_array::fence::after ? "fence after the end"
                                                    : "fence before the start");
    fenced_array re(count, side);
    fenced_array im(count, side);
    for (int i = 0; i < count; ++i) re.data()[i] = 1.0f / static_cast<float>(i + 1);
    im.data()[3] = 0.5f;
    estimate e;
    EXPECT_EXIT(
        {
          alarm(20);
          pitchshift::estimate_pitch(static_cast<std::int16_t>(n), re.data(), im.data(), rate,
                                     &e.peak_power, &e.pitch, &e.mistuning);
          std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
    if (HasFailure()) return;
    pitchshift::estimate_pitch(static_cast<std::int16_t>(n), re.data(), im.data(), rate,
                               &e.peak_power, &e.pitch, &e.mistuning);
    const estimate unwritten;
    EXPECT_NE(bits(e.peak_power), bits(unwritten.peak_power)) << "peak_power not written";
    EXPECT_NE(bits(e.pitch), bits(unwritten.pitch)) << "pitch not written";
    EXPECT_NE(bits(e.mistuning), bits(unwritten.mistuning)) << "mistuning not written";
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, EstimatorUnusableRateDeathTest,
                         testing::Combine(testing::Values(0.0f, -0.0f, -1.0f, -8000.0f, -1e7f,
                                                          -1e30f, 1e30f,
                                                          std::numeric_limits<float>::max(),
                                                          std::numeric_limits<float>::lowest(),
                                                          std::numeric_limits<float>::denorm_min(),
                                                          std::numeric_limits<float>::infinity(),
                                                          -std::numeric_limits<float>::infinity(),
                                                          std::numeric_limits<float>::quiet_NaN()),
                                          testing::Values(512, 6, 4, 0, -512)),
                         rate_and_size_name);

// ---- Whole chains -------------------------------------------------------------

// The pitch bench tone, a sawtooth of period 32 at 6400 Hz, with its window.
TEST(EstimatorChain, FindsThePitchBenchToneAt200Hz) {
  static float tone[pitch_bench::largest_size];
  static float window[512];
  static float re[512];
  static float im[512];
  pitch_bench::synthesise_tone(tone);
  pitch_bench::fill_window(512, window);
  pitchshift::spectral_correlation(512, tone, window, re, im);
  estimate e;
  pitchshift::estimate_pitch(512, re, im, 6400.0f, &e.peak_power, &e.pitch, &e.mistuning);
  EXPECT_NEAR(e.pitch, 200.0f, 0.05f);
  EXPECT_NEAR(e.mistuning, 0.0f, 0.1f);
  EXPECT_GT(e.peak_power, 0.0f);
}

struct shift_case {
  double shift;     // Hz added to every partial
  float mistuning;  // expected, within [-pitch/4, 3 pitch/4)
};

void PrintTo(const shift_case& c, std::ostream* os) {
  *os << "shift " << c.shift << " Hz -> mistuning " << c.mistuning << " Hz";
}

// A 200 Hz harmonic series at 8000 Hz, partials 1/h up to the Nyquist
// frequency, all raised by the same shift, analysed with the raised-cosine
// window of the shift bench. The mistuning is the shift modulo the pitch.
class EstimatorShiftedSeries : public testing::TestWithParam<shift_case> {};

TEST_P(EstimatorShiftedSeries, GivesTheShiftAsMistuning) {
  const auto& c = GetParam();
  constexpr int n = 512;
  float x[n];
  float w[n];
  for (int i = 0; i < n; ++i) {
    double sum = 0.0;
    for (int h = 1; 200.0 * h + c.shift < 4000.0; ++h) {
      sum += std::sin(2.0 * std::numbers::pi * (200.0 * h + c.shift) * i / 8000.0) / h;
    }
    x[i] = static_cast<float>(sum);
    w[i] = static_cast<float>(1.0 - std::cos((i + 0.5) * 6.2831852 / 512));
  }
  float re[n];
  float im[n];
  pitchshift::spectral_correlation(n, x, w, re, im);
  estimate e;
  pitchshift::estimate_pitch(n, re, im, 8000.0f, &e.peak_power, &e.pitch, &e.mistuning);
  EXPECT_NEAR(e.pitch, 200.0f, 0.5f);
  EXPECT_NEAR(e.mistuning, c.mistuning, 1.0f);
  EXPECT_GT(e.peak_power, 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Shifts, EstimatorShiftedSeries,
                         testing::Values(shift_case{20.0, 20.0f}, shift_case{180.0, -20.0f},
                                         shift_case{-60.0, 140.0f}),
                         [](const testing::TestParamInfo<shift_case>& info) {
                           const int hz = static_cast<int>(info.param.shift);
                           return (hz < 0 ? "down" : "up") + std::to_string(std::abs(hz)) + "Hz";
                         });

// The lag search's kernels against its reference, on spectra made to sit
// on its edges: powers on a float midpoint in double only, subnormal
// powers, ties, NaNs, powers that overflow the floats, bands of every
// length around the sixteen lags of a vector step.
struct lag_search_case {
  const char* name;
  std::vector<float> re, im;
};

std::vector<lag_search_case> lag_search_cases() {
  constexpr int size = 160;
  std::uint32_t state = 12345u;
  const auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return state;
  };
  // A float of the given binary exponent with a random significand and sign.
  const auto random_float = [&next](int exponent) {
    const std::uint32_t r = next();
    return std::bit_cast<float>((r & 0x807FFFFFu) |
                                (static_cast<std::uint32_t>(exponent + 127) << 23));
  };
  std::vector<lag_search_case> cases;
  const auto add = [&cases](const char* name, std::vector<float> re, std::vector<float> im) {
    cases.push_back({name, std::move(re), std::move(im)});
  };
  for (const int exponent : {0, -50, 50, -63, 62}) {
    std::vector<float> re(size), im(size);
    for (int k = 0; k < size; ++k) {
      re[k] = random_float(exponent - static_cast<int>(next() % 8));
      im[k] = random_float(exponent - static_cast<int>(next() % 8));
    }
    add("random", re, im);
  }
  {
    // (1 + 2^-12)^2 = 1 + 2^-11 + 2^-24 is a float midpoint; 2^-60 more
    // puts the exact power above it, where double alone lands on it.
    std::vector<float> re(size, 0.5f), im(size, 0.0f);
    re[37] = 1.0f + 0x1p-12f;
    im[37] = 0x1p-30f;
    add("midpoint in double only", re, im);
  }
  {
    // Equal powers at several lags, as re/im swapped and signs changed.
    std::vector<float> re(size, 0.25f), im(size, 0.0f);
    re[40] = 3.0f, im[40] = 4.0f, re[70] = -4.0f, im[70] = 3.0f, re[100] = 5.0f;
    add("ties", re, im);
  }
  {
    // Subnormal powers 36 and 37 times 2^-150: one float, 18 * 2^-149.
    std::vector<float> re(size, 0.0f), im(size, 0.0f);
    re[30] = 6 * 0x1p-75f;
    re[60] = 6 * 0x1p-75f;
    im[60] = 0x1p-75f;
    add("subnormal ties", re, im);
  }
  {
    std::vector<float> re(size, 1.0f), im(size, 0.0f);
    re[50] = std::numeric_limits<float>::quiet_NaN();
    im[60] = -std::numeric_limits<float>::quiet_NaN();
    re[90] = 2.0f;
    add("NaNs", re, im);
  }
  {
    // Two powers that overflow the floats (the first the exact threshold's
    // neighbour), the larger one later, and an infinity.
    std::vector<float> re(size, 1.0f), im(size, 0.0f);
    re[30] = 0x1p64f;
    re[45] = 0x1p80f;
    re[95] = std::numeric_limits<float>::infinity();
    add("overflowing powers", re, im);
  }
  {
    std::vector<float> re(size, 0.0f), im(size, -0.0f);
    add("zeros", re, im);
  }
  {
    std::vector<float> tone(pitch_bench::largest_size);
    pitch_bench::synthesise_tone(tone.data());
    std::vector<float> re(tone.begin(), tone.begin() + size), im(size);
    for (int k = 0; k < size; ++k) im[k] = re[(k * 7) % size];
    add("tone samples", re, im);
  }
  return cases;
}

TEST(LagSearch, KernelsGiveTheReferencesLagAndPower) {
  using search = int (*)(const float*, const float*, int, int, float*);
  std::vector<std::pair<const char*, search>> kernels = {
      {"selected", pitchshift::detail::kernels().strongest_lag}};
#if PITCHSHIFT_HAVE_AVX512_KERNELS
  if (pitchshift::avx512_kernels_available()) {
    kernels.emplace_back("avx512", pitchshift::detail::strongest_lag_avx512);
  }
#endif
  for (const lag_search_case& c : lag_search_cases()) {
    for (int lowest = 4; lowest <= 40; lowest += 9) {
      for (int highest = lowest - 1; highest <= 155; highest += 7) {
        float reference_power = 1.0f;
        const int reference = pitchshift::detail::strongest_lag_reference(
            c.re.data(), c.im.data(), lowest, highest, &reference_power);
        for (const auto& [name, kernel] : kernels) {
          float power = 2.0f;
          const int lag = kernel(c.re.data(), c.im.data(), lowest, highest, &power);
          EXPECT_EQ(lag, reference)
              << name << ", " << c.name << ", " << lowest << " .. " << highest;
          EXPECT_EQ(bits(power), bits(reference_power))
              << name << ", " << c.name << ", " << lowest << " .. " << highest;
        }
      }
    }
  }
}

}  // namespace
