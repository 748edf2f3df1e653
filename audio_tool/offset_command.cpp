/*
 * Measures the carrier offset of sound files, either to print it as CSV or JSON rows or to undo it
 * in a shifted copy. Both commands open a file through the same checks and feed it, mixed to mono
 * in chunks, to an estimator; estimate_file is that shared loop. For tables, run_offset hands
 * run_table_batch two callbacks: one writes a file's own complete table, the other cuts such a
 * table down to its rows, so the text at the table's edges ties the two together. For a retune,
 * the negated estimate becomes the shift given to shift_file.
 */
#include "audio_tool/offset_command.h"

#include <cmath>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio_tool/batch_commands.h"
#include "audio_tool/interruption.h"
#include "audio_tool/notes.h"
#include "audio_tool/shift_command.h"
#include "audio_tool/sound_stream.h"

namespace audio_tool {
namespace {

// Also the amount of audio between two checks for an interrupt: about 0.17 s at 48000 Hz.
constexpr std::size_t chunk_frames = 8192;

std::string fixed(double value, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

// Refuses a stream: the estimator reads files.
void refuse_stream(const std::string& path) {
  if (is_stream_path(path)) {
    throw tool_error{status_usage, "'-': offset and retune read files, not streams"};
  }
}

// Opens a file for the estimator: refuses rates it does not take.
sound_file open_for_offset(const std::string& path) {
  refuse_stream(path);
  sound_file in = sound_file::open_for_reading(path);
  check_input(in);
  const int rate = in.info().samplerate;
  const auto hz = static_cast<float>(rate);  // rates are whole numbers far below 2^24
  // Both limits are themselves accepted.
  if (hz < pitchshift::lowest_offset_rate || hz > pitchshift::highest_offset_rate) {
    throw tool_error{status_file_error,
                     path + ": sample rate " + std::to_string(rate) +
                         " Hz; the offset estimator takes " +
                         std::to_string(static_cast<int>(pitchshift::lowest_offset_rate)) + " .. " +
                         std::to_string(static_cast<int>(pitchshift::highest_offset_rate)) + " Hz"};
  }
  return in;
}

// Refuses (usage status, naming --range) settings the estimator refuses,
// before anything is read or printed.
void check_range(double range_hz, double track_s) {
  try {
    // Built only so that its constructor checks the settings. No file is open yet, so the lowest
    // rate stands in for the real one; offset_table builds its estimator with the file's own rate
    // and catches a refusal there again.
    const pitchshift::offset_estimator probe({pitchshift::lowest_offset_rate, range_hz, track_s});
  } catch (const std::invalid_argument& e) {
    std::string reason = e.what();
    // Drops the text up to the first colon and space, so that the message carries the --range
    // prefix instead.
    reason = reason.substr(reason.find(": ") + 2);
    throw tool_error{status_usage, "--range: " + reason};
  }
}

// The CSV table's first line, with its line feed: with --track each row
// has its time.
const char* csv_header(bool tracking) {
  return tracking ? "file,time_s,offset_hz,confidence,voiced_s,pitch_hz,runner_up_hz,"
                    "runner_up_ratio,significance,nonfinite\n"
                  : "file,offset_hz,confidence,voiced_s,pitch_hz,runner_up_hz,"
                    "runner_up_ratio,significance,nonfinite\n";
}

// The callers fill this with braces as {time, estimate}, so the order of the fields matters.
struct row {
  double time_s;  // end of the evidence; the whole file for a file row
  pitchshift::offset_estimate estimate;
};

// A value that does not exist keeps its place in the row: an empty field in CSV, null in JSON. A
// pitch of 0 or less counts as no pitch, and the runner-up's ratio is given only when there is a
// runner-up. The CSV fields must stay in the order of csv_header. first matters to JSON alone.
void write_row(std::FILE* out, offset_format format, const std::string& path, const row& r,
               bool tracking, bool first) {
  const pitchshift::offset_estimate& e = r.estimate;
  if (format == offset_format::csv) {
    std::string line = csv_field(path);
    if (tracking) line += "," + fixed(r.time_s, 3);
    line += "," + (e.offset_hz ? fixed(*e.offset_hz, 2) : std::string());
    line += "," + fixed(e.confidence, 3) + "," + fixed(e.voiced_seconds, 3);
    line += "," + (e.pitch_hz > 0.0 ? fixed(e.pitch_hz, 1) : std::string());
    line += "," + (e.runner_up_hz ? fixed(*e.runner_up_hz, 0) : std::string());
    line += "," + (e.runner_up_hz ? fixed(e.runner_up_ratio, 3) : std::string());
    line += "," + fixed(e.significance, 2) + "," + std::to_string(e.nonfinite_samples) + "\n";
    std::fputs(line.c_str(), out);
    return;
  }
  // The separator goes before each object rather than after it, so no comma is left over at the
  // end. With the "[" already written, a table with rows starts with "[" and a line feed, which
  // offset_piece looks for.
  std::string object = first ? "\n  {" : ",\n  {";
  object += "\"file\": " + json_string(path);
  if (tracking) object += ", \"time_s\": " + fixed(r.time_s, 3);
  object += ", \"offset_hz\": " + (e.offset_hz ? fixed(*e.offset_hz, 2) : std::string("null"));
  object += ", \"confidence\": " + fixed(e.confidence, 3);
  object += ", \"voiced_s\": " + fixed(e.voiced_seconds, 3);
  object += ", \"pitch_hz\": " + (e.pitch_hz > 0.0 ? fixed(e.pitch_hz, 1) : std::string("null"));
  object +=
      ", \"runner_up_hz\": " + (e.runner_up_hz ? fixed(*e.runner_up_hz, 0) : std::string("null"));
  object += ", \"runner_up_ratio\": " +
            (e.runner_up_hz ? fixed(e.runner_up_ratio, 3) : std::string("null"));
  object += ", \"significance\": " + fixed(e.significance, 2);
  object += ", \"nonfinite\": " + std::to_string(e.nonfinite_samples) + "}";
  std::fputs(object.c_str(), out);
}

// Pushes the file, its channels mixed to their mean, into the estimator;
// calls each_row at every multiple of every_s seconds (when positive).
template <typename EachRow>
void estimate_file(sound_file& in, pitchshift::offset_estimator& estimator, double every_s,
                   EachRow each_row) {
  const int channels = in.info().channels;
  const double rate = in.info().samplerate;
  std::vector<float> frames(chunk_frames * static_cast<std::size_t>(channels));
  std::vector<float> mono(chunk_frames);
  // The interval in whole samples: 0.5 s at 44100 Hz gives 22050. It is at least 1, so that next
  // moves forward even for a tiny interval; 0 turns the rows off.
  const std::int64_t every =
      every_s > 0.0 ? std::max<std::int64_t>(1, std::llround(every_s * rate)) : 0;
  std::int64_t next = every;
  for (;;) {
    if (interrupt_requested()) throw tool_error{status_interrupted, "interrupted"};
    // count is in frames, not single values; frames holds the channels interleaved.
    const std::size_t count = in.read(frames);
    if (count == 0) break;
    for (std::size_t i = 0; i < count; ++i) {
      double sum = 0.0;
      for (int c = 0; c < channels; ++c) {
        sum += frames[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)];
      }
      // The mean keeps the mix within the range of the channels, but opposite channels cancel: 0.5
      // and -0.5 give 0.
      mono[i] = static_cast<float>(sum / channels);
    }
    std::size_t done = 0;
    while (done < count) {
      std::size_t take = count - done;
      if (every > 0) {
        // Ends the push exactly on the next row's sample, so that the estimate holds nothing later
        // than the row's time. With a row every 22050 samples, the third chunk of 8192 is split
        // after 22050 - 16384 = 5666, a row is made, and the other 2526 follow. The estimator must
        // come in fresh, since next counts from 0.
        take = std::min<std::size_t>(take,
                                     static_cast<std::size_t>(next - estimator.samples_pushed()));
      }
      estimator.push({mono.data() + done, take});
      done += take;
      if (every > 0 && estimator.samples_pushed() == next) {
        each_row(static_cast<double>(next) / rate);
        // Moving next on at once keeps it above samples_pushed, so the unsigned subtraction above
        // cannot wrap.
        next += every;
      }
    }
  }
}

// One file's own table into out: the CSV header and its rows, or a JSON
// array of its rows. Returns the seconds of audio read; throws tool_error.
double offset_table(const std::string& path, const offset_request& request, std::FILE* out) {
  const bool tracking = request.track_every_s > 0.0;
  sound_file in = open_for_offset(path);
  pitchshift::offset_settings settings;
  settings.sample_rate = static_cast<float>(in.info().samplerate);
  settings.range_hz = request.range_hz;
  settings.track_seconds = tracking ? offset_track_memory_s : 0.0;
  // Held in an optional so that construction can sit inside the try while the estimator outlives
  // it. Nothing has been written to out up to this point, so a file refused here or at opening
  // leaves no header.
  std::optional<pitchshift::offset_estimator> made;
  try {
    made.emplace(settings);
  } catch (const std::invalid_argument& e) {
    throw tool_error{status_usage, path + ": " + e.what()};
  }
  pitchshift::offset_estimator& estimator = *made;
  if (request.format == offset_format::csv) {
    std::fputs(csv_header(tracking), out);
  } else {
    std::fputs("[", out);
  }
  bool first = true;
  // Runs only when tracking, as an interval of 0 makes estimate_file call no rows; that is why
  // true is passed as it stands.
  estimate_file(in, estimator, request.track_every_s, [&](double time_s) {
    write_row(out, request.format, path, {time_s, estimator.current_estimate()}, true, first);
    first = false;
  });
  // The length is judged by the samples really pushed, so it is known only once the file has been
  // read.
  if (estimator.samples_pushed() < estimator.frame_size()) {
    throw tool_error{status_file_error, path + ": " + std::to_string(estimator.samples_pushed()) +
                                            " samples is shorter than one frame of " +
                                            std::to_string(estimator.frame_size()) +
                                            "; nothing to analyse"};
  }
  // Without tracking the single row comes from the whole file, and its time is the file's length.
  // With tracking, a file shorter than one interval gets no row at all.
  if (!tracking) {
    const double seconds =
        static_cast<double>(estimator.samples_pushed()) / static_cast<double>(settings.sample_rate);
    write_row(out, request.format, path, {seconds, estimator.final_estimate()}, false, first);
    first = false;
  }
  // With no rows this completes "[]" on one line; otherwise the closing bracket goes on a line of
  // its own. offset_piece depends on both forms.
  if (request.format == offset_format::json) std::fputs(first ? "]\n" : "\n]\n", out);
  // Asked for in tracking mode too, as the count covers the whole file. It goes through alert, so
  // that --quiet does not hide it.
  const std::int64_t bad = estimator.final_estimate().nonfinite_samples;
  if (bad > 0) {
    alert("warning: " + path + ": " + std::to_string(bad) +
          " samples are NaN or infinite; read as 0");
  }
  return static_cast<double>(estimator.samples_pushed()) /
         static_cast<double>(settings.sample_rate);
}

// A file's table as its piece of the combined one: the CSV rows without
// their header, or the JSON array's elements without its brackets.
std::string offset_piece(const std::string& table, offset_format format) {
  if (format == offset_format::csv) {
    // The header is everything up to the first line feed. A table without one has no rows to give.
    const std::size_t end = table.find('\n');
    return end == std::string::npos ? std::string() : table.substr(end + 1);
  }
  const std::string open = "[\n";
  const std::string close = "\n]\n";
  // An empty array, "[]" and a line feed, is 3 characters, less than the 2 + 3 of the brackets
  // with their line feeds, so it gives an empty piece. The objects keep the commas between them
  // but have none at either end, which leaves joining the pieces to the caller.
  if (table.size() < open.size() + close.size() || table.rfind(open, 0) != 0) return {};
  return table.substr(open.size(), table.size() - open.size() - close.size());
}

}  // namespace

// Sets up the batch: each input gets a table from offset_table, and offset_piece strips it when
// tables are combined. Usage errors are raised first, for all inputs, so that one '-' late in the
// list stops the command before any work.
int run_offset(const offset_request& request, const batch_request& files) {
  const bool tracking = request.track_every_s > 0.0;
  // The settings are checked before anything is printed.
  check_range(request.range_hz, tracking ? offset_track_memory_s : 0.0);
  for (const std::string& path : files.inputs) refuse_stream(path);
  table_batch layout;
  layout.label = "offset";
  layout.json = request.format == offset_format::json;
  layout.extension = layout.json ? ".json" : ".csv";
  // One header serves the combined CSV table, since the pieces come without theirs.
  if (!layout.json) {
    layout.header = csv_header(tracking);
  }
  // Both callbacks hold request by reference, so they must not be called after run_offset returns.
  layout.track = [&request](const std::string& path, std::FILE* out) {
    return offset_table(path, request, out);
  };
  layout.combine = [&request](const std::string& table, const std::string&) {
    return offset_piece(table, request.format);
  };
  return run_table_batch(files, layout);
}

// Reads the input twice: once to find the shift, then again in shift_file to apply it. An error in
// the first pass is thrown before the output is touched.
int run_retune(const std::string& in_path, const std::string& out_path,
               const retune_request& request) {
  check_range(request.range_hz, 0.0);
  double shift_hz = 0.0;
  {
    // Opened even when the shift is given by hand, so the estimator's limits on the rate apply
    // then as well. The block ends the probe before shift_file takes the same path.
    sound_file probe = open_for_offset(in_path);
    if (request.hz) {
      shift_hz = *request.hz;
      note("shifting by " + fixed(shift_hz, 2) + " Hz as given");
    } else {
      pitchshift::offset_settings settings;
      settings.sample_rate = static_cast<float>(probe.info().samplerate);
      settings.range_hz = request.range_hz;
      pitchshift::offset_estimator estimator(settings);
      // Interval 0: no rows are wanted, only the final estimate.
      estimate_file(probe, estimator, 0.0, [](double) {});
      const pitchshift::offset_estimate e = estimator.final_estimate();
      if (e.offset_hz) {
        // The shift cancels the offset: an estimate of 12.5 Hz gives -12.5 Hz.
        shift_hz = -*e.offset_hz;
        note("estimated offset " + fixed(*e.offset_hz, 2) + " Hz (confidence " +
             fixed(e.confidence, 3) + ", " + fixed(e.voiced_seconds, 2) +
             " s voiced); shifting by " + fixed(shift_hz, 2) + " Hz");
      } else if (request.force) {
        note("no offset estimate (" + fixed(e.voiced_seconds, 2) +
             " s voiced); --force: shifting by 0 Hz");
      } else {
        throw tool_error{status_file_error,
                         in_path + ": no offset estimate (" + fixed(e.voiced_seconds, 2) +
                             " s voiced, too little harmonic sound or an alias it cannot "
                             "resolve); nothing written (--hz sets the shift, --force writes "
                             "it unshifted)"};
      }
    }
  }
  shift_file_options options;
  options.band_notes = false;
  options.label = "retune";
  shift_file(in_path, out_path, static_cast<float>(shift_hz), options);
  return status_ok;
}

}  // namespace audio_tool
