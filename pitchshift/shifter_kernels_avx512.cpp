// Compiled with AVX-512 enabled; called only where the kernel table runs at
// the AVX-512 level. Nothing here instantiates inline or template code of
// the standard library: the linker may keep any one copy of such code for
// the whole program, and an AVX-512 copy would then run on every CPU.
//
// The Hilbert transformer's outputs eight at a time, in the frame of the
// AVX2 kernel (shifter_kernels_avx2.cpp: the SSE mode, the exact path for
// inputs on a coarse grid, and the error bound of a step, 2^-49 max(|p|,
// |D|), that the interval rule of certified_lanes.h settles).
#include <pitchshift/detail/certified_lanes.h>
#include <pitchshift/detail/shifter_kernels.h>
#include <cstddef>

namespace pitchshift {
namespace {

constexpr int pairs = 8;
constexpr int groups_at_once = 8;

// One step's double value settled to float by the interval rule; unsettled
// lanes join the mask.
template <bool Certified>
[[gnu::always_inline]] inline __m256 settled_step(__m512d p, __m512d sum, __mmask8& unsettled) {
  if constexpr (Certified) {
    // max(|p|, |sum|) in one step (the larger magnitude, its sign cleared).
    const __m512d larger = _mm512_range_pd(p, sum, 0x0B);
    return detail::round_certified(sum, larger, 0x1p-49, unsettled);
  } else {
    return _mm512_cvtpd_ps(sum);
  }
}

// Lanes of f that are infinite or NaN.
__mmask8 not_finite(__m256 f) {
  const __m256i exponent = _mm256_set1_epi32(0x7F800000);
  return _mm256_cmpeq_epi32_mask(_mm256_and_si256(_mm256_castps_si256(f), exponent), exponent);
}

// G groups of eight outputs, their chains interleaved; centre points at the
// widened input of the first output's centre.
template <int G, bool Certified>
void outputs_in_lanes(const __m512d* tap, const float* taps, const double* centre,
                      const float* history, float* out) {
  __m512d acc[G];
  __m256 result[G];
  __mmask8 unsettled[G];
  for (int g = 0; g < G; ++g) {
    acc[g] = _mm512_setzero_pd();
    unsettled[g] = 0;
  }
#pragma GCC unroll 8
  for (int k = 0; k < pairs; ++k) {
#pragma GCC unroll 8
    for (int g = 0; g < G; ++g) {
      const double* c = centre + 8 * g;
      const __m512d p = _mm512_mul_pd(
          _mm512_sub_pd(_mm512_loadu_pd(c + 2 * k + 1), _mm512_loadu_pd(c - 2 * k - 1)), tap[k]);
      const __m512d sum = _mm512_add_pd(p, acc[g]);
      result[g] = settled_step<Certified>(p, sum, unsettled[g]);
      acc[g] = _mm512_cvtps_pd(result[g]);
    }
  }
  for (int g = 0; g < G; ++g) {
    // A NaN or infinity anywhere in a chain reaches its end; the reference
    // gives its NaN.
    const int flagged = Certified ? unsettled[g] | not_finite(result[g]) : 0;
    if (flagged != 0) {
      result[g] = detail::with_reference_lanes(result[g], flagged, [&](int lane) {
        return hilbert_output_reference(taps, history + 8 * g + lane);
      });
    }
    _mm256_storeu_ps(out + 8 * g, result[g]);
  }
}

template <bool Certified>
int outputs_of_pass(const __m512d* tap, const float* taps, const double* wide, const float* history,
                    int count, float* out) {
  int n = 0;
  for (; n + 8 * groups_at_once <= count; n += 8 * groups_at_once) {
    outputs_in_lanes<groups_at_once, Certified>(tap, taps, wide + n + 15, history + n, out + n);
  }
  for (; n + 8 <= count; n += 8) {
    outputs_in_lanes<1, Certified>(tap, taps, wide + n + 15, history + n, out + n);
  }
  return n;
}

// ---- Mixer -----------------------------------------------------------------
//
// inphase cos - quadrature sin of floats: both products are exact in double
// (48 bits) and in the extended format, so the double difference D is the
// exact one rounded once, and the midpoint rule of certified_lanes.h settles
// its float: lanes where D is an inexact float midpoint or a nonzero value
// below the normal floats take the reference, as do lanes whose result is
// infinite or NaN (the two formats propagate NaN payloads differently, and
// an infinite product may meet its opposite).
__m256 mixed_8(__m256 inphase, __m256 quadrature, __m256 c, __m256 s, __mmask8& flagged) {
  const __m512d positive = _mm512_mul_pd(_mm512_cvtps_pd(inphase), _mm512_cvtps_pd(c));
  const __m512d negative = _mm512_mul_pd(_mm512_cvtps_pd(quadrature),
                                         _mm512_cvtps_pd(_mm256_xor_ps(s, _mm256_set1_ps(-0.0f))));
  const __m512d d = _mm512_add_pd(positive, negative);
  const __m256 result = _mm512_cvtpd_ps(d);
  flagged = static_cast<__mmask8>(detail::sum_needs_reference(d, positive, negative) |
                                  not_finite(result));
  return result;
}

}  // namespace

void mix_block_avx512(const float* inphase, const float* quadrature, const float* phase_cos,
                      const float* phase_sin, int stride, int count, float* out) {
  if (!detail::lanes_in_default_mode()) {
    mix_block_reference(inphase, quadrature, phase_cos, phase_sin, stride, count, out);
    return;
  }
  const __m256i rows =
      _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(stride));
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(i) * stride;
    __mmask8 flagged;
    __m256 result = mixed_8(_mm256_loadu_ps(inphase + i), _mm256_loadu_ps(quadrature + i),
                            _mm256_i32gather_ps(phase_cos + row, rows, 4),
                            _mm256_i32gather_ps(phase_sin + row, rows, 4), flagged);
    if (flagged != 0) {
      result = detail::with_reference_lanes(result, flagged, [&](int lane) {
        const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(i + lane) * stride;
        return mix_reference(inphase[i + lane], quadrature[i + lane], phase_cos[at], phase_sin[at]);
      });
    }
    _mm256_storeu_ps(out + i, result);
  }
  mix_block_reference(
      inphase + i, quadrature + i, phase_cos + static_cast<std::ptrdiff_t>(i) * stride,
      phase_sin + static_cast<std::ptrdiff_t>(i) * stride, stride, count - i, out + i);
}

int hilbert_lanes_avx512(const float* taps, const double* wide, const float* history, int count,
                         bool exact, float* out) {
  __m512d tap[pairs];
  for (int k = 0; k < pairs; ++k) tap[k] = _mm512_set1_pd(taps[pairs - 1 - k]);
  return exact ? outputs_of_pass<false>(tap, taps, wide, history, count, out)
               : outputs_of_pass<true>(tap, taps, wide, history, count, out);
}

}  // namespace pitchshift
