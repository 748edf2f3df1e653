// Shift histogram: combs added by hist_add and the narrowest run found by
// hist_peak.
#include <pitchshift/shift_histogram.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <utility>
#include <vector>

#include <unistd.h>

#include "case_names.h"

namespace {

// Tables of cases drive hist_add and hist_peak, and results are mostly compared bit for bit. The
// hist_add tests build the expected histogram from a row's list of marked bins and then look at
// the guard bins around the array. The hist_peak tests make each call twice: first in a child
// process that may hang or crash harmlessly, then in the test process, where the written width and
// centre can be read. Ordinary histograms have exact expected results, while those with NaN,
// infinite, negative or overflowing contents are mainly held to rules that any reported run must
// meet.
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float flt_max = std::numeric_limits<float>::max();
// Must not be NaN: guards_intact compares with !=, and a NaN would count as changed even when
// untouched.
constexpr float guard_value = -777.0f;
constexpr int guard_bins = 64;

// Comparing bits tells 0.0 from -0.0 and lets a NaN equal itself, neither of which == does.
std::uint32_t bits_of(float v) { return std::bit_cast<std::uint32_t>(v); }

// A histogram of n bins with guard bins on either side, so that a write
// outside the n bins shows.
class guarded_histogram {
 public:
  // A negative n counts as zero for the storage and skips the fill loop, which leaves the 128
  // guard bins alone. A case with n = -5 can therefore still pass a valid pointer and have stray
  // writes noticed.
  explicit guarded_histogram(int n, float fill = 0.0f)
      : storage_(static_cast<std::size_t>(std::max(n, 0) + 2 * guard_bins), guard_value) {
    for (int i = 0; i < n; ++i) bins()[i] = fill;
  }
  float* bins() { return storage_.data() + guard_bins; }
  float& operator[](int i) { return bins()[i]; }
  // Walks inwards from both ends at once: i = 0 looks at the first and last element, i = 63 at the
  // guards that touch the bins.
  bool guards_intact() const {
    for (int i = 0; i < guard_bins; ++i) {
      if (storage_[static_cast<std::size_t>(i)] != guard_value) return false;
      if (storage_[storage_.size() - 1 - static_cast<std::size_t>(i)] != guard_value) return false;
    }
    return true;
  }

