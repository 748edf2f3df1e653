// Single-sideband frequency shifter: every component of the signal moves by
// the same number of cycles per sample.
//
// Chain: band filter (10 samples of delay), then an in-phase path delayed by
// 15 samples and a quadrature path from the Hilbert transformer (15 samples
// of group delay), mixed by a phasor turning 2 pi shift radians per sample.
// The output lags the input by 25 samples; from sample 50 after a reset it
// no longer depends on the cleared state. The unwanted sideband stays at or
// below 1.3 % of the wanted one for input frequencies 0.03 .. 0.47.
#pragma once

#include <cstdint>

namespace pitchshift {

// resume | 0: start a new signal (clears the delays, resets the phasor to
//        | (1, 0), lets the band filter choose its record from shift);
//        | otherwise continue the previous call's signal. The flag reaches
//        | band_filter and hilbert_filter unchanged.
// shift  | cycles per sample (Hz / sample rate); positive moves up. The
//        | phase step follows every call's shift, the filter record only
//        | the reset's.
// count  | samples; any count of 0 or more, longer blocks are processed in
//        | pieces of 1024 and shorter ones than 15 bridged by the delay,
//        | with the same output as any other split of the signal. A count
//        | below 0 counts as 0.
// in     | count samples; out may be the same buffer
// out    | count shifted samples
void shift_frequency(std::int16_t resume, float shift, std::int16_t count, const float* in,
                     float* out);

}  // namespace pitchshift
