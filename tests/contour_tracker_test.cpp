// Contour tracker: tones across the range and the rates, unvoiced silence
// and noise, an octave trap that only the path resolves, block splits, bad
// samples, the exact column and refused settings.
#include <pitchshift/contour_tracker.h>

#include <pitchshift/detail/contour_kernels.h>
#include <pitchshift/detail/kernel_selection.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "block_splits.h"

namespace {

using pitchshift::contour_frame;
using pitchshift::contour_settings;
using pitchshift::track_contour;

// Compares floats by representation: +0 and -0 count as different, and two NaNs with one payload
// count as equal, which == would get the other way round.
std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }

// Signed distance in hundredths of a semitone: 100 Hz against 200 Hz gives -1200. An unvoiced
// frame's pitch of 0 gives minus infinity, so it fails a tolerance check instead of slipping
// through.
double cents(double hz, double truth) { return 1200.0 * std::log2(hz / truth); }

// Harmonics h = 1 .. while below 0.45 of the rate (at most `partials`), each
// of amplitude 1/h, summed in double.
std::vector<float> harmonic_tone(double pitch, double rate, std::size_t count, int partials) {
  std::vector<float> v(count);
  for (std::size_t i = 0; i < count; ++i) {
    double sum = 0.0;
    // The rate bound keeps harmonics from aliasing and can stop the sum well before `partials`: at
    // 8000 Hz the limit is 3600 Hz, so a 1000 Hz tone gets three harmonics even when 12 are asked
    // for.
    for (int h = 1; h <= partials && h * pitch < 0.45 * rate; ++h) {
      sum += std::sin(2 * std::numbers::pi * h * pitch * static_cast<double>(i) / rate) / h;
    }
    // A sum of sin(hx)/h stays below about 1.852 however many terms it has, so the factor 0.4
    // keeps samples within roughly 0.74 of zero.
    v[i] = static_cast<float>(0.4 * sum);
  }
  return v;
}

// ---- Tones across the range and the rates --------------------------------------

