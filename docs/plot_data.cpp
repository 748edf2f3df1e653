// Computes the data behind the guide's plots by running the project's own
// routines: nothing here evaluates a filter formula from the tap tables.
//
//   plot_data DIR
//
// writes into DIR (created if missing):
//   band_response.dat    f and the zero-phase response of records 0 .. 6,
//                        from the impulse response that band_filter returns
//   band_cosine.dat      the same responses measured with cosines
//   band_promise_R.dat   pass band (index 0) and stop bands (index 1) that
//                        record R promises, as boxes x1 x2 y1 y2
//   band_checks.gp       what each record reaches inside its bands
//   hilbert_response.dat f, A(f) and the in-phase leftover, from the
//                        impulse response of hilbert_filter
//   hilbert_cosine.dat   A(f) measured with cosines
//   hilbert_info.gp      its extremes in 0.03 .. 0.47 and where it is 0.5
//   residue.dat          one block per shift: f, wanted and unwanted
//                        sideband amplitude of shift_frequency, their ratio
//   residue_checks.gp    the largest ratio per shift inside 0.03 .. 0.47
//   correlation.dat      lag, |s|, re, im of the pitch_bench tone's sequence
//   correlation_info.gp  size, estimate and searched lags
//   histogram.dat        bin centre in Hz and weight, one shift_bench pass
//   histogram_tones.dat  the eight tones' pitch, mistuning and peak power
//   histogram_info.gp    retune frequency, the run the pass reports, the
//                        total weight and the threshold
//   summary.txt          every check above in words, also printed
//
// The measurements are made in double precision on the routines' float
// outputs. Frequencies are in cycles per sample unless a name says Hz.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include <pitchshift/band_filter.h>
#include <pitchshift/frequency_shifter.h>
#include <pitchshift/hilbert_transformer.h>
#include <pitchshift/pitch_estimator.h>
#include <pitchshift/recording_shifter.h>
#include <pitchshift/spectral_correlation.h>
#include "bench/tone_measure.h"
#include "pitch_bench/test_signal.h"
#include "shift_bench/shift_pass.h"

namespace {

constexpr double two_pi = 2.0 * std::numbers::pi;
const double not_a_number = std::numeric_limits<double>::quiet_NaN();

// ---- Output --------------------------------------------------------------

std::string out_dir;
std::FILE* summary = nullptr;

std::FILE* open_data(const char* name) {
  const std::string path = out_dir + "/" + name;
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) {
    std::perror(path.c_str());
    std::exit(1);
  }
  return f;
}

// A line of the summary, on standard output and in summary.txt.
[[gnu::format(printf, 1, 2)]] void report(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  va_start(args, format);
  std::vfprintf(summary, format, args);
  va_end(args);
}

// ---- Measuring -----------------------------------------------------------

// A unit cosine of frequency f, as the float samples a routine receives.
std::vector<float> cosine(int count, double f) {
  std::vector<float> v(static_cast<std::size_t>(count));
  for (int n = 0; n < count; ++n) v[n] = static_cast<float>(std::cos(two_pi * f * n));
  return v;
}

// Least-squares coefficients of y[n] over n = first .. y.size()-1 in the
// given basis functions of n. A basis function that vanishes on every
// sample (a sine at 0 or 0.5 cycles per sample) gets coefficient 0. Least
// squares rather than plain correlation keeps the leakage between nearby
// frequencies out of the result.
template <std::size_t K, typename Basis>
std::array<double, K> fit(const std::vector<float>& y, int first, Basis basis) {
  std::array<std::array<double, K + 1>, K> m{};
  for (int n = first; n < static_cast<int>(y.size()); ++n) {
    const std::array<double, K> b = basis(n);
    for (std::size_t i = 0; i < K; ++i) {
      for (std::size_t j = 0; j < K; ++j) m[i][j] += b[i] * b[j];
      m[i][K] += b[i] * y[n];
    }
  }
  // A vanishing basis function becomes the equation "coefficient = 0".
  for (std::size_t i = 0; i < K; ++i) {
    if (m[i][i] > 1e-9 * static_cast<double>(y.size())) continue;
    for (std::size_t j = 0; j <= K; ++j) m[i][j] = 0.0;
    for (std::size_t j = 0; j < K; ++j) m[j][i] = 0.0;
    m[i][i] = 1.0;
  }
  // Elimination with partial pivoting, every row reduced in turn.
  for (std::size_t c = 0; c < K; ++c) {
    std::size_t p = c;
    for (std::size_t r = c + 1; r < K; ++r) {
      if (std::fabs(m[r][c]) > std::fabs(m[p][c])) p = r;
    }
    std::swap(m[c], m[p]);
    for (std::size_t r = 0; r < K; ++r) {
      if (r == c) continue;
      const double g = m[r][c] / m[c][c];
      for (std::size_t j = c; j <= K; ++j) m[r][j] -= g * m[c][j];
    }
  }
  std::array<double, K> x{};
  for (std::size_t c = 0; c < K; ++c) x[c] = m[c][K] / m[c][c];
  return x;
}

