#include <pitchshift/recording_shifter.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace pitchshift {
namespace {

// The allpass coefficients, in order of increasing value: the even-numbered
// ones form branch 0, the odd-numbered ones branch 1. Each section is
// y[n] = a (x[n] + y[n-2]) - x[n-2], the allpass (a - z^-2) / (1 - a z^-2).
constexpr std::array<double, 20> allpass = {
    0x1.eaf519b598d0ap-6, 0x1.cece4dc5a69bbp-4, 0x1.da4ea95f0a52bp-3, 0x1.759c415d1dfa2p-2,
    0x1.fae5454fa5e3ep-2, 0x1.38b39ed79a835p-1, 0x1.6a0200db7802cp-1, 0x1.9122c83096967p-1,
    0x1.af26069f7787dp-1, 0x1.c59dee15f2196p-1, 0x1.d6268f0a374a1p-1, 0x1.e22c3dcaa2748p-1,
    0x1.ead8975ab9383p-1, 0x1.f1137a1225d81p-1, 0x1.f58c59adce60ep-1, 0x1.f8c5c14a5f0a8p-1,
    0x1.fb2031a01c8d5p-1, 0x1.fce35d685cc9cp-1, 0x1.fe45a96f8687ep-1, 0x1.ff723704207cap-1};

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

// Coefficient of chain l of section k: chains 0 and 1 are branch 0, chains
// 2 and 3 branch 1.
constexpr double coefficient(std::size_t section, std::size_t chain) {
  return allpass[2 * section + (chain < 2 ? 0 : 1)];
}

struct phasor {
  double cos, sin;
};

// cos and sin of phase / 2^64 turns: the table entry of the top 10 bits
// turned by the remainder angle b < 2 pi / 1024, whose cosine and sine are
// their Taylor forms (the first omitted terms are below 2e-17).
phasor phasor_at(std::uint64_t phase, const phase_table& t) {
  const auto index = static_cast<std::size_t>(phase >> (64 - table_bits));
  const std::uint64_t rest = phase & ((std::uint64_t{1} << (64 - table_bits)) - 1);
  const double b = static_cast<double>(rest) * (two_pi * 0x1p-64);
  const double b2 = b * b;
  const double cos_b = 1.0 - b2 * (0.5 - b2 * (1.0 / 24.0 - b2 * (1.0 / 720.0)));
  const double sin_b = b * (1.0 - b2 * (1.0 / 6.0 - b2 * (1.0 / 120.0 - b2 * (1.0 / 5040.0))));
  const double c = t.cos[index];
  const double s = t.sin[index];
  return {c * cos_b - s * sin_b, s * cos_b + c * sin_b};
}

void check_rate(double sample_rate) {
  if (!(sample_rate > 0.0) || !std::isfinite(sample_rate)) {
    throw std::invalid_argument("recording_shifter: the sample rate must be finite and positive");
  }
}

}  // namespace

double recording_shifter::band_low_hz(double sample_rate) {
  return std::max(20.0, 0.0005 * sample_rate);
}

double recording_shifter::band_high_hz(double sample_rate) { return 0.45 * sample_rate; }

double recording_shifter::group_delay(double frequency_hz, double sample_rate) {
  // Each section's group delay, 2 (1 - a^2) / (1 - 2 a cos 2w + a^2), over
  // branch 1 (the in-phase path): one sample and the odd sections.
  const double w = two_pi * frequency_hz / sample_rate;
  double delay = 1.0;
  for (std::size_t k = 1; k < allpass.size(); k += 2) {
    const double a = allpass[k];
    delay += 2.0 * (1.0 - a * a) / (1.0 - 2.0 * a * std::cos(2.0 * w) + a * a);
  }
  return delay;
}

recording_shifter::recording_shifter(double shift_hz, double sample_rate) : rate_(sample_rate) {
  check_rate(sample_rate);
  table();  // built here, never in process
  set_shift(shift_hz);
  reset();
}

void recording_shifter::reset() {
  phase_ = 0;
  position_ = 0;
  previous_input_ = 0.0;
  x_ = {};
  y_ = {};
  osc_cos_ = 1.0;
  osc_sin_ = 0.0;
}

