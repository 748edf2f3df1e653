// The offset estimator on constructed harmonic voices whose every partial is
// moved by a known offset: recovery with a moving pitch at several rates,
// the alias trap of a steady pitch, noise alone, splits of the signal,
// tracking a drift, samples that are not finite and settings it refuses.
#include <pitchshift/detail/plain_trig.h>
#include <pitchshift/offset_estimator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "block_splits.h"

namespace {

using pitchshift::offset_estimate;
using pitchshift::offset_estimator;
using pitchshift::offset_settings;

constexpr double two_pi = 6.283185307179586;

// A voice of `seconds` whose pitch is pitch(t) and whose partials h f0 + offset(t)
// (amplitude 1/h) stay below top_hz and above 0 Hz.
template <typename Pitch, typename Offset>
std::vector<float> moved_voice(double rate, double seconds, Pitch pitch, Offset offset,
                               double top_hz) {
  const auto n = static_cast<std::size_t>(rate * seconds);
  std::vector<float> out(n);
  // One running phase per partial, in turn order h = 1 to 60, so the size here must match the loop
  // bound below.
  std::vector<double> phase(60, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double f0 = pitch(t);
    double sum = 0.0;
    for (int h = 1; h <= 60; ++h) {
      const double f = h * f0 + offset(t);
      // The phase is summed sample by sample because f moves. Taking cos(two_pi * f * t) instead
      // would add t times the slope of f to the frequency heard, and the partials would no longer
      // sit at h f0 + offset. The sum also runs on while a partial is left out, so one that comes
      // back has kept its place.
      phase[static_cast<std::size_t>(h - 1)] += two_pi * f / rate;
      // A negative f would sound as its mirror image at -f, moved the wrong way, so it is dropped.
      // With an offset of -260 and a pitch of 95 to 185 Hz the first partial is absent throughout,
      // and the second, between -70 and 110 Hz, comes and goes.
      if (f > 0.0 && f < top_hz) sum += std::cos(phase[static_cast<std::size_t>(h - 1)]) / h;
    }
    // The weights 1/h add up to about 4.68 over 60 partials, so the samples stay within about 0.47
    // of zero.
    out[i] = static_cast<float>(0.1 * sum);
  }
  return out;
}

// Swings between 95 and 185 Hz once every 2.5 s. The movement is what tells offsets apart:
// partials shifted by a whole pitch step fit only while the pitch stands still.
double gliding_pitch(double t) { return 140.0 + 45.0 * std::sin(two_pi * 0.4 * t); }

// The name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct recovery_case {
  const char* name;
  float rate;
  double offset_hz;
  double top_hz;  // partials above are left out: a channel's band
};

class OffsetRecovery : public testing::TestWithParam<recovery_case> {};

TEST_P(OffsetRecovery, FindsTheOffsetOfAVoiceWhosePitchMoves) {
  const recovery_case& c = GetParam();
  const std::vector<float> x = moved_voice(
      c.rate, 4.0, gliding_pitch, [&](double) { return c.offset_hz; }, c.top_hz);
  // The settings are the sample rate, the search range and the tracking value, where 0 keeps all
  // the evidence. Every offset in the table lies inside the range of 500.
  const offset_estimate e = pitchshift::estimate_offset(x, {c.rate, 500.0, 0.0});
  ASSERT_TRUE(e.offset_hz.has_value()) << "voiced " << e.voiced_seconds;
  EXPECT_NEAR(*e.offset_hz, c.offset_hz, 2.0);
  EXPECT_GT(e.confidence, 0.5);
  EXPECT_GT(e.voiced_seconds, 3.0);
  // The glide averages about 148 Hz over these 4 s, not 140, which the wide tolerance leaves room
  // for.
  EXPECT_NEAR(e.pitch_hz, 140.0, 15.0);
}

