#include "fftw_correlation.h"

#include <algorithm>

namespace peers {

fftw_correlation::fftw_correlation(int n)
    : n_(n),
      block_(fftwf_alloc_real(static_cast<std::size_t>(n))),
      spectrum_(fftwf_alloc_complex(static_cast<std::size_t>(n))),
      sequence_(fftwf_alloc_complex(static_cast<std::size_t>(n))),
      forward_(fftwf_plan_dft_r2c_1d(n, block_, spectrum_, FFTW_PATIENT)),
      inverse_(fftwf_plan_dft_1d(n, spectrum_, sequence_, FFTW_BACKWARD,
                                 FFTW_PATIENT | FFTW_PRESERVE_INPUT)) {
  // Planning overwrites the arrays; the negative frequencies stay zero from
  // here on, since r2c writes only bins 0 .. n/2 and c2c keeps its input.
  std::fill_n(&spectrum_[0][0], 2 * n, 0.0f);
}

fftw_correlation::~fftw_correlation() {
  fftwf_destroy_plan(inverse_);
  fftwf_destroy_plan(forward_);
  fftwf_free(sequence_);
  fftwf_free(spectrum_);
  fftwf_free(block_);
}

pitch_estimate fftw_correlation::analyse(const float* x, const float* w, float sample_rate) {
  for (int i = 0; i < n_; ++i) block_[i] = x[i] * w[i];
  fftwf_execute(forward_);
  spectrum_[0][0] = spectrum_[0][1] = 0.0f;  // mean
  for (int k = 1; k < n_ / 2; ++k) {
    spectrum_[k][0] = max_plus_min(spectrum_[k][0], spectrum_[k][1]);
    spectrum_[k][1] = 0.0f;
  }
  spectrum_[n_ / 2][0] = spectrum_[n_ / 2][1] = 0.0f;  // Nyquist
  fftwf_execute(inverse_);
  return estimate_from_sequence(&sequence_[0][0], n_, sample_rate);
}

}  // namespace peers
