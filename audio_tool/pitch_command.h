// `pitchshift pitch`: the pitch track of a sound file, one row per block.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "audio_tool/audio_io.h"
#include "audio_tool/progress.h"

namespace audio_tool {

// jsonl: one JSON object per line, as rows complete.
enum class table_format { csv, json, jsonl };

struct pitch_request {
  int size = 0;     // 0: the default for the file's rate
  int hop = 0;      // 0: half the size
  int channel = 0;  // 1 .. channels; 0 mixes all channels down
  table_format format = table_format::csv;
};

struct pitch_plan {
  int size;
  int hop;
  int channel;                     // 0: mixed down
  std::vector<std::string> notes;  // for standard error
};

// Checks the request against the file: refuses (usage status) a size that
// is not a power of two, exceeds 16384 or searches no lag at this rate, and
// a channel the file does not have; notes a size below the default with
// the lowest pitch it reaches.
pitch_plan plan_pitch(const pitch_request& request, const SF_INFO& info);

// Reads the whole file in blocks and writes the table to out: a header
// line (csv), an array of objects (json) or one object per line (jsonl),
// one row per analysed block. A failed write to out ends it
// (standard_output_failed, sound_stream.h).
// Returns the number of rows. Refuses (file status) a file shorter than
// one block. Stops with a tool_error (interrupted status) when
// stop_requested returns true between blocks.
std::size_t track_file(sound_file& in, const pitch_plan& plan, table_format format, std::FILE* out,
                       progress_line& progress, bool (*stop_requested)());

}  // namespace audio_tool
