// The recording shifter: tones moved across the band at several rates,
// blocks and copies, the level over an hour, the tidying of its state, and
// its refusals.
#include <pitchshift/recording_shifter.h>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <numbers>
#include <ostream>
#include <random>
#include <stdexcept>
#include <vector>

#include <pitchshift/detail/allpass_kernels.h>
#include <pitchshift/detail/kernel_selection.h>

#include "block_splits.h"
#include "sanitized_build.h"

namespace {

std::uint32_t bits_of(float v) { return std::bit_cast<std::uint32_t>(v); }

std::vector<float> sine(std::size_t count, double frequency, double rate, double amplitude) {
  std::vector<float> v(count);
  for (std::size_t n = 0; n < count; ++n) {
    v[n] = static_cast<float>(
        amplitude * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(n) / rate));
  }
  return v;
}

// Amplitude of the component at frequency (Hz) in x[from ..], through a
// Kaiser window with beta 20 (side lobes near -190 dB), normalised so that a
// sine of amplitude 1 reads 1.
double amplitude_at(const std::vector<float>& x, std::size_t from, double frequency, double rate) {
  const std::size_t length = x.size() - from;
  const auto bessel_i0 = [](double z) {
    double term = 1.0, sum = 1.0;
    for (int k = 1; k < 200; ++k) {
      term *= (z / (2.0 * k)) * (z / (2.0 * k));
      sum += term;
    }
    return sum;
  };
  const double beta = 20.0;
  const double norm = bessel_i0(beta);
  std::complex<double> sum = 0.0;
  double weight = 0.0;
  const std::complex<double> step = std::polar(1.0, -2.0 * std::numbers::pi * frequency / rate);
  std::complex<double> turn = 1.0;
  for (std::size_t i = 0; i < length; ++i) {
    const double r = 2.0 * static_cast<double>(i) / static_cast<double>(length - 1) - 1.0;
    const double w = bessel_i0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / norm;
    sum += w * static_cast<double>(x[from + i]) * turn;
    weight += w;
    turn *= step;
    if (i % 1024 == 1023) turn /= std::abs(turn);
  }
  return 2.0 * std::abs(sum) / weight;
}

struct tone_case {
  double rate, frequency, shift;
};

void PrintTo(const tone_case& c, std::ostream* os) {
  *os << c.frequency << " Hz by " << c.shift << " Hz at " << c.rate;
}

class RecordingShifterTone : public testing::TestWithParam<tone_case> {};

// The wanted tone keeps its level within 0.01 dB and the other sideband
// stays 90 dB below it, across the band and at its edges.
TEST_P(RecordingShifterTone, MovesTheToneAndSuppressesTheOtherSideband) {
  const tone_case& c = GetParam();
  const auto settle = static_cast<std::size_t>(c.rate);  // one second
  const auto length = static_cast<std::size_t>(2.0 * c.rate);
  const std::vector<float> in = sine(settle + length, c.frequency, c.rate, 0.5);
  std::vector<float> out(in.size());
  pitchshift::recording_shifter shifter{c.shift, c.rate};
  shifter.process(in, out);
  const double wanted = amplitude_at(out, settle, c.frequency + c.shift, c.rate);
  const double other = amplitude_at(out, settle, std::abs(c.frequency - c.shift), c.rate);
  EXPECT_NEAR(20.0 * std::log10(wanted / 0.5), 0.0, 0.01);
  EXPECT_LT(20.0 * std::log10(other / wanted), -90.0);
}

INSTANTIATE_TEST_SUITE_P(Band, RecordingShifterTone,
                         testing::Values(tone_case{48000, 20, 37}, tone_case{48000, 1000, 37},
                                         tone_case{48000, 21600, -500}, tone_case{48000, 150, -37},
                                         tone_case{44100, 1000, 500}, tone_case{44100, 20, 37},
                                         tone_case{16000, 20, 37}, tone_case{16000, 7000, -37},
                                         tone_case{96000, 20, 37}, tone_case{96000, 40, 500},
                                         tone_case{96000, 43000, -37}),
                         [](const testing::TestParamInfo<tone_case>& info) {
                           return std::to_string(static_cast<int>(info.param.rate)) + "_" +
                                  std::to_string(static_cast<int>(info.param.frequency)) +
                                  "Hz_by_" + (info.param.shift < 0 ? "minus" : "plus") +
                                  std::to_string(static_cast<int>(std::abs(info.param.shift)));
                         });

