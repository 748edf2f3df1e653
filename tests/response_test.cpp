// The responses the filters and the shifter promise, measured by running the
// routines: each filter record against its pass and stop bands, and the
// unwanted sideband of the shifter across the band.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include <pitchshift/band_filter.h>
#include <pitchshift/frequency_shifter.h>

#include "case_names.h"

namespace {

constexpr double two_pi = 2.0 * std::numbers::pi;

// The impulse response of the record that `shift` selects, read off the
// filter's output; it spans 21 samples.
std::array<double, pitchshift::band_taps> measured_impulse_response(float shift) {
  std::array<float, 40> in{};
  std::array<float, 40> out{};
  in[0] = 1.0f;
  pitchshift::band_filter(0, shift, static_cast<std::int16_t>(in.size()), in.data(), out.data());
  for (std::size_t i = pitchshift::band_taps; i < out.size(); ++i) EXPECT_EQ(out[i], 0.0f);
  std::array<double, pitchshift::band_taps> h{};
  for (int i = 0; i < pitchshift::band_taps; ++i) h[i] = out[i];
  return h;
}

// Zero-phase amplitude: the response with its 10-sample delay taken out.
double zero_phase_amplitude(const std::array<double, pitchshift::band_taps>& h, double f) {
  double a = 0.0;
  for (int m = 0; m < pitchshift::band_taps; ++m) {
    a += h[m] * std::cos(two_pi * f * (m - pitchshift::band_delay));
  }
  return a;
}

struct band {
  double low;
  double high;
};

struct record_response {
  float shift;  // a shift that selects the record
  std::vector<band> stop;
  double dc;  // sum of the taps, to four decimals
};

void PrintTo(const record_response& r, std::ostream* os) { *os << "record of shift " << r.shift; }

std::string record_response_name(const testing::TestParamInfo<record_response>& info) {
  return joined("Shift", number_name(info.param.shift));
}

class FilterRecordResponse : public testing::TestWithParam<record_response> {};

TEST_P(FilterRecordResponse, MeetsItsPassAndStopBands) {
  const record_response& r = GetParam();
  const auto h = measured_impulse_response(r.shift);
  constexpr int steps = 2000;
  for (const band& b : r.stop) {
    for (int s = 0; s <= steps; ++s) {
      const double f = b.low + (b.high - b.low) * s / steps;
      EXPECT_LE(std::fabs(zero_phase_amplitude(h, f)), 0.055) << "stop band at f = " << f;
    }
  }
  // The pass band the library states for the record the shift selects.
  const pitchshift::pass_band pass = pitchshift::record_pass_bands[static_cast<std::size_t>(
      pitchshift::record_for_shift(r.shift))];
  for (int s = 0; s <= steps; ++s) {
    const double f = pass.low + (pass.high - pass.low) * s / steps;
    const double a = zero_phase_amplitude(h, f);
    EXPECT_GE(a, pitchshift::pass_gain_low) << "pass band at f = " << f;
    EXPECT_LE(a, pitchshift::pass_gain_high) << "pass band at f = " << f;
  }
  EXPECT_NEAR(zero_phase_amplitude(h, 0.0), r.dc, 0.00005);
}

INSTANTIATE_TEST_SUITE_P(AllRecords, FilterRecordResponse,
                         testing::Values(record_response{-0.2f, {{0.0, 0.12}}, -0.0542},
                                         record_response{-0.1f, {{0.0, 0.08}}, 0.0530},
                                         record_response{-0.06f, {{0.0, 0.04}}, -0.0458},
                                         record_response{0.0f, {{0.0, 0.01}, {0.49, 0.5}}, -0.0254},
                                         record_response{0.06f, {{0.46, 0.5}}, 1.1498},
                                         record_response{0.1f, {{0.42, 0.5}}, 0.8402},
                                         record_response{0.2f, {{0.38, 0.5}}, 1.1625}),
                         record_response_name);

// Amplitudes of the components at two frequencies in y[first ..], by a
// least-squares fit of cosines and sines at both.
std::array<double, 2> component_amplitudes(const std::vector<float>& y, int first, double f1,
                                           double f2) {
  double m[4][5] = {};
  for (std::size_t n = first; n < y.size(); ++n) {
    const double basis[4] = {std::cos(two_pi * f1 * n), std::sin(two_pi * f1 * n),
                             std::cos(two_pi * f2 * n), std::sin(two_pi * f2 * n)};
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) m[r][c] += basis[r] * basis[c];
      m[r][4] += basis[r] * y[n];
    }
  }
  // Gaussian elimination; the system is well conditioned for distinct,
  // resolvable frequencies.
  for (int p = 0; p < 4; ++p) {
    for (int r = p + 1; r < 4; ++r) {
      const double k = m[r][p] / m[p][p];
      for (int c = p; c < 5; ++c) m[r][c] -= k * m[p][c];
    }
  }
  double x[4];
  for (int r = 3; r >= 0; --r) {
    double v = m[r][4];
    for (int c = r + 1; c < 4; ++c) v -= m[r][c] * x[c];
    x[r] = v / m[r][r];
  }
  return {std::hypot(x[0], x[1]), std::hypot(x[2], x[3])};
}

TEST(FrequencyShifterSideband, UnwantedSidebandAtMostOnePointThreePercent) {
  constexpr int length = 4000;
  constexpr int settled = 50;  // no trace of the cleared state from here on
  int measured = 0;
  double worst = 0.0;
  for (const float shift : {-0.1f, -0.05f, 0.01f, 0.05f, 0.1f}) {
    for (double f = pitchshift::clean_band_low; f <= pitchshift::clean_band_high + 1e-9;
         f += 0.01) {
      const double wanted_f = f + shift;
      const double unwanted_f = f - shift;
      // Both components must lie clear of 0 and 0.5 to be told apart.
      if (wanted_f < 0.01 || wanted_f > 0.49 || unwanted_f < 0.01 || unwanted_f > 0.49) continue;
      std::vector<float> x(length);
      for (int n = 0; n < length; ++n) x[n] = static_cast<float>(std::cos(two_pi * f * n));
      std::vector<float> y(length);
      pitchshift::shift_frequency(0, shift, length, x.data(), y.data());
      const auto [wanted, unwanted] = component_amplitudes(y, settled, wanted_f, unwanted_f);
      EXPECT_GT(wanted, 0.1) << "f = " << f << ", shift = " << shift;
      EXPECT_LE(unwanted, pitchshift::sideband_residue * wanted)
          << "f = " << f << ", shift = " << shift;
      worst = std::max(worst, unwanted / wanted);
      ++measured;
    }
  }
  EXPECT_GT(measured, 150);
  // The residue is real, not lost in the fit: it follows (1 - A) / (1 + A).
  EXPECT_GT(worst, 0.005);
}

}  // namespace
