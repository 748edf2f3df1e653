// Pitch contour of a recording: a voicing decision, a pitch and a confidence
// every hop, chosen as a path through several candidates per frame, with the
// exact block estimate of pitch_tracker carried beside each frame.
//
// Method, per frame:
//   1. The signal is low-passed and decimated to a working rate of about
//      5.5 kHz (sample_rate / D, D = floor(sample_rate / 5512.5), at least
//      1; smaller when max_hz needs it, so that the working rate is at
//      least 5.5 max_hz). The filter is a Hann-windowed sinc of 16 D + 1
//      taps, cut at 0.45 of the working rate (two partials of the highest
//      pitch pass); it delays by 8 D samples, which the reported times
//      take out. A first-order high-pass at 1.25 min_hz (bilinear
//      transform, in double, one sample after another) then takes out
//      rumble and drift below the range, most of the power of pink noise,
//      which would otherwise win the correlation at twice the period.
//   2. A frame of frame_s (default 3 periods of min_hz) loses its mean, is
//      scaled to a peak of 1, weighted with a Hann window and correlated
//      with itself through a power spectrum, padded with zeros to twice its
//      size: the correlation at half lags. The autocorrelation divided by
//      the window's own, and by its value at lag 0, is the normalised
//      correlation r(lag), 1 for a strictly periodic frame at its period.
//   3. Every local maximum of r between the lags of max_hz and min_hz is a
//      candidate, its lag refined by the parabola through its neighbours;
//      the strongest are kept, each scored by its r plus a preference p per
//      octave above the most periodic peak (minus per octave below it):
//      p = 0.02 when that peak's r reaches 0.97, 0.05 when it is 0.90 or
//      less, on a line between. A clean low note beside a strong second
//      harmonic (r at half its period within 0.03 of r at its period)
//      keeps its octave; in noise, where the peaks at one and two periods
//      scatter alike, the higher is still preferred.
//      Beside them is an unvoiced candidate of strength
//        0.45 + max(0, 2 - 1.45 q / 0.03),  q = peak / reference,
//      peak being the frame's largest deviation from its mean (working
//      signal) and
//        reference = max(recent, 0.1 max(loudest, program level)),
//        recent = max(peak, recent before * 10^(-15 hop_s / 20)):
//      the recent level falls 15 dB per second after each frame's peak, the
//      loudest is the largest peak of the signal so far and the program
//      level the one set_program_level gives (0 unless set). A frame about
//      30 dB below the recent level, or 50 dB below the loudest, is
//      unvoiced however periodic. So a note decaying at d dB per second
//      stays voiced for 30 / (d - 15) s after it last set the recent level
//      (throughout when d <= 15); after a louder sound it starts below the
//      recent level by less than 30 dB (unless the sound was that much
//      louder), and that level falls to the note's own at 15 dB per second
//      however loud the sound was. The sudden end of a word or a note reads
//      as quiet; steady hum 50 dB or more below the loudest sound is
//      unvoiced once that sound has been pushed, or from the first frame
//      when the program level is set (the file tool measures the whole
//      file first, through level_meter). The fall per hop is formed once
//      (std::pow); the level uses the frames up to the current one only, so
//      the streaming form looks ahead only as far as the path, below.
//   4. A path through the candidates maximises the summed strengths minus
//      transition costs: 0.35 per octave of pitch change and 0.14 per change
//      between voiced and unvoiced (both per 10 ms of hop). The path is
//      decided `lookahead` frames late (fixed-lag decision): frame k is
//      output when frame k + lookahead has been analysed, or at finish().
//
// Arithmetic: double throughout (filter, transforms, normalisation,
// refinement, path). The frame correlation runs through radix-2 transforms
// of its own, of real sequences as complex ones of half the size, with
// twiddles from std::cos and std::sin formed once at construction; the
// inputs are stored in bit-reversed order and the inverse transform forms
// only the lags up to the longest period. The filter sums its products as
// four interleaved sums, then (a0 + a1) + (a2 + a3). The butterflies and the
// filter run in a portable and an AVX2 form of one source (internal
// contour_kernels.h), the same operations element by element. Every sum runs
// in a fixed order and the build never contracts multiply-adds, so GCC and
// Clang, and either form, give the same bits, and a signal fed in any split
// into pieces gives the same frames.
//
// Samples that are NaN or infinite are read as 0 by the contour and flagged
// in every frame whose span holds one; nonfinite_samples() counts them. The
// exact column is the unchanged pitch_tracker on the samples as given.
//
// Latency: a frame is output (lookahead + 1) hops plus half a frame plus
// the filter's delay after its centre time has been pushed; latency_samples()
// states it for the running settings.
//
// Memory is fixed at construction: the working frame, the transform pair,
// the candidates of the lookahead frames and the exact tracker's block. The
// frames waiting to be taken grow by one per hop pushed; with pushes of at
// most `max_push` samples each followed by take(), nothing allocates while
// processing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <pitchshift/pitch_tracker.h>

