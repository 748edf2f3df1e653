// Every public entry gives the bits of the default floating-point state
// whatever state the caller set, and gives the caller's state back, also
// when an exception leaves the call.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <pitchshift/pitchshift.h>

#include "test_values.h"

#if defined(__x86_64__)

namespace {

// MXCSR governs SSE arithmetic and the control word governs the x87 unit. Each has its own
// rounding and exception masks, so a call has to guard both to be independent of its caller.
struct fp_state {
  std::uint32_t mxcsr;
  std::uint16_t x87;
};

// All exceptions masked, round to nearest, no flushing of subnormals, and 64-bit x87 precision.
// The six low bits of MXCSR are its sticky flags; they are zero here, so loading this value also
// clears them.
constexpr fp_state default_state{0x1F80u, 0x037Fu};

fp_state read_state() {
  fp_state s{};
  // volatile keeps the compiler from dropping the read or merging it with an earlier one; two
  // reads around a library call may differ although no visible variable changed.
  __asm__ volatile("stmxcsr %0" : "=m"(s.mxcsr));
  // fnstcw is the form that does not first check for pending x87 exceptions, so the read itself
  // cannot trap while the caller's unmasked state is still in force.
  __asm__ volatile("fnstcw %0" : "=m"(s.x87));
  return s;
}

// Sets both control registers with every status flag cleared, so that no
// flag left pending meets a newly unmasked exception.
void write_state(fp_state s) {
  // The memory clobber keeps loads and stores of the buffers from being moved across the change of
  // state; without it, inputs prepared before could be written after it.
  __asm__ volatile("ldmxcsr %0" : : "m"(s.mxcsr) : "memory");
  __asm__ volatile("fnclex\n\tfldcw %0" : : "m"(s.x87) : "memory");
}

// The control parts of each register (flags and reserved bits left out).
bool same_controls(fp_state a, fp_state b) {
  // 0xFFC0 keeps denormals-are-zero, the exception masks, the rounding field and flush-to-zero.
  // 0x0F3F keeps the x87 exception masks, precision and rounding. Sticky flags must stay out,
  // since ordinary inexact arithmetic in a call raises them.
  return (a.mxcsr & 0xFFC0u) == (b.mxcsr & 0xFFC0u) && (a.x87 & 0x0F3Fu) == (b.x87 & 0x0F3Fu);
}

// Runs the library calls with the state set and returns the state found
// right after them; the default state is back when this returns. The calls
// only touch buffers prepared before, so the test's own arithmetic all runs
// in the default state.
template <typename Calls>
fp_state run_in(fp_state s, Calls calls) {
  write_state(s);
  // An exception must not leave calls: it would skip both the reading and the return to the
  // default state, and later arithmetic would run in the caller's state. Cases that expect a throw
  // catch it inside the lambda.
  calls();
  // Has to come before the default state is written, or the comparison would see that state
  // instead of what the library left behind.
  const fp_state after = read_state();
  write_state(default_state);
  return after;
}

struct named_state {
  const char* name;
  fp_state state;
};

// The rows differ from the default word in the named fields only: 0x7F80 sets both MXCSR rounding
// bits, 0x1780 is 0x1F80 less the underflow mask 0x0800, and 0x027F lowers the x87 precision field
// from 3 to 2. Keep the array size in step with the rows: too large a size still compiles and adds
// entries with a null name.
constexpr std::array<named_state, 14> caller_states = {{
    {"round toward zero", {0x7F80u, 0x037Fu}},
    {"round down", {0x3F80u, 0x037Fu}},
    {"round up", {0x5F80u, 0x037Fu}},
    {"flush to zero", {0x9F80u, 0x037Fu}},
    {"denormals are zero", {0x1FC0u, 0x037Fu}},
    {"flush to zero and denormals are zero", {0x9FC0u, 0x037Fu}},
    {"underflow unmasked", {0x1780u, 0x037Fu}},
    {"every SSE exception unmasked", {0x0000u, 0x037Fu}},
    {"x87 53-bit precision", {0x1F80u, 0x027Fu}},
    {"x87 24-bit precision", {0x1F80u, 0x007Fu}},
    {"x87 round toward zero", {0x1F80u, 0x0F7Fu}},
    {"x87 round up", {0x1F80u, 0x0B7Fu}},
    {"every x87 exception unmasked", {0x1F80u, 0x0340u}},
    {"SSE round toward zero and x87 53-bit precision", {0x7F80u, 0x027Fu}},
}};

// Comparing bits tells -0 from +0, which float equality would not, and lets a NaN equal itself.
std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }

void append(std::vector<std::uint32_t>& out, const std::vector<float>& values) {
  for (const float v : values) out.push_back(bits(v));
}

// A signal of values in [-1, 1) with some entries scaled into and near the
// subnormal range, where flushing and the precision of the sums show.
std::vector<float> mixed_signal(std::size_t n, std::uint32_t seed) {
  test_values values(seed);
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) {
    x[i] = values.next();
    // A value below 1 in magnitude ends below 2^-130, under the smallest normal float 2^-126. An
    // index that meets both conditions, 38 being the first, is scaled by 2^-250 in all and becomes
    // a zero.
    if (i % 7 == 3) x[i] *= 0x1p-130f;
    if (i % 11 == 5) x[i] *= 0x1p-120f;
  }
  return x;
}

// A case flattens its results into words, so one vector comparison covers values and count alike;
// a differing number of frames shows up as a differing length.
struct outcome {
  std::vector<std::uint32_t> bits;
  fp_state after;
};

using call_case = outcome (*)(fp_state);

outcome fft_of_two_points(fp_state s) {
  // The two outputs are the sum 1 - 2^-30 and the difference 1 + 2^-30, both rounding to 1 by
  // default. Rounding down or toward zero would turn the sum into 1 - 2^-24, and rounding up would
  // turn the difference into 1 + 2^-23.
  std::vector<float> re{1.0f, -0x1p-30f}, im(2, 0.0f);
  const fp_state after = run_in(s, [&] { pitchshift::fft(2, re.data(), im.data()); });
  outcome o{{}, after};
  append(o.bits, re);
  append(o.bits, im);
  return o;
}

outcome transforms_of_a_block(fp_state s) {
  std::vector<float> re = mixed_signal(64, 1), im = mixed_signal(64, 2);
  // The transforms overwrite their arguments, so each gets its own copy; all copies are made
  // before the state changes.
  std::vector<float> re2 = re, im2 = im, re3 = re, im3 = im;
  const fp_state after = run_in(s, [&] {
    pitchshift::fft(64, re.data(), im.data());
    pitchshift::ifft_bitrev(64, re2.data(), im2.data());
    pitchshift::bit_reverse(64, re3.data(), im3.data());
  });
  outcome o{{}, after};
  for (const auto* v : {&re, &im, &re2, &im2, &re3, &im3}) append(o.bits, *v);
  return o;
}

// Values whose results are subnormal: the vector kernel raises underflow
// (a trap where the caller unmasked it).
outcome inverse_of_tiny_values(fp_state s) {
  // Values still of ordinary size drop below 2^-128 and are subnormal; those mixed_signal had
  // already scaled down become zeros. The scaling runs in the default state, so every run starts
  // from the same tiny inputs.
  std::vector<float> re = mixed_signal(512, 3), im = mixed_signal(512, 4);
  for (float& v : re) v *= 0x1p-128f;
  for (float& v : im) v *= 0x1p-128f;
  const fp_state after = run_in(s, [&] { pitchshift::ifft_bitrev(512, re.data(), im.data()); });
  outcome o{{}, after};
  append(o.bits, re);
  append(o.bits, im);
  return o;
}

