// `pitchshift pitch`: the pitch contour of a sound file, one row per frame,
// with the exact block estimate nearest each frame beside it.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include <pitchshift/contour_tracker.h>

#include "audio_tool/audio_io.h"
#include "audio_tool/progress.h"

namespace audio_tool {

// jsonl: one JSON object per line, as rows complete.
enum class table_format { csv, json, jsonl };

// The CSV table's first line, with its line feed.
inline constexpr const char* pitch_csv_header =
    "time_s,pitch_hz,voiced,confidence,block_time_s,block_pitch_hz,mistuning_hz,peak_power,"
    "silent,nonfinite\n";

struct pitch_request {
  int size = 0;           // exact blocks; 0: the default for the file's rate
  int hop = 0;            // exact blocks; 0: half the size
  double min_hz = 0.0;    // contour range; 0: 50 Hz
  double max_hz = 0.0;    // 0: 1000 Hz, or a quarter of the rate if lower
  double hop_ms = 0.0;    // contour hop; 0: 10 ms
  double frame_ms = 0.0;  // contour frame; 0: 3 periods of min_hz
  int channel = 0;        // 1 .. channels; 0 mixes all channels down
  table_format format = table_format::csv;
};

struct pitch_plan {
  int size;
  int hop;
  int channel;  // 0: mixed down
  pitchshift::contour_settings contour;
  std::vector<std::string> notes;  // for standard error
  // The whole file's level (contour_tracker::set_program_level), measured
  // by file_program_level before tracking; 0 for a stream, read only once.
  double program_level = 0.0;
};

// Checks the request against the file: refuses (usage status) a size that
// is not a power of two, exceeds 16384 or searches no lag at this rate, and
// a channel the file does not have, and contour settings the tracker
// refuses (its reason in the message); notes a size below the default with
// the lowest pitch it reaches.
pitch_plan plan_pitch(const pitch_request& request, const SF_INFO& info);

// Reads the file at path once through, as track_file will, for the loudest
// frame peak the contour will meet (contour_tracker::level_meter), so that
// quiet hum before the loudest sound is judged against it; 0 (the
// streaming rule) for what is not a regular file, which can be read only
// once. Stops with a tool_error (interrupted status) when stop_requested
// returns true.
double file_program_level(const std::string& path, const pitch_plan& plan,
                          bool (*stop_requested)());

// Reads the whole file in blocks and writes the table to out: a header
// line (csv), an object with the settings and an array of rows (json) or
// one row object per line (jsonl), one row per contour frame. Notes on standard error samples that
// are not finite and a mixdown whose channels cancel. A failed write to out ends it
// (standard_output_failed, sound_stream.h). Returns the number of rows.
// Refuses (file status) a file shorter than one block or one frame. Stops with a tool_error
// (interrupted status) when stop_requested returns true between blocks.
std::size_t track_file(sound_file& in, const pitch_plan& plan, table_format format, std::FILE* out,
                       progress_line& progress, bool (*stop_requested)());

}  // namespace audio_tool
