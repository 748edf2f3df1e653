// Carrier offset of a harmonic signal: the number of hertz by which every
// partial of a voice (or of harmonic music) has been moved, as a
// single-sideband receiver tuned off by that much moves them. A voice with
// partials at h f0 + offset is no longer harmonic; this object finds the
// offset so that shifting by its negative restores the harmonics.
//
// Method. The signal is cut into frames of frame_size samples (the power of
// two nearest above 60 ms: 512 at 8000 Hz, 1024 at 16000 Hz, 4096 at 44100
// and 48000 Hz), one every frame_size / 4 samples (overlapping by three quarters: on
// the corpus this answered 91 % of files within 5 Hz against 86 % at half
// overlap, at twice the work) counted from the first
// sample pushed. Each frame is weighted by a periodic Hann window and
// transformed at twice its length (zeros after it, so that the partials'
// peaks are sampled every rate / (2 frame_size) Hz); in the analysis band, 50 Hz to 4000 Hz or 0.45
// of the rate if lower, each bin's magnitude is divided by its local mean (the larger of the means
// over the 100 Hz below and above it), less 1, and weighted: down where the smaller of those means
// is under 0.2 of the band's median (a channel's stop band, so that its edges leave no step), and
// by the share of that mean above the noise floor (the band's lowest tenth of local means), so that
// bins where noise dominates count little. This gives a spectrum whose peaks are the partials, with
// the formants divided out. Its correlation with complex combs exp(i 2 pi f tau) gives, at the
// spacing tau = 1 / f0 of the partials, a value whose phase is 2 pi offset tau (modulo 2 pi): the
// offset is known from one frame only up to whole multiples of that frame's f0. The spacing is
// searched from 60 Hz to 400 Hz (on lags about 1/16000 s apart, from every other bin, then refined
// on all of them), and a frame whose correlation there, over the spectrum's absolute sum, is below
// offset_voicing_threshold is unvoiced and left out; one above it counts in part,
// in proportion to its distance from the threshold, and fully from 0.55 up. Each voiced frame adds
// to a score over the candidate offsets, one every offset_candidate_step_hz (2 Hz) across the
// range,
//   score(d) += v sum over q = 1..5 of c_q Re(C_q exp(-i 2 pi q d tau)),
// with v that part, C_q the correlation at q tau over the spectrum's
// absolute sum and
// c = 1, 0.8, 0.6, 0.4, 0.2 (a triangle: the comb's teeth have no negative
// lobes, and the higher terms sharpen them): a comb in d with teeth at the frame's offset plus
// whole multiples of its f0. Summed over frames whose pitches differ, only the true offset keeps
// its teeth aligned; the aliases offset +- j f0 cancel. The estimate is the best candidate, refined
// by a parabola through it and its neighbours; the runner-up is the best local maximum more than
// offset_alias_separation_hz away from it.
//
// Answers. An estimate says nothing (no offset_hz) when fewer than
// offset_min_voiced_seconds of voiced frames were used, when the runner-up scores
// within offset_min_margin of the best, or when the best score is less than
// offset_min_significance standard deviations of what the same frames with random
// phases would give: noise alone, too little harmonic sound, or one steady
// pitch, for which the offset and the offset plus that pitch fit equally
// well. The confidence, 0 .. 1, is the product of the margin between the
// best and the runner-up (reaching 1 at a margin of 0.5) and of the
// significance (0 at 5, 1 from 12 up). Offsets
// beyond the range are not found (their aliases inside it may be).
//
// Tracking. With track_seconds > 0 the current estimate forgets old
// evidence: the score is multiplied by exp(-hop / (rate track_seconds)) at
// every frame, an exponential memory of that time constant, so that it
// follows an offset that drifts slowly. final_estimate() always uses all the
// evidence.
//
// Latency. An estimate reflects the frames complete so far: the samples of
// the last 3 frame_size / 4 .. frame_size - 1 pushed are not yet in it.
//
// Arithmetic. Double throughout, each operation rounded as written (no
// fused multiply-adds); the transforms are this object's own radix-2 in
// double, each real sequence of n points through one complex transform of
// n / 2, two butterflies at a time in vector lanes that round as the scalar
// form; each comb term's share of the score runs over the candidates by the
// recurrence v_{j+1} = 2 cos(theta) v_j - v_{j-1} from its first two
// values, the five terms summed in order before each candidate's addition.
// No sine, cosine or exponential comes from the math library: the
// window, the transforms' tables, the comb phasors of each frame and the
// tracking decay are made of additions, multiplications and floor
// (detail/plain_trig.h), so the bits do not depend on the machine's library
// or its choice of variants by processor; std::sqrt is exact. GCC and Clang
// therefore give the same bits, on any x86-64 machine.
// Any split of the signal into pushes gives the same bits.
//
// Samples that are NaN or infinite are counted (nonfinite_samples) and read
// as 0.
//
// Memory: one frame of samples, the transforms' tables and work arrays and
// two scores of range_hz + 1 values, fixed at construction; nothing is
// allocated by push. Floating-point state: every entry runs in the default
// state (round to nearest, subnormals kept) whatever the caller set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace pitchshift {

