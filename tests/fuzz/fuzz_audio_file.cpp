// Arbitrary bytes as the input file of both subcommands of the pitchshift
// program, through libsndfile's virtual I/O (no files): the checks every
// input passes, the pitch track, and the shift into a file in memory,
// which must read back with the input's rate, channels and frame count.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "audio_tool/audio_io.h"
#include "audio_tool/output_format.h"
#include "audio_tool/pitch_command.h"
#include "audio_tool/progress.h"
#include "audio_tool/shift_command.h"

namespace {

using namespace audio_tool;

// Bytes of audio a run may produce; a small input can claim a long signal
// (a FLAC frame of silence, say), and the run must stay within seconds.
constexpr sf_count_t largest_samples = 1 << 19;

// Divided, not multiplied: a stream whose header gives no length (a FLAC
// written to a pipe) reports 2^63 - 1 frames. check_input has made sure of
// at least one channel.
bool too_long(const SF_INFO& info) { return info.frames > largest_samples / info.channels; }

void track(memory_file& bytes) {
  sound_file in = sound_file::open_for_reading(bytes, "input");
  check_input(in);
  if (too_long(in.info())) return;
  const pitch_plan plan = plan_pitch(pitch_request{}, in.info());
  static std::FILE* discard = std::fopen("/dev/null", "w");
  progress_line quiet(false, "pitch", in.info().frames, in.info().samplerate);
  track_file(in, plan, table_format::json, discard, quiet, nullptr);
}

void shift(memory_file& bytes) {
  sound_file in = sound_file::open_for_reading(bytes, "input");
  check_input(in);
  const SF_INFO info = in.info();
  if (too_long(info)) return;
  // The format the program would write under a name without an extension.
  const SF_INFO format = choose_output_format(info, "input", "output").format;
  memory_file written;
  sound_file out = sound_file::create(written, format, "output");
  progress_line quiet(false, "shift", info.frames, info.samplerate);
  const shift_result result =
      shift_audio(in, out, plan_shift(37.0f, info.samplerate), quiet, nullptr);
  out.close();

  // What was written reads back as what was shifted: every frame of it, and
  // no more where samples are stored one by one. Codecs of whole blocks
  // (ADPCM, GSM) fill their last block with silence.
  sound_file back = sound_file::open_for_reading(written, "output");
  const bool exact_length = sample_bytes(format) != 0;
  const bool length_kept =
      exact_length ? back.info().frames == result.frames : back.info().frames >= result.frames;
  if (back.info().channels != info.channels || back.info().samplerate != info.samplerate ||
      !length_kept) {
    std::fprintf(
        stderr, "written file reads back as %d channels, %d Hz, %lld frames; wrote %d, %d, %lld\n",
        back.info().channels, back.info().samplerate, static_cast<long long>(back.info().frames),
        info.channels, info.samplerate, static_cast<long long>(result.frames));
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  memory_file bytes;
  bytes.bytes.assign(data, data + size);
  for (void (*run)(memory_file&) : {track, shift}) {
    try {
      run(bytes);
    } catch (const tool_error&) {
      // Refused with a message, as the program would end.
    }
  }
  return 0;
}
