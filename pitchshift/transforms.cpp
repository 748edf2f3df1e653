// Radix-2 transforms in place, without tables: per stage one cos and one sin
// call, and the twiddles of the stage come from repeated rotation.
#include <pitchshift/transforms.h>

#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>

#include <pitchshift/detail/fp_environment.h>
#include <pitchshift/detail/kernel_table.h>
#include <pitchshift/detail/transform_kernels.h>
#include <pitchshift/extended.h>

namespace pitchshift {
namespace {

struct complex_float {
  float re;
  float im;
};

// The rotation by pi/half, conjugated for the forward transform.
complex_float rotation_of_stage(int half, bool forward) {
  // A stage of span 2 * half advances by e^(2 pi i / span) per group, which is an angle of pi /
  // half: half 4 turns by about pi/4, half 1 by about pi. Cosine is even, so only the sine changes
  // sign with the direction.
  const double angle = arg(ext(pi) / half);
  const float sine = store(std::sin(angle));
  return {store(std::cos(angle)), forward ? -sine : sine};
}

// w <- w * u, each component rounded to float; the new imaginary part is
// formed from the old real part.
void rotate(complex_float& w, complex_float u) {
  const float next_re = store(ext(w.re) * ext(u.re) - ext(w.im) * ext(u.im));
  w.im = store(ext(w.re) * ext(u.im) + ext(w.im) * ext(u.re));
  w.re = next_re;
}

// The size of a span pair, refused unless the transforms take it.
std::int16_t span_size(std::span<float> re, std::span<float> im, const char* what) {
  const std::size_t n = re.size();
  // The bound is tested before the cast to int, so a huge size_t is refused before it can be
  // narrowed to some valid-looking size. Sizes 0 and 1 pass here, and the operations then leave
  // the pair unchanged.
  if (im.size() != n || n > static_cast<std::size_t>(largest_transform_size) ||
      (n > 1 && !is_transform_size(static_cast<int>(n)))) {
    throw std::invalid_argument(std::string(what) +
                                ": re and im must be of one size, 0, 1 or a power of two up to "
                                "16384");
  }
  return static_cast<std::int16_t>(n);
}

}  // namespace

void stage_rotation(int half, bool forward, float* ur, float* ui) {
  const complex_float u = rotation_of_stage(half, forward);
  *ur = u.re;
  *ui = u.im;
}

// The operands arrive by value, so the outputs may be the variables they came from, as in a chain
// that rotates w in place.
void rotated_reference(float tr, float ti, float wr, float wi, float* out_re, float* out_im) {
  *out_re = store(ext(tr) * ext(wr) - ext(ti) * ext(wi));
  *out_im = store(ext(tr) * ext(wi) + ext(ti) * ext(wr));
}

// Entry j is the product of j successive float-rounded rotations, the same sequence the reference
// transforms walk through. Taking cos and sin per entry would give other bits.
void twiddle_chain_reference(int half, bool forward, float* wr, float* wi) {
  const complex_float u = rotation_of_stage(half, forward);
  complex_float w{1.0f, 0.0f};
  for (int j = 0; j < half; ++j) {
    wr[j] = w.re;
    wi[j] = w.im;
    rotate(w, u);
  }
}

void fft(std::int16_t n, float* re, float* im) {
  const detail::fp_environment_guard guard;
  detail::kernels().fft(n, re, im);
}

void ifft_bitrev(std::int16_t n, float* re, float* im) {
  const detail::fp_environment_guard guard;
  detail::kernels().ifft_bitrev(n, re, im);
}

// Sets up no floating-point state itself, so its rounding is that of the caller; fft above holds
// the guard around the kernels that fall back to it.
void fft_reference(std::int16_t n, float* re, float* im) {
  if (!is_transform_size(n)) return;
  for (int span = n; span > 1; span /= 2) {
    const int half = span / 2;
    const complex_float u = rotation_of_stage(half, true);
    complex_float w{1.0f, 0.0f};
    for (int j = 0; j < half; ++j) {
      // All blocks share the twiddle of group j, so one chain serves the stage. With n = 8, span =
      // 4 and j = 1 the pairs are (1, 3) and (5, 7).
      for (int i = j; i < n; i += span) {
        const int k = i + half;
        // Both differences are taken before the sums overwrite entry i, and are rounded to float
        // before the rotation.
        const float tr = store(ext(re[i]) - ext(re[k]));
        const float ti = store(ext(im[i]) - ext(im[k]));
        re[i] = store(ext(re[i]) + ext(re[k]));
        im[i] = store(ext(im[i]) + ext(im[k]));
        re[k] = store(ext(tr) * ext(w.re) - ext(ti) * ext(w.im));
        im[k] = store(ext(tr) * ext(w.im) + ext(ti) * ext(w.re));
      }
      rotate(w, u);
    }
  }
}

void ifft_bitrev_reference(std::int16_t n, float* re, float* im) {
  if (!is_transform_size(n)) return;
  // Half spans grow 1, 2, 4 and so on, the reverse of the forward order, and here the rotation
  // precedes the sum and difference.
  for (int half = 1; half < n; half *= 2) {
    const int span = 2 * half;
    const complex_float u = rotation_of_stage(half, false);
    complex_float w{1.0f, 0.0f};
    for (int j = 0; j < half; ++j) {
      for (int i = j; i < n; i += span) {
        const int k = i + half;
        const float tr = store(ext(re[k]) * ext(w.re) - ext(im[k]) * ext(w.im));
        const float ti = store(ext(re[k]) * ext(w.im) + ext(im[k]) * ext(w.re));
        // Entry k is written first because its difference still needs the old entry i.
        re[k] = store(ext(re[i]) - ext(tr));
        im[k] = store(ext(im[i]) - ext(ti));
        re[i] = store(ext(re[i]) + ext(tr));
        im[i] = store(ext(im[i]) + ext(ti));
      }
      rotate(w, u);
    }
  }
}

void bit_reverse(std::int16_t n, float* re, float* im) {
  // Only moves entries; the guard keeps every entry point alike.
  const detail::fp_environment_guard guard;
  if (!is_transform_size(n)) return;
  int j = 0;
  // j is kept as the bit reversal of i. The loop stops before n - 1, its own reversal: advancing j
  // from all ones would bring k to 0 and never leave the inner loop.
  for (int i = 0; i < n - 1; ++i) {
    // Swaps each pair once and skips fixed points; for n = 8 these are 1 with 4 and 3 with 6.
    if (i < j) {
      std::swap(re[i], re[j]);
      std::swap(im[i], im[j]);
    }
    // Adds one to j with the carry running from the top bit down: for n = 8, j = 4 clears bit 4
    // and sets bit 2, giving 2, the reversal of i = 2.
    int k = n / 2;
    while (k <= j) {
      j -= k;
      k /= 2;
    }
    j += k;
  }
}

void fft(std::span<float> re, std::span<float> im) {
  fft(span_size(re, im, "fft"), re.data(), im.data());
}

void ifft_bitrev(std::span<float> re, std::span<float> im) {
  ifft_bitrev(span_size(re, im, "ifft_bitrev"), re.data(), im.data());
}

void bit_reverse(std::span<float> re, std::span<float> im) {
  bit_reverse(span_size(re, im, "bit_reverse"), re.data(), im.data());
}

}  // namespace pitchshift
