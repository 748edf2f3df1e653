// The pitch tracker of the tracker plugin: the same blocks, window,
// correlation and estimator as pitchshift::pitch_tracker, with the same
// frames bit for bit, but with all memory taken at construction, so that
// push neither allocates nor throws. It keeps only the latest reading.
//
//   size       | default_pitch_block_size of the rate (2048 at 44100 and
//              | 48000 Hz)
//   hop        | size / 2
//   confidence | |s| at the estimator's interpolated peak over s at lag 0,
//              | where s is the block's correlation sequence (the inverse
//              | transform of its spectrum's magnitudes, so |s(k)| <= s(0));
//              | limited to 0 .. 1, 0 for a silent block. Computed in
//              | double from the stored floats.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <pitchshift/pitch_tracker.h>

namespace pitchshift_lv2 {

struct live_reading {
  pitchshift::pitch_frame frame{0.0, 0.0f, 0.0f, 0.0f, true};
  float confidence = 0.0f;
};

class live_tracker {
 public:
  // Throws std::invalid_argument for a rate the tracker refuses or one at
  // which no block size reaches 50 Hz.
  explicit live_tracker(float sample_rate);

  // Appends samples; analyses every block they complete. Returns true when
  // at least one block was completed.
  bool push(std::span<const float> samples) noexcept;

  // The reading of the latest completed block (silent before the first).
  const live_reading& latest() const { return latest_; }

  int size() const { return size_; }
  int hop() const { return hop_; }

 private:
  void analyse_block() noexcept;

  float sample_rate_;
  int size_;
  int hop_;
  pitchshift::lag_band lags_;
  std::vector<float> window_;
  std::vector<float> block_;  // size_ entries, the first filled_ hold samples
  std::vector<float> re_;
  std::vector<float> im_;
  std::size_t filled_ = 0;
  std::int64_t block_start_ = 0;
  live_reading latest_;
};

}  // namespace pitchshift_lv2
