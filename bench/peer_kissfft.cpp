// Job A with KissFFT (float): real forward transform (kiss_fftr),
// magnitudes, complex inverse transform (kiss_fft), peak search.
#include <benchmark/benchmark.h>
#include <kiss_fft.h>
#include <kiss_fftr.h>

#include <cstdlib>
#include <vector>

#include "peer_common.h"

namespace {

class kissfft_correlation {
 public:
  // Null buffers make KissFFT allocate the configurations itself; the second argument picks
  // forward (0) or inverse (1), and kiss_fftr needs an even n. spectrum_ has n bins zeroed here
  // because the forward transform writes only the lower half.
  explicit kissfft_correlation(int n)
      : n_(n),
        block_(static_cast<std::size_t>(n)),
        spectrum_(static_cast<std::size_t>(n), kiss_fft_cpx{0.0f, 0.0f}),
        sequence_(static_cast<std::size_t>(n)),
        forward_(kiss_fftr_alloc(n, 0, nullptr, nullptr)),
        inverse_(kiss_fft_alloc(n, 1, nullptr, nullptr)) {}
  ~kissfft_correlation() {
    kiss_fft_free(inverse_);
    kiss_fftr_free(forward_);
  }
  kissfft_correlation(const kissfft_correlation&) = delete;
  kissfft_correlation& operator=(const kissfft_correlation&) = delete;

  // Works in the member arrays, so one object serves one call at a time. Real magnitudes with
  // empty negative frequencies make the inverse transform an analytic sequence, whose power peaks
  // again at the period of the tone.
  peers::pitch_estimate analyse(const float* x, const float* w, float sample_rate) {
    for (int i = 0; i < n_; ++i) block_[i] = x[i] * w[i];
    // Fills bins 0 .. n/2; the negative frequencies stay zero.
    kiss_fftr(forward_, block_.data(), spectrum_.data());
    spectrum_[0] = {0.0f, 0.0f};
    for (int k = 1; k < n_ / 2; ++k) {
      spectrum_[k] = {peers::max_plus_min(spectrum_[k].r, spectrum_[k].i), 0.0f};
    }
    spectrum_[n_ / 2] = {0.0f, 0.0f};
    kiss_fft(inverse_, spectrum_.data(), sequence_.data());
    // The estimator reads interleaved floats, which fits because kiss_fft_cpx is the pair r, i.
    // KissFFT does not divide by n, so peak_power is n squared times that of a normalised inverse;
    // pitch and mistuning are unaffected.
    return peers::estimate_from_sequence(&sequence_[0].r, n_, sample_rate);
  }

 private:
  int n_;
  std::vector<float> block_;
  std::vector<kiss_fft_cpx> spectrum_;
  std::vector<kiss_fft_cpx> sequence_;
  kiss_fftr_cfg forward_;
  kiss_fft_cfg inverse_;
};

void peer_job_a_kissfft(benchmark::State& state) {
  const peers::pitch_block block(static_cast<int>(state.range(0)));
  kissfft_correlation correlation(block.n);
  peers::require_pitch_tone(
      "KissFFT", block.n,
      correlation.analyse(block.tone.data(), block.window.data(), peers::pitch_rate_hz));
  for (auto _ : state) {
    const peers::pitch_estimate e =
        correlation.analyse(block.tone.data(), block.window.data(), peers::pitch_rate_hz);
    benchmark::DoNotOptimize(e);
  }
}
BENCHMARK(peer_job_a_kissfft)->Arg(512)->Arg(2048);

}  // namespace
