// The stateful routines as objects: each instance owns its state, so
// instances are independent, copies continue identically, blocks of any
// length give the same bits, and the per-program functions are the same
// arithmetic over one instance each.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <pitchshift/band_filter.h>
#include <pitchshift/frequency_shifter.h>
#include <pitchshift/hilbert_transformer.h>

#include "block_splits.h"

namespace {

using signal = std::vector<float>;

bool same_bits(const signal& a, const signal& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Feeds x to an object in blocks of the given sizes; returns the output.
template <typename Object>
signal feed(Object& object, const signal& x, const std::vector<int>& blocks) {
  // Filled with a marker, so a sample that no block wrote shows up as a difference and isn't taken
  // for silence.
  signal out(x.size(), -99.0f);
  std::size_t done = 0;
  for (const int b : blocks) {
    const auto m = static_cast<std::size_t>(b);
    object.process(std::span(x).subspan(done, m), std::span(out).subspan(done, m));
    done += m;
  }
  // The sizes must add up to exactly x.size(). A smaller sum leaves marker values at the tail, and
  // a larger one would ask subspan for samples past the end, which is undefined behaviour.
  EXPECT_EQ(done, x.size());
  return out;
}

// The three objects behind one interface, each made for a new signal.
struct object_kind {
  // Becomes the last part of each test's name, so it must be unique and hold only letters, digits
  // and underscores.
  std::string name;
  // Runs a fresh object of this kind, started for `shift`, over x in blocks.
  signal (*run)(float shift, const signal& x, const std::vector<int>& blocks);
  // Runs x through a fresh object, copies the object after `cut` samples,
  // and lets the copy finish the signal.
  signal (*run_copy)(float shift, const signal& x, int cut);
  // Runs x and y through two objects with their blocks interleaved.
  std::pair<signal, signal> (*run_two)(float shift, const signal& x, const signal& y, int block);
};

// The Hilbert transformer is made without a shift. The if constexpr discards the other branch for
// it, so Object{shift} need not compile for that type.
template <typename Object>
Object make(float shift) {
  if constexpr (std::is_same_v<Object, pitchshift::hilbert_transformer>) {
    (void)shift;
    return Object{};
  } else {
    return Object{shift};
  }
}

// The lambdas capture nothing, which lets them convert to the plain function pointers of
// object_kind. Each call builds its own objects, so no state passes from one run to the next.
template <typename Object>
object_kind kind_of(std::string name) {
  return {
      std::move(name),
      [](float shift, const signal& x, const std::vector<int>& blocks) {
        Object object = make<Object>(shift);
        return feed(object, x, blocks);
      },
      [](float shift, const signal& x, int cut) {
        Object original = make<Object>(shift);
        signal out(x.size());
        const auto head = static_cast<std::size_t>(cut);
        original.process(std::span(x).first(head), std::span(out).first(head));
        // Taken in the middle of the signal: with a cut of 7 in 3000 samples, the original writes
        // samples 0 to 6 and the copy 7 to 2999.
        Object copy = original;
        // The original goes on with something else; the copy must not care.
        const signal other = noise(x.size(), 404);
        // The original's further output goes here, so that the tail of out comes from the copy
        // alone. State shared between the two would be disturbed by this run before the copy
        // resumes.
        signal scratch(x.size());
        original.process(other, scratch);
        copy.process(std::span(x).subspan(head), std::span(out).subspan(head));
        return out;
      },
      [](float shift, const signal& x, const signal& y, int block) {
        Object a = make<Object>(shift);
        // The second object gets the negated shift, so a shift shared between instances would show
        // as well as shared filter state. Callers must compare y with a run at -shift.
        Object b = make<Object>(-shift);
        signal out_x(x.size()), out_y(y.size());
        // The length of x bounds both signals, so y must be at least as long; samples of y past
        // that length would stay zero in out_y.
        for (std::size_t done = 0; done < x.size(); done += static_cast<std::size_t>(block)) {
          // The last block may be shorter: 5000 samples in blocks of 17 make 294 full blocks, 4998
          // samples, and then one block of 2.
          const std::size_t m = std::min(static_cast<std::size_t>(block), x.size() - done);
          a.process(std::span(x).subspan(done, m), std::span(out_x).subspan(done, m));
          b.process(std::span(y).subspan(done, m), std::span(out_y).subspan(done, m));
        }
        return std::pair{out_x, out_y};
      },
  };
}

// googletest finds this by argument-dependent lookup when it prints the parameter; without it the
// struct would be shown as raw bytes.
void PrintTo(const object_kind& kind, std::ostream* os) { *os << kind.name; }

class SignalObject : public testing::TestWithParam<object_kind> {};

TEST_P(SignalObject, AnySplitIntoBlocksGivesTheSameBits) {
  const object_kind& kind = GetParam();
  const signal x = noise(40000, 1);
  // One call over the whole signal is the yardstick, and each list below has to add up to the same
  // 40000 samples, as feed checks.
  const signal whole = kind.run(0.05f, x, {40000});
  for (const std::vector<int>& blocks :
       {repeated(1, 40000), repeated(1000, 40000), repeated(1025, 40000),
        random_blocks(40000, 0, 40, 2), random_blocks(40000, 1, 5000, 3)}) {
    EXPECT_TRUE(same_bits(kind.run(0.05f, x, blocks), whole)) << kind.name;
  }
}

TEST_P(SignalObject, CopyContinuesLikeTheOriginal) {
  const object_kind& kind = GetParam();
  const signal x = noise(3000, 5);
  const signal uninterrupted = kind.run(-0.07f, x, {3000});
  // A cut of 0 copies an object that has processed no samples, and 2999 leaves the copy a single
  // sample to finish.
  for (const int cut : {0, 7, 29, 1024, 2999}) {
    EXPECT_TRUE(same_bits(kind.run_copy(-0.07f, x, cut), uninterrupted))
        << kind.name << ", copied after " << cut;
  }
}

TEST_P(SignalObject, TwoInstancesOnTwoSignalsAreIndependent) {
  const object_kind& kind = GetParam();
  const signal x = noise(5000, 6);
  const signal y = noise(5000, 7);
  const signal x_alone = kind.run(0.11f, x, {5000});
  // Run at -0.11 because run_two negates the shift for its second object.
  const signal y_alone = kind.run(-0.11f, y, {5000});
  // Blocks of 1 switch objects at every sample, 17 ends on a partial block and 1000 divides the
  // signal evenly.
  for (const int block : {1, 17, 1000}) {
    const auto [x_out, y_out] = kind.run_two(0.11f, x, y, block);
    EXPECT_TRUE(same_bits(x_out, x_alone)) << kind.name << ", blocks of " << block;
    EXPECT_TRUE(same_bits(y_out, y_alone)) << kind.name << ", blocks of " << block;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Objects, SignalObject,
    testing::Values(kind_of<pitchshift::band_limiter>("BandLimiter"),
                    kind_of<pitchshift::hilbert_transformer>("HilbertTransformer"),
                    kind_of<pitchshift::frequency_shifter>("FrequencyShifter")),
    [](const testing::TestParamInfo<object_kind>& info) { return info.param.name; });

TEST(SignalObjects, ProcessRefusesAnOutputShorterThanTheInput) {
  const signal x = noise(100, 8);
  // One sample short of the input, the smallest shortfall there is, and filled with a marker for
  // the check at the end.
  signal out(99, -5.0f);
  pitchshift::band_limiter band;
  pitchshift::hilbert_transformer hilbert;
  pitchshift::frequency_shifter shifter{0.05f};
  EXPECT_THROW(band.process(x, out), std::invalid_argument);
  EXPECT_THROW(hilbert.process(x, out), std::invalid_argument);
  EXPECT_THROW(shifter.process(x, out), std::invalid_argument);
  // An untouched marker in every place shows that the size is checked before the first write, not
  // when the output runs out.
  for (const float v : out) ASSERT_EQ(v, -5.0f);
}

TEST(SignalObjects, ProcessInPlaceGivesTheSameBits) {
  const signal x = noise(3000, 9);
  pitchshift::frequency_shifter separate{0.07f};
  signal want(x.size());
  separate.process(x, want);
  pitchshift::frequency_shifter in_place{0.07f};
  signal buffer = x;
  // Input and output are the same memory, so a sample has to be read before its place is
  // overwritten. The expected bits come from an equal shifter with separate buffers.
  in_place.process(buffer, buffer);
  EXPECT_TRUE(same_bits(buffer, want));
}

// The functions keep one instance each; the shifter's own band filter and
// Hilbert transformer are not those of band_filter and hilbert_filter.
TEST(SignalObjects, FilterCallsBetweenShifterBlocksChangeNothing) {
  const signal x = noise(400, 10);
  const signal unrelated = noise(300, 11);
  signal scratch(unrelated.size());

  pitchshift::frequency_shifter alone{0.05f};
  signal want(x.size());
  alone.process(x, want);

  pitchshift::frequency_shifter object{0.05f};
  signal by_object(x.size());
  object.process(std::span(x).first(200), std::span(by_object).first(200));
  // These calls start new signals on unrelated input, the band filter at another shift. If the
  // shifter used the same instances, its samples from 200 on would continue from the wrong state.
  pitchshift::band_filter(0, -0.2f, 300, unrelated.data(), scratch.data());
  pitchshift::hilbert_filter(0, 300, unrelated.data(), scratch.data());
  object.process(std::span(x).subspan(200), std::span(by_object).subspan(200));
  EXPECT_TRUE(same_bits(by_object, want));

  // The first argument is 0 to start a new signal and 1 to continue it, so the two shift_frequency
  // calls together form one 400-sample run like that of the object.
  signal by_function(x.size());
  pitchshift::shift_frequency(0, 0.05f, 200, x.data(), by_function.data());
  pitchshift::band_filter(0, -0.2f, 300, unrelated.data(), scratch.data());
  pitchshift::hilbert_filter(0, 300, unrelated.data(), scratch.data());
  pitchshift::shift_frequency(1, 0.05f, 200, x.data() + 200, by_function.data() + 200);
  EXPECT_TRUE(same_bits(by_function, want));
}

TEST(SignalObjects, FunctionsAreTheObjectsArithmetic) {
  const signal x = noise(1000, 12);
  signal by_function(x.size());

  // Starting with 0 resets the function's lasting instance, so whatever earlier tests in this
  // process fed it can't affect the result.
  pitchshift::band_filter(0, 0.09f, 1000, x.data(), by_function.data());
  pitchshift::band_limiter band{0.09f};
  // Pins the record that the constructor picks for 0.09, so a change in that choice is reported by
  // itself and not only as differing samples.
  EXPECT_EQ(band.record(), 5);
  EXPECT_TRUE(same_bits(feed(band, x, {1000}), by_function));

  pitchshift::hilbert_filter(0, 1000, x.data(), by_function.data());
  pitchshift::hilbert_transformer hilbert;
  EXPECT_TRUE(same_bits(feed(hilbert, x, {1000}), by_function));

  pitchshift::shift_frequency(0, -0.03f, 1000, x.data(), by_function.data());
  pitchshift::frequency_shifter shifter{-0.03f};
  EXPECT_TRUE(same_bits(feed(shifter, x, {1000}), by_function));
}

// A new phase step mid-signal, as shift_frequency takes from every call;
// the band filter keeps the record of the reset.
TEST(SignalObjects, SetShiftChangesThePhaseStepOnly) {
  const signal x = noise(800, 13);
  signal by_function(x.size());
  pitchshift::shift_frequency(0, 0.02f, 400, x.data(), by_function.data());
  pitchshift::shift_frequency(1, 0.1f, 400, x.data() + 400, by_function.data() + 400);

  pitchshift::frequency_shifter shifter{0.02f};
  signal by_object(x.size());
  shifter.process(std::span(x).first(400), std::span(by_object).first(400));
  // Set between the blocks at sample 400, just where the second function call brings its new
  // shift. Calling reset here instead would start a new signal and lose the state of the first
  // half.
  shifter.set_shift(0.1f);
  EXPECT_EQ(shifter.shift(), 0.1f);
  shifter.process(std::span(x).subspan(400), std::span(by_object).subspan(400));
  EXPECT_TRUE(same_bits(by_object, by_function));
}

TEST(SignalObjects, ResetStartsANewSignal) {
  const signal x = noise(600, 14);
  pitchshift::frequency_shifter fresh{0.04f};
  signal want(x.size());
  fresh.process(x, want);

  // Given another shift and 600 samples of other noise first, so that anything reset left behind
  // would make the output differ from that of the fresh shifter.
  pitchshift::frequency_shifter used{-0.3f};
  signal scratch(x.size());
  used.process(noise(600, 15), scratch);
  used.reset(0.04f);
  signal got(x.size());
  used.process(x, got);
  EXPECT_TRUE(same_bits(got, want));
}

// Two shifters in two threads give the bits of each alone; the thread
// sanitizer build runs this too.
TEST(SignalObjects, TwoShiftersInTwoThreadsGiveTheBitsOfEachAlone) {
  const signal left = noise(48000, 16);
  const signal right = noise(48000, 17);
  // The shifter is local to the call, so two threads running this lambda each own one and share
  // only the read-only inputs.
  auto shift_alone = [](float shift, const signal& x) {
    pitchshift::frequency_shifter shifter{shift};
    signal out(x.size());
    // The signal length must be a multiple of 480, since the last block isn't shortened: 48000
    // samples make exactly 100 blocks.
    for (std::size_t done = 0; done < x.size(); done += 480) {
      shifter.process(std::span(x).subspan(done, 480), std::span(out).subspan(done, 480));
    }
    return out;
  };
  // The expected outputs are made one after the other before any thread starts, so they can't be
  // affected by concurrency.
  const signal left_alone = shift_alone(0.01f, left);
  const signal right_alone = shift_alone(-0.01f, right);

  signal left_threaded, right_threaded;
  std::thread a([&] { left_threaded = shift_alone(0.01f, left); });
  std::thread b([&] { right_threaded = shift_alone(-0.01f, right); });
  // Both joins must come before the comparisons: they make the threads' writes visible here, and
  // destroying a thread that is still joinable would end the program.
  a.join();
  b.join();
  EXPECT_TRUE(same_bits(left_threaded, left_alone));
  EXPECT_TRUE(same_bits(right_threaded, right_alone));
}

}  // namespace
