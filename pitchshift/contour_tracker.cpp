#include <pitchshift/contour_tracker.h>

#include <pitchshift/detail/contour_kernels.h>
#include <pitchshift/detail/fp_environment.h>
#include <pitchshift/detail/kernel_table.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <stdexcept>
#include <string>

namespace pitchshift {
namespace {

// Path weights, in the units of the normalised correlation.
constexpr double voicing_threshold = 0.45;  // strength of the unvoiced choice
constexpr double silence_threshold = 0.03;  // peak, against the recent level, that reads as quiet
// The recent level: the frames' peaks, each falling by level_fall_db per
// second after it; a fall faster than that (a word's end, a note cut off)
// reads as quiet, a note decaying more slowly keeps its level.
constexpr double level_fall_db = 15.0;
// Against the loudest frame so far: a frame this far below is quiet however
// slowly it got there (hum or a hiss floor far below the program).
constexpr double floor_threshold = 0.003;
// Per octave, for the higher of near-equal peaks: octave_preference when
// the most periodic peak reaches clean_r, octave_preference_noisy when it
// stays at noisy_r or below, in between along a line. A clean frame needs
// little (its period and twice it correlate alike, half of it clearly
// less, even beside a strong second harmonic); a noisy or gliding one more,
// its peaks at one and two periods being scattered alike.
constexpr double octave_preference = 0.02;
constexpr double octave_preference_noisy = 0.05;
constexpr double clean_r = 0.97;
constexpr double noisy_r = 0.90;
constexpr double octave_jump_cost = 0.35;  // per octave of change between frames
constexpr double voicing_change_cost = 0.14;
constexpr double cost_hop_s = 0.010;  // the costs are per this much hop
constexpr double lookahead_s = 0.250;
// The working rate: about target_work_rate, at least lowest_work_ratio
// max_hz, so that the filter, cut at filter_cutoff of the working rate,
// keeps two partials of the highest pitch.
constexpr double target_work_rate = 5512.5;
constexpr double lowest_work_ratio = 5.5;
constexpr double filter_cutoff = 0.45;
constexpr double high_pass_corner = 1.25;  // times min_hz
constexpr int filter_half_span = 8;        // working samples each side of the filter's centre
// Peaks are searched this far beyond the range, so that a pitch at its edge
// is not lost to the lag grid; candidates outside the range are dropped.
constexpr double range_margin = 1.05;
bool rate_in_range(float sample_rate) {
  return sample_rate >= lowest_tracker_rate && sample_rate <= highest_tracker_rate;
}

std::string number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", v);
  return text;
}

// The decimation factor for a rate and max_hz, both accepted.
int decimation_for(double rate, double max_hz) {
  int decim = std::max(1, static_cast<int>(rate / target_work_rate));
  while (decim > 1 && rate / decim < lowest_work_ratio * max_hz) --decim;
  return decim;
}

// The working samples of a frame of frame_s seconds, and the longest lag
// searched in it, in double: for a refused setting they are far beyond any
// integer type.
double frame_samples(double frame_s, double work_rate) {
  return std::ceil(frame_s * work_rate - 1e-9);
}
double longest_lag(double work_rate, double min_hz, double frame) {
  return std::min(std::ceil(work_rate * range_margin / min_hz), std::floor(frame / 2));
}

// Whether the frame with its lags fits the largest transform: the transform
// size n is the power of two reaching frame + lag + 2, and the correlation
// pads to twice it.
bool frame_fits(double frame, double lag) {
  constexpr double half = 0.5 * largest_contour_transform;
  return frame + lag + 2 <= half;
}

// The longest frame, in working samples, that fits with min_hz.
int longest_frame(double work_rate, double min_hz) {
  int frame = largest_contour_transform / 2 - 2;
  while (frame > 1 && !frame_fits(frame, longest_lag(work_rate, min_hz, frame))) --frame;
  return frame;
}

// The lowest min_hz whose frame of `periods` periods fits, by bisection
// (the fit only gets easier as min_hz rises).
double lowest_fitting_min_hz(double work_rate, double periods) {
  const auto fits = [&](double min_hz) {
    const double frame = frame_samples(periods / min_hz, work_rate);
    return frame_fits(frame, longest_lag(work_rate, min_hz, frame));
  };
  double low = work_rate * 1e-9;  // a frame of billions of samples: refused
  double high = work_rate;        // a frame of `periods` samples: served
  for (int i = 0; i < 100; ++i) {
    const double middle = 0.5 * (low + high);
    (fits(middle) ? high : low) = middle;
  }
  return high;
}

// A lowest value for a message, rounded up to 0.01 so that the value shown
// is itself served.
double shown_up(double value) { return std::ceil(value * 100.0) / 100.0; }

int exact_block_size(float rate, int requested) {
  if (requested != 0) return requested;
  const int standard = default_pitch_block_size(rate);
  return standard != 0 ? standard : largest_pitch_block;
}

// sum i < count of a[i] (b[i] when b is given), as four interleaved sums
// (the first also taking the terms after the last whole four), then
// (s0 + s1) + (s2 + s3): four independent chains of additions.
double interleaved_sum(const double* a, const double* b, std::size_t count) {
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  std::size_t i = 0;
  if (b == nullptr) {
    for (; i + 4 <= count; i += 4) {
      s0 += a[i];
      s1 += a[i + 1];
      s2 += a[i + 2];
      s3 += a[i + 3];
    }
    for (; i < count; ++i) s0 += a[i];
  } else {
    for (; i + 4 <= count; i += 4) {
      s0 += a[i] * b[i];
      s1 += a[i + 1] * b[i + 1];
      s2 += a[i + 2] * b[i + 2];
      s3 += a[i + 3] * b[i + 3];
    }
    for (; i < count; ++i) s0 += a[i] * b[i];
  }
  return (s0 + s1) + (s2 + s3);
}

}  // namespace

