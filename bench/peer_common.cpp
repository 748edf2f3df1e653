/*
 * Supplies the inputs of both jobs, turns a complex correlation sequence into pitch, mistuning and
 * peak power, gathers such estimates in a histogram, and stops the process when a result is off.
 * An estimate flows from estimate_from_sequence into shift_histogram::add, whose sums
 * estimated_shift_hz reads. A new pass must call clear before its first add, or the old weights
 * stay in. The require functions take finished results and end in fail, which does not return.
 */
#include "peer_common.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "pitch_bench/test_signal.h"
#include "shift_bench/shift_pass.h"

namespace peers {

namespace {

constexpr float pi = 3.14159265f;

[[noreturn]] void fail(const char* peer, const char* what) {
  std::fprintf(stderr, "\npeer pipeline %s gives a wrong result: %s\n", peer, what);
  std::abort();
}

// x reduced to (-period/2, period/2].
float wrapped(float x, float period) { return x - period * std::round(x / period); }

}  // namespace

pitch_block::pitch_block(int size)
    : n(size), tone(pitch_bench::largest_size), window(pitch_bench::largest_size) {
  // The very inputs of our job A, made once by the same code.
  pitch_bench::synthesise_tone(tone.data());
  pitch_bench::fill_window(static_cast<std::int16_t>(n), window.data());
}

std::array<float, shift_block> shift_window() {
  std::array<float, shift_block> w{};
  shift_bench::fill_analysis_window(w.data());
  return w;
}

// Sample j of a period is 1 - (2j + 1)/period, so period 40 runs 0.975, 0.925 .. -0.975 and sums
// to zero. Period 51 fits 19 times into 1000, and the inner bound cuts the last run to 31 samples.
// The period must be positive, or s never advances.
void sawtooth(int period, float* tone) {
  for (int s = 0; s < shift_tone_length; s += period) {
    for (int j = 0; j < period && s + j < shift_tone_length; ++j) {
      tone[s + j] = 1.0f - static_cast<float>(2 * j + 1) / static_cast<float>(period);
    }
  }
}

pitch_estimate estimate_from_sequence(const float* s, int n, float sample_rate) {
  const auto power = [s](int k) { return s[2 * k] * s[2 * k] + s[2 * k + 1] * s[2 * k + 1]; };
  // At 6400 Hz and n = 512 this gives lags 25 .. 128. The limits 4 and n/2 - 2 keep both
  // neighbours of the peak inside the sequence.
  const int lowest = std::max(4, static_cast<int>(sample_rate / 250.0f));
  const int highest = std::min(static_cast<int>(sample_rate / 50.0f), n / 2 - 2);
  float peak = 0.0f;
  int lag = 4;
  for (int k = lowest; k <= highest; ++k) {
    const float p = power(k);
    if (p > peak) {
      peak = p;
      lag = k;
    }
  }
  const float below = power(lag - 1);
  const float above = power(lag + 1);
  // With both neighbours below the peak the parabola's denominator is positive: powers 6, 10, 8
  // give 1/6. Beside an equal or higher neighbour the offset is a whole step towards it. An
  // all-zero sequence ends at -1 with peak power 0.
  float offset = 1.0f;
  if (peak > above) offset = 0.0f;
  if (below >= peak) offset = -1.0f;
  if (offset == 0.0f) offset = (above - below) * 0.5f / (peak * 2.0f - below - above);

  const auto interpolate = [s, lag, offset](int part) {
    const float xm = s[2 * (lag - 1) + part];
    const float x0 = s[2 * lag + part];
    const float xp = s[2 * (lag + 1) + part];
    const float b = (xp - xm) * 0.5f;
    const float a = (xm + xp) * 0.5f - x0;
    return (offset * a + b) * offset + x0;
  };
  const float xr = interpolate(0);
  const float xi = interpolate(1);
  float phase;
  // The left half-plane is measured from pi, so xr = xi = -1 gives 5pi/4. At a pitch of 200 Hz a
  // phase of pi becomes a mistuning of 100 Hz.
  if (xr > 0.0f) {
    phase = std::atan(xi / xr);
  } else if (xr == 0.0f) {
    phase = xi >= 0.0f ? pi * 0.5f : pi * -0.5f;
  } else {
    phase = pi - std::atan(-xi / xr);
  }
  const float pitch = sample_rate / (static_cast<float>(lag) + offset);
  return {xr * xr + xi * xi, pitch, pitch * phase / (pi * 2.0f)};
}

void shift_histogram::clear() {
  hist_.fill(0.0f);
  total_weight_ = 0.0f;
}

void shift_histogram::add(const pitch_estimate& e) {
  // Counted before the range check, so a rejected estimate still raises the threshold.
  total_weight_ += e.peak_power;
  const float spacing = e.pitch;  // bins of 1 Hz
  const float position = e.mistuning + 800.0f;
  // The negated test also rejects NaN, and a spacing of at least 1 lets both loops end. Pitch 200
  // with mistuning 100 fills bins 900, 700 .. 100 and 1100, 1300, 1500.
  if (!(spacing >= 1.0f && position >= 0.0f && position < bins && e.peak_power > 0.0f)) return;
  for (float x = position; x >= 0.0f; x -= spacing) hist_[static_cast<int>(x)] += e.peak_power;
  for (float x = position + spacing; x < bins; x += spacing) {
    hist_[static_cast<int>(x)] += e.peak_power;
  }
}

float shift_histogram::estimated_shift_hz() const {
  // Two pointers: for each last bin, the shortest run ending there that
  // reaches the threshold; the narrowest such run wins.
  const float threshold = total_weight_ * 0.8f;
  int width = bins;
  int best = 0;
  int first = 0;
  float sum = 0.0f;
  for (int last = 0; last < bins; ++last) {
    sum += hist_[last];
    if (sum < threshold) continue;
    while (first < last && sum - hist_[first] >= threshold) sum -= hist_[first++];
    // The strict comparison keeps the lowest of equally narrow runs. width is one less than the
    // bins in the run: bins 899 and 900 give 899 + 1 - 800 = 100 Hz.
    if (last - first < width) {
      width = last - first;
      best = first;
    }
  }
  return static_cast<float>(best) + static_cast<float>(width + 1) * 0.5f - 800.0f;
}

void require_pitch_tone(const char* peer, int n, float pitch, float tolerance_hz) {
  // Written as a negation so that a NaN pitch fails too.
  if (!(std::fabs(pitch - pitch_tone_hz) <= tolerance_hz)) {
    char what[160];
    std::snprintf(what, sizeof what, "job A at n = %d found a pitch of %g Hz, not %g +- %g Hz", n,
                  static_cast<double>(pitch), static_cast<double>(pitch_tone_hz),
                  static_cast<double>(tolerance_hz));
    fail(peer, what);
  }
}

void require_pitch_tone(const char* peer, int n, const pitch_estimate& e) {
  require_pitch_tone(peer, n, e.pitch, 0.5f);
  if (!(std::fabs(e.mistuning) <= 0.5f)) {
    char what[160];
    std::snprintf(what, sizeof what, "job A at n = %d found a mistuning of %g Hz, not 0 +- 0.5 Hz",
                  n, static_cast<double>(e.mistuning));
    fail(peer, what);
  }
}

void require_shifted_tones(const char* peer, const shift_pass_result& r) {
  for (int i = 0; i < shift_tones; ++i) {
    const pitch_estimate& e = r.tones[i];
    const float expected_pitch = shift_rate_hz / static_cast<float>(shift_tone_period(i));
    const float pitch_error = std::fabs(e.pitch - expected_pitch);
    // Mistuning is known only modulo the pitch: period 117 has a pitch of 68.4 Hz, so a shift of
    // 100 Hz may read 31.6 Hz, and the difference of -68.4 wraps to 0.
    const float shift_error = std::fabs(wrapped(e.mistuning - shift_hz, e.pitch));
    if (!(pitch_error <= 0.02f * expected_pitch && shift_error <= 3.0f && e.peak_power > 0.0f)) {
      char what[240];
      std::snprintf(what, sizeof what,
                    "job B tone %d (%g Hz) came out at pitch %g Hz with mistuning %g Hz; "
                    "a shift of %g Hz gives a mistuning of %g Hz modulo the pitch",
                    i, static_cast<double>(expected_pitch), static_cast<double>(e.pitch),
                    static_cast<double>(e.mistuning), static_cast<double>(shift_hz),
                    static_cast<double>(shift_hz));
      fail(peer, what);
    }
  }
  if (!(std::fabs(r.estimated_shift_hz - shift_hz) <= 2.0f)) {
    char what[160];
    std::snprintf(what, sizeof what, "job B estimated a shift of %g Hz, not %g +- 2 Hz",
                  static_cast<double>(r.estimated_shift_hz), static_cast<double>(shift_hz));
    fail(peer, what);
  }
}

}  // namespace peers
