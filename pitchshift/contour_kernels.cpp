/*
 * Wraps the shared kernel bodies as plain functions, giving the tracker's function pointers a
 * portable form.
 */
#include <pitchshift/detail/contour_kernels.h>

#include <pitchshift/detail/contour_kernel_body.h>

namespace pitchshift {

// Works in place; re and im must already be in bit-reversed order.
void contour_stages_portable(double* re, double* im, std::size_t size, const double* stage_re,
                             const double* stage_im, std::size_t keep) {
  contour_stages_body(re, im, size, stage_re, stage_im, keep);
}

// h points at taps contiguous samples, oldest first.
double contour_filter_portable(const double* filter, const double* h, std::size_t taps) {
  return contour_filter_body(filter, h, taps);
}

}  // namespace pitchshift
