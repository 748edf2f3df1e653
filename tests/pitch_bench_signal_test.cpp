// The test tone, the analysis window and the sizes pitch_bench lets through.
#include "pitch_bench/test_signal.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>
#include "case_names.h"

namespace {

using pitch_bench::largest_size;

// Comparing bit patterns leaves no tolerance and tells 0.0f from -0.0f, which compare equal as
// floats.
std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }

// Fill for entries nothing should write; no window or tone value has it.
constexpr float untouched = -123.25f;

struct tone_entry {
  int index;
  float value;
};

// Has to stay in the namespace of tone_entry: GoogleTest finds it by argument-dependent lookup and
// prints raw bytes without it.
void PrintTo(const tone_entry& e, std::ostream* os) {
  *os << "entry " << e.index << " = " << e.value;
}

std::string tone_entry_name(const testing::TestParamInfo<tone_entry>& info) {
  // The index keeps the names unique, as GoogleTest demands: the value 15 alone occurs at entries
  // 0, 32 and 2016.
  return joined("Entry", number_name(info.param.index), "_Value", number_name(info.param.value));
}

class Tone : public testing::TestWithParam<tone_entry> {};

TEST_P(Tone, HoldsFallingSawtooth) {
  static std::array<float, largest_size> tone;
  // The static array outlives each case, so without this fill an entry the call skipped could
  // still hold the right value from the case before.
  tone.fill(untouched);
  pitch_bench::synthesise_tone(tone.data());
  EXPECT_EQ(bits(tone[GetParam().index]), bits(GetParam().value));
}

// Entry i is 15 - i % 32. For 1000 = 31 * 32 + 8 that gives 15 - 8 = 7, and 2047 is the last step
// of a period, -16.
const tone_entry tone_entries[] = {
    {0, 15.0f},  {1, 14.0f},   {15, 0.0f},    {16, -1.0f},    {31, -16.0f},
    {32, 15.0f}, {1000, 7.0f}, {2016, 15.0f}, {2047, -16.0f},
};
INSTANTIATE_TEST_SUITE_P(Entries, Tone, testing::ValuesIn(tone_entries), tone_entry_name);

TEST(ToneSignal, MeanIsMinusOneHalf) {
  std::array<float, largest_size> tone;
  pitch_bench::synthesise_tone(tone.data());
  double sum = 0.0;
  for (const float v : tone) sum += v;
  // One period, 15 down to -16, sums to -16 over 32 entries, hence the mean. The terms are small
  // whole numbers, which a double adds without rounding, so exact equality holds.
  EXPECT_EQ(sum, -0.5 * largest_size);
}

// The length of expected must be size, or 0 for a negative size, because the test takes the end of
// the written range from it.
struct window_case {
  const char* name;
  std::int16_t size;
  std::vector<std::uint32_t> expected;  // bit patterns of entries 0 .. n-1
};

std::string window_name(const testing::TestParamInfo<window_case>& info) { return info.param.name; }

void PrintTo(const window_case& c, std::ostream* os) { *os << c.name; }

class Window : public testing::TestWithParam<window_case> {};

// Every entry exactly, and nothing written from n on.
TEST_P(Window, MatchesBitsAndStopsAtSize) {
  const window_case& c = GetParam();
  std::array<float, 16> window;
  window.fill(untouched);
  pitch_bench::fill_window(c.size, window.data());
  for (std::size_t i = 0; i < c.expected.size(); ++i) {
    EXPECT_EQ(bits(window[i]), c.expected[i]) << "entry " << i << " is " << window[i];
  }
  // With sizes 0 and -5 expected is empty, so this loop covers the whole array; with size 4 it
  // watches entries 4 to 15.
  for (std::size_t i = c.expected.size(); i < window.size(); ++i) {
    EXPECT_EQ(bits(window[i]), bits(untouched)) << "entry " << i << " was written";
  }
}

// 0x3F7FFFFF is 0.99999994 and 0x3F800002 is 1.0000002: the float pi, a
// little below the true one, pulls entry n/4 down and entry 3n/4 up.
const window_case window_cases[] = {
    {"Size4", 4, {0x00000000, 0x3F7FFFFF, 0x40000000, 0x3F800002}},
    {"Size2", 2, {0x00000000, 0x40000000}},
    {"Size1", 1, {0x00000000}},
    {"Size0", 0, {}},
    {"SizeMinus5", -5, {}},
};
INSTANTIATE_TEST_SUITE_P(Sizes, Window, testing::ValuesIn(window_cases), window_name);

TEST(WindowSignal, Size8HasUnitAtQuarterAndTwoAtMiddle) {
  std::array<float, 8> window;
  pitch_bench::fill_window(8, window.data());
  EXPECT_EQ(bits(window[0]), 0x00000000u);
  // Entry 2 of 8 lies at the same quarter point as entry 1 of 4, so it has the same bit pattern.
  EXPECT_EQ(bits(window[2]), 0x3F7FFFFFu) << window[2];  // 0.99999994
  EXPECT_EQ(bits(window[4]), 0x40000000u) << window[4];  // 2
}

// A smaller size rewrites only its own entries.
TEST(WindowSignal, SmallerSizeKeepsLaterEntries) {
  std::array<float, 8> window;
  pitch_bench::fill_window(8, window.data());
  // A copy by value, taken before the second call; a reference would compare the window with
  // itself.
  const std::array<float, 8> after_eight = window;
  pitch_bench::fill_window(4, window.data());
  // Shows that the second call did write: entry 1 was an eighth of the way through the window
  // before and is now a quarter.
  EXPECT_EQ(bits(window[1]), 0x3F7FFFFFu);
  for (std::size_t i = 4; i < window.size(); ++i) {
    EXPECT_EQ(bits(window[i]), bits(after_eight[i])) << "entry " << i;
  }
}

struct size_verdict {
  std::int16_t size;
  bool usable;
};

void PrintTo(const size_verdict& v, std::ostream* os) {
  *os << "size " << v.size << (v.usable ? " usable" : " refused");
}

std::string size_verdict_name(const testing::TestParamInfo<size_verdict>& info) {
  return joined("Size", number_name(info.param.size), (info.param.usable ? "_Usable" : "_Refused"));
}

class SignalSize : public testing::TestWithParam<size_verdict> {};

TEST_P(SignalSize, LetsThroughPowersOfTwoUpTo2048AndHarmlessSizes) {
  EXPECT_EQ(pitch_bench::is_usable_size(GetParam().size), GetParam().usable)
      << "size " << GetParam().size;
}

// A single-bit test alone would not give these verdicts: -5 has several bits set yet is usable,
// and 4096 has one yet is refused. The table also holds both ends of int16_t and 16384, its
// largest power of two.
const size_verdict size_verdicts[] = {
    // 1 or less: nothing is analysed.
    {-32768, true},
    {-5, true},
    {-1, true},
    {0, true},
    {1, true},
    // Powers of two.
    {2, true},
    {4, true},
    {8, true},
    {16, true},
    {32, true},
    {64, true},
    {128, true},
    {256, true},
    {512, true},
    {1024, true},
    {2048, true},
    // Not powers of two.
    {3, false},
    {6, false},
    {100, false},
    {1536, false},
    {2047, false},
    {2049, false},
    {32767, false},
    // Powers of two beyond the buffers.
    {4096, false},
    {8192, false},
    {16384, false},
};
INSTANTIATE_TEST_SUITE_P(Sizes, SignalSize, testing::ValuesIn(size_verdicts), size_verdict_name);

}  // namespace
