// Internal to the library (not installed): the band filter's block kernels.
//
// A block of band-filter outputs, each exactly what fir_step computes.
//
// fir_step's sum runs over 21 products in a fixed order, each step rounded
// to float, so one output is a serial chain; but the outputs of a block are
// independent of one another. The fast kernel evaluates four outputs side by
// side in double lanes (fir_block_avx2.cpp shows why double gives the
// extended result) and recomputes in the extended format any output whose
// chain met a value that double cannot settle.
#pragma once

#include <pitchshift/config.h>

namespace pitchshift {

// taps: 21 coefficients; state: the 20 preceding inputs, oldest first,
// advanced past the block. in and out may be the same buffer.
void fir_block(const float* taps, float* state, int count, const float* in, float* out);

// fir_step without the entry's floating-point environment guard.
float fir_step_reference(float x, const float* taps, int ntaps, float* state);

// The definition: one fir_step per sample.
void fir_block_reference(const float* taps, float* state, int count, const float* in, float* out);

// One output by the same sum, in the same order, as fir_step, from a window
// of 21 inputs: window[0 .. 19] the earlier ones, window[20] the new one.
float fir_output_reference(const float* taps, const float* window);

// The AVX2 kernel's precondition: every tap zero or of magnitude 2^-10 .. 1
// (true of every record of filter_bank). fir_block_avx2 checks it and runs
// the reference for other taps.
bool taps_suit_avx2_kernel(const float* taps);

#if PITCHSHIFT_HAVE_AVX2_KERNELS
// Four outputs at a time in AVX2 double lanes; only where the CPU has AVX2.
void fir_block_avx2(const float* taps, float* state, int count, const float* in, float* out);

// The outputs that one vector level computes over a pass of the scratch
// stream: stream[n .. n + 20] (the same widened to double in wide) are the
// inputs of output n; writes out[0 .. r - 1] for the r it returns (r <= count;
// the caller computes the rest by the reference). taps_wide holds the taps
// in double.
using fir_lane_run = int (*)(const double* taps_wide, const float* taps, const float* stream,
                             const double* wide, int count, float* out);
#endif

#if PITCHSHIFT_HAVE_AVX512_KERNELS
// Eight outputs at a time in AVX-512 double lanes, in the frame of the AVX2
// kernel; only where the CPU has AVX-512.
void fir_block_avx512(const float* taps, float* state, int count, const float* in, float* out);
int fir_lanes_avx512(const double* taps_wide, const float* taps, const float* stream,
                     const double* wide, int count, float* out);
#endif

}  // namespace pitchshift
