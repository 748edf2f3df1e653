// Band filter bank: the coefficient tables, the record choice, fir_step and
// the block-by-block behaviour of band_filter.
#include <pitchshift/band_filter.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

#include <pitchshift/hilbert_transformer.h>

#include "block_splits.h"
#include "case_names.h"

namespace {

std::uint32_t bits_of(float v) { return std::bit_cast<std::uint32_t>(v); }

// The float that a decimal converts to when every rounding goes toward zero,
// which is how the coefficient tables were made. The rounding mode is put
// back as it was.
float toward_zero(const char* decimal) {
  const int saved = std::fegetround();
  std::fesetround(FE_TOWARDZERO);
  const float v = std::strtof(decimal, nullptr);
  std::fesetround(saved);
  return v;
}

// The decimals the tables were made from: bound, then taps 0 .. 10 (centre
// last); taps 11 .. 20 repeat taps 9 .. 0.
struct decimal_record {
  const char* bound;
  std::array<const char*, 11> taps;
};

constexpr std::array<decimal_record, 7> bank_decimals = {{
    {"-0.12",
     {"0.0348", "-0.0712", "-0.0334", "0.0024", "0.0401", "0.0585", "0.0321", "-0.0461", "-0.154",
      "-0.2478", "0.715"}},
    {"-0.08",
     {"-0.0613", "0.0386", "0.0432", "0.045", "0.0345", "0.006", "-0.04", "-0.0963", "-0.1507",
      "-0.1902", "0.7954"}},
    {"-0.04",
     {"0.0773", "0.0017", "-0.0067", "-0.0202", "-0.0379", "-0.0581", "-0.079", "-0.0982",
      "-0.1139", "-0.1241", "0.8724"}},
    {"0.04",
     {"-0.1105", "0", "-0.0686", "0", "-0.0832", "0", "-0.095", "0", "-0.1027", "0", "0.8946"}},
    {"0.08",
     {"0.0772", "-0.0017", "-0.0066", "0.0202", "-0.0379", "0.0581", "-0.079", "0.0983", "-0.1139",
      "0.124", "0.8724"}},
    {"0.12",
     {"-0.0613", "-0.0387", "0.0431", "-0.045", "0.0346", "-0.006", "-0.0401", "0.0963", "-0.1507",
      "0.1902", "0.7954"}},
    {"0.16",
     {"0.0348", "0.0712", "-0.0334", "-0.0024", "0.0401", "-0.0585", "0.0321", "0.0461", "-0.1541",
      "0.2478", "0.7151"}},
}};

constexpr std::array<const char*, 8> hilbert_decimals = {"0.0205", "0.0213", "0.0326", "0.0488",
                                                         "0.073",  "0.114",  "0.204",  "0.6338"};

TEST(CoefficientTables, ConversionTowardZeroDiffersFromNearest) {
  // The helper must really truncate: for these decimals the nearest float
  // lies one unit above the one toward zero.
  EXPECT_EQ(bits_of(toward_zero("0.0348")), 0x3D0E8A71u);
  EXPECT_EQ(bits_of(std::strtof("0.0348", nullptr)), 0x3D0E8A72u);
  EXPECT_EQ(bits_of(toward_zero("0.7954")), 0x3F4B9F55u);
  EXPECT_EQ(bits_of(std::strtof("0.7954", nullptr)), 0x3F4B9F56u);
  EXPECT_EQ(bits_of(toward_zero("-0.12")), 0xBDF5C28Fu);
  EXPECT_EQ(bits_of(std::strtof("-0.12", nullptr)), 0xBDF5C28Fu);
  EXPECT_EQ(std::fegetround(), FE_TONEAREST);
}

TEST(CoefficientTables, KnownStoredPatterns) {
  EXPECT_EQ(bits_of(pitchshift::filter_bank[0].taps[0]), 0x3D0E8A71u);
  EXPECT_EQ(bits_of(pitchshift::filter_bank[6].taps[0]), 0x3D0E8A71u);
  EXPECT_EQ(bits_of(pitchshift::filter_bank[1].taps[10]), 0x3F4B9F55u);
  EXPECT_EQ(bits_of(pitchshift::filter_bank[5].taps[10]), 0x3F4B9F55u);
  EXPECT_EQ(bits_of(pitchshift::filter_bank[0].bound), 0xBDF5C28Fu);
  EXPECT_EQ(bits_of(pitchshift::hilbert_taps[0]), 0x3CA7EF9Du);
}

TEST(CoefficientTables, FilterBankIsItsDecimalsTruncated) {
  for (std::size_t r = 0; r < bank_decimals.size(); ++r) {
    const pitchshift::band_record& record = pitchshift::filter_bank[r];
    const decimal_record& source = bank_decimals[r];
    EXPECT_EQ(bits_of(record.bound), bits_of(toward_zero(source.bound)))
        << "record " << r << " bound " << source.bound;
    for (int k = 0; k <= 10; ++k) {
      const std::uint32_t want = bits_of(toward_zero(source.taps[k]));
      EXPECT_EQ(bits_of(record.taps[k]), want) << "record " << r << " tap " << k;
      EXPECT_EQ(bits_of(record.taps[20 - k]), want) << "record " << r << " tap " << 20 - k;
    }
  }
}

TEST(CoefficientTables, HilbertTapsAreTheirDecimalsTruncated) {
  for (std::size_t j = 0; j < hilbert_decimals.size(); ++j) {
    EXPECT_EQ(bits_of(pitchshift::hilbert_taps[j]), bits_of(toward_zero(hilbert_decimals[j])))
        << "tap " << j << " " << hilbert_decimals[j];
  }
}

// fir_step on hand-sized filters. The values are small dyadic numbers, so
// every product and sum is exact unless a case says otherwise.
struct fir_case {
  const char* name;
  std::int16_t ntaps;
  std::array<float, 5> taps;
  std::array<float, 4> state_before;
  float x;
  float y;
  std::array<float, 4> state_after;
};

const fir_case fir_cases[] = {
    {"three taps", 3, {1.0f, 2.0f, 4.0f}, {3.0f, 5.0f}, 7.0f, 3.0f + 10.0f + 28.0f, {5.0f, 7.0f}},
    {"three taps, signs",
     3,
     {0.5f, -2.0f, 0.25f},
     {-6.0f, 1.5f},
     8.0f,
     -3.0f - 3.0f + 2.0f,
     {1.5f, 8.0f}},
    {"five taps",
     5,
     {1.0f, 2.0f, 3.0f, 4.0f, 5.0f},
     {10.0f, 20.0f, 30.0f, 40.0f},
     100.0f,
     10.0f + 40.0f + 90.0f + 160.0f + 500.0f,
     {20.0f, 30.0f, 40.0f, 100.0f}},
    {"five taps, new sample weighs by the last tap",
     5,
     {0.0f, 0.0f, 0.0f, 0.0f, -0.5f},
     {1.0f, 2.0f, 3.0f, 4.0f},
     6.0f,
     -3.0f,
     {2.0f, 3.0f, 4.0f, 6.0f}},
    {"five taps, oldest sample weighs by the first tap",
     5,
     {0.75f, 0.0f, 0.0f, 0.0f, 0.0f},
     {8.0f, 2.0f, 3.0f, 4.0f},
     6.0f,
     6.0f,
     {2.0f, 3.0f, 4.0f, 6.0f}},
    // 2^24 + 1 rounds back to 2^24 at each of the two later steps; adding
    // the two ones together first would reach 2^24 + 2.
    {"three taps, summed oldest first",
     3,
     {1.0f, 1.0f, 1.0f},
     {0x1p24f, 1.0f},
     1.0f,
     0x1p24f,
     {1.0f, 1.0f}},
    // The product (1 + 2^-12)^2 = 1 + 2^-11 + 2^-24 lies a half unit above
    // a float; added to 2^-26 without rounding first, the sum rounds up.
    // Rounding the product first would give 1 + 2^-11.
    {"five taps, product and sum rounded once",
     5,
     {0x1p-13f, 1.0f + 0x1p-12f, 0.0f, 0.0f, 0.0f},
     {0x1p-13f, 1.0f + 0x1p-12f, 0.0f, 0.0f},
     0.0f,
     1.0f + 0x1p-11f + 0x1p-23f,
     {1.0f + 0x1p-12f, 0.0f, 0.0f, 0.0f}},
};

void PrintTo(const fir_case& c, std::ostream* os) { *os << c.name; }

class FirStepCase : public testing::TestWithParam<fir_case> {};

TEST_P(FirStepCase, OutputAndDelayLine) {
  const fir_case& c = GetParam();
  std::array<float, 4> state = c.state_before;
  const float y = pitchshift::fir_step(c.x, c.taps.data(), c.ntaps, state.data());
  EXPECT_EQ(bits_of(y), bits_of(c.y)) << c.name << ": " << y << ", want " << c.y;
  for (int k = 0; k < c.ntaps - 1; ++k) {
    EXPECT_EQ(bits_of(state[k]), bits_of(c.state_after[k])) << c.name << ", state " << k;
  }
  // fir_step must leave the rest of the caller's array alone.
  for (int k = c.ntaps - 1; k < 4; ++k) EXPECT_EQ(bits_of(state[k]), bits_of(c.state_before[k]));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FirStepCase, testing::ValuesIn(fir_cases),
                         name_field_in_camel_case());

TEST(FirStep, ImpulseThroughFiveTapsComesOutReversed) {
  const float taps[5] = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f};
  float state[4] = {};
  const float expected[7] = {5.0f, 4.0f, 3.0f, 2.0f, 1.0f, 0.0f, 0.0f};
  for (int n = 0; n < 7; ++n) {
    EXPECT_EQ(pitchshift::fir_step(n == 0 ? 1.0f : 0.0f, taps, 5, state), expected[n]) << "n " << n;
  }
}

