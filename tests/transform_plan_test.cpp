// Plans against the per-call functions, a plan shared by threads, and every
// size run on a thread with a small stack.
#include <pitchshift/transform_plan.h>

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include <pitchshift/analysis_window.h>
#include <pitchshift/detail/transform_kernels.h>
#include <pitchshift/pitch_estimator.h>
#include <pitchshift/spectral_correlation.h>
#include <pitchshift/transforms.h>

namespace {

// Comparing bytes tells 0.0 from -0.0 and accepts a NaN that matches in every bit, which == on
// floats would not. The size check comes first, so memcmp never runs past the shorter vector.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// The seed alone fixes the generator's sequence, so a block can be made again from its count and
// seed, and different seeds give tests distinct blocks.
std::vector<float> audio(std::size_t count, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  std::vector<float> v(count);
  for (float& x : v) x = value(random);
  return v;
}

TEST(TransformPlan, RefusesSizesWithoutARadixTwoTransform) {
  // The list mixes sizes below 2, sizes that are not powers of two, and two powers of two above
  // the largest size. The last two do not fit in a std::int16_t, the size type of the per-call
  // functions.
  for (const int n : {-4, 0, 1, 3, 6, 12, 32768, 65536}) {
    // The braces matter: with parentheses this statement would declare a new variable named n
    // instead of building a plan from n.
    EXPECT_THROW(pitchshift::transform_plan{n}, std::invalid_argument) << "n = " << n;
  }
  for (int n = 2; n <= pitchshift::largest_transform_size; n *= 2) {
    EXPECT_EQ(pitchshift::transform_plan(n).size(), n);
  }
}

TEST(TransformPlan, RefusesBuffersShorterThanItsSizeAndWritesNothing) {
  const pitchshift::transform_plan plan(64);
  // im and short_x are one entry short of the plan's 64. The outputs start at 7, so a write made
  // before the throw would show in the comparisons at the end.
  std::vector<float> x(64, 0.5f), w(64, 1.0f), re(64, 7.0f), im(63, 7.0f), short_x(63, 0.5f);
  EXPECT_THROW(pitchshift::fft(plan, re, im), std::invalid_argument);
  // The short buffer now comes first, so between them the two transform calls test the length
  // check on both the real and the imaginary argument.
  EXPECT_THROW(pitchshift::ifft_bitrev(plan, im, re), std::invalid_argument);
  EXPECT_THROW(pitchshift::spectral_correlation(plan, x, w, re, im), std::invalid_argument);
  std::vector<float> im_full(64, 7.0f);
  EXPECT_THROW(pitchshift::spectral_correlation(plan, short_x, w, re, im_full),
               std::invalid_argument);
  EXPECT_THROW(pitchshift::spectral_correlation(plan, x, short_x, re, im_full),
               std::invalid_argument);
  EXPECT_THROW(pitchshift::pitch_of_block(plan, x, w, 8000.0f, re, im), std::invalid_argument);
  EXPECT_EQ(re, std::vector<float>(64, 7.0f));
  EXPECT_EQ(im_full, std::vector<float>(64, 7.0f));
  // The estimator reads six entries even where the plan has fewer points.
  const pitchshift::transform_plan tiny(4);
  // These buffers are as long as the plan, so the throw has to come from the six entries the
  // estimator needs, not from a buffer shorter than the plan.
  std::vector<float> four(4, 1.0f), four_re(4), four_im(4);
  EXPECT_THROW(pitchshift::pitch_of_block(tiny, four, four, 8000.0f, four_re, four_im),
               std::invalid_argument);
}

// The job in one call: the correlation and the estimate of the two calls,
// at the programs' rates, a recording's, and rates whose band is empty or
// pinned to an end of the 16-bit range.
TEST(TransformPlan, PitchOfBlockIsTheCorrelationAndTheEstimate) {
  const float rates[] = {8000.0f, 6400.0f, 48000.0f, 100.0f, 1e9f};
  for (const int n : {8, 64, 512, 2048, 4096}) {
    for (const float rate : rates) {
      const auto size = static_cast<std::size_t>(n);
      std::vector<float> x = audio(size, static_cast<std::uint64_t>(n));
      std::vector<float> w(size);
      pitchshift::fill_analysis_window(static_cast<std::int16_t>(n), w.data());
      std::vector<float> re(size), im(size), re_ref(size), im_ref(size);
      const pitchshift::transform_plan plan(n);
      const pitchshift::pitch_estimate got = pitchshift::pitch_of_block(plan, x, w, rate, re, im);
      pitchshift::spectral_correlation(static_cast<std::int16_t>(n), x.data(), w.data(),
                                       re_ref.data(), im_ref.data());
      const pitchshift::pitch_estimate want = pitchshift::estimate_pitch(
          static_cast<std::int16_t>(n), re_ref.data(), im_ref.data(), rate);
      // The entries the estimator reads: up to the lag after its band, or
      // 3 .. 5 where the band is empty.
      const pitchshift::lag_band lags = pitchshift::searched_lags(rate, n);
      // Entries 0 to highest + 1 make highest + 2 of them: a highest lag of 20 gives 22 entries, 0
      // to 21. An empty band reads up to entry 5, hence 6.
      const auto read =
          static_cast<std::size_t>(lags.lowest <= lags.highest ? lags.highest + 2 : 6);
      // Only the entries the estimator reads are compared; past them the two results are free to
      // differ. The minimum keeps resize from growing the vectors beyond n.
      re.resize(std::min(read, size));
      im.resize(re.size());
      re_ref.resize(re.size());
      im_ref.resize(re.size());
      EXPECT_TRUE(same_bits(re, re_ref)) << "n = " << n << ", rate " << rate;
      EXPECT_TRUE(same_bits(im, im_ref)) << "n = " << n << ", rate " << rate;
      // The estimate is compared by bits too, so equal NaNs pass and zeros of opposite sign do
      // not.
      EXPECT_EQ(std::bit_cast<std::uint32_t>(got.peak_power),
                std::bit_cast<std::uint32_t>(want.peak_power));
      EXPECT_EQ(std::bit_cast<std::uint32_t>(got.pitch), std::bit_cast<std::uint32_t>(want.pitch));
      EXPECT_EQ(std::bit_cast<std::uint32_t>(got.mistuning),
                std::bit_cast<std::uint32_t>(want.mistuning));
    }
  }
}

// One plan, read by several threads at once, each on its own blocks.
TEST(TransformPlanThreads, OnePlanServesThreadsAtOnce) {
  constexpr int n = 1024;
  constexpr int threads = 4;
  constexpr int blocks = 8;
  const pitchshift::transform_plan plan(n);
  std::vector<float> w(n);
  pitchshift::fill_analysis_window(n, w.data());
  // re and im take their length from x, which is declared before them: 4 threads with 8 blocks
  // each make 32.
  std::vector<std::vector<float>> x(threads * blocks), re(x.size()), im(x.size());
  for (std::size_t b = 0; b < x.size(); ++b) {
    // Each block has its own seed, so a result computed from or stored in another block would not
    // match its reference.
    x[b] = audio(n, 100 + b);
    // The outputs get their full size before the threads start, so the threads write only samples
    // and never resize a vector.
    re[b].resize(n);
    im[b].resize(n);
  }
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t) {
    // t is captured by value because the loop changes it while threads run. The rest is captured
    // by reference and outlives the threads, which are joined below.
    running.emplace_back([&, t] {
      // Thread 1 takes blocks 8 to 15, and no two ranges overlap. The threads therefore share just
      // the plan and the window, which they read.
      for (int b = t * blocks; b < (t + 1) * blocks; ++b) {
        pitchshift::spectral_correlation(plan, x[b], w, re[b], im[b]);
      }
    });
  }
  // Joining comes before the results are read, since reading them earlier would race with the
  // writers. Destroying a thread that is still joinable would also end the program.
  for (std::thread& t : running) t.join();
  for (std::size_t b = 0; b < x.size(); ++b) {
    std::vector<float> re_ref(n), im_ref(n);
    pitchshift::spectral_correlation_reference(n, x[b].data(), w.data(), re_ref.data(),
                                               im_ref.data());
    EXPECT_TRUE(same_bits(re[b], re_ref)) << "block " << b;
    EXPECT_TRUE(same_bits(im[b], im_ref)) << "block " << b;
  }
}

