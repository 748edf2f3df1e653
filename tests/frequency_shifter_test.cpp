// Frequency shifter: the zero shift, the tones it moves, what a reset
// clears, and block splitting.
#include <pitchshift/frequency_shifter.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <pitchshift/band_filter.h>
#include <pitchshift/detail/shifter_kernels.h>
#include <pitchshift/extended.h>
#include <pitchshift/hilbert_transformer.h>

#include "block_splits.h"
#include "case_names.h"
#include "sanitized_build.h"

namespace {

std::uint32_t bits_of(float v) { return std::bit_cast<std::uint32_t>(v); }

std::vector<float> cosine(std::size_t count, double f) {
  std::vector<float> v(count);
  for (std::size_t n = 0; n < count; ++n) {
    v[n] = static_cast<float>(std::cos(2.0 * std::numbers::pi * f * static_cast<double>(n)));
  }
  return v;
}

// Feeds in through consecutive calls of the given sizes, the first with
// resume 0, all with the same shift.
std::vector<float> shift_in_blocks(float shift, const std::vector<float>& in,
                                   const std::vector<int>& blocks) {
  std::vector<float> out(in.size(), -99.0f);
  std::size_t done = 0;
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    pitchshift::shift_frequency(b == 0 ? 0 : 1, shift, static_cast<std::int16_t>(blocks[b]),
                                in.data() + done, out.data() + done);
    done += static_cast<std::size_t>(blocks[b]);
  }
  EXPECT_EQ(done, in.size());
  return out;
}

// Runs some other signal through the whole chain, so that the delay lines,
// the Hilbert history and the phasor hold something when a test resets.
void dirty_state(float shift, std::size_t count) {
  std::vector<float> junk = noise(std::max<std::size_t>(count, 20), 77);
  pitchshift::shift_frequency(0, -0.3f, 20, junk.data(), junk.data());
  pitchshift::shift_frequency(1, shift, static_cast<std::int16_t>(count), junk.data(), junk.data());
}

TEST(FrequencyShifter, ZeroShiftIsTheBandFilteredInputDelayed) {
  const std::vector<float> in = noise(3000, 1);
  const std::vector<int> blocks = repeated(1000, 3000);
  std::vector<float> band(in.size());
  std::size_t done = 0;
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    pitchshift::band_filter(b == 0 ? 0 : 1, 0.0f, static_cast<std::int16_t>(blocks[b]),
                            in.data() + done, band.data() + done);
    done += static_cast<std::size_t>(blocks[b]);
  }
  dirty_state(0.1f, 300);
  const std::vector<float> out = shift_in_blocks(0.0f, in, blocks);
  for (std::size_t n = 0; n < 15; ++n) EXPECT_EQ(out[n], 0.0f) << "n " << n;
  for (std::size_t n = 15; n < out.size(); ++n) {
    ASSERT_EQ(bits_of(out[n]), bits_of(band[n - 15])) << "n " << n;
  }
}

class ShifterFirstOutput : public testing::TestWithParam<float> {};