outcome magnitudes(fp_state s) {
  const std::vector<float> a = mixed_signal(64, 5), b = mixed_signal(64, 6);
  std::vector<float> out(a.size() + 1);
  // Bit pattern 1 is 2^-149, the smallest positive float, which a denormals-are-zero state would
  // read as 0.
  const float smallest = std::bit_cast<float>(std::uint32_t{1});
  const fp_state after = run_in(s, [&] {
    out[0] = pitchshift::approx_magnitude(smallest, 0.0f);
    for (std::size_t i = 0; i < a.size(); ++i)
      out[i + 1] = pitchshift::approx_magnitude(a[i], b[i]);
  });
  outcome o{{}, after};
  append(o.bits, out);
  return o;
}

outcome correlations(fp_state s) {
  const std::vector<float> x = mixed_signal(512, 7), y = mixed_signal(512, 8);
  std::vector<float> w(512);
  // This window is made in the default state and feeds the correlations, so they have the same
  // input in every run. The one filled inside the lambda is a result under test and is not used as
  // an input.
  pitchshift::fill_analysis_window(512, w.data());
  std::vector<float> re8(8), im8(8), re(512), im(512), re_a(512), im_a(512), re_b(512), im_b(512);
  std::vector<float> window(512), results(3);
  const fp_state after = run_in(s, [&] {
    pitchshift::fill_analysis_window(512, window.data());
    pitchshift::spectral_correlation(8, x.data(), w.data(), re8.data(), im8.data());
    pitchshift::spectral_correlation(512, x.data(), w.data(), re.data(), im.data());
    const std::array<const float*, 2> blocks{x.data(), y.data()};
    const std::array<float*, 2> res{re_a.data(), re_b.data()}, ims{im_a.data(), im_b.data()};
    pitchshift::spectral_correlation_together(512, blocks, w.data(), res, ims);
    // Reads the re and im that the single 512-point correlation above wrote, so it must follow
    // that call.
    pitchshift::estimate_pitch(512, re.data(), im.data(), 8000.0f, &results[0], &results[1],
                               &results[2]);
  });
  outcome o{{}, after};
  for (const auto* v : {&re8, &im8, &re, &im, &re_a, &im_a, &re_b, &im_b, &window, &results}) {
    append(o.bits, *v);
  }
  return o;
}

outcome band_filters(fp_state s) {
  std::vector<float> impulse(21, 0.0f);
  // 2^-126 is the smallest normal float, so any tap below 1 in magnitude gives a subnormal
  // product, which flushing would turn to zero. The 21 samples let the impulse reach the far end
  // of the filter.
  impulse[0] = 0x1p-126f;
  const std::vector<float> x = mixed_signal(300, 9);
  std::vector<float> out_impulse(21), out(300), out_object(300), steps(21);
  std::array<float, pitchshift::band_taps - 1> delay_line{};
  const fp_state after = run_in(s, [&] {
    pitchshift::band_filter(0, 0.0f, 21, impulse.data(), out_impulse.data());
    pitchshift::band_filter(0, 0.1f, 300, x.data(), out.data());
    pitchshift::band_limiter limiter(-0.05f);
    limiter.process(x, out_object);
    // The delay line starts at zero and carries earlier inputs from one step to the next, so the
    // steps must run in order.
    for (std::size_t i = 0; i < steps.size(); ++i) {
      steps[i] = pitchshift::fir_step(x[i], pitchshift::filter_bank[1].taps.data(),
                                      pitchshift::band_taps, delay_line.data());
    }
  });
  outcome o{{}, after};
  for (const auto* v : {&out_impulse, &out, &out_object, &steps}) append(o.bits, *v);
  return o;
}