// Each top_hz is below half its rate, so no partial folds back into the band as a false one. The
// offsets of 310 and 480 exceed the highest pitch of 185 Hz, so an answer reduced to within one
// pitch step would fail.
INSTANTIATE_TEST_SUITE_P(
    Voices, OffsetRecovery,
    testing::Values(recovery_case{"up_137_at_8000", 8000.0f, 137.0, 2700.0},
                    recovery_case{"down_260_at_8000", 8000.0f, -260.0, 2700.0},
                    recovery_case{"none_at_8000", 8000.0f, 0.0, 2700.0},
                    recovery_case{"up_480_at_8000", 8000.0f, 480.0, 3600.0},
                    recovery_case{"down_75_at_16000", 16000.0f, -75.0, 7000.0},
                    recovery_case{"up_310_at_44100_full_band", 44100.0f, 310.0, 20000.0},
                    recovery_case{"down_190_at_48000", 48000.0f, -190.0, 2700.0}),
    [](const testing::TestParamInfo<recovery_case>& info) { return std::string(info.param.name); });

TEST(OffsetEstimator, ASteadyPitchIsAnAliasTrapAndGetsNoConfidentAnswer) {
  // Partials at 150 h + 40: the offset 40 and 190 (or -110) fit alike.
  const std::vector<float> x = moved_voice(
      8000.0, 4.0, [](double) { return 150.0; }, [](double) { return 40.0; }, 2700.0);
  const offset_estimate e = pitchshift::estimate_offset(x, {8000.0f, 500.0, 0.0});
  EXPECT_GT(e.voiced_seconds, 3.0);
  ASSERT_TRUE(e.runner_up_hz.has_value());
  EXPECT_GT(e.runner_up_ratio, 0.9);
  EXPECT_LT(e.confidence, 0.1);
  // Whatever it names is one of the aliases, 40 + 150 j.
  const double alias = std::remainder(*e.runner_up_hz - 40.0, 150.0);
  // The remainder is the signed distance to the nearest multiple of 150: a runner-up of 338 gives
  // 298 - 300 = -2 and passes, while 100 gives 60 and fails.
  EXPECT_LT(std::fabs(alias), 3.0) << *e.runner_up_hz;
}

TEST(OffsetEstimator, NoiseAloneGivesNoEstimate) {
  for (const unsigned seed : {1u, 2u, 3u}) {
    const std::vector<float> x = noise(8000 * 5, seed);
    const offset_estimate e = pitchshift::estimate_offset(x, {8000.0f, 500.0, 0.0});
    // The streamed text is evaluated only when the check fails, which is when offset_hz holds a
    // value to read.
    EXPECT_FALSE(e.offset_hz.has_value()) << seed << ": " << *e.offset_hz;
    EXPECT_EQ(e.confidence, 0.0);
  }
  const std::vector<float> silence(8000 * 3, 0.0f);
  const offset_estimate e = pitchshift::estimate_offset(silence, {8000.0f, 500.0, 0.0});
  EXPECT_FALSE(e.offset_hz.has_value());
  EXPECT_EQ(e.voiced_seconds, 0.0);
}

// Compares with exact equality, no tolerance. A failed ASSERT leaves only this helper, before an
// empty optional could be read; the calling test goes on.
void expect_same(const offset_estimate& a, const offset_estimate& b) {
  ASSERT_EQ(a.offset_hz.has_value(), b.offset_hz.has_value());
  if (a.offset_hz) {
    EXPECT_EQ(*a.offset_hz, *b.offset_hz);
  }
  EXPECT_EQ(a.confidence, b.confidence);
  EXPECT_EQ(a.voiced_seconds, b.voiced_seconds);
  EXPECT_EQ(a.pitch_hz, b.pitch_hz);
  EXPECT_EQ(a.score, b.score);
  EXPECT_EQ(a.significance, b.significance);
  EXPECT_EQ(a.runner_up_ratio, b.runner_up_ratio);
}

