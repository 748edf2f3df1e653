// Compiled with AVX2 enabled; called only where the CPU has it. Nothing
// here instantiates inline or template code of the standard library: the
// linker may keep any one copy of such code for the whole program, and an
// AVX2 copy would then run on every CPU.
#include <immintrin.h>

#include <cstring>

#include <pitchshift/band_filter.h>
#include <pitchshift/detail/certified_lanes.h>
#include <pitchshift/detail/fir_block.h>

namespace pitchshift {
namespace {

constexpr int history = band_taps - 1;
constexpr int chunk = 1024;  // samples per pass over the scratch stream
constexpr int groups_at_once = 5;

// Why double lanes give the extended result here, step by step:
//  - t * x of two floats is exact in double (48 bits), and in the extended
//    format; the first step rounds that exact product once, to float.
//  - Each later step rounds p + y (p = t * x exact, y a float) to double,
//    then to float. That matches rounding to 64 bits then to float unless
//    the double sum lies exactly halfway between two floats and is not
//    exact (a halfway point is representable in both formats, and a value
//    near it may round onto it); an exact halfway sum rounds alike in both.
//  - A fused multiply-add rounds t * x + y once, to double. Since t * x is
//    exact, the separate product and sum round the same exact value once
//    too: fma(t, x, y) is bit for bit round(round(t * x) + y).
//  - The range of normal floats needs no test when every input is zero or
//    of magnitude 2^-60 .. 2^60: with taps of magnitude 2^-10 .. 1 (see
//    taps_suit_avx2_kernel), every product and every rounded sum is a
//    multiple of 2^-116, so a non-zero value never falls below the normal
//    floats, and no sum comes near the largest float. Other blocks take
//    the reference.
//  - Rounding a double s to float is then rounding its 53-bit significand
//    to 24 bits, done on the bit pattern, with its halfway test
//    (round_to_float_on_bits in certified_lanes.h); a halfway sum that is
//    inexact (the two-sum test there) takes the reference.
constexpr float smallest_input = 0x1p-60f;
constexpr float largest_input = 0x1p60f;

// The argument above also takes the SSE unit's default mode
// (lanes_in_default_mode in certified_lanes.h); in any other the reference
// runs.

bool any_lane(__m256i lanes) { return _mm256_testz_si256(lanes, lanes) == 0; }

// s = t * x + y, rounded to float and held in double (see above); lanes
// where that differs from the extended evaluation are added to `flagged`.
// The halfway test is cheap and rarely true; the rest runs only then.
__m256d add_and_round(__m256d t, __m256d x, __m256d y, __m256i& flagged) {
  const __m256d s = _mm256_fmadd_pd(t, x, y);
  __m256i halfway;
  const __m256d rounded = detail::round_to_float_ties_away(s, halfway);
  if (!any_lane(halfway)) return rounded;
  const __m256i wrong = _mm256_castpd_si256(detail::sum_is_inexact(s, _mm256_mul_pd(t, x), y));
  flagged = _mm256_or_si256(flagged, _mm256_and_si256(halfway, wrong));
  return detail::ties_to_even(rounded, halfway);
}

// The first step: the exact product rounded to float, never a halfway
// case that double cannot settle.
__m256d round_product(__m256d t, __m256d x) {
  return detail::round_to_float_on_bits(_mm256_mul_pd(t, x));
}

// True when every one of the count floats is zero or of magnitude
// smallest_input .. largest_input (NaN and infinity are not); widens them
// to double in wide.
bool widen_if_in_range(const float* x, int count, double* wide) {
  const __m256i magnitude_bits = _mm256_set1_epi32(0x7FFFFFFF);
  // Bit patterns of smallest_input and largest_input: positive floats
  // order as their patterns do, and NaN and infinity lie above.
  const __m256i below = _mm256_set1_epi32(0x21800000 - 1);
  const __m256i above = _mm256_set1_epi32(0x5D800000 + 1);
  __m256i bad = _mm256_setzero_si256();
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256 v = _mm256_loadu_ps(x + i);
    const __m256i m = _mm256_and_si256(_mm256_castps_si256(v), magnitude_bits);
    const __m256i in_range =
        _mm256_and_si256(_mm256_cmpgt_epi32(m, below), _mm256_cmpgt_epi32(above, m));
    const __m256i ok = _mm256_or_si256(in_range, _mm256_cmpeq_epi32(m, _mm256_setzero_si256()));
    bad = _mm256_or_si256(bad, _mm256_xor_si256(ok, _mm256_set1_epi32(-1)));
    _mm256_storeu_pd(wide + i, _mm256_cvtps_pd(_mm256_castps256_ps128(v)));
    _mm256_storeu_pd(wide + i + 4, _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)));
  }
  if (any_lane(bad)) return false;
  for (; i < count; ++i) {
    const float magnitude = x[i] < 0.0f ? -x[i] : x[i];
    if (!(magnitude == 0.0f || (magnitude >= smallest_input && magnitude <= largest_input))) {
      return false;
    }
    wide[i] = x[i];
  }
  return true;
}

