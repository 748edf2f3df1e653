// The file commands over many inputs at once (batch.h): with --out-dir DIR
// one output per input in DIR, else (pitch) one combined table on standard
// output with the input's name in a first column `file`. A file that fails
// is reported with its name and reason and the others go on; a summary
// line names the failures, and the exit status is that of the first
// failure (1 for a file that cannot be read or written, 2 for settings that
// do not fit it), 130 when interrupted, else 0.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "audio_tool/pitch_command.h"

namespace audio_tool {

struct batch_request {
  std::vector<std::string> inputs;
  std::string out_dir;  // empty: one combined table on standard output
  unsigned jobs = 0;    // 0: the cores available
  bool progress = false;
};

// One file's table: writes it to out and returns the seconds of audio read;
// throws tool_error.
using track_one = std::function<double(const std::string& path, std::FILE* out)>;

// One file shifted to out_path; returns the seconds of audio read; throws
// tool_error.
using shift_one = std::function<double(const std::string& in_path, const std::string& out_path)>;

// A CSV field: quoted when it holds a separator, a quote or a line break.
std::string csv_field(const std::string& text);

// A JSON string (bytes at and above 0x80 pass as they are).
std::string json_string(const std::string& text);

// The output name in dir for an input: its base name, with the extension
// replaced by `extension` (".csv", ...) unless that is empty.
std::string output_in_directory(const std::string& dir, const std::string& input,
                                const std::string& extension);

// Refuses (usage status) an --out-dir that is not a directory (a missing
// one is made), a stream "-" among the inputs, and two inputs that would
// write the same output.
void check_batch(const batch_request& request, const std::string& extension);

// A table command over many files: how each file's own table (what
// --out-dir stores, NAME + extension) becomes its piece of the combined
// table on standard output. CSV: the header, then the pieces in input
// order. JSON (json set): the pieces are the elements of one array, joined
// by ",\n"; an empty piece adds nothing.
struct table_batch {
  std::string label;      // the progress line's
  std::string extension;  // ".csv", ".json", ...
  std::string header;     // the combined CSV table's first line, with its line feed
  bool json = false;
  track_one track;
  std::function<std::string(const std::string& table, const std::string& input)> combine;
};

int run_table_batch(const batch_request& request, const table_batch& layout);

int run_pitch_batch(const batch_request& request, table_format format, const track_one& track);
int run_shift_batch(const batch_request& request, const shift_one& shift);

}  // namespace audio_tool
