// Internal to the library (not installed): the certified arithmetic of the
// vector kernels, in one place, each rule with its argument.
//
// Every value of the library is defined by an expression of floats
// evaluated in the 80-bit extended format (64-bit significand) and rounded
// to float where it is stored. The kernels evaluate the same expressions in
// double lanes (53 bits) and must store the same floats. Double can only
// differ from extended in the last rounding step, when rounding to 53 bits
// first moves a value onto (or across) a point where rounding to float
// changes: a float midpoint, halfway between two adjacent floats. The rules
// below find the lanes where that may have happened; those lanes take the
// reference form. The kernels' own files state which rule each value uses
// and why its preconditions hold there.
//
// Only for the files compiled with AVX2 and FMA. Everything here has
// internal linkage and is inlined: no copy of it can leak into code that
// runs on a CPU without AVX2 (the build checks that the vector objects
// hold no weak symbols).
#pragma once

#if !defined(__AVX2__) || !defined(__FMA__)
#error "certified_lanes.h is for the files compiled with AVX2 and FMA"
#endif

// GCC 12 flags its own AVX-512 intrinsics as reading uninitialised values
// wherever they are inlined (its bug 105593, fixed in GCC 13): in the files
// compiled for AVX-512 that include this header before any intrinsics, those
// two warnings are off.
#if defined(__AVX512F__) && defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <immintrin.h>

#include <cstdint>

namespace pitchshift::detail {

// ---- The SSE mode ----------------------------------------------------------
//
// The lanes' roundings are the IEEE ones only in the SSE unit's default
// mode: round to nearest, subnormals kept (no flush-to-zero, no
// denormals-are-zero) and every exception masked (an unmasked one would
// trap on an inexact or underflowing lane that the extended format computes
// quietly). The extended format does not read MXCSR at all. Every kernel
// checks this first and runs its reference form in any other mode.
[[gnu::always_inline]] static inline bool lanes_in_default_mode() {
  return (_mm_getcsr() & 0xFFC0u) == 0x1F80u;
}

// ---- The two-sum test --------------------------------------------------------
//
// For doubles a, b and s = fl(a + b), the error e = (a + b) - s is itself a
// double, and b' = s - a, e = (a - (s - b')) + (b - b') computes it exactly
// (Knuth's two-sum; no overflow for the magnitudes of the kernels). So the
// lanes where e != 0 are those where s is not the exact sum.
//
// Where s is exact, rounding it to float gives the extended result, since
// the extended sum is exact too. Where s is inexact and lies on a float
// midpoint, the exact sum lies off it, on one side that s no longer shows:
// those lanes need the reference.
// (The error in the vector types' own element-wise operators, one
// operation each, for every width.)
template <typename Lanes>
[[gnu::always_inline]] static inline Lanes two_sum_error(Lanes s, Lanes a, Lanes b) {
  const Lanes b_part = s - a;
  return (a - (s - b_part)) + (b - b_part);
}

[[gnu::always_inline]] static inline __m256d sum_is_inexact(__m256d s, __m256d a, __m256d b) {
  return _mm256_cmp_pd(two_sum_error(s, a, b), _mm256_setzero_pd(), _CMP_NEQ_OQ);
}

// ---- Midpoints ---------------------------------------------------------------
//
// Let e be an exact value, d = R53(e) its double and x = R64(e) its
// extended rounding. Then R24(d) = R24(e) unless d is a float midpoint
// other than e (rounding to 53 bits first can change the float only by
// moving e onto such a midpoint), and R24(x) = R24(e) unless x is a
// midpoint m other than e, in which case e lies within half a 64-bit unit
// of m, so d = m too. Hence: where d is no float midpoint, R24(d) =
// R24(x); where d is a midpoint and exact (two-sum), both are R24(e).
//
// In the normal float range (|d| >= 2^-126) d is a midpoint exactly when
// the low 29 of its 52 fraction bits are 1 followed by 28 zeros. Below
// 2^-126 the float grid is coarser and that test misses its midpoints, so
// nonzero values there count as uncertain as well. (Zero is exact: a
// product or sum of floats that rounds to zero in double is zero.)
[[gnu::always_inline]] static inline __m256d float_midpoint_lanes(__m256d d) {
  const __m256i low = _mm256_and_si256(_mm256_castpd_si256(d), _mm256_set1_epi64x(0x1FFFFFFF));
  return _mm256_castsi256_pd(_mm256_cmpeq_epi64(low, _mm256_set1_epi64x(0x10000000)));
}

[[gnu::always_inline]] static inline __m256d below_normal_floats(__m256d d) {
  const __m256d magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), d);
  return _mm256_and_pd(_mm256_cmp_pd(magnitude, _mm256_set1_pd(0x1p-126), _CMP_LT_OQ),
                       _mm256_cmp_pd(magnitude, _mm256_setzero_pd(), _CMP_NEQ_OQ));
}

