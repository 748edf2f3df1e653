// Tests of the magnitude estimate and of the spectral correlation pipeline.
//
// Results the arithmetic fixes to the bit are compared bit for bit. The
// correlation sequence as a whole is compared against its definition,
//   s[t] = sum_{k=1}^{n/2-1} A[k] e^(+2 pi i k t / n),
// evaluated in long double from a direct DFT of the windowed block, within a
// bound proportional to n and to sum A[k], the largest value |s| can take.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <limits>
#include <memory>
#include <numbers>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <pitchshift/spectral_correlation.h>

#include "case_names.h"
#include "test_values.h"

namespace {

using reference_complex = std::complex<long double>;

std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }

std::string size_name(const testing::TestParamInfo<int>& info) { return number_name(info.param); }

// ---- approx_magnitude -------------------------------------------------------

TEST(MagnitudeWeights, LargerIsOneUnitAboveTheDoubleNearest0_95) {
  EXPECT_EQ(std::bit_cast<std::uint64_t>(pitchshift::magnitude_larger_weight),
            std::uint64_t{0x3FEE666666666667});
  EXPECT_EQ(pitchshift::magnitude_larger_weight, std::nextafter(0.95, 1.0));
  EXPECT_EQ(pitchshift::magnitude_smaller_weight, 0.4);
}

struct magnitude_case {
  float a;
  float b;
  float expected;
};

// 4415065 * 19/20 = 4194311.75 lies exactly halfway between two floats; the
// larger weight, slightly above 0.95, tips it upwards to 4194312, where the
// double nearest 0.95 would give 4194311.5.
const magnitude_case magnitude_cases[] = {
    {3.0f, 4.0f, 5.0f},
    {4.0f, 3.0f, 5.0f},
    {-4.0f, 3.0f, 5.0f},
    {-3.0f, -4.0f, 5.0f},
    {3.0f, 0.0f, 2.8499999f},
    {0.0f, -3.0f, 2.8499999f},
    {1.0f, 1.0f, 1.35f},
    {-2.0f, 2.0f, 2.7f},
    {0.0f, 0.0f, 0.0f},
    {4415065.0f, 0.0f, 4194312.0f},
    {0.0f, -4415065.0f, 4194312.0f},
};

void PrintTo(const magnitude_case& c, std::ostream* os) {
  *os << std::setprecision(9) << "(" << c.a << ", " << c.b << ") -> " << c.expected;
}

std::string magnitude_case_name(const testing::TestParamInfo<magnitude_case>& info) {
  return joined("A", number_name(info.param.a), "_B", number_name(info.param.b));
}

class ApproxMagnitude : public testing::TestWithParam<magnitude_case> {};

TEST_P(ApproxMagnitude, GivesTheExactFloat) {
  const auto& c = GetParam();
  const float got = pitchshift::approx_magnitude(c.a, c.b);
  EXPECT_EQ(bits(got), bits(c.expected))
      << std::setprecision(9) << "approx_magnitude(" << c.a << ", " << c.b << ") = " << got
      << ", expected " << c.expected;
}

INSTANTIATE_TEST_SUITE_P(Table, ApproxMagnitude, testing::ValuesIn(magnitude_cases),
                         magnitude_case_name);

TEST(ApproxMagnitudeRatio, StaysBetween0_95And1_0308OfTheTrueMagnitude) {
  // sqrt(0.95^2 + 0.4^2), where the smaller part is 0.4/0.95 of the larger.
  const double upper = std::hypot(0.95, 0.4);
  double lowest = 2.0, highest = 0.0;
  for (int step = 0; step < 3600; ++step) {
    const double angle = step * (2.0 * std::numbers::pi / 3600);
    const float a = static_cast<float>(7.0 * std::cos(angle));
    const float b = static_cast<float>(7.0 * std::sin(angle));
    const double ratio = pitchshift::approx_magnitude(a, b) / std::hypot(double{a}, double{b});
    lowest = std::min(lowest, ratio);
    highest = std::max(highest, ratio);
  }
  EXPECT_GE(lowest, 0.95 * (1 - 1e-7));
  EXPECT_LE(highest, upper * (1 + 1e-7));
  // Both bounds are nearly reached on this fine a sweep.
  EXPECT_LT(lowest, 0.9501);
  EXPECT_GT(highest, upper - 1e-4);
}

// ---- spectral_correlation: buffers -------------------------------------------

// Output buffers of `size` entries followed by guard entries, all holding
// NaNs with their own payloads, so that every entry the call leaves alone can
// be told from one it wrote.
class correlation_output {
 public:
  static constexpr int guard = 16;