double contour_tracker::lowest_min_hz(float sample_rate, double max_hz, double periods) {
  const detail::fp_environment_guard guard;
  if (!rate_in_range(sample_rate) || !(max_hz > 0.0) || !(max_hz <= sample_rate / 4.0) ||
      !(periods > 0.0) || !std::isfinite(periods)) {
    return 0.0;
  }
  const double rate = sample_rate;
  return lowest_fitting_min_hz(rate / decimation_for(rate, max_hz), periods);
}

contour_refusal contour_tracker::check(float sample_rate, const contour_settings& s) {
  const detail::fp_environment_guard guard;
  if (!rate_in_range(sample_rate)) {
    return {"sample_rate",
            "the sample rate must lie between 1000 and 768000 Hz, not " + number(sample_rate)};
  }
  const double rate = sample_rate;
  if (!(s.min_hz > 0.0) || !(s.max_hz > s.min_hz) || !std::isfinite(s.max_hz)) {
    return {"min_hz", "the pitch range needs 0 < min_hz < max_hz, not " + number(s.min_hz) +
                          " .. " + number(s.max_hz) + " Hz"};
  }
  if (s.max_hz > rate / 4) {
    return {"max_hz", "max_hz " + number(s.max_hz) + " Hz is above a quarter of the sample rate (" +
                          number(rate / 4) + " Hz)"};
  }
  if (!(s.hop_s * rate >= 1.0) || !(s.hop_s <= longest_contour_hop_s)) {
    return {"hop_s", "the hop must lie between one sample (" + number(1000.0 / rate) +
                         " ms at this rate) and " + number(longest_contour_hop_s * 1000.0) +
                         " ms, not " + number(s.hop_s * 1000.0) + " ms"};
  }
  if (s.lookahead < 0) return {"lookahead", "the lookahead must be 0 or more frames"};
  if (s.max_push > largest_contour_push) {
    return {"max_push", "max_push must be at most " + std::to_string(largest_contour_push) +
                            " samples, not " + std::to_string(s.max_push)};
  }
  const double work_rate = rate / decimation_for(rate, s.max_hz);
  const bool default_frame = s.frame_s == 0.0;
  const double lowest_of_two = lowest_fitting_min_hz(work_rate, 2.0);
  const double lowest = default_frame ? lowest_fitting_min_hz(work_rate, 3.0) : lowest_of_two;
  if (s.min_hz < lowest) {
    return {"min_hz", "min_hz " + number(s.min_hz) + " Hz is below the lowest pitch searched at " +
                          number(rate) + " Hz with max_hz " + number(s.max_hz) + " Hz: " +
                          (default_frame ? number(shown_up(lowest)) +
                                               " Hz with the default frame of 3 periods, "
                                         : std::string()) +
                          number(shown_up(lowest_of_two)) +
                          " Hz with a frame of 2 (a frame and its lags must fit a transform of " +
                          std::to_string(largest_contour_transform) + " points)"};
  }
  const double frame_s = default_frame ? 3.0 / s.min_hz : s.frame_s;
  if (!(frame_s >= 2.0 / s.min_hz * (1.0 - 1e-9)) || !std::isfinite(frame_s)) {
    return {"frame_s", "the frame must hold at least 2 periods of min_hz (" +
                           number(2000.0 / s.min_hz) + " ms), not " + number(frame_s * 1000.0) +
                           " ms"};
  }
  const double frame = frame_samples(frame_s, work_rate);
  if (!frame_fits(frame, longest_lag(work_rate, s.min_hz, frame))) {
    return {"frame_s", "a frame of " + number(frame_s * 1000.0) + " ms is longer than the " +
                           number(longest_frame(work_rate, s.min_hz) / work_rate * 1000.0) +
                           " ms served at " + number(rate) + " Hz with min_hz " + number(s.min_hz) +
                           " Hz (a frame and its lags must fit a transform of " +
                           std::to_string(largest_contour_transform) + " points)"};
  }
  if (s.exact) {
    const std::string refused = pitch_tracker::refusal(
        sample_rate, exact_block_size(sample_rate, s.exact_size), s.exact_hop);
    if (!refused.empty()) {
      return {refused.find("hop") != std::string::npos ? "exact_hop" : "exact_size", refused};
    }
  }
  return {};
}

