// Compiled with AVX2 enabled; called only where the CPU has it. Nothing
// here instantiates inline or template code of the standard library: the
// linker may keep any one copy of such code for the whole program, and an
// AVX2 copy would then run on every CPU.
#include <immintrin.h>

#include <pitchshift/detail/certified_lanes.h>
#include <pitchshift/detail/shifter_kernels.h>

namespace pitchshift {
namespace {

// phasor_stride of shifter_kernels.h, here as internal code: the header's
// inline function would otherwise be emitted in this object, where it is
// not inlined, as a weak copy the linker may keep for every CPU.
constexpr int lane_stride(int lanes) { return (lanes + 3) / 4 * 4; }
static_assert(lane_stride(1) == phasor_stride(1) && lane_stride(5) == phasor_stride(5) &&
              lane_stride(8) == phasor_stride(8));

// ---- Certified rounding ----------------------------------------------------
//
// Each value below is defined by an expression of floats evaluated in the
// extended format (64-bit significand, no overflow or underflow for these
// magnitudes) and rounded to float. The kernels evaluate the same expression
// in double lanes and settle each rounding by the interval rule of
// certified_lanes.h (round_certified), with these bounds e on |E - D|.
//
// The error bounds, with u = 2^-53 and v = 2^-64 the unit roundoffs of
// double and of the extended format. Float inputs are multiples of 2^-149 of
// magnitude below 2^128, so every product and sum of the kernels is zero or
// of magnitude 2^-300 .. 2^260 and each rounding, in either format, errs by
// at most u (v) times the magnitude of its exact result.
//  - a b - c d, a b + c d of floats (phasor steps): both products are exact
//    in both formats (48 bits), the sum X is rounded once: |D - X| <= u|X|,
//    |E - X| <= v|X|, |X| <= |D| / (1 - u). So e + 2^-53 |D| <= 2^-52 1.001
//    |D|, and bound = 2^-51 |D| holds it twice over. D = 0 only for X = 0,
//    the same signed zero in both formats.
//  - acc + (x - y) t (each Hilbert step; acc, x, y, t floats): in double
//    d = fl(x - y), p = fl(d t), D = fl(p + acc); with the relative errors
//    D - X = (x - y) t ((1 + d1)(1 + d2)(1 + d3) - 1) + acc d3, so
//    |D - X| <= 3.01 u |(x - y) t| + u |acc|, and likewise with v for E.
//    With |(x - y) t| <= |p| / (1 - u)^2 and |acc| <= |D| / (1 - u) + |p|,
//    e + 2^-53 |D| stays below 2^-52 (2.03 |p| + 1.02 |D|) <= 2^-52 3.05
//    max(|p|, |D|), and bound = 2^-49 max(|p|, |D|) holds it twice over.
//    A zero bound means p = D = 0, so acc = 0 and x - y or t is 0: every
//    step exact, with the same signed zeros in both formats.
// Infinite and NaN inputs make the double value infinite or NaN, and the
// kernels then check their float results (below) and take the reference:
// the extended and double formats propagate NaN payloads differently.
//
using detail::round_certified;

// Non-zero lanes where f is infinite or NaN.
__m128i not_finite(__m128 f) {
  const __m128i exponent = _mm_set1_epi32(0x7F800000);
  return _mm_cmpeq_epi32(_mm_and_si128(_mm_castps_si128(f), exponent), exponent);
}

__m256d magnitude(__m256d x) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), x); }

// The bounds of the two uses (a function, not a constant: a namespace-scope
// vector would be built at start-up, on every CPU).
__m256d product_pair_bound(__m256d value) {
  return _mm256_mul_pd(magnitude(value), _mm256_set1_pd(0x1p-51));
}

__m256d hilbert_step_bound(__m256d p, __m256d value) {
  return _mm256_mul_pd(_mm256_max_pd(magnitude(p), magnitude(value)), _mm256_set1_pd(0x1p-49));
}

bool any(__m128i lanes) { return _mm_testz_si128(lanes, lanes) == 0; }

// The argument above takes the SSE unit's default mode; in any other the
// reference runs.
bool default_sse_mode() { return detail::lanes_in_default_mode(); }

// ---- Hilbert transformer ---------------------------------------------------
//
// Each output is a chain of 8 dependent steps; the outputs are independent,
// so four run in the lanes of a vector and G vectors are interleaved to
// cover the latency of a step. A NaN or infinity anywhere in a chain reaches
// its last step (an infinite or NaN running sum stays so), so checking the
// final floats covers every step.

