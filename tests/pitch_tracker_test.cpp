// Pitch tracker: default sizes, the searched band against the estimator,
// tones, silence, block timing, splitting and refused settings.
#include <pitchshift/pitch_tracker.h>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include <pitchshift/analysis_window.h>
#include <pitchshift/pitch_estimator.h>
#include <pitchshift/spectral_correlation.h>

#include "block_splits.h"

namespace {

using pitchshift::pitch_frame;

// Gives the bit pattern, so that +0 and -0 count as different and a NaN equals itself, neither of
// which holds when floats are compared with ==.
std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }

// A band-limited falling sawtooth of the given pitch: the partials below
// half the rate, each 1/h, summed in double.
std::vector<float> sawtooth(double pitch, double rate, std::size_t count) {
  std::vector<float> v(count);
  // The cast rounds down: 150 Hz at 8000 Hz gives 26 partials, the last at 3900 Hz. When the
  // division is exact, as for 200 Hz with 20 partials, the last lands on half the rate, where its
  // sine is zero at each sample but for rounding.
  const int partials = static_cast<int>(rate / 2 / pitch);
  for (std::size_t i = 0; i < count; ++i) {
    double sum = 0.0;
    for (int h = 1; h <= partials; ++h) {
      sum += std::sin(2 * std::numbers::pi * h * pitch * static_cast<double>(i) / rate) / h;
    }
    // The sum of sin(hx)/h peaks near 1.85 at the jump, so halving it keeps the signal within -1
    // to 1.
    v[i] = static_cast<float>(sum / 2);
  }
  return v;
}

void expect_same_frames(const std::vector<pitch_frame>& got, const std::vector<pitch_frame>& want) {
  // Ends only this helper when the sizes differ, and the calling test goes on. The loop needs it,
  // because it indexes both lists by the size of the first.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    // The time is a double and is compared by value. The float fields below go through bits(), so
    // they must agree to the last bit.
    EXPECT_EQ(got[i].time_s, want[i].time_s) << "frame " << i;
    EXPECT_EQ(bits(got[i].pitch_hz), bits(want[i].pitch_hz)) << "frame " << i;
    EXPECT_EQ(bits(got[i].mistuning_hz), bits(want[i].mistuning_hz)) << "frame " << i;
    EXPECT_EQ(bits(got[i].peak_power), bits(want[i].peak_power)) << "frame " << i;
    EXPECT_EQ(got[i].silent, want[i].silent) << "frame " << i;
  }
}

// ---- Default size ------------------------------------------------------------

struct default_size_case {
  const char* name;
  float rate;
  int size;  // 0: none
};

// GoogleTest takes only letters, digits and underscores in a generated test name and wants each
// name once per suite, so the tables hold names such as Rate8000 and not the rate itself.
std::string default_size_name(const testing::TestParamInfo<default_size_case>& info) {
  return info.param.name;
}

class DefaultPitchBlockSize : public testing::TestWithParam<default_size_case> {};

// The 409500 Hz case sits on the limit: 409500 / 50 = 8190 lags is exactly 16384/2 - 2. At 409600
// Hz 8192 lags are needed, which no size up to 16384 has, and the answer is 0. A rate of 6400 Hz
// needs 128 lags, two more than size 256 offers, so it takes 512.
TEST_P(DefaultPitchBlockSize, IsSmallestPowerOfTwoReaching50Hz) {
  EXPECT_EQ(pitchshift::default_pitch_block_size(GetParam().rate), GetParam().size);
}

// The size must give size/2 - 2 >= rate/50 lags: 160 at 8000 Hz needs 324,
// 882 at 44100 Hz needs 1768, 960 at 48000 Hz needs 1924.
const default_size_case default_size_cases[] = {
    {"Rate8000", 8000.0f, 512},
    {"Rate6400", 6400.0f, 512},
    {"Rate1000", 1000.0f, 64},
    {"Rate44100", 44100.0f, 2048},
    {"Rate48000", 48000.0f, 2048},
    {"Rate96000", 96000.0f, 4096},
    {"Rate192000", 192000.0f, 8192},
    {"Rate409500NeedsLargest", 409500.0f, 16384},
    {"Rate409600BeyondLargest", 409600.0f, 0},
    {"RateBelowRange", 999.0f, 0},
    {"RateAboveRange", 768001.0f, 0},
    {"RateZero", 0.0f, 0},
    {"RateNaN", std::numeric_limits<float>::quiet_NaN(), 0},
    {"RateInfinite", std::numeric_limits<float>::infinity(), 0},
};
INSTANTIATE_TEST_SUITE_P(Rates, DefaultPitchBlockSize, testing::ValuesIn(default_size_cases),
                         default_size_name);

