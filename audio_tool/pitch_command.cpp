#include "audio_tool/pitch_command.h"

#include <cstdio>
#include <stdexcept>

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

void write_row(std::FILE* out, table_format format, const pitchshift::pitch_frame& f, bool first) {
  if (format == table_format::csv) {
    if (f.silent) {
      std::fprintf(out, "%.6f,,,0,1\n", f.time_s);
    } else {
      std::fprintf(out, "%.6f,%.4f,%.4f,%.6g,0\n", f.time_s, static_cast<double>(f.pitch_hz),
                   static_cast<double>(f.mistuning_hz), static_cast<double>(f.peak_power));
    }
    return;
  }
  if (format == table_format::json) std::fputs(first ? "\n" : ",\n", out);
  const char* const indent = format == table_format::json ? "  " : "";
  const char* const end = format == table_format::json ? "" : "\n";
  if (f.silent) {
    std::fprintf(
        out,
        "%s{\"time_s\": %.6f, \"pitch_hz\": null, \"mistuning_hz\": null, \"peak_power\": 0, "
        "\"silent\": true}%s",
        indent, f.time_s, end);
  } else {
    std::fprintf(out,
                 "%s{\"time_s\": %.6f, \"pitch_hz\": %.4f, \"mistuning_hz\": %.4f, \"peak_power\": "
                 "%.6g, \"silent\": false}%s",
                 indent, f.time_s, static_cast<double>(f.pitch_hz),
                 static_cast<double>(f.mistuning_hz), static_cast<double>(f.peak_power), end);
  }
}

}  // namespace

pitch_plan plan_pitch(const pitch_request& request, const SF_INFO& info) {
  const auto rate = static_cast<float>(info.samplerate);
  pitch_plan plan{request.size, request.hop, request.channel, {}};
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
  pitchshift::pitch_tracker tracker(static_cast<float>(info.samplerate), plan.size, plan.hop);
  const auto channels = static_cast<std::size_t>(info.channels);
  std::vector<float> frames(read_frames * channels);
  std::vector<float> signal(read_frames);
  std::size_t rows = 0;
  std::int64_t done = 0;

  if (format == table_format::csv) {
    std::fputs("time_s,pitch_hz,mistuning_hz,peak_power,silent\n", out);
  } else if (format == table_format::json) {
    std::fputs("[", out);
  }
  for (;;) {
    if (stop_requested != nullptr && stop_requested()) {
      throw tool_error{status_interrupted, "interrupted"};
    }
    const std::size_t count = in.read(frames);
    if (count == 0) break;
    for (std::size_t i = 0; i < count; ++i) {
      if (plan.channel > 0) {
        signal[i] = frames[i * channels + static_cast<std::size_t>(plan.channel - 1)];
      } else {
        // The mean of the channels, summed in extended precision.
        pitchshift::extended sum = 0;
        for (std::size_t c = 0; c < channels; ++c) sum += pitchshift::ext(frames[i * channels + c]);
        signal[i] = pitchshift::store(sum / static_cast<pitchshift::extended>(channels));
      }
    }
    tracker.push({signal.data(), count});
    for (const pitchshift::pitch_frame& f : tracker.take_frames()) {
      write_row(out, format, f, rows == 0);
      if (std::ferror(out) != 0) standard_output_failed();
      ++rows;
    }
    done += static_cast<std::int64_t>(count);
    progress.update(done);
  }
  progress.finish();
  if (stop_requested != nullptr && stop_requested())
    throw tool_error{status_interrupted, "interrupted"};
  if (format == table_format::json) std::fputs(rows == 0 ? "]\n" : "\n]\n", out);
  if (rows == 0) {
    throw tool_error{status_file_error, in.name() + ": ended before one whole block of " +
                                            std::to_string(plan.size) +
                                            " samples; nothing analysed"};
  }
  return rows;
}

}  // namespace audio_tool