outcome shifters(fp_state s) {
  const std::vector<float> x = mixed_signal(700, 10), y = mixed_signal(700, 11);
  std::vector<float> hilbert(700), hilbert_object(700), shifted(700), shifted_object(700);
  std::vector<float> side_a(700), side_b(700), recorded(700), recorded_more(700);
  // A phasor stretched to length 1.01, since 0.6 and -0.8 lie on the unit circle; the restoring
  // call corrects it in place.
  std::vector<float> restored{0.6f * 1.01f, -0.8f * 1.01f}, delay(1);
  double group_delay = 0.0, band_low = 0.0, band_high = 0.0;
  const fp_state after = run_in(s, [&] {
    pitchshift::hilbert_filter(0, 700, x.data(), hilbert.data());
    pitchshift::hilbert_transformer transformer;
    transformer.process(x, hilbert_object);
    pitchshift::shift_frequency(0, 0.0123f, 350, x.data(), shifted.data());
    pitchshift::shift_frequency(1, 0.0123f, 350, x.data() + 350, shifted.data() + 350);
    pitchshift::frequency_shifter shifter(-0.031f);
    shifter.set_shift(-0.029f);
    shifter.process(x, shifted_object);
    std::array<pitchshift::frequency_shifter, 2> pair{pitchshift::frequency_shifter(0.02f),
                                                      pitchshift::frequency_shifter(-0.07f)};
    const std::array<const float*, 2> in{x.data(), y.data()};
    const std::array<float*, 2> out{side_a.data(), side_b.data()};
    pitchshift::frequency_shifter::process_together(pair, in, out, 700);
    // The recording shifter, over a tidying point and with odd blocks, and
    // its restored phasor for the frequency shifter.
    pitchshift::recording_shifter recording(-123.5, 44100);
    recording.process({x.data(), 333}, {recorded.data(), 333});
    recording.set_shift(77.25);
    recording.process({x.data() + 333, 367}, {recorded.data() + 333, 367});
    // Each pass overwrites recorded_more, so only the last one's output is compared. With the 700
    // samples before, the shifter has by then taken 700 + 12 * 700 = 9100.
    for (int k = 0; k < 12; ++k) recording.process(y, recorded_more);
    pitchshift::restore_phasor_length(restored[0], restored[1]);
    group_delay = pitchshift::recording_shifter::group_delay(1000, 48000);
    // Edges that are inexact products (22.05 Hz and 19845 Hz).
    band_low = pitchshift::recording_shifter::band_low_hz(110250);
    band_high = pitchshift::recording_shifter::band_high_hz(44100);
  });
  delay[0] = static_cast<float>(group_delay);
  outcome o{{}, after};
  for (const auto* v : {&hilbert, &hilbert_object, &shifted, &shifted_object, &side_a, &side_b,
                        &recorded, &recorded_more, &restored, &delay}) {
    append(o.bits, *v);
  }
  // Doubles go in as two words, high half first, so that a difference in the last bit is seen; the
  // float copy of the group delay alone could round it away.
  for (const double v : {group_delay, band_low, band_high}) {
    const auto b = std::bit_cast<std::uint64_t>(v);
    o.bits.push_back(static_cast<std::uint32_t>(b >> 32));
    o.bits.push_back(static_cast<std::uint32_t>(b));
  }
  return o;
}

outcome histogram(fp_state s) {
  std::vector<float> hist(1600, 0.0f);
  std::int16_t width = 0;
  float centre = 0.0f;
  std::array<float, 8> spacing{}, position{}, weight{};
  for (int i = 0; i < 8; ++i) {
    // The inputs are worked out before run_in. Spacings run from 157.3 down to 89.4 while
    // positions move only from 800.37 to 801.07, so successive additions fall close together.
    spacing[i] = 157.3f - 9.7f * static_cast<float>(i);
    position[i] = 800.37f + 0.1f * static_cast<float>(i);
    weight[i] = 0.3f + 0.01f * static_cast<float>(i);
  }
  const fp_state after = run_in(s, [&] {
    for (int i = 0; i < 8; ++i)
      pitchshift::hist_add(1600, hist.data(), spacing[i], position[i], weight[i]);
    pitchshift::hist_peak(1600, hist.data(), 1.9f, &width, &centre);
  });
  outcome o{{}, after};
  append(o.bits, hist);
  o.bits.push_back(static_cast<std::uint32_t>(width));
  o.bits.push_back(bits(centre));
  return o;
}