TEST(OffsetEstimator, AnySplitOfTheSignalGivesTheSameBits) {
  std::vector<float> x = moved_voice(
      8000.0, 3.0, gliding_pitch, [](double t) { return 95.0 + t; }, 2700.0);
  const std::vector<float> hiss = noise(x.size(), 7);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] += 0.05f * hiss[i];
  // Run both with all evidence kept and with tracking on.
  for (const double track : {0.0, 1.5}) {
    const offset_settings settings{8000.0f, 400.0, track};
    offset_estimator whole(settings);
    whole.push(x);
    for (const std::vector<int>& blocks :
         {repeated(1, static_cast<int>(x.size())), repeated(255, static_cast<int>(x.size())),
          random_blocks(static_cast<int>(x.size()), 1, 3000, 11)}) {
      offset_estimator split(settings);
      std::size_t done = 0;
      for (const int b : blocks) {
        // The block lengths must add up to x.size(): more would run the span past the end of x,
        // fewer would leave this estimator short of samples the whole one has had.
        split.push(std::span<const float>{x.data() + done, static_cast<std::size_t>(b)});
        done += static_cast<std::size_t>(b);
      }
      // The whole estimator is asked again for each split, after its final estimate was already
      // taken, so asking must not change later answers.
      expect_same(split.current_estimate(), whole.current_estimate());
      expect_same(split.final_estimate(), whole.final_estimate());
    }
    // A reset starts the same signal again.
    whole.reset();
    whole.push(x);
    offset_estimator fresh(settings);
    fresh.push(x);
    // Anything the reset left behind from the first run would show as a difference from the fresh
    // estimator.
    expect_same(whole.final_estimate(), fresh.final_estimate());
  }
}

TEST(OffsetEstimator, TrackingFollowsADriftOfOneHertzASecond) {
  const auto drift = [](double t) { return -60.0 + t; };
  const std::vector<float> x = moved_voice(8000.0, 20.0, gliding_pitch, drift, 2700.0);
  offset_estimator tracker({8000.0f, 500.0, 2.0});
  offset_estimator keeper({8000.0f, 500.0, 0.0});
  // The signal has 160000 samples, exactly 20 blocks of 8000. A length that is not a multiple of
  // 8000 would make the last span overrun.
  for (std::size_t at = 0; at < x.size(); at += 8000) {
    const std::span<const float> second{x.data() + at, 8000};
    tracker.push(second);
    keeper.push(second);
    const double t = static_cast<double>(at + 8000) / 8000.0;
    if (t < 5.0) continue;
    const offset_estimate e = tracker.current_estimate();
    ASSERT_TRUE(e.offset_hz.has_value()) << t;
    // The true offset is taken at the end of the block just pushed. At 1 Hz a second, a tolerance
    // of 5 Hz allows the tracker to trail by about 5 s.
    EXPECT_NEAR(*e.offset_hz, drift(t), 5.0) << t;
  }
  // All the evidence at once lands behind, near the middle of the drift.
  const offset_estimate all = keeper.final_estimate();
  // No answer is accepted too, since the drift spreads the evidence. If there is one, it must be
  // away from the last value, -40 Hz; the middle of the drift is near -50.
  if (all.offset_hz) {
    EXPECT_GT(std::fabs(*all.offset_hz - drift(20.0)), 5.0);
  }
}

TEST(OffsetEstimator, CountsSamplesThatAreNotFiniteAndReadsThemAsZero) {
  std::vector<float> x = moved_voice(
      8000.0, 4.0, gliding_pitch, [](double) { return 52.0; }, 2700.0);
  std::vector<float> cleaned = x;
  const float bad[] = {std::numeric_limits<float>::quiet_NaN(),
                       std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity()};
  for (std::size_t k = 0; k < 3; ++k) {
    // The bad samples land at 1000, 8000 and 15000, and the cleaned copy has zeros at the same
    // places, so the two offsets must be exactly equal.
    x[1000 + 7000 * k] = bad[k];
    cleaned[1000 + 7000 * k] = 0.0f;
  }
  const offset_estimate e = pitchshift::estimate_offset(x, {8000.0f, 500.0, 0.0});
  EXPECT_EQ(e.nonfinite_samples, 3);
  ASSERT_TRUE(e.offset_hz.has_value());
  EXPECT_NEAR(*e.offset_hz, 52.0, 2.0);
  const offset_estimate c = pitchshift::estimate_offset(cleaned, {8000.0f, 500.0, 0.0});
  EXPECT_EQ(c.nonfinite_samples, 0);
  EXPECT_EQ(*c.offset_hz, *e.offset_hz);
}