// The filter record that band_filter chooses for a shift, read back from
// its impulse response rather than from the bounds.
int record_chosen(float shift) {
  std::array<float, pitchshift::band_taps> in{};
  std::array<float, pitchshift::band_taps> out{};
  in[0] = 1.0f;
  pitchshift::band_filter(0, shift, pitchshift::band_taps, in.data(), out.data());
  for (int r = 0; r < 7; ++r) {
    bool same = true;
    for (int k = 0; k < pitchshift::band_taps; ++k) {
      same = same && out[k] == pitchshift::filter_bank[r].taps[pitchshift::band_taps - 1 - k];
    }
    if (same) return r;
  }
  return -1;
}

// ---- Band filter records -------------------------------------------------

// A shift inside the range each record serves.
constexpr std::array<float, 7> shift_for_record = {-0.14f, -0.1f, -0.06f, 0.0f, 0.06f, 0.1f, 0.14f};

struct band {
  double from, to;
};

// What the bank promises for each record: the pass band holds A within
// 0.83 .. 1.17 and the stop bands hold |A| within 0.055.
struct promise {
  const char* kind;
  std::vector<band> pass;
  std::vector<band> stop;
};

const std::array<promise, 7> promised = {{
    {"high-pass", {{0.16, 0.5}}, {{0.0, 0.12}}},
    {"high-pass", {{0.12, 0.5}}, {{0.0, 0.08}}},
    {"high-pass", {{0.08, 0.5}}, {{0.0, 0.04}}},
    {"band-pass", {{0.04, 0.46}}, {{0.0, 0.01}, {0.49, 0.5}}},
    {"low-pass", {{0.0, 0.42}}, {{0.46, 0.5}}},
    {"low-pass", {{0.0, 0.38}}, {{0.42, 0.5}}},
    {"low-pass", {{0.0, 0.34}}, {{0.38, 0.5}}},
}};
constexpr double pass_low = 0.83, pass_high = 1.17, stop_level = 0.055;

constexpr int response_points = 2000;  // steps over 0 .. 0.5
double response_f(int i) { return 0.5 * i / response_points; }

