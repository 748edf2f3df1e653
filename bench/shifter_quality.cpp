// The shifters on sines: 40 log-spaced frequencies from 20 Hz to 0.45 of the
// rate at 16, 44.1, 48 and 96 kHz, shifted by +-1, +-37 and +-500 Hz, each
// through the recording shifter, the bench chain (frequency_shifter) and,
// as the field's reference, liquid-dsp's Hilbert transformer (firhilbf,
// 253 taps) with a double-precision oscillator. For each: the wanted
// tone's gain, the other sideband's level and the largest other spur (see
// tone_measure.h). Cases whose shifted tone leaves 0 Hz .. half the rate
// are left out. The summary covers the recording shifter's band
// (recording_shifter::band_low_hz .. 0.45 of the rate) for all three; any
// of the grid's frequencies below it are summarised apart.
//
//   shifter_quality [CSV]   prints the summary; CSV also gets every case
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <liquid/liquid.h>

#include <pitchshift/frequency_shifter.h>
#include <pitchshift/recording_shifter.h>

#include "tone_measure.h"

namespace {

constexpr int frequencies = 40;
constexpr double rates[] = {16000, 44100, 48000, 96000};
constexpr double shifts[] = {1, -1, 37, -37, 500, -500};
constexpr unsigned liquid_semi_length = 63;  // 4 m + 1 = 253 taps

struct shifter_kind {
  const char* name;
  std::function<void(const std::vector<float>&, std::vector<float>&)> (*make)(double shift,
                                                                              double rate);
};

std::function<void(const std::vector<float>&, std::vector<float>&)> recording(double shift,
                                                                              double rate) {
  return [shift, rate](const std::vector<float>& in, std::vector<float>& out) {
    pitchshift::recording_shifter s{shift, rate};
    s.process(in, out);
  };
}

std::function<void(const std::vector<float>&, std::vector<float>&)> bench_chain(double shift,
                                                                                double rate) {
  return [shift, rate](const std::vector<float>& in, std::vector<float>& out) {
    pitchshift::frequency_shifter s{static_cast<float>(shift / rate)};
    s.process(in, out);
  };
}

// liquid's analytic signal times a phasor of the exact phase, in double.
std::function<void(const std::vector<float>&, std::vector<float>&)> liquid(double shift,
                                                                           double rate) {
  return [shift, rate](const std::vector<float>& in, std::vector<float>& out) {
    firhilbf q = firhilbf_create(liquid_semi_length, 100.0f);
    const double turns = shift / rate;
    for (std::size_t i = 0; i < in.size(); ++i) {
      std::complex<float> analytic;
      firhilbf_r2c_execute(q, in[i], &analytic);
      const double phase =
          2.0 * 3.14159265358979323846 * std::fmod(turns * static_cast<double>(i), 1.0);
      out[i] = static_cast<float>(static_cast<double>(analytic.real()) * std::cos(phase) -
                                  static_cast<double>(analytic.imag()) * std::sin(phase));
    }
    firhilbf_destroy(q);
  };
}

const shifter_kind kinds[] = {
    {"recording", recording}, {"bench_chain", bench_chain}, {"liquid_firhilbf", liquid}};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

}  // namespace

int main(int argc, char** argv) {
  std::FILE* csv = argc > 1 ? std::fopen(argv[1], "w") : nullptr;
  if (argc > 1 && csv == nullptr) {
    std::fprintf(stderr, "shifter_quality: cannot write %s\n", argv[1]);
    return 1;
  }
  if (csv != nullptr)
    std::fprintf(csv, "shifter,rate,shift_hz,frequency_hz,gain_db,other_db,spur_db\n");
  std::printf("%-16s %6s | %-29s | %-21s | %-14s | %5s\n", "shifter", "rate",
              "suppression dB min/median/max", "gain dB min .. max", "worst spur dB", "cases");
  for (const shifter_kind& kind : kinds) {
    for (const double rate : rates) {
      // About 5 s measured (bins of 0.24 Hz or finer, so tones 2 Hz apart
      // stay 8 bins apart), after a second of settling.
      std::size_t length = 1;
      while (static_cast<double>(length) < 4.0 * rate) length *= 2;
      const std::vector<double> w = tone_measure::kaiser(length);
      const auto settle = static_cast<std::size_t>(rate);
      std::vector<double> other, gain, spur, below;
      const double band_low = pitchshift::recording_shifter::band_low_hz(rate);
      for (const double shift : shifts) {
        for (int i = 0; i < frequencies; ++i) {
          const double f = 20.0 * std::pow(0.45 * rate / 20.0, i / (frequencies - 1.0));
          if (f + shift <= 0.0 || f + shift >= 0.5 * rate) continue;
          const tone_measure::tone_result r =
              tone_measure::measure(kind.make(shift, rate), rate, f, shift, settle, w);
          if (f < band_low * (1 - 1e-12)) {
            below.push_back(-r.other_db);
          } else {
            other.push_back(r.other_db);
            gain.push_back(r.gain_db);
            spur.push_back(r.spur_db);
          }
          if (csv != nullptr) {
            std::fprintf(csv, "%s,%.0f,%g,%.4f,%.5f,%.2f,%.2f\n", kind.name, rate, shift, f,
                         r.gain_db, r.other_db, r.spur_db);
          }
        }
      }
      std::printf("%-16s %6.0f | %7.1f %7.1f %7.1f       | %+8.4f .. %+8.4f | %14.1f | %5zu\n",
                  kind.name, rate, -*std::max_element(other.begin(), other.end()), -median(other),
                  -*std::min_element(other.begin(), other.end()),
                  *std::min_element(gain.begin(), gain.end()),
                  *std::max_element(gain.begin(), gain.end()),
                  *std::max_element(spur.begin(), spur.end()), other.size());
      if (!below.empty()) {
        std::printf("%-16s %6.0f | below the band: %zu cases, suppression %.1f .. %.1f dB\n",
                    kind.name, rate, below.size(), *std::min_element(below.begin(), below.end()),
                    *std::max_element(below.begin(), below.end()));
      }
      std::fflush(stdout);
    }
  }
  if (csv != nullptr) std::fclose(csv);
  return 0;
}
