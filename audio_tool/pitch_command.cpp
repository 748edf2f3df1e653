/*
 * Makes a sound file's pitch table in up to three steps. plan_pitch settles the settings from the
 * request and the file's rate and channels, file_program_level reads a regular file once for its
 * loudest level, and track_file reads the samples and writes rows as the tracker releases them.
 * The level is only returned, so the caller has to store it in plan.program_level before calling
 * track_file. Both reading passes reduce each frame with analysed_sample, so the level is measured
 * on the very signal that is tracked.
 */
#include "audio_tool/pitch_command.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <utility>

#include <pitchshift/contour_tracker.h>
#include <pitchshift/extended.h>
#include <pitchshift/pitch_tracker.h>
#include <pitchshift/transforms.h>

#include "audio_tool/notes.h"
#include "audio_tool/sound_stream.h"

namespace audio_tool {
namespace {

// Frames per read, whatever the channel count: a stereo file needs 8192 floats. It also sets how
// often a stop request is looked at, about every 93 ms of sound at 44100 Hz.
constexpr std::size_t read_frames = 4096;

// The sample the contour reads from one interleaved frame: channel (from
// 1) alone, or for 0 the mean of the channels, summed in extended
// precision.
float analysed_sample(const float* frame, std::size_t channels, int channel) {
  // Channel 2 reads frame[1]. The number is not checked here; plan_pitch has refused one the file
  // does not have.
  if (channel > 0) return frame[static_cast<std::size_t>(channel - 1)];
  if (channels == 1) return frame[0];  // the mean of one channel is its sample
  pitchshift::extended sum = 0;
  for (std::size_t c = 0; c < channels; ++c) sum += pitchshift::ext(frame[c]);
  // A NaN or infinity in one channel carries into the mean, so the mixed sample is not finite
  // either.
  return pitchshift::store(sum / static_cast<pitchshift::extended>(channels));
}

// The format may hold at most two conversions, both for doubles; integers such as a block size are
// converted on the way in and printed with %.0f. Text beyond 199 characters is cut.
std::string text_of(const char* format, double a, double b = 0.0) {
  char text[200];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

// One row of the table, built in place: printf's fixed and general forms
// through std::to_chars, which gives exactly their digits, at a fraction of
// their cost (the table has a row every 10 ms of sound).
class row_text {
 public:
  explicit row_text(table_format table) : table_(table) {}
  // Neither this nor number() checks the room left, so buffer_ must be large enough for the
  // longest row, keys included.
  void text(std::string_view s) {
    std::memcpy(end_, s.data(), s.size());
    end_ += s.size();
  }
  // v with `digits` decimals (%.Nf), or `digits` significant ones (%.Ng);
  // empty (csv) or null (json) when not finite.
  void number(double v, int digits, bool significant = false) {
    // to_chars would write nan or inf, which JSON does not allow.
    if (!std::isfinite(v)) {
      if (table_ != table_format::csv) text("null");
      return;
    }
    const auto form = significant ? std::chars_format::general : std::chars_format::fixed;
    // With 4 digits 440 becomes 440.0000; with 6 significant ones 0.000123456789 becomes
    // 0.000123457.
    end_ = std::to_chars(end_, std::end(buffer_), v, form, digits).ptr;
  }
  void write(std::FILE* out) const {
    std::fwrite(buffer_, 1, static_cast<std::size_t>(end_ - buffer_), out);
  }

 private:
  table_format table_;
  char buffer_[4096];  // ten fields, each at most 330 characters (a double at %.6f)
  // Points into this object's own buffer, so a row must not be copied: the copy would go on
  // writing into the first one. Nothing resets it, hence one object per row.
  char* end_ = buffer_;
};

// Absent values are turned into NaN once, at the top, and number() then writes them as each format
// needs. A silent block keeps its time and power but loses its pitch and mistuning. The order of
// the fields must stay that of pitch_csv_header.
void write_row(std::FILE* out, table_format format, const pitchshift::contour_frame& f,
               bool first) {
  const pitchshift::pitch_frame& b = f.exact;
  const double none = std::numeric_limits<double>::quiet_NaN();
  const bool estimate = f.has_exact && !b.silent;
  const double pitch = f.voiced ? f.pitch_hz : none;
  const double block_time = f.has_exact ? b.time_s : none;
  const double block_pitch = estimate ? b.pitch_hz : none;
  const double mistuning = estimate ? b.mistuning_hz : none;
  const double power = f.has_exact ? static_cast<double>(b.peak_power) : none;
  row_text row(format);
  if (format == table_format::csv) {
    row.number(f.time_s, 6);
    row.text(",");
    row.number(pitch, 4);
    row.text(f.voiced ? ",1," : ",0,");
    row.number(f.confidence, 4);
    row.text(",");
    row.number(block_time, 6);
    row.text(",");
    row.number(block_pitch, 4);
    row.text(",");
    row.number(mistuning, 4);
    row.text(",");
    row.number(power, 6, true);
    // Each string brings the commas on both sides, which keeps ten columns when no block goes with
    // the frame. An unvoiced frame at 0.03 s with confidence 0.2 and no block reads
    // 0.030000,,0,0.2000,,,,,,0.
    row.text(f.has_exact ? (b.silent ? ",1," : ",0,") : ",,");
    row.text(f.nonfinite ? "1\n" : "0\n");
    row.write(out);
    return;
  }
  const bool lines = format == table_format::jsonl;
  // The comma goes before a row, not after it, because the last row is not known when it is
  // written and JSON allows no comma after it.
  if (!lines) row.text(first ? "\n    " : ",\n    ");
  row.text("{\"time_s\": ");
  row.number(f.time_s, 6);
  row.text(", \"pitch_hz\": ");
  row.number(pitch, 4);
  row.text(f.voiced ? ", \"voiced\": true" : ", \"voiced\": false");
  row.text(", \"confidence\": ");
  row.number(f.confidence, 4);
  row.text(", \"block_time_s\": ");
  row.number(block_time, 6);
  row.text(", \"block_pitch_hz\": ");
  row.number(block_pitch, 4);
  row.text(", \"mistuning_hz\": ");
  row.number(mistuning, 4);
  row.text(", \"peak_power\": ");
  row.number(power, 6, true);
  row.text(", \"silent\": ");
  row.text(f.has_exact ? (b.silent ? "true" : "false") : "null");
  row.text(", \"nonfinite\": ");
  row.text(f.nonfinite ? "true}" : "false}");
  if (lines) row.text("\n");
  row.write(out);
}

// The option that sets a contour setting, as the start of a message.
std::string option_of(const std::string& setting) {
  static const std::pair<const char*, const char*> options[] = {
      {"min_hz", "--min-hz"},    {"max_hz", "--max-hz"},   {"hop_s", "--hop-ms"},
      {"frame_s", "--frame-ms"}, {"exact_size", "--size"}, {"exact_hop", "--hop"}};
  // A setting outside the table gives an empty string, and the message then starts with the reason
  // itself.
  for (const auto& [name, option] : options) {
    if (setting == name) return std::string(option) + ": ";
  }
  return {};
}

}  // namespace

pitch_plan plan_pitch(const pitch_request& request, const SF_INFO& info) {
  const auto rate = static_cast<float>(info.samplerate);
  pitch_plan plan{request.size, request.hop, request.channel, {}, {}};
  // 0 when no block size reaches 50 Hz at this rate; the largest block then stands in, and a note
  // says how low it reaches.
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
  // The band is empty when its lowest lag lies above its highest: the block is too short to search
  // at this rate.
  const pitchshift::lag_band lags = pitchshift::searched_lags(rate, plan.size);
  if (lags.lowest > lags.highest) {
    // The tracker's message names the smallest usable size.
    throw tool_error{status_usage,
                     "--size " + std::to_string(plan.size) + ": " +
                         pitchshift::pitch_tracker::refusal(rate, plan.size, plan.hop)};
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
  // Has to follow the choice of size, since the default is derived from it: a block of 2048 gives
  // a hop of 1024.
  if (plan.hop == 0) plan.hop = plan.size / 2;

  pitchshift::contour_settings& s = plan.contour;
  // A 0 means not given, and leaves the default of contour_settings in place. max_hz is set in
  // either case because its default depends on the rate: 1000 Hz at 44100, but 750 Hz at 3000.
  if (request.min_hz != 0.0) s.min_hz = request.min_hz;
  s.max_hz = request.max_hz != 0.0 ? request.max_hz : std::min(1000.0, rate / 4.0);
  if (request.hop_ms != 0.0) s.hop_s = request.hop_ms / 1000.0;
  if (request.frame_ms != 0.0) s.frame_s = request.frame_ms / 1000.0;
  s.exact_size = plan.size;
  s.exact_hop = plan.hop;
  // Comes last, when the settings hold the final size and hop, so that a refusal can be put in
  // terms of the option the user typed.
  if (const pitchshift::contour_refusal refused = pitchshift::contour_tracker::check(rate, s)) {
    throw tool_error{status_usage, option_of(refused.setting) + refused.reason};
  }
  return plan;
}

double file_program_level(const std::string& path, const pitch_plan& plan,
                          bool (*stop_requested)()) {
  // A pipe, a FIFO or a device can be read only once: it is tracked as a
  // stream is, by the running level alone.
  struct stat status {};
  // A path that stat cannot read also gives 0 instead of an error.
  if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return 0.0;
  // Opened by path as a separate sound_file, so the one given to track_file keeps its reading
  // position.
  sound_file in = sound_file::open_for_reading(path);
  const auto channels = static_cast<std::size_t>(in.info().channels);
  auto meter = pitchshift::contour_tracker::level_meter(static_cast<float>(in.info().samplerate),
                                                        plan.contour);
  std::vector<float> frames(read_frames * channels);
  std::vector<float> signal(read_frames);
  while (const std::size_t count = in.read(frames)) {
    if (stop_requested != nullptr && stop_requested()) {
      throw tool_error{status_interrupted, "interrupted"};
    }
    for (std::size_t i = 0; i < count; ++i) {
      signal[i] = analysed_sample(&frames[i * channels], channels, plan.channel);
    }
    // Only the first count samples are new; after a short last read the rest of signal still holds
    // the block before.
    meter.push({signal.data(), count});
  }
  return meter.loudest_level();
}

std::size_t track_file(sound_file& in, const pitch_plan& plan, table_format format, std::FILE* out,
                       progress_line& progress, bool (*stop_requested)()) {
  const SF_INFO& info = in.info();
  // Tests the length the file declares, before anything is written. One that ends sooner than
  // declared is caught by the test for no rows at the end.
  if (info.frames < plan.size) {
    throw tool_error{status_file_error, in.name() + ": " + std::to_string(info.frames) +
                                            " samples per channel is shorter than one block of " +
                                            std::to_string(plan.size) +
                                            "; nothing to analyse (a smaller --size needs fewer)"};
  }
  pitchshift::contour_tracker tracker(static_cast<float>(info.samplerate), plan.contour);
  tracker.set_program_level(plan.program_level);
  const auto channels = static_cast<std::size_t>(info.channels);
  std::vector<float> frames(read_frames * channels);
  std::vector<float> signal(read_frames);
  std::vector<pitchshift::contour_frame> rows_out(256);
  std::size_t rows = 0;
  std::int64_t done = 0;
  // Both sums stay 0 unless several channels are mixed down, which keeps the cancellation alert
  // off when one channel was picked.
  double channel_energy = 0.0;  // mean over the channels of each one's energy
  double mix_energy = 0.0;

  if (format == table_format::csv) {
    std::fputs(pitch_csv_header, out);
  } else if (format == table_format::json) {
    // Frame and hop are the tracker's own lengths in samples turned back into seconds, so they
    // show what is used, not what was asked for.
    std::fprintf(out,
                 "{\"sample_rate\": %d, \"frame_s\": %.6f, \"hop_s\": %.6f, \"min_hz\": %g, "
                 "\"max_hz\": %g, \"block_size\": %d, \"block_hop\": %d,\n  \"frames\": [",
                 info.samplerate, tracker.frame_length() / static_cast<double>(info.samplerate),
                 tracker.hop() / static_cast<double>(info.samplerate), tracker.min_hz(),
                 tracker.max_hz(), plan.size, plan.hop);
  }
  const auto write_waiting = [&] {
    // One take gives at most 256 rows, so it is repeated until nothing is waiting.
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
      signal[i] = analysed_sample(&frames[i * channels], channels, plan.channel);
      if (plan.channel == 0 && channels > 1) {
        for (std::size_t c = 0; c < channels; ++c) {
          const double v = frames[i * channels + c];
          // One NaN would stick in the sum and make the later comparison false. Stereo samples 0.5
          // and -0.5 add 0.25 here and nothing to the mix.
          if (std::isfinite(v)) channel_energy += v * v / static_cast<double>(channels);
        }
        const double m = signal[i];
        if (std::isfinite(m)) mix_energy += m * m;
      }
    }
    tracker.push({signal.data(), count});
    write_waiting();
    done += static_cast<std::int64_t>(count);
    progress.update(done);
  }
  tracker.finish();
  // finish() can release further frames, so the rows are drained once more before the table is
  // closed.
  write_waiting();
  progress.finish();
  // Thrown before the closing brackets are written, so an interrupted json table stays open.
  if (stop_requested != nullptr && stop_requested())
    throw tool_error{status_interrupted, "interrupted"};
  if (format == table_format::json) std::fputs(rows == 0 ? "]}\n" : "\n  ]}\n", out);
  if (tracker.nonfinite_samples() > 0) {
    alert(std::to_string(tracker.nonfinite_samples()) +
          " samples are NaN or infinite; the contour reads them as 0 and marks the frames "
          "holding them (nonfinite)");
  }
  // The limit of 1e-3 is 30 dB. Unrelated stereo channels lose only about 3 dB in the mean, while
  // a ratio of 1e-4 is reported as 40 dB. A mix of exactly 0 has no logarithm and is given as 300.
  if (channels > 1 && channel_energy > 0.0 && mix_energy < 1e-3 * channel_energy) {
    alert(
        text_of("the channels cancel in the mixdown (the mix is %.0f dB below them); "
                "--channel picks one",
                mix_energy > 0.0 ? -10.0 * std::log10(mix_energy / channel_energy) : 300.0));
  }
  // The header or the empty array is already out by now; the error tells the caller that it holds
  // no rows.
  if (rows == 0) {
    throw tool_error{status_file_error, in.name() + ": ended before one whole frame of " +
                                            std::to_string(tracker.frame_length()) +
                                            " samples; nothing analysed"};
  }
  return rows;
}

}  // namespace audio_tool
