// Single-sideband frequency shifter: every component of the signal moves by
// the same number of cycles per sample.
//
// Chain: band filter (10 samples of delay), then an in-phase path delayed by
// 15 samples and a quadrature path from the Hilbert transformer (15 samples
// of group delay), mixed by a phasor turning 2 pi shift radians per sample.
// The output lags the input by 25 samples; from sample 50 after a reset it
// no longer depends on the cleared state. The unwanted sideband stays at or
// below 1.3 % of the wanted one for input frequencies 0.03 .. 0.47 cycles
// per sample.
//
// The phasor's length. Each rotation is rounded to float, so the phasor's
// length drifts by up to about 6e-8 per sample: left alone, a signal of
// minutes would grow or fade by decibels. The length is restored to 1 at
// fixed positions of the signal, counted from its reset: the phasor that
// sample n sees, for every n that is a positive multiple of
// phasor_restore_period, is (c, s) / sqrt(c^2 + s^2), with c^2 + s^2 and the
// square root formed in the extended format (the products are exact, the sum
// and the root rounded once each) and each quotient rounded to float. Between
// two such positions the level moves by less than 0.005 dB; a signal shorter
// than the period (the bench programs' 1000 samples) never meets one, and
// since the positions count from the reset, any split of a signal into
// blocks still gives the same bits.
//
// Floating-point state: every entry here runs in the default state (round to
// nearest, subnormals kept, exceptions masked, x87 precision 64 bits)
// whatever the caller set, and gives the caller's state back on return or
// exception: no result depends on the caller's rounding, flushing,
// exception masks or x87 precision.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include <pitchshift/band_filter.h>
#include <pitchshift/hilbert_transformer.h>

namespace pitchshift {

inline constexpr int inphase_lag = hilbert_delay;  // matches the Hilbert transformer's delay

// The chain's delay: the output lags the input by shifter_delay samples, and
// from sample shifter_settling after a reset it no longer depends on the
// cleared state.
inline constexpr int shifter_delay = band_delay + hilbert_delay;  // 25
inline constexpr int shifter_settling = 50;

// The clean band, in cycles per sample: for input frequencies from
// clean_band_low to clean_band_high the unwanted sideband stays at or below
// sideband_residue (1.3 %, 37.7 dB down) of the wanted one. The band filter
// record's pass band (record_pass_bands) narrows it for a given shift.
inline constexpr double clean_band_low = 0.03;
inline constexpr double clean_band_high = 0.47;
inline constexpr double sideband_residue = 0.013;

// Samples between two restorations of the phasor's length.
inline constexpr int phasor_restore_period = 8192;

// Restores the length of the phasor (c, s) to 1 as above; a zero, infinite
// or NaN phasor stays as it is.
void restore_phasor_length(float& c, float& s);

// The largest shift, in cycles per sample either way, that the chain
// serves: the band filter bank's (largest_band_shift, 0.16), which keeps
// what its outermost records pass between 0 and half the rate. Larger
// shifts run, but fold components over 0 or half the rate.
inline constexpr double largest_shift = largest_band_shift;

// The shifter of one signal: its band filter, Hilbert transformer, in-phase
// delay line and phasor. A small value type: instances are independent (two
// channels, two threads), a copy continues the signal exactly as the
// original would, and one instance serves one signal from one thread at a
// time.
//
//   shift  | cycles per sample (Hz / sample rate); positive moves up. The
//          | band filter's record follows the shift of the last reset, the
//          | phase step the latest shift set.
//   delay  | 25 samples
//   blocks | any length; any split of a signal gives the same bits
class frequency_shifter {
 public:
  // A new signal shifted by shift.
  explicit frequency_shifter(float shift = 0.0f) { reset(shift); }

  // Starts a new signal: clears the delays, turns the phasor back to (1, 0),
  // chooses the band filter's record and the phase step from shift.
  void reset(float shift);

  // Changes the phase step for the samples that follow; the band filter
  // keeps the record of the last reset.
  void set_shift(float shift);

  float shift() const { return shift_; }

  // Shifts in.size() samples into the first in.size() entries of out. out
  // must hold at least in.size() entries (std::invalid_argument otherwise,
  // with nothing written). in and out may be the same buffer; other overlaps
  // are not allowed.
  void process(std::span<const float> in, std::span<float> out);

  // Shifts several signals side by side: signal j from in[j] into out[j] on
  // shifters[j], count samples each, with the same bits as shifters[j].process
  // called for each j in turn. The phasors of the signals turn in the lanes
  // of one loop, so that their serial chains overlap. in and out must hold
  // one pointer per shifter (std::invalid_argument otherwise, with nothing
  // written), each to count samples; out[j] may be in[j], other overlaps are
  // not allowed.
  static void process_together(std::span<frequency_shifter> shifters,
                               std::span<const float* const> in, std::span<float* const> out,
                               std::size_t count);

 private:
  // Up to 8 shifters, lanes of one phasor loop, over at most group_block
  // samples starting at offset.
  static void process_group(frequency_shifter* group, int lanes, const float* const* in,
                            float* const* out, std::size_t offset, int count);

  // The in-phase path (band-filtered, delayed by 15) and the quadrature path
  // (Hilbert transform) of at most group_block samples.
  void split_paths(const float* in, int count, float* inphase, float* quadrature);

  band_limiter band_;
  hilbert_transformer hilbert_;
  std::array<float, inphase_lag> inphase_delay_{};  // oldest first
  float osc_cos_ = 1.0f;
  float osc_sin_ = 0.0f;
  float shift_ = 0.0f;
  float step_cos_ = 1.0f;
  float step_sin_ = 0.0f;
  int since_restore_ = 0;  // samples since the reset or the last restoring point
};

// Shifts a block of a signal on one frequency_shifter that exists once per
// program (one signal at a time, from one thread; use frequency_shifter
// objects for more). It owns its own band filter and Hilbert transformer:
// calls of band_filter and hilbert_filter do not touch it.
//
// resume | 0: start a new signal (clears the delays, resets the phasor to
//        | (1, 0), lets the band filter choose its record from shift);
//        | otherwise continue the previous call's signal
// shift  | cycles per sample (Hz / sample rate); positive moves up. The
//        | phase step follows every call's shift, the filter record only
//        | the reset's.
// count  | samples; any count of 0 or more, with the same output as any
//        | other split of the signal. A count below 0 counts as 0.
// in     | count samples; out may be the same buffer
// out    | count shifted samples
void shift_frequency(std::int16_t resume, float shift, std::int16_t count, const float* in,
                     float* out);

}  // namespace pitchshift