float contour_tracker::checked_rate(float sample_rate, const contour_settings& s) {
  const contour_refusal refused = check(sample_rate, s);
  if (refused) throw std::invalid_argument("contour_tracker: " + refused.reason);
  return sample_rate;
}

contour_tracker::contour_tracker(float sample_rate, const contour_settings& s)
    : rate_(checked_rate(sample_rate, s)),
      exact_tracker_(sample_rate, exact_block_size(sample_rate, s.exact ? s.exact_size : 0),
                     s.exact ? s.exact_hop : 0) {
  const detail::fp_environment_guard guard;
  // Every setting is accepted: the sizes below are bounded by the largest
  // transform, and the conversions to int cannot overflow.
  const double rate = sample_rate;
  stages_ = detail::kernels().contour_stages;
  filter_kernel_ = detail::kernels().contour_filter;
  min_hz_ = s.min_hz;
  max_hz_ = s.max_hz;
  hop_ = static_cast<int>(std::lround(s.hop_s * rate));
  decim_ = decimation_for(rate, max_hz_);
  work_rate_ = rate / decim_;
  const double frame_s = s.frame_s == 0.0 ? 3.0 / min_hz_ : s.frame_s;
  const double frame = frame_samples(frame_s, work_rate_);
  frame_len_ = static_cast<int>(frame);
  min_lag_ = std::max(2, static_cast<int>(std::floor(work_rate_ / (max_hz_ * range_margin))));
  max_lag_ = static_cast<int>(longest_lag(work_rate_, min_hz_, frame));
  n_ = 2;
  while (n_ < frame_len_ + max_lag_ + 2) n_ *= 2;
  const double hop_seconds = hop_ / rate;
  lookahead_ = s.lookahead != 0
                   ? s.lookahead
                   : std::max(1, static_cast<int>(std::lround(lookahead_s / hop_seconds)));
  lookahead_ = std::min(lookahead_, largest_contour_lookahead);
  step_correction_ = cost_hop_s / hop_seconds;
  level_fall_ = std::pow(10.0, -level_fall_db * hop_seconds / 20.0);
  exact_ = s.exact;
  if (exact_) {
    exact_size_ = exact_tracker_.size();
    exact_hop_ = exact_tracker_.hop();
  }
  max_push_ = std::max<std::size_t>(s.max_push, 1);

  // The decimation filter: a Hann-windowed sinc with unit gain at 0 Hz.
  if (decim_ > 1) {
    taps_ = 16 * decim_ + 1;
    filter_.resize(static_cast<std::size_t>(taps_));
    const double cutoff = filter_cutoff / decim_;  // cycles per input sample
    const int centre = taps_ / 2;
    double sum = 0.0;
    for (int t = 0; t < taps_; ++t) {
      const double x = t - centre;
      const double sinc =
          t == centre ? 2 * cutoff
                      : std::sin(2 * std::numbers::pi * cutoff * x) / (std::numbers::pi * x);
      const double hann = 0.5 + 0.5 * std::cos(std::numbers::pi * x / (centre + 1));
      filter_[static_cast<std::size_t>(t)] = sinc * hann;
      sum += sinc * hann;
    }
    for (double& h : filter_) h /= sum;
  } else {
    taps_ = 1;
    filter_.assign(1, 1.0);
  }
  history_.assign(2 * static_cast<std::size_t>(taps_), 0.0);

  // The high-pass at min_hz on the working samples (first order, from the
  // bilinear transform): rumble and drift below the range, most of the
  // power of pink noise, no longer dominate the correlation. Being a filter
  // in time, it leaves a steady tone's period as it is.
  const double prewarp = std::tan(std::numbers::pi * high_pass_corner * min_hz_ / work_rate_);
  high_pole_ = (1.0 - prewarp) / (1.0 + prewarp);
  high_gain_ = 0.5 * (1.0 + high_pole_);

  // The frame window and its own normalised autocorrelation.
  const auto len = static_cast<std::size_t>(frame_len_);
  window_.resize(len);
  for (std::size_t i = 0; i < len; ++i) {
    window_[i] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * (static_cast<double>(i) + 0.5) /
                                      static_cast<double>(len));
  }
  const auto n = static_cast<std::size_t>(n_);
  re_.assign(n, 0.0);
  im_.assign(n, 0.0);
  frame_.assign(n, 0.0);
  power_.assign(n / 2 + 1, 0.0);
  twiddle_re_.resize(n / 2 + 1);
  twiddle_im_.resize(n / 2 + 1);
  for (std::size_t k = 0; k <= n / 2; ++k) {
    const double angle = 2 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n);
    twiddle_re_[k] = std::cos(angle);
    twiddle_im_[k] = std::sin(angle);
  }
  // The butterflies' twiddles stage by stage (span len at index len / 2 + j),
  // the same values the table above gives at j n_ / len, and the
  // bit-reversal permutations of the two transform sizes.
  stage_re_.assign(n, 0.0);
  stage_im_fwd_.assign(n, 0.0);
  for (std::size_t len = 2; len <= n; len <<= 1) {
    for (std::size_t j = 0; j < len / 2; ++j) {
      stage_re_[len / 2 + j] = twiddle_re_[j * (n / len)];
      stage_im_fwd_[len / 2 + j] = -twiddle_im_[j * (n / len)];
    }
  }
  const auto reversal = [](std::size_t size) {
    std::vector<std::uint32_t> rev(size, 0);
    int bits = 0;
    while ((std::size_t{1} << bits) < size) ++bits;
    for (std::size_t i = 0; i < size; ++i) {
      std::size_t r = 0;
      for (int b = 0; b < bits; ++b) r |= ((i >> b) & 1U) << (bits - 1 - b);
      rev[i] = static_cast<std::uint32_t>(r);
    }
    return rev;
  };
  reverse_h_ = reversal(n / 2);
  spectrum_re_.assign(n / 2 + 1, 0.0);
  spectrum_im_.assign(n / 2 + 1, 0.0);
  even_.assign(n, 0.0);
  half_re_.resize(n);
  half_im_.resize(n);
  for (std::size_t k = 0; k < n; ++k) {
    const double angle = std::numbers::pi * static_cast<double>(k) / static_cast<double>(n);
    half_re_[k] = std::cos(angle);
    half_im_[k] = std::sin(angle);
  }
  r_.assign(2 * static_cast<std::size_t>(max_lag_) + 2, 0.0);
  ac_.assign(r_.size(), 0.0);
  peaks_.reserve(r_.size() / 2 + 1);
  for (std::size_t i = 0; i < len; ++i) frame_[i] = window_[i];
  autocorrelate();
  window_gain_.resize(r_.size());
  for (std::size_t m = 0; m < r_.size(); ++m) window_gain_[m] = ac_[0] / ac_[m];
  const std::size_t work_hop = static_cast<std::size_t>(hop_ / decim_) + 2;
  work_.reserve(len + work_hop + 2);
  work_bad_.reserve(len + work_hop + 2);
  ring_.resize(static_cast<std::size_t>(lookahead_) + 1);
  trace_.reserve(static_cast<std::size_t>(lookahead_) + 1);
  const std::size_t per_push = max_push_ / static_cast<std::size_t>(hop_) + 2;
  ready_.reserve(per_push + static_cast<std::size_t>(lookahead_) + 2);
  exact_frames_.reserve(max_push_ / static_cast<std::size_t>(std::max(exact_hop_, 1)) + 8);
  exact_tracker_.reserve_frames(exact_blocks_per_push());
}

