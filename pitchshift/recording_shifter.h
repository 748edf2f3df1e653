// Single-sideband frequency shifter for recordings: every component of a
// signal moves by the same number of hertz, over the whole audio band, at
// any sample rate, with a level that stays put over any length of signal.
//
// Filters. The analytic signal comes from a pair of allpass filters whose
// phases differ by 90 degrees: 20 first-order sections in z^-2 (10 a
// branch), the elliptic half-band design with transition 0.0004 of the rate
// (tools/allpass_design.py computes the table), the second branch fed one
// sample later. Their phase difference stays within 1.43e-5 rad of 90
// degrees from 0.0002 to 0.4998 of the rate, which leaves the other
// sideband at least 102.9 dB below the wanted one there; both branches are
// allpass, so the wanted tone keeps its level exactly. The work is 20
// multiply-adds a sample (about 5 ns a sample of one channel on an AVX2
// core with the oscillator, bench/audio_tool_bench.cpp's
// recording_shifters_alone). The group delay is a phase dispersion, falling
// with frequency: about 2040 samples at 0.0002 of the rate, 1030 at 0.0005,
// 570 at 0.001, 32 at 0.02, 7 at 0.1 and 4 at 0.25 (group_delay gives it),
// so 20 Hz comes out about 1110 samples late at 44.1 kHz, 1190 at 48 kHz
// and 1980 at 96 kHz, and 1 kHz 28, 30 and 60 samples late; the ear does
// not hear the dispersion on its own, but the output is not a delayed copy
// of the input's waveform.
//
// Oscillator. The phase is a 64-bit fixed-point accumulator in turns (2^64
// to the turn), advanced by an integer step: it cannot drift, and the shift
// applied is step / 2^64 of the rate (within 3e-15 Hz of the one asked for
// at 48 kHz). Its cosine and sine come from a table of 1024 entries (the
// standard cos and sin of 2 pi k / 1024 in double, computed once) and the
// degree-6 and degree-7 Taylor forms of the remainder angle, combined by the
// angle-sum formulas: errors below 1e-15. That exact phasor is taken at
// every 64th sample from the reset; the even samples between turn it by the
// phasor of two steps, one after the other, and each odd sample turns its
// even predecessor's by the phasor of one step (complex products in double,
// adding less than 1e-14).
//
// Arithmetic. Double throughout, each operation rounded to double as
// written (no contraction into fused multiply-adds), the output rounded to
// float once: out = float(I cos phi - Q sin phi). Nothing in the per-sample
// path calls the math library, so GCC and Clang give the same bits (a NaN
// output, from a NaN input, may differ in its sign and payload).
//
// Kernels. The ten sections run as a wavefront (at each step section k
// takes pair t - k, so the ten are independent of each other) over the four
// chains side by side in one vector, the state held in registers: 4-wide
// vectors where the CPU has AVX2, with AVX-512's 32 registers where it has
// AVX-512, and there two channels' filters in one pass in 8-wide vectors
// (process_together). Shifters in step share one oscillator. Every form is
// the same double operations on the same operands as the definition, so
// all give the same bits; the choice is made at run time.
// Every 4096 samples counted from the reset the filter state is tidied:
// values below 2^-500 in magnitude become 0 (silence never reaches the slow
// subnormal range), and a state holding an infinity or NaN (from such an
// input) is cleared, so the filters recover from it. Since these points count
// from the reset, any split of a signal into blocks gives the same bits.
//
// Limits. The band, band_low_hz .. band_high_hz, is where the other
// sideband is at least other_sideband_db down: from 20 Hz or 0.0002 of the
// rate, whichever is higher, to 0.45 of the rate. Below 0.0002 of the rate
// the other sideband rises (-59 dB at 0.00015, -36 dB at 0.0001), so DC and
// rumble shift both ways. Shifting itself folds whatever it moves below
// 0 Hz back into the band (a component at f shifted by s < -f comes out at
// -(f + s)) and aliases what it moves above half the rate; the shifter does
// not filter either away. The shift must be finite and below half the rate
// in magnitude.
//
// Floating-point state: every entry runs in the default state (round to
// nearest, subnormals kept, exceptions masked, x87 precision 64 bits)
// whatever the caller set (an audio host's flush-to-zero included), and
// gives the caller's state back on return or exception.
//
// A small value type: instances are independent (one per channel or
// thread), a copy continues the signal exactly as the original would, and
// nothing is allocated after construction (process is real-time safe).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace pitchshift {