void band_filter_records() {
  constexpr int impulse_length = 64;
  std::array<std::vector<double>, 7> zero_phase;
  struct extremes {
    double pass_min, pass_max, stop_max;
  };
  std::array<extremes, 7> reached{};
  report("Band filter records (zero-phase response A(f), f in cycles per sample)\n");
  for (int r = 0; r < 7; ++r) {
    const float shift = shift_for_record[r];
    if (record_chosen(shift) != r) {
      report("  shift %g does not choose record %d\n", double{shift}, r);
      std::exit(1);
    }
    // Impulse response after a reset.
    std::vector<float> in(impulse_length, 0.0f);
    in[0] = 1.0f;
    std::vector<float> h(impulse_length);
    pitchshift::band_filter(0, shift, impulse_length, in.data(), h.data());
    int last = 0;
    double asymmetry = 0.0;
    for (int n = 0; n < impulse_length; ++n) {
      if (h[n] != 0.0f) last = n;
    }
    for (int m = 0; m <= 10; ++m)
      asymmetry = std::max(asymmetry, std::fabs(double{h[10 + m]} - h[10 - m]));
    // Transform of the measured response with its delay of 10 samples undone:
    // the real part is A(f), the imaginary part what linear phase leaves.
    double worst_imag = 0.0;
    for (int i = 0; i <= response_points; ++i) {
      const double f = response_f(i);
      double a = 0.0, q = 0.0;
      for (int n = 0; n < impulse_length; ++n) {
        a += h[n] * std::cos(two_pi * f * (n - 10));
        q -= h[n] * std::sin(two_pi * f * (n - 10));
      }
      zero_phase[r].push_back(a);
      worst_imag = std::max(worst_imag, std::fabs(q));
    }
    // Against the promise.
    double pass_min = 1e9, pass_max = -1e9, stop_max = 0.0;
    double pass_min_f = 0, pass_max_f = 0, stop_max_f = 0;
    for (int i = 0; i <= response_points; ++i) {
      const double f = response_f(i), a = zero_phase[r][i];
      for (const band& b : promised[r].pass) {
        if (f >= b.from - 1e-12 && f <= b.to + 1e-12) {
          if (a < pass_min) pass_min = a, pass_min_f = f;
          if (a > pass_max) pass_max = a, pass_max_f = f;
        }
      }
      for (const band& b : promised[r].stop) {
        if (f >= b.from - 1e-12 && f <= b.to + 1e-12 && std::fabs(a) > stop_max) {
          stop_max = std::fabs(a), stop_max_f = f;
        }
      }
    }
    reached[r] = {pass_min, pass_max, stop_max};
    const bool pass_ok = pass_min >= pass_low && pass_max <= pass_high;
    const bool stop_ok = stop_max <= stop_level;
    report(
        "  record %d (%s, chosen for shift %g): impulse response nonzero up to n = %d, "
        "symmetric about n = 10 to %.1e, imaginary part after undoing 10 samples <= %.1e\n",
        r, promised[r].kind, double{shift}, last, asymmetry, worst_imag);
    report(
        "    A(0) = %.4f; pass band A in %.4f (f %.4f) .. %.4f (f %.4f) -> %s; "
        "stop band max |A| %.4f (f %.4f) -> %s\n",
        zero_phase[r][0], pass_min, pass_min_f, pass_max, pass_max_f,
        pass_ok ? "within 0.83 .. 1.17" : "OUTSIDE 0.83 .. 1.17", stop_max, stop_max_f,
        stop_ok ? "within 0.055" : "ABOVE 0.055");

    std::FILE* p = open_data(("band_promise_" + std::to_string(r) + ".dat").c_str());
    std::fprintf(p, "# x1 x2 y1 y2; index 0 pass band, index 1 stop bands\n");
    for (const band& b : promised[r].pass) {
      std::fprintf(p, "%g %g %g %g\n", b.from, b.to, pass_low, pass_high);
    }
    std::fprintf(p, "\n\n");
    for (const band& b : promised[r].stop) {
      std::fprintf(p, "%g %g %g %g\n", b.from, b.to, -stop_level, stop_level);
    }
    std::fclose(p);
  }

  // Steady-state check with cosines: after the 20 samples of start-up the
  // output is A(f) cos(2 pi f (n - 10)) and nothing in quadrature.
  std::FILE* c = open_data("band_cosine.dat");
  std::fprintf(c,
               "# f, then for records 0 .. 6 the in-phase amplitude of the steady-state "
               "output to cos(2 pi f n), delay 10 undone\n");
  double worst_gap = 0.0, worst_quadrature = 0.0;
  for (int i = 0; i <= 50; ++i) {
    const double f = 0.01 * i;
    std::fprintf(c, "%.4f", f);
    const std::vector<float> x = cosine(1000, f);
    for (int r = 0; r < 7; ++r) {
      std::vector<float> y(x.size());
      pitchshift::band_filter(0, shift_for_record[r], static_cast<std::int16_t>(x.size()), x.data(),
                              y.data());
      const auto ab = fit<2>(y, 20, [f](int n) {
        return std::array<double, 2>{std::cos(two_pi * f * (n - 10)),
                                     std::sin(two_pi * f * (n - 10))};
      });
      std::fprintf(c, " %.6f", ab[0]);
      worst_gap = std::max(worst_gap, std::fabs(ab[0] - zero_phase[r][i * response_points / 50]));
      worst_quadrature = std::max(worst_quadrature, std::fabs(ab[1]));
    }
    std::fprintf(c, "\n");
  }
  std::fclose(c);
  report(
      "  cosines at f = 0, 0.01, ..., 0.5: in-phase amplitude agrees with the impulse "
      "measurement to %.1e, quadrature part <= %.1e\n\n",
      worst_gap, worst_quadrature);

  std::FILE* d = open_data("band_response.dat");
  std::fprintf(d,
               "# f, A(f) of records 0 .. 6 (impulse response of band_filter, delay 10 "
               "undone)\n");
  for (int i = 0; i <= response_points; ++i) {
    std::fprintf(d, "%.5f", response_f(i));
    for (int r = 0; r < 7; ++r) std::fprintf(d, " %.6f", zero_phase[r][i]);
    std::fprintf(d, "\n");
  }
  std::fclose(d);

  // Per-record figures for the panel titles.
  std::FILE* g = open_data("band_checks.gp");
  for (int r = 0; r < 7; ++r) {
    std::fprintf(g,
                 "kind_%d = '%s'; shift_%d = %g; pass_min_%d = %.4f; pass_max_%d = %.4f; "
                 "stop_max_%d = %.4f\n",
                 r, promised[r].kind, r, double{shift_for_record[r]}, r, reached[r].pass_min, r,
                 reached[r].pass_max, r, reached[r].stop_max);
  }
  std::fclose(g);
}

