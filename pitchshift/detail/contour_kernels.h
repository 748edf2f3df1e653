// Internal to the library (not installed): the contour tracker's radix-2
// butterflies.
//
// The portable and the AVX2 form are one source (contour_kernel_body.h)
// compiled twice: each butterfly is the same double operations on the same
// operands in either, element by element, without contraction into fused
// multiply-adds, so both give the same bits.
#pragma once

#include <cstddef>

#include <pitchshift/config.h>

namespace pitchshift {

// Every stage of a radix-2 decimation-in-time transform of re/im[0 .. size)
// (size a power of two from 2 on), the input already in bit-reversed order.
// The twiddle of butterfly j in the stage of span len is
// (stage_re[len / 2 + j], stage_im[len / 2 + j]). Only the outputs
// [0 .. keep) are formed (keep <= size); the other entries are left with
// intermediate values.
using contour_stages_kernel = void (*)(double* re, double* im, std::size_t size,
                                       const double* stage_re, const double* stage_im,
                                       std::size_t keep);

// The decimation filter's output from the last taps samples h, oldest
// first: sum t of filter[t] h[t] in double, as four sums of every fourth
// product (the first also taking the products after the last whole four),
// then (a0 + a1) + (a2 + a3).
using contour_filter_kernel = double (*)(const double* filter, const double* h, std::size_t taps);

// The forms; the kernel table (kernel_table.h) holds the one in use (the
// AVX2 form also at the AVX-512 level).
void contour_stages_portable(double* re, double* im, std::size_t size, const double* stage_re,
                             const double* stage_im, std::size_t keep);
double contour_filter_portable(const double* filter, const double* h, std::size_t taps);
#if PITCHSHIFT_HAVE_AVX2_KERNELS
double contour_filter_avx2(const double* filter, const double* h, std::size_t taps);
void contour_stages_avx2(double* re, double* im, std::size_t size, const double* stage_re,
                         const double* stage_im, std::size_t keep);
#endif

}  // namespace pitchshift
