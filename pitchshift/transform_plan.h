// A transform size with its twiddles formed once, for callers that
// transform many blocks of one size: a tracker, a tool, a binding.
//
// The per-call functions (transforms.h, spectral_correlation.h) form each
// stage's twiddle chain anew in every call, as their definition does. A
// plan forms the same chains once, by the same recurrence, and keeps them
// on the heap; every function that takes a plan gives, bit for bit, what
// its per-call form gives. A plan is immutable once built: one plan may
// serve any number of threads at once, each on its own buffers. Like every
// entry of the library, these run in the default floating-point state
// whatever the caller set, and give the caller's state back.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <pitchshift/pitch_estimator.h>

namespace pitchshift {

class transform_plan {
 public:
  // n: a power of two from 2 to 16384; std::invalid_argument otherwise.
  explicit transform_plan(int n);

  int size() const { return n_; }

 private:
  friend struct transform_plan_access;

  int n_;
  // The chains of every stage, forward then inverse, each as n real parts
  // followed by n imaginary parts (group j of half span h at index h + j);
  // empty where the kernels in use form no chains of this size.
  std::vector<double> chains_;
};

// The transforms of transforms.h on the plan's size. re and im hold at
// least plan.size() entries (std::invalid_argument otherwise, with nothing
// written); entries from plan.size() on are not touched.
void fft(const transform_plan& plan, std::span<float> re, std::span<float> im);
void ifft_bitrev(const transform_plan& plan, std::span<float> re, std::span<float> im);

// spectral_correlation (spectral_correlation.h) on the plan's size: x and w
// hold at least plan.size() values, re and im at least plan.size() entries
// (std::invalid_argument otherwise, with nothing written). x may be re.
void spectral_correlation(const transform_plan& plan, std::span<const float> x,
                          std::span<const float> w, std::span<float> re, std::span<float> im);

// spectral_correlation_together (spectral_correlation.h) with the plan's
// chains: one pointer per block in x, re and im, each block as above.
void spectral_correlation_together(const transform_plan& plan, std::span<const float* const> x,
                                   std::span<const float> w, std::span<float* const> re,
                                   std::span<float* const> im);

// One block analysed: spectral_correlation of x and w into re and im, then
// estimate_pitch on them at sample_rate (Hz, positive); the results are
// those of the two calls. Arguments as for spectral_correlation above,
// except that re and im hold at least max(plan.size(), 6) entries: the
// estimator may read six. Afterwards re and im hold the sequence at every
// entry the estimator reads (the leading ones, up to the lag after its
// band); the later entries may be left with intermediate values, since
// the kernels may skip what the estimator never reads. For the whole
// sequence, call spectral_correlation.
pitch_estimate pitch_of_block(const transform_plan& plan, std::span<const float> x,
                              std::span<const float> w, float sample_rate, std::span<float> re,
                              std::span<float> im);

}  // namespace pitchshift
