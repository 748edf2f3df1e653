/*
 * Cuts an incoming sample stream of arbitrary chunk lengths into half-overlapping blocks and
 * analyses each as it fills. Samples gather in block_ until filled_ reaches size_; the correlation
 * then goes to re_ and im_, from which the silence test, pitch estimate and confidence are read.
 * The newer half stays as the start of the next block, so state carries over between pushes.
 */
#include "lv2/live_tracker.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include <pitchshift/analysis_window.h>
#include <pitchshift/extended.h>
#include <pitchshift/pitch_estimator.h>
#include <pitchshift/spectral_correlation.h>

namespace pitchshift_lv2 {

live_tracker::live_tracker(float sample_rate)
    : sample_rate_(sample_rate),
      size_(pitchshift::default_pitch_block_size(sample_rate)),
      hop_(size_ / 2),
      lags_(pitchshift::searched_lags(sample_rate, size_)) {
  // Must stop here: with a zero size, push would take no samples and loop forever.
  if (size_ == 0) {
    throw std::invalid_argument("live_tracker: no block size reaches 50 Hz at this rate");
  }
  const auto n = static_cast<std::size_t>(size_);
  window_.resize(n);
  pitchshift::fill_analysis_window(static_cast<std::int16_t>(size_), window_.data());
  block_.resize(n);
  re_.resize(n);
  im_.resize(n);
}

bool live_tracker::push(std::span<const float> samples) noexcept {
  const auto n = static_cast<std::size_t>(size_);
  const auto hop = static_cast<std::size_t>(hop_);
  bool analysed = false;
  while (!samples.empty()) {
    // At least 1, since filled_ is below n here. With n 2048 and filled_ 1024, pushing 3000
    // samples takes 1024, 1024 and 952: two analyses, filled_ ends at 1976.
    const std::size_t taken = std::min(n - filled_, samples.size());
    std::memcpy(block_.data() + filled_, samples.data(), taken * sizeof(float));
    filled_ += taken;
    samples = samples.subspan(taken);
    if (filled_ < n) break;
    analyse_block();
    analysed = true;
    std::memmove(block_.data(), block_.data() + hop, (n - hop) * sizeof(float));
    filled_ = n - hop;
    block_start_ += hop_;
  }
  return analysed;
}

void live_tracker::analyse_block() noexcept {
  const auto n = static_cast<std::int16_t>(size_);
  pitchshift::spectral_correlation(n, block_.data(), window_.data(), re_.data(), im_.data());
  live_reading reading;
  reading.frame.time_s = static_cast<double>(block_start_) / static_cast<double>(sample_rate_);
  reading.frame.silent = true;
  // pitch_tracker's test for a block with no power at any searched lag.
  for (int k = lags_.lowest; k <= lags_.highest && reading.frame.silent; ++k) {
    const auto i = static_cast<std::size_t>(k);
    const float power = pitchshift::store(pitchshift::ext(re_[i]) * pitchshift::ext(re_[i]) +
                                          pitchshift::ext(im_[i]) * pitchshift::ext(im_[i]));
    // A NaN power fails the comparison too, so it does not end the search.
    reading.frame.silent = !(power > 0.0f);
  }
  if (!reading.frame.silent) {
    pitchshift::estimate_pitch(n, re_.data(), im_.data(), sample_rate_, &reading.frame.peak_power,
                               &reading.frame.pitch_hz, &reading.frame.mistuning_hz);
    const double at_zero = static_cast<double>(re_[0]);
    // The root brings squared magnitude to the scale of re_[0]: power 0.25 over 1.0 gives 0.5.
    const double ratio = std::sqrt(static_cast<double>(reading.frame.peak_power)) / at_zero;
    // Written so that NaN (from a NaN in the block) counts as 0.
    reading.confidence = ratio >= 0.0 ? static_cast<float>(std::min(ratio, 1.0)) : 0.0f;
  }
  latest_ = reading;
}

}  // namespace pitchshift_lv2