// ---- Hilbert transformer -------------------------------------------------

// Promised: A(f) within 1 +- 0.025 over 0.03 .. 0.47; the unwanted
// sideband of the shifter at most 1.3 % of the wanted one over the same
// input frequencies.
constexpr band hilbert_flat = {0.03, 0.47};
constexpr double hilbert_tolerance = 0.025;
constexpr double residue_limit_percent = 1.3;

void hilbert_transformer() {
  constexpr int impulse_length = 64;
  std::vector<float> in(impulse_length, 0.0f);
  in[0] = 1.0f;
  std::vector<float> h(impulse_length);
  pitchshift::hilbert_filter(0, impulse_length, in.data(), h.data());
  int last = 0;
  double asymmetry = 0.0;
  for (int n = 0; n < impulse_length; ++n) {
    if (h[n] != 0.0f) last = n;
  }
  for (int m = 0; m <= 15; ++m)
    asymmetry = std::max(asymmetry, std::fabs(double{h[15 + m]} + h[15 - m]));

  // Transform with the delay of 15 undone: the imaginary part is A(f) (the filter
  // turns cos into -A sin), the real part is what the antisymmetry leaves.
  std::vector<double> a_of_f;
  double worst_real = 0.0;
  std::FILE* d = open_data("hilbert_response.dat");
  std::fprintf(d,
               "# f, A(f), leftover in phase (impulse response of hilbert_filter, delay 15 "
               "undone)\n");
  for (int i = 0; i <= response_points; ++i) {
    const double f = response_f(i);
    double re = 0.0, im = 0.0;
    for (int n = 0; n < impulse_length; ++n) {
      re += h[n] * std::cos(two_pi * f * (n - 15));
      im -= h[n] * std::sin(two_pi * f * (n - 15));
    }
    a_of_f.push_back(im);
    worst_real = std::max(worst_real, std::fabs(re));
    std::fprintf(d, "%.5f %.7f %.2e\n", f, im, re);
  }
  std::fclose(d);

  double lo = 1e9, hi = -1e9, lo_f = 0, hi_f = 0;
  for (int i = 0; i <= response_points; ++i) {
    const double f = response_f(i);
    if (f >= hilbert_flat.from - 1e-12 && f <= hilbert_flat.to + 1e-12) {
      if (a_of_f[i] < lo) lo = a_of_f[i], lo_f = f;
      if (a_of_f[i] > hi) hi = a_of_f[i], hi_f = f;
    }
  }
  // Where A crosses one half, by linear interpolation between the points.
  double half_low = not_a_number, half_high = not_a_number;
  for (int i = 0; i < response_points; ++i) {
    const double a0 = a_of_f[i] - 0.5, a1 = a_of_f[i + 1] - 0.5;
    if (a0 * a1 <= 0.0 && a0 != a1) {
      const double f = response_f(i) + (response_f(i + 1) - response_f(i)) * a0 / (a0 - a1);
      if (std::isnan(half_low))
        half_low = f;
      else
        half_high = f;
    }
  }

  std::FILE* c = open_data("hilbert_cosine.dat");
  std::fprintf(c,
               "# f, A(f) from the steady-state output to cos(2 pi f n): -(coefficient of "
               "sin(2 pi f (n - 15)))\n");
  double worst_gap = 0.0, worst_in_phase = 0.0;
  for (int i = 0; i <= 100; ++i) {
    const double f = 0.005 * i;
    const std::vector<float> x = cosine(1000, f);
    std::vector<float> y(x.size());
    pitchshift::hilbert_filter(0, static_cast<std::int16_t>(x.size()), x.data(), y.data());
    const auto ab = fit<2>(y, 30, [f](int n) {
      return std::array<double, 2>{std::cos(two_pi * f * (n - 15)),
                                   std::sin(two_pi * f * (n - 15))};
    });
    std::fprintf(c, "%.4f %.6f\n", f, -ab[1]);
    worst_gap = std::max(worst_gap, std::fabs(-ab[1] - a_of_f[i * response_points / 100]));
    worst_in_phase = std::max(worst_in_phase, std::fabs(ab[0]));
  }
  std::fclose(c);

  std::FILE* g = open_data("hilbert_info.gp");
  std::fprintf(g, "a_min = %.5f; a_max = %.5f; half_low = %.4f; half_high = %.4f\n", lo, hi,
               half_low, half_high);
  std::fprintf(g, "flat_from = %g; flat_to = %g; flat_tolerance = %g\n", hilbert_flat.from,
               hilbert_flat.to, hilbert_tolerance);
  std::fclose(g);

  report("Hilbert transformer\n");
  report(
      "  impulse response nonzero up to n = %d, antisymmetric about n = 15 to %.1e, "
      "in-phase leftover after undoing 15 samples <= %.1e\n",
      last, asymmetry, worst_real);
  report(
      "  A(0) = %.6f, A(0.5) = %.6f; for 0.03 <= f <= 0.47 A lies in %.5f (f %.4f) .. "
      "%.5f (f %.4f) -> %s\n",
      a_of_f.front(), a_of_f.back(), lo, lo_f, hi, hi_f,
      (lo >= 1.0 - hilbert_tolerance && hi <= 1.0 + hilbert_tolerance) ? "within 1 +- 0.025"
                                                                       : "OUTSIDE 1 +- 0.025");
  report("  A = 0.5 at f = %.4f and f = %.4f\n", half_low, half_high);
  report(
      "  cosines at f = 0, 0.005, ..., 0.5: agree with the impulse measurement to %.1e, "
      "in-phase part <= %.1e\n\n",
      worst_gap, worst_in_phase);
}