outcome tracker(fp_state s) {
  std::vector<float> tone(6000);
  for (std::size_t i = 0; i < tone.size(); ++i) {
    // A falling sawtooth with a period of 37 samples, about 216.2 Hz at 8000 Hz. Its steps of 1/37
    // are inexact in binary.
    tone[i] = 0.5f - static_cast<float>(i % 37) / 37.0f;
  }
  std::vector<pitchshift::pitch_frame> frames;
  double lowest = 0.0;
  const fp_state after = run_in(s, [&] {
    pitchshift::pitch_tracker t(8000.0f, 0, 300);
    t.push(tone);
    frames = t.take_frames();
    lowest = pitchshift::lowest_trackable_pitch(44100.0f, 2048);
  });
  outcome o{{}, after};
  for (const pitchshift::pitch_frame& f : frames) {
    o.bits.push_back(bits(f.pitch_hz));
    o.bits.push_back(bits(f.mistuning_hz));
    o.bits.push_back(bits(f.peak_power));
  }
  // The low word holds the last bits of the double, where a change in rounding shows.
  o.bits.push_back(static_cast<std::uint32_t>(std::bit_cast<std::uint64_t>(lowest)));
  return o;
}

// A 200 Hz sawtooth at 8000 Hz (the contour's pitch, confidence and times
// move under other rounding modes without the guard), pushed in two
// pieces, and the same signal whole; the level pass and the settings
// checks.
outcome contour(fp_state s) {
  std::vector<float> saw(8000);
  for (std::size_t i = 0; i < saw.size(); ++i) {
    saw[i] = 0.5f - static_cast<float>(i % 40) / 40.0f;
  }
  std::vector<pitchshift::contour_frame> pushed, whole;
  double level = 0.0, lowest = 0.0;
  bool refused = false;
  const fp_state after = run_in(s, [&] {
    pitchshift::contour_tracker t(8000.0f);
    // 3333 is 83 periods of 40 samples and 13 more, so the cut falls inside a period.
    t.push({saw.data(), 3333});
    t.push({saw.data() + 3333, saw.size() - 3333});
    t.finish();
    pushed = t.take_frames();
    whole = pitchshift::track_contour(saw, 8000.0f);
    level = pitchshift::contour_tracker::program_level(saw, 8000.0f);
    lowest = pitchshift::contour_tracker::lowest_min_hz(44100.0f, 1000.0, 3.0);
    pitchshift::contour_settings tiny;
    tiny.min_hz = 7e-6;
    // The answer is recorded and not asserted here; what counts is that every caller state gets
    // the same one as the default state.
    refused = static_cast<bool>(pitchshift::contour_tracker::check(8000.0f, tiny));
  });
  outcome o{{}, after};
  for (const auto* frames : {&pushed, &whole}) {
    for (const pitchshift::contour_frame& f : *frames) {
      const auto time = std::bit_cast<std::uint64_t>(f.time_s);
      o.bits.push_back(static_cast<std::uint32_t>(time >> 32));
      o.bits.push_back(static_cast<std::uint32_t>(time));
      o.bits.push_back(bits(f.pitch_hz));
      o.bits.push_back(bits(f.confidence));
      o.bits.push_back(f.voiced ? 1u : 0u);
    }
  }
  for (const double v : {level, lowest}) {
    const auto b = std::bit_cast<std::uint64_t>(v);
    o.bits.push_back(static_cast<std::uint32_t>(b >> 32));
    o.bits.push_back(static_cast<std::uint32_t>(b));
  }
  o.bits.push_back(refused ? 1u : 0u);
  return o;
}

struct named_case {
  const char* name;
  call_case run;
};

constexpr std::array<named_case, 10> call_cases = {{
    {"fft of two points", fft_of_two_points},
    {"transforms of a block", transforms_of_a_block},
    {"inverse of tiny values", inverse_of_tiny_values},
    {"magnitudes", magnitudes},
    {"correlations and estimate", correlations},
    {"band filters", band_filters},
    {"shifters", shifters},
    {"histogram", histogram},
    {"pitch tracker", tracker},
    {"contour tracker", contour},
}};

