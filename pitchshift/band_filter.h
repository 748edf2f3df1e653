// Band filter bank: seven 21-tap linear-phase FIR filters, one chosen per
// signal from the frequency shift that will follow.
//
// High-pass records serve downward shifts, low-pass records upward ones and
// a band-pass record small shifts of either sign, so that the pass band,
// moved by the shift, stays inside 0 .. 0.5 cycles per sample. Every record
// delays by exactly 10 samples (symmetric taps).
//
// Floating-point state: every entry here runs in the default state (round to
// nearest, subnormals kept, exceptions masked, x87 precision 64 bits)
// whatever the caller set, and gives the caller's state back on return or
// exception: no result depends on the caller's rounding, flushing,
// exception masks or x87 precision.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace pitchshift {

inline constexpr int band_taps = 21;
inline constexpr int band_delay = 10;  // every record: (band_taps - 1) / 2, symmetric taps
static_assert(band_delay == (band_taps - 1) / 2);

// The pass band of each record, in cycles per sample (fractions of the
// sample rate): there its amplitude lies within pass_gain_low ..
// pass_gain_high. Record i serves the shifts above the bound of record i - 1
// up to its own bound.
struct pass_band {
  double low;
  double high;
};
inline constexpr std::array<pass_band, 7> record_pass_bands{
    {{0.16, 0.5}, {0.12, 0.5}, {0.08, 0.5}, {0.04, 0.46}, {0.0, 0.42}, {0.0, 0.38}, {0.0, 0.34}}};
inline constexpr double pass_gain_low = 0.83;
inline constexpr double pass_gain_high = 1.17;

// The largest shift, in cycles per sample and either direction, that the
// bank serves: the outermost records pass 0.16 .. 0.5 (downward shifts) and
// 0 .. 0.34 (upward ones), so a shift of up to 0.16 keeps what they pass
// inside 0 .. 0.5. Larger shifts still use record 0 or 6.
inline constexpr double largest_band_shift = 0.16;

struct band_record {
  float bound;                        // cycles per sample; see band_filter
  std::array<float, band_taps> taps;  // symmetric: taps[20 - k] == taps[k]
};

// In order of increasing bound. Each coefficient and bound is its decimal
// value truncated toward zero to float.
extern const std::array<band_record, 7> filter_bank;

// One output of an FIR filter, and the delay line advanced by one sample:
//   y = sum_{k=0}^{ntaps-2} taps[k] state[k] + taps[ntaps-1] x,
// accumulated in this order in float, each step rounded once.
//
// x      | the new input sample
// taps   | ntaps coefficients; ntaps odd and at least 3
// state  | ntaps - 1 earlier inputs, oldest first; shifted one place down
//        | and x appended
float fir_step(float x, const float* taps, std::int16_t ntaps, float* state);

// The record band_filter chooses for a new signal: the first whose bound
// is not below shift (compared exactly), record 6 above 0.12. A NaN shift
// is below no bound: record 0.
std::int16_t record_for_shift(float shift);

// The band filter of one signal: the record chosen at its start and the
// delay line of the 20 latest inputs. A small value type: instances are
// independent, a copy continues the signal exactly as the original would,
// and one instance serves one signal from one thread at a time.
//
//   shift  | cycles per sample; chooses the record at construction / reset
//   delay  | 10 samples (symmetric taps)
//   blocks | any length; any split of a signal gives the same bits
class band_limiter {
 public:
  // A new signal for the given shift: its record, a cleared delay line.
  explicit band_limiter(float shift = 0.0f) { reset(shift); }

  // Starts a new signal: chooses the record for shift, clears the delay line.
  void reset(float shift);

  // Filters in.size() samples into the first in.size() entries of out, each
  // the record's fir_step. out must hold at least in.size() entries
  // (std::invalid_argument otherwise, with nothing written). in and out may
  // be the same buffer; other overlaps are not allowed.
  void process(std::span<const float> in, std::span<float> out);

  std::int16_t record() const { return record_; }

 private:
  std::int16_t record_ = 3;
  std::array<float, band_taps - 1> delay_line_{};
};

// Filters a block with the record chosen at the start of the signal, on one
// band_limiter that exists once per program (one signal at a time, from one
// thread; use band_limiter objects for more). Before any reset it holds
// record 0 and a cleared delay line.
//
// resume | 0: start a new signal: choose the first record whose bound is not
//        | below shift (record 6 above 0.12, record 0 for NaN) and clear the
//        | delay line, even
//        | for count 0; otherwise: continue with both, whatever shift says
// shift  | cycles per sample; read only when resume is 0
// count  | samples in the block; 0 or less filters nothing
// in     | count samples; out may be the same buffer
// out    | count filtered samples, delayed by 10
void band_filter(std::int16_t resume, float shift, std::int16_t count, const float* in, float* out);

}  // namespace pitchshift
