// Job B with liquid-dsp, FFTW for the correlations: per tone, the 21-tap
// band filter (firfilt_rrrf, with our filter bank's taps for the shift), a
// Hilbert transformer (firhilbf, semi-length 8: the same 8 pairs of non-zero
// taps at odd distances 1 .. 15 from the centre as ours), the mix with a
// numerically controlled oscillator (nco_crcf, table-based LIQUID_NCO) whose
// real part is the single-sideband shift, then one job-A correlation of 512
// samples with FFTW and the estimate; after the 8 tones, the histogram.
#include <benchmark/benchmark.h>

#include <array>
#include <complex>
#include <memory>
// liquid.h picks std::complex for its complex type once <complex> is in.
#include <liquid/liquid.h>

#include <pitchshift/band_filter.h>

#include "fftw_correlation.h"
#include "peer_common.h"

namespace {

class liquid_shift_pass {
 public:
  explicit liquid_shift_pass(float shift_hz)
      : window_(peers::shift_window()), correlation_(peers::shift_block) {
    const float shift = shift_hz / peers::shift_rate_hz;
    std::array<float, pitchshift::band_taps> taps =
        pitchshift::filter_bank[pitchshift::record_for_shift(shift)].taps;
    band_ = firfilt_rrrf_create(taps.data(), pitchshift::band_taps);
    hilbert_ = firhilbf_create(8, 60.0f);
    oscillator_ = nco_crcf_create(LIQUID_NCO);
    nco_crcf_set_frequency(oscillator_, 2.0f * 3.14159265f * shift);
  }
  ~liquid_shift_pass() {
    nco_crcf_destroy(oscillator_);
    firhilbf_destroy(hilbert_);
    firfilt_rrrf_destroy(band_);
  }
  liquid_shift_pass(const liquid_shift_pass&) = delete;
  liquid_shift_pass& operator=(const liquid_shift_pass&) = delete;

  peers::shift_pass_result run() {
    peers::shift_pass_result result{};
    histogram_.clear();
    for (int i = 0; i < peers::shift_tones; ++i) {
      peers::sawtooth(peers::shift_tone_period(i), tone_.data());
      shift_tone();
      result.tones[i] = correlation_.analyse(shifted_.data() + peers::shift_first_analysed,
                                             window_.data(), peers::shift_rate_hz);
      histogram_.add(result.tones[i]);
    }
    result.estimated_shift_hz = histogram_.estimated_shift_hz();
    return result;
  }

 private:
  // Every tone is a new signal: filters and oscillator start afresh.
  void shift_tone() {
    firfilt_rrrf_reset(band_);
    firhilbf_reset(hilbert_);
    nco_crcf_set_phase(oscillator_, 0.0f);
    firfilt_rrrf_execute_block(band_, tone_.data(), peers::shift_tone_length, band_limited_.data());
    for (int i = 0; i < peers::shift_tone_length; ++i) {
      firhilbf_r2c_execute(hilbert_, band_limited_[i], &analytic_[i]);
    }
    nco_crcf_mix_block_up(oscillator_, analytic_.data(), analytic_.data(),
                          peers::shift_tone_length);
    for (int i = 0; i < peers::shift_tone_length; ++i) shifted_[i] = analytic_[i].real();
  }

  std::array<float, peers::shift_block> window_;
  peers::fftw_correlation correlation_;
  peers::shift_histogram histogram_;
  firfilt_rrrf band_;
  firhilbf hilbert_;
  nco_crcf oscillator_;
  std::array<float, peers::shift_tone_length> tone_{};
  std::array<float, peers::shift_tone_length> band_limited_{};
  std::array<std::complex<float>, peers::shift_tone_length> analytic_{};
  std::array<float, peers::shift_tone_length> shifted_{};
};

void peer_job_b_liquid_fftw(benchmark::State& state) {
  auto pass = std::make_unique<liquid_shift_pass>(peers::shift_hz);
  peers::require_shifted_tones("liquid-dsp + FFTW", pass->run());
  for (auto _ : state) {
    const peers::shift_pass_result r = pass->run();
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(peer_job_b_liquid_fftw)->Unit(benchmark::kMicrosecond);

}  // namespace
