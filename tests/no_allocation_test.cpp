// The bench programs allocate nothing while they run, and neither do the
// library's per-call routines they are made of: every allocator call is
// counted (allocation_count.h) around a pitch_bench repetition, a whole
// shift_bench pass and each routine at the sizes the programs use and the
// largest.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <pitchshift/band_filter.h>
#include <pitchshift/frequency_shifter.h>
#include <pitchshift/hilbert_transformer.h>
#include <pitchshift/pitch_estimator.h>
#include <pitchshift/shift_histogram.h>
#include <pitchshift/spectral_correlation.h>
#include <pitchshift/transforms.h>

#include "allocation_count.h"
#include "pitch_bench/test_signal.h"
#include "shift_bench/shift_pass.h"

namespace {

// The allocator calls of one run of work, after a first run (which may
// set up what a process sets up once: the kernel table, the standard
// streams).
long allocations_of(const std::function<void()>& work) {
  work();
  allocations::calls = 0;
  allocations::counting = true;
  work();
  allocations::counting = false;
  return allocations::calls;
}

// The counter itself: an allocation it must see.
TEST(NoAllocation, CounterSeesAnAllocation) {
  void* volatile kept = nullptr;
  EXPECT_GE(allocations_of([&] {
              kept = std::malloc(64);
              std::free(kept);
            }),
            1);
}

TEST(NoAllocation, PitchBenchRepetitions) {
  for (const std::int16_t n : {std::int16_t{16}, std::int16_t{512}, std::int16_t{2048}}) {
    SCOPED_TRACE(n);
    std::vector<float> tone(2048), window(n), re(n), im(n);
    pitch_bench::synthesise_tone(tone.data());
    pitch_bench::fill_window(n, window.data());
    float peak_power = 0.0f, pitch = 0.0f, mistuning = 0.0f;
    EXPECT_EQ(allocations_of([&] {
                for (int k = 0; k < 3; ++k) {
                  pitchshift::spectral_correlation(n, tone.data(), window.data(), re.data(),
                                                   im.data());
                  pitchshift::estimate_pitch(n, re.data(), im.data(), 8000.0f, &peak_power, &pitch,
                                             &mistuning);
                }
              }),
              0);
  }
}

TEST(NoAllocation, ShiftBenchPasses) {
  const auto buffers = std::make_unique<shift_bench::pass_buffers>();
  shift_bench::fill_analysis_window(buffers->window);
  for (const float retune_hz : {0.0f, 100.0f, -37.5f, 1000.0f}) {
    SCOPED_TRACE(retune_hz);
    EXPECT_EQ(allocations_of([&] { shift_bench::run_pass(retune_hz, *buffers); }), 0);
  }
}

// The per-call routines one by one, at their largest sizes too.
TEST(NoAllocation, PerCallRoutines) {
  constexpr std::int16_t largest = 16384;
  std::vector<float> x(largest), w(largest, 1.0f), re(largest), im(largest);
  for (int i = 0; i < largest; ++i) x[i] = std::sin(0.01f * static_cast<float>(i));
  std::vector<float> out(largest), histogram(1600);
  struct routine {
    const char* name;
    std::function<void()> work;
  };
  const routine routines[] = {
      {"fft", [&] { pitchshift::fft(largest, re.data(), im.data()); }},
      {"ifft_bitrev", [&] { pitchshift::ifft_bitrev(largest, re.data(), im.data()); }},
      {"spectral_correlation",
       [&] {
         pitchshift::spectral_correlation(largest, x.data(), w.data(), re.data(), im.data());
       }},
      {"estimate_pitch",
       [&] {
         float p = 0.0f, q = 0.0f, r = 0.0f;
         pitchshift::estimate_pitch(largest, re.data(), im.data(), 48000.0f, &p, &q, &r);
       }},
      {"band_filter", [&] { pitchshift::band_filter(0, 0.01f, 1000, x.data(), out.data()); }},
      {"hilbert_filter", [&] { pitchshift::hilbert_filter(0, 1000, x.data(), out.data()); }},
      {"shift_frequency",
       [&] { pitchshift::shift_frequency(0, 0.01f, 1000, x.data(), out.data()); }},
      {"hist_add_and_peak",
       [&] {
         pitchshift::hist_add(1600, histogram.data(), 12.5f, 3.0f, 1.0f);
         std::int16_t width = 0;
         float centre = 0.0f;
         pitchshift::hist_peak(1600, histogram.data(), 0.5f, &width, &centre);
       }},
  };
  for (const routine& r : routines) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(allocations_of(r.work), 0);
  }
}

}  // namespace