std::size_t contour_tracker::exact_blocks_per_push() const {
  return max_push_ / static_cast<std::size_t>(std::max(exact_hop_, 1)) + 2;
}

std::int64_t contour_tracker::latency_samples() const {
  const std::int64_t delay = decim_ > 1 ? std::int64_t{filter_half_span} * decim_ : 0;
  return std::int64_t{lookahead_ + 1} * hop_ + std::int64_t{frame_len_} * decim_ / 2 + delay +
         decim_;
}

void contour_tracker::reset_signal() {
  std::fill(history_.begin(), history_.end(), 0.0);
  history_pos_ = 0;
  in_count_ = 0;
  phase_ = 0;
  last_bad_ = -1;
  high_in_ = 0.0;
  high_out_ = 0.0;
  work_.clear();
  work_bad_.clear();
  work_base_ = 0;
  work_count_ = 0;
  next_frame_ = 0;
  loudest_ = 0.0;
  recent_ = 0.0;
  program_level_ = 0.0;
  decided_ = 0;
  exact_frames_.clear();
  exact_first_ = 0;
  exact_tracker_ =
      pitch_tracker(exact_tracker_.sample_rate(), exact_tracker_.size(), exact_tracker_.hop());
  exact_tracker_.reserve_frames(exact_blocks_per_push());
}

