// Hilbert transformer: impulse response, block splitting, the kept history
// and the amplitude response measured on its output.
#include <pitchshift/hilbert_transformer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "block_splits.h"
#include "case_names.h"

namespace {

std::uint32_t bits_of(float v) { return std::bit_cast<std::uint32_t>(v); }

// Leaves non-zero samples in the kept history, so that a reset which failed
// to clear them would show.
void dirty_history() {
  std::vector<float> junk = noise(64, 123);
  pitchshift::hilbert_filter(0, 64, junk.data(), junk.data());
}

// Feeds in through consecutive calls of the given sizes, the first with
// resume 0, and returns what they wrote.
std::vector<float> filter_in_blocks(const std::vector<float>& in, const std::vector<int>& blocks) {
  std::vector<float> out(in.size(), -99.0f);
  std::size_t done = 0;
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    pitchshift::hilbert_filter(b == 0 ? 0 : 1, static_cast<std::int16_t>(blocks[b]),
                               in.data() + done, out.data() + done);
    done += static_cast<std::size_t>(blocks[b]);
  }
  EXPECT_EQ(done, in.size());
  return out;
}

// The stored taps, outermost pair first.
constexpr std::array<std::uint32_t, 8> tap_patterns = {
    0x3CA7EF9D, 0x3CAE7D56, 0x3D058793, 0x3D47E282, 0x3D958106, 0x3DE978D4, 0x3E50E560, 0x3F2240B7,
};

TEST(HilbertFilter, ImpulseResponse) {
  dirty_history();
  std::vector<float> in(64, 0.0f);
  in[0] = 1.0f;
  std::vector<float> out(in.size(), -99.0f);
  pitchshift::hilbert_filter(0, 64, in.data(), out.data());
  for (std::size_t j = 0; j < 8; ++j) {
    const float tap = std::bit_cast<float>(tap_patterns[j]);
    EXPECT_EQ(bits_of(out[2 * j]), bits_of(tap)) << "n " << 2 * j;
    EXPECT_EQ(bits_of(out[30 - 2 * j]), bits_of(-tap)) << "n " << 30 - 2 * j;
  }
  EXPECT_EQ(out[15], 0.0f);
  for (int n = 1; n < 64; n += 2) EXPECT_EQ(out[n], 0.0f) << "n " << n;
  for (int n = 31; n < 64; ++n) EXPECT_EQ(out[n], 0.0f) << "n " << n;
}

// A unit step after a reset: each output is a sum of the taps of the pairs
// that straddle the step (distance d >= 15 - n before the centre passes the
// step, d > n - 15 after), added in float innermost pair first, the order
// in which the filter runs through the pairs. Several of these sums come out
// differently when added outermost first.
TEST(HilbertFilter, StepResponseSumsTheTapsInnermostPairFirst) {
  dirty_history();
  const std::vector<float> in(64, 1.0f);
  std::vector<float> out(in.size(), -99.0f);
  pitchshift::hilbert_filter(0, 64, in.data(), out.data());
  for (int n = 0; n < 64; ++n) {
    float want = 0.0f;
    for (int j = 7; j >= 0; --j) {
      const int d = 15 - 2 * j;
      if (n < 15 ? d >= 15 - n : d > n - 15) want += std::bit_cast<float>(tap_patterns[j]);
    }
    EXPECT_EQ(bits_of(out[n]), bits_of(want)) << "n " << n;
  }
}

// Output 16 sees only the innermost pair x[2] - x[0] = 1 + 2^-24, which a
// float cannot hold (it would round to 1). Kept exact and multiplied by the
// innermost tap (significand above 1), the product lies more than half a
// unit above the tap and rounds to the next float up.
TEST(HilbertFilter, PairDifferenceAndProductRoundedOnce) {
  dirty_history();
  std::vector<float> in(20, 0.0f);
  in[0] = -0x1p-24f;
  in[2] = 1.0f;
  std::vector<float> out(in.size(), -99.0f);
  pitchshift::hilbert_filter(0, 20, in.data(), out.data());
  EXPECT_EQ(bits_of(out[16]), tap_patterns[7] + 1u);
}