TEST_P(ShifterFirstOutput, IsZeroAfterReset) {
  dirty_state(0.07f, 333);
  const std::vector<float> in = noise(100, 2);
  std::vector<float> out(in.size(), -99.0f);
  pitchshift::shift_frequency(0, GetParam(), 100, in.data(), out.data());
  EXPECT_EQ(out[0], 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Shifts, ShifterFirstOutput,
                         testing::Values(-0.2f, -0.05f, 0.0f, 0.05f, 0.11f, 0.3f),
                         prefixed_number("Shift"));

// Least-squares fit of y[first ..] by a sum of cos(2 pi f n) and
// sin(2 pi f n) over the given frequencies; returns the pair of
// coefficients per frequency and the largest remaining deviation.
struct tone {
  double c;
  double s;
  double amplitude() const { return std::hypot(c, s); }
};

template <std::size_t k>
std::array<tone, k> fit_tones(const std::vector<float>& y, std::size_t first,
                              const std::array<double, k>& freqs, double* worst_residual) {
  constexpr std::size_t m = 2 * k;
  std::array<std::array<double, m + 1>, m> normal{};
  std::array<double, m> basis{};
  auto fill = [&](std::size_t n) {
    for (std::size_t i = 0; i < k; ++i) {
      const double ph = 2.0 * std::numbers::pi * freqs[i] * static_cast<double>(n);
      basis[2 * i] = std::cos(ph);
      basis[2 * i + 1] = std::sin(ph);
    }
  };
  for (std::size_t n = first; n < y.size(); ++n) {
    fill(n);
    for (std::size_t r = 0; r < m; ++r) {
      for (std::size_t col = 0; col < m; ++col) normal[r][col] += basis[r] * basis[col];
      normal[r][m] += basis[r] * y[n];
    }
  }
  // Gaussian elimination; the system is symmetric positive definite.
  for (std::size_t p = 0; p < m; ++p) {
    for (std::size_t r = p + 1; r < m; ++r) {
      const double factor = normal[r][p] / normal[p][p];
      for (std::size_t col = p; col <= m; ++col) normal[r][col] -= factor * normal[p][col];
    }
  }
  std::array<double, m> x{};
  for (std::size_t p = m; p-- > 0;) {
    double v = normal[p][m];
    for (std::size_t col = p + 1; col < m; ++col) v -= normal[p][col] * x[col];
    x[p] = v / normal[p][p];
  }
  std::array<tone, k> tones{};
  for (std::size_t i = 0; i < k; ++i) tones[i] = {x[2 * i], x[2 * i + 1]};
  *worst_residual = 0.0;
  for (std::size_t n = first; n < y.size(); ++n) {
    fill(n);
    double model = 0.0;
    for (std::size_t r = 0; r < m; ++r) model += x[r] * basis[r];
    *worst_residual = std::max(*worst_residual, std::fabs(y[n] - model));
  }
  return tones;
}

// A unit cosine at f moved by shift: a tone at f + shift and a small residue
// at f - shift. The first block starts the signal with reset_shift, which
// chooses the filter record; the phase step follows every block's own
// shift, so when the two differ the tones are measured from the second
// block on. The about values are checked where known (0 where not).
struct tone_case {
  double f;
  float reset_shift;
  float shift;
  double wanted_about;
  double residue_about;
};

const tone_case tone_cases[] = {
    {0.1, 0.05f, 0.05f, 1.159, 0.009},
    {0.2, -0.05f, -0.05f, 0.0, 0.0},
    {0.3, 0.1f, 0.1f, 0.0, 0.0},
    {0.25, -0.13f, -0.13f, 0.0, 0.0},
    {0.06, 0.02f, 0.02f, 0.0, 0.0},
    // Record 3 serves both shifts of each of these.
    {0.1, 0.0f, 0.03f, 0.0, 0.0},
    {0.2, -0.03f, 0.035f, 0.0, 0.0},
};

void PrintTo(const tone_case& c, std::ostream* os) {
  *os << "tone " << c.f << ", shift " << c.reset_shift << " then " << c.shift;
}

std::string tone_case_name(const testing::TestParamInfo<tone_case>& info) {
  const tone_case& c = info.param;
  std::string name = joined("Tone", number_name(c.f), "_Shift", number_name(c.reset_shift));
  if (c.shift != c.reset_shift) name += joined("_Then", number_name(c.shift));
  return name;
}

class ShifterTone : public testing::TestWithParam<tone_case> {};

TEST_P(ShifterTone, MovesTheToneAndLeavesASmallResidue) {
  const tone_case& c = GetParam();
  dirty_state(0.01f, 100);
  const std::vector<float> in = cosine(4000, c.f);
  std::vector<float> out(in.size());
  for (std::size_t b = 0; b < 4; ++b) {
    pitchshift::shift_frequency(b == 0 ? 0 : 1, b == 0 ? c.reset_shift : c.shift, 1000,
                                in.data() + 1000 * b, out.data() + 1000 * b);
  }
  const bool one_shift = c.reset_shift == c.shift;
  const double up = c.f + static_cast<double>(c.shift);
  const double down = c.f - static_cast<double>(c.shift);
  double worst = 0.0;
  const std::array<tone, 2> tones =
      fit_tones<2>(out, one_shift ? pitchshift::shifter_settling : 1000, {up, down}, &worst);
  const double wanted = tones[0].amplitude();
  const double residue = tones[1].amplitude();

  // The two tones are all there is from sample 50 on.
  EXPECT_LT(worst, 0.002);
  // Pass-band gain of the filter record times (1 + A) / 2 of the Hilbert
  // transformer, and a residue of at most 1.3 % of the tone.
  EXPECT_GT(wanted, pitchshift::pass_gain_low * (1.0 + 0.975) / 2.0);
  EXPECT_LT(wanted, pitchshift::pass_gain_high * (1.0 + 1.025) / 2.0);
  EXPECT_LT(residue, pitchshift::sideband_residue * wanted);
  if (one_shift) {
    // The output lags the input by shifter_delay (25) samples: the tone's
    // phase at n is 2 pi (f + shift) n - 2 pi f delay.
    const double lag_phase = 2.0 * pitchshift::shifter_delay * std::numbers::pi * c.f;
    EXPECT_NEAR(tones[0].c, wanted * std::cos(lag_phase), 0.002);
    EXPECT_NEAR(tones[0].s, wanted * std::sin(lag_phase), 0.002);
  }
  if (c.wanted_about != 0.0) {
    EXPECT_NEAR(wanted, c.wanted_about, 0.0005);
  }
  if (c.residue_about != 0.0) {
    EXPECT_NEAR(residue, c.residue_about, 0.0005);
  }
}

INSTANTIATE_TEST_SUITE_P(Tones, ShifterTone, testing::ValuesIn(tone_cases), tone_case_name);

// After different histories, a reset and the same signal give the same
// output from the first sample on.
struct history {
  float shift;
  std::size_t count;
};

void PrintTo(const history& h, std::ostream* os) {
  *os << h.count << " samples at shift " << h.shift;
}

std::string history_name(const testing::TestParamInfo<history>& info) {
  return joined("Shift", number_name(info.param.shift), "_Samples", number_name(info.param.count));
}

class ShifterReset : public testing::TestWithParam<history> {};

TEST_P(ShifterReset, ForgetsEveryEarlierSignal) {
  const std::vector<float> in = noise(1500, 3);
  const std::vector<int> blocks = {1000, 500};
  dirty_state(-0.01f, 17);
  const std::vector<float> want = shift_in_blocks(0.05f, in, blocks);
  dirty_state(GetParam().shift, GetParam().count);
  const std::vector<float> got = shift_in_blocks(0.05f, in, blocks);
  for (std::size_t n = 0; n < in.size(); ++n) {
    ASSERT_EQ(bits_of(got[n]), bits_of(want[n])) << "n " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Histories, ShifterReset,
                         testing::Values(history{0.5f, 1024}, history{-0.2f, 15}, history{0.0f, 3},
                                         history{0.13f, 999}),
                         history_name);

// The cleared state stands for zero samples before the reset. Two signals
// that agree from sample k on, one with noise before k and one with zeros,
// give the same output from k + 50 on: no sample reaches further than 50
// outputs ahead, so neither does the cleared state.
class ShifterMemory : public testing::TestWithParam<float> {};

TEST_P(ShifterMemory, OutputForgetsInputAfterFiftySamples) {
  const float shift = GetParam();
  constexpr std::size_t k = 200;
  const std::vector<float> common = noise(800, 4);
  std::vector<float> with_noise = noise(k, 5);
  std::vector<float> with_zeros(k, 0.0f);
  with_noise.insert(with_noise.end(), common.begin(), common.end());
  with_zeros.insert(with_zeros.end(), common.begin(), common.end());

  const std::vector<float> a = shift_in_blocks(shift, with_noise, {1000});
  const std::vector<float> b = shift_in_blocks(shift, with_zeros, {1000});
  bool differs_before = false;
  constexpr std::size_t settling = pitchshift::shifter_settling;
  for (std::size_t n = k; n < k + settling; ++n) differs_before |= bits_of(a[n]) != bits_of(b[n]);
  EXPECT_TRUE(differs_before);
  for (std::size_t n = k + settling; n < a.size(); ++n) {
    ASSERT_EQ(bits_of(a[n]), bits_of(b[n])) << "n " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Shifts, ShifterMemory, testing::Values(0.05f, -0.07f, 0.13f, 0.0f),
                         prefixed_number("Shift"));

struct split_case {
  int total;
  float shift;
  std::vector<int> blocks;
};

void PrintTo(const split_case& c, std::ostream* os) {
  *os << c.total << " samples at shift " << c.shift << " in " << c.blocks.size() << " blocks";
}

std::string split_case_name(const testing::TestParamInfo<split_case>& info) {
  const split_case& c = info.param;
  return joined("Total", number_name(c.total), "_Shift", number_name(c.shift), "_",
                blocks_name(c.blocks));
}

class ShifterSplit : public testing::TestWithParam<split_case> {};

TEST_P(ShifterSplit, BlocksGiveTheOutputOfOneCall) {
  const split_case& c = GetParam();
  const std::vector<float> in = noise(static_cast<std::size_t>(c.total), 6);
  dirty_state(0.2f, 50);
  const std::vector<float> whole = shift_in_blocks(c.shift, in, {c.total});
  dirty_state(-0.2f, 70);
  const std::vector<float> pieces = shift_in_blocks(c.shift, in, c.blocks);
  for (int n = 0; n < c.total; ++n) {
    ASSERT_EQ(bits_of(pieces[n]), bits_of(whole[n])) << "n " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Splits, ShifterSplit,
    testing::Values(
        // Blocks of 15 .. 1024, as the shifter is used.
        split_case{1024, 0.05f, repeated(15, 1024)}, split_case{1024, -0.05f, {15, 16, 500, 493}},
        split_case{1024, 0.11f, random_blocks(1024, 15, 200, 7)},
        split_case{1024, -0.13f, random_blocks(1024, 15, 1024, 8)},
        // Shorter blocks, bridged through the delay line, and empty ones.
        split_case{1024, 0.05f, repeated(1, 1024)}, split_case{1024, 0.02f, {14, 1, 0, 7, 1002}},
        split_case{1024, -0.2f, random_blocks(1024, 0, 20, 9)},
        // Longer blocks, in one call and in pieces.
        split_case{3000, 0.05f, repeated(1000, 3000)}, split_case{3000, 0.05f, {1, 2999}},
        split_case{3000, -0.08f, {2999, 1}},
        split_case{3000, 0.3f, random_blocks(3000, 1, 2000, 10)},
        split_case{32767, 0.02f, repeated(1000, 32767)}),
    split_case_name);

TEST(FrequencyShifter, OutputMayOverwriteInput) {
  const std::vector<float> in = noise(2000, 12);
  const std::vector<int> blocks = {10, 1500, 490};
  const std::vector<float> separate = shift_in_blocks(0.07f, in, blocks);

  std::vector<float> buffer = in;
  std::size_t done = 0;
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    pitchshift::shift_frequency(b == 0 ? 0 : 1, 0.07f, static_cast<std::int16_t>(blocks[b]),
                                buffer.data() + done, buffer.data() + done);
    done += static_cast<std::size_t>(blocks[b]);
  }
  for (std::size_t n = 0; n < in.size(); ++n) {
    ASSERT_EQ(bits_of(buffer[n]), bits_of(separate[n])) << "n " << n;
  }
}

// An empty call in the middle of a signal: it writes nothing, and the signal
// goes on as if it had not been made, unless it resets.
struct empty_call {
  std::int16_t resume;
  std::int16_t count;
};

void PrintTo(const empty_call& c, std::ostream* os) {
  *os << "resume " << c.resume << ", count " << c.count;
}

std::string empty_call_name(const testing::TestParamInfo<empty_call>& info) {
  return joined("Resume", number_name(info.param.resume), "_Count", number_name(info.param.count));
}

class ShifterEmptyCall : public testing::TestWithParam<empty_call> {};

TEST_P(ShifterEmptyCall, WritesNothing) {
  const empty_call& c = GetParam();
  const float shift = 0.06f;
  const std::vector<float> first = noise(100, 13);
  const std::vector<float> second = noise(100, 14);

  std::vector<float> scratch(first.size());
  std::vector<float> want(second.size());
  pitchshift::shift_frequency(0, shift, 100, first.data(), scratch.data());
  pitchshift::shift_frequency(c.resume, shift, 100, second.data(), want.data());

  constexpr float sentinel = -12345.0f;
  std::vector<float> out(8, sentinel);
  std::vector<float> got(second.size());
  pitchshift::shift_frequency(0, shift, 100, first.data(), scratch.data());
  pitchshift::shift_frequency(c.resume, shift, c.count, first.data(), out.data());
  pitchshift::shift_frequency(1, shift, 100, second.data(), got.data());

  for (float v : out) EXPECT_EQ(v, sentinel);
  for (std::size_t n = 0; n < second.size(); ++n) {
    ASSERT_EQ(bits_of(got[n]), bits_of(want[n])) << "n " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Counts, ShifterEmptyCall,
                         testing::Values(empty_call{1, 0}, empty_call{1, -1}, empty_call{1, -32768},
                                         empty_call{0, 0}, empty_call{0, -2}),
                         empty_call_name);

// Several shifters side by side: each signal gets the bits that its own
// shifter gives it alone, whatever the number of signals, the length of
// the block, the history of each shifter and in-place buffers.
struct together_case {
  const char* name;
  int signals;
  std::size_t count;
  bool in_place;
};

void PrintTo(const together_case& c, std::ostream* os) { *os << c.name; }

class ShifterTogether : public testing::TestWithParam<together_case> {};

TEST_P(ShifterTogether, GivesEachSignalTheBitsOfItsOwnShifter) {
  const together_case& c = GetParam();
  const float shifts[] = {0.05f, -0.05f, 0.0f, 0.3f,  -0.13f, 0.0125f,
                          0.11f, -0.2f,  0.5f, 0.02f, -0.04f, 0.07f};
  std::vector<pitchshift::frequency_shifter> alone, together;
  std::vector<std::vector<float>> in, want, got;
  for (int j = 0; j < c.signals; ++j) {
    pitchshift::frequency_shifter s(shifts[j % 12]);
    // Shifters in the middle of a signal of their own length.
    const std::vector<float> lead = noise(static_cast<std::size_t>(7 * j), 100u + j);
    std::vector<float> lead_out(lead.size());
    s.process(lead, lead_out);
    alone.push_back(s);
    together.push_back(s);
    in.push_back(noise(c.count, 200u + j));
    want.emplace_back(c.count);
    alone.back().process(in.back(), want.back());
    got.push_back(c.in_place ? in.back() : std::vector<float>(c.count, -9.0f));
  }
  std::vector<const float*> sources;
  std::vector<float*> targets;
  for (int j = 0; j < c.signals; ++j) {
    sources.push_back(c.in_place ? got[j].data() : in[j].data());
    targets.push_back(got[j].data());
  }
  pitchshift::frequency_shifter::process_together(together, sources, targets, c.count);
  for (int j = 0; j < c.signals; ++j) {
    for (std::size_t n = 0; n < c.count; ++n) {
      ASSERT_EQ(bits_of(got[j][n]), bits_of(want[j][n])) << "signal " << j << ", n " << n;
    }
  }
  // Both continue alike: the state after the block is the same too.
  for (int j = 0; j < c.signals; ++j) {
    const std::vector<float> next = noise(300, 300u + j);
    std::vector<float> a(next.size()), b(next.size());
    alone[j].process(next, a);
    together[j].process(next, b);
    for (std::size_t n = 0; n < next.size(); ++n) {
      ASSERT_EQ(bits_of(b[n]), bits_of(a[n])) << "signal " << j << ", next n " << n;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Groups, ShifterTogether,
    testing::Values(together_case{"one signal", 1, 1000, false},
                    together_case{"three signals", 3, 1000, false},
                    together_case{"eight signals", 8, 1000, false},
                    together_case{"eight signals in place", 8, 1000, true},
                    together_case{"eleven signals, two groups", 11, 777, false},
                    together_case{"twelve signals in place", 12, 3000, true},
                    together_case{"eight signals, empty block", 8, 0, false},
                    together_case{"eight signals, one sample", 8, 1, false},
                    together_case{"five signals, 255", 5, 255, false},
                    together_case{"five signals, 256", 5, 256, false},
                    together_case{"five signals, 257", 5, 257, true},
                    together_case{"four signals across restoring points", 4, 20000, false}),
    [](const testing::TestParamInfo<together_case>& info) {
      std::string name = info.param.name;
      for (char& ch : name) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

TEST(ShifterTogether, RefusesMismatchedBuffersAndWritesNothing) {
  std::vector<pitchshift::frequency_shifter> shifters(3);
  std::vector<float> in(10, 0.5f), out(10, -1.0f);
  const std::vector<const float*> two_inputs = {in.data(), in.data()};
  const std::vector<float*> three_outputs = {out.data(), out.data(), out.data()};
  EXPECT_THROW(
      pitchshift::frequency_shifter::process_together(shifters, two_inputs, three_outputs, 10),
      std::invalid_argument);
  for (const float v : out) EXPECT_EQ(v, -1.0f);
}

}  // namespace

namespace {

// The chain written out sample by sample from its parts: the band filter,
// the in-phase delay, the negated Hilbert transform, the phasor turned one
// step at a time by its definition and given its length back at every
// positive multiple of the restoring period.
std::vector<float> shifted_by_definition(float shift, const std::vector<float>& in) {
  pitchshift::band_limiter band{shift};
  pitchshift::hilbert_transformer hilbert;
  std::vector<float> banded(in.size()), quadrature(in.size()), out(in.size());
  band.process(in, banded);
  hilbert.process(banded, quadrature);
  const double angle = static_cast<double>(static_cast<long double>(pitchshift::pi) * 2.0L *
                                           static_cast<long double>(shift));
  const auto step_cos = static_cast<float>(std::cos(angle));
  const auto step_sin = static_cast<float>(std::sin(angle));
  float c = 1.0f, s = 0.0f;
  for (std::size_t n = 0; n < in.size(); ++n) {
    if (n > 0 && n % pitchshift::phasor_restore_period == 0) {
      pitchshift::restore_phasor_length(c, s);
    }
    const float inphase = n < pitchshift::inphase_lag ? 0.0f : banded[n - pitchshift::inphase_lag];
    out[n] = pitchshift::mix_reference(inphase, -quadrature[n], c, s);
    float seen_cos, seen_sin;
    pitchshift::phasor_lanes_reference(1, &step_cos, &step_sin, &c, &s, 1, &seen_cos, &seen_sin);
  }
  return out;
}

}  // namespace

TEST(ShifterPhasorLength, RestoredAtFixedPositionsWhateverTheSplit) {
  const int total = 3 * pitchshift::phasor_restore_period + 100;
  const std::vector<float> in = noise(static_cast<std::size_t>(total), 21);
  for (const float shift : {0.0173f, -0.11f, 0.3f}) {
    const std::vector<float> want = shifted_by_definition(shift, in);
    for (const auto& blocks : {repeated(total, total), random_blocks(total, 1, 3000, 5),
                               repeated(pitchshift::phasor_restore_period - 1, total)}) {
      pitchshift::frequency_shifter shifter{shift};
      const std::vector<float> got = processed_in_blocks(shifter, in, blocks);
      for (std::size_t n = 0; n < in.size(); ++n) {
        ASSERT_EQ(bits_of(got[n]), bits_of(want[n])) << "shift " << shift << ", n " << n;
      }
    }
  }
}

TEST(ShifterPhasorLength, RestoreGivesUnitLengthAndLeavesDegeneratePhasors) {
  float c = 0.6f * 1.01f, s = -0.8f * 1.01f;
  pitchshift::restore_phasor_length(c, s);
  const double length = std::hypot(static_cast<double>(c), static_cast<double>(s));
  EXPECT_NEAR(length, 1.0, 1e-7);
  EXPECT_NEAR(c, 0.6f, 1e-7f);
  EXPECT_NEAR(s, -0.8f, 1e-7f);
  struct degenerate {
    float c, s;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const degenerate d :
       {degenerate{0.0f, 0.0f}, degenerate{inf, 0.5f}, degenerate{nan, 1.0f}}) {
    float dc = d.c, ds = d.s;
    pitchshift::restore_phasor_length(dc, ds);
    EXPECT_EQ(bits_of(dc), bits_of(d.c));
    EXPECT_EQ(bits_of(ds), bits_of(d.s));
  }
}

// An hour at 48 kHz: a 3000 Hz sine (16 samples a period, so one table
// gives it exactly) shifted up by 20 Hz and by 37 Hz, the README's and the
// sharpest drifts of the unrestored phasor. Every minute's RMS stays within
// 0.01 dB of the first one's. The sanitizer builds run five minutes, for
// time.
constexpr int level_minutes = sanitized_build ? 5 : 60;

TEST(ShifterPhasorLength, LevelHoldsOverAnHourAt48kHz) {
  constexpr int rate = 48000;
  std::array<float, 16> period{};
  for (std::size_t n = 0; n < period.size(); ++n) {
    period[n] =
        static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * static_cast<double>(n) / 16.0));
  }
  std::vector<pitchshift::frequency_shifter> shifters{pitchshift::frequency_shifter{20.0f / rate},
                                                      pitchshift::frequency_shifter{37.0f / rate}};
  std::vector<float> in(rate);
  for (std::size_t n = 0; n < in.size(); ++n) in[n] = period[n % 16];
  std::vector<float> out0(rate), out1(rate);
  const std::array<const float*, 2> sources{in.data(), in.data()};
  const std::array<float*, 2> targets{out0.data(), out1.data()};
  std::array<double, 2> first{};
  for (int minute = 0; minute < level_minutes; ++minute) {
    std::array<double, 2> energy{};
    for (int second = 0; second < 60; ++second) {
      pitchshift::frequency_shifter::process_together(shifters, sources, targets, in.size());
      for (std::size_t n = 0; n < in.size(); ++n) {
        energy[0] += static_cast<double>(out0[n]) * out0[n];
        energy[1] += static_cast<double>(out1[n]) * out1[n];
      }
    }
    for (int j = 0; j < 2; ++j) {
      if (minute == 0) {
        first[j] = energy[j];
      } else {
        ASSERT_NEAR(10.0 * std::log10(energy[j] / first[j]), 0.0, 0.01)
            << "shift " << (j == 0 ? 20 : 37) << " Hz, minute " << minute;
      }
    }
  }
}