void contour_tracker::push(std::span<const float> samples) {
  const detail::fp_environment_guard guard;
  if (exact_) {
    exact_tracker_.push(samples);
    for (const pitch_frame& f : exact_tracker_.frames()) exact_frames_.push_back(f);
    exact_tracker_.clear_frames();
  }
  const auto taps = static_cast<std::size_t>(taps_);
  for (const float raw : samples) {
    const bool bad = !std::isfinite(raw);
    if (bad) {
      last_bad_ = in_count_;
      ++nonfinite_;
    }
    const double x = bad ? 0.0 : raw;
    history_[history_pos_] = x;
    history_[history_pos_ + taps] = x;
    history_pos_ = history_pos_ + 1 == taps ? 0 : history_pos_ + 1;
    const std::int64_t index = in_count_++;
    // index % decim_, counted rather than divided.
    const int phase = phase_;
    phase_ = phase + 1 == decim_ ? 0 : phase + 1;
    if (phase != 0) continue;
    // The last taps_ samples, oldest first, from history_pos_ on.
    const double* h = history_.data() + history_pos_;
    const bool tainted = last_bad_ >= 0 && last_bad_ > index - static_cast<std::int64_t>(taps);
    // The high-pass: y = g (x - x_prev) + p y_prev.
    const double x_work = filter_kernel_(filter_.data(), h, taps);
    high_out_ = high_gain_ * (x_work - high_in_) + high_pole_ * high_out_;
    high_in_ = x_work;
    feed_work(high_out_, tainted);
  }
  attach_exact(false);
}

void contour_tracker::feed_work(double value, bool bad) {
  work_.push_back(value);
  work_bad_.push_back(bad ? 1 : 0);
  ++work_count_;
  const std::int64_t delay = decim_ > 1 ? filter_half_span : 0;
  for (;;) {
    const std::int64_t start = next_frame_ * hop_ / decim_ + delay;
    if (work_count_ < start + frame_len_) return;
    analyse_frame();
    ++next_frame_;
    const std::int64_t next_start = next_frame_ * hop_ / decim_ + delay;
    const auto drop = static_cast<std::ptrdiff_t>(
        std::min<std::int64_t>(next_start - work_base_, static_cast<std::int64_t>(work_.size())));
    if (drop > 0) {
      work_.erase(work_.begin(), work_.begin() + drop);
      work_bad_.erase(work_bad_.begin(), work_bad_.begin() + drop);
      work_base_ += drop;
    }
  }
}

void contour_tracker::pack_pairs(const double* in, std::size_t len, const std::uint32_t* rev,
                                 std::size_t h) {
  // z[k] = in[2 k] + i in[2 k + 1], 0 from len on, into re_/im_[rev[k]].
  const std::size_t pairs = std::min(len / 2, h);
  std::size_t k = 0;
  for (; k < pairs; ++k) {
    re_[rev[k]] = in[2 * k];
    im_[rev[k]] = in[2 * k + 1];
  }
  if (k < h && 2 * k < len) {
    re_[rev[k]] = in[2 * k];
    im_[rev[k]] = 0.0;
    ++k;
  }
  for (; k < h; ++k) {
    re_[rev[k]] = 0.0;
    im_[rev[k]] = 0.0;
  }
}

void contour_tracker::real_spectrum(const double* in, std::size_t len, std::size_t bins) {
  // X[k] = sum j of in[j] e^(-2 pi i j k / n_), in[j] = 0 from len on, for
  // k = 0 .. bins: the complex transform of z[j] = in[2 j] + i in[2 j + 1]
  // (n_ / 2 points, radix-2 decimation in time, stored straight into
  // bit-reversed order), then split into the real sequence's bins.
  const std::size_t h = static_cast<std::size_t>(n_) / 2;
  const std::uint32_t* rev = reverse_h_.data();
  pack_pairs(in, len, rev, h);
  stages_(re_.data(), im_.data(), h, stage_re_.data(), stage_im_fwd_.data(), h);
  // Bin k from Z[a] = Z[k] and Z[b] = Z[h - k] (Z[h] being Z[0]).
  const auto bin = [&](std::size_t k, std::size_t a, std::size_t b) {
    const double ar = re_[a], ai = im_[a];
    const double br = re_[b], bi = -im_[b];  // conjugate of Z[h - k]
    const double er = 0.5 * (ar + br), ei = 0.5 * (ai + bi);
    const double dr = ar - br, di = ai - bi;
    const double odd_r = 0.5 * di, odd_i = -0.5 * dr;
    const double c = twiddle_re_[k], s = twiddle_im_[k];  // e^(-2 pi i k / n) = c - i s
    spectrum_re_[k] = er + (c * odd_r + s * odd_i);
    spectrum_im_[k] = ei + (c * odd_i - s * odd_r);
  };
  bin(0, 0, 0);
  const std::size_t inner = std::min(bins, h - 1);
  for (std::size_t k = 1; k <= inner; ++k) bin(k, k, h - k);
  if (bins >= h) bin(h, 0, 0);
}