// The state of the recording shifter's allpass pair: the four chains of each
// of its ten sections (branch 0 on even and odd samples, branch 1 on even and
// odd samples: a section in z^-2 keeps the two parities apart).
inline constexpr int allpass_sections = 10;
inline constexpr int allpass_chains = 4;
struct allpass_state {
  alignas(32) double x[allpass_sections][allpass_chains] = {};  // each chain's last input
  alignas(32) double y[allpass_sections][allpass_chains] = {};  // each chain's last output
  double previous_input = 0.0;                                  // the sample before the next one
};

class recording_shifter {
 public:
  // Other sideband's level below the wanted tone's inside the band.
  static constexpr double other_sideband_db = 100.0;
  // Samples between two tidyings of the filter state.
  static constexpr int tidy_period = 4096;

  // Lower and upper edge of the band, in Hz, at the given rate.
  static double band_low_hz(double sample_rate);
  static double band_high_hz(double sample_rate);

  // Group delay of the output at a frequency (Hz) and rate, in samples (not
  // whole: a real number).
  static double group_delay(double frequency_hz, double sample_rate);

  // A new signal at sample_rate (Hz, finite and positive) shifted by shift_hz
  // (|shift_hz| below sample_rate / 2); std::invalid_argument otherwise.
  recording_shifter(double shift_hz, double sample_rate);

  // Starts a new signal: clears the filters, turns the phase back to 0.
  void reset();

  // Changes the shift for the samples that follow (same limits as the
  // constructor); the phase goes on from where it is.
  void set_shift(double shift_hz);

  double shift_hz() const { return shift_hz_; }
  double sample_rate() const { return rate_; }

  // Shifts in.size() samples into the first in.size() entries of out. out
  // must hold at least in.size() entries (std::invalid_argument otherwise,
  // with nothing written). in and out may be the same buffer; other
  // overlaps are not allowed.
  void process(std::span<const float> in, std::span<float> out);

  // As process, and writes the in-phase signal into the first in.size()
  // entries of in_phase: the input through the same phase network, float(I),
  // which is what process gives at shift 0. It is the dry signal that lines
  // up with out at every frequency (a mix of the two at shift 0 keeps the
  // level). out and in_phase must hold at least in.size() entries
  // (std::invalid_argument otherwise, with nothing written); in may be out
  // or in_phase, other overlaps are not allowed.
  void process(std::span<const float> in, std::span<float> out, std::span<float> in_phase);

  // Shifts count samples of every channel: in[c][0 .. count - 1] through
  // shifters[c] into out[c][0 .. count - 1], each exactly as
  // shifters[c].process would (the same bits, the same state after).
  // Neighbouring shifters in step with each other (the same shift and rate,
  // the same number of samples since the reset: the channels of one
  // signal) share their oscillator's work, and where the CPU has AVX-512
  // their filters run two at a time. in and out must hold one pointer per
  // shifter (std::invalid_argument otherwise, with nothing written); in[c]
  // and out[c] may be the same buffer, other overlaps are not allowed.
  static void process_together(std::span<recording_shifter> shifters,
                               std::span<const float* const> in, std::span<float* const> out,
                               std::size_t count);

 private:
  // The exact phasor is recomputed from the phase at every multiple of
  // this many samples from the reset, and turned by the step in between.
  static constexpr int exact_phasor_period = 64;

  // Channels (1 or 2) shifters in step with each other, run together.
  // in_phase: null, or one buffer per shifter for the in-phase signal.
  template <int channels>
  static void run(recording_shifter* const* shifters, const float* const* in, float* const* out,
                  float* const* in_phase, std::size_t count);
  template <int channels>
  static void step_pairs(recording_shifter* const* shifters, const float* const* in,
                         std::size_t pairs, float* const* out, float* const* in_phase);
  bool in_step_with(const recording_shifter& other) const;
  float step_one(double x, float* in_phase);
  // The cosine and sine of one phase.
  struct phasor {
    double cos, sin;
  };
  static phasor turned(const phasor& p, const phasor& by);
  static phasor phasor_at(std::uint64_t phase);
  static phasor next_even(const phasor& even, std::uint64_t phase, std::uint64_t position,
                          const phasor& turn2);
  // The phasor of sample position_ (odd positions: that of the even one
  // before, turned by one step), and the move to the next position.
  phasor current_phasor() const;
  void advance_phasor();
  void tidy();

  allpass_state filter_;
  double rate_;
  double shift_hz_ = 0.0;
  std::uint64_t phase_step_ = 0;
  std::uint64_t phase_ = 0;
  std::uint64_t position_ = 0;  // samples since the reset
  phasor even_{1.0, 0.0};       // the phasor of the even position at or before position_
  phasor turn_{1.0, 0.0};       // of one step
  phasor turn2_{1.0, 0.0};      // of two steps
};

}  // namespace pitchshift