// The lanes of s = fl(a + b) whose float the rule above cannot settle: an
// inexact midpoint, or a nonzero value below the normal floats.
[[gnu::always_inline]] static inline __m256d sum_needs_reference(__m256d s, __m256d a, __m256d b) {
  return _mm256_or_pd(_mm256_and_pd(float_midpoint_lanes(s), sum_is_inexact(s, a, b)),
                      below_normal_floats(s));
}

#if defined(__AVX512F__)
// The same candidates in 16 lanes: true when some double of a or b is a
// float midpoint in its low 29 bits (1 followed by 28 zeros) or a nonzero
// value below 2^-126 (exponent field e with 0 < e < 0x381). The low and the
// high words of the 16 doubles are gathered by two shuffles within the
// 128-bit lanes (the order does not matter to a test of every lane). A
// double with e = 0 is a zero here: the values tested are products of
// floats and sums of two of them, multiples of 2^-298 or zero. With the
// sign cleared, the high word is below 0x38100000 exactly when e < 0x381.
// Where this finds no lane, every lane is settled by the rule above; where
// it finds one, the caller settles it (two-sum) or takes the reference.
[[gnu::always_inline]] static inline bool midpoint_candidates_16(__m512d a, __m512d b) {
  const __m512 fa = _mm512_castpd_ps(a);
  const __m512 fb = _mm512_castpd_ps(b);
  const __m512i low = _mm512_castps_si512(_mm512_shuffle_ps(fa, fb, 0x88));
  const __m512i high = _mm512_castps_si512(_mm512_shuffle_ps(fa, fb, 0xDD));
  const __mmask16 halfway = _mm512_cmpeq_epi32_mask(
      _mm512_and_si512(low, _mm512_set1_epi32(0x1FFFFFFF)), _mm512_set1_epi32(0x10000000));
  const __mmask16 nonzero = _mm512_test_epi32_mask(high, _mm512_set1_epi32(0x7FF00000));
  const __mmask16 tiny =
      _mm512_mask_cmplt_epu32_mask(nonzero, _mm512_and_si512(high, _mm512_set1_epi32(0x7FFFFFFF)),
                                   _mm512_set1_epi32(0x38100000));
  return _kortestz_mask16_u8(halfway, tiny) == 0;
}

// The rule of sum_needs_reference on eight lanes, as a mask: the lanes of
// s = fl(a + b) that are an inexact float midpoint (the two-sum test) or
// a nonzero value below 2^-126.
[[gnu::always_inline]] static inline __mmask8 sums_need_reference_8(__m512d s, __m512d a,
                                                                    __m512d b) {
  const __m512d b_part = _mm512_sub_pd(s, a);
  const __m512d error =
      _mm512_add_pd(_mm512_sub_pd(a, _mm512_sub_pd(s, b_part)), _mm512_sub_pd(b, b_part));
  const __m512i low = _mm512_and_si512(_mm512_castpd_si512(s), _mm512_set1_epi64(0x1FFFFFFF));
  const __mmask8 midpoint = _mm512_cmpeq_epi64_mask(low, _mm512_set1_epi64(0x10000000));
  const __mmask8 inexact_midpoint =
      _mm512_mask_cmp_pd_mask(midpoint, error, _mm512_setzero_pd(), _CMP_NEQ_OQ);
  const __mmask8 nonzero = _mm512_cmp_pd_mask(s, _mm512_setzero_pd(), _CMP_NEQ_OQ);
  const __mmask8 tiny =
      _mm512_mask_cmp_pd_mask(nonzero, _mm512_abs_pd(s), _mm512_set1_pd(0x1p-126), _CMP_LT_OQ);
  return static_cast<__mmask8>(inexact_midpoint | tiny);
}
#endif