// A signal fed in blocks of the listed sizes against the same signal fed in
// blocks of 1024 (one call when it is no longer).
struct split_case {
  int total;
  std::vector<int> blocks;
};

void PrintTo(const split_case& c, std::ostream* os) {
  *os << c.total << " samples in " << c.blocks.size() << " blocks";
}

std::string split_case_name(const testing::TestParamInfo<split_case>& info) {
  return joined("Total", number_name(info.param.total), "_", blocks_name(info.param.blocks));
}

class HilbertSplit : public testing::TestWithParam<split_case> {};

TEST_P(HilbertSplit, BlocksGiveTheOutputOfOneCall) {
  const split_case& c = GetParam();
  const std::vector<float> in = noise(static_cast<std::size_t>(c.total), 5);
  dirty_history();
  const std::vector<float> whole =
      filter_in_blocks(in, repeated(pitchshift::hilbert_block, c.total));
  dirty_history();
  const std::vector<float> pieces = filter_in_blocks(in, c.blocks);
  for (int n = 0; n < c.total; ++n) {
    ASSERT_EQ(bits_of(pieces[n]), bits_of(whole[n])) << "n " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Splits, HilbertSplit,
    testing::Values(split_case{1024, repeated(1, 1024)}, split_case{1024, repeated(7, 1024)},
                    split_case{1024, repeated(29, 1024)}, split_case{1024, repeated(30, 1024)},
                    split_case{1024, repeated(31, 1024)}, split_case{1024, {1, 2, 3, 1000, 18}},
                    split_case{1024, {1023, 1}}, split_case{1024, random_blocks(1024, 1, 40, 3)},
                    split_case{1024, random_blocks(1024, 1, 1024, 4)},
                    split_case{3000, random_blocks(3000, 1, 1024, 5)},
                    split_case{3000, random_blocks(3000, 900, 1024, 6)},
                    split_case{3000, {1024, 1, 1024, 951}}),
    split_case_name);

TEST(HilbertFilter, ResetCountsAsThirtyZerosBeforeTheBlock) {
  const std::vector<float> block = noise(200, 17);
  std::vector<float> padded(30, 0.0f);
  padded.insert(padded.end(), block.begin(), block.end());

  std::vector<float> direct(block.size());
  dirty_history();
  pitchshift::hilbert_filter(0, static_cast<std::int16_t>(block.size()), block.data(),
                             direct.data());

  std::vector<float> after_zeros(padded.size());
  dirty_history();
  pitchshift::hilbert_filter(0, static_cast<std::int16_t>(padded.size()), padded.data(),
                             after_zeros.data());
  for (std::size_t n = 0; n < block.size(); ++n) {
    ASSERT_EQ(bits_of(direct[n]), bits_of(after_zeros[n + 30])) << "n " << n;
  }
}

// Patterns that no antisymmetric filter sees: a constant (f = 0) and the
// alternation at half the sample rate.
struct silent_case {
  const char* name;
  int noise_before;
  float level;
  bool alternate;
};

const silent_case silent_cases[] = {
    {"constant after reset", 0, 0.7f, false},
    {"negative constant after noise", 45, -3.0f, false},
    {"alternation after reset", 0, 0.5f, true},
    {"alternation after noise", 100, -1.25f, true},
};

void PrintTo(const silent_case& c, std::ostream* os) { *os << c.name; }

class HilbertSilent : public testing::TestWithParam<silent_case> {};

TEST_P(HilbertSilent, ZeroOnceTheSpanIsInside) {
  const silent_case& c = GetParam();
  std::vector<float> in = noise(static_cast<std::size_t>(c.noise_before), 8);
  for (int n = 0; n < 300; ++n) in.push_back(c.alternate && n % 2 == 1 ? -c.level : c.level);
  std::vector<float> out(in.size(), -99.0f);
  dirty_history();
  pitchshift::hilbert_filter(0, static_cast<std::int16_t>(in.size()), in.data(), out.data());
  // The output spans 31 inputs: 30 back from the current one.
  for (std::size_t n = static_cast<std::size_t>(c.noise_before) + 30; n < out.size(); ++n) {
    ASSERT_EQ(out[n], 0.0f) << c.name << ", n " << n;
  }
  EXPECT_NE(out[static_cast<std::size_t>(c.noise_before) + 29], 0.0f) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Patterns, HilbertSilent, testing::ValuesIn(silent_cases),
                         name_field_in_camel_case());

constexpr float sentinel = -12345.0f;

class HilbertLongBlock : public testing::TestWithParam<std::int16_t> {};

TEST_P(HilbertLongBlock, FiltersOnly1024AndContinuesAsAfter1024) {
  const std::int16_t count = GetParam();
  // Exactly 1024 readable inputs, so that a read beyond them shows in the
  // sanitizer build.
  const std::vector<float> in = noise(1024, 21);
  const std::vector<float> next = noise(100, 22);

  std::vector<float> want(1024);
  std::vector<float> want_next(next.size());
  dirty_history();
  pitchshift::hilbert_filter(0, 1024, in.data(), want.data());
  pitchshift::hilbert_filter(1, static_cast<std::int16_t>(next.size()), next.data(),
                             want_next.data());

  std::vector<float> out(1024 + 64, sentinel);
  std::vector<float> got_next(next.size());
  dirty_history();
  pitchshift::hilbert_filter(0, count, in.data(), out.data());
  pitchshift::hilbert_filter(1, static_cast<std::int16_t>(next.size()), next.data(),
                             got_next.data());

  for (int n = 0; n < 1024; ++n) ASSERT_EQ(bits_of(out[n]), bits_of(want[n])) << "n " << n;
  for (std::size_t n = 1024; n < out.size(); ++n) ASSERT_EQ(out[n], sentinel) << "n " << n;
  for (std::size_t n = 0; n < next.size(); ++n) {
    ASSERT_EQ(bits_of(got_next[n]), bits_of(want_next[n])) << "next n " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Counts, HilbertLongBlock,
                         testing::Values(std::int16_t{1025}, std::int16_t{1100},
                                         std::int16_t{32767}),
                         prefixed_number("Count"));

// An empty call between two blocks of a signal.
struct empty_call {
  std::int16_t resume;
  std::int16_t count;
};

const empty_call empty_calls[] = {
    {1, 0}, {1, -1}, {1, -32768}, {0, 0}, {0, -3},
};

void PrintTo(const empty_call& c, std::ostream* os) {
  *os << "resume " << c.resume << ", count " << c.count;
}

std::string empty_call_name(const testing::TestParamInfo<empty_call>& info) {
  return joined("Resume", number_name(info.param.resume), "_Count", number_name(info.param.count));
}

class HilbertEmptyCall : public testing::TestWithParam<empty_call> {};

TEST_P(HilbertEmptyCall, WritesNothingAndKeepsOrClearsHistory) {
  const empty_call& c = GetParam();
  const std::vector<float> first = noise(50, 31);
  const std::vector<float> second = noise(50, 32);

  // Without the empty call: the second block continues the first, or, when
  // the empty call resets, starts a new signal.
  std::vector<float> scratch(first.size());
  std::vector<float> want(second.size());
  dirty_history();
  pitchshift::hilbert_filter(0, 50, first.data(), scratch.data());
  pitchshift::hilbert_filter(c.resume, 50, second.data(), want.data());

  std::vector<float> out(8, sentinel);
  std::vector<float> got(second.size());
  dirty_history();
  pitchshift::hilbert_filter(0, 50, first.data(), scratch.data());
  pitchshift::hilbert_filter(c.resume, c.count, first.data(), out.data());
  pitchshift::hilbert_filter(1, 50, second.data(), got.data());

  for (float v : out) EXPECT_EQ(v, sentinel);
  for (std::size_t n = 0; n < second.size(); ++n) {
    ASSERT_EQ(bits_of(got[n]), bits_of(want[n])) << "n " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Counts, HilbertEmptyCall, testing::ValuesIn(empty_calls), empty_call_name);

TEST(HilbertFilter, OutputMayOverwriteInput) {
  const std::vector<float> in = noise(600, 41);
  const std::vector<int> blocks = {10, 400, 25, 165};
  dirty_history();
  const std::vector<float> separate = filter_in_blocks(in, blocks);

  std::vector<float> buffer = in;
  dirty_history();
  std::size_t done = 0;
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    pitchshift::hilbert_filter(b == 0 ? 0 : 1, static_cast<std::int16_t>(blocks[b]),
                               buffer.data() + done, buffer.data() + done);
    done += static_cast<std::size_t>(blocks[b]);
  }
  for (std::size_t n = 0; n < in.size(); ++n) {
    ASSERT_EQ(bits_of(buffer[n]), bits_of(separate[n])) << "n " << n;
  }
}

// Least-squares fit of y[first ..] by c cos(w (n - origin)) + s sin(w (n - origin)).
struct tone_fit {
  double c;
  double s;
};

tone_fit fit_tone(const std::vector<float>& y, std::size_t first, double f, double origin) {
  const double w = 2.0 * std::numbers::pi * f;
  double cc = 0, cs = 0, ss = 0, yc = 0, ys = 0;
  for (std::size_t n = first; n < y.size(); ++n) {
    const double ph = w * (static_cast<double>(n) - origin);
    const double cv = std::cos(ph);
    const double sv = std::sin(ph);
    cc += cv * cv;
    cs += cv * sv;
    ss += sv * sv;
    yc += y[n] * cv;
    ys += y[n] * sv;
  }
  const double det = cc * ss - cs * cs;
  return {(yc * ss - ys * cs) / det, (ys * cc - yc * cs) / det};
}

// The response to cos and sin at f, measured on the output once the span
// lies inside the signal: cos(w n) -> -A sin(w (n - 15)) and
// sin(w n) -> A cos(w (n - 15)). Returns A from each, and checks that the
// other component is absent.
std::array<double, 2> measured_gain(double f) {
  const double w = 2.0 * std::numbers::pi * f;
  std::vector<float> cos_in(1024), sin_in(1024);
  for (std::size_t n = 0; n < cos_in.size(); ++n) {
    cos_in[n] = static_cast<float>(std::cos(w * static_cast<double>(n)));
    sin_in[n] = static_cast<float>(std::sin(w * static_cast<double>(n)));
  }
  std::vector<float> cos_out(1024), sin_out(1024);
  pitchshift::hilbert_filter(0, 1024, cos_in.data(), cos_out.data());
  pitchshift::hilbert_filter(0, 1024, sin_in.data(), sin_out.data());
  const tone_fit from_cos = fit_tone(cos_out, 30, f, 15.0);
  const tone_fit from_sin = fit_tone(sin_out, 30, f, 15.0);
  EXPECT_NEAR(from_cos.c, 0.0, 1e-4) << "f " << f;
  EXPECT_NEAR(from_sin.s, 0.0, 1e-4) << "f " << f;
  return {-from_cos.s, from_sin.c};
}

TEST(HilbertFilter, GainWithinTwoAndAHalfPercentAcrossTheBand) {
  for (int i = 0; i <= 88; ++i) {
    const double f = 0.03 + 0.005 * i;  // 0.03 .. 0.47
    const std::array<double, 2> gain = measured_gain(f);
    EXPECT_NEAR(gain[0], 1.0, 0.025) << "f " << f;
    EXPECT_NEAR(gain[1], 1.0, 0.025) << "f " << f;
  }
}

TEST(HilbertFilter, GainIsAboutHalfNearTheBandEdges) {
  for (double f : {0.0115, 0.4885}) {
    const std::array<double, 2> gain = measured_gain(f);
    EXPECT_NEAR(gain[0], 0.5, 0.01) << "f " << f;
    EXPECT_NEAR(gain[1], 0.5, 0.01) << "f " << f;
  }
}

}  // namespace
