// Tests of the radix-2 transforms: fft, ifft_bitrev and bit_reverse.
//
// Exact results are compared bit for bit. Where a result is only defined up
// to rounding, it is compared against a direct DFT evaluated in long double
// with the true pi, within a bound that grows with n: the twiddles come from
// repeated rotation by a rounded float, so their error grows with the number
// of groups in a stage.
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
#include <numbers>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <pitchshift/extended.h>
#include <pitchshift/transforms.h>

#include "case_names.h"
#include "test_values.h"

namespace {

using reference_complex = std::complex<long double>;

std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }

// The position at which a bit-reversed spectrum of n points holds bin k,
// found by reversing the log2(n) bits one at a time.
int reversed_position(int k, int n) {
  int r = 0;
  for (int m = 1; m < n; m <<= 1, k >>= 1) r = (r << 1) | (k & 1);
  return r;
}

// sum_t z[t] e^(sign 2 pi i k t / n) for every k, in long double.
std::vector<reference_complex> direct_dft(const std::vector<float>& re,
                                          const std::vector<float>& im, int sign) {
  const auto n = static_cast<long long>(re.size());
  std::vector<reference_complex> unit(n);
  for (long long m = 0; m < n; ++m) {
    const long double angle = 2.0L * std::numbers::pi_v<long double> * m / n;
    unit[m] = {std::cos(angle), sign * std::sin(angle)};
  }
  std::vector<reference_complex> out(n);
  for (long long k = 0; k < n; ++k) {
    reference_complex sum = 0;
    for (long long t = 0; t < n; ++t) sum += reference_complex(re[t], im[t]) * unit[k * t % n];
    out[k] = sum;
  }
  return out;
}

long double l2_norm(const std::vector<float>& re, const std::vector<float>& im) {
  long double sum = 0;
  for (std::size_t i = 0; i < re.size(); ++i) {
    sum += static_cast<long double>(re[i]) * re[i] + static_cast<long double>(im[i]) * im[i];
  }
  return std::sqrt(sum);
}

// Largest distance between the pair and a reference sequence.
long double max_error(const std::vector<float>& re, const std::vector<float>& im,
                      const std::vector<reference_complex>& expected) {
  long double worst = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    worst = std::max(worst, std::abs(reference_complex(re[i], im[i]) - expected[i]));
  }
  return worst;
}

// Allowed error of one transform of n points whose input has L2 norm `norm`.
long double transform_tolerance(int n, long double norm) {
  return n * std::ldexp(1.0L, -23) * norm;
}

// A pair of n points followed by guard entries holding a NaN with its own
// payload. The guards show any write at index n or beyond, and any read of
// them that reaches an entry below n turns that entry into a NaN.
class guarded_pair {
 public:
  static constexpr int guard = 16;
  static constexpr std::uint32_t guard_bits = 0x7FC5A5A5u;

  explicit guarded_pair(int n, std::uint32_t seed = 1)
      : n_(n > 0 ? n : 0), re_(n_ + guard), im_(n_ + guard) {
    test_values values(seed);
    for (int i = 0; i < n_; ++i) {
      re_[i] = values.next();
      im_[i] = values.next();
    }
    for (int i = n_; i < n_ + guard; ++i) {
      re_[i] = std::bit_cast<float>(guard_bits);
      im_[i] = std::bit_cast<float>(guard_bits + 1);
    }
    initial_re_ = re_;
    initial_im_ = im_;
  }

  float* re() { return re_.data(); }
  float* im() { return im_.data(); }
  std::vector<float> re_points() const { return {re_.begin(), re_.begin() + n_}; }
  std::vector<float> im_points() const { return {im_.begin(), im_.begin() + n_}; }

  // The entries that differ from their first contents, empty if none do.
  std::string changes() const {
    std::string found;
    for (int i = 0; i < n_ + guard; ++i) {
      if (bits(re_[i]) != bits(initial_re_[i])) found += " re[" + std::to_string(i) + "]";
      if (bits(im_[i]) != bits(initial_im_[i])) found += " im[" + std::to_string(i) + "]";
    }
    return found;
  }