// band_filter keeps its state between calls, so every test begins with a
// call of resume 0. A block of noise first puts something into the delay
// line, so that a reset that failed to clear it would show.
void dirty_state() {
  const std::vector<float> junk = noise(40, 99);
  std::vector<float> out(junk.size());
  pitchshift::band_filter(0, 0.5f, static_cast<std::int16_t>(junk.size()), junk.data(), out.data());
}

constexpr int impulse_length = 40;

// The response to a unit sample fed with the given resume flag and shift:
// resume 0 starts a new signal, anything else continues the one before.
std::vector<float> impulse_response(std::int16_t resume, float shift) {
  std::vector<float> in(impulse_length, 0.0f);
  in[0] = 1.0f;
  std::vector<float> out(impulse_length, -99.0f);
  pitchshift::band_filter(resume, shift, impulse_length, in.data(), out.data());
  return out;
}

// Checks that response is the impulse response of the record: taps 20 .. 0,
// then zeros.
void expect_impulse_response_of(const std::vector<float>& response, int record) {
  const auto& taps = pitchshift::filter_bank[record].taps;
  for (int n = 0; n < impulse_length; ++n) {
    const float want = n < pitchshift::band_taps ? taps[pitchshift::band_taps - 1 - n] : 0.0f;
    if (want == 0.0f) {
      EXPECT_EQ(response[n], 0.0f) << "record " << record << " n " << n;
    } else {
      EXPECT_EQ(bits_of(response[n]), bits_of(want)) << "record " << record << " n " << n;
    }
  }
}

