// The pieces of one shift_bench pass: test tones, analysis window, the
// conversions between hertz and histogram bins, and a whole pass.
#include "shift_bench/shift_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <memory>
#include <numbers>
#include <string>

#include <pitchshift/pitch_estimator.h>
#include <pitchshift/spectral_correlation.h>

#include "case_names.h"

namespace {

using shift_bench::estimate_from_run;
using shift_bench::shift_estimate;

// ---- Test tones ----------------------------------------------------------

// One more element than a tone, holding a value no tone sample can take.
struct tone_buffer {
  static constexpr float sentinel = 7.0f;
  float samples[shift_bench::tone_length + 1];

  explicit tone_buffer(int period) {
    std::fill(std::begin(samples), std::end(samples), sentinel);
    shift_bench::synthesise_test_tone(period, samples);
  }
};

TEST(TestTone, Period40StartsEachPeriodAtTheTop) {
  const tone_buffer tone(40);
  EXPECT_EQ(tone.samples[0], 0.975f);
  EXPECT_EQ(tone.samples[39], -0.975f);
  EXPECT_EQ(tone.samples[40], 0.975f);
}

TEST(TestTone, Period117CutsTheNinthPeriodShort) {
  const tone_buffer tone(117);
  // 936 = 8 x 117: the ninth period begins there and holds 64 samples.
  EXPECT_EQ(tone.samples[936], tone.samples[0]);
  EXPECT_EQ(tone.samples[935], -tone.samples[0]);
  EXPECT_EQ(tone.samples[999], static_cast<float>(1.0 - 127.0 / 117.0));
  EXPECT_NEAR(tone.samples[999], -0.0855, 0.0001);
}

class TestTonePeriod : public testing::TestWithParam<int> {};

// Every one of the eight periods: a falling ramp in steps of 2 / P from
// 1 - 1/P to -(1 - 1/P), repeated exactly, written up to sample 999 only.
TEST_P(TestTonePeriod, RepeatsOneFallingRampAndStaysInItsBuffer) {
  const int period = GetParam();
  const tone_buffer tone(period);
  const double step = 2.0 / period;
  for (int j = 0; j < period; ++j) {
    EXPECT_NEAR(tone.samples[j], 1.0 - (j + 0.5) * step, 1e-6) << "offset " << j;
  }
  EXPECT_EQ(tone.samples[period - 1], -tone.samples[0]);
  for (int i = period; i < shift_bench::tone_length; ++i) {
    ASSERT_EQ(tone.samples[i], tone.samples[i % period]) << "sample " << i;
  }
  EXPECT_EQ(tone.samples[shift_bench::tone_length], tone_buffer::sentinel);
}

INSTANTIATE_TEST_SUITE_P(EightTones, TestTonePeriod,
                         testing::Values(40, 51, 62, 73, 84, 95, 106, 117),
                         prefixed_number("Period"));

// ---- Analysis window -----------------------------------------------------

class AnalysisWindow : public testing::Test {
 protected:
  void SetUp() override { shift_bench::fill_analysis_window(w); }
  float w[shift_bench::analysis_size];
};

TEST_F(AnalysisWindow, RisesFromNearZeroToNearTwo) {
  EXPECT_NEAR(w[0], 0.0000188, 0.0000001);
  EXPECT_NEAR(w[511], 0.0000188, 0.0000001);
  EXPECT_NEAR(w[255], 1.99998, 0.00001);
  EXPECT_EQ(w[256], w[255]);
  EXPECT_EQ(*std::max_element(std::begin(w), std::end(w)), w[255]);
  for (int i = 1; i < 256; ++i) EXPECT_GT(w[i], w[i - 1]) << "entry " << i;
}

TEST_F(AnalysisWindow, IsSymmetricUpToTheAngleConstant) {
  // 6.2831852 lies 1.07e-7 below 2 pi, so mirrored entries differ by up to
  // sin(angle) x 1.07e-7 before rounding: together with the roundings of
  // values below 2, less than 2.5e-7. An offset of the half sample, or any
  // other skew, shows as a difference some ten thousand times larger.
  for (int i = 0; i < 256; ++i) EXPECT_NEAR(w[i], w[511 - i], 2.5e-7) << "entry " << i;
}

TEST_F(AnalysisWindow, UsesTheShortenedTwoPiConstant) {
  // With 2 pi itself both ends would be equal; with 6.2831852 the last entry
  // is 1 - cos(a + d) for a = pi / 512 and d = 2 pi - 6.2831852.
  const double a = 0.5 * 6.2831852 / 512;
  const double d = 2.0 * std::numbers::pi - 6.2831852;
  EXPECT_NEAR(double{w[511]} - double{w[0]}, std::sin(a) * d, 1e-11);
}

// ---- Hertz and bins ------------------------------------------------------

struct run_case {
  std::int16_t width;
  float centre;
  float shift_hz;
  float spread_hz;
};

void PrintTo(const run_case& c, std::ostream* os) {
  *os << "width " << c.width << ", centre " << c.centre;
}

std::string run_case_name(const testing::TestParamInfo<run_case>& info) {
  return joined("Width", number_name(info.param.width), "_Centre", number_name(info.param.centre));
}

class EstimateFromRun : public testing::TestWithParam<run_case> {};

TEST_P(EstimateFromRun, GivesMiddleAndHalfExtentInHertz) {
  const run_case& c = GetParam();
  const shift_estimate e = estimate_from_run(c.width, c.centre);
  EXPECT_EQ(e.shift_hz, c.shift_hz);
  EXPECT_EQ(e.spread_hz, c.spread_hz);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, EstimateFromRun,
    testing::Values(run_case{0, 900.0f, 100.5f, 0.5f},     // bin 900: 100 to 101 Hz
                    run_case{9, 899.5f, 100.0f, 5.0f},     // bins 895 .. 904
                    run_case{1600, 800.0f, 0.5f, 800.5f},  // no run reached the threshold
                    run_case{0, 799.0f, -0.5f, 0.5f},      // bin 799: -1 to 0 Hz
                    run_case{1, 899.5f, 100.0f, 1.0f},     // bins 899 and 900
                    run_case{0, 0.0f, -799.5f, 0.5f},      // the lowest bin
                    run_case{0, 1599.0f, 799.5f, 0.5f}),   // the highest bin
    run_case_name);

TEST(NoEstimate, IsTheWholeHistogram) {
  const shift_estimate none = shift_bench::no_estimate();
  const shift_estimate whole = estimate_from_run(1600, 800.0f);
  EXPECT_EQ(none.shift_hz, whole.shift_hz);
  EXPECT_EQ(none.spread_hz, whole.spread_hz);
}

struct hz_bins_case {
  float hz;
  float bins;
};

void PrintTo(const hz_bins_case& c, std::ostream* os) { *os << c.hz << " Hz -> bin " << c.bins; }

std::string hz_bins_name(const testing::TestParamInfo<hz_bins_case>& info) {
  return joined("Hz", number_name(info.param.hz));
}

class BinsFromHz : public testing::TestWithParam<hz_bins_case> {};

TEST_P(BinsFromHz, OffsetsByTheLowerEndOfTheRange) {
  EXPECT_EQ(shift_bench::bins_from_hz(GetParam().hz), GetParam().bins);
}

INSTANTIATE_TEST_SUITE_P(Positions, BinsFromHz,
                         testing::Values(hz_bins_case{-800.0f, 0.0f},  // lands in bin 0
                                         hz_bins_case{-799.75f, 0.25f}, hz_bins_case{0.0f, 800.0f},
                                         hz_bins_case{-0.3125f, 799.6875f},
                                         hz_bins_case{100.25f, 900.25f},
                                         hz_bins_case{800.0f, 1600.0f}),
                         hz_bins_name);

class SpacingInBins : public testing::TestWithParam<float> {};

// One bin per hertz and no offset: a spacing is the pitch unchanged.
TEST_P(SpacingInBins, IsThePitchInHertz) {
  EXPECT_EQ(shift_bench::spacing_in_bins(GetParam()), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Pitches, SpacingInBins,
                         testing::Values(200.0f, 156.86275f, 68.376068f, 1.0f, 0.5f, 3999.9f),
                         prefixed_number("Pitch"));

// ---- The analysis chain --------------------------------------------------

// A 200 Hz harmonic series at 8000 Hz, amplitudes 1/k, with every partial
// raised by `offset_hz`; partials up to 3999 Hz.
void harmonic_series(double offset_hz, float* x) {
  for (int t = 0; t < shift_bench::analysis_size; ++t) {
    double sum = 0.0;
    for (int k = 1; 200.0 * k + offset_hz < 4000.0; ++k) {
      sum += std::cos(2.0 * std::numbers::pi * (200.0 * k + offset_hz) * t / 8000.0) / k;
    }
    x[t] = static_cast<float>(sum);
  }
}

struct chain_case {
  const char* name;
  double offset_hz;
  double mistuning_hz;  // the offset folded into [-pitch / 4, 3 pitch / 4)
};

void PrintTo(const chain_case& c, std::ostream* os) { *os << c.name; }

class AnalysisChain : public testing::TestWithParam<chain_case> {};

TEST_P(AnalysisChain, FindsPitchAndMistuningOfShiftedSeries) {
  constexpr int n = shift_bench::analysis_size;
  float window[n];
  float x[n];
  float re[n];
  float im[n];
  shift_bench::fill_analysis_window(window);
  harmonic_series(GetParam().offset_hz, x);
  pitchshift::spectral_correlation(n, x, window, re, im);
  float peak_power = 0.0f;
  float pitch = 0.0f;
  float mistuning = 0.0f;
  pitchshift::estimate_pitch(n, re, im, 8000.0f, &peak_power, &pitch, &mistuning);
  EXPECT_GT(peak_power, 0.0f);
  EXPECT_NEAR(pitch, 200.0, 0.5);
  EXPECT_NEAR(mistuning, GetParam().mistuning_hz, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Offsets, AnalysisChain,
                         testing::Values(chain_case{"Raised20", 20.0, 20.0},
                                         chain_case{"Raised180", 180.0, -20.0}),
                         [](const testing::TestParamInfo<chain_case>& info) {
                           return std::string(info.param.name);
                         });

// ---- A whole pass --------------------------------------------------------

class ShiftPass : public testing::Test {
 protected:
  void SetUp() override {
    buffers = std::make_unique<shift_bench::pass_buffers>();
    shift_bench::fill_analysis_window(buffers->window);
  }
  std::unique_ptr<shift_bench::pass_buffers> buffers;
};

TEST_F(ShiftPass, NoShiftGivesTheBinJustBelowZero) {
  const shift_estimate e = shift_bench::run_pass(0.0f, *buffers);
  EXPECT_EQ(e.shift_hz, -0.5f);
  EXPECT_EQ(e.spread_hz, 0.5f);
}

TEST_F(ShiftPass, StartsFromScratchWhateverTheBuffersHold) {
  // A pass at another shift leaves its tones and correlation arrays behind;
  // on top comes a histogram whose every bin alone would reach any
  // threshold, so a pass that kept it would report the lowest bin.
  shift_bench::run_pass(700.0f, *buffers);
  std::fill(std::begin(buffers->histogram), std::end(buffers->histogram), 1e9f);
  for (int i = 0; i < shift_bench::tone_count; ++i) {
    std::fill(std::begin(buffers->tone[i]), std::end(buffers->tone[i]), 5.0f);
    std::fill(std::begin(buffers->shifted[i]), std::end(buffers->shifted[i]), -5.0f);
  }
  const shift_estimate e = shift_bench::run_pass(0.0f, *buffers);
  EXPECT_EQ(e.shift_hz, -0.5f);
  EXPECT_EQ(e.spread_hz, 0.5f);
}

TEST_F(ShiftPass, LeavesTheWindowAlone) {
  float before[shift_bench::analysis_size];
  std::copy(std::begin(buffers->window), std::end(buffers->window), before);
  shift_bench::run_pass(100.0f, *buffers);
  EXPECT_TRUE(std::equal(std::begin(before), std::end(before), std::begin(buffers->window)));
}

// With bins of another width, the middle and the spread of a run both come
// out in hertz.
struct scaled_run_case {
  shift_bench::histogram_scale scale;
  std::int16_t width;
  float centre;
  float shift_hz;
  float spread_hz;
};

TEST(EstimateFromRun, ConvertsBothResultsWithTheBinWidth) {
  const scaled_run_case cases[] = {
      // 400 bins of 4 Hz from -800 Hz: bins 225 .. 226 cover 100 .. 108 Hz.
      {{-800.0, 800.0, 400}, 1, 225.5f, 104.0f, 4.0f},
      // 3200 bins of 0.5 Hz: bin 1800 covers 100 .. 100.5 Hz.
      {{-800.0, 800.0, 3200}, 0, 1800.0f, 100.25f, 0.25f},
      // 100 bins of 2 Hz from 0 Hz: bins 10 .. 19 cover 20 .. 40 Hz.
      {{0.0, 200.0, 100}, 9, 14.5f, 30.0f, 10.0f},
  };
  for (const scaled_run_case& c : cases) {
    const shift_estimate e = estimate_from_run(c.width, c.centre, c.scale);
    EXPECT_EQ(e.shift_hz, c.shift_hz) << c.scale.bins << " bins";
    EXPECT_EQ(e.spread_hz, c.spread_hz) << c.scale.bins << " bins";
    // And back: the middle of the run lands at its centre plus half a bin.
    EXPECT_EQ(shift_bench::bins_from_hz(c.shift_hz, c.scale), c.centre + 0.5f);
  }
}

}  // namespace
