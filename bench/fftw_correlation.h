// The correlation of our job A with FFTW 3 in float: window, real forward
// transform (r2c), max-plus-min magnitudes of bins 1 .. n/2 - 1 with zero
// phase, complex inverse transform (c2c backward) to the analytic sequence,
// then the peak search. Plans are made with FFTW_PATIENT; FFTW keeps the
// wisdom, so only the first plan of a size in a run takes long.
#pragma once

#include <fftw3.h>

#include "peer_common.h"

namespace peers {

class fftw_correlation {
 public:
  explicit fftw_correlation(int n);
  ~fftw_correlation();
  fftw_correlation(const fftw_correlation&) = delete;
  fftw_correlation& operator=(const fftw_correlation&) = delete;

  // Correlation of x[0 .. n-1] windowed by w, and its estimate.
  pitch_estimate analyse(const float* x, const float* w, float sample_rate);

 private:
  int n_;
  float* block_;             // n windowed samples
  fftwf_complex* spectrum_;  // n bins: r2c fills 0 .. n/2, the rest stays 0
  fftwf_complex* sequence_;  // n entries of the correlation
  fftwf_plan forward_;
  fftwf_plan inverse_;
};

}  // namespace peers