void contour_tracker::autocorrelate() {
  // In: the frame in frame_[0 .. frame_len_). Out: ac_[m], its
  // autocorrelation at lag m / 2 (unscaled): the power spectrum P of the
  // frame padded to n_, itself padded with zeros to 2 n_ and transformed
  // back (exact band-limited interpolation at the half lags). That inverse
  // is the cosine sum
  //   ac[m] = f0 / 2 + sum k = 1 .. n/2 of f_k cos(pi k m / n_),
  // f_k = P_k but f_(n/2) = P_(n/2) / 2 (the bin split between the two
  // ends), taken through one real transform of n_ points: of
  //   y_j = (f_j + f_(n-j)) / 2 - sin(pi j / n_) (f_j - f_(n-j)),
  // whose bins give ac[2 k] = Re Y_k and ac[2 k + 1] = ac[2 k - 1] - Im Y_k
  // from ac[1], summed directly.
  const auto n = static_cast<std::size_t>(n_);
  const std::size_t h = n / 2;
  real_spectrum(frame_.data(), static_cast<std::size_t>(frame_len_), h);
  double* f = power_.data();
  for (std::size_t k = 0; k <= h; ++k) {
    f[k] = spectrum_re_[k] * spectrum_re_[k] + spectrum_im_[k] * spectrum_im_[k];
  }
  f[h] *= 0.5;
  const double* sine = half_im_.data();  // sin(pi j / n)
  double* y = even_.data();
  y[0] = 0.5 * f[0];
  for (std::size_t j = 1; j < h; ++j) y[j] = (0.5 - sine[j]) * f[j];
  y[h] = f[h];
  for (std::size_t j = h + 1; j < n; ++j) y[j] = (0.5 + sine[j]) * f[n - j];
  double odd = 0.5 * f[0] + interleaved_sum(f + 1, half_re_.data() + 1, h);
  const std::size_t count = ac_.size();
  real_spectrum(y, n, count / 2);
  for (std::size_t k = 0; 2 * k < count; ++k) {
    ac_[2 * k] = spectrum_re_[k];
    if (2 * k + 1 < count) ac_[2 * k + 1] = odd;
    odd -= spectrum_im_[k + 1];
  }
}

