// Compiled with AVX2 enabled; called only where the CPU has it. Nothing
// here instantiates inline or template code of the standard library: the
// linker may keep any one copy of such code for the whole program, and an
// AVX2 copy would then run on every CPU.
#include <immintrin.h>

#include <cstring>

#include <pitchshift/band_filter.h>
#include <pitchshift/fir_block.h>

namespace pitchshift {
namespace {

constexpr int history = band_taps - 1;
constexpr int chunk = 1024;  // samples per pass over the scratch stream
constexpr int groups_at_once = 5;

// Lanes where s lies exactly halfway between two floats.
__m256d halfway(__m256d s) {
  const __m256i low = _mm256_and_si256(_mm256_castpd_si256(s), _mm256_set1_epi64x(0x1FFFFFFF));
  return _mm256_castsi256_pd(_mm256_cmpeq_epi64(low, _mm256_set1_epi64x(0x10000000)));
}

// Lanes where s, the double sum of a and b, is not their exact sum: the
// rounding error by the two-sum identity is not zero.
__m256d inexact(__m256d s, __m256d a, __m256d b) {
  const __m256d b_part = _mm256_sub_pd(s, a);
  const __m256d error =
      _mm256_add_pd(_mm256_sub_pd(a, _mm256_sub_pd(s, b_part)), _mm256_sub_pd(b, b_part));
  return _mm256_cmp_pd(error, _mm256_setzero_pd(), _CMP_NEQ_OQ);
}

// s = a + b, then rounded to float and held in double again; lanes where
// that differs from the extended evaluation are added to `flagged`. The
// halfway test is cheap and rarely true; the exactness test runs only then.
__m256d add_and_round(__m256d a, __m256d b, __m256d& flagged) {
  const __m256d s = _mm256_add_pd(a, b);
  const __m256d h = halfway(s);
  if (_mm256_movemask_pd(h) != 0) {
    flagged = _mm256_or_pd(flagged, _mm256_and_pd(h, inexact(s, a, b)));
  }
  return _mm256_cvtps_pd(_mm256_cvtpd_ps(s));
}

// Why double lanes give the extended result here, step by step:
//  - t * x of two floats is exact in double (48 bits), and in the extended
//    format; the first step rounds that exact product once, to float.
//  - Each later step rounds p + y (p exact, y a float) to double, then to
//    float. That matches rounding to 64 bits then to float unless the
//    double sum lies exactly halfway between two floats and is not exact
//    (a halfway point is representable in both formats, and a value near
//    it may round onto it); an exact halfway sum rounds alike in both.
//  - The range of normal floats needs no test when every input is zero or
//    of magnitude 2^-60 .. 2^60: with taps of magnitude 2^-10 .. 1 (see
//    taps_suit_avx2_kernel), every product and every rounded sum is a multiple of
//    2^-116, so a non-zero value never falls below the normal floats, and
//    no sum comes near the largest float. Other blocks take the reference.
constexpr float smallest_input = 0x1p-60f;

// The argument above also takes the SSE unit's default mode (round to
// nearest; flush-to-zero and denormals-are-zero do not matter in this
// range); a caller that changed the rounding gets the reference.
bool default_sse_mode() { return (_mm_getcsr() & 0xFFC0u) == 0x1F80u; }
constexpr float largest_input = 0x1p60f;

bool inputs_in_range(const float* x, int count) {
  for (int i = 0; i < count; ++i) {
    const float magnitude = x[i] < 0.0f ? -x[i] : x[i];
    if (!(magnitude == 0.0f || (magnitude >= smallest_input && magnitude <= largest_input))) {
      return false;
    }
  }
  return true;
}

// G groups of four outputs with their chains interleaved: a single chain is
// bound by the latency of the add and the two conversions of every step.
template <int G>
void outputs_in_lanes(const __m256d* tap, const float* taps, const float* stream,
                      const double* wide, float* out) {
  __m256d y[G];
  __m256d flagged[G];
  for (int g = 0; g < G; ++g) {
    y[g] = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_mul_pd(tap[0], _mm256_loadu_pd(wide + 4 * g))));
    flagged[g] = _mm256_setzero_pd();
  }
  for (int k = 1; k < band_taps; ++k) {
    for (int g = 0; g < G; ++g) {
      const __m256d p = _mm256_mul_pd(tap[k], _mm256_loadu_pd(wide + 4 * g + k));
      y[g] = add_and_round(p, y[g], flagged[g]);
    }
  }
  for (int g = 0; g < G; ++g) {
    _mm_storeu_ps(out + 4 * g, _mm256_cvtpd_ps(y[g]));
    if (_mm256_movemask_pd(flagged[g]) != 0) {
      for (int lane = 0; lane < 4; ++lane) {
        out[4 * g + lane] = fir_output_reference(taps, stream + 4 * g + lane);
      }
    }
  }
}

}  // namespace

void fir_block_avx2(const float* taps, float* state, int count, const float* in, float* out) {
  if (!taps_suit_avx2_kernel(taps) || !default_sse_mode()) {
    fir_block_reference(taps, state, count, in, out);
    return;
  }
  __m256d tap[band_taps];
  for (int k = 0; k < band_taps; ++k) tap[k] = _mm256_set1_pd(taps[k]);

  // The earlier inputs followed by the block: output n reads stream[n .. n+20].
  // The block is copied first, so in may be out.
  float stream[history + chunk];
  double wide[history + chunk];
  std::memcpy(stream, state, sizeof(float) * history);
  for (int done = 0; done < count;) {
    const int m = count - done < chunk ? count - done : chunk;
    std::memcpy(stream + history, in + done, sizeof(float) * m);
    int n = 0;
    if (inputs_in_range(stream, history + m)) {
      for (int i = 0; i < history + m; ++i) wide[i] = stream[i];
      for (; n + 4 * groups_at_once <= m; n += 4 * groups_at_once) {
        outputs_in_lanes<groups_at_once>(tap, taps, stream + n, wide + n, out + done + n);
      }
      for (; n + 4 <= m; n += 4)
        outputs_in_lanes<1>(tap, taps, stream + n, wide + n, out + done + n);
    }
    for (; n < m; ++n) out[done + n] = fir_output_reference(taps, stream + n);
    std::memmove(stream, stream + m, sizeof(float) * history);  // the last 20 inputs
    done += m;
  }
  std::memcpy(state, stream, sizeof(float) * history);
}

}  // namespace pitchshift
