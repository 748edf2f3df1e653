// The shifter the shifter plugins run on. The plugins see only this small
// interface, so that another shifter can take the chain's place by a
// change here alone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include <pitchshift/band_filter.h>
#include <pitchshift/frequency_shifter.h>

namespace pitchshift_lv2 {

// The bench chain (band filter, Hilbert transformer, phasor), one per
// channel, run side by side.
//
//   shift | cycles per sample; the band filter's record follows the shift
//         | of the last reset, the phase step every set_shift; a shift of
//         | another record needs_reset
//   delay | shifter_delay samples (25)
//   memory| the objects themselves: nothing is allocated after
//         | construction, process does not throw for spans of equal size
template <std::size_t channels>
class bench_chain_shifter {
 public:
  static constexpr int delay = pitchshift::shifter_delay;

  void reset(float cycles) noexcept {
    for (pitchshift::frequency_shifter& s : shifters_) s.reset(cycles);
    record_ = pitchshift::record_for_shift(cycles);
  }
  // True when this shift needs a new start to be served well: it selects
  // another band filter record than the last reset's.
  bool needs_reset(float cycles) const noexcept {
    return pitchshift::record_for_shift(cycles) != record_;
  }
  void set_shift(float cycles) noexcept {
    for (pitchshift::frequency_shifter& s : shifters_) s.set_shift(cycles);
  }
  // Shifts count samples of each channel in place.
  void process(const std::array<float*, channels>& signals, std::size_t count) noexcept {
    std::array<const float*, channels> in{};
    for (std::size_t c = 0; c < channels; ++c) in[c] = signals[c];
    // The pointer arrays match the shifters in number, so nothing throws.
    pitchshift::frequency_shifter::process_together(shifters_, in, signals, count);
  }

 private:
  std::array<pitchshift::frequency_shifter, channels> shifters_;
  std::int16_t record_ = pitchshift::record_for_shift(0.0f);
};

}  // namespace pitchshift_lv2
