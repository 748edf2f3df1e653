// pitchshift: the pitch estimator and the frequency shifter on sound files.
//   pitchshift pitch FILE [--min-hz F] [--max-hz F] [--hop-ms T] [--frame-ms T]
//                         [--size N] [--hop H] [--channel C] [--format csv|json]
//   pitchshift shift IN OUT --hz F
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <string>

#include "audio_tool/audio_io.h"
#include "audio_tool/interruption.h"
#include "audio_tool/option_values.h"
#include "audio_tool/output_file.h"
#include "audio_tool/pitch_command.h"
#include "audio_tool/progress.h"
#include "audio_tool/shift_command.h"

namespace {

using namespace audio_tool;

void note(const std::string& text) { std::fprintf(stderr, "pitchshift: %s\n", text.c_str()); }

// Breaks each paragraph of text into lines of at most width characters
// (CLI11 prints footers as they are).
std::string wrapped(const std::string& text, std::size_t width = 78) {
  std::string out;
  std::size_t line_start = 0;
  std::size_t word_start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != ' ' && text[i] != '\n') continue;
    const std::string word = text.substr(word_start, i - word_start);
    if (out.size() - line_start + (out.size() > line_start ? 1 : 0) + word.size() > width) {
      out += '\n';
      line_start = out.size();
    } else if (out.size() > line_start) {
      out += ' ';
    }
    out += word;
    if (i < text.size() && text[i] == '\n') {
      out += '\n';
      line_start = out.size();
    }
    word_start = i + 1;
  }
  return out;
}

const char* const pitch_description =
    "Tracks the pitch of FILE: one row per frame, every 10 ms by default, with the frame's "
    "centre time (s), its pitch (Hz, empty when unvoiced), whether it is voiced (1 or 0) and a "
    "confidence from 0 to 1 (the normalised autocorrelation at the chosen period). Frames last 3 "
    "periods of the lowest pitch searched (60 ms at 50 Hz); several candidates per frame and a "
    "path through them over time, in which octave jumps and voicing changes cost, give the "
    "contour. The range is 50 to 1000 Hz unless --min-hz and --max-hz say otherwise (at most a "
    "quarter of the sample rate).\n"
    "Beside each frame: the exact block estimate nearest its centre, from the spectral "
    "correlation and the pitch estimator on blocks weighted by a periodic Hann window of twice "
    "the usual height: the block's start time (s), pitch (Hz, searched from 250 Hz down to "
    "50 Hz), mistuning (Hz, the common offset of the partials from the harmonics, between "
    "-pitch/4 and 3 pitch/4), peak power, and whether the block is silent (no power at any "
    "searched lag; its pitch and mistuning are left empty). --size and --hop set those blocks: "
    "the default size is the smallest power of two whose lags reach 50 Hz (512 at 8000 Hz, 2048 "
    "at 44100 and 48000 Hz, 4096 at 96000 Hz), the hop half of it; a smaller size is accepted "
    "with a note on standard error naming the lowest pitch it reaches.\n"
    "The last column, nonfinite, marks frames holding NaN or infinite samples, which the contour "
    "reads as 0 (a note on standard error counts them). JSON gives an object with the sample "
    "rate, frame, hop and range and the rows in \"frames\", null for every missing or "
    "non-finite value.";

const char* const exit_statuses =
    "Exit status: 0 done, 1 a file that cannot be read or written, 2 a usage error (also an "
    "option that does not fit the file), 130 interrupted.";

const char* const shift_description =
    "Shifts every frequency component of IN by F Hz (single sideband), each channel through its "
    "own shifter, and writes OUT with the sample rate, channels and sample format of IN (WAV, "
    "FLAC, AIFF, Ogg and the other formats libsndfile both reads and writes). The output lags "
    "the input by 25 samples.\n"
    "The chain works in cycles per sample, so its limits scale with the rate. Shifts go up to "
    "0.16 of the sample rate (1280 Hz at 8000 Hz, 7056 Hz at 44100 Hz, 7680 Hz at 48000 Hz). The "
    "clean band, where the other sideband stays at least 37.7 dB (1.3 %) below the wanted one and "
    "the band filter passes the input, is 0.04 .. 0.46 of the rate for shifts of up to 0.04 of it: "
    "320 .. 3680 Hz at 8000 Hz, 1764 .. 20286 Hz at 44100 Hz, 1920 .. 22080 Hz at 48000 Hz; larger "
    "shifts narrow it. Below about 0.03 of the rate the other sideband rises: at 48000 Hz a "
    "1000 Hz tone comes out at about a quarter of its level with its other sideband only 20 dB "
    "down. A note on standard error gives the band for the file at hand.\n"
    "Output beyond full scale is clipped (not in float files) and the clipped samples are counted "
    "on standard error. OUT is written under a temporary name beside it and renamed when "
    "complete: an error or an interrupt leaves no partial OUT. IN is only read; OUT may not be IN.";

int run_pitch(const std::string& path, const pitch_request& request) {
  sound_file in = sound_file::open_for_reading(path);
  check_input(in);
  const pitch_plan plan = plan_pitch(request, in.info());
  for (const std::string& text : plan.notes) note(text);
  progress_line progress(progress_line::stderr_is_terminal(), "pitch", in.info().frames,
                         in.info().samplerate);
  track_file(in, plan, request.format, stdout, progress, interrupt_requested);
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    throw tool_error{status_file_error, "standard output: write failed"};
  }
  return status_ok;
}

