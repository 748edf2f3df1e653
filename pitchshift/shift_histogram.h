// Shift histogram: combs of candidate shifts, and the narrowest run of bins
// that holds a given weight.
//
// Everything here is in bin units; the caller converts from and to hertz.
// Bin i collects the points at positions p with i <= p < i + 1. Neither
// function keeps state or allocates: calls on distinct histograms may run
// concurrently.
//
// Floating-point state: every entry here runs in the default state (round to
// nearest, subnormals kept, exceptions masked, x87 precision 64 bits)
// whatever the caller set, and gives the caller's state back on return or
// exception: no result depends on the caller's rounding, flushing,
// exception masks or x87 precision.
#pragma once

#include <cstdint>

namespace pitchshift {

// Adds weight at position and at every point a whole number of spacings
// above or below it, within 0 .. n. Each point is the previous one plus or
// minus spacing, held in float.
//
// n        | bins in hist
// hist     | the histogram, read and written
// spacing  | distance between the comb's points, in bins
// position | the anchor point, in bins
// weight   | added to the bin of every point
//
// Nothing is added unless spacing >= 1, 0 <= position < n and weight > 0
// (NaN fails each test): the anchor alone decides.
void hist_add(std::int16_t n, float* hist, float spacing, float position, float weight);

// Finds the narrowest run of adjacent bins whose total reaches threshold,
// the lowest of equally narrow runs, by one sweep of a running float sum.
//
// n         | bins in hist
// hist      | the histogram, bins zero or positive; read only
// threshold | the weight the run must reach (a total equal to it does)
// width     | out: last - first of the run (0 for one bin)
// centre    | out: first + width / 2
//
// When no run reaches the threshold, and at once when the threshold is not
// above zero (an empty run would already reach it) or is NaN, the result is
// the whole histogram: width n, centre n / 2.
//
// The running sum is a float, rounded after each bin added or subtracted.
// Should it overflow to infinity on finite bins (totals beyond 3.4e38),
// from that bin on the sweep goes on with a sum in the extended format,
// formed anew from the bins of the current run, so that the run reported
// still reaches the threshold (bins 3e38 and 3e38 with a threshold of
// FLT_MAX: both, width 1, centre 0.5). Every sweep whose sum stays finite
// keeps its float arithmetic and its result.
void hist_peak(std::int16_t n, const float* hist, float threshold, std::int16_t* width,
               float* centre);

}  // namespace pitchshift
