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

// The output name in dir for an input: its base name, with the extension
// replaced by `extension` (".csv", ...) unless that is empty.
std::string output_in_directory(const std::string& dir, const std::string& input,
                                const std::string& extension);

// Refuses (usage status) an --out-dir that is not a directory (a missing
// one is made), a stream "-" among the inputs, and two inputs that would
// write the same output.
void check_batch(const batch_request& request, const std::string& extension);

int run_pitch_batch(const batch_request& request, table_format format, const track_one& track);
int run_shift_batch(const batch_request& request, const shift_one& shift);

}  // namespace audio_tool