TEST(RecordingShifter, AnySplitAndCopiesGiveTheSameBits) {
  const int total = 3 * pitchshift::recording_shifter::tidy_period + 77;
  const std::vector<float> in = noise(static_cast<std::size_t>(total), 31);
  pitchshift::recording_shifter whole{-123.5, 44100};
  std::vector<float> want(in.size());
  whole.process(in, want);
  for (const auto& blocks : {random_blocks(total, 1, 5, 1), random_blocks(total, 1, 3000, 2),
                             repeated(pitchshift::recording_shifter::tidy_period - 1, total)}) {
    pitchshift::recording_shifter shifter{-123.5, 44100};
    const std::vector<float> got = processed_in_blocks(shifter, in, blocks);
    for (std::size_t n = 0; n < in.size(); ++n) {
      ASSERT_EQ(bits_of(got[n]), bits_of(want[n])) << "n " << n;
    }
  }
  // A copy taken mid-signal (at an odd position) continues like the
  // original; in place gives the same bits.
  pitchshift::recording_shifter original{250.0, 48000};
  std::vector<float> head(1001), tail = noise(5000, 32);
  original.process(noise(1001, 33), head);
  pitchshift::recording_shifter copy = original;
  std::vector<float> a(tail.size()), b = tail;
  original.process(tail, a);
  copy.process(b, b);
  for (std::size_t n = 0; n < a.size(); ++n) ASSERT_EQ(bits_of(a[n]), bits_of(b[n])) << n;
}

// The in-phase signal beside the shifted one: the output of a shifter at
// shift 0, bit for bit, in blocks of any size and in place (in_phase the
// input's buffer), with the shifted output unchanged; a short buffer is
// refused with nothing written.
TEST(RecordingShifter, InPhaseSignalIsTheOutputAtShiftZero) {
  const int total = 2 * pitchshift::recording_shifter::tidy_period + 123;
  const std::vector<float> in = noise(static_cast<std::size_t>(total), 36);
  std::vector<float> want_out(in.size()), want_dry(in.size());
  pitchshift::recording_shifter{-250.0, 44100}.process(in, want_out);
  pitchshift::recording_shifter{0.0, 44100}.process(in, want_dry);
  for (const bool in_place : {false, true}) {
    pitchshift::recording_shifter shifter{-250.0, 44100};
    std::vector<float> out(in.size()), dry = in;
    std::size_t done = 0;
    for (const int b : random_blocks(total, 1, 700, in_place ? 7 : 8)) {
      const auto m = static_cast<std::size_t>(b);
      const std::span<const float> from =
          in_place ? std::span<const float>(dry).subspan(done, m) : std::span(in).subspan(done, m);
      shifter.process(from, std::span(out).subspan(done, m), std::span(dry).subspan(done, m));
      done += m;
    }
    for (std::size_t n = 0; n < in.size(); ++n) {
      ASSERT_EQ(bits_of(out[n]), bits_of(want_out[n])) << "n " << n;
      ASSERT_EQ(bits_of(dry[n]), bits_of(want_dry[n])) << "n " << n;
    }
  }
  pitchshift::recording_shifter shifter{10.0, 44100};
  std::vector<float> x(10, 0.5f), out(10, -1.0f), dry(9, -1.0f);
  EXPECT_THROW(shifter.process(x, out, dry), std::invalid_argument);
  for (const float v : out) EXPECT_EQ(v, -1.0f);
  for (const float v : dry) EXPECT_EQ(v, -1.0f);
}

TEST(RecordingShifter, ResetStartsAgain) {
  const std::vector<float> in = noise(3000, 34);
  pitchshift::recording_shifter fresh{60.0, 48000}, used{60.0, 48000};
  std::vector<float> want(in.size()), got(in.size()), junk(777);
  fresh.process(in, want);
  used.process(noise(777, 35), junk);
  used.reset();
  used.process(in, got);
  for (std::size_t n = 0; n < in.size(); ++n) ASSERT_EQ(bits_of(got[n]), bits_of(want[n])) << n;
}

