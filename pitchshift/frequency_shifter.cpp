#include <pitchshift/frequency_shifter.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>

#include <pitchshift/detail/fp_environment.h>
#include <pitchshift/detail/shifter_kernels.h>
#include <pitchshift/extended.h>

namespace pitchshift {

void frequency_shifter::reset(float shift) {
  band_.reset(shift);
  hilbert_.reset();
  inphase_delay_.fill(0.0f);
  osc_cos_ = 1.0f;
  osc_sin_ = 0.0f;
  since_restore_ = 0;
  set_shift(shift);
}

void frequency_shifter::set_shift(float shift) {
  const detail::fp_environment_guard guard;
  detail::enter(shift);
  shift_ = shift;
  const double angle = arg(ext(pi) * ext(2.0) * ext(shift));
  step_cos_ = store(std::cos(angle));
  step_sin_ = store(std::sin(angle));
}

void restore_phasor_length(float& c, float& s) {
  const detail::fp_environment_guard guard;
  detail::enter(c, s);
  const extended squared = ext(c) * ext(c) + ext(s) * ext(s);
  if (!(squared > 0.0L) || squared > std::numeric_limits<extended>::max()) return;
  const extended length = std::sqrt(squared);
  c = detail::settled(store(ext(c) / length));
  s = detail::settled(store(ext(s) / length));
}

namespace {

// Samples per pass of a group: the scratch paths and phasor tables of 8
// signals stay small on the stack.
constexpr int group_block = 256;

}  // namespace

void frequency_shifter::split_paths(const float* in, int count, float* inphase, float* quadrature) {
  float band[group_block];
  band_.process({in, static_cast<std::size_t>(count)}, {band, group_block});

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

  hilbert_.process({band, static_cast<std::size_t>(count)}, {quadrature, group_block});
  // The Hilbert transformer yields the negative of the transform proper.
  for (int i = 0; i < count; ++i) quadrature[i] = -quadrature[i];
}

void frequency_shifter::process_group(frequency_shifter* group, int lanes, const float* const* in,
                                      float* const* out, std::size_t offset, int count) {
  float inphase[phasor_max_lanes][group_block];
  float quadrature[phasor_max_lanes][group_block];
  float step_cos[phasor_max_lanes] = {}, step_sin[phasor_max_lanes] = {};
  float osc_cos[phasor_max_lanes] = {}, osc_sin[phasor_max_lanes] = {};
  for (int j = 0; j < lanes; ++j) {
    // Each signal's whole input is read here, before any output is written.
    group[j].split_paths(in[j] + offset, count, inphase[j], quadrature[j]);
    step_cos[j] = group[j].step_cos_;
    step_sin[j] = group[j].step_sin_;
    osc_cos[j] = group[j].osc_cos_;
    osc_sin[j] = group[j].osc_sin_;
  }
  // Row n: the phasor that sample n of every signal sees. The lanes turn
  // together up to the next restoring point of any of them, where that
  // lane's phasor gets its length back.
  float cos_table[group_block * phasor_max_lanes];
  float sin_table[group_block * phasor_max_lanes];
  const int stride = phasor_stride(lanes);
  for (int done = 0; done < count;) {
    int piece = count - done;
    for (int j = 0; j < lanes; ++j) {
      piece = std::min(piece, phasor_restore_period - group[j].since_restore_);
    }
    phasor_lanes(lanes, step_cos, step_sin, osc_cos, osc_sin, piece, cos_table + done * stride,
                 sin_table + done * stride);
    for (int j = 0; j < lanes; ++j) {
      group[j].since_restore_ += piece;
      if (group[j].since_restore_ == phasor_restore_period) {
        restore_phasor_length(osc_cos[j], osc_sin[j]);
        group[j].since_restore_ = 0;
      }
    }
    done += piece;
  }
  const float* inphase_paths[phasor_max_lanes] = {};
  const float* quadrature_paths[phasor_max_lanes] = {};
  float* outputs[phasor_max_lanes] = {};
  for (int j = 0; j < lanes; ++j) {
    group[j].osc_cos_ = osc_cos[j];
    group[j].osc_sin_ = osc_sin[j];
    inphase_paths[j] = inphase[j];
    quadrature_paths[j] = quadrature[j];
    outputs[j] = out[j] + offset;
  }
  mix_lanes(lanes, stride, inphase_paths, quadrature_paths, cos_table, sin_table, count, outputs);
}

void frequency_shifter::process(std::span<const float> in, std::span<float> out) {
  if (out.size() < in.size()) {
    throw std::invalid_argument("frequency_shifter::process: out is shorter than in");
  }
  const detail::fp_environment_guard guard;
  const float* source = in.data();
  float* target = out.data();
  // The chain gives the same output for any split of a signal into blocks,
  // so a long block is simply fed in pieces.
  for (std::size_t done = 0; done < in.size(); done += group_block) {
    const auto m = static_cast<int>(std::min<std::size_t>(group_block, in.size() - done));
    process_group(this, 1, &source, &target, done, m);
  }
}

void frequency_shifter::process_together(std::span<frequency_shifter> shifters,
                                         std::span<const float* const> in,
                                         std::span<float* const> out, std::size_t count) {
  if (in.size() != shifters.size() || out.size() != shifters.size()) {
    throw std::invalid_argument(
        "frequency_shifter::process_together: one input and one output per shifter");
  }
  const detail::fp_environment_guard guard;
  for (std::size_t first = 0; first < shifters.size(); first += phasor_max_lanes) {
    const auto lanes =
        static_cast<int>(std::min<std::size_t>(phasor_max_lanes, shifters.size() - first));
    for (std::size_t done = 0; done < count; done += group_block) {
      const auto m = static_cast<int>(std::min<std::size_t>(group_block, count - done));
      process_group(shifters.data() + first, lanes, in.data() + first, out.data() + first, done, m);
    }
  }
}

void shift_frequency(std::int16_t resume, float shift, std::int16_t count, const float* in,
                     float* out) {
  const detail::fp_environment_guard guard;
  detail::enter(shift);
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
