// `pitchshift shift` and `pitchshift pitch` where IN or OUT is "-", a sound
// stream on standard input or output (sound_stream.h).
#pragma once

#include <cstdint>
#include <string>

#include "audio_tool/audio_io.h"
#include "audio_tool/pitch_command.h"
#include "audio_tool/shift_command.h"
#include "audio_tool/sound_stream.h"

namespace audio_tool {

// Shifts IN to OUT, either of which may be "-"; type ("wav", "au" or empty
// for the input's own) is the format of a stream on standard output, and
// is refused for a named OUT, which is written as the file command writes
// it (its extension chooses the type; force replaces a read-only one).
// strict makes an input that ends before its header's length an error.
// Returns the exit status; throws tool_error.
int run_shift_streams(const std::string& in_path, const std::string& out_path, float hz,
                      const std::string& type, bool strict, bool force, shift_chain chain);

// What the input did not hold, checked after its last read by every form
// of the commands (IN a file or a stream; stream is null for a file):
// - no frame read at all: a file error, "holds no audio samples";
// - a last frame cut short (its bytes dropped), and frames the header
//   promised but the input ended before: each a warning, or with strict a
//   file error. A stream of unknown length promises nothing.
// Returns the promised frames missing.
std::int64_t finish_input(const sound_file& in, const input_stream* stream, bool strict);

// Prints the pitch track of the stream on standard input as its rows
// complete, each row leaving as soon as it is written (line buffered).
int run_pitch_stream(const pitch_request& request, bool strict);

}  // namespace audio_tool