void contour_tracker::analyse_frame() {
  const std::int64_t delay = decim_ > 1 ? filter_half_span : 0;
  const std::int64_t grid = next_frame_ * hop_ / decim_;
  const auto offset = static_cast<std::size_t>(grid + delay - work_base_);
  const auto len = static_cast<std::size_t>(frame_len_);
  const double* f = work_.data() + offset;

  slot& s = ring_[static_cast<std::size_t>(next_frame_ % (lookahead_ + 1))];
  s.time_s = (static_cast<double>(grid * decim_) + (frame_len_ - 1) * 0.5 * decim_) / rate_;
  s.nonfinite = std::any_of(work_bad_.begin() + static_cast<std::ptrdiff_t>(offset),
                            work_bad_.begin() + static_cast<std::ptrdiff_t>(offset + len),
                            [](std::uint8_t b) { return b != 0; });
  s.count = 0;
  s.best_r = 0.0;
  peaks_.clear();

  const double mean = interleaved_sum(f, nullptr, len) / static_cast<double>(len);
  // The largest deviation, in four running maxima (the maximum of finite
  // values does not depend on their order).
  double p0 = 0.0, p1 = 0.0, p2 = 0.0, p3 = 0.0;
  std::size_t i4 = 0;
  for (; i4 + 4 <= len; i4 += 4) {
    const double d0 = std::abs(f[i4] - mean), d1 = std::abs(f[i4 + 1] - mean);
    const double d2 = std::abs(f[i4 + 2] - mean), d3 = std::abs(f[i4 + 3] - mean);
    p0 = p0 < d0 ? d0 : p0;
    p1 = p1 < d1 ? d1 : p1;
    p2 = p2 < d2 ? d2 : p2;
    p3 = p3 < d3 ? d3 : p3;
  }
  for (; i4 < len; ++i4) {
    const double d = std::abs(f[i4] - mean);
    p0 = p0 < d ? d : p0;
  }
  const double peak = std::max(std::max(p0, p1), std::max(p2, p3));
  loudest_ = std::max(loudest_, peak);
  if (levels_only_) return;

  if (peak > 0.0) {
    const double scale = 1.0 / peak;
    for (std::size_t i = 0; i < len; ++i) frame_[i] = (f[i] - mean) * scale * window_[i];
    autocorrelate();
    const double zero_lag = ac_[0];
    if (zero_lag > 0.0) {
      // r on the grid of half lags: r_[m] is r(m / 2).
      const double unit = 1.0 / zero_lag;
      for (std::size_t m = 0; m < r_.size(); ++m) r_[m] = ac_[m] * unit * window_gain_[m];
      for (int m = 2 * min_lag_; m <= 2 * max_lag_; ++m) {
        const auto l = static_cast<std::size_t>(m);
        const double left = r_[l - 1], mid = r_[l], right = r_[l + 1];
        if (!(mid > left && mid >= right && mid > 0.5 * voicing_threshold)) continue;
        // The vertex of the parabola through the peak and its neighbours.
        const double curvature = left - 2 * mid + right;
        const double shift = std::clamp(0.5 * (left - right) / curvature, -0.5, 0.5);
        const double r = mid - 0.25 * (left - right) * shift;
        const double hz = 2.0 * work_rate_ / (m + shift);
        if (hz < min_hz_ / range_margin || hz > max_hz_ * range_margin) continue;
        peaks_.push_back(candidate{hz, r, r});
        s.best_r = std::max(s.best_r, r);
      }
    }
  }
  // Strength: r, plus octave_preference per octave above the most periodic
  // peak (minus below it). The most periodic peak keeps its r, so voicing
  // compares plain correlations; an octave below it must correlate better
  // by the preference to win.
  double reference_hz = 0.0;
  double top_r = -1.0;
  for (const candidate& p : peaks_) {
    if (p.r > top_r) {
      top_r = p.r;
      reference_hz = p.hz;
    }
  }
  const double clean = std::clamp((top_r - noisy_r) / (clean_r - noisy_r), 0.0, 1.0);
  const double preference =
      octave_preference_noisy - (octave_preference_noisy - octave_preference) * clean;
  for (candidate c : peaks_) {
    c.strength = c.r + preference * std::log2(c.hz / reference_hz);
    // Keep the strongest, sorted by strength (earlier wins ties).
    int at = s.count;
    while (at > 0 && s.cands[at - 1].strength < c.strength) --at;
    if (at >= max_candidates - 1) continue;
    const int last = std::min(s.count, max_candidates - 2);
    for (int j = last; j > at; --j) s.cands[j] = s.cands[j - 1];
    s.cands[at] = c;
    s.count = std::min(s.count + 1, max_candidates - 1);
  }
  recent_ = std::max(peak, recent_ * level_fall_);
  const double reference =
      std::max(recent_, std::max(loudest_, program_level_) * (floor_threshold / silence_threshold));
  const double quiet = reference > 0.0 ? peak / reference : 0.0;
  const double unvoiced =
      voicing_threshold +
      std::max(0.0, 2.0 - quiet / (silence_threshold / (1.0 + voicing_threshold)));
  s.cands[s.count] = candidate{0.0, 0.0, unvoiced};
  step_path(s);
  if (next_frame_ >= lookahead_) decide(next_frame_ - lookahead_, next_frame_);
}

double contour_tracker::transition(const candidate& a, bool a_voiced, const candidate& b,
                                   bool b_voiced) const {
  if (!a_voiced && !b_voiced) return 0.0;
  if (a_voiced != b_voiced) return voicing_change_cost * step_correction_;
  return octave_jump_cost * std::abs(std::log2(a.hz / b.hz)) * step_correction_;
}

void contour_tracker::step_path(slot& s) {
  const int states = s.count + 1;
  if (next_frame_ == 0) {
    for (int j = 0; j < states; ++j) {
      s.score[j] = s.cands[j].strength;
      s.back[j] = 0;
    }
    return;
  }
  const slot& p = ring_[static_cast<std::size_t>((next_frame_ - 1) % (lookahead_ + 1))];
  const int previous = p.count + 1;
  double best = -1e300;
  for (int j = 0; j < states; ++j) {
    const bool voiced = j < s.count;
    double top = -1e300;
    int from = 0;
    for (int i = 0; i < previous; ++i) {
      const double v = p.score[i] - transition(p.cands[i], i < p.count, s.cands[j], voiced);
      if (v > top) {
        top = v;
        from = i;
      }
    }
    s.score[j] = top + s.cands[j].strength;
    s.back[j] = from;
    best = std::max(best, s.score[j]);
  }
  // Scores only compare within a frame: keep them near 0.
  for (int j = 0; j < states; ++j) s.score[j] -= best;
}

