#include <pitchshift/frequency_shifter.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>

#include <pitchshift/extended.h>

namespace pitchshift {

void frequency_shifter::reset(float shift) {
  band_.reset(shift);
  hilbert_.reset();
  inphase_delay_.fill(0.0f);
  osc_cos_ = 1.0f;
  osc_sin_ = 0.0f;
  set_shift(shift);
}

void frequency_shifter::set_shift(float shift) {
  shift_ = shift;
  const double angle = arg(ext(pi) * ext(2.0) * ext(shift));
  step_cos_ = store(std::cos(angle));
  step_sin_ = store(std::sin(angle));
}

void frequency_shifter::process_block(const float* in, int count, float* out) {
  float band[hilbert_block];
  float inphase[hilbert_block];
  float quadrature[hilbert_block];

  band_.process({in, static_cast<std::size_t>(count)}, {band, hilbert_block});

  // The in-phase path is the band-filtered stream delayed by 15 samples:
  // the stream is the delay line followed by the block, and its last 15
  // samples are kept (a block shorter than 15 keeps some older ones).
  for (int i = 0; i < count; ++i) {
    inphase[i] = i < inphase_lag ? inphase_delay_[i] : band[i - inphase_lag];
  }
  for (int j = 0; j < inphase_lag; ++j) {
    const int source = j + count;  // position in the stream, never below j
    inphase_delay_[j] = source < inphase_lag ? inphase_delay_[source] : band[source - inphase_lag];
  }

  hilbert_.process({band, static_cast<std::size_t>(count)}, {quadrature, hilbert_block});
  // The Hilbert transformer yields the negative of the transform proper.
  for (int i = 0; i < count; ++i) quadrature[i] = -quadrature[i];

  for (int i = 0; i < count; ++i) {
    out[i] = store(ext(inphase[i]) * ext(osc_cos_) - ext(quadrature[i]) * ext(osc_sin_));
    const float next_cos = store(ext(step_cos_) * ext(osc_cos_) - ext(step_sin_) * ext(osc_sin_));
    osc_sin_ = store(ext(step_cos_) * ext(osc_sin_) + ext(step_sin_) * ext(osc_cos_));
    osc_cos_ = next_cos;
  }
}

void frequency_shifter::process(std::span<const float> in, std::span<float> out) {
  if (out.size() < in.size()) {
    throw std::invalid_argument("frequency_shifter::process: out is shorter than in");
  }
  // The chain gives the same output for any split of a signal into blocks,
  // so a long block is simply fed in pieces.
  for (std::size_t done = 0; done < in.size(); done += hilbert_block) {
    const auto m = static_cast<int>(std::min<std::size_t>(hilbert_block, in.size() - done));
    process_block(in.data() + done, m, out.data() + done);
  }
}

void shift_frequency(std::int16_t resume, float shift, std::int16_t count, const float* in,
                     float* out) {
  // Record 0's bound selects record 0: the state of a filter never reset.
  static frequency_shifter shared{filter_bank[0].bound};
  if (resume == 0) {
    shared.reset(shift);
  } else {
    shared.set_shift(shift);
  }
  const auto m = static_cast<std::size_t>(std::max(static_cast<int>(count), 0));
  shared.process({in, m}, {out, m});
}

}  // namespace pitchshift
