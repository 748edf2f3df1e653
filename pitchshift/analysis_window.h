// The analysis window of the pitch estimator's blocks: a periodic Hann
// window at twice the usual height.
//
// Floating-point state: every entry here runs in the default state (round to
// nearest, subnormals kept, exceptions masked, x87 precision 64 bits)
// whatever the caller set, and gives the caller's state back on return or
// exception: no result depends on the caller's rounding, flushing,
// exception masks or x87 precision.
#pragma once

#include <cstdint>

namespace pitchshift {

// Entries 0 .. n-1 of window:
//   w[i] = 1 - cos(pi * 2.0 * i / n),
// the angle formed in extended precision from the float pi (0x40490FDA),
// passed to cos as a double, and 1 - cos rounded to float. The denominator
// is n, not n - 1 (periodic), and the height is 2: w[0] = 0, w[n/2] = 2.
// Nothing is written for n <= 0.
void fill_analysis_window(std::int16_t n, float* window);

}  // namespace pitchshift
