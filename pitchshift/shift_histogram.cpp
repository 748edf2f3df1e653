#include <pitchshift/shift_histogram.h>

#include <pitchshift/detail/fp_environment.h>
#include <pitchshift/extended.h>

namespace pitchshift {
namespace {

void add_to_bin(float* hist, float x, float weight) {
  // Only positions in 0 .. n are mapped, so truncation is the floor.
  float& bin = hist[static_cast<int>(x)];
  bin = store(ext(bin) + ext(weight));
}

// The two routines' bodies, kept out of line: the guard's state beside the
// loops made GCC's code for them slower (2.35 against 2.08 us per pass).
[[gnu::noinline]] void add_comb(std::int16_t n, float* hist, float spacing, float position,
                                float weight) {
  const auto end = static_cast<float>(n);
  if (!(spacing >= 1.0f && position >= 0.0f && position < end && weight > 0.0f)) return;
  // The point is held in float and moved by the spacing at each step, never
  // recomputed from the anchor. Downward, the anchor included:
  float x = position;
  while (x >= 0.0f) {
    add_to_bin(hist, x, weight);
    x = store(ext(x) - ext(spacing));
  }
  // Upward, the anchor excluded:
  x = store(ext(spacing) + ext(position));
  while (x < end) {
    add_to_bin(hist, x, weight);
    x = store(ext(x) + ext(spacing));
  }
}

[[gnu::noinline]] void narrowest_run(std::int16_t n, const float* hist, float threshold,
                                     std::int16_t* width, float* centre) {
  int narrowest = n;
  int best = 0;
  if (n > 0 && threshold > 0.0f) {
    int removed = 0;
    int left = 0;
    int right = 0;
    float sum = hist[0];
    while (right < n) {
      // Extend while the run falls short. An emptied run is extended too:
      // its sum can only stay at the threshold through rounding.
      while ((!(sum >= threshold) || left > right) && right < n) {
        ++right;
        if (right < n) sum = store(ext(sum) + ext(hist[right]));
      }
      while (sum >= threshold && left <= right && right < n) {
        sum = store(ext(sum) - ext(hist[left]));
        removed = left;
        ++left;
      }
      if (right < n && right - removed < narrowest) {
        narrowest = right - removed;
        best = removed;
      }
    }
  }
  *width = static_cast<std::int16_t>(narrowest);
  *centre = store(static_cast<extended>(best) + static_cast<extended>(narrowest) * ext(0.5));
}

}  // namespace

void hist_add(std::int16_t n, float* hist, float spacing, float position, float weight) {
  const detail::fp_environment_guard guard;
  detail::enter(spacing, position, weight);
  add_comb(n, hist, spacing, position, weight);
}

void hist_peak(std::int16_t n, const float* hist, float threshold, std::int16_t* width,
               float* centre) {
  const detail::fp_environment_guard guard;
  detail::enter(threshold);
  narrowest_run(n, hist, threshold, width, centre);
}

}  // namespace pitchshift
