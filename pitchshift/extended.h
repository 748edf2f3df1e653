// Extended-precision evaluation with explicit rounding points.
//
// Every result of this project is defined by evaluating each expression from
// its operands in the 80-bit extended format (64-bit significand) and
// rounding to float only where the value is stored. The compiler would
// evaluate float expressions in float, so each expression is written with
// its operands lifted by `ext` and its result rounded by `store`: the
// rounding points of a formula can be read off the code.
#pragma once

#include <bit>
#include <cstdint>
#include <limits>

namespace pitchshift {

using extended = long double;
static_assert(std::numeric_limits<extended>::digits == 64,
              "the results are defined by the 80-bit extended format");

// Lifts a float (or a double constant) into the extended format, exactly.
constexpr extended ext(float v) { return v; }
constexpr extended ext(double v) { return v; }

// Rounds an extended-precision value to the float it is stored as.
constexpr float store(extended v) { return static_cast<float>(v); }

// Rounds an extended-precision value to the double a math function takes.
constexpr double arg(extended v) { return static_cast<double>(v); }

// The float nearest to 3.1415926: one unit in the last place below the float
// nearest to pi. Every angle of the module and both programs derives from it.
inline constexpr float pi = std::bit_cast<float>(std::uint32_t{0x40490FDA});

}  // namespace pitchshift
