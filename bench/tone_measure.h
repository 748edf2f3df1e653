// Measuring a shifter on sines, independently of the shifters: a long
// Kaiser-windowed DFT of our own in double (beta 20: side lobes near
// -190 dB, main lobe 6.5 bins each side), read at exact frequencies for the
// wanted tone and the other sideband, and over every bin of a radix-2
// transform for the largest other spur. Used by the quality benchmark and
// by the guide's plot.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <functional>
#include <numbers>
#include <vector>

namespace tone_measure {

inline double bessel_i0(double z) {
  double term = 1.0, sum = 1.0;
  for (int k = 1; k < 500 && term > 1e-20 * sum; ++k) {
    term *= (z / (2.0 * k)) * (z / (2.0 * k));
    sum += term;
  }
  return sum;
}

// Window weights of a given length.
inline std::vector<double> kaiser(std::size_t length, double beta = 20.0) {
  std::vector<double> w(length);
  const double norm = bessel_i0(beta);
  for (std::size_t i = 0; i < length; ++i) {
    const double r = 2.0 * static_cast<double>(i) / static_cast<double>(length - 1) - 1.0;
    w[i] = bessel_i0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / norm;
  }
  return w;
}

// In-place radix-2 transform of a power-of-two length.
inline void fft(std::vector<std::complex<double>>& a) {
  const std::size_t n = a.size();
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; (j & bit) != 0; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (std::size_t len = 2; len <= n; len <<= 1) {
    const std::size_t half = len / 2;
    std::vector<std::complex<double>> twiddle(half);
    for (std::size_t k = 0; k < half; ++k) {
      twiddle[k] = std::polar(
          1.0, -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(len));
    }
    for (std::size_t i = 0; i < n; i += len) {
      for (std::size_t k = 0; k < half; ++k) {
        const std::complex<double> t = a[i + k + half] * twiddle[k];
        a[i + k + half] = a[i + k] - t;
        a[i + k] += t;
      }
    }
  }
}

struct tone_result {
  double gain_db;   // wanted tone's level against the input's
  double other_db;  // other sideband against the wanted tone
  double spur_db;   // largest other component against the wanted tone
};

// Amplitude of the component at frequency (cycles per sample) in x, through
// window w (a sine of amplitude 1 reads 1).
inline double amplitude_at(const std::vector<float>& x, std::size_t from,
                           const std::vector<double>& w, double frequency) {
  std::complex<double> sum = 0.0;
  double weight = 0.0;
  for (std::size_t i = 0; i < w.size(); ++i) {
    const double phase =
        2.0 * std::numbers::pi * std::fmod(frequency * static_cast<double>(i), 1.0);
    sum += w[i] * static_cast<double>(x[from + i]) *
           std::complex<double>(std::cos(phase), -std::sin(phase));
    weight += w[i];
  }
  return 2.0 * std::abs(sum) / weight;
}

// A sine of amplitude 0.5 at f Hz shifted by shift Hz at rate through
// shifter (which fills its output from its input, one call for the whole
// signal): the first `settle` samples are left out, the next w.size()
// measured.
inline tone_result measure(
    const std::function<void(const std::vector<float>&, std::vector<float>&)>& shifter, double rate,
    double f, double shift, std::size_t settle, const std::vector<double>& w) {
  const std::size_t n = w.size();
  std::vector<float> in(settle + n), out(settle + n);
  for (std::size_t i = 0; i < in.size(); ++i) {
    in[i] = static_cast<float>(
        0.5 * std::sin(2.0 * std::numbers::pi * std::fmod(f / rate * static_cast<double>(i), 1.0)));
  }
  shifter(in, out);
  const double wanted_f = (f + shift) / rate;
  const double other_f = std::fabs(f - shift) / rate;
  const double wanted = amplitude_at(out, settle, w, wanted_f);
  const double other = amplitude_at(out, settle, w, other_f);
  std::vector<std::complex<double>> spectrum(n);
  double weight = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    spectrum[i] = w[i] * static_cast<double>(out[settle + i]);
    weight += w[i];
  }
  fft(spectrum);
  // Every bin of the half spectrum but those within 8 bins of the wanted
  // tone and of the other sideband.
  double spur = 0.0;
  const double bins = static_cast<double>(n);
  for (std::size_t k = 0; k <= n / 2; ++k) {
    const double kk = static_cast<double>(k);
    if (std::fabs(kk - wanted_f * bins) < 8.0 || std::fabs(kk - other_f * bins) < 8.0) continue;
    spur = std::max(spur, 2.0 * std::abs(spectrum[k]) / weight);
  }
  const auto db = [](double ratio) { return 20.0 * std::log10(std::max(ratio, 1e-30)); };
  return {db(wanted / 0.5), db(other / wanted), db(spur / wanted)};
}

}  // namespace tone_measure