TEST(OffsetEstimator, RefusesSettingsOutsideItsLimits) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct bad_case {
    offset_settings settings;
    const char* names;  // what the message must mention
  };
  // The sample rates sit just outside 8000 and 48000, which other tests use. NaN has its own rows
  // because it compares false with both limits, so a check for too low or too high would let it
  // through.
  const bad_case cases[] = {
      {{7999.0f, 500.0, 0.0}, "sample rate"},
      {{48001.0f, 500.0, 0.0}, "sample rate"},
      {{std::numeric_limits<float>::quiet_NaN(), 500.0, 0.0}, "sample rate"},
      {{8000.0f, 19.0, 0.0}, "range"},
      {{8000.0f, 1600.0, 0.0}, "range"},
      {{8000.0f, nan, 0.0}, "range"},
      {{8000.0f, 500.0, 0.2}, "track"},
      {{8000.0f, 500.0, -1.0}, "track"},
      {{8000.0f, 500.0, nan}, "track"},
  };
  for (const bad_case& c : cases) {
    try {
      const offset_estimator e(c.settings);
      // Reached only if the constructor did not throw. The failure is not fatal, so the remaining
      // cases still run.
      ADD_FAILURE() << "accepted " << c.names;
    } catch (const std::invalid_argument& error) {
      EXPECT_NE(std::string(error.what()).find(c.names), std::string::npos) << error.what();
    }
  }
  EXPECT_EQ(pitchshift::offset_frame_size(8000.0f), 512);
  EXPECT_EQ(pitchshift::offset_frame_size(48000.0f), 4096);
  // An unsupported rate gives a size of 0 here, not an exception as in the constructor.
  EXPECT_EQ(pitchshift::offset_frame_size(96000.0f), 0);
}

}  // namespace

namespace {

// The estimator's own sine, cosine and exponential against the long double
// library, over the arguments it uses (comb phases up to a few thousand
// radians, every quadrant and its edges; decays of a frame's hop): a wrong
// coefficient, quadrant or part of pi/2 shows as an error far above these.
TEST(PlainTrig, MatchesTheLibraryToAFewUnitsInTheLastPlace) {
  double worst_phasor = 0.0;
  for (int i = -200000; i <= 200000; ++i) {
    // The first argument steps through general angles up to 3460 radians. The second hits
    // multiples of pi/8, and so the quadrant edges and the points halfway between them.
    for (const double x : {static_cast<double>(i) * 0.0173, static_cast<double>(i) * (M_PI / 8)}) {
      const pitchshift::detail::plain_cos_sin p = pitchshift::detail::plain_phasor(x);
      // Widening x is exact, so both sides work on the same argument and only the error of the
      // routine is measured. It is absolute, because sine and cosine pass through zero.
      const long double wide = static_cast<long double>(x);
      worst_phasor = std::max(worst_phasor, static_cast<double>(std::fabs(p.cos - std::cos(wide))));
      worst_phasor = std::max(worst_phasor, static_cast<double>(std::fabs(p.sin - std::sin(wide))));
    }
  }
  EXPECT_LT(worst_phasor, 4.0 * std::numeric_limits<double>::epsilon());
  double worst_exp = 0.0;
  for (int i = -1000; i <= 1000; ++i) {
    // Covers -0.125 to 0.125. The error here is relative, which works because the exponential has
    // no zero.
    const double x = static_cast<double>(i) * 0.000125;
    const long double want = std::exp(static_cast<long double>(x));
    worst_exp = std::max(
        worst_exp,
        static_cast<double>(std::fabs((pitchshift::detail::plain_exp_small(x) - want) / want)));
  }
  EXPECT_LT(worst_exp, 2.0 * std::numeric_limits<double>::epsilon());
}

}  // namespace
