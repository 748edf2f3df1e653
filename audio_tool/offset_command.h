// `pitchshift offset`: the carrier offset of each sound file, one row a
// file, or with --track one row every N seconds; and `pitchshift retune`,
// which estimates the offset of a file and shifts it by its negative.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <pitchshift/offset_estimator.h>

#include "audio_tool/audio_io.h"
#include "audio_tool/batch_commands.h"

namespace audio_tool {

enum class offset_format { csv, json };

// Time constant of the memory behind the rows of --track, in seconds.
inline constexpr double offset_track_memory_s = pitchshift::default_offset_track_seconds;

struct offset_request {
  double range_hz = pitchshift::default_offset_range_hz;
  double track_every_s = 0.0;  // 0: one row a file
  offset_format format = offset_format::csv;
};

// The table for files.inputs, worked on by the batch pool (batch_commands.h):
// on standard output a header line and one row a file (csv), or an array of
// objects (json), in input order; with files.out_dir one table per file in
// that directory instead (NAME.csv or NAME.json). A file that cannot be
// read, whose rate lies outside 8000 .. 48000 Hz or that is shorter than
// one frame is named with its reason and has no row; the others are still
// read, and a summary line names the failures. A stream ('-') among the
// inputs and a --range the estimator refuses are usage errors (tool_error)
// before anything is printed. Returns the batch's status.
int run_offset(const offset_request& request, const batch_request& files);

struct retune_request {
  double range_hz = pitchshift::default_offset_range_hz;
  std::optional<double> hz;  // the shift by hand, instead of the estimate
  bool force = false;        // write OUT even when there is no estimate
};

// Estimates the offset of IN (all its channels mixed), shifts every channel
// by its negative with the recording shifter and writes OUT as `pitchshift
// shift` does (named_output: a regular file replaced whole, a device or
// FIFO written into as a stream). Says the estimate used on standard error.
// With no estimate it writes nothing and returns status_file_error, unless
// request.force: then it shifts by 0 Hz (the shifter's delay and band only).
int run_retune(const std::string& in_path, const std::string& out_path,
               const retune_request& request);

}  // namespace audio_tool
