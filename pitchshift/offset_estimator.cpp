#include <pitchshift/offset_estimator.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>

#include <pitchshift/detail/fp_environment.h>
#include <pitchshift/detail/plain_trig.h>

namespace pitchshift {
namespace {

constexpr double two_pi = 6.283185307179586476925286766559;
constexpr double frame_seconds = 0.06;
// The frame is transformed at this many times its length (zeros after it),
// so that the spectrum's peaks are sampled finely enough for the combs.
constexpr std::size_t spectrum_padding = 2;
constexpr double average_half_width_hz = 100.0;
// Weights of the comb's first Fourier terms: a triangle, whose kernel has
// no negative lobes.
constexpr int comb_terms = 5;
constexpr double comb_weights[comb_terms] = {1.0, 0.8, 0.6, 0.4, 0.2};
// Margin between the best and the runner-up at which the confidence
// reaches 1, and voiced time at which it does.
constexpr double full_margin = 0.5;
// Local level, as a share of the band's median, below which a bin counts
// less (magnitudes: 0.2 is 14 dB down).
constexpr double stop_level = 0.2;
// The noise floor, as a share of the band's lowest tenth of local levels.
constexpr double floor_factor = 0.85;
constexpr double full_significance = 12.0;
constexpr double full_voicing = 0.55;

bool rate_in_range(float rate) { return rate >= lowest_offset_rate && rate <= highest_offset_rate; }

std::string number(double value) {
  std::string text = std::to_string(value);
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

// Vertex of the parabola through (-1, a), (0, b), (1, c), b the largest;
// within -0.5 .. 0.5.
double vertex(double a, double b, double c) {
  const double denominator = (b * 2.0 - a) - c;
  if (!(denominator > 0.0)) return 0.0;
  const double v = ((c - a) * 0.5) / denominator;
  return std::clamp(v, -0.5, 0.5);
}

}  // namespace

int offset_frame_size(float sample_rate) {
  const detail::fp_environment_guard guard;
  if (!rate_in_range(sample_rate)) return 0;
  int size = 16;
  while (static_cast<double>(size) < frame_seconds * static_cast<double>(sample_rate)) size *= 2;
  return size;
}

offset_estimator::offset_estimator(const offset_settings& settings) : settings_(settings) {
  const detail::fp_environment_guard guard;
  const double rate = static_cast<double>(settings.sample_rate);
  if (!rate_in_range(settings.sample_rate)) {
    throw std::invalid_argument("offset estimator: sample rate " + number(rate) +
                                " Hz is outside 8000 .. 48000 Hz");
  }
  if (!(settings.range_hz >= smallest_offset_range_hz &&
        settings.range_hz <= largest_offset_range_hz)) {
    throw std::invalid_argument("offset estimator: range " + number(settings.range_hz) +
                                " Hz is outside 20 .. 1500 Hz");
  }
  if (!(settings.track_seconds == 0.0 ||
        (settings.track_seconds >= 0.5 && settings.track_seconds <= 3600.0))) {
    throw std::invalid_argument("offset estimator: track time " + number(settings.track_seconds) +
                                " s is neither 0 nor within 0.5 .. 3600 s");
  }
  size_ = offset_frame_size(settings.sample_rate);
  // Lags half a sample apart at 8000 Hz, about 1/16000 s at any rate.
  lag_factor_ = 1;
  while (rate * static_cast<double>(lag_factor_) < 16000.0) lag_factor_ *= 2;
  // The tables serve the padded frame's transform and the lag search's.
  const int length = std::max(lag_factor_ * size_, size_ * static_cast<int>(spectrum_padding));
  const double bin_hz = rate / static_cast<double>(size_ * static_cast<int>(spectrum_padding));
  const double band_high = std::min(offset_band_high_hz, 0.45 * rate);
  band_first_ = static_cast<int>(std::ceil(offset_band_low_hz / bin_hz));
  band_last_ = static_cast<int>(std::floor(band_high / bin_hz));
  average_half_width_ = static_cast<int>(std::lround(average_half_width_hz / bin_hz));
  const double lag_rate = rate * static_cast<double>(lag_factor_);
  lowest_lag_ = static_cast<int>(std::floor(lag_rate / offset_highest_pitch_hz));
  highest_lag_ = static_cast<int>(std::ceil(lag_rate / offset_lowest_pitch_hz));
  candidates_ = 2 * static_cast<int>(std::floor(settings.range_hz / offset_candidate_step_hz)) + 1;
  decay_ =
      settings.track_seconds > 0.0
          ? detail::plain_exp_small(-static_cast<double>(hop()) / (rate * settings.track_seconds))
          : 1.0;

  window_.resize(static_cast<std::size_t>(size_));
  for (int k = 0; k < size_; ++k) {
    window_[static_cast<std::size_t>(k)] =
        0.5 -
        0.5 *
            detail::plain_phasor(two_pi * static_cast<double>(k) / static_cast<double>(size_)).cos;
  }
  twiddle_re_.resize(static_cast<std::size_t>(length / 2));
  twiddle_im_.resize(static_cast<std::size_t>(length / 2));
  for (int k = 0; k < length / 2; ++k) {
    const double angle = two_pi * static_cast<double>(k) / static_cast<double>(length);
    const detail::plain_cos_sin w = detail::plain_phasor(angle);
    twiddle_re_[static_cast<std::size_t>(k)] = w.cos;
    twiddle_im_[static_cast<std::size_t>(k)] = w.sin;
  }
  spectrum_plan_ = plan_for(static_cast<std::size_t>(size_) * spectrum_padding / 2);
  lag_plan_ = plan_for(static_cast<std::size_t>(lag_factor_ * size_) / 2);
  frame_.reserve(static_cast<std::size_t>(size_));
  work_re_.resize(static_cast<std::size_t>(length / 2));
  work_im_.resize(static_cast<std::size_t>(length / 2));
  powers_.resize(static_cast<std::size_t>(length / 2));
  const auto bins =
      static_cast<std::size_t>(band_last_) - static_cast<std::size_t>(band_first_) + 1;
  spectrum_.resize(bins);
  prefix_.resize(bins + 1);
  high_level_.resize(bins);
  low_level_.resize(bins);
  sorted_.resize(bins);
  all_.score.assign(static_cast<std::size_t>(candidates_), 0.0);
  recent_.score.assign(static_cast<std::size_t>(candidates_), 0.0);
}

offset_estimator::stage_plan offset_estimator::plan_for(std::size_t n) const {
  stage_plan plan;
  plan.n = n;
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; (j & bit) != 0; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) {
      plan.swap_from.push_back(static_cast<std::uint32_t>(i));
      plan.swap_to.push_back(static_cast<std::uint32_t>(j));
    }
  }
  const std::size_t table_length = twiddle_re_.size() * 2;
  for (std::size_t len = 2; len <= n; len *= 2) {
    const std::size_t stride = table_length / len;
    for (std::size_t k = 0; k < len / 2; ++k) {
      plan.re.push_back(twiddle_re_[k * stride]);
      plan.im.push_back(-twiddle_im_[k * stride]);
    }
  }
  return plan;
}