// ---- Rounding to float on the bit pattern --------------------------------------
//
// A double d in the normal float range rounds to float by rounding its
// 53-bit significand to 24 bits, which integer lanes do with less latency
// than a conversion there and back: adding 2^28 (half the weight of the
// lowest kept bit, bit 29) and clearing bits 0 .. 28 rounds the magnitude to
// nearest with ties away from zero; a carry out of the significand raises
// the exponent, which is right, and the sign bit is untouched. The result
// is that float, held in double. It differs from ties to even only when d
// is halfway, and exactly then bits 0 .. 28 of the raised pattern are all
// zero, so clearing them changes nothing: that is the halfway test. A
// halfway lane whose kept bit 29 is odd is moved one float toward zero
// (clearing bit 29 subtracts it), which gives ties to even. Zeros keep their
// bits; nonzero values below 2^-126 must not get here.
//
// The two steps apart: round_to_float_ties_away gives the rounding with ties
// away from zero and the halfway lanes, ties_to_even then corrects those
// lanes. A chain of roundings whose halfway cases are rare (a filter's
// running sum) keeps the correction off its critical path by applying it
// only when a lane is halfway.
[[gnu::always_inline]] static inline __m256d round_to_float_ties_away(__m256d d, __m256i& halfway) {
  const __m256i raised = _mm256_add_epi64(_mm256_castpd_si256(d), _mm256_set1_epi64x(0x10000000));
  const __m256i kept = _mm256_andnot_si256(_mm256_set1_epi64x(0x1FFFFFFF), raised);
  halfway = _mm256_cmpeq_epi64(kept, raised);
  return _mm256_castsi256_pd(kept);
}

[[gnu::always_inline]] static inline __m256d ties_to_even(__m256d rounded, __m256i halfway) {
  const __m256i odd_tie = _mm256_and_si256(halfway, _mm256_set1_epi64x(0x20000000));
  return _mm256_castsi256_pd(_mm256_andnot_si256(odd_tie, _mm256_castpd_si256(rounded)));
}

[[gnu::always_inline]] static inline __m256d round_to_float_on_bits(__m256d d, __m256i& halfway) {
  const __m256d rounded = round_to_float_ties_away(d, halfway);
  return ties_to_even(rounded, halfway);
}

[[gnu::always_inline]] static inline __m256d round_to_float_on_bits(__m256d d) {
  __m256i halfway;
  return round_to_float_on_bits(d, halfway);
}

// The same without the halfway test, for lanes known to hold no float
// midpoint (the midpoint test above found none): away from the midpoints
// rounding with ties away from zero is rounding to nearest, and the two
// integer steps are all that stays on a chain's critical path.
[[gnu::always_inline]] static inline __m256d round_to_float_off_ties(__m256d d) {
  const __m256i raised = _mm256_add_epi64(_mm256_castpd_si256(d), _mm256_set1_epi64x(0x10000000));
  return _mm256_castsi256_pd(_mm256_andnot_si256(_mm256_set1_epi64x(0x1FFFFFFF), raised));
}

