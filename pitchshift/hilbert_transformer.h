// Hilbert transformer: a 31-tap antisymmetric FIR filter whose non-zero
// taps lie at the odd distances 1, 3, ..., 15 from its centre.
//
// For cos(2 pi f n) it yields -A(f) sin(2 pi f (n - 15)), the negative of
// the ideal transform delayed by 15 samples, with
//   A(f) = 2 sum_j hilbert_taps[j] sin(2 pi f (15 - 2j)),
// within 1 +- 0.025 for 0.03 <= f <= 0.47, and 0 at f = 0 and f = 0.5.
//
// NaN: an output whose inputs hold a NaN is NaN, and every NaN output is
// the same quiet NaN, 0x7FC00000, whatever NaNs came in, with every
// compiler and vector level.
//
// Floating-point state: every entry here runs in the default state (round to
// nearest, subnormals kept, exceptions masked, x87 precision 64 bits)
// whatever the caller set, and gives the caller's state back on return or
// exception: no result depends on the caller's rounding, flushing,
// exception masks or x87 precision.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace pitchshift {

inline constexpr int hilbert_block = 1024;  // longest block filtered per call
inline constexpr int hilbert_span = 30;     // input samples kept between calls
inline constexpr int hilbert_delay = 15;    // group delay: the centre of the 31 taps

// Weights of the sample pairs at distance 15 - 2j from the centre, outermost
// first; each is its decimal truncated toward zero to float.
extern const std::array<float, 8> hilbert_taps;

// The Hilbert transformer of one signal: the 30 latest inputs. A small
// value type: instances are independent, a copy continues the signal
// exactly as the original would, and one instance serves one signal from
// one thread at a time.
//
//   delay  | 15 samples (group delay); output is the negative transform
//   blocks | any length; any split of a signal gives the same bits
class hilbert_transformer {
 public:
  // A new signal: the kept samples are zeros.
  hilbert_transformer() = default;

  // Starts a new signal: the kept samples become zeros.
  void reset() { kept_.fill(0.0f); }

  // Filters in.size() samples into the first in.size() entries of out. out
  // must hold at least in.size() entries (std::invalid_argument otherwise,
  // with nothing written). in and out may be the same buffer; other overlaps
  // are not allowed.
  void process(std::span<const float> in, std::span<float> out);

 private:
  // Filters at most hilbert_block samples.
  void process_block(const float* in, int count, float* out);

  std::array<float, hilbert_span> kept_{};  // the last 30 inputs, oldest first
};

// Filters one block of a signal, continuing from the 30 samples kept, on one
// hilbert_transformer that exists once per program (one signal at a time,
// from one thread; use hilbert_transformer objects for more).
//
// resume | 0: the kept samples become zeros (a new signal); otherwise the
//        | previous call's samples continue
// count  | samples in the block; only the first 1024 are filtered, and a
//        | count of 0 or less writes nothing and keeps the samples as they are
// in     | min(count, 1024) samples; out may be the same buffer
// out    | min(count, 1024) outputs
//
// Blocks of any sizes give the output of one call over the whole signal.
void hilbert_filter(std::int16_t resume, std::int16_t count, const float* in, float* out);

}  // namespace pitchshift
