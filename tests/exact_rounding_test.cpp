// The double-precision stand-ins for extended evaluation: they must give
// the extended result exactly, above all where plain double evaluation
// would not.
#include "dsp/exact_rounding.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cstdint>
#include <limits>
#include <random>

namespace {

using dsp::ext;
using dsp::store;

std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

float reference_sum(float a, float b, float c, float d) {
  return store(ext(a) * ext(b) + ext(c) * ext(d));
}

// a*b + c*d lands 2^-60 above the halfway point between 1 + 2^-11 and the
// next float. Rounding the sum to double lands exactly on the halfway point,
// which then rounds to even (down); the extended sum keeps the 2^-60 and
// rounds up.
constexpr float one_plus_2m12 = 1.0f + 0x1p-12f;

TEST(ExactRounding, HalfwayAfterDoubleRoundingFallsBackToExtended) {
  const float a = one_plus_2m12, b = one_plus_2m12, c = 0x1p-30f, d = 0x1p-30f;
  const double plain = static_cast<double>(a) * b + static_cast<double>(c) * d;
  ASSERT_FALSE(dsp::rounds_like_extended(plain));
  ASSERT_NE(bits(static_cast<float>(plain)), bits(reference_sum(a, b, c, d)));
  EXPECT_EQ(bits(dsp::sum_of_products(a, b, c, d)), bits(1.0f + 0x1p-11f + 0x1p-23f));
  EXPECT_EQ(bits(dsp::difference_of_products(a, b, -c, d)), bits(1.0f + 0x1p-11f + 0x1p-23f));
  EXPECT_EQ(bits(dsp::product_plus(a, b, 0x1p-60f)), bits(1.0f + 0x1p-11f + 0x1p-23f));
}

TEST(ExactRounding, RangeAndSpecialValuesAreLeftToExtended) {
  struct row {
    double s;
    bool safe;
  } const rows[] = {
      {0.0, true},
      {-0.0, true},
      {1.0, true},
      {FLT_MAX, true},
      {FLT_MIN, true},
      {static_cast<double>(FLT_MIN) / 2, false},  // float subnormal range
      {static_cast<double>(FLT_MAX) * 1.5, false},
      {std::numeric_limits<double>::infinity(), false},
      {std::numeric_limits<double>::quiet_NaN(), false},
      {1.0 + 0x1p-24, false},  // halfway between 1 and the next float
      {1.0 + 0x1p-24 + 0x1p-52, true},
  };
  for (const row& r : rows) EXPECT_EQ(dsp::rounds_like_extended(r.s), r.safe) << r.s;
}

// Random operands of wild exponents, subnormals, exact small integers and
// values near 1, compared with the extended evaluation.
TEST(ExactRounding, AgreesWithExtendedOnRandomOperands) {
  std::mt19937_64 random(12345);
  auto draw = [&random]() -> float {
    switch (random() % 4) {
      case 0:
        return std::bit_cast<float>(static_cast<std::uint32_t>(random()));
      case 1:
        return static_cast<float>(static_cast<int>(random() % 2001) - 1000);
      case 2:
        return std::bit_cast<float>(static_cast<std::uint32_t>(random() % 0x00800000u));
      default:
        return 1.0f + std::bit_cast<float>(0x33800000u | static_cast<std::uint32_t>(random() % 64));
    }
  };
  for (int i = 0; i < 1000000; ++i) {
    const float a = draw(), b = draw(), c = draw(), d = draw();
    ASSERT_EQ(bits(dsp::sum_of_products(a, b, c, d)), bits(reference_sum(a, b, c, d)))
        << a << " " << b << " " << c << " " << d;
    ASSERT_EQ(bits(dsp::difference_of_products(a, b, c, d)),
              bits(store(ext(a) * ext(b) - ext(c) * ext(d))));
    ASSERT_EQ(bits(dsp::product_plus(a, b, c)), bits(store(ext(a) * ext(b) + ext(c))));
  }
}

}  // namespace