  explicit correlation_output(int size) : size_(size), re_(size + guard), im_(size + guard) {
    for (int i = 0; i < size + guard; ++i) {
      re_[i] = std::bit_cast<float>(0x7FC10000u + static_cast<std::uint32_t>(i));
      im_[i] = std::bit_cast<float>(0x7FC20000u + static_cast<std::uint32_t>(i));
    }
    initial_re_ = re_;
    initial_im_ = im_;
  }

  float* re() { return re_.data(); }
  float* im() { return im_.data(); }
  float re_at(int i) const { return re_[i]; }
  float im_at(int i) const { return im_[i]; }

  // The entries from `begin` on that were written, empty if none were.
  std::string written_from(int begin) const {
    std::string found;
    for (int i = begin; i < size_ + guard; ++i) {
      if (bits(re_[i]) != bits(initial_re_[i])) found += " re[" + std::to_string(i) + "]";
      if (bits(im_[i]) != bits(initial_im_[i])) found += " im[" + std::to_string(i) + "]";
    }
    return found;
  }

  // The entries below `end` that are not +0, empty if all are.
  std::string nonzero_below(int end) const {
    std::string found;
    for (int i = 0; i < end; ++i) {
      if (bits(re_[i]) != 0u) found += " re[" + std::to_string(i) + "]";
      if (bits(im_[i]) != 0u) found += " im[" + std::to_string(i) + "]";
    }
    return found;
  }

  void expect_zero_below(int end) const { EXPECT_EQ(nonzero_below(end), "") << "entries not zero"; }

  void expect_unchanged_from(int begin) const {
    EXPECT_EQ(written_from(begin), "") << "entries written";
  }

 private:
  int size_;
  std::vector<float> re_, im_;
  std::vector<float> initial_re_, initial_im_;
};

std::vector<float> random_block(int n, std::uint32_t seed) {
  test_values values(seed);
  std::vector<float> x(n);
  for (auto& v : x) v = values.next();
  return x;
}

// A positive window without symmetry, so that nothing relies on its shape.
std::vector<float> random_window(int n, std::uint32_t seed) {
  test_values values(seed);
  std::vector<float> w(n);
  for (auto& v : w) v = 0.75f * (values.next() + 1.0f) + 0.01f;
  return w;
}

// ---- spectral_correlation: sizes without a transform --------------------------

// Sizes of 2 or less: entries 0 and 1 become 0 and nothing else is written.
// For n = 2 the transform runs, but bins 0 and 1 are the mean and Nyquist
// bins, both removed.
class CorrelationSizeTwoOrLess : public testing::TestWithParam<int> {};

TEST_P(CorrelationSizeTwoOrLess, ClearsOnlyEntriesZeroAndOne) {
  const int n = GetParam();
  const float x[] = {3.0f, -5.0f};
  const float w[] = {1.0f, 2.0f};
  correlation_output out(2);
  pitchshift::spectral_correlation(static_cast<std::int16_t>(n), x, w, out.re(), out.im());
  out.expect_zero_below(2);
  out.expect_unchanged_from(2);
}

INSTANTIATE_TEST_SUITE_P(Sizes, CorrelationSizeTwoOrLess,
                         testing::Values(2, 1, 0, -1, -512,
                                         std::numeric_limits<std::int16_t>::min()),
                         size_name);

// A size above 1 that is not a power of two has no transform: entries 0 to
// n-1 are set to 0 and nothing at n or beyond is touched. The call runs in a
// child process that an alarm ends and that reports the wrong entries, so
// neither a hang inside the transforms nor a stray write can harm the run.
class CorrelationNonPowerOfTwoDeathTest : public testing::TestWithParam<int> {};