  void expect_unchanged() const { EXPECT_EQ(changes(), "") << "entries changed"; }

  void expect_guards_untouched() const {
    for (int i = n_; i < n_ + guard; ++i) {
      EXPECT_EQ(bits(re_[i]), guard_bits) << "re[" << i << "] written";
      EXPECT_EQ(bits(im_[i]), guard_bits + 1) << "im[" << i << "] written";
    }
  }

 private:
  int n_;
  std::vector<float> re_, im_;
  std::vector<float> initial_re_, initial_im_;
};

struct operation {
  const char* name;
  void (*apply)(std::int16_t, float*, float*);
};

const operation all_operations[] = {
    {"fft", pitchshift::fft},
    {"ifft_bitrev", pitchshift::ifft_bitrev},
    {"bit_reverse", pitchshift::bit_reverse},
};

void PrintTo(const operation& op, std::ostream* os) { *os << op.name; }

using operation_and_size = std::tuple<operation, int>;

std::string operation_and_size_name(const testing::TestParamInfo<operation_and_size>& info) {
  return joined(std::get<0>(info.param).name, "_n", number_name(std::get<1>(info.param)));
}

// ---- The angle constant ----------------------------------------------------

TEST(TransformPi, IsTheFloatNearest3_1415926AndOneUnitBelowPi) {
  EXPECT_EQ(bits(pitchshift::pi), 0x40490FDAu);
  EXPECT_EQ(bits(pitchshift::pi), bits(static_cast<float>(3.1415926)));
  EXPECT_EQ(bits(std::nextafter(pitchshift::pi, 4.0f)), bits(static_cast<float>(std::numbers::pi)));
}

// ---- Sizes without a transform ---------------------------------------------

class SizeOneOrLess : public testing::TestWithParam<operation_and_size> {};

TEST_P(SizeOneOrLess, LeavesThePairUnchanged) {
  const auto& [op, n] = GetParam();
  guarded_pair pair(8);
  op.apply(static_cast<std::int16_t>(n), pair.re(), pair.im());
  pair.expect_unchanged();
}

INSTANTIATE_TEST_SUITE_P(
    AllOperations, SizeOneOrLess,
    testing::Combine(testing::ValuesIn(all_operations),
                     testing::Values(1, 0, -1, -2, -16, std::numeric_limits<std::int16_t>::min())),
    operation_and_size_name);

// For sizes that are not powers of two the operations leave the pair alone.
// The recurrences would otherwise address entries at and beyond n, and the
// index counter of bit_reverse never settles for some sizes (6 among them).
// The call runs in a child process that an alarm ends and that reports the
// changed entries, so neither a hang nor a stray write can harm the run.
class NonPowerOfTwoSizeDeathTest : public testing::TestWithParam<operation_and_size> {};

