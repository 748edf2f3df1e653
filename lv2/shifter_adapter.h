// The shifter the shifter plugins run on. The plugins see only this small
// interface, so that another shifter can take the chain's place by a
// change here alone.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include <pitchshift/band_filter.h>
#include <pitchshift/extended.h>
#include <pitchshift/frequency_shifter.h>

namespace pitchshift_lv2 {

// The bench chain (band filter, Hilbert transformer, phasor), one per
// channel, run side by side. The plugin's interface:
//
//   prepare(rate) | before the first reset: the host's rate in Hz
//   shift         | in Hz, as the control gives it: NaN counts as 0, shifts
//                 | beyond largest_shift of the rate are held there; turned
//                 | into cycles per sample as the pitchshift program does
//                 | (Hz / rate in extended precision, rounded to float)
//   reset(hz)     | a new signal at this shift
//   set_shift(hz) | the phase step for the samples that follow
//   needs_reset   | true for a shift that selects another band filter
//                 | record than the last reset's (the record follows the
//                 | reset only)
//   delay         | shifter_delay samples (25)
//   memory        | the objects themselves: nothing is allocated after
//                 | construction; process does not throw
template <std::size_t channels>
class bench_chain_shifter {
 public:
  static constexpr int delay = pitchshift::shifter_delay;
  // Samples after a reset until the output no longer depends on the
  // cleared state.
  static constexpr int settling = pitchshift::shifter_settling;

  void prepare(float rate) noexcept {
    rate_ = rate;
    limit_hz_ = pitchshift::largest_shift * static_cast<double>(rate);
  }
  void reset(float hz) noexcept {
    const float c = cycles(hz);
    for (pitchshift::frequency_shifter& s : shifters_) s.reset(c);
    record_ = pitchshift::record_for_shift(c);
  }
  bool needs_reset(float hz) const noexcept {
    return pitchshift::record_for_shift(cycles(hz)) != record_;
  }
  void set_shift(float hz) noexcept {
    const float c = cycles(hz);
    for (pitchshift::frequency_shifter& s : shifters_) s.set_shift(c);
  }
  // Shifts count samples of each channel in place.
  void process(const std::array<float*, channels>& signals, std::size_t count) noexcept {
    std::array<const float*, channels> in{};
    for (std::size_t c = 0; c < channels; ++c) in[c] = signals[c];
    // The pointer arrays match the shifters in number, so nothing throws.
    pitchshift::frequency_shifter::process_together(shifters_, in, signals, count);
  }

 private:
  float cycles(float hz) const noexcept {
    double held = static_cast<double>(hz);
    if (!(held == held)) held = 0.0;
    held = std::clamp(held, -limit_hz_, limit_hz_);
    return pitchshift::store(pitchshift::ext(static_cast<float>(held)) / pitchshift::ext(rate_));
  }

  std::array<pitchshift::frequency_shifter, channels> shifters_;
  std::int16_t record_ = pitchshift::record_for_shift(0.0f);
  float rate_ = 48000.0f;
  double limit_hz_ = pitchshift::largest_shift * 48000.0;
};

}  // namespace pitchshift_lv2