void recording_shifter::set_shift(double shift_hz) {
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
  const phasor turn = phasor_at(phase_step_, table());
  turn_cos_ = turn.cos;
  turn_sin_ = turn.sin;
}

// From the phasor of sample position_ to that of position_ + 1.
void recording_shifter::advance_phasor() {
  phase_ += phase_step_;
  if ((position_ + 1) % exact_phasor_period == 0) {
    const phasor p = phasor_at(phase_, table());
    osc_cos_ = p.cos;
    osc_sin_ = p.sin;
  } else {
    const double c = osc_cos_ * turn_cos_ - osc_sin_ * turn_sin_;
    osc_sin_ = osc_sin_ * turn_cos_ + osc_cos_ * turn_sin_;
    osc_cos_ = c;
  }
  ++position_;
}

void recording_shifter::tidy() {
  bool poisoned = !std::isfinite(previous_input_);
  for (std::size_t k = 0; k < sections; ++k) {
    for (int l = 0; l < chains; ++l) {
      for (lanes* v : {&x_[k], &y_[k]}) {
        const double value = (*v)[l];
        if (!std::isfinite(value)) poisoned = true;
        if (std::fabs(value) < 0x1p-500) (*v)[l] = 0.0;
      }
    }
  }
  if (poisoned) {
    previous_input_ = 0.0;
    x_ = {};
    y_ = {};
  }
}

// Samples n and n + 1 with n even: the four chains at once.
void recording_shifter::step_pair(double x0, double x1, float* out) {
  lanes v = {x0, x1, previous_input_, x0};
  previous_input_ = x1;
  for (std::size_t k = 0; k < sections; ++k) {
    const lanes a = {coefficient(k, 0), coefficient(k, 1), coefficient(k, 2), coefficient(k, 3)};
    const lanes y = a * (v + y_[k]) - x_[k];
    x_[k] = v;
    y_[k] = y;
    v = y;
  }
  // Branch 1 is the in-phase path I and branch 0 leads it by 90 degrees,
  // so the Hilbert transform of I is -branch 0: out = I cos + branch 0 sin.
  out[0] = static_cast<float>(v[2] * osc_cos_ + v[0] * osc_sin_);
  advance_phasor();
  out[1] = static_cast<float>(v[3] * osc_cos_ + v[1] * osc_sin_);
  advance_phasor();
}

// One sample, on the two chains of its parity: the same operations as
// step_pair's for those chains.
float recording_shifter::step_one(double x) {
  const auto l0 = static_cast<int>(position_ & 1u);
  const int l1 = 2 + l0;
  double in0 = x;
  double in1 = previous_input_;
  previous_input_ = x;
  for (std::size_t k = 0; k < sections; ++k) {
    const double y0 = coefficient(k, 0) * (in0 + y_[k][l0]) - x_[k][l0];
    x_[k][l0] = in0;
    y_[k][l0] = y0;
    in0 = y0;
    const double y1 = coefficient(k, 2) * (in1 + y_[k][l1]) - x_[k][l1];
    x_[k][l1] = in1;
    y_[k][l1] = y1;
    in1 = y1;
  }
  const auto out = static_cast<float>(in1 * osc_cos_ + in0 * osc_sin_);
  advance_phasor();
  return out;
}

void recording_shifter::process(std::span<const float> in, std::span<float> out) {
  if (out.size() < in.size()) {
    throw std::invalid_argument("recording_shifter::process: out is shorter than in");
  }
  std::size_t n = 0;
  const std::size_t count = in.size();
  while (n < count) {
    // Up to the next tidying point, in pairs from an even position.
    const auto until_tidy =
        static_cast<std::size_t>(tidy_period - static_cast<int>(position_ % tidy_period));
    const std::size_t end = n + std::min(until_tidy, count - n);
    if (n < end && (position_ & 1u) != 0) {
      out[n] = step_one(in[n]);
      ++n;
    }
    for (; n + 2 <= end; n += 2) {
      const double x0 = in[n];
      const double x1 = in[n + 1];
      step_pair(x0, x1, &out[n]);
    }
    if (n < end) {
      out[n] = step_one(in[n]);
      ++n;
    }
    if (position_ % tidy_period == 0) tidy();
  }
}

}  // namespace pitchshift
