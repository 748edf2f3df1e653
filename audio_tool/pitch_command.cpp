#include "audio_tool/pitch_command.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include <pitchshift/contour_tracker.h>
#include <pitchshift/extended.h>
#include <pitchshift/pitch_tracker.h>
#include <pitchshift/transforms.h>

#include "audio_tool/sound_stream.h"

namespace audio_tool {
namespace {

constexpr std::size_t read_frames = 4096;

std::string text_of(const char* format, double a, double b = 0.0) {
  char text[200];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

// A number for the table; empty (csv) or null (json) when not finite.
std::string number(const char* format, double v, table_format table) {
  if (!std::isfinite(v)) return table == table_format::csv ? "" : "null";
  char text[64];
  std::snprintf(text, sizeof text, format, v);
  return text;
}

void write_row(std::FILE* out, table_format format, const pitchshift::contour_frame& f,
               bool first) {
  const pitchshift::pitch_frame& b = f.exact;
  const double none = std::numeric_limits<double>::quiet_NaN();
  const bool estimate = f.has_exact && !b.silent;
  const std::string time = number("%.6f", f.time_s, format);
  const std::string pitch = number("%.4f", f.voiced ? f.pitch_hz : none, format);
  const std::string confidence = number("%.4f", f.confidence, format);
  const std::string block_time = number("%.6f", f.has_exact ? b.time_s : none, format);
  const std::string block_pitch = number("%.4f", estimate ? b.pitch_hz : none, format);
  const std::string mistuning = number("%.4f", estimate ? b.mistuning_hz : none, format);
  const std::string power =
      number("%.6g", f.has_exact ? static_cast<double>(b.peak_power) : none, format);
  if (format == table_format::csv) {
    std::fprintf(out, "%s,%s,%d,%s,%s,%s,%s,%s,%s,%d\n", time.c_str(), pitch.c_str(),
                 f.voiced ? 1 : 0, confidence.c_str(), block_time.c_str(), block_pitch.c_str(),
                 mistuning.c_str(), power.c_str(), f.has_exact ? (b.silent ? "1" : "0") : "",
                 f.nonfinite ? 1 : 0);
    return;
  }
  const bool lines = format == table_format::jsonl;
  if (!lines) std::fputs(first ? "\n" : ",\n", out);
  std::fprintf(out,
               "%s{\"time_s\": %s, \"pitch_hz\": %s, \"voiced\": %s, \"confidence\": %s, "
               "\"block_time_s\": %s, \"block_pitch_hz\": %s, \"mistuning_hz\": %s, "
               "\"peak_power\": %s, \"silent\": %s, \"nonfinite\": %s}%s",
               lines ? "" : "    ", time.c_str(), pitch.c_str(), f.voiced ? "true" : "false",
               confidence.c_str(), block_time.c_str(), block_pitch.c_str(), mistuning.c_str(),
               power.c_str(), f.has_exact ? (b.silent ? "true" : "false") : "null",
               f.nonfinite ? "true" : "false", lines ? "\n" : "");
}

}  // namespace

pitch_plan plan_pitch(const pitch_request& request, const SF_INFO& info) {
  const auto rate = static_cast<float>(info.samplerate);
  pitch_plan plan{request.size, request.hop, request.channel, {}, {}};
  const int standard = pitchshift::default_pitch_block_size(rate);
  if (plan.size == 0) {
    plan.size = standard != 0 ? standard : pitchshift::largest_pitch_block;
  } else if (!pitchshift::is_transform_size(plan.size) ||
             plan.size < pitchshift::smallest_pitch_block) {
    throw tool_error{status_usage, "--size " + std::to_string(plan.size) +
                                       ": the block size must be a power of two from 16 to 16384"};
  } else if (plan.size > pitchshift::largest_pitch_block) {
    throw tool_error{status_usage, "--size " + std::to_string(plan.size) +
                                       ": the transforms go up to 16384 samples"};
  }
  const pitchshift::lag_band lags = pitchshift::searched_lags(rate, plan.size);
  if (lags.lowest > lags.highest) {
    // The tracker's message names the smallest usable size.
    try {
      pitchshift::pitch_tracker probe(rate, plan.size, plan.hop);
    } catch (const std::invalid_argument& e) {
      std::string reason = e.what();
      reason = reason.substr(reason.find(": ") + 2);
      throw tool_error{status_usage, "--size " + std::to_string(plan.size) + ": " + reason};
    }
  }
  if (standard == 0 || plan.size < standard) {
    plan.notes.push_back(
        text_of("a block of %.0f samples reaches down to %.2f Hz only at this rate", plan.size,
                pitchshift::lowest_trackable_pitch(rate, plan.size)) +
        (standard != 0 ? " (the default, " + std::to_string(standard) + ", reaches 50 Hz)"
                       : " (no block size up to 16384 reaches 50 Hz)"));
  }
  if (request.channel < 0 || request.channel > info.channels) {
    throw tool_error{status_usage, "--channel " + std::to_string(request.channel) +
                                       ": the file has " + std::to_string(info.channels) +
                                       " channel" + (info.channels == 1 ? "" : "s") +
                                       ", numbered from 1"};
  }
  if (plan.hop == 0) plan.hop = plan.size / 2;

  pitchshift::contour_settings& s = plan.contour;
  if (request.min_hz != 0.0) s.min_hz = request.min_hz;
  s.max_hz = request.max_hz != 0.0 ? request.max_hz : std::min(1000.0, rate / 4.0);
  if (request.hop_ms != 0.0) s.hop_s = request.hop_ms / 1000.0;
  if (request.frame_ms != 0.0) s.frame_s = request.frame_ms / 1000.0;
  s.exact_size = plan.size;
  s.exact_hop = plan.hop;
  try {
    const pitchshift::contour_tracker probe(rate, s);
  } catch (const std::invalid_argument& e) {
    std::string reason = e.what();
    reason = reason.substr(reason.find(": ") + 2);
    throw tool_error{status_usage, reason};
  }
  return plan;
}

std::size_t track_file(sound_file& in, const pitch_plan& plan, table_format format, std::FILE* out,
                       progress_line& progress, bool (*stop_requested)()) {
  const SF_INFO& info = in.info();
  if (info.frames < plan.size) {
    throw tool_error{status_file_error, in.name() + ": " + std::to_string(info.frames) +
                                            " samples per channel is shorter than one block of " +
                                            std::to_string(plan.size) +
                                            "; nothing to analyse (a smaller --size needs fewer)"};
  }
  pitchshift::contour_tracker tracker(static_cast<float>(info.samplerate), plan.contour);
  const auto channels = static_cast<std::size_t>(info.channels);
  std::vector<float> frames(read_frames * channels);
  std::vector<float> signal(read_frames);
  std::vector<pitchshift::contour_frame> rows_out(256);
  std::size_t rows = 0;
  std::int64_t done = 0;
  double channel_energy = 0.0;  // mean over the channels of each one's energy
  double mix_energy = 0.0;

  if (format == table_format::csv) {
    std::fputs(
        "time_s,pitch_hz,voiced,confidence,block_time_s,block_pitch_hz,mistuning_hz,peak_power,"
        "silent,nonfinite\n",
        out);
  } else if (format == table_format::json) {
    std::fprintf(out,
                 "{\"sample_rate\": %d, \"frame_s\": %.6f, \"hop_s\": %.6f, \"min_hz\": %g, "
                 "\"max_hz\": %g, \"block_size\": %d, \"block_hop\": %d,\n  \"frames\": [",
                 info.samplerate, tracker.frame_length() / static_cast<double>(info.samplerate),
                 tracker.hop() / static_cast<double>(info.samplerate), tracker.min_hz(),
                 tracker.max_hz(), plan.size, plan.hop);
  }
  const auto write_waiting = [&] {
    while (const std::size_t got = tracker.take(rows_out)) {
      for (std::size_t i = 0; i < got; ++i) {
        write_row(out, format, rows_out[i], rows == 0);
        if (std::ferror(out) != 0) standard_output_failed();
        ++rows;
      }
    }
  };
  for (;;) {
    if (stop_requested != nullptr && stop_requested()) {
      throw tool_error{status_interrupted, "interrupted"};
    }
    const std::size_t count = in.read(frames);
    if (count == 0) break;
    for (std::size_t i = 0; i < count; ++i) {
      if (plan.channel > 0) {
        signal[i] = frames[i * channels + static_cast<std::size_t>(plan.channel - 1)];
      } else if (channels == 1) {
        signal[i] = frames[i];  // the mean of one channel is its sample
      } else {
        // The mean of the channels, summed in extended precision.
        pitchshift::extended sum = 0;
        for (std::size_t c = 0; c < channels; ++c) sum += pitchshift::ext(frames[i * channels + c]);
        signal[i] = pitchshift::store(sum / static_cast<pitchshift::extended>(channels));
        if (channels > 1) {
          for (std::size_t c = 0; c < channels; ++c) {
            const double v = frames[i * channels + c];
            if (std::isfinite(v)) channel_energy += v * v / static_cast<double>(channels);
          }
          const double m = signal[i];
          if (std::isfinite(m)) mix_energy += m * m;
        }
      }
    }
    tracker.push({signal.data(), count});
    write_waiting();
    done += static_cast<std::int64_t>(count);
    progress.update(done);
  }
  tracker.finish();
  write_waiting();
  progress.finish();
  if (stop_requested != nullptr && stop_requested())
    throw tool_error{status_interrupted, "interrupted"};
  if (format == table_format::json) std::fputs(rows == 0 ? "]}\n" : "\n  ]}\n", out);
  if (tracker.nonfinite_samples() > 0) {
    std::fprintf(stderr,
                 "pitchshift: %lld samples are NaN or infinite; the contour reads them as 0 and "
                 "marks the frames holding them (nonfinite)\n",
                 static_cast<long long>(tracker.nonfinite_samples()));
  }
  if (channels > 1 && channel_energy > 0.0 && mix_energy < 1e-3 * channel_energy) {
    std::fprintf(stderr,
                 "pitchshift: the channels cancel in the mixdown (the mix is %.0f dB below them); "
                 "--channel picks one\n",
                 mix_energy > 0.0 ? -10.0 * std::log10(mix_energy / channel_energy) : 300.0);
  }
  if (rows == 0) {
    throw tool_error{status_file_error, in.name() + ": ended before one whole frame of " +
                                            std::to_string(tracker.frame_length()) +
                                            " samples; nothing analysed"};
  }
  return rows;
}

}  // namespace audio_tool