TEST(CallerFloatingPointState, ResultsAreTheDefaultStatesAndTheStateComesBack) {
  // run_in goes back to default_state and not to whatever was set before, so the tests rely on the
  // process starting in that state.
  ASSERT_TRUE(same_controls(read_state(), default_state));
  for (const named_case& c : call_cases) {
    // The reference comes from the library itself, so this test shows independence from the
    // caller's state, not correct values; the known bits in the next test anchor two of them.
    const outcome reference = c.run(default_state);
    for (const named_state& caller : caller_states) {
      const outcome o = c.run(caller.state);
      EXPECT_EQ(o.bits, reference.bits) << c.name << " with " << caller.name;
      EXPECT_TRUE(same_controls(o.after, caller.state))
          << c.name << " with " << caller.name << ": MXCSR 0x" << std::hex << o.after.mxcsr
          << ", x87 control 0x" << o.after.x87 << " after the calls";
    }
  }
}

// The cases the defaults decide, in the default state's own bits.
TEST(CallerFloatingPointState, KnownValuesOfTheDefaultState) {
  const outcome two = fft_of_two_points(default_state);
  EXPECT_EQ(two.bits[0], 0x3F800000u);  // 1 - 2^-30 rounds to 1
  const outcome filters = band_filters(default_state);
  // The impulse outputs are appended first, so word 20 is the last of them. Its exponent field is
  // zero and its fraction 0x0E24DD / 2^23 is about 0.1105.
  EXPECT_EQ(filters.bits[20], 0x800E24DDu);  // -0.1105 * 2^-126, subnormal
}

TEST(CallerFloatingPointState, ComesBackWhenAnExceptionLeaves) {
  const std::vector<float> in(10, 0.5f);
  std::vector<float> out(5);
  for (const named_state& caller : caller_states) {
    bool process_threw = false;
    bool constructor_threw = false;
    const fp_state after = run_in(caller.state, [&] {
      try {
        pitchshift::band_limiter limiter(0.0f);
        // Ten inputs against five outputs: the mismatch makes process throw.
        limiter.process(in, out);
      } catch (const std::invalid_argument&) {
        process_threw = true;
      }
      try {
        // The throw comes from the constructor, so no tracker exists and its destructor never
        // runs; the state has to come back without it.
        const pitchshift::pitch_tracker t(8000.0f, 100, 0);
      } catch (const std::invalid_argument&) {
        constructor_threw = true;
      }
    });
    // Without this check a call that quietly stopped throwing would still pass the state
    // comparison, and the exceptional path would go untested.
    EXPECT_TRUE(process_threw && constructor_threw) << caller.name;
    EXPECT_TRUE(same_controls(after, caller.state)) << caller.name;
  }
}

// Exceptions raised during a call stay raised where the caller masked them.
TEST(CallerFloatingPointState, MaskedFlagsRaisedInACallStayRaised) {
  std::vector<float> re = mixed_signal(64, 12), im = mixed_signal(64, 13);
  const fp_state toward_zero{0x7F80u, 0x037Fu};
  const fp_state after = run_in(toward_zero, [&] { pitchshift::fft(64, re.data(), im.data()); });
  // write_state loaded MXCSR with this bit clear, so it was raised during the transform. Reloading
  // the caller's saved word unchanged on the way out would lose it; the restore has to keep flags
  // raised meanwhile.
  EXPECT_NE(after.mxcsr & 0x20u, 0u) << "the inexact flag";
}

}  // namespace

#else

// Elsewhere one skipped test stands in for the suite, so the run reports the gap instead of
// showing nothing.
TEST(CallerFloatingPointState, NeedsX86) {
  GTEST_SKIP() << "the tests set MXCSR and the x87 control word directly";
}

#endif
