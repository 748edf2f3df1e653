// Internal: the body of the contour tracker's butterflies, included by
// contour_kernels.cpp and contour_kernels_avx2.cpp, each compiling its own
// copy (internal linkage, so the linker never mixes them). It uses nothing
// of the standard library, for the same reason.
#pragma once

#include <pitchshift/contour_kernels.h>

namespace pitchshift {
namespace {

// One block of a stage: butterflies j < both in full, and for both <= j <
// upper only their outputs in the first half (a), the second half's being
// never read. The loops are element-wise double arithmetic, so their vector
// forms give the same bits.
inline void contour_butterflies(double* re, double* im, const double* __restrict wr,
                                const double* __restrict wi, std::size_t both, std::size_t upper,
                                std::size_t half) {
  double* __restrict ar = re;
  double* __restrict ai = im;
  double* __restrict br = re + half;
  double* __restrict bi = im + half;
  for (std::size_t j = 0; j < both; ++j) {
    const double vr = br[j] * wr[j] - bi[j] * wi[j];
    const double vi = br[j] * wi[j] + bi[j] * wr[j];
    br[j] = ar[j] - vr;
    bi[j] = ai[j] - vi;
    ar[j] += vr;
    ai[j] += vi;
  }
  for (std::size_t j = both; j < upper; ++j) {
    const double vr = br[j] * wr[j] - bi[j] * wi[j];
    const double vi = br[j] * wi[j] + bi[j] * wr[j];
    ar[j] += vr;
    ai[j] += vi;
  }
}

// The first stage (span 2, twiddle w) over the whole sequence at once.
inline void contour_first_stage(double* __restrict re, double* __restrict im, std::size_t size,
                                double wr, double wi) {
  for (std::size_t a = 0; a < size; a += 2) {
    const std::size_t b = a + 1;
    const double vr = re[b] * wr - im[b] * wi;
    const double vi = re[b] * wi + im[b] * wr;
    re[b] = re[a] - vr;
    im[b] = im[a] - vi;
    re[a] += vr;
    im[a] += vi;
  }
}

// The second stage (span 4, twiddles w[0] and w[1]) over the whole sequence.
inline void contour_second_stage(double* __restrict re, double* __restrict im, std::size_t size,
                                 const double* __restrict wr, const double* __restrict wi) {
  for (std::size_t start = 0; start < size; start += 4) {
    for (std::size_t j = 0; j < 2; ++j) {
      const std::size_t a = start + j;
      const std::size_t b = a + 2;
      const double vr = re[b] * wr[j] - im[b] * wi[j];
      const double vi = re[b] * wi[j] + im[b] * wr[j];
      re[b] = re[a] - vr;
      im[b] = im[a] - vi;
      re[a] += vr;
      im[a] += vi;
    }
  }
}

// Four running sums side by side (GCC's and Clang's vector extension:
// element-wise operations, each the double operation of one sum).
using contour_lanes = double __attribute__((vector_size(4 * sizeof(double))));

// The decimation filter at one output: sum t of filter[t] h[t], taken as
// four sums of every fourth product (a0 .. a3, a0 also taking the products
// after the last whole four), then (a0 + a1) + (a2 + a3).
inline double contour_filter_body(const double* filter, const float* h, std::size_t taps) {
  contour_lanes sum = {0.0, 0.0, 0.0, 0.0};
  std::size_t t = 0;
  for (; t + 4 <= taps; t += 4) {
    contour_lanes f;
    __builtin_memcpy(&f, filter + t, sizeof f);
    const contour_lanes x = {static_cast<double>(h[t]), static_cast<double>(h[t + 1]),
                             static_cast<double>(h[t + 2]), static_cast<double>(h[t + 3])};
    sum += f * x;
  }
  double a0 = sum[0];
  for (; t < taps; ++t) a0 += filter[t] * static_cast<double>(h[t]);
  return (a0 + sum[1]) + (sum[2] + sum[3]);
}

// Output entry i after the stage of span len is read by a later stage only
// when i mod len < keep: so each stage forms only those.
inline void contour_stages_body(double* re, double* im, std::size_t size, const double* stage_re,
                                const double* stage_im, std::size_t keep) {
  std::size_t len = 2;
  if (keep >= 2 && size >= 2) {
    contour_first_stage(re, im, size, stage_re[1], stage_im[1]);
    len = 4;
    if (keep >= 4 && size >= 4) {
      contour_second_stage(re, im, size, stage_re + 2, stage_im + 2);
      len = 8;
    }
  }
  for (; len <= size; len <<= 1) {
    const std::size_t half = len / 2;
    const std::size_t both = keep >= len ? half : (keep > half ? keep - half : 0);
    const std::size_t upper = half < keep ? half : keep;
    for (std::size_t start = 0; start < size; start += len) {
      contour_butterflies(re + start, im + start, stage_re + half, stage_im + half, both, upper,
                          half);
    }
  }
}

}  // namespace
}  // namespace pitchshift