// An hour at 48 kHz of a 3000 Hz sine shifted up by 37 Hz: every minute's
// RMS within 0.001 dB of the first one's (five minutes in sanitizer builds).
TEST(RecordingShifter, LevelHoldsOverAnHour) {
  constexpr double rate = 48000;
  const int minutes = sanitized_build ? 5 : 60;
  const std::vector<float> second = sine(48000, 3000, rate, 0.4);  // whole periods
  std::vector<float> out(second.size());
  pitchshift::recording_shifter shifter{37.0, rate};
  double first = 0.0;
  for (int minute = 0; minute < minutes; ++minute) {
    double energy = 0.0;
    for (int s = 0; s < 60; ++s) {
      shifter.process(second, out);
      // The first second holds the filters' start.
      if (minute == 0 && s == 0) continue;
      for (const float v : out) energy += static_cast<double>(v) * v;
    }
    if (minute == 0) {
      first = energy * 60.0 / 59.0;
    } else {
      ASSERT_NEAR(10.0 * std::log10(energy / first), 0.0, 0.001) << "minute " << minute;
    }
  }
}

TEST(RecordingShifter, RecoversFromANaNAndSettlesToZeroOnSilence) {
  constexpr double rate = 48000;
  pitchshift::recording_shifter shifter{37.0, rate};
  std::vector<float> in = sine(4 * 4096, 1000, rate, 0.5);
  in[100] = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> out(in.size());
  shifter.process(in, out);
  EXPECT_TRUE(std::isnan(out[100]));
  // After the next tidying point the filters start again.
  const std::vector<float> after = sine(48000, 1000, rate, 0.5);
  std::vector<float> tail(after.size());
  shifter.process(after, tail);
  for (const float v : tail) ASSERT_TRUE(std::isfinite(v));
  EXPECT_NEAR(amplitude_at(tail, 24000, 1037, rate), 0.5, 0.001);
  // Silence after a loud signal decays to exact zeros (no subnormals are
  // kept around).
  const std::vector<float> silence(30 * 48000, 0.0f);
  std::vector<float> quiet(silence.size());
  shifter.process(silence, quiet);
  EXPECT_EQ(quiet.back(), 0.0f);
}

// The tidying the shifter does every tidy_period samples, on a state
// filled by a loud signal and then fed silence for 90 s at 48 kHz, tidied
// as the shifter tidies it: no value ever lingers in the subnormal range
// (where the recurrences run slowly and their rounding can keep the
// smallest values alive), and the whole state ends exactly 0. A state
// holding an infinity or NaN is cleared whole; normal values stay.
TEST(RecordingShifter, TidyingSettlesSilenceToExactZeros) {
  constexpr int period = pitchshift::recording_shifter::tidy_period;
  constexpr int most = pitchshift::allpass_most_pairs;
  pitchshift::allpass_state state;
  double out[most][pitchshift::allpass_chains];
  const auto run = [&](const std::vector<float>& in) {
    for (std::size_t first = 0; first < in.size(); first += 2 * most) {
      pitchshift::allpass_pairs(in.data() + first, most, state, out);
    }
    pitchshift::tidy_allpass_state(state);
  };
  std::vector<float> loud = noise(period, 70);
  for (float& v : loud) v *= 1e4f;
  run(loud);
  const std::vector<float> silence(period, 0.0f);
  const auto each_value = [&](auto&& check) {
    check(state.previous_input);
    for (int k = 0; k < pitchshift::allpass_sections; ++k) {
      for (int l = 0; l < pitchshift::allpass_chains; ++l) {
        check(state.x[k][l]);
        check(state.y[k][l]);
      }
    }
  };
  bool nonzero = true;
  for (int block = 0; block < 90 * 48000 / period; ++block) {
    run(silence);
    nonzero = false;
    each_value([&](double v) {
      ASSERT_FALSE(v != 0.0 && std::fabs(v) < std::numeric_limits<double>::min())
          << "a subnormal state value after " << block + 1 << " silent periods";
      nonzero = nonzero || v != 0.0;
    });
  }
  EXPECT_FALSE(nonzero) << "the state has not settled to zeros after 90 s of silence";
  for (const double poison :
       {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN()}) {
    pitchshift::allpass_state s;
    s.x[0][0] = 0.25;
    s.y[9][3] = poison;
    pitchshift::tidy_allpass_state(s);
    EXPECT_EQ(s.x[0][0], 0.0);
    EXPECT_EQ(s.y[9][3], 0.0);
  }
  pitchshift::allpass_state kept;
  kept.x[3][2] = 0x1p-499;
  kept.y[4][1] = -0x1p-400;
  kept.x[5][0] = 0x1p-501;
  pitchshift::tidy_allpass_state(kept);
  EXPECT_EQ(kept.x[3][2], 0x1p-499);
  EXPECT_EQ(kept.y[4][1], -0x1p-400);
  EXPECT_EQ(kept.x[5][0], 0.0);
}

