// Job A with FFTW 3 float: r2c, magnitudes, c2c inverse, peak search.
#include <benchmark/benchmark.h>

#include "fftw_correlation.h"
#include "peer_common.h"

namespace {

void peer_job_a_fftw(benchmark::State& state) {
  const peers::pitch_block block(static_cast<int>(state.range(0)));
  // The constructor makes both plans, which keeps planning out of the timed loop. analyse refills
  // its block from the unchanged tone, so an iteration does not depend on the one before it.
  peers::fftw_correlation correlation(block.n);
  peers::require_pitch_tone(
      "FFTW", block.n,
      correlation.analyse(block.tone.data(), block.window.data(), peers::pitch_rate_hz));
  for (auto _ : state) {
    const peers::pitch_estimate e =
        correlation.analyse(block.tone.data(), block.window.data(), peers::pitch_rate_hz);
    benchmark::DoNotOptimize(e);
  }
}
BENCHMARK(peer_job_a_fftw)->Arg(512)->Arg(2048);

}  // namespace