// ---- Frequency shifter ---------------------------------------------------

constexpr std::array<float, 5> shifts = {-0.1f, -0.05f, 0.01f, 0.05f, 0.1f};

void sideband_residue() {
  constexpr int length = 1000;
  constexpr int settled = 50;  // no trace of the cleared state from here on
  std::FILE* d = open_data("residue.dat");
  std::FILE* g = open_data("residue_checks.gp");
  report(
      "Frequency shifter, unit cosines at f = 0.005 .. 0.495, 1000 samples, fit from "
      "sample 50 on\n");
  double worst_all = 0.0;
  for (std::size_t s = 0; s < shifts.size(); ++s) {
    const double shift = shifts[s];
    std::fprintf(d,
                 "# shift %g: f, wanted amplitude (at f + shift), unwanted (at f - shift), "
                 "unwanted / wanted in per cent, wanted phase minus -50 pi f (rad)\n",
                 shift);
    double worst = 0.0, worst_f = 0.0, worst_phase = 0.0;
    for (int i = 1; i <= 99; ++i) {
      const double f = 0.005 * i;
      const std::vector<float> x = cosine(length, f);
      std::vector<float> y(length);
      pitchshift::shift_frequency(0, shifts[s], length, x.data(), y.data());
      const double up = f + shift, down = f - shift;
      // Two sidebands that alias onto one frequency cannot be told apart,
      // nor amplitude from phase for a sideband at 0 or 0.5 (no sine there).
      const double gap = std::min(
          {std::fabs(std::remainder(up - down, 1.0)), std::fabs(std::remainder(up + down, 1.0)),
           std::fabs(std::remainder(2.0 * up, 1.0)), std::fabs(std::remainder(2.0 * down, 1.0))});
      if (gap < 0.004) {
        std::fprintf(d, "%.4f NaN NaN NaN NaN\n", f);
        continue;
      }
      const auto c = fit<4>(y, settled, [up, down](int n) {
        return std::array<double, 4>{std::cos(two_pi * up * n), std::sin(two_pi * up * n),
                                     std::cos(two_pi * down * n), std::sin(two_pi * down * n)};
      });
      const double wanted = std::hypot(c[0], c[1]);
      const double unwanted = std::hypot(c[2], c[3]);
      const double ratio = 100.0 * unwanted / wanted;
      // a cos + b sin = R cos(theta - atan2(b, a)); a lag of 25 samples
      // makes that angle 50 pi f.
      const double phase_error =
          std::remainder(std::atan2(c[1], c[0]) - 50.0 * std::numbers::pi * f, two_pi);
      std::fprintf(d, "%.4f %.6f %.6f %.5f %.2e\n", f, wanted, unwanted, ratio, phase_error);
      if (f >= hilbert_flat.from - 1e-12 && f <= hilbert_flat.to + 1e-12) {
        if (ratio > worst) worst = ratio, worst_f = f;
        if (wanted > 0.5) worst_phase = std::max(worst_phase, std::fabs(phase_error));
      }
    }
    std::fprintf(d, "\n\n");
    worst_all = std::max(worst_all, worst);
    std::fprintf(g, "res_shift_%zu = %g; record_%zu = %d; worst_%zu = %.3f; worst_f_%zu = %.3f\n",
                 s, shift, s, record_chosen(shifts[s]), s, worst, s, worst_f);
    if (s == 0) {
      std::fprintf(g, "flat_from = %g; flat_to = %g; limit_percent = %g\n", hilbert_flat.from,
                   hilbert_flat.to, residue_limit_percent);
    }
    report(
        "  shift %5.2f (record %d): largest unwanted / wanted for 0.03 <= f <= 0.47 is "
        "%.3f %% at f = %.3f -> %s; wanted phase matches a 25-sample lag to %.1e rad\n",
        shift, record_chosen(shifts[s]), worst, worst_f,
        worst <= residue_limit_percent ? "within 1.3 %" : "ABOVE 1.3 %", worst_phase);
  }
  std::fprintf(g, "worst_all = %.3f\n", worst_all);
  std::fclose(g);
  std::fclose(d);
  report("\n");
}

