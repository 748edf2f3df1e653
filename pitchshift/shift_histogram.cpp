#include <pitchshift/shift_histogram.h>

#include <pitchshift/detail/fp_environment.h>
#include <pitchshift/extended.h>

#include <limits>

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

// Where the sweep for the narrowest run stands: the current run is left ..
// right, removed the bin that left it last, best the first bin and
// narrowest the width of the narrowest run found so far.
struct run_sweep {
  int left = 0;
  int right = 0;
  int removed = 0;
  int best = 0;
  int narrowest = 0;
};

// The sweep with the float running sum, each bin added once as it enters
// the run and subtracted once as it leaves. Returns false, the sweep left
// where it stands, when the sum overflows to infinity on a finite bin.
bool sweep_in_float(std::int16_t n, const float* hist, float threshold, run_sweep& at) {
  constexpr float largest = std::numeric_limits<float>::max();
  int left = 0, right = 0, removed = 0, best = 0, narrowest = at.narrowest;
  float sum = hist[0];
  bool overflowed = false;
  while (right < n && !overflowed) {
    // Extend while the run falls short. An emptied run is extended too:
    // its sum can only stay at the threshold through rounding.
    while ((!(sum >= threshold) || left > right) && right < n) {
      ++right;
      if (right < n) {
        const float before = sum;
        sum = store(ext(sum) + ext(hist[right]));
        if (sum > largest && before <= largest && hist[right] <= largest) {
          overflowed = true;
          break;
        }
      }
    }
    if (overflowed) break;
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
  at = {left, right, removed, best, narrowest};
  return !overflowed;
}

// The rest of the sweep after the float sum overflowed: the same steps on a
// sum in the extended format (its range holds the total of any 32767
// floats), formed anew from the bins of the current run.
void sweep_in_extended(std::int16_t n, const float* hist, float threshold, run_sweep& at) {
  int left = at.left, right = at.right, removed = at.removed;
  extended sum = 0;
  for (int i = left; i <= right; ++i) sum += ext(hist[i]);
  const extended limit = ext(threshold);
  while (right < n) {
    while ((!(sum >= limit) || left > right) && right < n) {
      ++right;
      if (right < n) sum += ext(hist[right]);
    }
    while (sum >= limit && left <= right && right < n) {
      sum -= ext(hist[left]);
      removed = left;
      ++left;
    }
    if (right < n && right - removed < at.narrowest) {
      at.narrowest = right - removed;
      at.best = removed;
    }
  }
}

[[gnu::noinline]] void narrowest_run(std::int16_t n, const float* hist, float threshold,
                                     std::int16_t* width, float* centre) {
  run_sweep at;
  at.narrowest = n;
  if (n > 0 && threshold > 0.0f && !sweep_in_float(n, hist, threshold, at)) {
    sweep_in_extended(n, hist, threshold, at);
  }
  *width = static_cast<std::int16_t>(at.narrowest);
  *centre = store(static_cast<extended>(at.best) + static_cast<extended>(at.narrowest) * ext(0.5));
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
