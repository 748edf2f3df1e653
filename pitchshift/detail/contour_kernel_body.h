// Internal: the body of the contour tracker's butterflies, included by
// contour_kernels.cpp and contour_kernels_avx2.cpp, each compiling its own
// copy (internal linkage, so the linker never mixes them). It uses nothing
// of the standard library, for the same reason.
#pragma once

#include <pitchshift/detail/contour_kernels.h>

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

// The first two stages (spans 2 and 4) together, one group of four entries
// at a time: element by element the operations of contour_first_stage and
// then of the span-4 butterflies (twiddles w[2] and w[3]), with the group
// held in registers.
inline void contour_first_two_stages(double* __restrict re, double* __restrict im, std::size_t size,
                                     const double* __restrict wr, const double* __restrict wi) {
  const double w1r = wr[1], w1i = wi[1];
  const double w2r = wr[2], w2i = wi[2], w3r = wr[3], w3i = wi[3];
  for (std::size_t g = 0; g < size; g += 4) {
    const double r0 = re[g], i0 = im[g], r1 = re[g + 1], i1 = im[g + 1];
    const double r2 = re[g + 2], i2 = im[g + 2], r3 = re[g + 3], i3 = im[g + 3];
    const double ur = r1 * w1r - i1 * w1i;
    const double ui = r1 * w1i + i1 * w1r;
    const double b1r = r0 - ur, b1i = i0 - ui;
    const double b0r = r0 + ur, b0i = i0 + ui;
    const double vr = r3 * w1r - i3 * w1i;
    const double vi = r3 * w1i + i3 * w1r;
    const double b3r = r2 - vr, b3i = i2 - vi;
    const double b2r = r2 + vr, b2i = i2 + vi;
    const double xr = b2r * w2r - b2i * w2i;
    const double xi = b2r * w2i + b2i * w2r;
    re[g + 2] = b0r - xr;
    im[g + 2] = b0i - xi;
    re[g] = b0r + xr;
    im[g] = b0i + xi;
    const double yr = b3r * w3r - b3i * w3i;
    const double yi = b3r * w3i + b3i * w3r;
    re[g + 3] = b1r - yr;
    im[g + 3] = b1i - yi;
    re[g + 1] = b1r + yr;
    im[g + 1] = b1i + yi;
  }
}

// Four running sums side by side (GCC's and Clang's vector extension:
// element-wise operations, each the double operation of one sum).
using contour_lanes = double __attribute__((vector_size(4 * sizeof(double))));

// The decimation filter at one output: sum t of filter[t] h[t], taken as
// four sums of every fourth product (a0 .. a3, a0 also taking the products
// after the last whole four), then (a0 + a1) + (a2 + a3).
inline double contour_filter_body(const double* filter, const double* h, std::size_t taps) {
  contour_lanes sum = {0.0, 0.0, 0.0, 0.0};
  std::size_t t = 0;
  for (; t + 4 <= taps; t += 4) {
    contour_lanes f, x;
    __builtin_memcpy(&f, filter + t, sizeof f);
    __builtin_memcpy(&x, h + t, sizeof x);
    sum += f * x;
  }
  double a0 = sum[0];
  for (; t < taps; ++t) a0 += filter[t] * h[t];
  return (a0 + sum[1]) + (sum[2] + sum[3]);
}

// The stages of span len and 2 len on one block of 2 len entries, element
// by element the operations of the two stages run one after the other:
// the first stage's butterflies j and j + len (the block's two halves),
// then the second's j and j + len / 2 with their outputs.
inline void contour_two_stages(double* re, double* im, const double* stage_re,
                               const double* stage_im, std::size_t len) {
  const std::size_t half = len / 2;
  const double* __restrict w1r = stage_re + half;
  const double* __restrict w1i = stage_im + half;
  const double* __restrict w2r = stage_re + len;
  const double* __restrict w2i = stage_im + len;
  double* __restrict r0 = re;
  double* __restrict i0 = im;
  double* __restrict r1 = re + half;
  double* __restrict i1 = im + half;
  double* __restrict r2 = re + len;
  double* __restrict i2 = im + len;
  double* __restrict r3 = re + len + half;
  double* __restrict i3 = im + len + half;
  for (std::size_t j = 0; j < half; ++j) {
    // First stage: (0, 1) and (2, 3), twiddle w1[j].
    const double ur = r1[j] * w1r[j] - i1[j] * w1i[j];
    const double ui = r1[j] * w1i[j] + i1[j] * w1r[j];
    const double a1r = r0[j] - ur, a1i = i0[j] - ui;
    const double a0r = r0[j] + ur, a0i = i0[j] + ui;
    const double vr = r3[j] * w1r[j] - i3[j] * w1i[j];
    const double vi = r3[j] * w1i[j] + i3[j] * w1r[j];
    const double a3r = r2[j] - vr, a3i = i2[j] - vi;
    const double a2r = r2[j] + vr, a2i = i2[j] + vi;
    // Second stage: (0, 2) with w2[j], (1, 3) with w2[j + half].
    const double xr = a2r * w2r[j] - a2i * w2i[j];
    const double xi = a2r * w2i[j] + a2i * w2r[j];
    r2[j] = a0r - xr;
    i2[j] = a0i - xi;
    r0[j] = a0r + xr;
    i0[j] = a0i + xi;
    const double yr = a3r * w2r[j + half] - a3i * w2i[j + half];
    const double yi = a3r * w2i[j + half] + a3i * w2r[j + half];
    r3[j] = a1r - yr;
    i3[j] = a1i - yi;
    r1[j] = a1r + yr;
    i1[j] = a1i + yi;
  }
}

// Output entry i after the stage of span len is read by a later stage only
// when i mod len < keep: so each stage forms only those.
inline void contour_stages_body(double* re, double* im, std::size_t size, const double* stage_re,
                                const double* stage_im, std::size_t keep) {
  std::size_t len = 2;
  if (keep >= 4 && size >= 4) {
    contour_first_two_stages(re, im, size, stage_re, stage_im);
    len = 8;
  } else if (keep >= 2 && size >= 2) {
    contour_first_stage(re, im, size, stage_re[1], stage_im[1]);
    len = 4;
  }
  // Two whole stages at a time while later stages read all their outputs.
  for (; 2 * len <= size && keep >= 2 * len; len <<= 2) {
    for (std::size_t start = 0; start < size; start += 2 * len) {
      contour_two_stages(re + start, im + start, stage_re, stage_im, len);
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
