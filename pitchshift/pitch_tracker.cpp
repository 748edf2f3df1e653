/*
 * Cuts a stream of samples into blocks of equal length and turns each full block into one pitch
 * frame. The constructor passes its settings through refusal, then fixes the lag band, the window
 * and the buffers for the tracker's life. push gathers samples until a block is full, has
 * analyse_block correlate it and append a frame, then moves on by one hop. Frames pile up until
 * the caller takes or clears them.
 */
#include <pitchshift/pitch_tracker.h>

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>

#include <pitchshift/analysis_window.h>
#include <pitchshift/detail/fp_environment.h>
#include <pitchshift/extended.h>
#include <pitchshift/pitch_estimator.h>
#include <pitchshift/spectral_correlation.h>
#include <pitchshift/transforms.h>

namespace pitchshift {
namespace {

bool rate_in_range(float sample_rate) {
  // Written so that NaN fails.
  return sample_rate >= lowest_tracker_rate && sample_rate <= highest_tracker_rate;
}

bool block_size_supported(int size) {
  return is_transform_size(size) && size >= smallest_pitch_block && size <= largest_pitch_block;
}

std::string hertz(double value) {
  std::string text = std::to_string(value);
  // to_string prints six decimals; trailing zeros say nothing.
  while (text.back() == '0') text.pop_back();
  // The loop stops at the decimal point, so zeros of the whole part survive: 44100.000000 shrinks
  // to "44100." and then to "44100".
  if (text.back() == '.') text.pop_back();
  return text + " Hz";
}

float squared_magnitude(float xr, float xi) { return store(ext(xr) * ext(xr) + ext(xi) * ext(xi)); }

}  // namespace

double lowest_trackable_pitch(float sample_rate, int size) {
  const detail::fp_environment_guard guard;
  detail::enter(sample_rate);
  if (!rate_in_range(sample_rate)) return 0.0;
  const lag_band lags = searched_lags(sample_rate, size);
  if (lags.lowest > lags.highest) return 0.0;
  // The longest searched lag gives the lowest pitch. At 8000 Hz with 256 samples the block caps
  // the lag at 126, not 160, so the result is about 63.5 Hz.
  return detail::settled(static_cast<double>(sample_rate) / lags.highest);
}

int default_pitch_block_size(float sample_rate) {
  const detail::fp_environment_guard guard;
  detail::enter(sample_rate);
  if (!rate_in_range(sample_rate)) return 0;
  const int lag_of_lowest_pitch = static_cast<int>(ext(sample_rate) / ext(lowest_searched_pitch));
  for (int size = smallest_pitch_block; size <= largest_pitch_block; size *= 2) {
    // At 16000 Hz the lag is 320: size 512 reaches only 254, so 1024, which reaches 510, is
    // returned.
    if (size / 2 - lag_margin_below_half >= lag_of_lowest_pitch) return size;
  }
  return 0;
}

std::string pitch_tracker::refusal(float sample_rate, int size, int hop) {
  const detail::fp_environment_guard guard;
  if (!rate_in_range(sample_rate)) {
    return "the sample rate must lie between 1000 and 768000 Hz, not " +
           std::to_string(sample_rate);
  }
  // Only the local copy of size changes here, so the constructor has to resolve a zero size again
  // after this check passes.
  if (size == 0) {
    size = default_pitch_block_size(sample_rate);
    if (size == 0) {
      return "no block size up to 16384 reaches 50 Hz at " + hertz(sample_rate) + "; give the size";
    }
  }
  if (!block_size_supported(size)) {
    return "the block size must be a power of two from 16 to 16384, not " + std::to_string(size);
  }
  const lag_band lags = searched_lags(sample_rate, size);
  if (lags.lowest > lags.highest) {
    // Doubling finds the size to suggest. At 8000 Hz the shortest lag is 32; 16, 32 and 64 samples
    // reach 6, 14 and 30, so 128, reaching 62, is named.
    int smallest = size;
    while (smallest < largest_pitch_block && searched_lags(sample_rate, smallest).lowest >
                                                 searched_lags(sample_rate, smallest).highest) {
      smallest *= 2;
    }
    return "a block of " + std::to_string(size) + " samples searches no lag at " +
           hertz(sample_rate) + " (it cannot reach even 250 Hz); the smallest usable size is " +
           std::to_string(smallest);
  }
  if (hop < 0) {
    return "the hop must be 1 or more samples (0 for half the size), not " + std::to_string(hop);
  }
  return {};
}

pitch_tracker::pitch_tracker(float sample_rate, int size, int hop) : sample_rate_(sample_rate) {
  const detail::fp_environment_guard guard;
  const std::string refused = refusal(sample_rate, size, hop);
  if (!refused.empty()) throw std::invalid_argument("pitch_tracker: " + refused);
  if (size == 0) size = default_pitch_block_size(sample_rate);
  lags_ = searched_lags(sample_rate, size);
  size_ = size;
  hop_ = hop == 0 ? size / 2 : hop;

  plan_.emplace(size);
  const auto n = static_cast<std::size_t>(size);
  window_.resize(n);
  fill_analysis_window(static_cast<std::int16_t>(size), window_.data());
  // Reserved but left empty: the block's length counts the samples gathered so far, and push never
  // takes it past n, so its inserts do not reallocate.
  block_.reserve(n);
  re_.resize(n);
  im_.resize(n);
}

void pitch_tracker::push(std::span<const float> samples) {
  const detail::fp_environment_guard guard;
  const auto n = static_cast<std::size_t>(size_);
  while (!samples.empty()) {
    // Samples in the gap left by a hop above the size are dropped first. The count is a member, so
    // a gap may span several calls, and the block start moves along with it.
    if (skip_ > 0) {
      const auto dropped = std::min(static_cast<std::size_t>(skip_), samples.size());
      samples = samples.subspan(dropped);
      skip_ -= static_cast<std::int64_t>(dropped);
      block_start_ += static_cast<std::int64_t>(dropped);
      continue;
    }
    const std::size_t taken = std::min(n - block_.size(), samples.size());
    block_.insert(block_.end(), samples.begin(),
                  samples.begin() + static_cast<std::ptrdiff_t>(taken));
    samples = samples.subspan(taken);
    // A short block means the input is used up; what was gathered waits for the next call.
    if (block_.size() < n) break;

    analyse_block();
    // The last size - hop samples stay as the head of the next block.
    if (hop_ <= size_) {
      block_.erase(block_.begin(), block_.begin() + hop_);
      block_start_ += hop_;
    } else {
      block_.clear();
      block_start_ += size_;
      // With size 512 and hop 700, the start has moved by 512 and the remaining 188 are added as
      // they are dropped.
      skip_ = hop_ - size_;
    }
  }
}

void pitch_tracker::analyse_block() {
  const auto n = static_cast<std::int16_t>(size_);
  spectral_correlation(*plan_, block_, window_, re_, im_);
  pitch_frame frame{};
  frame.time_s = static_cast<double>(block_start_) / static_cast<double>(sample_rate_);

  // The estimator's no-peak case: no searched lag holds a power above 0
  // (NaN included, as in its search). It would report sample_rate / 3.
  bool any_power = false;
  for (int k = lags_.lowest; k <= lags_.highest && !any_power; ++k) {
    any_power = squared_magnitude(re_[static_cast<std::size_t>(k)],
                                  im_[static_cast<std::size_t>(k)]) > 0.0f;
  }
  if (any_power) {
    estimate_pitch(n, re_.data(), im_.data(), sample_rate_, &frame.peak_power, &frame.pitch_hz,
                   &frame.mistuning_hz);
  } else {
    // Pitch, mistuning and power keep the zeros the frame was initialised with.
    frame.silent = true;
  }
  frames_.push_back(frame);
}

std::vector<pitch_frame> pitch_tracker::take_frames() {
  std::vector<pitch_frame> taken;
  // The swap gives away the storage too, so room made by reserve_frames is gone after this call.
  taken.swap(frames_);
  return taken;
}

std::vector<pitch_frame> track_pitch(std::span<const float> samples, float sample_rate, int size,
                                     int hop) {
  pitch_tracker tracker(sample_rate, size, hop);
  tracker.push(samples);
  return tracker.take_frames();
}

}  // namespace pitchshift
