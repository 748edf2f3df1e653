// Plans: the twiddle chains of one size, formed once.
#include <pitchshift/transform_plan.h>

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>

#include <pitchshift/detail/fp_environment.h>
#include <pitchshift/detail/kernel_table.h>
#include <pitchshift/detail/transform_kernels.h>
#include <pitchshift/pitch_estimator.h>
#include <pitchshift/spectral_correlation.h>
#include <pitchshift/transforms.h>

namespace pitchshift {

// Lends the free functions below the chains stored in a plan. The caller supplies the view, and
// the returned pointer is that view's address, so it is good only while both the view and the plan
// live.
struct transform_plan_access {
  // The plan's chains, or nullptr where the kernels in use take none.
  static const twiddle_chains* chains(const transform_plan& plan, twiddle_chains& view) {
    // An empty vector is how the constructor records that no chains were formed; the null result
    // sends callers down the per-call path.
    if (plan.chains_.empty()) return nullptr;
    const double* base = plan.chains_.data();
    const auto n = static_cast<std::size_t>(plan.n_);
    // Four runs of n doubles, in the order the constructor writes them: the pair formed with true,
    // then the pair formed with false. For n = 8 they start at 0, 8, 16 and 24.
    view = {base, base + n, base + 2 * n, base + 3 * n};
    return &view;
  }
};

namespace {

// Decides, at construction only, whether a plan stores chains; afterwards the emptiness of chains_
// carries the answer. Both size limits are inclusive.
bool lanes_take(int n) {
  return detail::kernels().chains_for_plans && n >= smallest_fast_size && n <= largest_fast_size;
}

// Longer spans pass. needed must not be negative, since the cast would turn it into a huge count
// and reject every span. A short span gives a message such as "fft: re holds 4 entries, fewer than
// the plan's 8".
void require_entries(std::size_t held, int needed, const char* function, const char* what) {
  if (held < static_cast<std::size_t>(needed)) {
    throw std::invalid_argument(std::string(function) + ": " + what + " holds " +
                                std::to_string(held) + " entries, fewer than the plan's " +
                                std::to_string(needed));
  }
}

}  // namespace

transform_plan::transform_plan(int n) : n_(n) {
  const detail::fp_environment_guard guard;
  // Rejecting the size here is what lets the functions below cast plan.size() to int16_t without a
  // check: the largest size, 16384, is below 32767.
  if (!is_transform_size(n) || n > largest_transform_size) {
    throw std::invalid_argument("transform_plan: the size must be a power of two from 2 to " +
                                std::to_string(largest_transform_size) + ", not " +
                                std::to_string(n));
  }
  // A plan without chains is still valid; it keeps its size, and the functions taking it fall back
  // to the per-call entries.
  if (!lanes_take(n)) return;
  // The same chains as every per-call kernel forms (the tests compare them
  // with the reference recurrence, stage by stage).
  const auto size = static_cast<std::size_t>(n);
  // The vector gets its full size before data() is taken, and must not be resized later, or base
  // would dangle. A plan of 1024 holds 4096 doubles.
  chains_.assign(4 * size, 0.0);
  double* base = chains_.data();
  detail::kernels().form_twiddle_chains(n, true, base, base + size);
  detail::kernels().form_twiddle_chains(n, false, base + 2 * size, base + 3 * size);
}

// Transforms in place. Both lengths are checked before either kernel path starts, so a throw
// leaves re and im as they were.
void fft(const transform_plan& plan, std::span<float> re, std::span<float> im) {
  const detail::fp_environment_guard guard;
  const int n = plan.size();
  require_entries(re.size(), n, "fft", "re");
  require_entries(im.size(), n, "fft", "im");
  const auto size = static_cast<std::int16_t>(n);
  twiddle_chains view{};
  const twiddle_chains* chains = transform_plan_access::chains(plan, view);
  if (chains != nullptr) {
    detail::kernels().fft_planned(size, re.data(), im.data(), chains->forward_re,
                                  chains->forward_im);
    return;
  }
  // Without chains, the overload on a size and raw pointers does the work, in the same guarded
  // state.
  fft(size, re.data(), im.data());
}

// Mirrors fft with the inverse pair of chains, and expects its input in the order that fft leaves.
void ifft_bitrev(const transform_plan& plan, std::span<float> re, std::span<float> im) {
  const detail::fp_environment_guard guard;
  const int n = plan.size();
  require_entries(re.size(), n, "ifft_bitrev", "re");
  require_entries(im.size(), n, "ifft_bitrev", "im");
  const auto size = static_cast<std::int16_t>(n);
  twiddle_chains view{};
  const twiddle_chains* chains = transform_plan_access::chains(plan, view);
  if (chains != nullptr) {
    detail::kernels().ifft_bitrev_planned(size, re.data(), im.data(), chains->inverse_re,
                                          chains->inverse_im);
    return;
  }
  ifft_bitrev(size, re.data(), im.data());
}

namespace {

// Checks no lengths and sets no floating-point state: callers run require_block first and hold the
// guard.
void correlate(const transform_plan& plan, std::span<const float> x, std::span<const float> w,
               std::span<float> re, std::span<float> im) {
  const auto size = static_cast<std::int16_t>(plan.size());
  twiddle_chains view{};
  const twiddle_chains* chains = transform_plan_access::chains(plan, view);
  if (chains != nullptr) {
    detail::kernels().spectral_correlation_planned(size, x.data(), w.data(), re.data(), im.data(),
                                                   *chains);
    return;
  }
  spectral_correlation(size, x.data(), w.data(), re.data(), im.data());
}

// How many leading entries of the sequence estimate_pitch reads: those up
// to the lag after its band, and entries 3 .. 5 when the band is empty.
int entries_read(float sample_rate, int n) {
  const lag_band lags = searched_lags(sample_rate, n);
  // The floor of 5 also serves a band that ends early. A band of 20 to 200 gives last = 201 and so
  // 202 entries; one ending at 3, or an empty one, gives 6. A block of 4 is capped at 4.
  const int last = lags.lowest <= lags.highest ? std::max(lags.highest + 1, 5) : 5;
  return std::min(last + 1, n);
}

// The output length is a separate argument because pitch_of_block needs more than plan.size()
// entries for small plans. Inputs are checked first, so with several short spans the error names x
// or w before re or im.
void require_block(const transform_plan& plan, std::span<const float> x, std::span<const float> w,
                   std::size_t re, std::size_t im, int pair_size, const char* function) {
  require_entries(x.size(), plan.size(), function, "x");
  require_entries(w.size(), plan.size(), function, "w");
  require_entries(re, pair_size, function, "re");
  require_entries(im, pair_size, function, "im");
}

}  // namespace

void spectral_correlation(const transform_plan& plan, std::span<const float> x,
                          std::span<const float> w, std::span<float> re, std::span<float> im) {
  const detail::fp_environment_guard guard;
  require_block(plan, x, w, re.size(), im.size(), plan.size(), "spectral_correlation");
  correlate(plan, x, w, re, im);
}

// Only the pointer counts and the length of w can be checked here; each pointer in x, re and im
// must itself reach plan.size() entries.
void spectral_correlation_together(const transform_plan& plan, std::span<const float* const> x,
                                   std::span<const float> w, std::span<float* const> re,
                                   std::span<float* const> im) {
  const detail::fp_environment_guard guard;
  if (re.size() != x.size() || im.size() != x.size()) {
    throw std::invalid_argument(
        "spectral_correlation_together: one output pair per block, as many as blocks");
  }
  require_entries(w.size(), plan.size(), "spectral_correlation_together", "w");
  const auto size = static_cast<std::int16_t>(plan.size());
  twiddle_chains view{};
  const twiddle_chains* chains = transform_plan_access::chains(plan, view);
  if (chains != nullptr) {
    // The kernel receives all blocks in one call, while the loop below takes them one by one.
    detail::kernels().spectral_correlation_together(size, x.size(), x.data(), w.data(), re.data(),
                                                    im.data(), *chains);
    return;
  }
  for (std::size_t j = 0; j < x.size(); ++j) {
    spectral_correlation(size, x[j], w.data(), re[j], im[j]);
  }
}

// Correlates one block into re and im, then reads the pitch from them. The pair is the caller's
// scratch space, and its earlier contents are overwritten.
pitch_estimate pitch_of_block(const transform_plan& plan, std::span<const float> x,
                              std::span<const float> w, float sample_rate, std::span<float> re,
                              std::span<float> im) {
  const detail::fp_environment_guard guard;
  detail::enter(sample_rate);
  // estimate_pitch may read entries 3 to 5 whatever the block size, so a plan of 2 or 4 still
  // needs six entries; from 8 upwards the plan's own size decides.
  const int pair_size = std::max(plan.size(), 6);
  require_block(plan, x, w, re.size(), im.size(), pair_size, "pitch_of_block");
  const auto size = static_cast<std::int16_t>(plan.size());
  twiddle_chains view{};
  const twiddle_chains* chains = transform_plan_access::chains(plan, view);
  if (chains != nullptr) {
    // This path asks only for the leading entries that the estimate reads, so callers must not
    // take re and im as the full sequence afterwards.
    detail::kernels().leading_correlation_planned(size, x.data(), w.data(), re.data(), im.data(),
                                                  *chains, entries_read(sample_rate, plan.size()));
  } else {
    correlate(plan, x, w, re, im);
  }
  return estimate_pitch(static_cast<std::int16_t>(plan.size()), re.data(), im.data(), sample_rate);
}

}  // namespace pitchshift
