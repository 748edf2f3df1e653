// Speed of the routines and of the two programs' jobs:
//  job A: one spectral_correlation + estimate_pitch of the pitch_bench tone;
//  job B: one shift_bench pass, one second of signal (8 tones, shifter,
//         correlation, estimator, histogram).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <vector>

#include <pitchshift/band_filter.h>
#include <pitchshift/detail/fir_block.h>
#include <pitchshift/detail/shifter_kernels.h>
#include <pitchshift/detail/transform_kernels.h>
#include <pitchshift/extended.h>
#include <pitchshift/frequency_shifter.h>
#include <pitchshift/hilbert_transformer.h>
#include <pitchshift/pitch_estimator.h>
#include <pitchshift/shift_histogram.h>
#include <pitchshift/spectral_correlation.h>
#include <pitchshift/transform_plan.h>
#include <pitchshift/transforms.h>
#include "pitch_bench/dialogue.h"
#include "pitch_bench/test_signal.h"
#include "shift_bench/shift_pass.h"

namespace {

// Inputs and result buffers for one block. The arrays have largest_size elements whatever n is,
// and synthesise_tone is given no length, while the window is made for n samples. re and im start
// at zero and are scratch space for the benchmarks.
struct pitch_job {
  std::array<float, pitch_bench::largest_size> tone{}, window{}, re{}, im{};
  explicit pitch_job(std::int16_t n) {
    pitch_bench::synthesise_tone(tone.data());
    pitch_bench::fill_window(n, window.data());
  }
};

// Times the correlation and the estimator together, with the tone and window prepared before the
// loop. The estimator reads the re and im that the correlation has just written, so the two calls
// must stay in this order. estimator_alone gives the share of the second call.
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

// The same job through a plan made once: the twiddles are formed before the
// timing starts.
void job_a_through_a_plan(benchmark::State& state) {
  const auto n = static_cast<std::int16_t>(state.range(0));
  pitch_job job(n);
  const pitchshift::transform_plan plan(n);
  const auto size = static_cast<std::size_t>(n);
  // The spans are cut to n because the arrays behind them are largest_size long; a span over a
  // whole array would not match a plan made for 512.
  const std::span<const float> tone(job.tone.data(), size), window(job.window.data(), size);
  const std::span<float> re(job.re.data(), size), im(job.im.data(), size);
  for (auto _ : state) {
    const pitchshift::pitch_estimate estimate =
        pitchshift::pitch_of_block(plan, tone, window, pitch_bench::sample_rate, re, im);
    benchmark::DoNotOptimize(estimate);
  }
}
BENCHMARK(job_a_through_a_plan)->Arg(512)->Arg(2048);

// Job A as the pitch_bench program repeats it: its whole dialogue, fed a
// size, 2000 repetitions and the stop answer, timed per repetition.
void job_a_pitch_bench_loop(benchmark::State& state) {
  constexpr int repetitions = 2000;
  char input[64];
  // The text holds one answer per line: for size 512 it reads 512, 2000, 0. It is written once and
  // only read afterwards, so the iterations share it.
  std::snprintf(input, sizeof input, "%d\n%d\n0\n", static_cast<int>(state.range(0)), repetitions);
  char output[512];
  for (auto _ : state) {
    // The dialogue consumes its input, so fresh streams are opened for each iteration. strlen
    // leaves the terminating null out of what the dialogue can read. Opening and closing lie
    // outside the two clock readings.
    std::FILE* in = fmemopen(input, std::strlen(input), "r");
    std::FILE* out = fmemopen(output, sizeof output, "w");
    const auto start = std::chrono::steady_clock::now();
    pitch_bench::run_dialogue(in, out);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    std::fclose(in);
    std::fclose(out);
    // One iteration is a whole dialogue, so its time is divided by the repetitions: 20 ms becomes
    // 10 us. The reading of the answers and the printing are inside the measured span and are
    // spread over the 2000 repetitions.
    state.SetIterationTime(elapsed.count() / repetitions);
  }
}
// UseManualTime makes the library report the time set in the loop. The count is fixed at 20
// because the library would otherwise choose it from the reported times, which are 2000 times
// shorter than a real iteration, and the run would become very long.
BENCHMARK(job_a_pitch_bench_loop)->Arg(512)->Arg(2048)->UseManualTime()->Iterations(20);

void fft_forward(benchmark::State& state) {
  const auto n = static_cast<std::int16_t>(state.range(0));
  pitch_job job(n);
  for (auto _ : state) {
    // The transform works in place, so its input is restored before each call, inside the timing.
    // The copy and the fill cover largest_size elements for either n, which weighs more heavily on
    // the 512 result.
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
    // Restores the input exactly as fft_forward does. Both results contain the same copying cost,
    // which pulls their ratio slightly towards 1.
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
  // tone and window go in as real and imaginary part and are overwritten by the spectrum. From
  // here on they are the saved input that the loop copies into re and im, because the inverse also
  // works in place.
  pitchshift::fft(n, job.tone.data(), job.window.data());  // a spectrum to invert
  for (auto _ : state) {
    job.re = job.tone;
    job.im = job.window;
    pitchshift::ifft_bitrev(n, job.re.data(), job.im.data());
    benchmark::DoNotOptimize(job.re.data());
  }
}
BENCHMARK(ifft_inverse)->Arg(512)->Arg(2048);

// Stops after the correlation and makes no estimate. For a like comparison, take the time of
// estimator_alone off that of job_a_correlation_and_estimate first.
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
  // AVX2 registers are 32 bytes wide, hence the alignment. Being static, the two tables stay off
  // the stack and are reused when the library calls the function again.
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
  // The correlation is formed once, ahead of the loop, so that only the estimator is timed, on a
  // real peak and not on zeros.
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

// The two routines that return a value, called one sample at a time: the
// cost of a call on its own.
void approx_magnitude_calls(benchmark::State& state) {
  // tone and window merely serve as 512 pairs of arguments. The results are summed and the sum is
  // handed to DoNotOptimize, so the calls cannot be dropped as unused. The reported time covers
  // 512 calls and the additions; divide it by 512 for one call.
  pitch_job job(512);
  for (auto _ : state) {
    float sum = 0.0f;
    for (int i = 0; i < 512; ++i) sum += pitchshift::approx_magnitude(job.tone[i], job.window[i]);
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(approx_magnitude_calls);

void fir_step_calls(benchmark::State& state) {
  pitch_job job(512);
  // A filter of band_taps taps needs the band_taps - 1 samples before the current one: 20 values
  // for 21 taps. The line is not cleared between iterations, so only the first one starts from
  // silence. As above, the reported time covers 512 calls.
  std::array<float, pitchshift::band_taps - 1> delay_line{};
  const float* taps = pitchshift::filter_bank[3].taps.data();
  for (auto _ : state) {
    float sum = 0.0f;
    for (int i = 0; i < 512; ++i) {
      sum += pitchshift::fir_step(job.tone[i], taps, pitchshift::band_taps, delay_line.data());
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(fir_step_calls);

void job_b_shift_pass(benchmark::State& state) {
  // Static storage keeps the buffers off the stack and lets repeated calls by the library reuse
  // them. The window is filled before the loop because run_pass is handed nothing but the shift
  // and these buffers.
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
  shift_bench::synthesise_test_tone(40, buffers.tone[0]);
  for (auto _ : state) {
    // 0.0125 is the shift as a fraction of the sample rate: 100 Hz / 8000 Hz. The input is the
    // tone of period 40 alone, so this is the cost of one tone, without correlation or histogram.
    pitchshift::shift_frequency(0, 0.0125f, shift_bench::tone_length, buffers.tone[0],
                                buffers.shifted[0]);
    benchmark::DoNotOptimize(buffers.shifted[0]);
  }
}
BENCHMARK(shifter_one_tone);

// The band filter's block kernel against its definition, one fir_step per
// sample, on one test tone.
template <void (*Kernel)(const float*, float*, int, const float*, float*)>
void fir_kernel(benchmark::State& state) {
  // Kernel is a template argument, so both variants run through the same loop and differ only in
  // the function called.
  static shift_bench::pass_buffers buffers;
  shift_bench::synthesise_test_tone(40, buffers.tone[0]);
  const float* taps = pitchshift::filter_bank[3].taps.data();
  for (auto _ : state) {
    // Starts from zeros in each iteration, so both kernels filter the same signal from the same
    // state however many iterations the library picks.
    float delay_line[pitchshift::band_taps - 1] = {};
    Kernel(taps, delay_line, shift_bench::tone_length, buffers.tone[0], buffers.shifted[0]);
    benchmark::DoNotOptimize(buffers.shifted[0]);
  }
}
BENCHMARK(fir_kernel<pitchshift::fir_block_reference>)->Name("fir_kernel/reference");
BENCHMARK(fir_kernel<pitchshift::fir_block>)->Name("fir_kernel/fast");

// Feeds the raw test tone to the transformer, without the band filter that precedes it in the
// shifter. The kernel benchmarks below use the filtered tone instead.
void hilbert_one_tone(benchmark::State& state) {
  static shift_bench::pass_buffers buffers;
  shift_bench::synthesise_test_tone(40, buffers.tone[0]);
  for (auto _ : state) {
    pitchshift::hilbert_filter(0, shift_bench::tone_length, buffers.tone[0], buffers.shifted[0]);
    benchmark::DoNotOptimize(buffers.shifted[0]);
  }
}
BENCHMARK(hilbert_one_tone);

// The shifter's kernels against their definitions, on what a pass feeds
// them: the band-filtered test tone of period 40, shifted by 100 Hz.
struct shifter_kernel_inputs {
  static constexpr int count = shift_bench::tone_length;
  static constexpr float shift = 0.0125f;
  // hilbert_span zeros followed by count samples. The zeros stand for the silence before the tone,
  // so that the first outputs have earlier samples to read; a vector of only count samples would
  // be too short for the kernels.
  std::vector<float> history = std::vector<float>(pitchshift::hilbert_span + count, 0.0f);
  std::vector<float> out = std::vector<float>(count);
  float step_cos = 0.0f, step_sin = 0.0f;
  shifter_kernel_inputs() {
    std::vector<float> tone(count), band(count);
    shift_bench::synthesise_test_tone(40, tone.data());
    pitchshift::band_limiter(shift).process(tone, band);
    // Only the part behind the leading zeros is filled, so band[0] lands at index hilbert_span.
    std::copy(band.begin(), band.end(), history.begin() + pitchshift::hilbert_span);
    // The shifter's phase step for this shift.
    const double angle = pitchshift::arg(pitchshift::ext(pitchshift::pi) * pitchshift::ext(2.0) *
                                         pitchshift::ext(shift));
    // For a shift of 0.0125 the angle is 2 pi * 0.0125 = 0.07854 rad, or 4.5 degrees a sample,
    // which gives a cosine of about 0.99692 and a sine of about 0.07846. One turn takes 80
    // samples.
    step_cos = pitchshift::store(std::cos(angle));
    step_sin = pitchshift::store(std::sin(angle));
  }
};

template <void (*Kernel)(const float*, const float*, int, float*)>
void hilbert_kernel(benchmark::State& state) {
  // Built on the first call and kept, so the tone is not synthesised and filtered again when the
  // library repeats the function. The kernel takes the history as const and writes to out, so the
  // iterations see the same input.
  static shifter_kernel_inputs in;
  for (auto _ : state) {
    Kernel(pitchshift::hilbert_taps.data(), in.history.data(), in.count, in.out.data());
    benchmark::DoNotOptimize(in.out.data());
  }
}
BENCHMARK(hilbert_kernel<pitchshift::hilbert_outputs_reference>)->Name("hilbert_kernel/reference");
BENCHMARK(hilbert_kernel<pitchshift::hilbert_outputs>)->Name("hilbert_kernel/fast");

// The same on samples of 16-bit audio (the band-filtered tone quantised to
// multiples of 2^-15), where the double evaluation is exact.
template <void (*Kernel)(const float*, const float*, int, float*)>
void hilbert_kernel_16_bit(benchmark::State& state) {
  static shifter_kernel_inputs in;
  std::vector<float> history = in.history;
  // Scaling by 32768 is exact in float, so only nearbyint changes the value: 0.3 becomes 9830.4,
  // then 9830, then 0.299988. The leading zeros stay zero. This happens before the loop and is not
  // timed.
  for (float& x : history) x = std::nearbyint(x * 32768.0f) / 32768.0f;
  for (auto _ : state) {
    Kernel(pitchshift::hilbert_taps.data(), history.data(), in.count, in.out.data());
    benchmark::DoNotOptimize(in.out.data());
  }
}
BENCHMARK(hilbert_kernel_16_bit<pitchshift::hilbert_outputs_reference>)
    ->Name("hilbert_kernel_16_bit/reference");
BENCHMARK(hilbert_kernel_16_bit<pitchshift::hilbert_outputs>)->Name("hilbert_kernel_16_bit/fast");

// 1000 samples of 1 or 8 phasors, from (1, 0).
template <void (*Kernel)(int, const float*, const float*, float*, float*, int, float*, float*)>
void phasor_kernel(benchmark::State& state) {
  static shifter_kernel_inputs in;
  const auto lanes = static_cast<int>(state.range(0));
  // The lanes share one step, so eight of them repeat the same rotation; the work is what matters
  // here.
  std::vector<float> step_cos(lanes, in.step_cos), step_sin(lanes, in.step_sin);
  // Room for count values of 8 lanes, also when only one runs. With 8 lanes an iteration yields
  // 8000 phasors against 1000, so compare times per phasor and not per iteration.
  std::vector<float> table_cos(in.count * 8), table_sin(in.count * 8);
  for (auto _ : state) {
    // The kernel takes c and s as writable state, so they are set back to (1, 0) for each
    // iteration; otherwise a run would go on from where the last one ended. Creating these small
    // vectors is part of the measured time.
    std::vector<float> c(lanes, 1.0f), s(lanes, 0.0f);
    Kernel(lanes, step_cos.data(), step_sin.data(), c.data(), s.data(), in.count, table_cos.data(),
           table_sin.data());
    benchmark::DoNotOptimize(table_cos.data());
  }
}
BENCHMARK(phasor_kernel<pitchshift::phasor_lanes_reference>)
    ->Name("phasor_kernel/reference")
    ->Arg(1)
    ->Arg(8);
BENCHMARK(phasor_kernel<pitchshift::phasor_lanes>)->Name("phasor_kernel/fast")->Arg(1)->Arg(8);

// The eight tones of a pass through eight shifters, one after another or
// side by side.
template <bool Together>
void shifter_eight_tones(benchmark::State& state) {
  static shift_bench::pass_buffers buffers;
  // process_together takes arrays of pointers, one entry per tone. They point into the static
  // buffers and are set once, before the timing.
  std::array<const float*, shift_bench::tone_count> tones{};
  std::array<float*, shift_bench::tone_count> shifted{};
  for (int i = 0; i < shift_bench::tone_count; ++i) {
    shift_bench::synthesise_test_tone(shift_bench::tone_period(i), buffers.tone[i]);
    tones[i] = buffers.tone[i];
    shifted[i] = buffers.shifted[i];
  }
  for (auto _ : state) {
    // New shifters are made and reset inside the loop, so an iteration starts without state from
    // the one before. Both variants pay for this equally.
    std::array<pitchshift::frequency_shifter, shift_bench::tone_count> shifters;
    for (auto& s : shifters) s.reset(0.0125f);
    // Together is a constant of the instantiation. Both branches do the same eight shifts into the
    // same buffers, so the difference between the two results comes from how the tones are
    // processed.
    if (Together) {
      pitchshift::frequency_shifter::process_together(shifters, tones, shifted,
                                                      shift_bench::tone_length);
    } else {
      for (int i = 0; i < shift_bench::tone_count; ++i) {
        shifters[i].process({tones[i], shift_bench::tone_length},
                            {shifted[i], shift_bench::tone_length});
      }
    }
    benchmark::DoNotOptimize(buffers.shifted);
  }
}
BENCHMARK(shifter_eight_tones<false>)->Name("shifter_eight_tones/one_after_another");
BENCHMARK(shifter_eight_tones<true>)->Name("shifter_eight_tones/side_by_side");

void histogram_pass(benchmark::State& state) {
  static float hist[shift_bench::histogram_bins];
  for (auto _ : state) {
    // Cleared inside the loop because hist_add accumulates: without it the weights of earlier
    // iterations would pile up while the threshold below stays fixed.
    for (float& b : hist) b = 0.0f;
    for (int i = 0; i < shift_bench::tone_count; ++i) {
      // The spacing falls from 200 by 10 for each tone, down to 130 for the eighth, while the
      // position 800.5 and the weight 1 stay the same. The tones therefore agree on bin 800.
      pitchshift::hist_add(shift_bench::histogram_bins, hist, 200.0f - 10.0f * i, 800.5f, 1.0f);
    }
    std::int16_t width;
    float centre;
    // 6.4 is 80 per cent of the total weight of 8 tones at 1.0 each; it has to change with the
    // weights or the number of tones.
    pitchshift::hist_peak(shift_bench::histogram_bins, hist, 6.4f, &width, &centre);
    benchmark::DoNotOptimize(centre);
  }
}
BENCHMARK(histogram_pass);

}  // namespace
