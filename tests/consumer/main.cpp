// Calls the installed routines and checks exact results: exit status 0 only
// if the package links and computes what the project computes.
#include <pitchshift/pitchshift.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <vector>

int main() {
  float re[4] = {1, 2, 3, 4};
  float im[4] = {0, 0, 0, 0};
  pitchshift::fft(4, re, im);
  // The float pi makes this bin miss -2 by one unit in the last place.
  const bool transform_ok = std::bit_cast<std::uint32_t>(re[2]) == 0xC0000001u;

  float hist[1600] = {};
  hist[805] = 3.0f;
  std::int16_t width = -1;
  float centre = 0.0f;
  pitchshift::hist_peak(1600, hist, 2.4f, &width, &centre);
  const bool histogram_ok = width == 0 && centre == 805.0f;

  // A zero shift is the band-filtered input delayed by 15 samples.
  std::vector<float> x(100, 0.0f), y(100), band(100);
  x[0] = 1.0f;
  pitchshift::frequency_shifter shifter{0.0f};
  shifter.process(x, y);
  pitchshift::band_limiter filter{0.0f};
  filter.process(x, band);
  const bool shifter_ok = y[15] == band[0] && y[25] == band[10] && y[25] != 0.0f;

  std::printf("transform %s, histogram %s, shifter %s\n", transform_ok ? "ok" : "wrong",
              histogram_ok ? "ok" : "wrong", shifter_ok ? "ok" : "wrong");
  return transform_ok && histogram_ok && shifter_ok ? 0 : 1;
}