struct record_choice {
  float shift;
  int record;
};

const record_choice record_choices[] = {
    {-1.0f, 0},
    {-0.12f, 0},
    {-0.08f, 1},
    {-0.04f, 2},
    {-0.0399f, 3},
    {0.0f, 3},
    {-0.0f, 3},
    {0.04f, 3},
    {0.08f, 4},
    {0.12f, 5},
    {0.1201f, 6},
    {0.16f, 6},
    {0.5f, 6},
    {-std::numeric_limits<float>::infinity(), 0},
    {std::numeric_limits<float>::infinity(), 6},
    // No bound is below NaN: the first record.
    {std::numeric_limits<float>::quiet_NaN(), 0},
};

void PrintTo(const record_choice& c, std::ostream* os) {
  *os << "shift " << c.shift << " -> record " << c.record;
}

std::string record_choice_name(const testing::TestParamInfo<record_choice>& info) {
  return joined("Shift", number_name(info.param.shift), "_Record", number_name(info.param.record));
}

class BandRecordChoice : public testing::TestWithParam<record_choice> {};

TEST_P(BandRecordChoice, ResetChoosesRecordFromShift) {
  dirty_state();
  expect_impulse_response_of(impulse_response(0, GetParam().shift), GetParam().record);
}

TEST_P(BandRecordChoice, EmptyResetChoosesRecordAndClearsDelayLine) {
  dirty_state();
  const float in_sentinel = 5.0f;
  float out_sentinel = -5.0f;
  pitchshift::band_filter(0, GetParam().shift, 0, &in_sentinel, &out_sentinel);
  EXPECT_EQ(out_sentinel, -5.0f);
  // Continued with a shift that would choose another record.
  const float other = GetParam().record == 6 ? -1.0f : 0.5f;
  expect_impulse_response_of(impulse_response(1, other), GetParam().record);
}

