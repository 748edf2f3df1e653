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
  return detail::in_lane_blocks(
      count, 8 * groups_at_once,
      [&](int n) {
        outputs_in_lanes<groups_at_once, Certified>(tap, taps, wide + n + 15, history + n, out + n);
      },
      8,
      [&](int n) {
        outputs_in_lanes<1, Certified>(tap, taps, wide + n + 15, history + n, out + n);
      });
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

// One signal whose phasor lies every stride floats in the tables: gathered
// eight at a time.
void mix_gathered(const float* inphase, const float* quadrature, const float* phase_cos,
                  const float* phase_sin, int stride, int count, float* out) {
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

// Eight rows of a table of eight lanes (samples n .. n + 7) as eight columns:
// column[l] holds lane l's samples n .. n + 7.
void columns_of_rows(const float* rows, __m256* column) {
  __m256 pairs_of_rows[8];
  for (int i = 0; i < 4; ++i) {
    const __m256 even = _mm256_loadu_ps(rows + 16 * i);
    const __m256 odd = _mm256_loadu_ps(rows + 16 * i + 8);
    // Lanes 0, 1, 4, 5 (then 2, 3, 6, 7) of the two rows, interleaved.
    pairs_of_rows[2 * i] = _mm256_unpacklo_ps(even, odd);
    pairs_of_rows[2 * i + 1] = _mm256_unpackhi_ps(even, odd);
  }
  __m256 quads[8];  // quads[l] and quads[4 + l]: lanes l and l + 4 of four rows each
  for (int h = 0; h < 2; ++h) {
    const __m256* p = pairs_of_rows + 4 * h;
    quads[4 * h] = _mm256_shuffle_ps(p[0], p[2], 0x44);
    quads[4 * h + 1] = _mm256_shuffle_ps(p[0], p[2], 0xEE);
    quads[4 * h + 2] = _mm256_shuffle_ps(p[1], p[3], 0x44);
    quads[4 * h + 3] = _mm256_shuffle_ps(p[1], p[3], 0xEE);
  }
  for (int l = 0; l < 4; ++l) {
    column[l] = _mm256_permute2f128_ps(quads[l], quads[4 + l], 0x20);
    column[l + 4] = _mm256_permute2f128_ps(quads[l], quads[4 + l], 0x31);
  }
}

// ---- Phasor ----------------------------------------------------------------
//
// The eight lanes of a block in one vector. Each step's two values are
// settled by the interval rule with the bound 2^-51 |D| of a product pair
// (shifter_kernels_avx2.cpp). The chain itself goes on in double: the next
// step multiplies the settled float held in double, formed from D on the
// bit pattern without the halfway test (round_to_float_off_ties), which
// certified_lanes.h allows for a value that is no float midpoint and zero
// or within the normal floats. A settled D is no midpoint (the ends of an
// interval around a midpoint round apart), and lanes outside the normal
// floats are flagged; so the chain holds the floats the reference forms,
// without the two conversions on its critical path. A step with a flagged
// lane is formed again by the reference, every lane of it, from the
// phasors just stored.

}  // namespace