// ---- An interval around the double value ---------------------------------------
//
// Where a value D of the lanes is within a known bound e of the extended
// value E (before its rounding to float), with
//     bound >= (1 + 2^-50) (e + 2^-53 |D|),
// lo = fl(D - bound) <= E <= hi = fl(D + bound) (the roundings of D -/+
// bound move them by at most 2^-53 (|D| + bound)). Rounding to float is
// monotonic, ties and subnormals included, so when lo and hi round to the
// same float, E rounds to it too: that float is the defined result. The
// rounding is the hardware's own conversion, so subnormal results and the
// overflow threshold need no case of their own; the comparison is of bit
// patterns, so an interval around zero whose ends round to -0 and +0 is not
// settled. Lanes where lo and hi round apart are added to `unsettled` and
// need the reference; the result is lo's float.
[[gnu::always_inline]] static inline __m128 round_certified(__m256d value, __m256d bound,
                                                            __m128i& unsettled) {
  const __m128 low = _mm256_cvtpd_ps(_mm256_sub_pd(value, bound));
  const __m128 high = _mm256_cvtpd_ps(_mm256_add_pd(value, bound));
  unsettled = _mm_or_si128(unsettled, _mm_xor_si128(_mm_castps_si128(low), _mm_castps_si128(high)));
  return low;
}

// ---- Blocks of lanes -------------------------------------------------------------
//
// A kernel's outputs in blocks: wide(n) computes the `wide` outputs from n
// (several vectors side by side) while they fit in count, then narrow(n) the
// `narrow` ones from n (one vector); returns the first output left for the
// reference.
template <typename Wide, typename Narrow>
[[gnu::always_inline]] static inline int in_lane_blocks(int count, int wide, Wide wide_block,
                                                        int narrow, Narrow narrow_block) {
  int n = 0;
  for (; n + wide <= count; n += wide) wide_block(n);
  for (; n + narrow <= count; n += narrow) narrow_block(n);
  return n;
}

// ---- The lane fallback -----------------------------------------------------------
//
// The lanes flagged in `mask` (bit l for lane l) of a vector of Lane values
// replaced by the reference's value for that lane, reference(l); the other
// lanes are kept. The spill and the reload are exact, so the kept lanes keep
// their bits.
template <typename Lane, typename Vector, typename Reference>
[[gnu::always_inline]] static inline Vector lanes_replaced(Vector v, int mask,
                                                           Reference reference) {
  constexpr int count = sizeof(Vector) / sizeof(Lane);
  Lane lanes[count];
  __builtin_memcpy(lanes, &v, sizeof v);
  for (int lane = 0; lane < count; ++lane) {
    if ((mask >> lane & 1) != 0) lanes[lane] = reference(lane);
  }
  __builtin_memcpy(&v, lanes, sizeof v);
  return v;
}

// The same for the vectors of the kernels: four or eight floats, four doubles.
template <typename Reference>
[[gnu::always_inline]] static inline __m128 with_reference_lanes(__m128 v, int mask, Reference r) {
  return lanes_replaced<float>(v, mask, r);
}
template <typename Reference>
[[gnu::always_inline]] static inline __m256 with_reference_lanes(__m256 v, int mask, Reference r) {
  return lanes_replaced<float>(v, mask, r);
}
template <typename Reference>
[[gnu::always_inline]] static inline __m256d with_reference_lanes(__m256d v, int mask,
                                                                  Reference r) {
  return lanes_replaced<double>(v, mask, r);
}

// ---- The same rules in eight lanes (AVX-512) ---------------------------------------
//
// For the files also compiled with AVX-512: each rule above on eight double
// lanes, with the lanes it flags as a mask register (bit l for lane l). The
// arguments are those above; only the width differs.
#if defined(__AVX512F__) && defined(__AVX512VL__) && defined(__AVX512DQ__)

[[gnu::always_inline]] static inline __mmask8 sum_is_inexact(__m512d s, __m512d a, __m512d b) {
  return _mm512_cmp_pd_mask(two_sum_error(s, a, b), _mm512_setzero_pd(), _CMP_NEQ_OQ);
}

[[gnu::always_inline]] static inline __mmask8 float_midpoint_lanes(__m512d d) {
  return _mm512_cmpeq_epi64_mask(
      _mm512_and_si512(_mm512_castpd_si512(d), _mm512_set1_epi64(0x1FFFFFFF)),
      _mm512_set1_epi64(0x10000000));
}