TEST_P(NonPowerOfTwoSizeDeathTest, TerminatesAndLeavesThePairUnchanged) {
  const auto& [op, n] = GetParam();
  guarded_pair pair(n);
  EXPECT_EXIT(
      {
        alarm(20);
        op.apply(static_cast<std::int16_t>(n), pair.re(), pair.im());
        const std::string changed = pair.changes();
        if (!changed.empty()) std::fprintf(stderr, "changed:%s\n", changed.c_str());
        std::_Exit(changed.empty() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(AllOperations, NonPowerOfTwoSizeDeathTest,
                         testing::Combine(testing::ValuesIn(all_operations),
                                          testing::Values(3, 5, 6, 7, 12, 100, 1000, 16383, 32767)),
                         operation_and_size_name);

// ---- Small exact cases -----------------------------------------------------

// With two points both transforms are one butterfly with twiddle 1.
TEST(TwoPointTransform, GivesSumAndDifference) {
  for (const auto& op : {all_operations[0], all_operations[1]}) {
    SCOPED_TRACE(op.name);
    guarded_pair pair(2);
    pair.re()[0] = 1.5f;
    pair.im()[0] = 0.25f;
    pair.re()[1] = -3.0f;
    pair.im()[1] = 2.0f;
    op.apply(2, pair.re(), pair.im());
    EXPECT_EQ(pair.re()[0], -1.5f);
    EXPECT_EQ(pair.im()[0], 2.25f);
    EXPECT_EQ(pair.re()[1], 4.5f);
    EXPECT_EQ(pair.im()[1], -1.75f);
    pair.expect_guards_untouched();
  }
}

// cos(pi / 2) with the float pi is about 7.5e-8, not 0: it shows in the last
// bits of bins 1 and 3, and the inverse undoes it exactly.
TEST(FourPointTransform, ShowsTheFloatPiInBinsOneAndThree) {
  guarded_pair pair(4);
  const float input[] = {1.0f, 2.0f, 3.0f, 4.0f};
  for (int i = 0; i < 4; ++i) {
    pair.re()[i] = input[i];
    pair.im()[i] = 0.0f;
  }
  pitchshift::fft(4, pair.re(), pair.im());

  // Positions 0 to 3 hold bins 0, 2, 1, 3.
  const std::uint32_t expected_re[] = {bits(10.0f), bits(-2.0f), 0xC0000001u /* -2.0000002 */,
                                       0xBFFFFFFFu /* -1.9999999 */};
  const float expected_im[] = {0.0f, 0.0f, 2.0f, -2.0f};
  for (int p = 0; p < 4; ++p) {
    EXPECT_EQ(bits(pair.re()[p]), expected_re[p])
        << "re[" << p << "] = " << std::setprecision(9) << pair.re()[p];
    EXPECT_EQ(pair.im()[p], expected_im[p]) << "im[" << p << "]";
  }

  pitchshift::ifft_bitrev(4, pair.re(), pair.im());
  for (int t = 0; t < 4; ++t) {
    EXPECT_EQ(bits(pair.re()[t]), bits(4.0f * input[t])) << "re[" << t << "]";
    EXPECT_NEAR(pair.im()[t], 0.0f, 1e-7) << "im[" << t << "]";
  }
  pair.expect_guards_untouched();
}

// An impulse at entry 0 is flat in the other domain: every twiddle it meets
// is 1, so the result is exact. Position 0 holds bin 0 in bit-reversed order,
// so the same holds for the inverse.
TEST(ImpulseTransform, IsOneInEveryPosition) {
  for (const auto& op : {all_operations[0], all_operations[1]}) {
    for (const int n : {2, 4, 8, 64, 1024, 16384}) {
      SCOPED_TRACE(std::string(op.name) + " n=" + std::to_string(n));
      guarded_pair pair(n);
      for (int i = 0; i < n; ++i) pair.re()[i] = pair.im()[i] = 0.0f;
      pair.re()[0] = 1.0f;
      op.apply(static_cast<std::int16_t>(n), pair.re(), pair.im());
      int wrong = 0;
      for (int p = 0; p < n; ++p) {
        if ((pair.re()[p] != 1.0f || pair.im()[p] != 0.0f) && ++wrong <= 4) {
          ADD_FAILURE() << "position " << p << ": " << pair.re()[p] << ", " << pair.im()[p];
        }
      }
      pair.expect_guards_untouched();
    }
  }
}

// ---- bit_reverse ------------------------------------------------------------

TEST(BitReverse, SixteenPointsGiveTheBitReversedOrder) {
  guarded_pair pair(16);
  for (int i = 0; i < 16; ++i) {
    pair.re()[i] = static_cast<float>(i);
    pair.im()[i] = static_cast<float>(-i);
  }
  pitchshift::bit_reverse(16, pair.re(), pair.im());
  const float expected[] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
  for (int p = 0; p < 16; ++p) {
    EXPECT_EQ(pair.re()[p], expected[p]) << "re[" << p << "]";
    EXPECT_EQ(pair.im()[p], -expected[p]) << "im[" << p << "]";
  }
  pitchshift::bit_reverse(16, pair.re(), pair.im());
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(pair.re()[i], static_cast<float>(i));
    EXPECT_EQ(pair.im()[i], static_cast<float>(-i));
  }
  pair.expect_guards_untouched();
}

TEST(BitReverse, MovesEveryEntryToItsReversedPositionAndBackAgain) {
  for (const int n : {2, 4, 8, 32, 256, 2048, 16384}) {
    SCOPED_TRACE("n=" + std::to_string(n));
    guarded_pair pair(n);
    const auto re = pair.re_points();
    const auto im = pair.im_points();
    pitchshift::bit_reverse(static_cast<std::int16_t>(n), pair.re(), pair.im());
    int wrong = 0;
    for (int i = 0; i < n; ++i) {
      const int p = reversed_position(i, n);
      if (bits(pair.re()[p]) != bits(re[i]) || bits(pair.im()[p]) != bits(im[i])) ++wrong;
    }
    EXPECT_EQ(wrong, 0) << "entries not at their bit-reversed position";
    pitchshift::bit_reverse(static_cast<std::int16_t>(n), pair.re(), pair.im());
    pair.expect_unchanged();
  }
}

// ---- Against a direct DFT ---------------------------------------------------

class TransformSize : public testing::TestWithParam<int> {};

// fft followed by bit_reverse gives X[0] .. X[n-1] in natural order.
TEST_P(TransformSize, ForwardSpectrumMatchesTheDirectDft) {
  const int n = GetParam();
  guarded_pair pair(n, 11);
  const auto expected = direct_dft(pair.re_points(), pair.im_points(), -1);
  const long double tolerance = transform_tolerance(n, l2_norm(pair.re_points(), pair.im_points()));

  pitchshift::fft(static_cast<std::int16_t>(n), pair.re(), pair.im());
  pitchshift::bit_reverse(static_cast<std::int16_t>(n), pair.re(), pair.im());

  EXPECT_LE(max_error(pair.re_points(), pair.im_points(), expected), tolerance);
  pair.expect_guards_untouched();
}

// ifft_bitrev reads bin k at position r(k) and sums with the positive
// exponent, without scaling.
TEST_P(TransformSize, InverseOfABitReversedSpectrumMatchesTheDirectDft) {
  const int n = GetParam();
  guarded_pair natural(n, 23);
  const auto expected = direct_dft(natural.re_points(), natural.im_points(), +1);
  const long double tolerance =
      transform_tolerance(n, l2_norm(natural.re_points(), natural.im_points()));

  guarded_pair pair(n);
  for (int k = 0; k < n; ++k) {
    pair.re()[reversed_position(k, n)] = natural.re()[k];
    pair.im()[reversed_position(k, n)] = natural.im()[k];
  }
  pitchshift::ifft_bitrev(static_cast<std::int16_t>(n), pair.re(), pair.im());

  EXPECT_LE(max_error(pair.re_points(), pair.im_points(), expected), tolerance);
  pair.expect_guards_untouched();
}

INSTANTIATE_TEST_SUITE_P(PowersOfTwo, TransformSize,
                         testing::Values(2, 4, 8, 16, 64, 256, 1024, 4096),
                         prefixed_number("Size"));

// fft then ifft_bitrev, with no reordering between them, gives n times the
// input. The spectrum in between has the norm sqrt(n) times that of the
// input, and two transforms contribute their errors.
TEST(RoundTrip, GivesNTimesTheInput) {
  for (const int n : {2, 4, 16, 128, 1024, 8192, 16384}) {
    SCOPED_TRACE("n=" + std::to_string(n));
    guarded_pair pair(n, 37);
    const auto re = pair.re_points();
    const auto im = pair.im_points();
    std::vector<reference_complex> expected(n);
    for (int t = 0; t < n; ++t) {
      expected[t] = reference_complex(re[t], im[t]) * static_cast<long double>(n);
    }

    pitchshift::fft(static_cast<std::int16_t>(n), pair.re(), pair.im());
    pitchshift::ifft_bitrev(static_cast<std::int16_t>(n), pair.re(), pair.im());

    const long double tolerance =
        2 * transform_tolerance(n, std::sqrt(static_cast<long double>(n)) * l2_norm(re, im));
    EXPECT_LE(max_error(pair.re_points(), pair.im_points(), expected), tolerance);
    pair.expect_guards_untouched();
  }
}

}  // namespace
