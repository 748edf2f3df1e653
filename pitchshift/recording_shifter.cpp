#include <pitchshift/recording_shifter.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <stdexcept>

#include <pitchshift/detail/allpass_kernels.h>
#include <pitchshift/detail/fp_environment.h>

namespace pitchshift {
namespace {

constexpr int table_bits = 10;
constexpr int table_size = 1 << table_bits;
constexpr double two_pi = 0x1.921fb54442d18p+2;

struct phase_table {
  std::array<double, table_size> cos, sin;
};

// cos and sin of 2 pi k / 1024, from the standard library once.
const phase_table& table() {
  static const phase_table t = [] {
    phase_table made{};
    for (int k = 0; k < table_size; ++k) {
      const double angle = two_pi * static_cast<double>(k) / table_size;
      made.cos[static_cast<std::size_t>(k)] = std::cos(angle);
      made.sin[static_cast<std::size_t>(k)] = std::sin(angle);
    }
    return made;
  }();
  return t;
}

void check_rate(double sample_rate) {
  if (!(sample_rate > 0.0) || !std::isfinite(sample_rate)) {
    throw std::invalid_argument("recording_shifter: the sample rate must be finite and positive");
  }
}

}  // namespace

// p turned by `by`: the complex product, in this order of operations.
recording_shifter::phasor recording_shifter::turned(const phasor& p, const phasor& by) {
  return {p.cos * by.cos - p.sin * by.sin, p.sin * by.cos + p.cos * by.sin};
}

// cos and sin of phase / 2^64 turns: the table entry of the top 10 bits
// turned by the remainder angle b < 2 pi / 1024, whose cosine and sine are
// their Taylor forms (the first omitted terms are below 2e-17).
recording_shifter::phasor recording_shifter::phasor_at(std::uint64_t phase) {
  const phase_table& t = table();
  const auto index = static_cast<std::size_t>(phase >> (64 - table_bits));
  const std::uint64_t rest = phase & ((std::uint64_t{1} << (64 - table_bits)) - 1);
  const double b = static_cast<double>(rest) * (two_pi * 0x1p-64);
  const double b2 = b * b;
  const double cos_b = 1.0 - b2 * (0.5 - b2 * (1.0 / 24.0 - b2 * (1.0 / 720.0)));
  const double sin_b = b * (1.0 - b2 * (1.0 / 6.0 - b2 * (1.0 / 120.0 - b2 * (1.0 / 5040.0))));
  return turned({t.cos[index], t.sin[index]}, {cos_b, sin_b});
}

// The phasor of a new even position from its predecessor's: exact at the
// multiples of the period, else turned by two steps.
recording_shifter::phasor recording_shifter::next_even(const phasor& even, std::uint64_t phase,
                                                       std::uint64_t position,
                                                       const phasor& turn2) {
  if (position % exact_phasor_period == 0) return phasor_at(phase);
  return turned(even, turn2);
}

double recording_shifter::band_low_hz(double sample_rate) {
  const detail::fp_environment_guard guard;
  detail::enter(sample_rate);
  return detail::settled(std::max(20.0, 0.0002 * sample_rate));
}

double recording_shifter::band_high_hz(double sample_rate) {
  const detail::fp_environment_guard guard;
  detail::enter(sample_rate);
  return detail::settled(0.45 * sample_rate);
}

double recording_shifter::group_delay(double frequency_hz, double sample_rate) {
  const detail::fp_environment_guard guard;
  detail::enter(frequency_hz, sample_rate);
  // Each section's group delay, 2 (1 - a^2) / (1 - 2 a cos 2w + a^2), over
  // branch 1 (the in-phase path): one sample and the odd sections.
  const double w = two_pi * frequency_hz / sample_rate;
  double delay = 1.0;
  for (int k = 0; k < allpass_sections; ++k) {
    const double a = allpass_coefficient(k, 2);
    delay += 2.0 * (1.0 - a * a) / (1.0 - 2.0 * a * std::cos(2.0 * w) + a * a);
  }
  return detail::settled(delay);
}

recording_shifter::recording_shifter(double shift_hz, double sample_rate) : rate_(sample_rate) {
  const detail::fp_environment_guard guard;
  detail::enter(shift_hz, sample_rate);
  check_rate(sample_rate);
  table();  // built here, never in process
  set_shift(shift_hz);
  reset();
}

void recording_shifter::reset() {
  phase_ = 0;
  position_ = 0;
  filter_ = allpass_state{};
  even_ = {1.0, 0.0};
}

void recording_shifter::set_shift(double shift_hz) {
  const detail::fp_environment_guard guard;
  detail::enter(shift_hz);
  const double turns = shift_hz / rate_;
  if (!std::isfinite(shift_hz) || !(std::fabs(turns) < 0.5)) {
    throw std::invalid_argument(
        "recording_shifter: the shift must be finite and below half the sample rate");
  }
  shift_hz_ = shift_hz;
  // A step of turns * 2^64, rounded to the nearest integer (|turns| < 0.5, so
  // it fits), taken modulo 2^64.
  const auto step = static_cast<std::int64_t>(std::nearbyint(turns * 0x1p64));
  phase_step_ = static_cast<std::uint64_t>(step);
  turn_ = phasor_at(phase_step_);
  turn2_ = phasor_at(2 * phase_step_);
}

recording_shifter::phasor recording_shifter::current_phasor() const {
  if ((position_ & 1u) == 0) return even_;
  return turned(even_, turn_);
}

void recording_shifter::advance_phasor() {
  phase_ += phase_step_;
  ++position_;
  if ((position_ & 1u) == 0) even_ = next_even(even_, phase_, position_, turn2_);
}

void recording_shifter::tidy() { tidy_allpass_state(filter_); }

// Samples from an even position on, pairs of them: the filters of each
// channel, then the phasors of the first (the others' are the same: they
// are in step), applied to every channel.
template <int channels>
void recording_shifter::step_pairs(recording_shifter* const* shifters, const float* const* in,
                                   std::size_t pairs, float* const* out, float* const* in_phase) {
  double wave[channels][allpass_most_pairs][allpass_chains];
  recording_shifter& lead = *shifters[0];
  for (std::size_t first = 0; first < pairs; first += allpass_most_pairs) {
    const auto m = static_cast<int>(std::min<std::size_t>(allpass_most_pairs, pairs - first));
    if constexpr (channels == 1) {
      allpass_pairs(in[0] + 2 * first, m, lead.filter_, wave[0]);
    } else {
      static_assert(channels == 2);
      const float* const from[2] = {in[0] + 2 * first, in[1] + 2 * first};
      allpass_state* const states[2] = {&shifters[0]->filter_, &shifters[1]->filter_};
      double(*const to[2])[allpass_chains] = {wave[0], wave[1]};
      allpass_pairs_two(from, m, states, to);
    }
    // Branch 1 is the in-phase path I and branch 0 leads it by 90 degrees,
    // so the Hilbert transform of I is -branch 0: out = I cos + branch 0 sin.
    // The phasors as current_phasor and advance_phasor give them, in line.
    float* target[channels];
    for (int c = 0; c < channels; ++c) target[c] = out[c] + 2 * first;
    if (in_phase != nullptr) {
      for (int c = 0; c < channels; ++c) {
        float* const dry = in_phase[c] + 2 * first;
        for (int p = 0; p < m; ++p) {
          dry[2 * p] = static_cast<float>(wave[c][p][2]);
          dry[2 * p + 1] = static_cast<float>(wave[c][p][3]);
        }
      }
    }
    phasor even = lead.even_;
    std::uint64_t phase = lead.phase_;
    std::uint64_t position = lead.position_;
    const phasor turn = lead.turn_;
    const phasor turn2 = lead.turn2_;
    const std::uint64_t step = lead.phase_step_;
    for (int p = 0; p < m; ++p) {
      for (int c = 0; c < channels; ++c) {
        target[c][2 * p] = static_cast<float>(wave[c][p][2] * even.cos + wave[c][p][0] * even.sin);
      }
      const phasor odd = turned(even, turn);
      for (int c = 0; c < channels; ++c) {
        target[c][2 * p + 1] =
            static_cast<float>(wave[c][p][3] * odd.cos + wave[c][p][1] * odd.sin);
      }
      phase += 2 * step;
      position += 2;
      even = next_even(even, phase, position, turn2);
    }
    for (int c = 0; c < channels; ++c) {
      shifters[c]->even_ = even;
      shifters[c]->phase_ = phase;
      shifters[c]->position_ = position;
    }
  }
}

// One sample, on the two chains of its parity: the same operations as
// step_pairs' for those chains. The in-phase signal's sample goes to
// *in_phase unless it is null.
float recording_shifter::step_one(double x, float* in_phase) {
  const auto l0 = static_cast<int>(position_ & 1u);
  const int l1 = 2 + l0;
  double in0 = x;
  double in1 = filter_.previous_input;
  filter_.previous_input = x;
  for (int k = 0; k < allpass_sections; ++k) {
    const double y0 = allpass_coefficient(k, l0) * (in0 + filter_.y[k][l0]) - filter_.x[k][l0];
    filter_.x[k][l0] = in0;
    filter_.y[k][l0] = y0;
    in0 = y0;
    const double y1 = allpass_coefficient(k, l1) * (in1 + filter_.y[k][l1]) - filter_.x[k][l1];
    filter_.x[k][l1] = in1;
    filter_.y[k][l1] = y1;
    in1 = y1;
  }
  if (in_phase != nullptr) *in_phase = static_cast<float>(in1);
  const phasor now = current_phasor();
  const auto out = static_cast<float>(in1 * now.cos + in0 * now.sin);
  advance_phasor();
  return out;
}

template <int channels>
void recording_shifter::run(recording_shifter* const* shifters, const float* const* in,
                            float* const* out, float* const* in_phase, std::size_t count) {
  recording_shifter& lead = *shifters[0];
  std::size_t n = 0;
  while (n < count) {
    // Up to the next tidying point, in pairs from an even position.
    const auto until_tidy =
        static_cast<std::size_t>(tidy_period - static_cast<int>(lead.position_ % tidy_period));
    const std::size_t end = n + std::min(until_tidy, count - n);
    if (n < end && (lead.position_ & 1u) != 0) {
      for (int c = 0; c < channels; ++c) {
        out[c][n] =
            shifters[c]->step_one(in[c][n], in_phase != nullptr ? in_phase[c] + n : nullptr);
      }
      ++n;
    }
    const std::size_t pairs = (end - n) / 2;
    // in and out may coincide: each pass of step_pairs reads its inputs
    // before it writes the outputs.
    const float* from[channels];
    float* to[channels];
    float* dry[channels];
    for (int c = 0; c < channels; ++c) {
      from[c] = in[c] + n;
      to[c] = out[c] + n;
      dry[c] = in_phase != nullptr ? in_phase[c] + n : nullptr;
    }
    step_pairs<channels>(shifters, from, pairs, to, in_phase != nullptr ? dry : nullptr);
    n += 2 * pairs;
    if (n < end) {
      for (int c = 0; c < channels; ++c) {
        out[c][n] =
            shifters[c]->step_one(in[c][n], in_phase != nullptr ? in_phase[c] + n : nullptr);
      }
      ++n;
    }
    if (lead.position_ % tidy_period == 0) {
      for (int c = 0; c < channels; ++c) shifters[c]->tidy();
    }
  }
}

bool recording_shifter::in_step_with(const recording_shifter& other) const {
  const auto same = [](double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
  };
  return phase_step_ == other.phase_step_ && phase_ == other.phase_ &&
         position_ == other.position_ && same(even_.cos, other.even_.cos) &&
         same(even_.sin, other.even_.sin) && same(turn_.cos, other.turn_.cos) &&
         same(turn_.sin, other.turn_.sin) && same(turn2_.cos, other.turn2_.cos) &&
         same(turn2_.sin, other.turn2_.sin);
}

void recording_shifter::process(std::span<const float> in, std::span<float> out) {
  if (out.size() < in.size()) {
    throw std::invalid_argument("recording_shifter::process: out is shorter than in");
  }
  const detail::fp_environment_guard guard;
  recording_shifter* const self[1] = {this};
  const float* const from[1] = {in.data()};
  float* const to[1] = {out.data()};
  run<1>(self, from, to, nullptr, in.size());
}

void recording_shifter::process(std::span<const float> in, std::span<float> out,
                                std::span<float> in_phase) {
  if (out.size() < in.size() || in_phase.size() < in.size()) {
    throw std::invalid_argument("recording_shifter::process: out or in_phase is shorter than in");
  }
  const detail::fp_environment_guard guard;
  recording_shifter* const self[1] = {this};
  const float* const from[1] = {in.data()};
  float* const to[1] = {out.data()};
  float* const dry[1] = {in_phase.data()};
  run<1>(self, from, to, dry, in.size());
}

void recording_shifter::process_together(std::span<recording_shifter> shifters,
                                         std::span<const float* const> in,
                                         std::span<float* const> out, std::size_t count) {
  if (in.size() != shifters.size() || out.size() != shifters.size()) {
    throw std::invalid_argument(
        "recording_shifter::process_together: in and out need one buffer per shifter");
  }
  const detail::fp_environment_guard guard;
  std::size_t c = 0;
  while (c < shifters.size()) {
    if (c + 1 < shifters.size() && shifters[c].in_step_with(shifters[c + 1])) {
      recording_shifter* const pair[2] = {&shifters[c], &shifters[c + 1]};
      const float* const from[2] = {in[c], in[c + 1]};
      float* const to[2] = {out[c], out[c + 1]};
      run<2>(pair, from, to, nullptr, count);
      c += 2;
    } else {
      recording_shifter* const self[1] = {&shifters[c]};
      const float* const from[1] = {in[c]};
      float* const to[1] = {out[c]};
      run<1>(self, from, to, nullptr, count);
      ++c;
    }
  }
}

}  // namespace pitchshift