// ---- Lags that estimate_pitch searches -----------------------------------

// Probes the estimator with a sequence that holds power at one lag only: a
// lag inside the searched band comes back as the pitch rate / lag, any
// other as rate / 3, the answer for an empty band.
struct searched {
  int lowest, highest;  // -1 when no lag is searched
};

searched probe_lags(std::int16_t n, float rate) {
  std::vector<float> re(std::max<int>(n, 6) + 2, 0.0f), im(re.size(), 0.0f);
  searched lags = {-1, -1};
  // Lag 3 is left out: it is where the estimator looks when no lag holds
  // power, and the lowest lag it searches is 4.
  for (int k = 4; k + 1 < static_cast<int>(re.size()); ++k) {
    std::fill(re.begin(), re.end(), 0.0f);
    re[k] = 1.0f;
    float power = 0.0f, pitch = 0.0f, mistuning = 0.0f;
    pitchshift::estimate_pitch(n, re.data(), im.data(), rate, &power, &pitch, &mistuning);
    if (power > 0.0f && std::fabs(pitch - rate / k) < 1e-3f * pitch) {
      if (lags.lowest < 0) lags.lowest = k;
      lags.highest = k;
    }
  }
  return lags;
}

void report_lags(std::int16_t n, float rate) {
  const searched lags = probe_lags(n, rate);
  if (lags.lowest < 0) {
    report("  rate %5g Hz, size %4d: no lag searched (pitch reported as %.4f Hz)\n", double{rate},
           n, double{rate} / 3.0);
  } else {
    report("  rate %5g Hz, size %4d: lags %3d .. %3d, pitch %7.3f .. %6.3f Hz\n", double{rate}, n,
           lags.lowest, lags.highest, double{rate} / lags.lowest, double{rate} / lags.highest);
  }
}

// ---- Correlation sequence of the pitch_bench tone ------------------------

