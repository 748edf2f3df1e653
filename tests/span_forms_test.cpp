// The span forms of the stateless functions give the bits of the pointer
// forms and refuse the sizes those cannot take; estimate_pitch's results
// come back as a struct.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <pitchshift/analysis_window.h>
#include <pitchshift/pitch_estimator.h>
#include <pitchshift/spectral_correlation.h>
#include <pitchshift/transforms.h>

#include "test_values.h"

namespace {

// Comparing integers makes equal NaN patterns match and tells 0.0f from -0.0f, neither of which a
// comparison of floats would do.
std::vector<std::uint32_t> bits(const std::vector<float>& v) {
  std::vector<std::uint32_t> out;
  for (const float x : v) out.push_back(std::bit_cast<std::uint32_t>(x));
  return out;
}

// The same seed gives the same values on each call, so tests use different seeds for the real and
// imaginary parts to keep them from being equal.
std::vector<float> signal(std::size_t n, std::uint32_t seed) {
  test_values values(seed);
  std::vector<float> x(n);
  for (float& v : x) v = values.next();
  return x;
}

using pointer_transform = void (*)(std::int16_t, float*, float*);
using span_transform = void (*)(std::span<float>, std::span<float>);

struct transform_pair {
  const char* name;
  pointer_transform pointer_form;
  span_transform span_form;
};

// Each function name appears twice because it is overloaded; the type of the member being
// initialised selects the pointer form or the span form.
const transform_pair transform_pairs[] = {
    {"fft", pitchshift::fft, pitchshift::fft},
    {"ifft_bitrev", pitchshift::ifft_bitrev, pitchshift::ifft_bitrev},
    {"bit_reverse", pitchshift::bit_reverse, pitchshift::bit_reverse},
};

TEST(SpanForms, TransformsGiveThePointerFormsBits) {
  for (const transform_pair& t : transform_pairs) {
    for (const int n : {0, 1, 2, 8, 512, pitchshift::largest_transform_size}) {
      const auto size = static_cast<std::size_t>(n);
      std::vector<float> re = signal(size, 1), im = signal(size, 2);
      // Copied before either call, because the transforms overwrite their input and both forms
      // must start from the same values.
      std::vector<float> re_span = re, im_span = im;
      // The pointer form takes its size as a std::int16_t, so largest_transform_size has to fit
      // that type for this cast to keep its value.
      t.pointer_form(static_cast<std::int16_t>(n), re.data(), im.data());
      t.span_form(re_span, im_span);
      EXPECT_EQ(bits(re_span), bits(re)) << t.name << " n = " << n;
      EXPECT_EQ(bits(im_span), bits(im)) << t.name << " n = " << n;
    }
  }
}

TEST(SpanForms, TransformsRefuseOtherSizesAndChangeNothing) {
  struct sizes {
    std::size_t re, im;
  };
  for (const transform_pair& t : transform_pairs) {
    // In {8, 16} each size is a valid transform size by itself and only the mismatch is refused;
    // the other pairs match but are not powers of two or are too large.
    for (const sizes s :
         {sizes{3, 3}, sizes{8, 16}, sizes{100, 100},
          sizes{2 * pitchshift::largest_transform_size, 2 * pitchshift::largest_transform_size}}) {
      std::vector<float> re = signal(s.re, 3), im = signal(s.im, 4);
      // Kept to show that the refusal comes before any write, not after part of the transform has
      // run.
      const std::vector<float> re_before = re, im_before = im;
      EXPECT_THROW(t.span_form(re, im), std::invalid_argument) << t.name << " " << s.re;
      EXPECT_EQ(bits(re), bits(re_before)) << t.name;
      EXPECT_EQ(bits(im), bits(im_before)) << t.name;
    }
  }
}

TEST(SpanForms, CorrelationGivesThePointerFormsBits) {
  for (const int n : {0, 1, 2, 64, 2048}) {
    const auto size = static_cast<std::size_t>(n);
    const std::vector<float> x = signal(size, 5);
    std::vector<float> w(size);
    pitchshift::fill_analysis_window(static_cast<std::int16_t>(n), w.data());
    // Below size 2 the outputs still need two entries, because a correlation of size 1 writes two.
    // So n = 1 reads one sample but gets buffers of 2.
    const std::size_t out = n < 2 ? 2 : size;
    // Both forms start from the same filler, so an entry that one leaves alone must be left alone
    // by the other too.
    std::vector<float> re(out, 7.0f), im(out, 7.0f), re_span(out, 7.0f), im_span(out, 7.0f);
    pitchshift::spectral_correlation(static_cast<std::int16_t>(n), x.data(), w.data(), re.data(),
                                     im.data());
    pitchshift::spectral_correlation(x, w, re_span, im_span);
    EXPECT_EQ(bits(re_span), bits(re)) << "n = " << n;
    EXPECT_EQ(bits(im_span), bits(im)) << "n = " << n;
  }
}

TEST(SpanForms, CorrelationRefusesWhatThePointerFormCannotTake) {
  struct sizes {
    std::size_t x, w, re, im;
    const char* what;
  };
  // Each row breaks a rule for one reason, named in its last member. The size 32768 is a power of
  // two, but it is one more than a std::int16_t can hold.
  const sizes refused[] = {
      {12, 12, 12, 12, "not a power of two"},
      {64, 63, 64, 64, "short window"},
      {64, 64, 63, 64, "short re"},
      {64, 64, 64, 32, "short im"},
      {1, 1, 1, 2, "size 1 writes two entries"},
      {32768, 32768, 32768, 32768, "beyond the largest transform"},
  };
  for (const sizes& s : refused) {
    const std::vector<float> x = signal(s.x, 6), w(s.w, 1.0f);
    std::vector<float> re(s.re, 7.0f), im(s.im, 7.0f);
    EXPECT_THROW(pitchshift::spectral_correlation(x, w, re, im), std::invalid_argument) << s.what;
    EXPECT_EQ(re, std::vector<float>(s.re, 7.0f)) << s.what;
    EXPECT_EQ(im, std::vector<float>(s.im, 7.0f)) << s.what;
  }
}

TEST(SpanForms, EstimateComesBackAsAStruct) {
  const std::vector<float> x = signal(512, 8);
  std::vector<float> w(512), re(512), im(512);
  pitchshift::fill_analysis_window(512, w.data());
  pitchshift::spectral_correlation(512, x.data(), w.data(), re.data(), im.data());
  for (const float rate : {8000.0f, 6400.0f, 44100.0f}) {
    float peak_power, pitch, mistuning;
    pitchshift::estimate_pitch(512, re.data(), im.data(), rate, &peak_power, &pitch, &mistuning);
    // The order must be that of the braced lists below, since the three results are compared by
    // position.
    const std::vector<float> want{peak_power, pitch, mistuning};
    const pitchshift::pitch_estimate a =
        pitchshift::estimate_pitch(512, re.data(), im.data(), rate);
    // The span form takes no size argument and has to get 512 from the spans themselves.
    const pitchshift::pitch_estimate b = pitchshift::estimate_pitch(re, im, rate);
    EXPECT_EQ(bits({a.peak_power, a.pitch, a.mistuning}), bits(want)) << rate;
    EXPECT_EQ(bits({b.peak_power, b.pitch, b.mistuning}), bits(want)) << rate;
  }
}

TEST(SpanForms, EstimateRefusesSequencesItCannotRead) {
  struct sizes {
    std::size_t re, im;
  };
  // Size 0 is refused here although the transforms and the correlation accept it. The other pairs
  // are not a power of two, differ in length, or exceed what a std::int16_t holds.
  for (const sizes s : {sizes{5, 5}, sizes{512, 511}, sizes{0, 0}, sizes{32768, 32768}}) {
    const std::vector<float> re(s.re, 1.0f), im(s.im, 1.0f);
    EXPECT_THROW(pitchshift::estimate_pitch(re, im, 8000.0f), std::invalid_argument) << s.re;
  }
}

// The band the estimator searches is the one searched_lags states: a peak
// just inside each end is found, one just outside is not.
TEST(LagBand, SearchedLagsAreTheEstimatorsBand) {
  for (const float rate : {8000.0f, 6400.0f, 1000.0f, 44100.0f}) {
    for (const int n : {64, 512, 2048}) {
      const pitchshift::lag_band band = pitchshift::searched_lags(rate, n);
      // For some pairs of rate and size the band is empty, and then there is no lag at which a
      // peak could be found.
      if (band.lowest > band.highest) continue;
      for (const int lag : {band.lowest, band.highest}) {
        std::vector<float> re(static_cast<std::size_t>(n)), im(re.size());
        // A single 1 among zeros, so the reported peak power is exactly 1 if the search reaches
        // this lag and 0 if it doesn't.
        re[static_cast<std::size_t>(lag)] = 1.0f;
        const pitchshift::pitch_estimate e = pitchshift::estimate_pitch(re, im, rate);
        EXPECT_EQ(e.peak_power, 1.0f) << rate << " " << n << " lag " << lag;
      }
      // Tried two lags beyond each end, so the test says nothing about the lag directly next to
      // the band. Both positions must lie within 0 to n - 1: the indexing is unchecked, and a
      // negative lag would turn into a huge index.
      for (const int lag : {band.lowest - 2, band.highest + 2}) {
        std::vector<float> re(static_cast<std::size_t>(n)), im(re.size());
        re[static_cast<std::size_t>(lag)] = 1.0f;
        const pitchshift::pitch_estimate e = pitchshift::estimate_pitch(re, im, rate);
        EXPECT_EQ(e.peak_power, 0.0f) << rate << " " << n << " lag " << lag;
      }
    }
  }
}

}  // namespace
