// Internal to the library (not installed): the block kernels of the Hilbert
// transformer and of the frequency shifter's phasor and mixer.
//
// Each kernel has a reference form, the plain extended-precision code that
// defines its result, and a dispatcher that runs the AVX2 form where the CPU
// has it (shifter_kernels_avx2.cpp shows why its bits are the reference's).
#pragma once

#include <bit>
#include <cstdint>

#include <pitchshift/config.h>

namespace pitchshift {

// ---- Hilbert transformer -------------------------------------------------

// The NaN of every NaN output: positive, quiet, no payload (0x7FC00000).
inline constexpr float hilbert_nan = std::bit_cast<float>(std::uint32_t{0x7FC00000});

// One output from a window of 31 inputs, window[15] the centre: the sum over
// the 8 tap pairs, innermost first, of taps[7 - k] times the difference of
// the pair, each step formed in the extended format and rounded to float.
// A NaN output is always hilbert_nan (see shifter_kernels.cpp).
float hilbert_output_reference(const float* taps, const float* window);

// count outputs; output i reads history[i .. i + 30], so history holds the
// 30 earlier inputs followed by the count new ones.
void hilbert_outputs_reference(const float* taps, const float* history, int count, float* out);
void hilbert_outputs(const float* taps, const float* history, int count, float* out);

// ---- Phasor ----------------------------------------------------------------

// Phasor chains of several signals side by side, in lanes. Lane j turns its
// phasor (osc_cos[j], osc_sin[j]) by (step_cos[j], step_sin[j]) once per
// sample; row n of the tables (lane j at n * phasor_stride(lanes) + j) gets
// the phasor that sample n sees, and the state ends as the phasor of sample
// count. One step:
//   cos' = step_cos cos - step_sin sin,  sin' = step_cos sin + step_sin cos,
// each formed in the extended format and rounded to float.
constexpr int phasor_stride(int lanes) { return (lanes + 3) / 4 * 4; }
inline constexpr int phasor_max_lanes = 8;

void phasor_lanes_reference(int lanes, const float* step_cos, const float* step_sin, float* osc_cos,
                            float* osc_sin, int count, float* cos_table, float* sin_table);
void phasor_lanes(int lanes, const float* step_cos, const float* step_sin, float* osc_cos,
                  float* osc_sin, int count, float* cos_table, float* sin_table);

// ---- Mixer -----------------------------------------------------------------

// inphase cos - quadrature sin, formed in the extended format and rounded
// once to float.
float mix_reference(float inphase, float quadrature, float cos, float sin);

// out[i] = mix_reference(inphase[i], quadrature[i], phase_cos[i * stride],
// phase_sin[i * stride]); out may be inphase or quadrature.
void mix_block_reference(const float* inphase, const float* quadrature, const float* phase_cos,
                         const float* phase_sin, int stride, int count, float* out);

// The mixer of several signals side by side, their phasors from the tables
// of phasor_lanes (stride = phasor_stride(lanes)): for each lane j,
// mix_block_reference(inphase[j], quadrature[j], cos_table + j,
// sin_table + j, stride, count, out[j]). out[j] may be inphase[j] or
// quadrature[j]. The reference form serves the portable and the AVX2
// levels (there the extended-format loop keeps pace with double lanes,
// which pay for gathering the strided phasor); the AVX-512 form turns
// eight rows of the tables into eight lanes' columns at a time.
void mix_lanes_reference(int lanes, int stride, const float* const* inphase,
                         const float* const* quadrature, const float* cos_table,
                         const float* sin_table, int count, float* const* out);
void mix_lanes(int lanes, int stride, const float* const* inphase, const float* const* quadrature,
               const float* cos_table, const float* sin_table, int count, float* const* out);

#if PITCHSHIFT_HAVE_AVX2_KERNELS
// The AVX2 forms; only where the CPU has AVX2.
void hilbert_outputs_avx2(const float* taps, const float* history, int count, float* out);
void phasor_lanes_avx2(int lanes, const float* step_cos, const float* step_sin, float* osc_cos,
                       float* osc_sin, int count, float* cos_table, float* sin_table);

// The Hilbert outputs that one vector level computes over a pass: output n
// reads history[n .. n + 30] (wide: the same in double); exact says that
// every step is exact in double there (no certification needed). Writes
// out[0 .. r - 1] for the r it returns (r <= count); the caller computes the
// rest by the reference.
using hilbert_lane_run = int (*)(const float* taps, const double* wide, const float* history,
                                 int count, bool exact, float* out);

// The phasor steps of one vector level over a block of up to eight lanes:
// step_cos, step_sin, cos and sin hold eight lanes, those beyond the
// signals' padded with a (1, 0) step of a (1, 0) phasor; cos and sin end as
// the phasors after count steps. Row n of the tables (lane l at n * stride +
// l) gets the phasor that sample n sees in each of the first `width` lanes
// (4 or 8: the lanes of the block up to the end of the row).
using phasor_block_run = void (*)(const float* step_cos, const float* step_sin, float* cos,
                                  float* sin, int width, int stride, int count, float* cos_table,
                                  float* sin_table);

// One step of the first `lanes` lanes by the reference, from (cos, sin).
void phasor_step_by_reference(int lanes, const float* step_cos, const float* step_sin,
                              const float* cos, const float* sin, float* next_cos, float* next_sin);
#endif

#if PITCHSHIFT_HAVE_AVX512_KERNELS
// The Hilbert outputs, the phasor and the mixer eight lanes at a time in
// AVX-512, in the frames of the AVX2 kernels; only where the CPU has AVX-512.
void hilbert_outputs_avx512(const float* taps, const float* history, int count, float* out);
void phasor_lanes_avx512(int lanes, const float* step_cos, const float* step_sin, float* osc_cos,
                         float* osc_sin, int count, float* cos_table, float* sin_table);
void phasor_block_avx512(const float* step_cos, const float* step_sin, float* cos, float* sin,
                         int width, int stride, int count, float* cos_table, float* sin_table);
void mix_lanes_avx512(int lanes, int stride, const float* const* inphase,
                      const float* const* quadrature, const float* cos_table,
                      const float* sin_table, int count, float* const* out);
int hilbert_lanes_avx512(const float* taps, const double* wide, const float* history, int count,
                         bool exact, float* out);
#endif

}  // namespace pitchshift