inline constexpr float lowest_offset_rate = 8000.0f;    // Hz
inline constexpr float highest_offset_rate = 48000.0f;  // Hz
inline constexpr double default_offset_range_hz = 500.0;
// The time constant a tracking estimate forgets with unless told another:
// it follows a drift of 1 Hz per second within a few hertz.
inline constexpr double default_offset_track_seconds = 2.0;
inline constexpr double smallest_offset_range_hz = 20.0;
inline constexpr double largest_offset_range_hz = 1500.0;
inline constexpr double offset_lowest_pitch_hz = 60.0;
inline constexpr double offset_highest_pitch_hz = 400.0;
inline constexpr double offset_band_low_hz = 50.0;
inline constexpr double offset_band_high_hz = 4000.0;  // or 0.45 of the rate if lower
inline constexpr double offset_voicing_threshold = 0.3;
inline constexpr double offset_min_voiced_seconds = 0.25;
inline constexpr double offset_min_margin = 0.02;
inline constexpr double offset_min_significance = 5.0;
inline constexpr double offset_alias_separation_hz = 30.0;
inline constexpr double offset_candidate_step_hz = 2.0;

struct offset_settings {
  float sample_rate = 8000.0f;  // Hz, 8000 .. 48000
  // Candidates from -range_hz to +range_hz, every 2 Hz; 20 .. 1500.
  double range_hz = default_offset_range_hz;
  // 0: all the evidence counts alike; > 0: the time constant (seconds,
  // 0.5 .. 3600) of the current estimate's memory.
  double track_seconds = 0.0;
};

struct offset_estimate {
  std::optional<double> offset_hz;  // empty: cannot tell
  double confidence = 0.0;          // 0 .. 1; 0 when there is no estimate
  double voiced_seconds = 0.0;      // hop time of the voiced frames, each by the part it counts
  double pitch_hz = 0.0;            // mean spacing of the partials in those frames; 0 if none
  double score = 0.0;               // best score per voiced second
  // The best other candidate, an alias offset +- j f0 as a rule, and its
  // score over the best (1: as good; empty with no voiced frame).
  std::optional<double> runner_up_hz;
  double runner_up_ratio = 0.0;
  // The best score over its standard deviation were the frames' phases
  // random (noise alone, white and band-limited, stayed below 4.5 on 600
  // files of 2 to 10 s; the frames overlap, so this is not a count of
  // standard deviations of independent evidence).
  double significance = 0.0;
  std::int64_t nonfinite_samples = 0;  // NaN or infinite samples read as 0
};

// The power of two that the estimator's frames hold at this rate (512 at
// 8000 Hz); 0 outside 8000 .. 48000 Hz.
int offset_frame_size(float sample_rate);

class offset_estimator {
 public:
  // Throws std::invalid_argument, naming the setting and its limits, for a
  // rate outside 8000 .. 48000 Hz, a range outside 20 .. 1500 Hz, and a track_seconds that is
  // neither 0 nor within 0.5 .. 3600 (NaN fails each).
  explicit offset_estimator(const offset_settings& settings);

  // Appends samples to the signal; analyses every frame they complete.
  void push(std::span<const float> samples);

  // From the evidence so far: the decayed evidence when tracking, all of it
  // otherwise.
  offset_estimate current_estimate() const;
  // From all the evidence, whatever track_seconds says.
  offset_estimate final_estimate() const;

  // Starts a new signal with the same settings.
  void reset();

  const offset_settings& settings() const { return settings_; }
  int frame_size() const { return size_; }
  int hop() const { return size_ / 4; }
  std::int64_t samples_pushed() const { return pushed_; }

 private:
  struct evidence {
    std::vector<double> score;  // one a candidate
    double voiced_frames = 0.0;
    double pitch_sum = 0.0;
    double variance = 0.0;  // of the score at one candidate under random phases
  };
  // A complex transform of n points with negative exponent: the swaps of
  // its bit-reversed order and each stage's twiddles in a row, taken from
  // the table below.
  struct stage_plan {
    std::size_t n = 0;
    std::vector<std::uint32_t> swap_from;
    std::vector<std::uint32_t> swap_to;
    std::vector<double> re;  // stage of length len: exp(-i 2 pi k / len), k < len / 2
    std::vector<double> im;
  };
  stage_plan plan_for(std::size_t n) const;
  void analyse_frame();
  offset_estimate estimate_from(const evidence& e) const;
  double lowest_candidate() const;  // Hz

  offset_settings settings_;
  int size_;
  int lag_factor_;  // the correlation's transform is lag_factor_ * size_ long
  int band_first_;
  int band_last_;  // bins, inclusive
  int average_half_width_;
  int lowest_lag_;
  int highest_lag_;  // of the correlation's transform, inclusive
  int candidates_;
  double decay_;  // per frame; 1 when not tracking
  std::vector<double> window_;
  std::vector<double> twiddle_re_;  // exp(i 2 pi k / (lag_factor_ size_)), k < half that
  std::vector<double> twiddle_im_;
  stage_plan spectrum_plan_;  // the padded frame's transform
  stage_plan lag_plan_;       // the lag search's
  std::vector<float> frame_;  // the samples of the next frame, size_ reserved
  std::vector<double> work_re_;
  std::vector<double> work_im_;
  std::vector<double> powers_;      // of a transform, by bin or lag
  std::vector<double> spectrum_;    // the flattened spectrum over the band
  std::vector<double> prefix_;      // prefix sums of the band's magnitudes
  std::vector<double> high_level_;  // the larger and smaller one-sided local means
  std::vector<double> low_level_;
  std::vector<double> sorted_;  // for the median
  evidence all_;
  evidence recent_;
  std::int64_t pushed_ = 0;
  std::int64_t nonfinite_ = 0;
};

// The final estimate of a signal held in memory.
offset_estimate estimate_offset(std::span<const float> samples, const offset_settings& settings);

}  // namespace pitchshift