INSTANTIATE_TEST_SUITE_P(Shifts, BandRecordChoice, testing::ValuesIn(record_choices),
                         record_choice_name);

TEST(BandFilter, BoundsOfTheTableAreTheShiftsThatChooseThem) {
  // The record choice above passes float literals; they must be the stored
  // bounds for the "equal to a bound" cases to mean anything.
  EXPECT_EQ(-0.12f, pitchshift::filter_bank[0].bound);
  EXPECT_EQ(-0.08f, pitchshift::filter_bank[1].bound);
  EXPECT_EQ(-0.04f, pitchshift::filter_bank[2].bound);
  EXPECT_EQ(0.04f, pitchshift::filter_bank[3].bound);
  EXPECT_EQ(0.08f, pitchshift::filter_bank[4].bound);
  EXPECT_EQ(0.12f, pitchshift::filter_bank[5].bound);
}

struct continued_choice {
  float reset_shift;
  std::int16_t resume;
  float later_shift;
  int record;
};

const continued_choice continued_choices[] = {
    {0.0f, 1, 0.5f, 3},
    {-1.0f, 1, 0.0f, 0},
    {0.1f, -7, -0.1f, 5},
    {0.5f, 32767, -0.06f, 6},
};

void PrintTo(const continued_choice& c, std::ostream* os) {
  *os << "reset at shift " << c.reset_shift << ", resume " << c.resume << " at shift "
      << c.later_shift << " -> record " << c.record;
}

std::string continued_choice_name(const testing::TestParamInfo<continued_choice>& info) {
  const continued_choice& c = info.param;
  return joined("Reset", number_name(c.reset_shift), "_Resume", number_name(c.resume), "_Shift",
                number_name(c.later_shift));
}

class BandRecordKept : public testing::TestWithParam<continued_choice> {};

TEST_P(BandRecordKept, ContinuingCallKeepsRecordOfTheReset) {
  const continued_choice& c = GetParam();
  dirty_state();
  std::vector<float> zeros(25, 0.0f);
  std::vector<float> out(zeros.size());
  pitchshift::band_filter(0, c.reset_shift, static_cast<std::int16_t>(zeros.size()), zeros.data(),
                          out.data());
  expect_impulse_response_of(impulse_response(c.resume, c.later_shift), c.record);
}

INSTANTIATE_TEST_SUITE_P(Shifts, BandRecordKept, testing::ValuesIn(continued_choices),
                         continued_choice_name);

struct constant_case {
  float shift;
  int record;
  float about;
};

const constant_case constant_cases[] = {
    {-0.2f, 0, -0.0542f}, {-0.1f, 1, 0.0530f}, {-0.06f, 2, -0.0458f}, {0.0f, 3, -0.0254f},
    {0.06f, 4, 1.1498f},  {0.1f, 5, 0.8402f},  {0.2f, 6, 1.1625f},
};

void PrintTo(const constant_case& c, std::ostream* os) {
  *os << "shift " << c.shift << " -> record " << c.record << ", sum about " << c.about;
}

