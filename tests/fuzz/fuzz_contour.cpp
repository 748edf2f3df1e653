// The contour tracker with arbitrary samples, settings and splits.
//
// Input layout: a byte choosing the sample rate, two bytes for the pitch
// range, one for the hop, one choosing raw settings instead (then three
// floats: min_hz, max_hz, hop_s, as bit patterns), four bytes seeding the
// split, then float samples (raw bit patterns, NaN and infinities included).
// Properties: settings are refused with std::invalid_argument or accepted;
// the same signal pushed whole and in arbitrary pieces gives the same
// frames, bit for bit; every frame is well formed; the non-finite samples
// are counted.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <span>
#include <stdexcept>
#include <vector>

#include <pitchshift/contour_tracker.h>

#include "fuzz_input.h"

namespace {

void require(bool property) {
  if (!property) __builtin_trap();
}

template <typename T>
bool same_bits(T a, T b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

bool same_frame(const pitchshift::contour_frame& a, const pitchshift::contour_frame& b) {
  return same_bits(a.time_s, b.time_s) && same_bits(a.pitch_hz, b.pitch_hz) &&
         same_bits(a.confidence, b.confidence) && a.voiced == b.voiced &&
         a.nonfinite == b.nonfinite && a.has_exact == b.has_exact &&
         same_bits(a.exact.time_s, b.exact.time_s) &&
         same_bits(a.exact.pitch_hz, b.exact.pitch_hz) &&
         same_bits(a.exact.mistuning_hz, b.exact.mistuning_hz) &&
         same_bits(a.exact.peak_power, b.exact.peak_power) && a.exact.silent == b.exact.silent;
}

// Pushes the signal in pieces (of sizes from the seed, 1 .. 4096) into a new
// tracker, taking the frames through a small span after each push.
std::vector<pitchshift::contour_frame> in_pieces(std::span<const float> signal, float rate,
                                                 const pitchshift::contour_settings& settings,
                                                 std::uint32_t seed) {
  pitchshift::contour_tracker tracker(rate, settings);
  std::vector<pitchshift::contour_frame> frames;
  pitchshift::contour_frame out[3];
  const auto take_all = [&] {
    while (const std::size_t got = tracker.take(out)) frames.insert(frames.end(), out, out + got);
  };
  while (!signal.empty()) {
    seed = seed * 1664525u + 1013904223u;
    const std::size_t piece = std::min<std::size_t>(signal.size(), 1 + (seed >> 20));
    tracker.push(signal.first(piece));
    signal = signal.subspan(piece);
    take_all();
  }
  tracker.finish();
  take_all();
  return frames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_input in{data, size};
  static constexpr float rates[] = {1000.0f, 8000.0f, 16000.0f, 22050.0f, 44100.0f, 96000.0f};
  const float rate = rates[in.take<std::uint8_t>() % std::size(rates)];
  const auto low = in.take<std::uint8_t>();
  const auto span = in.take<std::uint8_t>();
  const auto hop = in.take<std::uint8_t>();
  const auto raw = in.take<std::uint8_t>();
  pitchshift::contour_settings settings;
  if ((raw & 1) != 0) {
    settings.min_hz = in.take<float>();
    settings.max_hz = in.take<float>();
    settings.hop_s = in.take<float>();
  } else {
    settings.min_hz = 30.0 + 2.0 * low;
    settings.max_hz = std::min(settings.min_hz * (1.25 + span / 16.0), rate / 4.0);
    settings.hop_s = 0.001 * (1 + hop % 40);
  }
  settings.exact = (raw & 2) == 0;
  settings.max_push = 1 + (raw >> 2) * 64;
  const auto seed = in.take<std::uint32_t>();

  std::vector<float> signal;
  for (std::size_t at = std::min(in.at, size); at + sizeof(float) <= size; at += sizeof(float)) {
    float v;
    std::memcpy(&v, data + at, sizeof v);
    signal.push_back(v);
  }
  // Short inputs stretched to a few frames by repetition.
  const std::size_t given = signal.size();
  const std::size_t wanted = given == 0 ? 0 : std::max<std::size_t>(given, 12000);
  for (std::size_t i = given; i < wanted; ++i) signal.push_back(signal[i % given]);

  std::vector<pitchshift::contour_frame> whole;
  std::int64_t counted = 0;
  try {
    pitchshift::contour_tracker tracker(rate, settings);
    tracker.push(signal);
    tracker.finish();
    whole = tracker.take_frames();
    counted = tracker.nonfinite_samples();
    const double low_hz = tracker.min_hz() / 1.05, high_hz = tracker.max_hz() * 1.05;
    for (const pitchshift::contour_frame& f : whole) {
      require(std::isfinite(f.time_s) && f.time_s >= 0.0);
      require(f.confidence >= 0.0f && f.confidence <= 1.0f);
      if (f.voiced) {
        require(f.pitch_hz >= low_hz * 0.999 && f.pitch_hz <= high_hz * 1.001);
      } else {
        require(f.pitch_hz == 0.0f);
      }
    }
  } catch (const std::invalid_argument&) {
    return 0;
  }
  std::int64_t bad = 0;
  for (const float v : signal) bad += std::isfinite(v) ? 0 : 1;
  require(counted == bad);

  const std::vector<pitchshift::contour_frame> pieces = in_pieces(signal, rate, settings, seed);
  require(pieces.size() == whole.size());
  for (std::size_t i = 0; i < whole.size(); ++i) require(same_frame(whole[i], pieces[i]));
  return 0;
}