void correlation_sequence() {
  constexpr std::int16_t n = 1024;
  static float tone[pitch_bench::largest_size];
  static float window[pitch_bench::largest_size];
  static float re[pitch_bench::largest_size];
  static float im[pitch_bench::largest_size];
  pitch_bench::synthesise_tone(tone);
  pitch_bench::fill_window(n, window);
  pitchshift::spectral_correlation(n, tone, window, re, im);
  float peak_power = 0.0f, pitch = 0.0f, mistuning = 0.0f;
  pitchshift::estimate_pitch(n, re, im, pitch_bench::sample_rate, &peak_power, &pitch, &mistuning);

  std::FILE* d = open_data("correlation.dat");
  std::fprintf(d, "# lag, |s|, re, im of the correlation sequence, n = %d\n", n);
  for (int k = 0; k <= n / 2; ++k) {
    std::fprintf(d, "%d %.6g %.6g %.6g\n", k, std::hypot(double{re[k]}, double{im[k]}),
                 double{re[k]}, double{im[k]});
  }
  std::fclose(d);

  std::FILE* g = open_data("correlation_info.gp");
  std::fprintf(g, "size = %d; rate = %g; pitch = %.4f; mistuning = %.4f; peak_lag = %.4f\n", n,
               double{pitch_bench::sample_rate}, double{pitch}, double{mistuning},
               double{pitch_bench::sample_rate} / double{pitch});
  const searched lags = probe_lags(n, pitch_bench::sample_rate);
  std::fprintf(g, "lowest_lag = %d; highest_lag = %d\n", lags.lowest, lags.highest);
  std::fclose(g);
  report(
      "pitch_bench tone, size %d: pitch %.4f Hz, mistuning %.4f Hz, peak power %g, "
      "fractional peak lag %.4f\n\n",
      n, double{pitch}, double{mistuning}, double{peak_power},
      double{pitch_bench::sample_rate} / double{pitch});
}

// ---- One shift_bench pass ------------------------------------------------

void shift_bench_pass() {
  constexpr float retune_hz = 100.0f;
  static shift_bench::pass_buffers buffers;
  shift_bench::fill_analysis_window(buffers.window);
  const shift_bench::shift_estimate e = shift_bench::run_pass(retune_hz, buffers);
  const std::vector<float> histogram(buffers.histogram,
                                     buffers.histogram + shift_bench::histogram_bins);

  std::FILE* d = open_data("histogram.dat");
  std::fprintf(d, "# middle of bin in Hz, weight (one pass, retune %g Hz)\n", double{retune_hz});
  const double run_low = double{e.shift_hz} - e.spread_hz;
  const double run_high = double{e.shift_hz} + e.spread_hz;
  double in_run = 0.0, largest_bin = 0.0;
  for (int i = 0; i < shift_bench::histogram_bins; ++i) {
    const double low = shift_bench::histogram_low_hz + i * shift_bench::bin_width_hz;
    const double mid = low + 0.5 * shift_bench::bin_width_hz;
    std::fprintf(d, "%.1f %.6g\n", mid, double{histogram[i]});
    if (mid > run_low && mid < run_high) in_run += histogram[i];
    largest_bin = std::max(largest_bin, double{histogram[i]});
  }
  std::fclose(d);

  // The eight estimates behind the histogram, from the same calls that a
  // pass makes, for the table of the guide and the threshold. (A pass forms
  // the shift in extended precision; for 100 Hz, 0.0125, that is the same
  // float.)
  std::FILE* t = open_data("histogram_tones.dat");
  std::fprintf(t, "# period (samples), pitch (Hz), mistuning (Hz), peak power\n");
  const float shift = static_cast<float>(double{retune_hz} / double{shift_bench::sample_rate});
  double total = 0.0;
  report("shift_bench pass, retune %g Hz (shift %.7g cycles per sample):\n", double{retune_hz},
         double{shift});
  for (int i = 0; i < shift_bench::tone_count; ++i) {
    shift_bench::synthesise_test_tone(shift_bench::tone_period(i), buffers.tone[0]);
    pitchshift::shift_frequency(0, shift, shift_bench::tone_length, buffers.tone[0],
                                buffers.shifted[0]);
    pitchshift::spectral_correlation(shift_bench::analysis_size,
                                     buffers.shifted[0] + shift_bench::first_analysed,
                                     buffers.window, buffers.re[0], buffers.im[0]);
    float peak_power = 0.0f, pitch = 0.0f, mistuning = 0.0f;
    pitchshift::estimate_pitch(shift_bench::analysis_size, buffers.re[0], buffers.im[0],
                               shift_bench::sample_rate, &peak_power, &pitch, &mistuning);
    total += peak_power;
    std::fprintf(t, "%d %.4f %.4f %.6g\n", shift_bench::tone_period(i), double{pitch},
                 double{mistuning}, double{peak_power});
    report("  period %3d: pitch %8.4f Hz, mistuning %8.4f Hz, peak power %.4g\n",
           shift_bench::tone_period(i), double{pitch}, double{mistuning}, double{peak_power});
  }
  std::fclose(t);

  const double threshold = total * shift_bench::threshold_share;
  std::FILE* g = open_data("histogram_info.gp");
  std::fprintf(g, "retune = %g; est_shift = %g; spread = %g; run_low = %g; run_high = %g\n",
               double{retune_hz}, double{e.shift_hz}, double{e.spread_hz}, run_low, run_high);
  std::fprintf(g, "total_weight = %.6g; threshold = %.6g; run_weight = %.6g; largest_bin = %.6g\n",
               total, threshold, in_run, largest_bin);
  std::fclose(g);
  report("  reported: Est shift %g Hz, +/- %g (run %g .. %g Hz)\n", double{e.shift_hz},
         double{e.spread_hz}, run_low, run_high);
  report(
      "  total weight %.4g, threshold (80 %%) %.4g; the run holds %.4g, the largest single "
      "bin %.4g\n",
      total, threshold, in_run, largest_bin);
}

}  // namespace