namespace pitchshift {

// Limits of the settings beside those of the rate and the exact column
// (pitch_tracker's). The frame analysis transforms at most
// largest_contour_transform points: the frame, in working samples, plus the
// longest lag searched plus 2 must fit in half of it, which bounds the frame
// (about 1.5 s at the working rate of 5512.5 Hz) and so min_hz from below
// (3.96 Hz at 8000 Hz with the default frame of 3 periods, 2.94 Hz with a
// frame of 2; contour_tracker::lowest_min_hz gives it). A frame costs one
// transform pair of that size at most, whatever the settings.
inline constexpr int largest_contour_transform = largest_pitch_block;  // points
inline constexpr double longest_contour_hop_s = 1.0;                   // seconds
inline constexpr int largest_contour_lookahead = 100000;               // frames; more is cut to it
inline constexpr std::size_t largest_contour_push = std::size_t{1} << 20;  // samples

struct contour_settings {
  double min_hz = 50.0;         // lowest pitch searched
  double max_hz = 1000.0;       // highest; at most sample_rate / 4
  double hop_s = 0.010;         // frame to frame, rounded to whole samples
  double frame_s = 0.0;         // 0: 3 / min_hz; at least 2 / min_hz
  int lookahead = 0;            // frames the path looks ahead; 0: 250 ms of hops
  bool exact = true;            // carry the exact block estimates beside the track
  int exact_size = 0;           // pitch_tracker block size; 0: its default
  int exact_hop = 0;            // pitch_tracker hop; 0: half the block
  std::size_t max_push = 8192;  // largest push served without allocating; at most 2^20
};

// Why settings are refused: the setting ("sample_rate", "min_hz", "max_hz",
// "hop_s", "frame_s", "lookahead", "max_push", "exact_size" or "exact_hop";
// empty when they are accepted) and the reason, which names the limit.
struct contour_refusal {
  std::string setting;
  std::string reason;
  explicit operator bool() const { return !setting.empty(); }
};

struct contour_frame {
  double time_s;     // centre of the frame in the signal, in seconds
  float pitch_hz;    // 0 when unvoiced
  float confidence;  // 0..1: the normalised correlation at the chosen lag,
                     // for unvoiced frames that of the strongest candidate
  bool voiced;
  bool nonfinite;     // the frame holds NaN or infinite samples (read as 0)
  bool has_exact;     // exact holds the exact block nearest the centre
  pitch_frame exact;  // pitch_tracker's frame; its time_s is the block start
};

class contour_tracker {
 public:
  // Throws std::invalid_argument, naming the setting and the reason, for a
  // rate outside 1000 .. 768000 Hz, min_hz not positive or not below
  // max_hz, max_hz above sample_rate / 4, a hop outside 1 sample .. 1 s, a
  // frame shorter than 2 periods of min_hz or needing a transform above
  // 16384 points (min_hz below lowest_min_hz with the default frame), a
  // negative lookahead, max_push above largest_contour_push, or exact
  // settings pitch_tracker refuses.
  contour_tracker(float sample_rate, const contour_settings& settings = {});