 private:
  std::vector<float> storage_;
};

std::vector<int> every_bin(int n) {
  std::vector<int> all(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) all[static_cast<std::size_t>(i)] = i;
  return all;
}

struct add_case {
  const char* name;
  std::int16_t n;
  float spacing;
  float position;
  float weight;
  // An empty list means the call must leave the histogram as it was.
  std::vector<int> marked;  // bins that receive the weight, once each
};

// A tooth marks the bin that holds its position, rounded down, and the comb runs both ways from
// the anchor. Spacing 200 from 800.5 goes down to 0.5 (bin 0) and up to 1400.5 (bin 1400); the
// next, 1600.5, is outside 1600 bins. The anchor itself must lie inside: -0.5 and 1600.0 mark
// nothing, although other teeth of those combs would fall within the range.
const add_case add_cases[] = {
    {"comb through the middle",
     1600,
     200.0f,
     800.5f,
     1.0f,
     {0, 200, 400, 600, 800, 1000, 1200, 1400}},
    {"comb from the top bin",
     1600,
     200.0f,
     1599.5f,
     1.0f,
     {199, 399, 599, 799, 999, 1199, 1399, 1599}},
    {"every bin", 1600, 1.0f, 0.0f, 2.0f, every_bin(1600)},
    {"spacing below one bin", 1600, 0.5f, 800.0f, 1.0f, {}},
    {"anchor below the histogram", 1600, 200.0f, -0.5f, 1.0f, {}},
    {"anchor at the top edge", 1600, 200.0f, 1600.0f, 1.0f, {}},
    {"zero weight", 1600, 200.0f, 800.0f, 0.0f, {}},
    {"negative weight", 1600, 200.0f, 800.0f, -1.0f, {}},
    {"NaN spacing", 1600, nan, 800.0f, 1.0f, {}},
    {"NaN anchor", 1600, 200.0f, nan, 1.0f, {}},
    {"NaN weight", 1600, 200.0f, 800.0f, nan, {}},
    {"infinite anchor", 1600, 200.0f, inf, 1.0f, {}},
    {"infinite spacing marks the anchor only", 100, inf, 5.0f, 1.0f, {5}},
    {"infinite weight", 100, 30.0f, 17.25f, inf, {17, 47, 77}},
    {"one bin", 1, 1.0f, 0.75f, 3.0f, {0}},
    {"no bins", 0, 1.0f, 0.0f, 1.0f, {}},
    {"negative bin count", -5, 1.0f, 0.0f, 1.0f, {}},
    {"largest count, every bin", 32767, 1.0f, 32766.5f, 1.0f, every_bin(32767)},
    {"largest count, anchor below the top",
     32767,
     10000.0f,
     32766.996f,
     0.5f,
     {2766, 12766, 22766, 32766}},
};

void PrintTo(const add_case& c, std::ostream* os) { *os << c.name; }

class HistAdd : public testing::TestWithParam<add_case> {};

TEST_P(HistAdd, MarksExactlyTheCombInside) {
  const add_case& c = GetParam();
  guarded_histogram hist(c.n);
  pitchshift::hist_add(c.n, hist.bins(), c.spacing, c.position, c.weight);
  // The explicit int is needed because c.n is 16 bits wide and the literal 0 is an int, so
  // std::max could not deduce one type.
  std::vector<float> want(static_cast<std::size_t>(std::max<int>(c.n, 0)), 0.0f);
  // Assigned, not added: a bin that hist_add hit twice would hold twice the weight and fail the
  // comparison.
  for (int i : c.marked) want[static_cast<std::size_t>(i)] = c.weight;
  for (int i = 0; i < c.n; ++i) {
    // Fatal, so that a broken comb over 32767 bins stops at its first wrong bin instead of
    // reporting thousands.
    ASSERT_EQ(bits_of(hist[i]), bits_of(want[static_cast<std::size_t>(i)]))
        << c.name << ", bin " << i;
  }
  EXPECT_TRUE(hist.guards_intact()) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, HistAdd, testing::ValuesIn(add_cases), name_field_in_camel_case());

// The second comb starts at position 0 and meets the first in bins 0, 400, 800 and 1200. Bin 400
// ends at 0.25 + 1 + 0.5 = 1.75, bin 200 at 1.25 and bin 1 stays at 0.25. These sums are exact in
// float, so plain equality is enough.
TEST(HistAddOnto, AddsToWhatTheBinsHold) {
  guarded_histogram hist(1600, 0.25f);
  pitchshift::hist_add(1600, hist.bins(), 200.0f, 800.5f, 1.0f);
  pitchshift::hist_add(1600, hist.bins(), 400.0f, 0.0f, 0.5f);
  for (int i = 0; i < 1600; ++i) {
    float want = 0.25f;
    if (i % 200 == 0) want += 1.0f;
    if (i % 400 == 0) want += 0.5f;
    ASSERT_EQ(hist[i], want) << "bin " << i;
  }
  EXPECT_TRUE(hist.guards_intact());
}

// hist_peak must end, whatever the histogram and threshold: first run the
// call in a child process under an alarm, so that a sweep that never ends
// (or a fault) fails the test instead of stopping the whole run.
void expect_peak_ends(std::int16_t n, const float* hist, float threshold) {
  // When the alarm fires, SIGALRM kills the child, which then has not exited with code 0. What the
  // child wrote to width and centre is lost with it, so callers repeat the call themselves. A
  // fatal failure returns from this helper only; callers need ASSERT_NO_FATAL_FAILURE to stop as
  // well.
  ASSERT_EXIT(
      {
        alarm(10);
        std::int16_t width = 0;
        float centre = 0.0f;
        pitchshift::hist_peak(n, hist, threshold, &width, &centre);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
}

struct peak_case {
  const char* name;
  std::int16_t n;
  // Bin index and value; bins not listed stay zero.
  std::vector<std::pair<int, float>> bins;
  float threshold;
  // Last bin minus first, so a single bin has width 0. If no run qualifies, this is n.
  std::int16_t width;
  // Midpoint of the first and last bin index, or n / 2 if no run qualifies.
  float centre;
};

// A run qualifies when its total is at least the threshold, and the lower run wins a tie. With
// ones in bins 700, 702 and 703, threshold 2.0 is met by 702 and 703 alone: width 1, centre 702.5.
// Threshold 2.4 needs all three: width 3, centre 701.5.
const peak_case peak_cases[] = {
    {"single bin", 1600, {{805, 3.0f}}, 2.4f, 0, 805.0f},
    {"lower of two equal runs",
     1600,
     {{100, 1.0f}, {101, 1.0f}, {500, 1.0f}, {501, 1.0f}},
     1.6f,
     1,
     100.5f},
    {"total equal to the threshold",
     1600,
     {{700, 1.0f}, {702, 1.0f}, {703, 1.0f}},
     2.0f,
     1,
     702.5f},
    {"run across a gap", 1600, {{700, 1.0f}, {702, 1.0f}, {703, 1.0f}}, 2.4f, 3, 701.5f},
    {"threshold not reached", 1600, {{10, 1.0f}}, 2.0f, 1600, 800.0f},
    {"first bin", 1600, {{0, 5.0f}}, 4.0f, 0, 0.0f},
    {"last bin", 1600, {{1599, 5.0f}}, 4.0f, 0, 1599.0f},
    {"tiny threshold", 1600, {{805, 3.0f}}, std::numeric_limits<float>::denorm_min(), 0, 805.0f},
    {"tiny threshold, empty histogram",
     1600,
     {},
     std::numeric_limits<float>::denorm_min(),
     1600,
     800.0f},
    {"one bin reached", 1, {{0, 1.0f}}, 0.5f, 0, 0.0f},
    {"one bin short", 1, {{0, 0.25f}}, 0.5f, 1, 0.5f},
    {"odd count short", 7, {{3, 0.25f}}, 0.5f, 7, 3.5f},
    // A threshold that an empty run already reaches, or none reaches.
    {"zero threshold", 1600, {{805, 3.0f}}, 0.0f, 1600, 800.0f},
    {"negative zero threshold", 1600, {{805, 3.0f}}, -0.0f, 1600, 800.0f},
    {"negative threshold", 1600, {{805, 3.0f}}, -1.0f, 1600, 800.0f},
    {"minus infinite threshold", 1600, {{805, 3.0f}}, -inf, 1600, 800.0f},
    {"NaN threshold", 1600, {{805, 3.0f}}, nan, 1600, 800.0f},
    {"infinite threshold", 1600, {{805, 3.0f}}, inf, 1600, 800.0f},
    {"zero threshold, odd count", 7, {{3, 1.0f}}, 0.0f, 7, 3.5f},
    // A running sum that overflows: the run found still reaches the
    // threshold (a float sum, infinite from then on, gave bin 1 alone).
    {"sum overflows, both bins reach", 2, {{0, 3e38f}, {1, 3e38f}}, flt_max, 1, 0.5f},
    {"sum overflows, the lower pair", 3, {{0, 3e38f}, {1, 3e38f}, {2, 3e38f}}, 3.3e38f, 1, 0.5f},
    {"sum overflows, then one bin reaches",
     4,
     {{0, 3e38f}, {1, 3e38f}, {3, flt_max}},
     flt_max,
     0,
     3.0f},
    {"sum overflows an infinite threshold",
     4,
     {{0, 3e38f}, {1, 3e38f}, {2, 1.0f}, {3, 1.0f}},
     inf,
     4,
     2.0f},
};

void PrintTo(const peak_case& c, std::ostream* os) { *os << c.name; }

class HistPeak : public testing::TestWithParam<peak_case> {};

TEST_P(HistPeak, NarrowestRun) {
  const peak_case& c = GetParam();
  guarded_histogram hist(c.n);
  for (const auto& [bin, value] : c.bins) hist[bin] = value;
  // Has to come before the direct call below, which would hang or crash the whole test program
  // where the child merely fails.
  ASSERT_NO_FATAL_FAILURE(expect_peak_ends(c.n, hist.bins(), c.threshold));
  // No row expects -1, so an output that was never written fails.
  std::int16_t width = -1;
  float centre = -1.0f;
  pitchshift::hist_peak(c.n, hist.bins(), c.threshold, &width, &centre);
  EXPECT_EQ(width, c.width) << c.name;
  EXPECT_EQ(bits_of(centre), bits_of(c.centre)) << c.name << ": " << centre;
}

INSTANTIATE_TEST_SUITE_P(Cases, HistPeak, testing::ValuesIn(peak_cases),
                         name_field_in_camel_case());

struct empty_count {
  std::int16_t n;
  float threshold;
  // Half the count, sign included: -7 bins give -3.5.
  float centre;
};

void PrintTo(const empty_count& c, std::ostream* os) {
  *os << c.n << " bins, threshold " << c.threshold;
}

// Test names may hold only letters, digits and underscores and must differ within a suite, so a
// count such as -7 cannot be used as it stands.
std::string empty_count_name(const testing::TestParamInfo<empty_count>& info) {
  return joined("Bins", number_name(info.param.n), "_Threshold", number_name(info.param.threshold));
}

class HistPeakNoBins : public testing::TestWithParam<empty_count> {};

TEST_P(HistPeakNoBins, GivesTheCountWithoutReading) {
  const empty_count& c = GetParam();
  std::int16_t width = 99;
  float centre = 99.0f;
  // A null histogram: any read would fault.
  ASSERT_NO_FATAL_FAILURE(expect_peak_ends(c.n, nullptr, c.threshold));
  pitchshift::hist_peak(c.n, nullptr, c.threshold, &width, &centre);
  EXPECT_EQ(width, c.n);
  // By bits, so zero bins must give 0.0 and not -0.0.
  EXPECT_EQ(bits_of(centre), bits_of(c.centre));
}

INSTANTIATE_TEST_SUITE_P(Counts, HistPeakNoBins,
                         testing::Values(empty_count{0, 1.0f, 0.0f}, empty_count{-1, 1.0f, -0.5f},
                                         empty_count{-7, 0.0f, -3.5f},
                                         empty_count{-32768, 5.0f, -16384.0f}),
                         empty_count_name);

// Histograms that hist_add cannot build. The sweep must still end and
// report some run of the histogram.
struct odd_case {
  const char* name;
  std::vector<float> bins;
  float threshold;
};

// The count passed to hist_peak is the length of each list.
const odd_case odd_cases[] = {
    {"all NaN", {nan, nan, nan, nan}, 1.0f},
    {"NaN among ones", {1, 1, nan, 1, 1, 1, 1}, 3.0f},
    {"NaN first", {nan, 1, 1, 1}, 1.0f},
    {"infinite bin", {1, inf, 1, 1}, 2.0f},
    {"infinite first bin", {inf, 0, 0}, 1.0f},
    {"minus infinite bin", {1, 1, -inf, 1, 1}, 1.5f},
    {"both infinities", {inf, -inf, inf, 1}, 1.0f},
    {"all negative", {-1, -1, -1, -1}, 1.0f},
    {"alternating signs", {5, -5, 5, -5, 5, -5}, 1.0f},
    {"negative then positive", {-1, 3, -2, 3}, 1.0f},
    // The running sum overflows and stays infinite after every bin has
    // been taken out again.
    {"sum overflows an infinite threshold", {3e38f, 3e38f, 1, 1}, inf},
    {"sum overflows", {3e38f, 3e38f, 3e38f, 0, 0}, 3.4e38f},
};

void PrintTo(const odd_case& c, std::ostream* os) { *os << c.name; }

class HistPeakOdd : public testing::TestWithParam<odd_case> {};

TEST_P(HistPeakOdd, EndsAndWritesARunOfTheHistogram) {
  const odd_case& c = GetParam();
  const auto n = static_cast<std::int16_t>(c.bins.size());
  ASSERT_NO_FATAL_FAILURE(expect_peak_ends(n, c.bins.data(), c.threshold));
  std::int16_t width = -999;
  float centre = -999.0f;
  pitchshift::hist_peak(n, c.bins.data(), c.threshold, &width, &centre);
  // Fatal, since the checks on the first bin below are computed from width.
  ASSERT_GE(width, 0) << c.name;
  ASSERT_LE(width, n) << c.name;
  // centre = first + width / 2 for a first bin with first + width <= n.
  const float first = centre - static_cast<float>(width) * 0.5f;
  // Recovers the first bin: width 1 and centre 2.5 give bin 2. A NaN centre fails here too,
  // because NaN is not equal to itself.
  EXPECT_EQ(first, std::floor(first)) << c.name << ": centre " << centre;
  EXPECT_GE(first, 0.0f) << c.name << ": centre " << centre;
  // The limit is n rather than n - 1 to admit the result for no run: with 4 bins, width 4 and
  // centre 2 give first bin 0, and 0 + 4 = 4.
  EXPECT_LE(first + static_cast<float>(width), static_cast<float>(n)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, HistPeakOdd, testing::ValuesIn(odd_cases),
                         name_field_in_camel_case());

}  // namespace