// G groups of four outputs with their chains interleaved: one chain is
// bound by the latency of the multiply-add and the rounding of each step.
template <int G>
void outputs_in_lanes(const double* taps_wide, const float* taps, const float* stream,
                      const double* wide, float* out) {
  __m256d y[G];
  __m256i flagged[G];
  const __m256d first_tap = _mm256_broadcast_sd(taps_wide);
  for (int g = 0; g < G; ++g) {
    flagged[g] = _mm256_setzero_si256();
    y[g] = round_product(first_tap, _mm256_loadu_pd(wide + 4 * g));
  }
  for (int k = 1; k < band_taps; ++k) {
    const __m256d tap = _mm256_broadcast_sd(taps_wide + k);
    for (int g = 0; g < G; ++g) {
      y[g] = add_and_round(tap, _mm256_loadu_pd(wide + 4 * g + k), y[g], flagged[g]);
    }
  }
  for (int g = 0; g < G; ++g) {
    __m128 result = _mm256_cvtpd_ps(y[g]);
    const int lanes = _mm256_movemask_pd(_mm256_castsi256_pd(flagged[g]));
    if (lanes != 0) {
      result = detail::with_reference_lanes(result, lanes, [&](int lane) {
        return fir_output_reference(taps, stream + 4 * g + lane);
      });
    }
    _mm_storeu_ps(out + 4 * g, result);
  }
}

// The AVX2 lanes over one pass of the scratch stream.
int lanes_avx2(const double* taps_wide, const float* taps, const float* stream, const double* wide,
               int count, float* out) {
  return detail::in_lane_blocks(
      count, 4 * groups_at_once,
      [&](int n) {
        outputs_in_lanes<groups_at_once>(taps_wide, taps, stream + n, wide + n, out + n);
      },
      4, [&](int n) { outputs_in_lanes<1>(taps_wide, taps, stream + n, wide + n, out + n); });
}

// The frame of every vector level: the preconditions, the stream of earlier
// inputs and the block, its widening, and the reference for the outputs the
// lanes leave.
void fir_block_in_lanes(const float* taps, float* state, int count, const float* in, float* out,
                        fir_lane_run lanes) {
  if (!taps_suit_avx2_kernel(taps) || !detail::lanes_in_default_mode()) {
    fir_block_reference(taps, state, count, in, out);
    return;
  }
  double taps_wide[band_taps];
  for (int k = 0; k < band_taps; ++k) taps_wide[k] = taps[k];

  // The earlier inputs followed by the block: output n reads stream[n .. n+20].
  // The block is copied first, so in may be out.
  float stream[history + chunk];
  double wide[history + chunk];
  std::memcpy(stream, state, sizeof(float) * history);
  for (int done = 0; done < count;) {
    const int m = count - done < chunk ? count - done : chunk;
    std::memcpy(stream + history, in + done, sizeof(float) * m);
    int n = 0;
    if (widen_if_in_range(stream, history + m, wide)) {
      n = lanes(taps_wide, taps, stream, wide, m, out + done);
    }
    for (; n < m; ++n) out[done + n] = fir_output_reference(taps, stream + n);
    std::memmove(stream, stream + m, sizeof(float) * history);  // the last 20 inputs
    done += m;
  }
  std::memcpy(state, stream, sizeof(float) * history);
}

}  // namespace

void fir_block_avx2(const float* taps, float* state, int count, const float* in, float* out) {
  fir_block_in_lanes(taps, state, count, in, out, lanes_avx2);
}

#if PITCHSHIFT_HAVE_AVX512_KERNELS
void fir_block_avx512(const float* taps, float* state, int count, const float* in, float* out) {
  fir_block_in_lanes(taps, state, count, in, out, fir_lanes_avx512);
}
#endif

}  // namespace pitchshift