[[gnu::always_inline]] static inline __mmask8 below_normal_floats(__m512d d) {
  const __m512d magnitude = _mm512_abs_pd(d);
  return _mm512_mask_cmp_pd_mask(_mm512_cmp_pd_mask(magnitude, _mm512_setzero_pd(), _CMP_NEQ_OQ),
                                 magnitude, _mm512_set1_pd(0x1p-126), _CMP_LT_OQ);
}

// Lanes whose value is neither zero nor within the normal floats: a nonzero
// magnitude below 2^-126, one above the largest float, infinity or NaN. A
// chain that rounds to float on the bit pattern holds floats only where
// its values stay clear of these.
[[gnu::always_inline]] static inline __mmask8 outside_normal_floats(__m512d d) {
  const __m512d magnitude = _mm512_abs_pd(d);
  return static_cast<__mmask8>(
      below_normal_floats(d) |
      _mm512_cmp_pd_mask(magnitude, _mm512_set1_pd(0x1.fffffep127), _CMP_NLE_UQ));
}

[[gnu::always_inline]] static inline __mmask8 sum_needs_reference(__m512d s, __m512d a, __m512d b) {
  return static_cast<__mmask8>((float_midpoint_lanes(s) & sum_is_inexact(s, a, b)) |
                               below_normal_floats(s));
}

[[gnu::always_inline]] static inline __m512d round_to_float_ties_away(__m512d d,
                                                                      __mmask8& halfway) {
  const __m512i raised = _mm512_add_epi64(_mm512_castpd_si512(d), _mm512_set1_epi64(0x10000000));
  halfway = _mm512_testn_epi64_mask(raised, _mm512_set1_epi64(0x1FFFFFFF));
  return _mm512_castsi512_pd(_mm512_andnot_si512(_mm512_set1_epi64(0x1FFFFFFF), raised));
}

[[gnu::always_inline]] static inline __m512d ties_to_even(__m512d rounded, __mmask8 halfway) {
  const __m512i bits = _mm512_castpd_si512(rounded);
  return _mm512_castsi512_pd(
      _mm512_mask_andnot_epi64(bits, halfway, _mm512_set1_epi64(0x20000000), bits));
}

[[gnu::always_inline]] static inline __m512d round_to_float_off_ties(__m512d d) {
  const __m512i raised = _mm512_add_epi64(_mm512_castpd_si512(d), _mm512_set1_epi64(0x10000000));
  return _mm512_castsi512_pd(_mm512_andnot_si512(_mm512_set1_epi64(0x1FFFFFFF), raised));
}

[[gnu::always_inline]] static inline __m512d round_to_float_on_bits(__m512d d) {
  __mmask8 halfway;
  const __m512d rounded = round_to_float_ties_away(d, halfway);
  return ties_to_even(rounded, halfway);
}

[[gnu::always_inline]] static inline __m256 round_certified(__m512d value, __m512d bound,
                                                            __mmask8& unsettled) {
  const __m256 low = _mm512_cvtpd_ps(_mm512_sub_pd(value, bound));
  const __m256 high = _mm512_cvtpd_ps(_mm512_add_pd(value, bound));
  unsettled = static_cast<__mmask8>(
      unsettled | _mm256_cmpneq_epi32_mask(_mm256_castps_si256(low), _mm256_castps_si256(high)));
  return low;
}

// The interval rule with the bound given as bound = magnitude * scale, scale
// a power of two (exact where the product stays in the normal doubles, as it
// does for the kernels' magnitudes): a fused operation rounds value -/+
// magnitude * scale once, to the same double as value -/+ bound.
[[gnu::always_inline]] static inline __m256 round_certified(__m512d value, __m512d magnitude,
                                                            double scale, __mmask8& unsettled) {
  const __m256 low = _mm512_cvtpd_ps(_mm512_fnmadd_pd(magnitude, _mm512_set1_pd(scale), value));
  const __m256 high = _mm512_cvtpd_ps(_mm512_fmadd_pd(magnitude, _mm512_set1_pd(scale), value));
  unsettled = static_cast<__mmask8>(
      unsettled | _mm256_cmpneq_epi32_mask(_mm256_castps_si256(low), _mm256_castps_si256(high)));
  return low;
}

#endif

}  // namespace pitchshift::detail