void offset_estimator::reset() {
  const detail::fp_environment_guard guard;
  frame_.clear();
  all_ = evidence{std::vector<double>(all_.score.size(), 0.0)};
  recent_ = evidence{std::vector<double>(recent_.score.size(), 0.0)};
  pushed_ = 0;
  nonfinite_ = 0;
}

void offset_estimator::push(std::span<const float> samples) {
  const detail::fp_environment_guard guard;
  const auto size = static_cast<std::size_t>(size_);
  std::size_t done = 0;
  while (done < samples.size()) {
    const std::size_t take = std::min(size - frame_.size(), samples.size() - done);
    for (std::size_t i = 0; i < take; ++i) {
      const float x = samples[done + i];
      if (std::isfinite(x)) {
        frame_.push_back(x);
      } else {
        frame_.push_back(0.0f);
        ++nonfinite_;
      }
    }
    done += take;
    if (frame_.size() == size) {
      analyse_frame();
      frame_.erase(frame_.begin(), frame_.begin() + static_cast<std::ptrdiff_t>(hop()));
    }
  }
  pushed_ += static_cast<std::int64_t>(samples.size());
}

namespace {

using lanes = double __attribute__((vector_size(2 * sizeof(double))));

lanes load(const double* from) {
  lanes v;
  std::memcpy(&v, from, sizeof v);
  return v;
}

void store(double* to, lanes v) { std::memcpy(to, &v, sizeof v); }

// In-place radix-2 transform of plan.n points with negative exponent.
template <typename Plan>
void transform(std::vector<double>& re_vector, std::vector<double>& im_vector, const Plan& plan) {
  double* __restrict re = re_vector.data();
  double* __restrict im = im_vector.data();
  for (std::size_t s = 0; s < plan.swap_from.size(); ++s) {
    const std::size_t i = plan.swap_from[s];
    const std::size_t j = plan.swap_to[s];
    std::swap(re[i], re[j]);
    std::swap(im[i], im[j]);
  }
  const std::size_t n = plan.n;
  const double* stage_re = plan.re.data();
  const double* stage_im = plan.im.data();
  for (std::size_t len = 2; len <= n; len *= 2) {
    const std::size_t half = len / 2;
    for (std::size_t start = 0; start < n; start += len) {
      double* __restrict are = re + start;
      double* __restrict aim = im + start;
      double* __restrict bre = re + start + half;
      double* __restrict bim = im + start + half;
      std::size_t k = 0;
      // Two butterflies at a time, each lane rounded as the scalar form.
      for (; k + 2 <= half; k += 2) {
        const lanes wr = load(stage_re + k);
        const lanes wi = load(stage_im + k);
        const lanes xr = load(bre + k);
        const lanes xi = load(bim + k);
        const lanes yr = load(are + k);
        const lanes yi = load(aim + k);
        const lanes tr = xr * wr - xi * wi;
        const lanes ti = xr * wi + xi * wr;
        store(bre + k, yr - tr);
        store(bim + k, yi - ti);
        store(are + k, yr + tr);
        store(aim + k, yi + ti);
      }
      for (; k < half; ++k) {
        const double wr = stage_re[k];
        const double wi = stage_im[k];
        const double tr = bre[k] * wr - bim[k] * wi;
        const double ti = bre[k] * wi + bim[k] * wr;
        bre[k] = are[k] - tr;
        bim[k] = aim[k] - ti;
        are[k] = are[k] + tr;
        aim[k] = aim[k] + ti;
      }
    }
    stage_re += half;
    stage_im += half;
  }
}

struct complex_value {
  double re;
  double im;
};

// sum over the band's bins of spectrum[b] exp(i 2 pi f_b tau).
// For each of the N spacings tau[t]: sum over the band's bins of
// spectrum[b] exp(i 2 pi f_b tau[t]), the phasor advanced by one rotation a
// bin; the N sums run side by side, each rounded as it would be alone.
template <int N>
void comb_correlations(const std::vector<double>& spectrum, int first, double bin_hz,
                       const double (&tau)[N], complex_value (&out)[N]) {
  double pr[N];
  double pi[N];
  double sr[N];
  double si[N];
  double acc_re[N];
  double acc_im[N];
  for (int t = 0; t < N; ++t) {
    const double step = two_pi * bin_hz * tau[t];
    const double start = step * static_cast<double>(first);
    const detail::plain_cos_sin first_phasor = detail::plain_phasor(start);
    const detail::plain_cos_sin step_phasor = detail::plain_phasor(step);
    pr[t] = first_phasor.cos;
    pi[t] = first_phasor.sin;
    sr[t] = step_phasor.cos;
    si[t] = step_phasor.sin;
    acc_re[t] = 0.0;
    acc_im[t] = 0.0;
  }
  for (const double m : spectrum) {
    for (int t = 0; t < N; ++t) {
      acc_re[t] = acc_re[t] + m * pr[t];
      acc_im[t] = acc_im[t] + m * pi[t];
      const double nr = pr[t] * sr[t] - pi[t] * si[t];
      const double ni = pr[t] * si[t] + pi[t] * sr[t];
      pr[t] = nr;
      pi[t] = ni;
    }
  }
  for (int t = 0; t < N; ++t) out[t] = {acc_re[t], acc_im[t]};
}

double power(complex_value v) { return v.re * v.re + v.im * v.im; }

// The powers |X[k]|^2, k = first .. last (below n / 2), of the transform
// with negative exponent of the real sequence of n points packed in re and
// im as re[j] = x[2j], im[j] = x[2j + 1] (j < n / 2): one complex transform
// of n / 2 points and the split of its even and odd halves,
//   X[k] = (Z[k] + Z*[m - k]) / 2 + w^k (Z[k] - Z*[m - k]) / 2i,
// m = n / 2, w = exp(-i 2 pi / n). The table holds exp(i 2 pi j / L) for a
// length L that n divides.
template <typename Plan>
void real_transform_powers(std::vector<double>& re, std::vector<double>& im, const Plan& plan,
                           const std::vector<double>& cos_table,
                           const std::vector<double>& sin_table, std::size_t first,
                           std::size_t last, std::vector<double>& powers) {
  const std::size_t m = plan.n;
  const std::size_t n = 2 * m;
  transform(re, im, plan);
  const std::size_t stride = cos_table.size() * 2 / n;
  for (std::size_t k = first; k <= last; ++k) {
    const std::size_t mirror = k == 0 ? 0 : m - k;
    const double ar = re[k];
    const double ai = im[k];
    const double br = re[mirror];
    const double bi = -im[mirror];
    const double even_re = (ar + br) * 0.5;
    const double even_im = (ai + bi) * 0.5;
    const double odd_re = (ai - bi) * 0.5;
    const double odd_im = (br - ar) * 0.5;
    const double wr = cos_table[k * stride];
    const double wi = -sin_table[k * stride];
    const double xr = even_re + (wr * odd_re - wi * odd_im);
    const double xi = even_im + (wr * odd_im + wi * odd_re);
    powers[k] = xr * xr + xi * xi;
  }
}

}  // namespace