TEST(RecordingShifter, RefusesWhatItCannotDo) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(pitchshift::recording_shifter(10.0, 0.0), std::invalid_argument);
  EXPECT_THROW(pitchshift::recording_shifter(10.0, -44100.0), std::invalid_argument);
  EXPECT_THROW(pitchshift::recording_shifter(10.0, nan), std::invalid_argument);
  EXPECT_THROW(pitchshift::recording_shifter(nan, 44100.0), std::invalid_argument);
  EXPECT_THROW(pitchshift::recording_shifter(22050.0, 44100.0), std::invalid_argument);
  EXPECT_THROW(pitchshift::recording_shifter(-22050.0, 44100.0), std::invalid_argument);
  pitchshift::recording_shifter shifter{22049.0, 44100.0};
  EXPECT_THROW(shifter.set_shift(std::numeric_limits<double>::infinity()), std::invalid_argument);
  EXPECT_EQ(shifter.shift_hz(), 22049.0);
  std::vector<float> in(10, 0.5f), out(9, -1.0f);
  EXPECT_THROW(shifter.process(in, out), std::invalid_argument);
  for (const float v : out) EXPECT_EQ(v, -1.0f);
}

TEST(RecordingShifter, StatesItsBandAndDelay) {
  // 20 Hz up to 100 kHz, 0.0002 of the rate above.
  EXPECT_EQ(pitchshift::recording_shifter::band_low_hz(16000), 20.0);
  EXPECT_EQ(pitchshift::recording_shifter::band_low_hz(96000), 20.0);
  EXPECT_EQ(pitchshift::recording_shifter::band_low_hz(192000), 0.0002 * 192000);
  EXPECT_EQ(pitchshift::recording_shifter::band_high_hz(48000), 21600.0);
  // The group delay falls with frequency; at 1 kHz and 48 kHz it is about
  // 30 samples (measured from the output's phase in the guide's plot).
  EXPECT_NEAR(pitchshift::recording_shifter::group_delay(20, 48000), 1187.3, 0.5);
  EXPECT_NEAR(pitchshift::recording_shifter::group_delay(1000, 48000), 30.4, 0.5);
  EXPECT_LT(pitchshift::recording_shifter::group_delay(4800, 48000), 10.0);
}

// Every fast form of the allpass kernel gives the reference form's bits, on
// any floats (wild bit patterns: huge, subnormal, infinite and NaN values
// included) and from any state, for any number of pairs; the two-channel
// forms give each channel the bits it would have alone. A NaN's sign and
// payload depend on the order the compiler gives the operands of an
// addition or product, so NaNs only have to be NaNs in both.
std::uint64_t bits_or_nan(double v) {
  return std::isnan(v) ? 0x7FF8000000000000u : std::bit_cast<std::uint64_t>(v);
}

using allpass_form = void (*)(const float*, int, pitchshift::allpass_state&,
                              double (*)[pitchshift::allpass_chains]);
using allpass_two_form = void (*)(const float* const[2], int, pitchshift::allpass_state* const[2],
                                  double (*const[2])[pitchshift::allpass_chains]);

struct allpass_case {
  const char* name;
  allpass_form one;      // one channel, or
  allpass_two_form two;  // two side by side
  bool (*available)();
};

bool always() { return true; }

