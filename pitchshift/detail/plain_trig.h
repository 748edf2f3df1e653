// Sine, cosine and a small exponential made of additions, multiplications
// and one floor only, so that their bits depend on neither the compiler nor
// the machine's math library (which picks its own variants by processor).
//
// plain_phasor(x) = (cos x, sin x) for |x| <= 2^20: x is reduced by the
// nearest multiple k of pi/2, in three parts of pi/2 (33, 33 and 53 bits:
// k times each of the first two is exact), to r in about -pi/4 .. pi/4;
// sin r and cos r are their Taylor series to r^17 and r^18 (the first
// term left out is below 1e-19) by Horner's rule, and the quadrant k mod 4
// chooses the signs. Error within a few units in the last place of 1;
// tested against the long double library over the range used.
//
// plain_exp_small(x) = exp(x) for |x| <= 0.125, its Taylor series to x^12
// by Horner's rule.
//
// Each operation is rounded to double as written (the build keeps
// -ffp-contract=off), in the default rounding.
#pragma once

#include <cmath>
#include <cstdint>

namespace pitchshift::detail {

struct plain_cos_sin {
  double cos;
  double sin;
};

inline plain_cos_sin plain_phasor(double x) {
  constexpr double two_over_pi = 0x1.45f306dc9c883p-1;
  constexpr double half_pi_1 = 0x1.921fb544p+0;
  constexpr double half_pi_2 = 0x1.0b4611a6p-34;
  constexpr double half_pi_3 = 0x1.3198a2e037073p-69;
  const double k = std::floor(x * two_over_pi + 0.5);
  const double r = ((x - k * half_pi_1) - k * half_pi_2) - k * half_pi_3;
  const double r2 = r * r;
  // 1/n! for odd and even n.
  const double s =
      r +
      r * r2 *
          (-1.0 / 6.0 +
           r2 * (1.0 / 120.0 + r2 * (-1.0 / 5040.0 +
                                     r2 * (1.0 / 362880.0 +
                                           r2 * (-1.0 / 39916800.0 +
                                                 r2 * (1.0 / 6227020800.0 +
                                                       r2 * (-1.0 / 1307674368000.0 +
                                                             r2 * (1.0 / 355687428096000.0))))))));
  const double c =
      1.0 +
      r2 * (-0.5 +
            r2 * (1.0 / 24.0 +
                  r2 * (-1.0 / 720.0 +
                        r2 * (1.0 / 40320.0 +
                              r2 * (-1.0 / 3628800.0 +
                                    r2 * (1.0 / 479001600.0 +
                                          r2 * (-1.0 / 87178291200.0 +
                                                r2 * (1.0 / 20922789888000.0 +
                                                      r2 * (-1.0 / 6402373705728000.0)))))))));
  switch (static_cast<std::int64_t>(k) & 3) {
    case 0:
      return {c, s};
    case 1:
      return {-s, c};
    case 2:
      return {-c, -s};
    default:
      return {s, -c};
  }
}

inline double plain_exp_small(double x) {
  // 1 + x (1 + x/2 (1 + x/3 (... (1 + x/12)))).
  double sum = 1.0;
  for (int n = 12; n >= 1; --n) sum = 1.0 + x * sum / static_cast<double>(n);
  return sum;
}

}  // namespace pitchshift::detail