void offset_estimator::analyse_frame() {
  const auto size = static_cast<std::size_t>(size_);
  const std::size_t padded = size * spectrum_padding;
  // The lag search reads every other bin of the padded spectrum: the
  // frame's own bins, rate / size apart.
  const auto length = static_cast<std::size_t>(lag_factor_) * size;
  const double rate = static_cast<double>(settings_.sample_rate);
  const double bin_hz = rate / static_cast<double>(padded);

  if (decay_ != 1.0) {
    for (double& s : recent_.score) s = s * decay_;
    recent_.voiced_frames = recent_.voiced_frames * decay_;
    recent_.pitch_sum = recent_.pitch_sum * decay_;
    recent_.variance = recent_.variance * (decay_ * decay_);
  }

  // Spectrum of the windowed frame.
  for (std::size_t j = 0; j < size / 2; ++j) {
    work_re_[j] = static_cast<double>(frame_[2 * j]) * window_[2 * j];
    work_im_[j] = static_cast<double>(frame_[2 * j + 1]) * window_[2 * j + 1];
  }
  for (std::size_t j = size / 2; j < padded / 2; ++j) {
    work_re_[j] = 0.0;
    work_im_[j] = 0.0;
  }
  const auto first = static_cast<std::size_t>(band_first_);
  const std::size_t bins = spectrum_.size();
  real_transform_powers(work_re_, work_im_, spectrum_plan_, twiddle_re_, twiddle_im_, first,
                        first + bins - 1, powers_);
  prefix_[0] = 0.0;
  for (std::size_t i = 0; i < bins; ++i) {
    spectrum_[i] = std::sqrt(powers_[first + i]);
    prefix_[i + 1] = prefix_[i] + spectrum_[i];
  }
  // Flattened: each magnitude over its local mean, less 1. The mean is the
  // larger of the means over the 100 Hz below and above the bin (through the
  // bin), so that a bin inside a band edge is not inflated; the smaller of
  // the two, against the band's median level, weights the bin down where the
  // spectrum has fallen away (a channel's stop band), so that the edge
  // leaves no step behind.
  const auto width = static_cast<std::ptrdiff_t>(average_half_width_);
  const auto last = static_cast<std::ptrdiff_t>(bins) - 1;
  for (std::size_t i = 0; i < bins; ++i) {
    const auto at = static_cast<std::ptrdiff_t>(i);
    const auto lo = static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, at - width));
    const auto hi = static_cast<std::size_t>(std::min<std::ptrdiff_t>(last, at + width));
    const double below = (prefix_[i + 1] - prefix_[lo]) / static_cast<double>(i - lo + 1);
    const double above = (prefix_[hi + 1] - prefix_[i]) / static_cast<double>(hi - i + 1);
    high_level_[i] = std::max(below, above);
    low_level_[i] = std::min(below, above);
  }
  std::copy(high_level_.begin(), high_level_.end(), sorted_.begin());
  std::nth_element(sorted_.begin(), sorted_.begin() + static_cast<std::ptrdiff_t>(bins / 2),
                   sorted_.end());
  const double reference = sorted_[bins / 2] * stop_level;
  std::nth_element(sorted_.begin(), sorted_.begin() + static_cast<std::ptrdiff_t>(bins / 10),
                   sorted_.end());
  const double floor_level = sorted_[bins / 10] * floor_factor;
  double absolute_sum = 0.0;
  for (std::size_t i = 0; i < bins; ++i) {
    const double mean = high_level_[i];
    const double low = low_level_[i];
    double weight = reference > 0.0 ? std::min(1.0, low / reference) : 0.0;
    if (low > floor_level) {
      weight = weight * ((low - floor_level) / low);
    } else {
      weight = 0.0;
    }
    spectrum_[i] = mean > 0.0 ? (spectrum_[i] / mean - 1.0) * weight : 0.0;
    absolute_sum = absolute_sum + std::fabs(spectrum_[i]);
  }
  if (!(absolute_sum > 0.0)) return;

  // Correlation with the combs at every lag, half a sample apart at
  // 8000 Hz: the inverse transform of the flattened spectrum.
  std::fill(work_re_.begin(), work_re_.begin() + static_cast<std::ptrdiff_t>(length / 2), 0.0);
  std::fill(work_im_.begin(), work_im_.begin() + static_cast<std::ptrdiff_t>(length / 2), 0.0);
  for (std::size_t i = 0; i < bins; ++i) {
    const std::size_t b = first + i;
    if (b % spectrum_padding != 0) continue;
    const std::size_t own = b / spectrum_padding;
    (own % 2 == 0 ? work_re_ : work_im_)[own / 2] = spectrum_[i];
  }
  // The powers of the transform with positive exponent are those with
  // negative exponent, the input being real.
  real_transform_powers(work_re_, work_im_, lag_plan_, twiddle_re_, twiddle_im_,
                        static_cast<std::size_t>(lowest_lag_ - 1),
                        static_cast<std::size_t>(highest_lag_ + 1), powers_);
  int peak = lowest_lag_;
  double peak_power = -1.0;
  for (int k = lowest_lag_; k <= highest_lag_; ++k) {
    const double p = powers_[static_cast<std::size_t>(k)];
    if (p > peak_power) {
      peak_power = p;
      peak = k;
    }
  }
  const auto u = static_cast<std::size_t>(peak);
  const double before = powers_[u - 1];
  const double after = powers_[u + 1];
  const double lag_rate = rate * static_cast<double>(lag_factor_);
  double tau = (static_cast<double>(peak) + vertex(before, peak_power, after)) / lag_rate;
  // Refined once more on the combs themselves, a quarter of the lag step
  // either side.
  const double delta = 0.25 / lag_rate;
  const double around[3] = {tau - delta, tau, tau + delta};
  complex_value near[3];
  comb_correlations(spectrum_, band_first_, bin_hz, around, near);
  const double p_minus = power(near[0]);
  const double p_mid = power(near[1]);
  const double p_plus = power(near[2]);
  if (p_mid >= p_minus && p_mid >= p_plus) {
    tau = tau + vertex(p_minus, p_mid, p_plus) * delta;
  } else {
    tau = p_minus > p_plus ? tau - delta : tau + delta;
  }

  double multiples[comb_terms];
  for (int q = 0; q < comb_terms; ++q) multiples[q] = tau * static_cast<double>(q + 1);
  complex_value terms[comb_terms];
  comb_correlations(spectrum_, band_first_, bin_hz, multiples, terms);
  for (complex_value& c : terms) c = {c.re / absolute_sum, c.im / absolute_sum};
  const double harmonicity = std::sqrt(power(terms[0]));
  if (!(harmonicity >= offset_voicing_threshold)) return;
  // Frames just above the threshold count in part, fully from
  // full_voicing up.
  const double voicing = std::min(
      1.0, (harmonicity - offset_voicing_threshold) / (full_voicing - offset_voicing_threshold));
  // The variance the frame adds to the score at any one candidate were
  // its phases random: what noise alone would build up.
  double variance = 0.0;
  for (int q = 0; q < comb_terms; ++q) {
    variance = variance +
               power(terms[q]) * (comb_weights[q] * comb_weights[q]) * 0.5 * (voicing * voicing);
  }

  // Term q's share of the score over the candidates d_j = range + j step_hz
  // is the sinusoid v_j = Re(a_q exp(-i 2 pi q tau d_j)); the five are run
  // together by the recurrence v_{j+1} = 2 cos(theta_q) v_j - v_{j-1}
  // (theta_q the phase step), from v_0 and v_1 formed from their own
  // phasors, and their sum is added to each candidate.
  const double range = lowest_candidate();
  const bool tracking = decay_ != 1.0;
  double previous[comb_terms];
  double current[comb_terms];
  double twice_cos[comb_terms];
  for (int q = 0; q < comb_terms; ++q) {
    const double per_hz = -two_pi * static_cast<double>(q + 1) * tau;
    const detail::plain_cos_sin p0 = detail::plain_phasor(per_hz * range);
    const detail::plain_cos_sin p1 =
        detail::plain_phasor(per_hz * (range + offset_candidate_step_hz));
    const double ar = terms[q].re * (comb_weights[q] * voicing);
    const double ai = terms[q].im * (comb_weights[q] * voicing);
    previous[q] = ar * p0.cos - ai * p0.sin;
    current[q] = ar * p1.cos - ai * p1.sin;
    twice_cos[q] = 2.0 * detail::plain_phasor(per_hz * offset_candidate_step_hz).cos;
  }
  double* all_score = all_.score.data();
  double* recent_score = recent_.score.data();
  const std::size_t count = all_.score.size();
  for (std::size_t j = 0; j < count; ++j) {
    const double value = (((previous[0] + previous[1]) + previous[2]) + previous[3]) + previous[4];
    all_score[j] = all_score[j] + value;
    if (tracking) recent_score[j] = recent_score[j] + value;
    for (int q = 0; q < comb_terms; ++q) {
      const double next = twice_cos[q] * current[q] - previous[q];
      previous[q] = current[q];
      current[q] = next;
    }
  }
  all_.voiced_frames = all_.voiced_frames + voicing;
  all_.pitch_sum = all_.pitch_sum + voicing / tau;
  all_.variance = all_.variance + variance;
  if (tracking) {
    recent_.variance = recent_.variance + variance;
    recent_.voiced_frames = recent_.voiced_frames + voicing;
    recent_.pitch_sum = recent_.pitch_sum + voicing / tau;
  }
}