  // The check the constructor makes, without building anything: every
  // setting is checked in double before any size is derived from it.
  static contour_refusal check(float sample_rate, const contour_settings& settings);

  // The lowest min_hz served at this rate and max_hz with a frame of
  // `periods` periods of min_hz (3 is the default frame, 2 the shortest
  // allowed); 0 when the rate or max_hz is refused.
  static double lowest_min_hz(float sample_rate, double max_hz, double periods);

  // Appends samples; analyses every frame they complete.
  void push(std::span<const float> samples);

  // Ends the signal: decides and queues every frame still undecided. The
  // tracker then starts a new signal on the next push.
  void finish();

  // The level of the whole signal when it is known before the signal is
  // pushed (a file read once for it: program_level below). Frames far below
  // it are then quiet from the first frame on, not only once the loudest
  // has been pushed. It holds until finish(); 0 (the default): the loudest
  // frame so far alone.
  void set_program_level(double level) { program_level_ = level; }
  // The loudest frame peak of the signal so far (after the decimation
  // filter and the high-pass), the level set_program_level takes.
  double loudest_level() const { return loudest_; }
  // A tracker that only measures: push() runs the filter and the frame
  // peaks (no correlation, no path, no frames, no exact column), for the
  // loudest_level() of a whole signal pushed in pieces before tracking it.
  static contour_tracker level_meter(float sample_rate, const contour_settings& settings = {});
  // The loudest_level() a tracker of these settings reaches on the whole
  // signal, through level_meter: the same bits, a fraction of the time.
  static double program_level(std::span<const float> samples, float sample_rate,
                              const contour_settings& settings = {});

  // Moves up to out.size() waiting frames, oldest first, into out; returns
  // how many. Never allocates.
  std::size_t take(std::span<contour_frame> out);
  std::size_t waiting() const { return attached_ - ready_head_; }

  // Every waiting frame.
  std::vector<contour_frame> take_frames();

  float sample_rate() const { return rate_; }
  double min_hz() const { return min_hz_; }
  double max_hz() const { return max_hz_; }
  int hop() const { return hop_; }                          // samples
  int frame_length() const { return frame_len_ * decim_; }  // samples
  int decimation() const { return decim_; }
  int lookahead() const { return lookahead_; }
  std::int64_t latency_samples() const;
  std::int64_t nonfinite_samples() const { return nonfinite_; }
  // Settings of the exact column (0 when off).
  int exact_size() const { return exact_ ? exact_size_ : 0; }
  int exact_hop() const { return exact_ ? exact_hop_ : 0; }

 private:
  struct candidate {
    double hz;
    double r;         // normalised correlation, clamped to 0..1 in output
    double strength;  // r with the octave preference; unvoiced: its own
  };
  struct slot {
    double time_s;
    double best_r;
    bool nonfinite;
    int count;        // candidates; index count is the unvoiced one
    double score[8];  // path score ending in each candidate
    int back[8];      // best previous candidate
    candidate cands[8];
  };
  static constexpr int max_candidates = 7;  // voiced, plus one unvoiced

  // The rate, once check has accepted the settings (std::invalid_argument
  // with its reason otherwise).
  static float checked_rate(float sample_rate, const contour_settings& settings);
  void reset_signal();
  std::size_t exact_blocks_per_push() const;  // exact blocks one push can complete
  void feed_work(double value, bool bad);
  void real_spectrum(const double* in, std::size_t len, std::size_t bins);
  void pack_pairs(const double* in, std::size_t len, const std::uint32_t* rev, std::size_t h);
  void autocorrelate();
  void analyse_frame();
  void step_path(slot& s);
  void decide(std::int64_t oldest, std::int64_t newest);
  void emit(std::int64_t frame, int state);
  void attach_exact(bool at_end);
  double transition(const candidate& a, bool a_voiced, const candidate& b, bool b_voiced) const;