class AllpassKernel : public testing::TestWithParam<allpass_case> {};

void wild_input(std::vector<float>& in, int round, std::mt19937& gen) {
  for (float& v : in) {
    v = round % 2 == 0 ? std::bit_cast<float>(static_cast<std::uint32_t>(gen()))
                       : static_cast<float>(static_cast<int>(gen() % 65536) - 32768) / 32768.0f;
  }
}

void random_state(pitchshift::allpass_state& s, std::mt19937& gen) {
  for (int k = 0; k < pitchshift::allpass_sections; ++k) {
    for (int l = 0; l < pitchshift::allpass_chains; ++l) {
      s.x[k][l] = static_cast<double>(gen() % 1000) / 999.0 - 0.5;
      s.y[k][l] = static_cast<double>(gen() % 1000) / 999.0 - 0.5;
    }
  }
  s.previous_input = static_cast<double>(gen() % 1000) / 999.0 - 0.5;
}

void expect_same(const pitchshift::allpass_state& got, const pitchshift::allpass_state& want,
                 const double (*got_out)[pitchshift::allpass_chains],
                 const double (*want_out)[pitchshift::allpass_chains], int pairs, int round) {
  for (int p = 0; p < pairs; ++p) {
    for (int l = 0; l < pitchshift::allpass_chains; ++l) {
      ASSERT_EQ(bits_or_nan(got_out[p][l]), bits_or_nan(want_out[p][l]))
          << "round " << round << ", pair " << p << ", chain " << l;
    }
  }
  for (int k = 0; k < pitchshift::allpass_sections; ++k) {
    for (int l = 0; l < pitchshift::allpass_chains; ++l) {
      ASSERT_EQ(bits_or_nan(got.y[k][l]), bits_or_nan(want.y[k][l])) << "round " << round;
      ASSERT_EQ(bits_or_nan(got.x[k][l]), bits_or_nan(want.x[k][l])) << "round " << round;
    }
  }
  ASSERT_EQ(bits_or_nan(got.previous_input), bits_or_nan(want.previous_input));
}

TEST_P(AllpassKernel, GivesTheReferenceBits) {
  const allpass_case& form = GetParam();
  if (!form.available()) GTEST_SKIP() << "this CPU cannot run it";
  constexpr int most = pitchshift::allpass_most_pairs;
  constexpr int chains = pitchshift::allpass_chains;
  std::mt19937 gen(41);
  for (int round = 0; round < 300; ++round) {
    // Short blocks (fewer pairs than sections) as well as long ones.
    const int pairs =
        1 + static_cast<int>(gen() % (round % 3 == 0 ? pitchshift::allpass_sections + 2 : most));
    std::vector<float> in0(static_cast<std::size_t>(2 * pairs)), in1(in0.size());
    wild_input(in0, round, gen);
    wild_input(in1, round + 1, gen);
    pitchshift::allpass_state want0, want1;
    random_state(want0, gen);
    random_state(want1, gen);
    pitchshift::allpass_state got0 = want0, got1 = want1;
    double want_out0[most][chains], want_out1[most][chains];
    double got_out0[most][chains], got_out1[most][chains];
    pitchshift::allpass_pairs_reference(in0.data(), pairs, want0, want_out0);
    pitchshift::allpass_pairs_reference(in1.data(), pairs, want1, want_out1);
    if (form.one != nullptr) {
      form.one(in0.data(), pairs, got0, got_out0);
      expect_same(got0, want0, got_out0, want_out0, pairs, round);
    } else {
      const float* const in[2] = {in0.data(), in1.data()};
      pitchshift::allpass_state* const states[2] = {&got0, &got1};
      double(*const out[2])[chains] = {got_out0, got_out1};
      form.two(in, pairs, states, out);
      expect_same(got0, want0, got_out0, want_out0, pairs, round);
      expect_same(got1, want1, got_out1, want_out1, pairs, round);
    }
  }
}