// The expected pitch is rate / (size/2 - 2), but not below 50 Hz. Size 512 at 8000 Hz has room for
// lag 254, or 31.5 Hz, and still reports 50. Size 256 ends at lag 126, so its limit is 8000 / 126,
// about 63.5 Hz. Zero stands for a size that leaves no lag to search.
TEST(LowestTrackablePitch, Is50HzAtTheDefaultSizeAndHigherBelowIt) {
  EXPECT_EQ(pitchshift::lowest_trackable_pitch(8000.0f, 512), 50.0);
  EXPECT_EQ(pitchshift::lowest_trackable_pitch(48000.0f, 2048), 50.0);
  EXPECT_EQ(pitchshift::lowest_trackable_pitch(8000.0f, 256), 8000.0 / 126);
  EXPECT_EQ(pitchshift::lowest_trackable_pitch(48000.0f, 1024), 48000.0 / 510);
  EXPECT_EQ(pitchshift::lowest_trackable_pitch(8000.0f, 64), 0.0);  // lags 32 .. 30: none
}

// ---- The searched band is the estimator's ------------------------------------

struct band_case {
  float rate;
  int size;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// band_case. Without it a failure would show the parameter as raw bytes.
void PrintTo(const band_case& c, std::ostream* os) { *os << c.rate << " Hz, n = " << c.size; }

class SearchedLags : public testing::TestWithParam<band_case> {};

// A sequence with power at one lag k: the estimator reports rate / k when
// it searches k and its no-peak value rate / 3 when it does not.
bool estimator_searches(float rate, int size, int k) {
  // Everything but one real value stays zero, so a peak can come from lag k alone. A k outside the
  // searched band leaves the estimator with nothing to find.
  std::vector<float> re(static_cast<std::size_t>(size), 0.0f);
  std::vector<float> im(re.size(), 0.0f);
  re[static_cast<std::size_t>(k)] = 1.0f;
  float power = 0.0f;
  float pitch = 0.0f;
  float mistuning = 0.0f;
  pitchshift::estimate_pitch(static_cast<std::int16_t>(size), re.data(), im.data(), rate, &power,
                             &pitch, &mistuning);
  // The quotient is formed in long double and rounded once to float, because the comparison is by
  // bits and a last-bit difference from the no-peak value would read as a found peak.
  return bits(pitch) != bits(static_cast<float>(static_cast<long double>(rate) / 3));
}

// Probes each end of the band and the lag just outside it, so a band that is one lag too wide or
// too narrow fails. At 8000 Hz with size 256 the upper end is lag 126 and the probe outside it is
// 127.
TEST_P(SearchedLags, MatchTheEstimatorsSearch) {
  const auto [rate, size] = GetParam();
  const pitchshift::lag_band lags = pitchshift::searched_lags(rate, size);
  // Stops at an empty band, such as lags 32 to 30 for size 64 at 8000 Hz, whose ends would say
  // nothing about the search.
  ASSERT_LE(lags.lowest, lags.highest);
  EXPECT_FALSE(estimator_searches(rate, size, lags.lowest - 1));
  EXPECT_TRUE(estimator_searches(rate, size, lags.lowest));
  EXPECT_TRUE(estimator_searches(rate, size, lags.highest));
  EXPECT_FALSE(estimator_searches(rate, size, lags.highest + 1));
}

INSTANTIATE_TEST_SUITE_P(Bands, SearchedLags,
                         testing::Values(band_case{8000.0f, 512}, band_case{8000.0f, 256},
                                         band_case{6400.0f, 512}, band_case{44100.0f, 2048},
                                         band_case{48000.0f, 1024}, band_case{1000.0f, 16},
                                         band_case{768000.0f, 16384}));

// ---- Tones ---------------------------------------------------------------------

struct tone_case {
  float rate;
  double pitch;
  int size;  // 0: the default
};

void PrintTo(const tone_case& c, std::ostream* os) {
  *os << c.pitch << " Hz sawtooth at " << c.rate << " Hz, size " << c.size;
}

// Near 50 Hz the default block holds little more than two periods, too few
// for the peak at one period to stand out at 48000 Hz: such low voices take
// a larger size.
class TrackedSawtooth : public testing::TestWithParam<tone_case> {};

TEST_P(TrackedSawtooth, EveryFrameHasItsPitchAndNoMistuning) {
  const auto [rate, pitch, size] = GetParam();
  const auto count = static_cast<std::size_t>(rate / 2);  // half a second
  const std::vector<pitch_frame> frames =
      pitchshift::track_pitch(sawtooth(pitch, rate, count), rate, size, 0);
  // Keeps the loop below from passing on an empty or very short result. The 55 Hz case gives the
  // fewest frames: 24000 samples in blocks of 4096 with hop 2048 make 10.
  ASSERT_GT(frames.size(), 5u);
  for (const pitch_frame& f : frames) {
    EXPECT_FALSE(f.silent) << "at " << f.time_s << " s";
    // Whole lags are too coarse for this tolerance: a period of 150 Hz at 8000 Hz is 53.33
    // samples, and lag 53 alone would give 150.94 Hz, off by 0.94.
    EXPECT_NEAR(f.pitch_hz, pitch, 0.5) << "at " << f.time_s << " s";
    // This bound grows with the pitch, from 1.65 Hz at 55 Hz to 7.2 Hz at 240 Hz, unlike the fixed
    // 0.5 Hz above.
    EXPECT_LT(std::abs(f.mistuning_hz), 0.03 * pitch) << "at " << f.time_s << " s";
    EXPECT_GT(f.peak_power, 0.0f);
  }
}

INSTANTIATE_TEST_SUITE_P(Tones, TrackedSawtooth,
                         testing::Values(tone_case{8000.0f, 150.0, 0}, tone_case{8000.0f, 60.0, 0},
                                         tone_case{8000.0f, 200.0, 0},
                                         tone_case{44100.0f, 150.0, 0},
                                         tone_case{48000.0f, 150.0, 0},
                                         tone_case{48000.0f, 240.0, 0},
                                         tone_case{48000.0f, 55.0, 4096}));

// Each frame is exactly spectral_correlation and estimate_pitch on the
// block starting at its time, with the analysis window.
TEST(PitchTracker, FrameIsTheEstimateOfItsWindowedBlock) {
  constexpr int size = 512;
  constexpr int hop = 300;
  const std::vector<float> signal = sawtooth(123.0, 8000.0, 4000);
  const std::vector<pitch_frame> frames = pitchshift::track_pitch(signal, 8000.0f, size, hop);
  ASSERT_EQ(frames.size(), 12u);  // starts 0, 300, ..., 3300; 3600 + 512 > 4000
  std::vector<float> window(size), re(size), im(size);
  // Has to be the same window the tracker applies, since the results are compared bit for bit.
  pitchshift::fill_analysis_window(size, window.data());
  for (std::size_t f = 0; f < frames.size(); ++f) {
    const std::size_t start = f * hop;
    pitchshift::spectral_correlation(size, signal.data() + start, window.data(), re.data(),
                                     im.data());
    // Only the time and the silent flag are settled here. The three zeros are overwritten by
    // estimate_pitch below, and the flag stays false because the sawtooth fills each block.
    pitch_frame want{static_cast<double>(start) / 8000.0, 0, 0, 0, false};
    pitchshift::estimate_pitch(size, re.data(), im.data(), 8000.0f, &want.peak_power,
                               &want.pitch_hz, &want.mistuning_hz);
    // Each list holds a single frame, so a mismatch is reported as frame 0 whatever f is.
    expect_same_frames({frames[f]}, {want});
  }
}

// ---- Silence -------------------------------------------------------------------

TEST(PitchTracker, ZerosAreSilentWithZeroResults) {
  const std::vector<pitch_frame> frames =
      pitchshift::track_pitch(std::vector<float>(4096, 0.0f), 8000.0f, 512, 256);
  ASSERT_EQ(frames.size(), 15u);
  for (const pitch_frame& f : frames) {
    EXPECT_TRUE(f.silent);
    EXPECT_EQ(bits(f.pitch_hz), 0u);
    EXPECT_EQ(bits(f.mistuning_hz), 0u);
    EXPECT_EQ(bits(f.peak_power), 0u);
  }
}

TEST(PitchTracker, ToneAfterSilenceIsFoundWhereItStarts) {
  // The silence is exactly four blocks of 512 with a hop of 512, so no frame mixes zeros with
  // tone: frames 0 to 3 are silent and 4 to 7 hold only the sawtooth.
  std::vector<float> signal(2048, 0.0f);
  const std::vector<float> tone = sawtooth(200.0, 8000.0, 2048);
  signal.insert(signal.end(), tone.begin(), tone.end());
  const std::vector<pitch_frame> frames = pitchshift::track_pitch(signal, 8000.0f, 512, 512);
  ASSERT_EQ(frames.size(), 8u);
  for (std::size_t f = 0; f < frames.size(); ++f) {
    EXPECT_EQ(frames[f].silent, f < 4) << "frame " << f;
    if (f >= 4) {
      EXPECT_NEAR(frames[f].pitch_hz, 200.0, 0.5);
    }
  }
}

// ---- Blocks, hops and splits -----------------------------------------------------

struct hop_case {
  const char* name;
  int samples;
  int size;
  int hop;  // as given; 0 is half the size
  std::size_t frames;
};

std::string hop_name(const testing::TestParamInfo<hop_case>& info) { return info.param.name; }

class PitchTrackerHop : public testing::TestWithParam<hop_case> {};

// One frame per whole block, at start sample / rate; a last block the
// signal does not fill gives none.
TEST_P(PitchTrackerHop, FramesStartEveryHopAndNeedWholeBlocks) {
  const hop_case& c = GetParam();
  const std::vector<pitch_frame> frames = pitchshift::track_pitch(
      sawtooth(150.0, 8000.0, static_cast<std::size_t>(c.samples)), 8000.0f, c.size, c.hop);
  ASSERT_EQ(frames.size(), c.frames);
  // Repeats the tracker's rule that a hop of 0 means half the size, as the expected times need the
  // actual step.
  const int hop = c.hop == 0 ? c.size / 2 : c.hop;
  for (std::size_t f = 0; f < frames.size(); ++f) {
    // Exact equality works because f * hop is a whole number held exactly and only the division
    // rounds. Times built by adding up hop / 8000 could drift away from it.
    EXPECT_EQ(frames[f].time_s, static_cast<double>(f) * hop / 8000.0) << "frame " << f;
  }
}

// The count is (samples - size) / hop + 1, rounded down, or 0 when the signal is shorter than a
// block. For 2047 samples, size 512 and hop 512 that is 1535 / 512 = 2, plus 1, so 3. With hop
// 1000 the 488 samples between two blocks belong to no frame.
const hop_case hop_cases[] = {
    {"HalfSizeByDefault", 2048, 512, 0, 7},
    {"HopOne", 520, 512, 1, 9},
    {"HopEqualsSize", 2048, 512, 512, 4},
    {"PartialLastBlockDropped", 2047, 512, 512, 3},
    {"HopAboveSizeSkipsSamples", 4000, 512, 1000, 4},
    {"ExactlyOneBlock", 512, 512, 0, 1},
    {"ShorterThanOneBlock", 511, 512, 0, 0},
    {"Empty", 0, 512, 0, 0},
};
INSTANTIATE_TEST_SUITE_P(Hops, PitchTrackerHop, testing::ValuesIn(hop_cases), hop_name);

struct split_case {
  const char* name;
  int hop;
  std::vector<int> pieces;
};

std::string split_name(const testing::TestParamInfo<split_case>& info) { return info.param.name; }

class PitchTrackerSplit : public testing::TestWithParam<split_case> {};

// Feeds the same signal once whole and once in pieces, taking the frames after each push. Joined
// in that order they must equal the whole run bit for bit, so samples left over from one push have
// to carry into the next, also when the hop skips samples.
TEST_P(PitchTrackerSplit, GivesTheFramesOfOnePush) {
  const split_case& c = GetParam();
  int total = 0;
  for (const int p : c.pieces) total += p;
  std::vector<float> signal = sawtooth(97.0, 8000.0, static_cast<std::size_t>(total));
  // A run of size + hop - 1 zeros contains a whole block wherever it starts. The widest hop here
  // needs 512 + 900 - 1 = 1411, so 1500 zeros give each case a silent frame. The signal must have
  // at least 2250 samples for them to fit after its first third.
  const std::vector<float> quiet(1500, 0.0f);
  std::copy(quiet.begin(), quiet.end(), signal.begin() + total / 3);  // silent frames too

  const std::vector<pitch_frame> whole = pitchshift::track_pitch(signal, 8000.0f, 512, c.hop);
  pitchshift::pitch_tracker tracker(8000.0f, 512, c.hop);
  std::vector<pitch_frame> pieced;
  std::size_t done = 0;
  for (const int p : c.pieces) {
    tracker.push({signal.data() + done, static_cast<std::size_t>(p)});
    done += static_cast<std::size_t>(p);
    for (const pitch_frame& f : tracker.take_frames()) pieced.push_back(f);
  }
  // Two empty lists would also compare equal, so the reference run must have given frames.
  ASSERT_GT(whole.size(), 5u);
  expect_same_frames(pieced, whole);
}

const split_case split_cases[] = {
    {"OneSampleAtATime", 256, repeated(1, 9000)},
    {"RandomPiecesHalfHop", 256, random_blocks(9000, 0, 700, 5)},
    {"RandomPiecesSmallHop", 37, random_blocks(9000, 1, 3000, 6)},
    {"RandomPiecesHopAboveSize", 900, random_blocks(9000, 0, 1200, 7)},
    {"PiecesOfExactlyTheBlock", 512, repeated(512, 9216)},
};
INSTANTIATE_TEST_SUITE_P(Splits, PitchTrackerSplit, testing::ValuesIn(split_cases), split_name);

// One push of 1024 samples completes two blocks of 512. The second call has to come back empty,
// otherwise a caller that takes frames after each push would see some twice.
TEST(PitchTracker, TakeFramesEmptiesTheQueue) {
  pitchshift::pitch_tracker tracker(8000.0f, 512, 512);
  const std::vector<float> tone = sawtooth(150.0, 8000.0, 1024);
  tracker.push(tone);
  EXPECT_EQ(tracker.take_frames().size(), 2u);
  EXPECT_TRUE(tracker.take_frames().empty());
}

// Zeros are replaced by the values in use: 44100 Hz needs 882 lags and so size 2048, and the hop
// becomes half of that.
TEST(PitchTracker, ReportsTheSettingsInForce) {
  const pitchshift::pitch_tracker defaults(44100.0f, 0, 0);
  EXPECT_EQ(defaults.size(), 2048);
  EXPECT_EQ(defaults.hop(), 1024);
  EXPECT_EQ(defaults.sample_rate(), 44100.0f);
}

// ---- Refused settings --------------------------------------------------------------

struct refusal_case {
  const char* name;
  float rate;
  int size;
  int hop;
  const char* reason;  // part of the message
};

std::string refusal_name(const testing::TestParamInfo<refusal_case>& info) {
  return info.param.name;
}

class PitchTrackerRefuses : public testing::TestWithParam<refusal_case> {};

// The constructor itself must throw. Reaching the line after it is a failure, and an exception of
// another type is not caught here, so GoogleTest fails the test. The message is searched for a
// fragment only, so its other wording may change.
TEST_P(PitchTrackerRefuses, WithTheReason) {
  const refusal_case& c = GetParam();
  try {
    pitchshift::pitch_tracker tracker(c.rate, c.size, c.hop);
    ADD_FAILURE() << "accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
  }
}

constexpr float nan_rate = std::numeric_limits<float>::quiet_NaN();
// A rate can be valid and still lack a default size: 500000 Hz needs 10000 lags for 50 Hz, more
// than the 8190 of size 16384. A size can be a valid power of two and still search nothing: 64 at
// 8000 Hz ends at lag 30, below the first lag, 32.
const refusal_case refusal_cases[] = {
    {"RateZero", 0.0f, 512, 0, "sample rate must lie between 1000 and 768000 Hz"},
    {"RateNegative", -8000.0f, 512, 0, "sample rate must lie between"},
    {"RateNaN", nan_rate, 512, 0, "sample rate must lie between"},
    {"RateTooLow", 999.0f, 512, 0, "sample rate must lie between"},
    {"RateTooHigh", 768001.0f, 512, 0, "sample rate must lie between"},
    {"RateWithoutDefaultSize", 500000.0f, 0, 0,
     "no block size up to 16384 reaches 50 Hz at 500000 Hz"},
    {"SizeNotPowerOfTwo", 8000.0f, 1000, 0, "power of two from 16 to 16384, not 1000"},
    {"SizeTooLarge", 8000.0f, 32768, 0, "power of two from 16 to 16384, not 32768"},
    {"SizeTooSmall", 8000.0f, 8, 0, "power of two from 16 to 16384, not 8"},
    {"SizeNegative", 8000.0f, -512, 0, "power of two from 16 to 16384, not -512"},
    {"SizeSearchingNoLag", 8000.0f, 64, 0, "searches no lag at 8000 Hz"},
    {"SizeSearchingNoLagNamesUsableSize", 48000.0f, 256, 0, "smallest usable size is 512"},
    {"HopNegative", 8000.0f, 512, -1, "hop must be 1 or more samples"},
};
INSTANTIATE_TEST_SUITE_P(Settings, PitchTrackerRefuses, testing::ValuesIn(refusal_cases),
                         refusal_name);

}  // namespace
