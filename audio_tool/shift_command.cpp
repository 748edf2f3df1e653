#include "audio_tool/shift_command.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include <pitchshift/band_filter.h>
#include <pitchshift/extended.h>
#include <pitchshift/frequency_shifter.h>
#include <pitchshift/recording_shifter.h>

namespace audio_tool {
namespace {

std::string format_hz(double hz) {
  char text[64];
  std::snprintf(text, sizeof text, "%.0f Hz", hz);
  return text;
}

}  // namespace

double shift_limit_hz(int sample_rate, shift_chain chain) {
  return chain == shift_chain::bench ? largest_shift_fraction * sample_rate : 0.5 * sample_rate;
}

shift_plan plan_shift(float hz, int sample_rate, shift_chain chain) {
  const double limit = shift_limit_hz(sample_rate, chain);
  if (chain == shift_chain::recording) {
    if (!(std::fabs(static_cast<double>(hz)) < limit)) {
      char text[200];
      std::snprintf(text, sizeof text,
                    "--hz %g is beyond what the recording shifter serves at %d Hz: shifts below "
                    "%g Hz in magnitude (half the sample rate)",
                    static_cast<double>(hz), sample_rate, limit);
      throw tool_error{status_usage, text};
    }
    shift_plan plan{};
    plan.chain = chain;
    plan.hz = hz;
    plan.cycles =
        pitchshift::store(pitchshift::ext(hz) / pitchshift::ext(static_cast<float>(sample_rate)));
    plan.clean_low_hz = pitchshift::recording_shifter::band_low_hz(sample_rate);
    plan.clean_high_hz = pitchshift::recording_shifter::band_high_hz(sample_rate);
    return plan;
  }
  if (!(std::fabs(static_cast<double>(hz)) <= limit)) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "--hz %g is beyond what the band filter bank serves at %d Hz: shifts of up to "
                  "+-%.0f Hz (0.16 of the sample rate)",
                  static_cast<double>(hz), sample_rate, limit);
    throw tool_error{status_usage, text};
  }
  shift_plan plan{};
  plan.chain = chain;
  plan.hz = hz;
  plan.cycles =
      pitchshift::store(pitchshift::ext(hz) / pitchshift::ext(static_cast<float>(sample_rate)));
  plan.record = pitchshift::record_for_shift(plan.cycles);
  const pitchshift::pass_band band =
      pitchshift::record_pass_bands[static_cast<std::size_t>(plan.record)];
  plan.clean_low_hz = std::fmax(band.low, clean_band_low_fraction) * sample_rate;
  plan.clean_high_hz = std::fmin(band.high, clean_band_high_fraction) * sample_rate;
  return plan;
}

std::string describe_plan(const shift_plan& plan, int sample_rate, int channels) {
  char text[400];
  if (plan.chain == shift_chain::recording) {
    std::snprintf(text, sizeof text,
                  "shifting %d channel%s at %d Hz by %+g Hz; band %g Hz .. %g Hz: there the "
                  "other sideband stays at least %.0f dB down and the level is kept; below it the "
                  "other sideband rises",
                  channels, channels == 1 ? "" : "s", sample_rate, static_cast<double>(plan.hz),
                  plan.clean_low_hz, plan.clean_high_hz,
                  pitchshift::recording_shifter::other_sideband_db);
    return text;
  }
  std::snprintf(text, sizeof text,
                "shifting %d channel%s at %d Hz by %+g Hz (%.6g cycles per sample); clean band "
                "for this file %s .. %s: there the band filter passes it (gain 0.83 .. 1.17) "
                "and the other sideband stays at least 37.7 dB down; outside it the other sideband "
                "rises",
                channels, channels == 1 ? "" : "s", sample_rate, static_cast<double>(plan.hz),
                static_cast<double>(plan.cycles), format_hz(plan.clean_low_hz).c_str(),
                format_hz(plan.clean_high_hz).c_str());
  return text;
}

std::vector<std::string> edge_notes(const shift_plan& plan, int sample_rate) {
  const auto format_hz = [](double hz) {
    char text[64];
    std::snprintf(text, sizeof text, "%g Hz", hz);
    return std::string(text);
  };
  std::vector<std::string> notes;
  const double hz = plan.hz;
  const double half = 0.5 * sample_rate;
  if (hz > 0.0) {
    notes.push_back("components above " + format_hz(half - hz) + " move past half the rate (" +
                    format_hz(half) + ") and alias: they come back below it, mirrored");
  } else if (hz < 0.0) {
    notes.push_back("components below " + format_hz(-hz) +
                    " move below 0 Hz and fold back: they come out mirrored, at " + format_hz(-hz) +
                    " less their frequency");
  }
  return notes;
}

shift_result shift_audio(sound_file& in, sound_file& out, const shift_plan& plan,
                         progress_line& progress, bool (*stop_requested)()) {
  const auto channels = static_cast<std::size_t>(in.info().channels);
  const bool clip = !float_samples(out.info());
  std::vector<pitchshift::frequency_shifter> shifters;
  std::vector<pitchshift::recording_shifter> recording;
  if (plan.chain == shift_chain::bench) {
    shifters.assign(channels, pitchshift::frequency_shifter(plan.cycles));
  } else {
    recording.assign(channels, pitchshift::recording_shifter(plan.hz, in.info().samplerate));
  }
  std::vector<float> frames(block_frames * channels);
  // One buffer per channel; the channels' shifters run side by side (their
  // phasor chains overlap), with the bits of each shifter alone.
  std::vector<std::vector<float>> channel(channels, std::vector<float>(block_frames));
  std::vector<const float*> channel_in(channels);
  std::vector<float*> channel_out(channels);
  for (std::size_t c = 0; c < channels; ++c) {
    channel_in[c] = channel[c].data();
    channel_out[c] = channel[c].data();
  }
  shift_result result;

  for (;;) {
    if (stop_requested != nullptr && stop_requested()) {
      throw tool_error{status_interrupted, "interrupted; " + out.name() + " is not written"};
    }
    const std::size_t count = in.read(frames);
    if (count == 0) break;
    for (std::size_t c = 0; c < channels; ++c) {
      for (std::size_t i = 0; i < count; ++i) channel[c][i] = frames[i * channels + c];
    }
    if (plan.chain == shift_chain::bench) {
      pitchshift::frequency_shifter::process_together(shifters, channel_in, channel_out, count);
    } else {
      for (std::size_t c = 0; c < channels; ++c) {
        recording[c].process({channel[c].data(), count}, {channel[c].data(), count});
      }
    }
    for (std::size_t c = 0; c < channels; ++c) {
      for (std::size_t i = 0; i < count; ++i) {
        float v = channel[c][i];
        if (clip) {
          if (v > 1.0f) {
            v = 1.0f;
            ++result.clipped;
          } else if (v < -1.0f) {
            v = -1.0f;
            ++result.clipped;
          } else if (!(v == v)) {  // NaN from a float input cannot be stored as an integer
            v = 0.0f;
            ++result.clipped;
          }
        } else if (!(std::fabs(v) <= 1.0f)) {
          ++result.beyond_full_scale;
        }
        frames[i * channels + c] = v;
      }
    }
    out.write({frames.data(), count * channels});
    result.frames += static_cast<std::int64_t>(count);
    progress.update(result.frames);
  }
  progress.finish();
  // An interrupt during the last read can end it early: the file would be
  // short, so it is not finished.
  if (stop_requested != nullptr && stop_requested()) {
    throw tool_error{status_interrupted, "interrupted; " + out.name() + " is not written"};
  }
  return result;
}

}  // namespace audio_tool