// Runs work on a thread whose stack holds 64 KiB.
void on_small_stack(const std::function<void()>& work) {
  pthread_attr_t attributes;
  // A failed ASSERT_EQ returns from this helper only, so the caller still goes on to its own
  // comparisons.
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, 64 * 1024), 0);
  pthread_t thread;
  // pthread_create takes a plain void pointer, so const is cast away here; the thread only calls
  // the function object.
  auto* job = const_cast<std::function<void()>*>(&work);
  const int started = pthread_create(
      &thread, &attributes,
      [](void* argument) -> void* {
        (*static_cast<std::function<void()>*>(argument))();
        return nullptr;
      },
      job);
  // The attributes are released before the result is checked, so a failed start does not skip it.
  // A thread already started is not affected.
  pthread_attr_destroy(&attributes);
  ASSERT_EQ(started, 0);
  // Waiting here keeps work, and the caller's locals it refers to, alive until the thread has
  // finished.
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

// Every size of every per-call function, and of the batch, on such a
// thread: the per-call kernels keep their twiddles within 16 KiB.
TEST(SmallStackThread, EverySizeRunsWithSixtyFourKiBOfStack) {
  for (int n = 2; n <= pitchshift::largest_transform_size; n *= 2) {
    const auto size = static_cast<std::size_t>(n);
    const auto count = static_cast<std::int16_t>(n);
    const std::vector<float> x = audio(size, 7), y = audio(size, 8), w = audio(size, 9);
    // The transforms work in place, so each gets its own copies and x and y stay intact for the
    // references.
    std::vector<float> fft_re = x, fft_im = y, inv_re = x, inv_im = y;
    // The sample buffers are vectors allocated outside the job, so their contents take no room on
    // the small stack.
    std::vector<float> corr_re(size), corr_im(size), second_re(size), second_im(size);
    on_small_stack([&] {
      pitchshift::fft(count, fft_re.data(), fft_im.data());
      pitchshift::ifft_bitrev(count, inv_re.data(), inv_im.data());
      pitchshift::spectral_correlation(count, x.data(), w.data(), corr_re.data(), corr_im.data());
      const float* in[] = {x.data(), y.data()};
      float* re[] = {corr_re.data(), second_re.data()};
      float* im[] = {corr_im.data(), second_im.data()};
      pitchshift::spectral_correlation_together(count, in, w.data(), re, im);
    });
    std::vector<float> re_ref = x, im_ref = y;
    pitchshift::fft_reference(count, re_ref.data(), im_ref.data());
    EXPECT_TRUE(same_bits(fft_re, re_ref) && same_bits(fft_im, im_ref)) << "fft, n = " << n;
    // The forward reference overwrote its input, so both arrays are loaded again before the
    // inverse one runs.
    re_ref = x;
    im_ref = y;
    pitchshift::ifft_bitrev_reference(count, re_ref.data(), im_ref.data());
    EXPECT_TRUE(same_bits(inv_re, re_ref) && same_bits(inv_im, im_ref)) << "ifft, n = " << n;
    pitchshift::spectral_correlation_reference(count, x.data(), w.data(), re_ref.data(),
                                               im_ref.data());
    EXPECT_TRUE(same_bits(corr_re, re_ref) && same_bits(corr_im, im_ref))
        << "correlation, n = " << n;
    // The batch's second block is y under the same window, so its reference is a separate
    // correlation of y.
    pitchshift::spectral_correlation_reference(count, y.data(), w.data(), re_ref.data(),
                                               im_ref.data());
    EXPECT_TRUE(same_bits(second_re, re_ref) && same_bits(second_im, im_ref))
        << "second block together, n = " << n;
  }
}

}  // namespace
