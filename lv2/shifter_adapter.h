// The shifters the shifter plugins run on, behind one small interface:
// the recording shifter (the default plugins) and the bench chain.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include <pitchshift/band_filter.h>
#include <pitchshift/extended.h>
#include <pitchshift/frequency_shifter.h>
#include <pitchshift/recording_shifter.h>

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
//   delay()       | shifter_delay samples (25)
//   process       | shifts each channel in place and writes its dry signal:
//                 | the input delayed by delay() samples, which lines up
//                 | with the chain's linear-phase output (cleared by reset)
//   memory        | the objects themselves: nothing is allocated after
//                 | construction; process does not throw
template <std::size_t channels>
class bench_chain_shifter {
 public:
  // Samples after a reset until the output no longer depends on the
  // cleared state.
  static constexpr int settling = pitchshift::shifter_settling;
  int delay() const noexcept { return pitchshift::shifter_delay; }

  void prepare(float rate) noexcept {
    rate_ = rate;
    limit_hz_ = pitchshift::largest_shift * static_cast<double>(rate);
  }
  void reset(float hz) noexcept {
    const float c = cycles(hz);
    for (pitchshift::frequency_shifter& s : shifters_) s.reset(c);
    record_ = pitchshift::record_for_shift(c);
    for (std::array<float, pitchshift::shifter_delay>& d : delayed_) d.fill(0.0f);
    next_ = 0;
  }
  bool needs_reset(float hz) const noexcept {
    return pitchshift::record_for_shift(cycles(hz)) != record_;
  }
  void set_shift(float hz) noexcept {
    const float c = cycles(hz);
    for (pitchshift::frequency_shifter& s : shifters_) s.set_shift(c);
  }
  // Shifts count samples of each channel in place; dry[c] receives
  // channel c's input delayed by delay() samples.
  void process(const std::array<float*, channels>& signals, const std::array<float*, channels>& dry,
               std::size_t count) noexcept {
    std::size_t at = next_;
    for (std::size_t c = 0; c < channels; ++c) {
      at = next_;
      for (std::size_t i = 0; i < count; ++i) {
        dry[c][i] = delayed_[c][at];
        delayed_[c][at] = signals[c][i];
        at = at + 1 == delayed_[c].size() ? 0 : at + 1;
      }
    }
    next_ = at;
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
  // Each channel's last delay() inputs, the oldest at next_.
  std::array<std::array<float, pitchshift::shifter_delay>, channels> delayed_{};
  std::size_t next_ = 0;
  std::int16_t record_ = pitchshift::record_for_shift(0.0f);
  float rate_ = 48000.0f;
  double limit_hz_ = pitchshift::largest_shift * 48000.0;
};

// The recording shifter, one per channel: the same interface.
//
//   shift     | in Hz, passed on as a double (as the pitchshift program
//             | does); NaN counts as 0 and shifts are held below half the
//             | rate in magnitude, the shifter's limit
//   reset     | clears the filters and the phase
//   set_shift | the phase step for the samples that follow; never a reset
//   process   | shifts each channel in place and writes its dry signal:
//             | the input through the same phase network, the shifter's
//             | output at shift 0 (recording_shifter::process with
//             | in_phase), so that any mix at shift 0 keeps the level
//   delay()   | the group delay at 1 kHz, rounded (28 samples at 44.1 kHz,
//             | 30 at 48 kHz): the shifter's delay is a phase dispersion,
//             | falling with frequency (recording_shifter.h), and 1 kHz is
//             | the middle of what a host needs to line up
template <std::size_t channels>
class recording_chain_shifter {
 public:
  static constexpr int settling = 0;  // never crossed to

  void prepare(float rate) noexcept {
    const double r = static_cast<double>(rate);
    limit_hz_ = std::nextafter(0.5 * r, 0.0);
    delay_ = static_cast<int>(std::lround(pitchshift::recording_shifter::group_delay(1000.0, r)));
    for (std::optional<pitchshift::recording_shifter>& s : shifters_) s.emplace(0.0, r);
  }
  int delay() const noexcept { return delay_; }
  void reset(float hz) noexcept {
    for (std::optional<pitchshift::recording_shifter>& s : shifters_) {
      s->set_shift(held(hz));
      s->reset();
    }
  }
  bool needs_reset(float) const noexcept { return false; }
  void set_shift(float hz) noexcept {
    for (std::optional<pitchshift::recording_shifter>& s : shifters_) s->set_shift(held(hz));
  }
  void process(const std::array<float*, channels>& signals, const std::array<float*, channels>& dry,
               std::size_t count) noexcept {
    // In place, with spans of equal size: nothing throws.
    for (std::size_t c = 0; c < channels; ++c) {
      shifters_[c]->process({signals[c], count}, {signals[c], count}, {dry[c], count});
    }
  }

 private:
  double held(float hz) const noexcept {
    const double h = static_cast<double>(hz);
    if (!(h == h)) return 0.0;
    return std::clamp(h, -limit_hz_, limit_hz_);
  }

  std::array<std::optional<pitchshift::recording_shifter>, channels> shifters_;
  double limit_hz_ = 0.0;
  int delay_ = 0;
};

}  // namespace pitchshift_lv2
