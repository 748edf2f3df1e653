// Extended-precision results computed faster, bit for bit the same.
//
// Two facts let double arithmetic stand in for the extended format:
//  - A single sum, difference or product of two floats, rounded to float,
//    is the same whether the exact result is first rounded to 64 bits or
//    to 53 bits or not at all: both precisions hold at least 2 * 24 + 2
//    bits, so the first rounding never decides the second.
//  - For a*b + c*d (or a*b + c) with float operands, each product is exact
//    in double (24 + 24 bits). The one rounding of the sum to double lands
//    on the same side of every float rounding boundary as the exact value,
//    and so does the rounding to 64 bits, unless the rounded sum lies
//    exactly halfway between two floats: a halfway point is representable
//    in both formats, and a value near it may round onto it. Away from
//    halfway, and inside the range of normal floats, converting the double
//    sum to float gives the float the extended evaluation gives.
// `rounds_like_extended` tests the second condition; where it fails, the
// caller recomputes that one value in the extended format.
#pragma once

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "dsp/extended.h"

namespace dsp {

// True when converting s, the double rounding of an exact result whose
// operands are floats, gives the same float as converting the extended
// rounding of that result. False halfway between floats (the low 29 bits of
// the significand are 1 followed by zeros), for NaN, and outside the range
// of normal floats, where other rounding boundaries apply; zero is exact.
inline bool rounds_like_extended(double s) {
  const auto bits = std::bit_cast<std::uint64_t>(s);
  if ((bits & 0x1FFFFFFFu) == 0x10000000u) return false;
  const double magnitude = std::fabs(s);
  return magnitude == 0.0 || (magnitude >= FLT_MIN && magnitude <= FLT_MAX);
}

// a*b + c*d of floats, rounded to float as the extended evaluation rounds it.
inline float sum_of_products(float a, float b, float c, float d) {
  const double s = static_cast<double>(a) * b + static_cast<double>(c) * d;
  if (rounds_like_extended(s)) return static_cast<float>(s);
  return store(ext(a) * ext(b) + ext(c) * ext(d));
}

// a*b - c*d of floats, rounded as the extended evaluation rounds it.
inline float difference_of_products(float a, float b, float c, float d) {
  const double s = static_cast<double>(a) * b - static_cast<double>(c) * d;
  if (rounds_like_extended(s)) return static_cast<float>(s);
  return store(ext(a) * ext(b) - ext(c) * ext(d));
}

// a*b + c of floats, rounded as the extended evaluation rounds it.
inline float product_plus(float a, float b, float c) {
  const double s = static_cast<double>(a) * b + c;
  if (rounds_like_extended(s)) return static_cast<float>(s);
  return store(ext(a) * ext(b) + ext(c));
}

}  // namespace dsp
