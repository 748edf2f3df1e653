#include "audio_tool/stream_commands.h"

#include <unistd.h>

#include <cstdio>
#include <optional>

#include "audio_tool/audio_io.h"
#include "audio_tool/interruption.h"
#include "audio_tool/notes.h"
#include "audio_tool/output_file.h"
#include "audio_tool/progress.h"
#include "audio_tool/shift_command.h"
#include "audio_tool/sound_stream.h"

namespace audio_tool {

std::int64_t finish_input(const sound_file& in, const input_stream* stream, bool strict) {
  if (stream != nullptr) stream->check_read();
  const auto fail_or_warn = [strict](const std::string& text) {
    if (strict) throw tool_error{status_file_error, text};
    alert("warning: " + text);
  };
  const std::string kind = stream != nullptr ? "stream" : "file";
  // Decoders that hand out no frame at all (a FLAC cut inside its first
  // frame) leave nothing to work on.
  if (in.frames_read() == 0)
    throw tool_error{status_file_error, in.name() + ": holds no audio samples"};
  const std::int64_t cut = stream != nullptr
                               ? static_cast<std::int64_t>(stream->partial_frame_bytes())
                               : in.partial_frame_bytes();
  if (cut > 0) {
    const std::int64_t whole = sample_bytes(in.info()) * std::int64_t{in.info().channels};
    fail_or_warn(in.name() + ": the " + kind + " ends in the middle of a frame (" +
                 std::to_string(cut) + " of its " + std::to_string(whole) +
                 " bytes, dropped); the " + std::to_string(in.frames_read()) +
                 " whole frames before it were read");
  }
  // A stream of unknown length promises nothing, nor does a length that is
  // a placeholder, in a file or a stream.
  if (stream != nullptr && !stream->length_known()) return 0;
  if (!header_promises_length(in.info())) return 0;
  const std::int64_t promised = in.promised_frames();
  if (promised == sound_file::unknown_length || in.frames_read() >= promised) return 0;
  fail_or_warn(in.name() + ": the input ended early: " + std::to_string(in.frames_read()) + " of " +
               std::to_string(promised) + " frames read (the " + kind +
               " is cut short or damaged)");
  return promised - in.frames_read();
}

int run_shift_streams(const std::string& in_path, const std::string& out_path, float hz,
                      const std::string& type, bool strict, bool force, shift_chain chain) {
  const bool stream_out = is_stream_path(out_path);
  // Before any input is read, as a terminal on standard input is refused.
  if (stream_out && isatty(STDOUT_FILENO) != 0) {
    throw tool_error{status_usage,
                     "standard output is a terminal: pipe '-' into a program that reads a WAV or "
                     "AU stream, or name a file"};
  }
  std::optional<input_stream> stream_in;
  std::optional<sound_file> file_in;
  if (is_stream_path(in_path)) {
    stream_in.emplace();
  } else {
    file_in.emplace(sound_file::open_for_reading(in_path));
  }
  sound_file& in = stream_in ? stream_in->file() : *file_in;
  check_input(in);
  const SF_INFO& info = in.info();
  const shift_plan plan = plan_shift(hz, info.samplerate, chain);
  // Every setting is checked, and a named OUT chosen and opened, before the
  // first note, as the file command does.
  const SF_INFO stream_out_format =
      stream_out ? stream_format(info, type.empty() ? 0 : parse_stream_type(type)) : SF_INFO{};
  std::optional<named_output> named;
  if (!stream_out) {
    named.emplace(in, in_path, out_path, type, force);
    named->file().copy_strings_from(in);
    if (!named->note().empty()) note(named->note());
  }
  note(describe_plan(plan, info.samplerate, info.channels));
  for (const std::string& text : edge_notes(plan, info.samplerate)) note(text);
  progress_line progress(!stream_in && progress_line::stderr_is_terminal(), "shift", info.frames,
                         info.samplerate);

  shift_result result;
  std::int64_t missing = 0;
  if (stream_out) {
    output_stream out(stream_out_format);
    out.file().copy_strings_from(in);
    try {
      result = shift_audio(in, out.file(), plan, progress, interrupt_requested);
    } catch (const tool_error& e) {
      out.fail_on_write_error();  // a closed pipe: quietly
      // What was sent stays sent: the stream ends where the work stopped.
      if (e.status == status_interrupted) {
        throw tool_error{status_interrupted, "interrupted; standard output ends early"};
      }
      throw;
    }
    // An input found to hold no samples, or short under --strict, leaves
    // nothing on standard output that is still held (the header).
    missing = finish_input(in, stream_in ? &*stream_in : nullptr, strict);
    out.finish();
  } else {
    named_output& out = *named;
    try {
      result = shift_audio(in, out.file(), plan, progress, interrupt_requested);
    } catch (const tool_error& e) {
      out.fail(e);
    }
    // An input that holds no samples, or is short under --strict, leaves
    // no output file.
    out.finish([&] { missing = finish_input(in, stream_in ? &*stream_in : nullptr, strict); });
  }
  note(describe_result(stream_out ? std::string("standard output") : out_path, result, missing,
                       "stream"));
  return status_ok;
}

int run_pitch_stream(const pitch_request& request, bool strict) {
  // Before anything is written: each row leaves at its line feed.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  input_stream in;
  check_input(in.file());
  const pitch_plan plan = plan_pitch(request, in.file().info());
  for (const std::string& text : plan.notes) note(text);
  progress_line progress(false, "pitch", 0, in.file().info().samplerate);
  track_file(in.file(), plan, request.format, stdout, progress, interrupt_requested);
  finish_input(in.file(), &in, strict);
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) standard_output_failed();
  return status_ok;
}

}  // namespace audio_tool