void phasor_block_avx512(const float* step_cos, const float* step_sin, float* cos, float* sin,
                         int width, int stride, int count, float* cos_table, float* sin_table) {
  const __m512d step_c = _mm512_cvtps_pd(_mm256_loadu_ps(step_cos));
  const __m512d step_s = _mm512_cvtps_pd(_mm256_loadu_ps(step_sin));
  const auto row_lanes = static_cast<__mmask8>((1u << width) - 1u);
  __m256 c = _mm256_loadu_ps(cos);
  __m256 s = _mm256_loadu_ps(sin);
  __m512d cd = _mm512_cvtps_pd(c);
  __m512d sd = _mm512_cvtps_pd(s);
  for (int n = 0; n < count; ++n) {
    float* cos_row = cos_table + static_cast<std::ptrdiff_t>(n) * stride;
    float* sin_row = sin_table + static_cast<std::ptrdiff_t>(n) * stride;
    _mm256_mask_storeu_ps(cos_row, row_lanes, c);
    _mm256_mask_storeu_ps(sin_row, row_lanes, s);
    const __m256 seen_cos = c;
    const __m256 seen_sin = s;
    // step_cos cos - step_sin sin and step_cos sin + step_sin cos.
    const __m512d next_cos = _mm512_sub_pd(_mm512_mul_pd(step_c, cd), _mm512_mul_pd(step_s, sd));
    const __m512d next_sin = _mm512_add_pd(_mm512_mul_pd(step_c, sd), _mm512_mul_pd(step_s, cd));
    cd = detail::round_to_float_off_ties(next_cos);
    sd = detail::round_to_float_off_ties(next_sin);
    __mmask8 unsettled = static_cast<__mmask8>(detail::outside_normal_floats(next_cos) |
                                               detail::outside_normal_floats(next_sin));
    c = detail::round_certified(next_cos, _mm512_abs_pd(next_cos), 0x1p-51, unsettled);
    s = detail::round_certified(next_sin, _mm512_abs_pd(next_sin), 0x1p-51, unsettled);
    if (unsettled != 0) {
      alignas(32) float row_cos[8], row_sin[8], fixed_cos[8], fixed_sin[8];
      _mm256_store_ps(row_cos, seen_cos);
      _mm256_store_ps(row_sin, seen_sin);
      phasor_step_by_reference(8, step_cos, step_sin, row_cos, row_sin, fixed_cos, fixed_sin);
      c = _mm256_load_ps(fixed_cos);
      s = _mm256_load_ps(fixed_sin);
      cd = _mm512_cvtps_pd(c);
      sd = _mm512_cvtps_pd(s);
    }
  }
  _mm256_storeu_ps(cos, c);
  _mm256_storeu_ps(sin, s);
}

void mix_lanes_avx512(int lanes, int stride, const float* const* inphase,
                      const float* const* quadrature, const float* cos_table,
                      const float* sin_table, int count, float* const* out) {
  if (!detail::lanes_in_default_mode()) {
    mix_lanes_reference(lanes, stride, inphase, quadrature, cos_table, sin_table, count, out);
    return;
  }
  if (stride != 8) {
    for (int j = 0; j < lanes; ++j) {
      mix_gathered(inphase[j], quadrature[j], cos_table + j, sin_table + j, stride, count, out[j]);
    }
    return;
  }
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    __m256 c[8], s[8];
    columns_of_rows(cos_table + 8 * i, c);
    columns_of_rows(sin_table + 8 * i, s);
    for (int j = 0; j < lanes; ++j) {
      __mmask8 flagged;
      __m256 result = mixed_8(_mm256_loadu_ps(inphase[j] + i), _mm256_loadu_ps(quadrature[j] + i),
                              c[j], s[j], flagged);
      if (flagged != 0) {
        result = detail::with_reference_lanes(result, flagged, [&](int k) {
          const int at = 8 * (i + k) + j;
          return mix_reference(inphase[j][i + k], quadrature[j][i + k], cos_table[at],
                               sin_table[at]);
        });
      }
      _mm256_storeu_ps(out[j] + i, result);
    }
  }
  for (int j = 0; j < lanes; ++j) {
    mix_block_reference(inphase[j] + i, quadrature[j] + i, cos_table + 8 * i + j,
                        sin_table + 8 * i + j, 8, count - i, out[j] + i);
  }
}

int hilbert_lanes_avx512(const float* taps, const double* wide, const float* history, int count,
                         bool exact, float* out) {
  __m512d tap[pairs];
  for (int k = 0; k < pairs; ++k) tap[k] = _mm512_set1_pd(taps[pairs - 1 - k]);
  return exact ? outputs_of_pass<false>(tap, taps, wide, history, count, out)
               : outputs_of_pass<true>(tap, taps, wide, history, count, out);
}

}  // namespace pitchshift