double offset_estimator::lowest_candidate() const {
  return -std::floor(settings_.range_hz / offset_candidate_step_hz) * offset_candidate_step_hz;
}

offset_estimate offset_estimator::estimate_from(const evidence& e) const {
  offset_estimate out;
  out.nonfinite_samples = nonfinite_;
  const double hop_seconds =
      static_cast<double>(hop()) / static_cast<double>(settings_.sample_rate);
  out.voiced_seconds = e.voiced_frames * hop_seconds;
  if (!(e.voiced_frames > 0.0)) return out;
  out.pitch_hz = e.pitch_sum / e.voiced_frames;
  const std::vector<double>& s = e.score;
  const std::size_t n = s.size();
  std::size_t best = 0;
  for (std::size_t j = 1; j < n; ++j) {
    if (s[j] > s[best]) best = j;
  }
  const double range = lowest_candidate();
  double at = static_cast<double>(best);
  if (best > 0 && best + 1 < n) at = at + vertex(s[best - 1], s[best], s[best + 1]);
  at = range + at * offset_candidate_step_hz;
  std::optional<std::size_t> second;
  for (std::size_t j = 0; j < n; ++j) {
    const bool left_ok = j == 0 || s[j] >= s[j - 1];
    const bool right_ok = j + 1 == n || s[j] >= s[j + 1];
    const double d = range + static_cast<double>(j) * offset_candidate_step_hz;
    if (!left_ok || !right_ok || std::fabs(d - at) <= offset_alias_separation_hz) continue;
    if (!second || s[j] > s[*second]) second = j;
  }
  const double top = s[best];
  if (!(top > 0.0)) return out;
  out.score = top / out.voiced_seconds;
  double ratio = 0.0;
  if (second) {
    out.runner_up_hz = range + static_cast<double>(*second) * offset_candidate_step_hz;
    ratio = std::max(0.0, s[*second] / top);
    out.runner_up_ratio = ratio;
  }
  const double margin = 1.0 - ratio;
  out.significance = top / std::sqrt(e.variance);
  if (out.voiced_seconds < offset_min_voiced_seconds || margin < offset_min_margin ||
      out.significance < offset_min_significance) {
    return out;
  }
  out.offset_hz = at;
  out.confidence = std::min(1.0, margin / full_margin) *
                   std::min(1.0, (out.significance - offset_min_significance) /
                                     (full_significance - offset_min_significance));
  return out;
}

offset_estimate offset_estimator::current_estimate() const {
  const detail::fp_environment_guard guard;
  return estimate_from(decay_ != 1.0 ? recent_ : all_);
}

offset_estimate offset_estimator::final_estimate() const {
  const detail::fp_environment_guard guard;
  return estimate_from(all_);
}

offset_estimate estimate_offset(std::span<const float> samples, const offset_settings& settings) {
  offset_estimator estimator(settings);
  estimator.push(samples);
  return estimator.final_estimate();
}

}  // namespace pitchshift
