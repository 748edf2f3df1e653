// Speed of the routines and of the two programs' jobs:
//  job A: one spectral_correlation + estimate_pitch of the pitch_bench tone;
//  job B: one shift_bench pass, one second of signal (8 tones, shifter,
//         correlation, estimator, histogram).
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include <pitchshift/band_filter.h>
#include <pitchshift/fir_block.h>
#include <pitchshift/frequency_shifter.h>
#include <pitchshift/hilbert_transformer.h>
#include <pitchshift/pitch_estimator.h>
#include <pitchshift/shift_histogram.h>
#include <pitchshift/spectral_correlation.h>
#include <pitchshift/transform_kernels.h>
#include <pitchshift/transforms.h>
#include "pitch_bench/test_signal.h"
#include "shift_bench/shift_pass.h"

namespace {

struct pitch_job {
  std::array<float, pitch_bench::largest_size> tone{}, window{}, re{}, im{};
  explicit pitch_job(std::int16_t n) {
    pitch_bench::synthesise_tone(tone.data());
    pitch_bench::fill_window(n, window.data());
  }
};

void job_a_correlation_and_estimate(benchmark::State& state) {
  const auto n = static_cast<std::int16_t>(state.range(0));
  pitch_job job(n);
  float peak_power, pitch, mistuning;
  for (auto _ : state) {
    pitchshift::spectral_correlation(n, job.tone.data(), job.window.data(), job.re.data(),
                                     job.im.data());
    pitchshift::estimate_pitch(n, job.re.data(), job.im.data(), pitch_bench::sample_rate,
                               &peak_power, &pitch, &mistuning);
    benchmark::DoNotOptimize(mistuning);
  }
}
BENCHMARK(job_a_correlation_and_estimate)->Arg(512)->Arg(2048);

void fft_forward(benchmark::State& state) {
  const auto n = static_cast<std::int16_t>(state.range(0));
  pitch_job job(n);
  for (auto _ : state) {
    job.re = job.tone;
    job.im.fill(0.0f);
    pitchshift::fft(n, job.re.data(), job.im.data());
    benchmark::DoNotOptimize(job.re.data());
  }
}
BENCHMARK(fft_forward)->Arg(512)->Arg(2048);

// The definitions, for the speed-up of the fast kernels.
void fft_forward_reference(benchmark::State& state) {
  const auto n = static_cast<std::int16_t>(state.range(0));
  pitch_job job(n);
  for (auto _ : state) {
    job.re = job.tone;
    job.im.fill(0.0f);
    pitchshift::fft_reference(n, job.re.data(), job.im.data());
    benchmark::DoNotOptimize(job.re.data());
  }
}
BENCHMARK(fft_forward_reference)->Arg(512)->Arg(2048);

void ifft_inverse(benchmark::State& state) {
  const auto n = static_cast<std::int16_t>(state.range(0));
  pitch_job job(n);
  pitchshift::fft(n, job.tone.data(), job.window.data());  // a spectrum to invert
  for (auto _ : state) {
    job.re = job.tone;
    job.im = job.window;
    pitchshift::ifft_bitrev(n, job.re.data(), job.im.data());
    benchmark::DoNotOptimize(job.re.data());
  }
}
BENCHMARK(ifft_inverse)->Arg(512)->Arg(2048);

void job_a_reference_pipeline(benchmark::State& state) {
  const auto n = static_cast<std::int16_t>(state.range(0));
  pitch_job job(n);
  for (auto _ : state) {
    pitchshift::spectral_correlation_reference(n, job.tone.data(), job.window.data(), job.re.data(),
                                               job.im.data());
    benchmark::DoNotOptimize(job.re.data());
  }
}
BENCHMARK(job_a_reference_pipeline)->Arg(512)->Arg(2048);

#if PITCHSHIFT_HAVE_AVX2_KERNELS
// The twiddle chains of all stages, the serial part of a transform.
void twiddle_chains(benchmark::State& state) {
  const auto n = static_cast<int>(state.range(0));
  alignas(32) static double wr[pitchshift::largest_fast_size], wi[pitchshift::largest_fast_size];
  for (auto _ : state) {
    pitchshift::twiddle_chains_avx2(n, true, wr, wi);
    benchmark::DoNotOptimize(wr);
  }
}
BENCHMARK(twiddle_chains)->Arg(512)->Arg(2048);
#endif

void estimator_alone(benchmark::State& state) {
  const auto n = static_cast<std::int16_t>(state.range(0));
  pitch_job job(n);
  pitchshift::spectral_correlation(n, job.tone.data(), job.window.data(), job.re.data(),
                                   job.im.data());
  float peak_power, pitch, mistuning;
  for (auto _ : state) {
    pitchshift::estimate_pitch(n, job.re.data(), job.im.data(), pitch_bench::sample_rate,
                               &peak_power, &pitch, &mistuning);
    benchmark::DoNotOptimize(mistuning);
  }
}
BENCHMARK(estimator_alone)->Arg(512)->Arg(2048);

void job_b_shift_pass(benchmark::State& state) {
  static shift_bench::pass_buffers buffers;
  shift_bench::fill_analysis_window(buffers.window);
  for (auto _ : state) {
    const auto estimate = shift_bench::run_pass(100.0f, buffers);
    benchmark::DoNotOptimize(estimate);
  }
}
BENCHMARK(job_b_shift_pass)->Unit(benchmark::kMicrosecond);

void shifter_one_tone(benchmark::State& state) {
  static shift_bench::pass_buffers buffers;
  shift_bench::synthesise_test_tone(40, buffers.tone);
  for (auto _ : state) {
    pitchshift::shift_frequency(0, 0.0125f, shift_bench::tone_length, buffers.tone,
                                buffers.shifted);
    benchmark::DoNotOptimize(buffers.shifted);
  }
}
BENCHMARK(shifter_one_tone);

// The band filter's block kernel against its definition, one fir_step per
// sample, on one test tone.
template <void (*Kernel)(const float*, float*, int, const float*, float*)>
void fir_kernel(benchmark::State& state) {
  static shift_bench::pass_buffers buffers;
  shift_bench::synthesise_test_tone(40, buffers.tone);
  const float* taps = pitchshift::filter_bank[3].taps.data();
  for (auto _ : state) {
    float delay_line[pitchshift::band_taps - 1] = {};
    Kernel(taps, delay_line, shift_bench::tone_length, buffers.tone, buffers.shifted);
    benchmark::DoNotOptimize(buffers.shifted);
  }
}
BENCHMARK(fir_kernel<pitchshift::fir_block_reference>)->Name("fir_kernel/reference");
BENCHMARK(fir_kernel<pitchshift::fir_block>)->Name("fir_kernel/fast");

void hilbert_one_tone(benchmark::State& state) {
  static shift_bench::pass_buffers buffers;
  shift_bench::synthesise_test_tone(40, buffers.tone);
  for (auto _ : state) {
    pitchshift::hilbert_filter(0, shift_bench::tone_length, buffers.tone, buffers.shifted);
    benchmark::DoNotOptimize(buffers.shifted);
  }
}
BENCHMARK(hilbert_one_tone);

void histogram_pass(benchmark::State& state) {
  static float hist[shift_bench::histogram_bins];
  for (auto _ : state) {
    for (float& b : hist) b = 0.0f;
    for (int i = 0; i < shift_bench::tone_count; ++i) {
      pitchshift::hist_add(shift_bench::histogram_bins, hist, 200.0f - 10.0f * i, 800.5f, 1.0f);
    }
    std::int16_t width;
    float centre;
    pitchshift::hist_peak(shift_bench::histogram_bins, hist, 6.4f, &width, &centre);
    benchmark::DoNotOptimize(centre);
  }
}
BENCHMARK(histogram_pass);

}  // namespace