std::string constant_case_name(const testing::TestParamInfo<constant_case>& info) {
  return joined("Shift", number_name(info.param.shift), "_Record", number_name(info.param.record));
}

class BandConstantInput : public testing::TestWithParam<constant_case> {};

TEST_P(BandConstantInput, SettlesAtTheSumOfTheTaps) {
  const constant_case& c = GetParam();
  const auto& taps = pitchshift::filter_bank[c.record].taps;
  // The taps added in float, taps[0] first: the order in which the delay
  // line meets them once it is full of ones.
  float sum = taps[0];
  for (int k = 1; k < pitchshift::band_taps; ++k) sum += taps[k];
  EXPECT_NEAR(sum, c.about, 0.00005);

  dirty_state();
  const std::vector<float> ones(60, 1.0f);
  std::vector<float> out(ones.size());
  pitchshift::band_filter(0, c.shift, static_cast<std::int16_t>(ones.size()), ones.data(),
                          out.data());
  for (std::size_t n = pitchshift::band_taps - 1; n < out.size(); ++n) {
    EXPECT_EQ(bits_of(out[n]), bits_of(sum)) << "n " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Records, BandConstantInput, testing::ValuesIn(constant_cases),
                         constant_case_name);

// One signal, fed once in one call and once in blocks of the given sizes.
struct split_case {
  float shift;
  std::vector<int> blocks;
};

constexpr int split_total = 700;

void PrintTo(const split_case& c, std::ostream* os) {
  *os << "shift " << c.shift << ", " << c.blocks.size() << " blocks";
}

std::string split_case_name(const testing::TestParamInfo<split_case>& info) {
  return joined("Shift", number_name(info.param.shift), "_", blocks_name(info.param.blocks));
}

class BandSplit : public testing::TestWithParam<split_case> {};

TEST_P(BandSplit, BlocksGiveTheOutputOfOneCall) {
  const split_case& c = GetParam();
  const std::vector<float> in = noise(split_total, 7);
  std::vector<float> whole(in.size());
  dirty_state();
  pitchshift::band_filter(0, c.shift, split_total, in.data(), whole.data());

  std::vector<float> pieces(in.size(), -99.0f);
  dirty_state();
  int done = 0;
  for (std::size_t b = 0; b < c.blocks.size(); ++b) {
    pitchshift::band_filter(b == 0 ? 0 : 1, c.shift, static_cast<std::int16_t>(c.blocks[b]),
                            in.data() + done, pieces.data() + done);
    done += c.blocks[b];
  }
  ASSERT_EQ(done, split_total);
  for (int n = 0; n < split_total; ++n) {
    ASSERT_EQ(bits_of(pieces[n]), bits_of(whole[n])) << "n " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Splits, BandSplit,
                         testing::Values(split_case{0.0f, repeated(1, split_total)},
                                         split_case{0.3f, repeated(20, split_total)},
                                         split_case{-0.1f, repeated(21, split_total)},
                                         split_case{0.05f, {0, 0, 3, 0, 17, 500, 180}},
                                         split_case{-0.5f, random_blocks(split_total, 0, 40, 1)},
                                         split_case{0.1f, random_blocks(split_total, 0, 300, 2)}),
                         split_case_name);

TEST(BandFilter, OutputMayOverwriteInput) {
  const std::vector<float> in = noise(300, 11);
  std::vector<float> separate(in.size());
  dirty_state();
  pitchshift::band_filter(0, 0.07f, 150, in.data(), separate.data());
  pitchshift::band_filter(1, 0.07f, 150, in.data() + 150, separate.data() + 150);

  std::vector<float> buffer = in;
  dirty_state();
  pitchshift::band_filter(0, 0.07f, 150, buffer.data(), buffer.data());
  pitchshift::band_filter(1, 0.07f, 150, buffer.data() + 150, buffer.data() + 150);
  for (std::size_t n = 0; n < in.size(); ++n) {
    ASSERT_EQ(bits_of(buffer[n]), bits_of(separate[n])) << "n " << n;
  }
}

}  // namespace