TEST_P(CorrelationNonPowerOfTwoDeathTest, ClearsEntriesBelowNAndNothingElse) {
  const int n = GetParam();
  const auto x = random_block(n, 5);
  const auto w = random_window(n, 6);
  correlation_output out(n);
  EXPECT_EXIT(
      {
        alarm(20);
        pitchshift::spectral_correlation(static_cast<std::int16_t>(n), x.data(), w.data(), out.re(),
                                         out.im());
        const std::string nonzero = out.nonzero_below(n);
        const std::string written = out.written_from(n);
        if (!nonzero.empty()) std::fprintf(stderr, "not zero:%s\n", nonzero.c_str());
        if (!written.empty()) std::fprintf(stderr, "written:%s\n", written.c_str());
        std::_Exit(nonzero.empty() && written.empty() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Sizes, CorrelationNonPowerOfTwoDeathTest,
                         testing::Values(3, 5, 6, 7, 12, 100, 1000, 32767), size_name);

// ---- spectral_correlation: exact and closed-form results ----------------------

// A constant block has only bin 0, which is removed. Every difference in the
// forward transform is then exactly 0, so the result is exactly 0.
TEST(CorrelationConstantBlock, GivesAllZeros) {
  for (const int n : {4, 16, 512, 2048}) {
    for (const float value : {0.7f, -3.0f, 1000.0f}) {
      SCOPED_TRACE("n=" + std::to_string(n) + " value=" + std::to_string(value));
      const std::vector<float> x(n, value);
      const std::vector<float> w(n, 1.0f);
      correlation_output out(n);
      pitchshift::spectral_correlation(static_cast<std::int16_t>(n), x.data(), w.data(), out.re(),
                                       out.im());
      int nonzero = 0;
      for (int i = 0; i < n; ++i) {
        if ((out.re_at(i) != 0.0f || out.im_at(i) != 0.0f) && ++nonzero <= 4) {
          ADD_FAILURE() << "entry " << i << ": " << out.re_at(i) << ", " << out.im_at(i);
        }
      }
      out.expect_unchanged_from(n);
    }
  }
}

// cos(2 pi 2 t / 16) has bin 2 = 8, purely real, and bin 14, which is
// removed. Its estimate is 0.95 * 8 = 7.6, so the result is the one-sided
// tone 7.6 e^(+2 pi i 2 t / 16), of period 8: re[0] = re[8] = 7.6,
// im[2] = 7.6, re[4] = -7.6.
TEST(CorrelationSingleTone, IsTheAnalyticToneScaledByTheEstimate) {
  constexpr int n = 16;
  float x[n];
  float w[n];
  for (int t = 0; t < n; ++t) {
    x[t] = static_cast<float>(std::cos(2.0 * std::numbers::pi * 2 * t / n));
    w[t] = 1.0f;
  }
  correlation_output out(n);
  pitchshift::spectral_correlation(n, x, w, out.re(), out.im());

  // A few units in the last place of 7.6.
  const double tolerance = 8 * std::ldexp(1.0, -21);
  for (int t = 0; t < n; ++t) {
    const double angle = 2.0 * std::numbers::pi * 2 * t / n;
    EXPECT_NEAR(out.re_at(t), 7.6 * std::cos(angle), tolerance) << "re[" << t << "]";
    EXPECT_NEAR(out.im_at(t), 7.6 * std::sin(angle), tolerance) << "im[" << t << "]";
  }
  out.expect_unchanged_from(n);
}

// ---- spectral_correlation: against its definition ----------------------------

struct reference_result {
  std::vector<reference_complex> sequence;
  long double magnitude_sum = 0;  // sum A[k], the largest |s| can be
};

// The one-sided magnitude sequence of x * w from a direct DFT in long double.
// Each bin is rounded to float before its estimate, as the bins are float.
reference_result reference_correlation(const std::vector<float>& x, const std::vector<float>& w) {
  const auto n = static_cast<long long>(x.size());
  std::vector<reference_complex> unit(n);
  for (long long m = 0; m < n; ++m) {
    const long double angle = 2.0L * std::numbers::pi_v<long double> * m / n;
    unit[m] = {std::cos(angle), std::sin(angle)};
  }
  std::vector<long double> windowed(n);
  // The product of two floats, rounded to float as the pipeline stores it.
  for (long long t = 0; t < n; ++t) windowed[t] = x[t] * w[t];

  reference_result result;
  std::vector<long double> magnitude(n / 2, 0.0L);
  for (long long k = 1; k < n / 2; ++k) {
    reference_complex bin = 0;
    for (long long t = 0; t < n; ++t) bin += windowed[t] * std::conj(unit[k * t % n]);
    magnitude[k] = pitchshift::approx_magnitude(static_cast<float>(bin.real()),
                                                static_cast<float>(bin.imag()));
    result.magnitude_sum += magnitude[k];
  }
  result.sequence.resize(n);
  for (long long t = 0; t < n; ++t) {
    reference_complex sum = 0;
    for (long long k = 1; k < n / 2; ++k) sum += magnitude[k] * unit[k * t % n];
    result.sequence[t] = sum;
  }
  return result;
}

long double correlation_tolerance(int n, long double magnitude_sum) {
  return n * std::ldexp(1.0L, -23) * magnitude_sum;
}

class CorrelationSize : public testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    n_ = GetParam();
    x_ = random_block(n_, 101);
    w_ = random_window(n_, 202);
    out_ = std::make_unique<correlation_output>(n_);
    pitchshift::spectral_correlation(static_cast<std::int16_t>(n_), x_.data(), w_.data(),
                                     out_->re(), out_->im());
    out_->expect_unchanged_from(n_);
  }

  int n_ = 0;
  std::vector<float> x_, w_;
  std::unique_ptr<correlation_output> out_;
};

TEST_P(CorrelationSize, MatchesTheOneSidedSumOfMagnitudes) {
  const auto reference = reference_correlation(x_, w_);
  const long double tolerance = correlation_tolerance(n_, reference.magnitude_sum);
  long double worst = 0;
  int worst_at = 0;
  for (int t = 0; t < n_; ++t) {
    const long double error =
        std::abs(reference_complex(out_->re_at(t), out_->im_at(t)) - reference.sequence[t]);
    if (error > worst) {
      worst = error;
      worst_at = t;
    }
  }
  EXPECT_LE(worst, tolerance) << "largest error at t = " << worst_at;
  EXPECT_NEAR(out_->re_at(0), reference.magnitude_sum, tolerance);
}

// A real, zero-phase one-sided spectrum makes re even and im odd in t, with
// im zero at 0 and n/2; every term of re[0] is a non-negative magnitude, so
// no entry of the sequence is larger than re[0].
TEST_P(CorrelationSize, IsEvenInTheRealAndOddInTheImaginaryPart) {
  const long double magnitude_sum = out_->re_at(0);
  const long double tolerance = correlation_tolerance(n_, magnitude_sum);
  ASSERT_GT(magnitude_sum, 0);
  for (int t = 1; t < n_; ++t) {
    EXPECT_NEAR(out_->re_at(n_ - t), out_->re_at(t), tolerance) << "t = " << t;
    EXPECT_NEAR(out_->im_at(n_ - t), -out_->im_at(t), tolerance) << "t = " << t;
    EXPECT_LE(std::abs(reference_complex(out_->re_at(t), out_->im_at(t))),
              magnitude_sum + tolerance)
        << "t = " << t;
  }
  EXPECT_NEAR(out_->im_at(0), 0.0, tolerance);
  EXPECT_NEAR(out_->im_at(n_ / 2), 0.0, tolerance);
}

INSTANTIATE_TEST_SUITE_P(PowersOfTwo, CorrelationSize, testing::Values(4, 8, 16, 64, 512, 2048),
                         size_name);

TEST(CorrelationsTogether, RefuseUnequalCountsAndWriteNothing) {
  std::vector<float> x(8, 0.5f), w(8, 1.0f), re(8, 7.0f), im(8, 7.0f);
  const float* in[] = {x.data(), x.data()};
  float* re_out[] = {re.data()};
  float* im_out[] = {im.data(), im.data()};
  EXPECT_THROW(pitchshift::spectral_correlation_together(8, in, w.data(), re_out, im_out),
               std::invalid_argument);
  EXPECT_TRUE(std::all_of(re.begin(), re.end(), [](float v) { return v == 7.0f; }));
  EXPECT_TRUE(std::all_of(im.begin(), im.end(), [](float v) { return v == 7.0f; }));
}

// With w all 1, a constant goes to bin 0 and an alternating sequence to bin
// n/2, both removed: adding either changes the result only by rounding. The
// block is on a grid of 1/64 so that the added values are exact.
TEST(CorrelationMeanAndNyquist, DoNotReachTheResult) {
  for (const int n : {16, 512}) {
    SCOPED_TRACE("n=" + std::to_string(n));
    auto x = random_block(n, 303);
    for (auto& v : x) v = std::round(v * 64.0f) / 64.0f;
    const std::vector<float> w(n, 1.0f);
    correlation_output plain(n);
    pitchshift::spectral_correlation(static_cast<std::int16_t>(n), x.data(), w.data(), plain.re(),
                                     plain.im());
    const long double tolerance = correlation_tolerance(n, plain.re_at(0));

    struct added {
      const char* name;
      float even;  // added at even t
      float odd;   // added at odd t
    };
    for (const added a : {added{"mean", 0.75f, 0.75f}, added{"nyquist", 1.5f, -1.5f},
                          added{"both", 2.25f, -0.75f}}) {
      SCOPED_TRACE(a.name);
      auto shifted = x;
      for (int t = 0; t < n; ++t) shifted[t] += t % 2 == 0 ? a.even : a.odd;
      correlation_output out(n);
      pitchshift::spectral_correlation(static_cast<std::int16_t>(n), shifted.data(), w.data(),
                                       out.re(), out.im());
      for (int t = 0; t < n; ++t) {
        EXPECT_NEAR(out.re_at(t), plain.re_at(t), tolerance) << "re[" << t << "]";
        EXPECT_NEAR(out.im_at(t), plain.im_at(t), tolerance) << "im[" << t << "]";
      }
    }
  }
}

}  // namespace