struct tone_case {
  const char* name;
  float rate;
  std::vector<double> pitches;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in messages;
// without it the struct would be shown as raw bytes.
void PrintTo(const tone_case& c, std::ostream* os) { *os << c.name; }

class ContourTone : public testing::TestWithParam<tone_case> {};

TEST_P(ContourTone, IsVoicedWithinACentOrTwo) {
  const tone_case& c = GetParam();
  for (const double pitch : c.pitches) {
    // One partial is a pure sine, with nothing but the fundamental to go by; twelve give a rich
    // tone whose harmonics also line up at multiples of the period.
    for (const int partials : {1, 12}) {
      const auto signal =
          harmonic_tone(pitch, c.rate, static_cast<std::size_t>(c.rate * 0.4), partials);
      const std::vector<contour_frame> frames = track_contour(signal, c.rate);
      // Without a minimum count, a tracker returning no frames would pass the loop below
      // unchecked.
      ASSERT_GT(frames.size(), 20u);
      // The reference matters: the first frame is recognised by comparing the address of f with
      // frames.data(). A copy would have its own address and the wider allowance would not apply.
      for (const contour_frame& f : frames) {
        ASSERT_TRUE(f.voiced) << pitch << " Hz, " << partials << " partials, at " << f.time_s;
        // The first frame holds the tone's onset, and with it the
        // high-pass's transient: a 50 Hz sine there reads over 2 cents off.
        const double allowed = &f == frames.data() ? 3.0 : 2.0;
        EXPECT_LT(std::abs(cents(f.pitch_hz, pitch)), allowed)
            << pitch << " Hz, " << partials << " partials, at " << f.time_s;
        EXPECT_GT(f.confidence, 0.9f);
        EXPECT_LE(f.confidence, 1.0f);
      }
    }
  }
}

// The cases reach 50 and 1000 Hz, the ends of the default pitch range, at both the lowest and the
// highest rate listed.
INSTANTIATE_TEST_SUITE_P(Rates, ContourTone,
                         testing::Values(tone_case{"At8000", 8000.0f, {50, 173, 610, 1000}},
                                         tone_case{"At16000", 16000.0f, {55, 240, 1000}},
                                         tone_case{"At44100", 44100.0f, {50, 97, 330, 1000}},
                                         tone_case{"At48000", 48000.0f, {62, 440, 880}},
                                         tone_case{"At96000", 96000.0f, {50, 300, 1000}}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Silence and noise -----------------------------------------------------------

TEST(ContourTracker, SilenceAndNoiseAreUnvoicedBesideATone) {
  const float rate = 16000.0f;
  // Half a second, 8000 samples, for each of the three stretches, so the boundaries lie at 0.5 s
  // and 1.0 s.
  const auto n = static_cast<std::size_t>(rate) / 2;
  std::vector<float> signal(n, 0.0f);  // silence
  const auto tone = harmonic_tone(140.0, rate, n, 10);
  signal.insert(signal.end(), tone.begin(), tone.end());
  std::vector<float> hiss = noise(n, 3);  // noise as loud as the tone
  for (float& x : hiss) x *= 0.5f;
  signal.insert(signal.end(), hiss.begin(), hiss.end());

  const std::vector<contour_frame> frames = track_contour(signal, rate);
  int checked = 0;
  for (const contour_frame& f : frames) {
    // Frames reaching across a boundary may go either way.
    const double t = f.time_s;
    // The 50 ms margins exceed half of a 60 ms frame: a frame of that length centred at 0.55 s
    // starts at 0.52 s, clear of the silence before it.
    const bool in_tone = t > 0.55 && t < 0.95;
    const bool away = t < 0.45 || t > 1.05;
    if (in_tone) {
      EXPECT_TRUE(f.voiced) << t;
      EXPECT_LT(std::abs(cents(f.pitch_hz, 140.0)), 2.0) << t;
    } else if (away) {
      EXPECT_FALSE(f.voiced) << t;
      EXPECT_EQ(f.pitch_hz, 0.0f);
    }
    ++checked;
  }
  // The count includes the frames near the boundaries that nothing above tests. At a 10 ms hop,
  // 1.5 s of signal less one 60 ms frame leaves room for about 145.
  EXPECT_GT(checked, 130);
}

// ---- Voicing that follows the sound ----------------------------------------------

// Partials h = 1, 2, ... of amplitudes[h - 1] at pitch, from sample `from`
// of `signal` on for `count` samples, scaled by gain * 10^(-fall_db t / 20)
// (t in seconds from the start), the tone's peak before the fall being gain.
void add_tone(std::vector<float>& signal, double rate, std::size_t from, std::size_t count,
              double pitch, const std::vector<double>& amplitudes, double gain, double fall_db) {
  double sum = 0.0;
  for (const double a : amplitudes) sum += a;
  if (signal.size() < from + count) signal.resize(from + count, 0.0f);
  for (std::size_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(i) / rate;
    double x = 0.0;
    for (std::size_t h = 1; h <= amplitudes.size(); ++h) {
      x += amplitudes[h - 1] * std::sin(2 * std::numbers::pi * static_cast<double>(h) * pitch * t);
    }
    signal[from + i] += static_cast<float>(gain / sum * x * std::pow(10.0, -fall_db * t / 20.0));
  }
}

struct decay_case {
  const char* name;
  float rate;
  double soft_db;  // the soft note's start against the loud one's
  double fall_db;  // its decay per second
};

void PrintTo(const decay_case& c, std::ostream* os) { *os << c.name; }

class ContourDecay : public testing::TestWithParam<decay_case> {};

TEST_P(ContourDecay, ASoftNoteAfterALoudOneStaysVoicedAsItDecays) {
  // A loud note of 0.5 s, 0.3 s of silence, then a softer note that decays
  // for 1.2 s, ending 36 .. 40 dB below the loud note and 24 .. 30 dB below
  // its own start: sounding and clean throughout.
  const decay_case& c = GetParam();
  const double rate = c.rate;
  const std::vector<double> partials = {1.0, 0.5, 0.33, 0.25};
  std::vector<float> signal;
  add_tone(signal, rate, 0, static_cast<std::size_t>(0.5 * rate), 220.0, partials, 0.8, 0.0);
  const auto soft_from = static_cast<std::size_t>(0.8 * rate);
  add_tone(signal, rate, soft_from, static_cast<std::size_t>(1.2 * rate), 330.0, partials,
           0.8 * std::pow(10.0, c.soft_db / 20.0), c.fall_db);
  signal.resize(signal.size() + static_cast<std::size_t>(0.3 * rate), 0.0f);

  int checked = 0;
  for (const contour_frame& f : track_contour(signal, c.rate)) {
    if (f.time_s < 0.9 || f.time_s > 1.96) continue;
    ASSERT_TRUE(f.voiced) << "at " << f.time_s;
    EXPECT_LT(std::abs(cents(f.pitch_hz, 330.0)), 5.0) << "at " << f.time_s;
    ++checked;
  }
  EXPECT_GT(checked, 100);
}

INSTANTIATE_TEST_SUITE_P(Notes, ContourDecay,
                         testing::Values(decay_case{"Soft12dBFalling20dB", 44100.0f, -12.0, 20.0},
                                         decay_case{"Soft20dBFalling15dB", 16000.0f, -20.0, 15.0},
                                         decay_case{"Soft6dBFalling25dB", 48000.0f, -6.0, 25.0}),
                         [](const auto& info) { return std::string(info.param.name); });

struct hum_case {
  const char* name;
  double mains_hz;
  bool hum_first;  // the hum alone before the voice, else after it
};

void PrintTo(const hum_case& c, std::ostream* os) { *os << c.name; }

class ContourHum : public testing::TestWithParam<hum_case> {};

TEST_P(ContourHum, HumFiftyDecibelsBelowAVoiceIsUnvoiced) {
  // 1.5 s of mains hum (the fundamental, its second and third harmonics at
  // half and a quarter) with 1 s of a voice-like tone before or after it,
  // the hum going on under the voice 50 dB below it (RMS). The voice's
  // level is known ahead through program_level, as a file tool would.
  const hum_case& c = GetParam();
  const float rate = 22050.0f;
  const auto voice_len = static_cast<std::size_t>(rate);
  const auto hum_len = static_cast<std::size_t>(1.5 * rate);
  const std::size_t voice_from = c.hum_first ? hum_len : 0;
  std::vector<float> signal;
  add_tone(signal, rate, voice_from, voice_len, 140.0, {1.0, 0.7, 0.5, 0.35, 0.25, 0.18}, 0.5, 0.0);
  double voice_power = 0.0;
  for (const float x : signal) voice_power += static_cast<double>(x) * x;
  voice_power /= static_cast<double>(voice_len);
  const std::size_t total = voice_len + hum_len;
  signal.resize(total, 0.0f);
  // The hum's RMS: sqrt((1 + 1/4 + 1/16) / 2) times its amplitude.
  const double amplitude =
      std::sqrt(voice_power) * std::pow(10.0, -50.0 / 20.0) / std::sqrt((1.0 + 0.25 + 0.0625) / 2);
  for (std::size_t i = 0; i < total; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double w = 2 * std::numbers::pi * c.mains_hz * t;
    signal[i] += static_cast<float>(amplitude *
                                    (std::sin(w) + 0.5 * std::sin(2 * w) + 0.25 * std::sin(3 * w)));
  }

  pitchshift::contour_tracker tracker(rate);
  tracker.set_program_level(pitchshift::contour_tracker::program_level(signal, rate));
  tracker.push(signal);
  tracker.finish();
  const double voice_start = static_cast<double>(voice_from) / rate;
  const double voice_end = voice_start + 1.0;
  int hum_frames = 0, voice_frames = 0;
  const std::vector<contour_frame> frames = tracker.take_frames();
  for (const contour_frame& f : frames) {
    if (f.time_s > voice_start + 0.1 && f.time_s < voice_end - 0.1) {
      EXPECT_TRUE(f.voiced) << "at " << f.time_s;
      ++voice_frames;
    } else if (f.time_s < voice_start - 0.1 || f.time_s > voice_end + 0.1) {
      EXPECT_FALSE(f.voiced) << "at " << f.time_s << ": " << f.pitch_hz << " Hz";
      ++hum_frames;
    }
  }
  EXPECT_GT(hum_frames, 100);
  EXPECT_GT(voice_frames, 60);
  // A whole signal in memory is judged the same way, by its own level.
  const std::vector<contour_frame> whole = pitchshift::track_contour(signal, rate);
  ASSERT_EQ(whole.size(), frames.size());
  for (std::size_t i = 0; i < whole.size(); ++i) {
    EXPECT_EQ(whole[i].voiced, frames[i].voiced) << whole[i].time_s;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(whole[i].pitch_hz),
              std::bit_cast<std::uint32_t>(frames[i].pitch_hz))
        << whole[i].time_s;
  }
}

INSTANTIATE_TEST_SUITE_P(Mains, ContourHum,
                         testing::Values(hum_case{"Hum50BeforeTheVoice", 50.0, true},
                                         hum_case{"Hum60BeforeTheVoice", 60.0, true},
                                         hum_case{"Hum50AfterTheVoice", 50.0, false},
                                         hum_case{"Hum60AfterTheVoice", 60.0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ContourTracker, ProgramLevelIsTheLoudestFramePeakOfTheWholeSignal) {
  std::vector<float> signal;
  add_tone(signal, 16000.0, 0, 8000, 200.0, {1.0, 0.5}, 0.1, 0.0);
  add_tone(signal, 16000.0, 8000, 8000, 300.0, {1.0, 0.5}, 0.6, 0.0);
  pitchshift::contour_tracker tracker(16000.0f);
  tracker.push(signal);
  EXPECT_EQ(pitchshift::contour_tracker::program_level(signal, 16000.0f), tracker.loudest_level());
  EXPECT_GT(tracker.loudest_level(), 0.3);
}

struct octave_case {
  const char* name;
  float rate;
  double pitch;
  double fundamental;  // against the second harmonic, 1
};

void PrintTo(const octave_case& c, std::ostream* os) { *os << c.name; }

class ContourLowNote : public testing::TestWithParam<octave_case> {};

TEST_P(ContourLowNote, KeepsItsOctaveBesideAStrongSecondHarmonic) {
  // A low note whose second harmonic is 17 .. 20 dB above its fundamental,
  // the third and fourth 22 .. 23 dB below it (a plucked string's low
  // note as it rings): the correlation at half the period comes within
  // 0.03 of that at the period.
  const octave_case& c = GetParam();
  std::vector<float> signal;
  add_tone(signal, c.rate, 0, static_cast<std::size_t>(c.rate), c.pitch,
           {c.fundamental, 1.0, 0.07, 0.08}, 0.5, 0.0);
  int checked = 0;
  for (const contour_frame& f : track_contour(signal, c.rate)) {
    if (f.time_s < 0.1 || f.time_s > 0.9) continue;
    ASSERT_TRUE(f.voiced) << "at " << f.time_s;
    EXPECT_LT(std::abs(cents(f.pitch_hz, c.pitch)), 10.0) << "at " << f.time_s;
    ++checked;
  }
  EXPECT_GT(checked, 70);
}

INSTANTIATE_TEST_SUITE_P(Notes, ContourLowNote,
                         testing::Values(octave_case{"C2At44100", 44100.0f, 65.41, 0.1},
                                         octave_case{"E2At16000", 16000.0f, 82.41, 0.14},
                                         octave_case{"G2At22050", 22050.0f, 98.0, 0.12},
                                         octave_case{"A2At48000", 48000.0f, 110.0, 0.1}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Octave trap -----------------------------------------------------------------

// The normalised autocorrelation of a Hann-weighted stretch at a lag, in
// double, by its definition.
double normalised_correlation(const std::vector<float>& x, std::size_t start, std::size_t len,
                              std::size_t lag) {
  // xy is the lagged product of the weighted stretch and xx its value at lag 0; ww and w0 are the
  // same two sums for the window alone.
  double xy = 0, xx = 0, ww = 0, w0 = 0;
  std::vector<double> w(len);
  double mean = 0;
  for (std::size_t i = 0; i < len; ++i) mean += x[start + i];
  // The mean is taken off first, since a constant offset would correlate with itself at every lag
  // and hide the period.
  mean /= static_cast<double>(len);
  for (std::size_t i = 0; i < len; ++i) {
    // The half-sample offset makes the window symmetric with no zero weight at its ends: for len 4
    // the weights are about 0.146, 0.854, 0.854, 0.146.
    w[i] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * (static_cast<double>(i) + 0.5) /
                                static_cast<double>(len));
  }
  for (std::size_t i = 0; i + lag < len; ++i) {
    xy += (x[start + i] - mean) * w[i] * (x[start + i + lag] - mean) * w[i + lag];
    ww += w[i] * w[i + lag];
  }
  for (std::size_t i = 0; i < len; ++i) {
    xx += (x[start + i] - mean) * (x[start + i] - mean) * w[i] * w[i];
    w0 += w[i] * w[i];
  }
  // Dividing by the window's own correlation undoes the fall that the taper and the shrinking
  // number of pairs cause at longer lags, so lags 40 and 80 can be compared fairly. The lag must
  // be below len, or ww is 0, and the stretch must not be constant, or xx is 0.
  return (xy / xx) / (ww / w0);
}

TEST(ContourTracker, PathCarriesThePitchThroughABriefOctaveTrap) {
  // 200 Hz for a second; for 20 ms in the middle every other period is
  // louder, so that on its own such a frame correlates better at 100 Hz.
  const float rate = 8000.0f;
  const std::size_t count = 8000;
  std::vector<float> signal = harmonic_tone(200.0, rate, count, 8);
  // 160 samples, or 20 ms, starting and ending on whole 40-sample periods: periods 98 and 100
  // become loud, 99 and 101 quiet. The gains 1.25 and 0.75 average 1.
  const std::size_t trap_start = 3920, trap_end = 4080;
  for (std::size_t i = trap_start; i < trap_end; ++i) {
    const bool loud = (i / 40) % 2 == 0;  // 40 samples = one period
    signal[i] *= loud ? 1.25f : 0.75f;
  }
  // The trap is a trap: a 60 ms frame centred in it prefers the lower octave.
  const std::size_t len = 480;
  // Sample 4000 less 240 gives 3760, so the frame holds the whole trap with 160 untouched samples
  // on either side.
  const std::size_t start = (trap_start + trap_end) / 2 - len / 2;
  // Lag 80 is 100 Hz and lag 40 is 200 Hz. If the lower octave did not win by a clear margin here,
  // the test could pass without the path having resolved anything.
  ASSERT_GT(normalised_correlation(signal, start, len, 80),
            normalised_correlation(signal, start, len, 40) + 0.02);

  const std::vector<contour_frame> frames = track_contour(signal, rate);
  for (const contour_frame& f : frames) {
    ASSERT_TRUE(f.voiced) << f.time_s;
    // The uneven gains may pull the estimate a little, so 50 cents are allowed; a slip to 100 Hz
    // would be off by 1200.
    EXPECT_LT(std::abs(cents(f.pitch_hz, 200.0)), 50.0) << f.time_s;
  }
}

// ---- Splits ----------------------------------------------------------------------

void expect_same_contour(const std::vector<contour_frame>& got,
                         const std::vector<contour_frame>& want) {
  // Stops the helper before the loop can index past the shorter vector. It returns from the helper
  // alone, so the caller goes on to its next split.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].time_s, want[i].time_s) << "frame " << i;
    EXPECT_EQ(bits(got[i].pitch_hz), bits(want[i].pitch_hz)) << "frame " << i;
    EXPECT_EQ(bits(got[i].confidence), bits(want[i].confidence)) << "frame " << i;
    EXPECT_EQ(got[i].voiced, want[i].voiced) << "frame " << i;
    EXPECT_EQ(got[i].nonfinite, want[i].nonfinite) << "frame " << i;
    EXPECT_EQ(got[i].has_exact, want[i].has_exact) << "frame " << i;
    EXPECT_EQ(got[i].exact.time_s, want[i].exact.time_s) << "frame " << i;
    EXPECT_EQ(bits(got[i].exact.pitch_hz), bits(want[i].exact.pitch_hz)) << "frame " << i;
  }
}

TEST(ContourTracker, AnySplitGivesTheSameFrames) {
  const float rate = 44100.0f;
  std::vector<float> signal = harmonic_tone(180.0, rate, 30000, 10);
  const auto hiss = noise(20000, 9);
  signal.insert(signal.end(), hiss.begin(), hiss.end());
  for (std::size_t i = 0; i < 15000; ++i) {
    // The phase 0.02 i (1 + i / 30000) sweeps the frequency from 0.02 to 0.04 radians per sample,
    // about 140 to 281 Hz at this rate, so the pitch keeps moving across block edges.
    signal.push_back(static_cast<float>(
        0.3 * std::sin(0.02 * static_cast<double>(i) * (1.0 + static_cast<double>(i) / 30000))));
  }
  // Falls inside the noise, samples 30000 to 49999, so that the nonfinite flags are also compared
  // between splits.
  signal[41000] = std::numeric_limits<float>::quiet_NaN();
  const auto total = static_cast<int>(signal.size());

  const std::vector<contour_frame> whole = track_contour(signal, rate);
  ASSERT_GT(whole.size(), 100u);
  // 441 samples is the hop at this rate, so those blocks keep step with the frames, while single
  // samples and random sizes do not. The piece sizes must add up to total, as `done` walks through
  // the signal by them.
  for (const std::vector<int>& pieces :
       {repeated(1, total), repeated(441, total), random_blocks(total, 0, 9000, 4)}) {
    pitchshift::contour_tracker tracker(rate);
    std::vector<contour_frame> pieced;
    std::vector<contour_frame> out(7);
    std::size_t done = 0;
    for (const int p : pieces) {
      tracker.push({signal.data() + done, static_cast<std::size_t>(p)});
      done += static_cast<std::size_t>(p);
      // A small output span: frames wait until taken.
      while (const std::size_t got = tracker.take(out)) {
        // Just the first `got` entries are new; the rest of `out` still holds frames from an
        // earlier call.
        pieced.insert(pieced.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(got));
      }
    }
    // Ends the input so that the last frames, which were still waiting for later samples, can be
    // taken below.
    tracker.finish();
    for (const contour_frame& f : tracker.take_frames()) pieced.push_back(f);
    expect_same_contour(pieced, whole);
  }
}

// ---- The butterflies ------------------------------------------------------------

// Stage tables as the tracker forms them: span len at len / 2 + j.
void stage_tables(std::size_t size, double sign, std::vector<double>& re, std::vector<double>& im) {
  // Entry 0 stays unused: len 2 fills index 1, len 4 fills 2 and 3, len 8 fills 4 to 7, so the
  // spans pack into `size` entries without overlap.
  re.assign(size, 0.0);
  im.assign(size, 0.0);
  for (std::size_t len = 2; len <= size; len <<= 1) {
    for (std::size_t j = 0; j < len / 2; ++j) {
      const double angle = 2 * std::numbers::pi * static_cast<double>(j) / static_cast<double>(len);
      re[len / 2 + j] = std::cos(angle);
      // The sign picks the direction of the transform, -1 for e^(-i angle) and +1 for e^(+i
      // angle); the cosine is the same for both.
      im[len / 2 + j] = sign * std::sin(angle);
    }
  }
}

// Pruning forms the kept outputs with the bits of the whole transform; the
// AVX2 form gives the portable bits; and the whole transform is the DFT of
// the bit-reversed input.
TEST(ContourKernel, PrunedAndVectorFormsGiveTheFullPortableBits) {
  std::mt19937_64 gen(17);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  for (const std::size_t size : {2u, 4u, 8u, 64u, 512u, 2048u}) {
    for (const double sign : {-1.0, 1.0}) {
      std::vector<double> tw_re, tw_im;
      stage_tables(size, sign, tw_re, tw_im);
      std::vector<double> in_re(size), in_im(size);
      for (std::size_t i = 0; i < size; ++i) {
        in_re[i] = value(gen);
        in_im[i] = value(gen);
      }
      // The stages work in place, so each run gets its own copy and the input stays intact for the
      // DFT and the other kernels.
      std::vector<double> full_re = in_re, full_im = in_im;
      pitchshift::contour_stages_portable(full_re.data(), full_im.data(), size, tw_re.data(),
                                          tw_im.data(), size);
      // The input in bit-reversed order is x[rev(i)]: check against the DFT of x.
      int bits_count = 0;
      while ((std::size_t{1} << bits_count) < size) ++bits_count;
      const auto reversed = [&](std::size_t i) {
        std::size_t r = 0;
        // Moves bit b to the mirrored position: for size 8, index 1 (001) becomes 4 (100) and
        // index 3 (011) becomes 6 (110).
        for (int b = 0; b < bits_count; ++b) r |= ((i >> b) & 1U) << (bits_count - 1 - b);
        return r;
      };
      for (const std::size_t k : {std::size_t{0}, size / 2, size - 1}) {
        double sr = 0.0, si = 0.0;
        for (std::size_t i = 0; i < size; ++i) {
          // Reducing i * k modulo size first keeps the angle within one turn, where the sine and
          // cosine lose less to rounding.
          const double a = 2 * std::numbers::pi * static_cast<double>((i * k) % size) /
                           static_cast<double>(size);
          const double xr = in_re[reversed(i)], xi = in_im[reversed(i)];
          sr += xr * std::cos(a) - sign * xi * std::sin(a);
          si += xr * sign * std::sin(a) + xi * std::cos(a);
        }
        // A tolerance rather than equal bits, because the direct sum adds its terms in another
        // order than the butterflies do. It grows with the size, to about 2e-6 at 2048.
        EXPECT_NEAR(full_re[k], sr, 1e-9 * static_cast<double>(size)) << size << " bin " << k;
        EXPECT_NEAR(full_im[k], si, 1e-9 * static_cast<double>(size)) << size << " bin " << k;
      }
      // For size 8 these are 1, 3, 5 and 8 outputs: a single one, a count that is not a power of
      // two, one past the half, and the whole transform.
      for (const std::size_t keep : {std::size_t{1}, size / 3 + 1, size / 2 + 1, size}) {
        std::vector<void (*)(double*, double*, std::size_t, const double*, const double*,
                             std::size_t)>
            kernels{pitchshift::contour_stages_portable};
#if PITCHSHIFT_HAVE_AVX2_KERNELS
        // Having the AVX2 kernels compiled in does not mean the processor can run them, so the
        // check at run time must come before the call.
        if (pitchshift::avx2_kernels_available())
          kernels.push_back(pitchshift::contour_stages_avx2);
#endif
        for (const auto kernel : kernels) {
          std::vector<double> re = in_re, im = in_im;
          kernel(re.data(), im.data(), size, tw_re.data(), tw_im.data(), std::min(keep, size));
          // Entries from `keep` on are not compared, since a pruned run need not finish them.
          for (std::size_t k = 0; k < std::min(keep, size); ++k) {
            ASSERT_EQ(std::bit_cast<std::uint64_t>(re[k]), std::bit_cast<std::uint64_t>(full_re[k]))
                << "size " << size << ", keep " << keep << ", entry " << k;
            ASSERT_EQ(std::bit_cast<std::uint64_t>(im[k]), std::bit_cast<std::uint64_t>(full_im[k]))
                << "size " << size << ", keep " << keep << ", entry " << k;
          }
        }
      }
    }
  }
}

// The decimation filter: four sums of every fourth product, the first also
// taking the tail, then (a0 + a1) + (a2 + a3); the AVX2 form the same bits.
TEST(ContourKernel, FilterSumsInItsStatedOrder) {
  std::mt19937_64 gen(23);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  // The counts cover no whole group of four (1 and 3), exactly one group (4), and groups followed
  // by a tail of one (5, 33, 65) or two (130).
  for (const std::size_t taps : {1u, 3u, 4u, 5u, 33u, 65u, 130u}) {
    std::vector<double> filter(taps);
    std::vector<double> h(taps);  // float samples, as the tracker holds them
    for (std::size_t t = 0; t < taps; ++t) {
      filter[t] = value(gen);
      h[t] = static_cast<float>(value(gen));
    }
    double a[4] = {0.0, 0.0, 0.0, 0.0};
    // Rounds down to a multiple of four: 130 gives 128, leaving two products for the tail, and 3
    // gives 0, leaving all three.
    const std::size_t whole = taps / 4 * 4;
    for (std::size_t t = 0; t < whole; ++t) a[t % 4] += filter[t] * h[t];
    for (std::size_t t = whole; t < taps; ++t) a[0] += filter[t] * h[t];
    // Floating-point addition is not associative, so the grouping is part of the result: adding
    // from left to right could change the last bits.
    const double want = (a[0] + a[1]) + (a[2] + a[3]);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(
                  pitchshift::contour_filter_portable(filter.data(), h.data(), taps)),
              std::bit_cast<std::uint64_t>(want))
        << taps << " taps";
#if PITCHSHIFT_HAVE_AVX2_KERNELS
    if (pitchshift::avx2_kernels_available()) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(
                    pitchshift::contour_filter_avx2(filter.data(), h.data(), taps)),
                std::bit_cast<std::uint64_t>(want))
          << taps << " taps";
    }
#endif
  }
}

// ---- Bad samples and the exact column ----------------------------------------------

TEST(ContourTracker, ReportsNonFiniteSamplesInTheFramesHoldingThem) {
  const float rate = 8000.0f;
  std::vector<float> signal = harmonic_tone(150.0, rate, 8000, 6);
  signal[4000] = std::numeric_limits<float>::quiet_NaN();
  signal[4001] = std::numeric_limits<float>::infinity();
  pitchshift::contour_tracker tracker(rate);
  tracker.push(signal);
  tracker.finish();
  // Counts samples, not frames: the two bad samples lie in several overlapping frames but are
  // counted once each.
  EXPECT_EQ(tracker.nonfinite_samples(), 2);
  int flagged = 0;
  for (const contour_frame& f : tracker.take_frames()) {
    const double half = tracker.frame_length() / 2.0 / rate;
    // Measured from 4000.5, midway between the two bad samples. Frames whose edge falls within 3
    // ms of them, 24 samples at this rate, are neither `holds` nor `clear` and may go either way.
    const bool holds = std::abs(f.time_s - 4000.5 / rate) < half - 0.003;
    const bool clear = std::abs(f.time_s - 4000.5 / rate) > half + 0.003;
    if (holds) {
      EXPECT_TRUE(f.nonfinite) << f.time_s;
    }
    if (clear) {
      EXPECT_FALSE(f.nonfinite) << f.time_s;
      // A bad sample must not spoil the frames beyond its reach, as it would if it stayed in a
      // filter's state or in the path's running cost.
      EXPECT_TRUE(f.voiced) << f.time_s;
      EXPECT_TRUE(std::isfinite(f.pitch_hz));
    }
    flagged += f.nonfinite ? 1 : 0;
  }
  EXPECT_GT(flagged, 3);
}

TEST(ContourTracker, HugeAndTinySamplesGiveTheSameContour) {
  const float rate = 16000.0f;
  const std::vector<float> signal = harmonic_tone(220.0, rate, 8000, 8);
  std::vector<float> huge = signal, tiny = signal;
  // The scaled samples still fit a float, but their squares, near 1e60 and 1e-60, do not: energies
  // kept in float would overflow here and vanish for the tiny copy.
  for (float& x : huge) x *= 1e30f;
  for (float& x : tiny) x *= 1e-30f;
  const auto plain = track_contour(signal, rate);
  for (const auto& scaled : {huge, tiny}) {
    const auto frames = track_contour(scaled, rate);
    ASSERT_EQ(frames.size(), plain.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
      EXPECT_TRUE(frames[i].voiced);
      // Not compared by bits, because multiplying by 1e30 or 1e-30, neither a power of two, rounds
      // the samples anew.
      EXPECT_LT(std::abs(cents(frames[i].pitch_hz, plain[i].pitch_hz)), 0.01);
    }
  }
}

TEST(ContourTracker, ExactColumnIsTheBlockTrackNearestEachFrame) {
  const float rate = 8000.0f;
  const std::vector<float> signal = harmonic_tone(120.0, rate, 12000, 10);
  const auto blocks = pitchshift::track_pitch(signal, rate, 0, 0);
  const auto frames = track_contour(signal, rate);
  const double size = pitchshift::default_pitch_block_size(rate);
  for (const contour_frame& f : frames) {
    ASSERT_TRUE(f.has_exact);
    double nearest = 1e9;
    const pitchshift::pitch_frame* want = nullptr;
    for (const auto& b : blocks) {
      // A block's time is that of its start, so half a block is added to compare centre with
      // centre. `size` is a double, which keeps the half of an odd size.
      const double d = std::abs(b.time_s + size / 2 / rate - f.time_s);
      // The small margin settles ties: when two blocks are equally near but for rounding, the
      // earlier one is kept.
      if (d < nearest - 1e-12) {
        nearest = d;
        want = &b;
      }
    }
    ASSERT_NE(want, nullptr);
    EXPECT_EQ(f.exact.time_s, want->time_s) << f.time_s;
    EXPECT_EQ(bits(f.exact.pitch_hz), bits(want->pitch_hz));
    EXPECT_EQ(bits(f.exact.mistuning_hz), bits(want->mistuning_hz));
    EXPECT_EQ(bits(f.exact.peak_power), bits(want->peak_power));
  }
}

TEST(ContourTracker, StatesItsFramesAndLatency) {
  const pitchshift::contour_tracker t(44100.0f);
  EXPECT_EQ(t.hop(), 441);
  EXPECT_EQ(t.min_hz(), 50.0);
  EXPECT_EQ(t.max_hz(), 1000.0);
  // Three periods of the lowest pitch, 50 Hz: 2646 samples at this rate.
  EXPECT_GE(t.frame_length(), 44100 * 3 / 50);
  EXPECT_GT(t.latency_samples(), t.lookahead() * t.hop());
  // Frame centres: the hop apart to within the working rate's step.
  const auto frames = track_contour(std::vector<float>(44100, 0.0f), 44100.0f);
  ASSERT_GT(frames.size(), 30u);
  for (std::size_t i = 1; i < frames.size(); ++i) {
    EXPECT_NEAR(frames[i].time_s - frames[i - 1].time_s, 0.01, t.decimation() / 44100.0);
    EXPECT_FALSE(frames[i].voiced);
    EXPECT_EQ(frames[i].confidence, 0.0f);
  }
  // The first frame starts at the first sample, so its centre lies half a frame in.
  EXPECT_NEAR(frames[0].time_s, t.frame_length() / 2.0 / 44100.0, 1e-3);
}

struct refused_case {
  const char* name;
  float rate;
  contour_settings settings;
  const char* setting;  // what contour_tracker::check names
  const char* says;
};

void PrintTo(const refused_case& c, std::ostream* os) { *os << c.name; }

class ContourRefused : public testing::TestWithParam<refused_case> {};

// Refused at once (never a transform size overflowing into an endless
// loop or a huge allocation), by the constructor and by check alike.
TEST_P(ContourRefused, NamesTheSetting) {
  const refused_case& c = GetParam();
  const pitchshift::contour_refusal refused =
      pitchshift::contour_tracker::check(c.rate, c.settings);
  EXPECT_EQ(refused.setting, c.setting);
  EXPECT_NE(refused.reason.find(c.says), std::string::npos) << refused.reason;
  try {
    const pitchshift::contour_tracker t(c.rate, c.settings);
    FAIL() << "accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
  }
}

contour_settings with(double min_hz, double max_hz, double hop_s, double frame_s) {
  // Starts from the defaults, so settings not passed in keep their usual values and the case
  // differs just in these four.
  contour_settings s;
  s.min_hz = min_hz;
  s.max_hz = max_hz;
  s.hop_s = hop_s;
  s.frame_s = frame_s;
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ContourRefused,
    testing::Values(
        refused_case{"RateTooLow", 900.0f, {}, "sample_rate", "sample rate"},
        refused_case{
            "RateNaN", std::numeric_limits<float>::quiet_NaN(), {}, "sample_rate", "sample rate"},
        refused_case{"RangeUpsideDown", 8000.0f, with(300, 200, 0.01, 0), "min_hz", "pitch range"},
        refused_case{"RangeNaN", 8000.0f, with(std::nan(""), 200, 0.01, 0), "min_hz",
                     "pitch range"},
        refused_case{"MaxAboveQuarterRate", 8000.0f, with(50, 2500, 0.01, 0), "max_hz", "quarter"},
        refused_case{"MaxHuge", 8000.0f, with(50, 1e300, 0.01, 0), "max_hz", "quarter"},
        refused_case{"HopZero", 8000.0f, with(50, 1000, 0, 0), "hop_s", "hop"},
        refused_case{"HopTooLong", 8000.0f, with(50, 1000, 2, 0), "hop_s", "1000 ms"},
        refused_case{"HopHuge", 8000.0f, with(50, 1000, 1e9, 0), "hop_s", "1000 ms"},
        refused_case{"FrameTooShort", 8000.0f, with(50, 1000, 0.01, 0.03), "frame_s", "2 periods"},
        refused_case{"FrameTooLong", 48000.0f, with(1, 1000, 0.01, 0), "min_hz", "16384"},
        // The frame of 3 periods would be 2.7e23 working samples: it overflowed
        // an int and the transform size doubled to 0, without end.
        refused_case{"FuzzedTinyRange", 8000.0f, with(1.13e-23, 0.00926, 0.000729, 0), "min_hz",
                     "lowest pitch searched"},
        refused_case{"MinHzMicroHertz", 8000.0f, with(7e-6, 1000, 0.01, 0), "min_hz", "3.96 Hz"},
        refused_case{"MinHzBelowTwoPeriodsOfLongestFrame", 8000.0f, with(2.9, 1000, 0.01, 0.7),
                     "min_hz", "2.94 Hz"},
        refused_case{"FrameOfDays", 8000.0f, with(50, 1000, 0.01, 1e6), "frame_s", "1002.75 ms"},
        refused_case{"FrameOfAges", 8000.0f, with(50, 1000, 0.01, 1e9), "frame_s", "1002.75 ms"},
        refused_case{"FrameJustTooLong", 8000.0f, with(50, 1000, 0.01, 1.00276), "frame_s",
                     "1002.75 ms"},
        refused_case{"PushHuge", 8000.0f,
                     [] {
                       contour_settings s;
                       s.max_push = std::numeric_limits<std::size_t>::max();
                       return s;
                     }(),
                     "max_push", "1048576"},
        refused_case{"ExactSizeNotPowerOfTwo", 8000.0f,
                     [] {
                       contour_settings s;
                       s.exact_size = 1000;
                       return s;
                     }(),
                     "exact_size", "power of two"},
        refused_case{"ExactHopNegative", 8000.0f,
                     [] {
                       contour_settings s;
                       s.exact_hop = -1;
                       return s;
                     }(),
                     "exact_hop", "hop"}),
    [](const auto& info) { return std::string(info.param.name); });

// The limits stated are the limits applied: the lowest min_hz and the longest
// frame are served, and a hair beyond either is refused.
TEST(ContourTracker, ServesItsLowestMinHzAndLongestFrame) {
  for (const float rate : {8000.0f, 44100.0f, 768000.0f}) {
    for (const double periods : {2.0, 3.0}) {
      const double lowest = pitchshift::contour_tracker::lowest_min_hz(rate, 1000.0, periods);
      ASSERT_GT(lowest, 1.0) << rate;
      contour_settings s = with(lowest, 1000.0, 0.01, periods / lowest);
      EXPECT_FALSE(pitchshift::contour_tracker::check(rate, s)) << rate << " " << periods;
      const pitchshift::contour_tracker t(rate, s);
      EXPECT_LE(t.frame_length() / t.decimation(), pitchshift::largest_contour_transform / 2);
      s.min_hz = lowest * (1.0 - 1e-6);
      s.frame_s = periods == 3.0 ? 0.0 : periods / s.min_hz;
      EXPECT_EQ(pitchshift::contour_tracker::check(rate, s).setting, "min_hz") << rate;
    }
  }
  const pitchshift::contour_tracker longest(8000.0f, with(50, 1000, 0.01, 1.00275));
  EXPECT_EQ(longest.frame_length(), 8022);
}

}  // namespace