constexpr int hilbert_pairs = 8;
constexpr int hilbert_kept = 30;
constexpr int hilbert_chunk = 512;  // outputs per pass over the widened inputs
constexpr int hilbert_groups_at_once = 4;

template <int G, bool Certified>
void hilbert_lanes(const __m256d* tap, const float* taps, const double* wide, const float* history,
                   float* out) {
  __m256d acc[G];
  __m128 result[G];
  __m128i unsettled[G];
  for (int g = 0; g < G; ++g) {
    acc[g] = _mm256_setzero_pd();
    unsettled[g] = _mm_setzero_si128();
  }
#pragma GCC unroll 8
  for (int k = 0; k < hilbert_pairs; ++k) {
    const int d = 2 * k + 1;
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) {
      const double* centre = wide + 4 * g + 15;
      const __m256d difference =
          _mm256_sub_pd(_mm256_loadu_pd(centre + d), _mm256_loadu_pd(centre - d));
      const __m256d p = _mm256_mul_pd(difference, tap[k]);
      const __m256d sum = _mm256_add_pd(p, acc[g]);
      result[g] = Certified ? round_certified(sum, hilbert_step_bound(p, sum), unsettled[g])
                            : _mm256_cvtpd_ps(sum);
      acc[g] = _mm256_cvtps_pd(result[g]);
    }
  }
  if (!Certified) {
    for (int g = 0; g < G; ++g) _mm_storeu_ps(out + 4 * g, result[g]);
    return;
  }
  for (int g = 0; g < G; ++g) {
    const __m128i flagged = _mm_or_si128(unsettled[g], not_finite(result[g]));
    alignas(16) float settled[4];
    _mm_store_ps(settled, result[g]);
    if (any(flagged)) {
      alignas(16) int lane_flags[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(lane_flags), flagged);
      for (int lane = 0; lane < 4; ++lane) {
        if (lane_flags[lane] != 0) {
          settled[lane] = hilbert_output_reference(taps, history + 4 * g + lane);
        }
      }
    }
    _mm_storeu_ps(out + 4 * g, _mm_load_ps(settled));
  }
}

// Blocks on a coarse grid. When every input is a multiple of 2^-q with
// |x| <= 2^r, r + q <= 19 (q >= 0), and every tap a multiple of 2^-29 with
// |t| <= 1, every step of every output is exact in double: a difference is
// a multiple of 2^-q below 2^(r+1) (r + q + 1 <= 20 bits), a product a
// multiple of 2^-(q+29) below 2^(r+1) (49 bits), and a running sum, whose
// float roundings stay multiples of 2^-(q+29) and below 2^(r+4.2), a
// multiple of 2^-(q+29) below 2^(r+5) (53 bits). The extended format then
// holds the same exact values, so the floats (ties, signed zeros, subnormals
// included) are those of the double values, and no certification is needed.
// Samples of 16-bit audio (multiples of 2^-15 below 1), small integers and
// silence are such blocks; there the halfway points that the certification
// would send to the reference are common.
// 2^q for q = 19 - r, with 2^r above top (a magnitude, not 0); false when
// q < 0 (the scaling must go up to stay exact) or q > 127 (2^q no float;
// inputs of 2^-108 and less are not worth a case of their own).
bool grid_scale(float top, float& scale) {
  unsigned top_bits = 0;
  __builtin_memcpy(&top_bits, &top, sizeof top);
  int exponent = static_cast<int>((top_bits >> 23) & 0xFFu) - 127;
  if (exponent < -126) exponent = -126;  // subnormal tops count as 2^-126
  const int q = 19 - (exponent + 1);
  if (q < 0 || q > 127) return false;
  const unsigned scale_bits = static_cast<unsigned>(q + 127) << 23;
  __builtin_memcpy(&scale, &scale_bits, sizeof scale);
  return true;
}