void contour_tracker::decide(std::int64_t oldest, std::int64_t newest) {
  // Trace back from the best end state of the newest frame.
  const slot& end = ring_[static_cast<std::size_t>(newest % (lookahead_ + 1))];
  int state = 0;
  for (int j = 1; j <= end.count; ++j) {
    if (end.score[j] > end.score[state]) state = j;
  }
  trace_.clear();
  for (std::int64_t k = newest; k >= oldest; --k) {
    trace_.push_back(state);
    if (k > oldest) state = ring_[static_cast<std::size_t>(k % (lookahead_ + 1))].back[state];
  }
  if (newest != oldest + lookahead_) {
    // At the end of the signal every frame from oldest on is decided.
    for (std::int64_t k = oldest; k <= newest; ++k) {
      emit(k, trace_[static_cast<std::size_t>(newest - k)]);
    }
  } else {
    emit(oldest, trace_.back());
  }
}

void contour_tracker::emit(std::int64_t frame, int state) {
  const slot& s = ring_[static_cast<std::size_t>(frame % (lookahead_ + 1))];
  contour_frame out{};
  out.time_s = s.time_s;
  out.voiced = state < s.count;
  out.pitch_hz = out.voiced ? static_cast<float>(s.cands[state].hz) : 0.0f;
  const double r = out.voiced ? s.cands[state].r : s.best_r;
  out.confidence = static_cast<float>(std::clamp(r, 0.0, 1.0));
  out.nonfinite = s.nonfinite;
  ready_.push_back(out);
  decided_ = frame + 1;
}

void contour_tracker::attach_exact(bool at_end) {
  while (attached_ < ready_.size()) {
    contour_frame& f = ready_[attached_];
    if (!exact_) {
      ++attached_;
      continue;
    }
    const double centre = f.time_s * static_cast<double>(rate_);
    const double index = std::floor((centre - exact_size_ * 0.5) / exact_hop_ + 0.5);
    std::int64_t want = index < 0.0 ? 0 : static_cast<std::int64_t>(index);
    const std::int64_t available = exact_first_ + static_cast<std::int64_t>(exact_frames_.size());
    if (want >= available) {
      if (!at_end) return;
      want = available - 1;
    }
    if (want >= exact_first_) {
      f.has_exact = true;
      f.exact = exact_frames_[static_cast<std::size_t>(want - exact_first_)];
      // Later frames never need an older block.
      const auto drop = static_cast<std::ptrdiff_t>(want - exact_first_);
      exact_frames_.erase(exact_frames_.begin(), exact_frames_.begin() + drop);
      exact_first_ = want;
    }
    ++attached_;
  }
}

void contour_tracker::finish() {
  const detail::fp_environment_guard guard;
  if (next_frame_ > decided_) decide(decided_, next_frame_ - 1);
  attach_exact(true);
  reset_signal();
}

std::size_t contour_tracker::take(std::span<contour_frame> out) {
  const std::size_t count = std::min(out.size(), attached_ - ready_head_);
  std::copy_n(ready_.begin() + static_cast<std::ptrdiff_t>(ready_head_), count, out.begin());
  ready_head_ += count;
  // Taken frames leave the queue; those still waiting for their exact block
  // move to its front (a few at most).
  ready_.erase(ready_.begin(), ready_.begin() + static_cast<std::ptrdiff_t>(ready_head_));
  attached_ -= ready_head_;
  ready_head_ = 0;
  return count;
}

std::vector<contour_frame> contour_tracker::take_frames() {
  std::vector<contour_frame> frames(waiting());
  take(frames);
  return frames;
}

contour_tracker contour_tracker::level_meter(float sample_rate, const contour_settings& settings) {
  contour_settings s = settings;
  s.exact = false;
  contour_tracker meter(sample_rate, s);
  meter.levels_only_ = true;
  return meter;
}

double contour_tracker::program_level(std::span<const float> samples, float sample_rate,
                                      const contour_settings& settings) {
  const detail::fp_environment_guard guard;
  contour_tracker meter = level_meter(sample_rate, settings);
  const std::size_t piece = meter.max_push_;
  while (!samples.empty()) {
    const std::size_t n = std::min(piece, samples.size());
    meter.push(samples.first(n));
    samples = samples.subspan(n);
  }
  return meter.loudest_level();
}

std::vector<contour_frame> track_contour(std::span<const float> samples, float sample_rate,
                                         const contour_settings& settings) {
  contour_tracker tracker(sample_rate, settings);
  // The whole signal is at hand: its loudest frame sets the program level,
  // as the tool does for a file it reads twice.
  tracker.set_program_level(contour_tracker::program_level(samples, sample_rate, settings));
  std::vector<contour_frame> frames;
  const std::size_t piece = settings.max_push;
  while (!samples.empty()) {
    const std::size_t n = std::min(piece, samples.size());
    tracker.push(samples.first(n));
    samples = samples.subspan(n);
    const auto got = tracker.take_frames();
    frames.insert(frames.end(), got.begin(), got.end());
  }
  tracker.finish();
  const auto got = tracker.take_frames();
  frames.insert(frames.end(), got.begin(), got.end());
  return frames;
}

}  // namespace pitchshift