  float rate_;
  double min_hz_, max_hz_;
  int hop_;
  int decim_;
  double work_rate_;
  int taps_;
  std::vector<double> filter_;
  int frame_len_;  // working samples
  int n_;          // transform size
  int min_lag_, max_lag_;
  int lookahead_;
  double step_correction_;
  bool exact_;
  int exact_size_ = 0, exact_hop_ = 0;
  std::size_t max_push_;

  std::vector<double> window_;
  std::vector<double> window_gain_;              // lag 0 of the window's autocorrelation / each lag
  std::vector<double> frame_;                    // the weighted frame, padded
  std::vector<double> re_, im_;                  // transform pair, n_ entries
  std::vector<double> power_;                    // bins 0 .. n_ / 2
  std::vector<double> ac_;                       // autocorrelation at half lags
  std::vector<double> twiddle_re_, twiddle_im_;  // e^(2 pi i k / n_), k <= n_ / 2
  std::vector<double> half_re_, half_im_;        // e^(i pi k / n_), k < n_
  std::vector<double> stage_re_, stage_im_fwd_;  // per butterfly stage
  std::vector<std::uint32_t> reverse_h_;         // bit reversal of n_ / 2
  std::vector<double> spectrum_re_, spectrum_im_;  // real_spectrum's bins
  std::vector<double> even_;                       // the cosine sum's sequence
  // The butterfly kernel in use (portable or AVX2, the same bits).
  void (*stages_)(double*, double*, std::size_t, const double*, const double*,
                  std::size_t) = nullptr;
  double (*filter_kernel_)(const double*, const double*, std::size_t) = nullptr;  // likewise
  std::vector<double> r_;
  std::vector<candidate> peaks_;  // the frame's local maxima of r

  // Input history for the filter, written twice so the last taps are
  // contiguous.
  std::vector<double> history_;
  std::size_t history_pos_ = 0;
  std::int64_t in_count_ = 0;                 // input samples so far
  int phase_ = 0;                             // in_count_ % decim_
  std::int64_t last_bad_ = -1;                // index of the latest nonfinite input
  double high_pole_ = 0.0, high_gain_ = 0.0;  // the high-pass at min_hz
  double high_in_ = 0.0, high_out_ = 0.0;     // its last input and output
  std::int64_t nonfinite_ = 0;

  std::vector<double> work_;  // working samples from work_base_ on
  std::vector<std::uint8_t> work_bad_;
  std::int64_t work_base_ = 0;
  std::int64_t work_count_ = 0;  // working samples produced
  std::int64_t next_frame_ = 0;  // frames analysed
  double loudest_ = 0.0;         // the largest frame peak of the signal so far
  double recent_ = 0.0;          // the recent level (see analyse_frame)
  double level_fall_ = 0.0;      // its fall per hop, as a factor
  double program_level_ = 0.0;   // set_program_level's peak
  bool levels_only_ = false;     // program_level's pass: frame peaks, no analysis

  std::vector<slot> ring_;    // lookahead + 1 frames
  std::vector<int> trace_;    // states along a traceback
  std::int64_t decided_ = 0;  // frames output

  pitch_tracker exact_tracker_;
  std::vector<pitch_frame> exact_frames_;  // recent exact blocks
  std::int64_t exact_first_ = 0;           // block index of exact_frames_[0]

  std::vector<contour_frame> ready_;
  std::size_t ready_head_ = 0;  // frames before it are taken
  std::size_t attached_ = 0;    // frames before it carry their exact block
};

// The contour of a whole signal held in memory, judged against the
// signal's own program level (program_level above), as the tool judges a
// file: the same frames as a tracker given that level and pushed the whole
// signal in any pieces.
std::vector<contour_frame> track_contour(std::span<const float> samples, float sample_rate,
                                         const contour_settings& settings = {});

}  // namespace pitchshift