// Whether x[0..7] times scale (exact: a power-of-two scaling up to at most
// 2^19) are integers.
bool integers_when_scaled(const float* x, float scale) {
  const __m256 scaled = _mm256_mul_ps(_mm256_loadu_ps(x), _mm256_set1_ps(scale));
  const __m256 rounded = _mm256_round_ps(scaled, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  return _mm256_movemask_ps(_mm256_cmp_ps(scaled, rounded, _CMP_EQ_OQ)) == 0xFF;
}

float largest_of(__m256 v) {
  alignas(32) float lanes[8];
  _mm256_store_ps(lanes, v);
  float top = 0.0f;
  for (int l = 0; l < 8; ++l) top = lanes[l] > top ? lanes[l] : top;
  return top;
}

bool exact_in_double(const float* taps, const float* x, int n) {
  const __m256 sign = _mm256_set1_ps(-0.0f);
  const __m256 tap_magnitudes = _mm256_andnot_ps(sign, _mm256_loadu_ps(taps));
  if (_mm256_movemask_ps(_mm256_cmp_ps(tap_magnitudes, _mm256_set1_ps(1.0f), _CMP_LE_OQ)) != 0xFF ||
      !integers_when_scaled(taps, 0x1p29f)) {
    return false;
  }
  const int whole = n / 8 * 8;  // x[whole .. n-1] are checked one at a time
  // Most blocks off the grid show it in their first eight values: their own
  // largest magnitude gives a finer grid than the block's, and they are not
  // on it.
  float scale = 0.0f;
  if (whole > 0) {
    const float first_top = largest_of(_mm256_andnot_ps(sign, _mm256_loadu_ps(x)));
    if (first_top != 0.0f && grid_scale(first_top, scale) && !integers_when_scaled(x, scale)) {
      return false;
    }
  }
  // The largest magnitude. An infinity makes q negative below. A NaN is
  // refused here: the maximum drops it and, in the same lane after it, any
  // value before it, so a block of NaNs and zeros would pass for silence.
  __m256 largest = _mm256_setzero_ps();
  __m256 unordered = _mm256_setzero_ps();
  for (int i = 0; i < whole; i += 8) {
    const __m256 v = _mm256_loadu_ps(x + i);
    unordered = _mm256_or_ps(unordered, _mm256_cmp_ps(v, v, _CMP_UNORD_Q));
    largest = _mm256_max_ps(largest, _mm256_andnot_ps(sign, v));
  }
  if (_mm256_movemask_ps(unordered) != 0) return false;
  float top = largest_of(largest);
  for (int j = whole; j < n; ++j) {
    if (!(x[j] == x[j])) return false;
    const float magnitude_x = x[j] < 0.0f ? -x[j] : x[j];
    top = magnitude_x > top ? magnitude_x : top;
  }
  if (top == 0.0f) return true;  // silence
  if (!grid_scale(top, scale)) return false;
  for (int i = 0; i < whole; i += 8) {
    if (!integers_when_scaled(x + i, scale)) return false;
  }
  for (int j = whole; j < n; ++j) {
    const __m128 scaled = _mm_mul_ss(_mm_set_ss(x[j]), _mm_set_ss(scale));
    const __m128 rounded =
        _mm_round_ss(scaled, scaled, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    if ((_mm_movemask_ps(_mm_cmpeq_ss(scaled, rounded)) & 1) == 0) return false;
  }
  return true;
}

// ---- Phasor ----------------------------------------------------------------
//
// One chain per lane, G vectors of four lanes side by side. A chain whose
// phasor turns infinite or NaN stays so (an infinite component makes the
// other one infinite or NaN at the next step), so a block whose final
// phasors are finite met no infinite or NaN value on the way.

// One step of one lane by the reference.
void advance_by_reference(float step_cos, float step_sin, float& c, float& s) {
  float seen_cos, seen_sin;
  phasor_lanes_reference(1, &step_cos, &step_sin, &c, &s, 1, &seen_cos, &seen_sin);
}

// The lanes of one block in G vectors of four: sc, ss, c0 and s0 hold the
// steps and the phasors of 4 G lanes (padded, see phasor_lanes_in_lanes);
// c0 and s0 end as the phasors after the block.
template <int G>
void phasor_groups(const float* sc, const float* ss, float* c0, float* s0, int stride, int count,
                   float* cos_table, float* sin_table) {
  __m256d step_c[G], step_s[G];
  __m128 c[G], s[G];
  for (int g = 0; g < G; ++g) {
    step_c[g] = _mm256_cvtps_pd(_mm_loadu_ps(sc + 4 * g));
    step_s[g] = _mm256_cvtps_pd(_mm_loadu_ps(ss + 4 * g));
    c[g] = _mm_loadu_ps(c0 + 4 * g);
    s[g] = _mm_loadu_ps(s0 + 4 * g);
  }
  for (int n = 0; n < count; ++n) {
    float* cos_row = cos_table + n * stride;
    float* sin_row = sin_table + n * stride;
    __m128i unsettled = _mm_setzero_si128();
    for (int g = 0; g < G; ++g) {
      _mm_storeu_ps(cos_row + 4 * g, c[g]);
      _mm_storeu_ps(sin_row + 4 * g, s[g]);
      const __m256d cd = _mm256_cvtps_pd(c[g]);
      const __m256d sd = _mm256_cvtps_pd(s[g]);
      // step_cos cos - step_sin sin and step_cos sin + step_sin cos.
      const __m256d cos_cos = _mm256_mul_pd(step_c[g], cd);
      const __m256d sin_sin = _mm256_mul_pd(step_s[g], sd);
      const __m256d cos_sin = _mm256_mul_pd(step_c[g], sd);
      const __m256d sin_cos = _mm256_mul_pd(step_s[g], cd);
      const __m256d next_cos = _mm256_sub_pd(cos_cos, sin_sin);
      const __m256d next_sin = _mm256_add_pd(cos_sin, sin_cos);
      // The chain goes on from the conversions of the double values, which
      // are the certified floats when settled; the checks stay off it.
      round_certified(next_cos, product_pair_bound(next_cos), unsettled);
      round_certified(next_sin, product_pair_bound(next_sin), unsettled);
      c[g] = _mm256_cvtpd_ps(next_cos);
      s[g] = _mm256_cvtpd_ps(next_sin);
    }
    if (any(unsettled)) {
      // Rare: every lane of the step again by the reference, from the row
      // just stored.
      alignas(16) float fixed_cos[4 * G], fixed_sin[4 * G];
      phasor_step_by_reference(4 * G, sc, ss, cos_row, sin_row, fixed_cos, fixed_sin);
      for (int g = 0; g < G; ++g) {
        c[g] = _mm_load_ps(fixed_cos + 4 * g);
        s[g] = _mm_load_ps(fixed_sin + 4 * g);
      }
    }
  }
  for (int g = 0; g < G; ++g) {
    _mm_storeu_ps(c0 + 4 * g, c[g]);
    _mm_storeu_ps(s0 + 4 * g, s[g]);
  }
}

void phasor_block_avx2(const float* sc, const float* ss, float* c0, float* s0, int width,
                       int stride, int count, float* cos_table, float* sin_table) {
  if (width > 4) {
    phasor_groups<2>(sc, ss, c0, s0, stride, count, cos_table, sin_table);
  } else {
    phasor_groups<1>(sc, ss, c0, s0, stride, count, cos_table, sin_table);
  }
}

bool finite(float x) { return x - x == 0.0f; }

// The AVX2 lanes over one pass of the widened inputs.
template <bool Certified>
int hilbert_pass_avx2(const __m256d* tap, const float* taps, const double* wide,
                      const float* history, int count, float* out) {
  return detail::in_lane_blocks(
      count, 4 * hilbert_groups_at_once,
      [&](int n) {
        hilbert_lanes<hilbert_groups_at_once, Certified>(tap, taps, wide + n, history + n, out + n);
      },
      4, [&](int n) { hilbert_lanes<1, Certified>(tap, taps, wide + n, history + n, out + n); });
}

int hilbert_lanes_avx2(const float* taps, const double* wide, const float* history, int count,
                       bool exact, float* out) {
  __m256d tap[hilbert_pairs];
  for (int k = 0; k < hilbert_pairs; ++k) tap[k] = _mm256_set1_pd(taps[7 - k]);
  return exact ? hilbert_pass_avx2<false>(tap, taps, wide, history, count, out)
               : hilbert_pass_avx2<true>(tap, taps, wide, history, count, out);
}

// The frame of every vector level: the SSE mode, the widening of the
// inputs a pass reads, the choice of the exact path, and the reference for
// the outputs the lanes leave.
void hilbert_outputs_in_lanes(const float* taps, const float* history, int count, float* out,
                              hilbert_lane_run lanes) {
  if (!default_sse_mode()) {
    hilbert_outputs_reference(taps, history, count, out);
    return;
  }
  double wide[hilbert_kept + hilbert_chunk];
  for (int done = 0; done < count;) {
    const int m = count - done < hilbert_chunk ? count - done : hilbert_chunk;
    const float* h = history + done;
    for (int j = 0; j < hilbert_kept + m; ++j) wide[j] = h[j];
    int n = lanes(taps, wide, h, m, exact_in_double(taps, h, hilbert_kept + m), out + done);
    for (; n < m; ++n) out[done + n] = hilbert_output_reference(taps, h + n);
    done += m;
  }
}

// The frame of every vector level: the SSE mode, blocks of up to eight
// lanes, each padded to eight (lanes beyond the last signal turn (1, 0) by
// (1, 0): exact, never unsettled), and the whole block again by the
// reference where a phasor ends infinite or NaN.
void phasor_lanes_in_lanes(int lanes, const float* step_cos, const float* step_sin, float* osc_cos,
                           float* osc_sin, int count, float* cos_table, float* sin_table,
                           phasor_block_run block) {
  if (!default_sse_mode()) {
    phasor_lanes_reference(lanes, step_cos, step_sin, osc_cos, osc_sin, count, cos_table,
                           sin_table);
    return;
  }
  const int stride = lane_stride(lanes);
  for (int first = 0; first < lanes; first += 8) {
    const int here = lanes - first < 8 ? lanes - first : 8;
    alignas(32) float sc[8], ss[8], c0[8], s0[8];
    for (int l = 0; l < 8; ++l) {
      const bool real = l < here;
      sc[l] = real ? step_cos[first + l] : 1.0f;
      ss[l] = real ? step_sin[first + l] : 0.0f;
      c0[l] = real ? osc_cos[first + l] : 1.0f;
      s0[l] = real ? osc_sin[first + l] : 0.0f;
    }
    // The rows hold stride lanes, a multiple of four: the block may write
    // four or eight of them.
    const int width = stride - first < 8 ? stride - first : 8;
    block(sc, ss, c0, s0, width, stride, count, cos_table + first, sin_table + first);
    bool all_finite = true;
    for (int l = 0; l < here; ++l) all_finite = all_finite && finite(c0[l]) && finite(s0[l]);
    for (int l = 0; l < here; ++l) {
      const int j = first + l;
      float c = osc_cos[j];  // the state before the block
      float s = osc_sin[j];
      if (!all_finite) {
        // Infinite or NaN phasors: the whole block of these lanes by the
        // reference, one lane at a time, into the same table positions.
        for (int n = 0; n < count; ++n) {
          cos_table[n * stride + j] = c;
          sin_table[n * stride + j] = s;
          advance_by_reference(step_cos[j], step_sin[j], c, s);
        }
      } else {
        c = c0[l];
        s = s0[l];
      }
      osc_cos[j] = c;
      osc_sin[j] = s;
    }
  }
}

}  // namespace

void hilbert_outputs_avx2(const float* taps, const float* history, int count, float* out) {
  hilbert_outputs_in_lanes(taps, history, count, out, hilbert_lanes_avx2);
}

#if PITCHSHIFT_HAVE_AVX512_KERNELS
void hilbert_outputs_avx512(const float* taps, const float* history, int count, float* out) {
  hilbert_outputs_in_lanes(taps, history, count, out, hilbert_lanes_avx512);
}
#endif

void phasor_lanes_avx2(int lanes, const float* step_cos, const float* step_sin, float* osc_cos,
                       float* osc_sin, int count, float* cos_table, float* sin_table) {
  phasor_lanes_in_lanes(lanes, step_cos, step_sin, osc_cos, osc_sin, count, cos_table, sin_table,
                        phasor_block_avx2);
}

#if PITCHSHIFT_HAVE_AVX512_KERNELS
void phasor_lanes_avx512(int lanes, const float* step_cos, const float* step_sin, float* osc_cos,
                         float* osc_sin, int count, float* cos_table, float* sin_table) {
  phasor_lanes_in_lanes(lanes, step_cos, step_sin, osc_cos, osc_sin, count, cos_table, sin_table,
                        phasor_block_avx512);
}
#endif

void phasor_step_by_reference(int lanes, const float* step_cos, const float* step_sin,
                              const float* cos, const float* sin, float* next_cos,
                              float* next_sin) {
  for (int l = 0; l < lanes; ++l) {
    next_cos[l] = cos[l];
    next_sin[l] = sin[l];
    advance_by_reference(step_cos[l], step_sin[l], next_cos[l], next_sin[l]);
  }
}

}  // namespace pitchshift
