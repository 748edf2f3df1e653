// Calls the installed routines and checks two exact results: exit status 0
// only if the package links and computes what the project computes.
#include <bit>
#include <cstdint>
#include <cstdio>

#include <pitchshift/shift_histogram.h>
#include <pitchshift/transforms.h>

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

  std::printf("transform %s, histogram %s\n", transform_ok ? "ok" : "wrong",
              histogram_ok ? "ok" : "wrong");
  return transform_ok && histogram_ok ? 0 : 1;
}