const allpass_case allpass_forms[] = {
    {"portable", pitchshift::allpass_pairs_portable, nullptr, always},
    {"selected", pitchshift::allpass_pairs, nullptr, always},
    {"selected_two", nullptr, pitchshift::allpass_pairs_two, always},
    {"portable_two", nullptr, pitchshift::allpass_pairs_two_portable, always},
#if PITCHSHIFT_HAVE_AVX2_KERNELS
    {"avx2", pitchshift::allpass_pairs_avx2, nullptr, pitchshift::avx2_kernels_available},
    {"avx2_two", nullptr, pitchshift::allpass_pairs_two_avx2, pitchshift::avx2_kernels_available},
#endif
#if PITCHSHIFT_HAVE_AVX512_KERNELS
    {"avx512", pitchshift::allpass_pairs_avx512, nullptr, pitchshift::avx512_kernels_available},
    {"avx512_two", nullptr, pitchshift::allpass_pairs_two_avx512,
     pitchshift::avx512_kernels_available},
#endif
};

INSTANTIATE_TEST_SUITE_P(Forms, AllpassKernel, testing::ValuesIn(allpass_forms),
                         [](const testing::TestParamInfo<allpass_case>& info) {
                           return std::string(info.param.name);
                         });

// Channels shifted together give each the bits of its own process, over
// any split into blocks, in place or not: shifters in step (the channels of
// one signal), one that is not (another shift), and copies taken at an odd
// position, which stay in step with each other but not with the rest.
TEST(RecordingShifter, ProcessTogetherGivesEachChannelItsOwnBits) {
  const int total = 2 * pitchshift::recording_shifter::tidy_period + 301;
  std::vector<pitchshift::recording_shifter> alone{
      {37.0, 48000}, {37.0, 48000}, {-900.0, 48000}, {37.0, 48000}, {37.0, 48000}};
  // The last two: a copy pair taken one sample in.
  std::vector<float> one(1), sink(1);
  alone[3].process(noise(1, 50), sink);
  alone[4] = alone[3];
  std::vector<pitchshift::recording_shifter> together = alone;
  const std::size_t channels = alone.size();
  std::vector<std::vector<float>> in(channels), want(channels);
  for (std::size_t c = 0; c < channels; ++c) {
    in[c] = noise(static_cast<std::size_t>(total), 51 + static_cast<unsigned>(c));
    want[c].resize(in[c].size());
    alone[c].process(in[c], want[c]);
  }
  for (const bool in_place : {false, true}) {
    for (const auto& blocks : {random_blocks(total, 1, 5, 3), random_blocks(total, 1, 3000, 4)}) {
      std::vector<pitchshift::recording_shifter> shifters = together;
      std::vector<std::vector<float>> got(channels);
      for (std::size_t c = 0; c < channels; ++c) {
        got[c] = in_place ? in[c] : std::vector<float>(in[c].size(), -9.0f);
      }
      std::size_t done = 0;
      for (const int b : blocks) {
        std::vector<const float*> from(channels);
        std::vector<float*> to(channels);
        for (std::size_t c = 0; c < channels; ++c) {
          from[c] = (in_place ? got[c].data() : in[c].data()) + done;
          to[c] = got[c].data() + done;
        }
        pitchshift::recording_shifter::process_together(shifters, from, to,
                                                        static_cast<std::size_t>(b));
        done += static_cast<std::size_t>(b);
      }
      for (std::size_t c = 0; c < channels; ++c) {
        for (std::size_t n = 0; n < want[c].size(); ++n) {
          ASSERT_EQ(bits_of(got[c][n]), bits_of(want[c][n]))
              << "channel " << c << ", n " << n << (in_place ? ", in place" : "");
        }
      }
      // The state after is the same too: the next samples agree.
      for (std::size_t c = 0; c < channels; ++c) {
        std::vector<float> next = noise(9, 60), a(9), b(9);
        pitchshift::recording_shifter copy = alone[c];
        copy.process(next, a);
        shifters[c].process(next, b);
        for (std::size_t n = 0; n < a.size(); ++n) ASSERT_EQ(bits_of(a[n]), bits_of(b[n]));
      }
    }
  }
  std::vector<float> buffer(4);
  const float* from[1] = {buffer.data()};
  float* to[2] = {buffer.data(), buffer.data()};
  EXPECT_THROW(pitchshift::recording_shifter::process_together(together, from, to, 4),
               std::invalid_argument);
}

}  // namespace