// Both shifters on sines at 48 kHz: the other sideband's level below the
// wanted tone against the input frequency (40 log-spaced frequencies from
// 20 Hz to 0.45 of the rate), measured as the quality benchmark measures it
// (bench/tone_measure.h).
void shifter_suppression() {
  constexpr double rate = 48000;
  constexpr int frequencies = 40;
  std::FILE* d = open_data("suppression.dat");
  std::size_t length = 1;
  while (static_cast<double>(length) < 4.0 * rate) length *= 2;
  const std::vector<double> w = tone_measure::kaiser(length);
  const auto settle = static_cast<std::size_t>(rate);
  report("Suppression of the other sideband at 48000 Hz (dB), recording shifter / bench chain\n");
  for (const double shift : {37.0, -500.0}) {
    std::fprintf(d,
                 "# shift %g Hz: input Hz, suppression (dB) by the recording shifter, by the "
                 "bench chain; gain (dB) of each\n",
                 shift);
    double worst = 1e9;
    for (int i = 0; i < frequencies; ++i) {
      const double f = 20.0 * std::pow(0.45 * rate / 20.0, i / (frequencies - 1.0));
      if (f + shift <= 0.0) continue;
      const auto recording = tone_measure::measure(
          [shift](const std::vector<float>& in, std::vector<float>& out) {
            pitchshift::recording_shifter s{shift, rate};
            s.process(in, out);
          },
          rate, f, shift, settle, w);
      const auto bench = tone_measure::measure(
          [shift](const std::vector<float>& in, std::vector<float>& out) {
            pitchshift::frequency_shifter s{static_cast<float>(shift / rate)};
            s.process(in, out);
          },
          rate, f, shift, settle, w);
      std::fprintf(d, "%.3f %.2f %.2f %.5f %.3f\n", f, -recording.other_db, -bench.other_db,
                   recording.gain_db, bench.gain_db);
      if (f >= pitchshift::recording_shifter::band_low_hz(rate)) {
        worst = std::min(worst, -recording.other_db);
      }
    }
    std::fprintf(d, "\n\n");
    report("  shift %+g Hz: recording shifter at least %.1f dB over its band\n", shift, worst);
  }
  report("\n");
  std::fclose(d);
}

int main(int argc, char** argv) {
  out_dir = argc > 1 ? argv[1] : "data";
  std::filesystem::create_directories(out_dir);
  summary = open_data("summary.txt");

  band_filter_records();
  hilbert_transformer();
  sideband_residue();
  correlation_sequence();

  report("Lags searched by estimate_pitch (probed with one non-zero lag)\n");
  for (int n = 2; n <= pitch_bench::largest_size; n *= 2) {
    report_lags(static_cast<std::int16_t>(n), pitch_bench::sample_rate);
  }
  report_lags(shift_bench::analysis_size, shift_bench::sample_rate);
  report("\n");

  shift_bench_pass();
  shifter_suppression();
  std::fclose(summary);
  return 0;
}