int run_shift(const std::string& in_path, const std::string& out_path, float hz) {
  sound_file in = sound_file::open_for_reading(in_path);
  check_input(in);
  const SF_INFO& info = in.info();
  const shift_plan plan = plan_shift(hz, info.samplerate);
  SF_INFO format = info;
  format.frames = 0;
  if (!writable_format(format)) {
    throw tool_error{status_file_error, in_path +
                                            ": unsupported format for writing: libsndfile reads " +
                                            format_name(info) + " but cannot write it"};
  }
  output_file target(out_path, in_path);
  sound_file out = sound_file::create(target.descriptor(), format, out_path);
  note(describe_plan(plan, info.samplerate, info.channels));
  progress_line progress(progress_line::stderr_is_terminal(), "shift", info.frames,
                         info.samplerate);
  const shift_result result = shift_audio(in, out, plan, progress, interrupt_requested);
  out.close();
  target.commit();
  std::string summary = "wrote " + out_path + ": " + std::to_string(result.frames) + " frames, " +
                        std::to_string(result.clipped) + " samples clipped";
  if (result.beyond_full_scale > 0) {
    summary += ", " + std::to_string(result.beyond_full_scale) +
               " samples beyond full scale kept (the file holds floats)";
  }
  note(summary);
  return status_ok;
}

int run_program(int argc, char** argv) {
  CLI::App app{"Tracks the pitch of a sound file or shifts it in frequency.", "pitchshift"};
  app.require_subcommand(1, 1);
  app.footer("Run 'pitchshift pitch --help' or 'pitchshift shift --help' for each.");

  std::string file;
  std::string size_text;
  std::string hop_text;
  std::string channel_text;
  std::string format_text = "csv";
  std::string min_hz_text;
  std::string max_hz_text;
  std::string hop_ms_text;
  std::string frame_ms_text;
  CLI::App* pitch =
      app.add_subcommand("pitch", "Prints the pitch track of a sound file, one row per frame.");
  pitch->footer(wrapped(std::string(pitch_description) + "\n\n" + exit_statuses));
  pitch->add_option("FILE", file, "The sound file to analyse.")->required()->type_name("");
  pitch->add_option("--min-hz", min_hz_text, "Lowest pitch searched; default 50")->type_name("F");
  pitch->add_option("--max-hz", max_hz_text, "Highest pitch searched; default 1000")
      ->type_name("F");
  pitch->add_option("--hop-ms", hop_ms_text, "Milliseconds from one frame to the next; default 10")
      ->type_name("T");
  pitch
      ->add_option("--frame-ms", frame_ms_text,
                   "Frame length in milliseconds; default 3 periods of the lowest pitch")
      ->type_name("T");
  pitch->add_option("--size", size_text, "Exact blocks: samples, a power of two up to 16384")
      ->type_name("N");
  pitch->add_option("--hop", hop_text, "Exact blocks: samples from one to the next; default size/2")
      ->type_name("H");
  pitch->add_option("--channel", channel_text, "Channel C alone (from 1); default all mixed")
      ->type_name("C");
  pitch->add_option("--format", format_text, "Table format; default csv")->type_name("csv|json");

  std::string in_path;
  std::string out_path;
  std::string hz_text;
  CLI::App* shift = app.add_subcommand("shift", "Shifts every channel of a sound file by F Hz.");
  shift->footer(wrapped(std::string(shift_description) + "\n\n" + exit_statuses));
  shift->add_option("IN", in_path, "The sound file to shift; only read.")
      ->required()
      ->type_name("");
  shift->add_option("OUT", out_path, "The file to write, in the format of IN.")
      ->required()
      ->type_name("");
  shift->add_option("--hz", hz_text, "The shift in Hz; negative moves down.")
      ->type_name("F")
      ->required();

  // CLI11 would call an unknown word a missing subcommand.
  if (argc > 1 && argv[1][0] != '-' && std::string(argv[1]) != "pitch" &&
      std::string(argv[1]) != "shift") {
    std::fprintf(stderr,
                 "pitchshift: '%s' is not a subcommand: pitch or shift; see pitchshift --help\n",
                 argv[1]);
    return status_usage;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "pitchshift: %s; see pitchshift --help\n", e.what());
    return status_usage;
  }

  watch_for_interrupts();
  try {
    if (pitch->parsed()) {
      pitch_request request;
      if (!size_text.empty()) request.size = parse_count("--size", size_text, 1);
      if (!hop_text.empty()) request.hop = parse_count("--hop", hop_text, 1);
      if (!channel_text.empty()) request.channel = parse_count("--channel", channel_text, 1);
      if (!min_hz_text.empty()) request.min_hz = parse_positive("--min-hz", min_hz_text);
      if (!max_hz_text.empty()) request.max_hz = parse_positive("--max-hz", max_hz_text);
      if (!hop_ms_text.empty()) request.hop_ms = parse_positive("--hop-ms", hop_ms_text);
      if (!frame_ms_text.empty()) request.frame_ms = parse_positive("--frame-ms", frame_ms_text);
      request.format = parse_table_format(format_text);
      return run_pitch(file, request);
    }
    return run_shift(in_path, out_path, parse_hz("--hz", hz_text));
  } catch (const tool_error& e) {
    std::fflush(stdout);
    note(e.message);
    return e.status;
  } catch (const std::exception& e) {
    note(std::string("failed: ") + e.what());
    return status_file_error;
  }
}
}  // namespace

int main(int argc, char** argv) {
  try {
    return run_program(argc, argv);
  } catch (...) {
    // Only the setting up of the command line is left to throw here.
    std::fputs("pitchshift: failed to start\n", stderr);
    return audio_tool::status_file_error;
  }
}
