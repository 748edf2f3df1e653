// Pitch track of a signal: spectral_correlation and estimate_pitch on
// successive blocks, each weighted by the analysis window.
//
//   sample rate | Hz; 1000 .. 768000
//   size        | samples per block, a power of two from 16 to 16384 whose
//               | lag band holds at least one lag (see below); 0 chooses
//               | default_pitch_block_size
//   hop         | samples from the start of one block to the next, 1 or
//               | more; 0 chooses size / 2. A hop above size leaves the
//               | samples between blocks unanalysed.
//   frames      | one per whole block; a last block that the signal does
//               | not fill is not analysed
//   time        | of a frame: its block's first sample / sample rate
//
// The estimator searches the lags from sample_rate / 250 (at least 4) to
// sample_rate / 50, but at most size / 2 - 2: pitches of 250 Hz down to
// 50 Hz, one pitch at a time (the strongest periodicity of the block). A
// block with no power at any searched lag (digital silence, for one) is
// marked silent instead of carrying the estimator's no-peak value,
// sample_rate / 3.
//
// Floating-point state: every entry here runs in the default state (round to
// nearest, subnormals kept, exceptions masked, x87 precision 64 bits)
// whatever the caller set, and gives the caller's state back on return or
// exception: no result depends on the caller's rounding, flushing,
// exception masks or x87 precision.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <pitchshift/pitch_estimator.h>
#include <pitchshift/transform_plan.h>
#include <pitchshift/transforms.h>

namespace pitchshift {

inline constexpr float lowest_tracker_rate = 1000.0f;     // Hz
inline constexpr float highest_tracker_rate = 768000.0f;  // Hz
inline constexpr int smallest_pitch_block = 16;
inline constexpr int largest_pitch_block = largest_transform_size;

struct pitch_frame {
  double time_s;       // start of the block, in seconds
  float pitch_hz;      // 0 when silent
  float mistuning_hz;  // in [-pitch/4, 3 pitch/4); 0 when silent
  float peak_power;    // |s|^2 at the interpolated peak; 0 when silent
  bool silent;         // no power at any searched lag
};

// The smallest power of two whose lag band reaches down to 50 Hz at this
// rate (size / 2 - 2 >= sample_rate / 50): 512 at 8000 Hz, 2048 at 44100
// and 48000 Hz. 0 when the rate is outside the tracker's range or no size
// up to largest_pitch_block reaches 50 Hz (rates above about 409 kHz).
int default_pitch_block_size(float sample_rate);

// searched_lags (pitch_estimator.h) gives the lags estimate_pitch searches
// for a block of n samples at this rate.

// The lowest pitch a block of this size can report, sample_rate / highest
// searched lag, in Hz (50 for the default size). 0 when no lag is searched.
double lowest_trackable_pitch(float sample_rate, int size);

// The track of one signal fed in pieces of any length: any split gives the
// same frames. Memory: the window, the correlation pair, a transform_plan
// of the size and at most one block of samples, plus the frames not yet
// taken (one per hop pushed). A value type; instances are independent.
class pitch_tracker {
 public:
  // Throws std::invalid_argument, naming the setting and the reason, for a
  // rate outside 1000 .. 768000 Hz (or not a number), a size that is not a
  // power of two from 16 to 16384 or whose lag band is empty at this rate,
  // and a negative hop. size 0 takes the default size (refused when there
  // is none), hop 0 half the size.
  pitch_tracker(float sample_rate, int size, int hop);
  // The constructor's check alone: the reason these settings are refused
  // (the constructor's message without its "pitch_tracker: "), empty when
  // they are accepted.
  static std::string refusal(float sample_rate, int size, int hop);

  // Appends samples to the signal; analyses every block they complete.
  void push(std::span<const float> samples);

  // The frames completed since the last call, oldest first.
  std::vector<pitch_frame> take_frames();

  // The frames completed and not yet taken, and their removal; unlike
  // take_frames, neither allocates once the frames' capacity has grown.
  const std::vector<pitch_frame>& frames() const { return frames_; }
  void clear_frames() { frames_.clear(); }
  // Room for `count` frames waiting: pushes that complete no more than that
  // many between two clear_frames() do not allocate.
  void reserve_frames(std::size_t count) { frames_.reserve(count); }

  float sample_rate() const { return sample_rate_; }
  int size() const { return size_; }
  int hop() const { return hop_; }

 private:
  void analyse_block();

  float sample_rate_;
  int size_;
  int hop_;
  lag_band lags_;
  std::optional<transform_plan> plan_;  // of size_, set once the size is known
  std::vector<float> window_;
  std::vector<float> block_;  // the latest samples of the next block, size_ reserved
  std::vector<float> re_;
  std::vector<float> im_;
  std::int64_t block_start_ = 0;  // index of block_[0] in the signal
  std::int64_t skip_ = 0;         // samples to drop before the next block starts
  std::vector<pitch_frame> frames_;
};

// The whole track of a signal held in memory; the arguments as for
// pitch_tracker (0 for the default size and hop).
std::vector<pitch_frame> track_pitch(std::span<const float> samples, float sample_rate, int size,
                                     int hop);

}  // namespace pitchshift
