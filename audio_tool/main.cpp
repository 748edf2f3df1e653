// pitchshift: the pitch estimator and the frequency shifter on sound files.
//   pitchshift pitch FILE [--min-hz F] [--max-hz F] [--hop-ms T] [--frame-ms T]
//                         [--size N] [--hop H] [--channel C] [--format csv|json|jsonl] [--strict]
//   pitchshift shift IN OUT --hz F [--bench-chain] [--force] [--strict] [--type wav|au]
//   pitchshift --version
// FILE, IN and OUT may be '-': a sound stream on standard input or output.
#include <CLI/CLI.hpp>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

#include "audio_tool/audio_io.h"
#include "audio_tool/interruption.h"
#include "audio_tool/option_values.h"
#include "audio_tool/output_file.h"
#include "audio_tool/output_format.h"
#include "audio_tool/pitch_command.h"
#include "audio_tool/progress.h"
#include "audio_tool/shift_command.h"
#include "audio_tool/sound_stream.h"
#include "audio_tool/stream_commands.h"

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
    "non-finite value. A file that ends before the length its header gives is tracked as far as "
    "it goes, with a warning (with --strict, an error after the rows)."
    "\n"
    "FILE '-' reads a WAV, AU or FLAC stream on standard input and prints each row as soon as it "
    "is "
    "complete; --format jsonl gives one JSON object per line.";

const char* const exit_statuses =
    "Exit status: 0 done, 1 a file that cannot be read or written, 2 a usage error (also an "
    "option that does not fit the file), 130 interrupted, 141 standard output closed by its "
    "reader.";

const char* const shift_description =
    "Shifts every frequency component of IN by F Hz (single sideband), each channel through its "
    "own shifter, and writes OUT with the sample rate and channels of IN (WAV, FLAC, AIFF, Ogg "
    "and the other formats libsndfile both reads and writes).\n"
    "OUT's extension chooses its type (.wav, .flac, .aiff or .aif, .ogg, .au, .caf, .w64 and "
    "libsndfile's other names), holding IN's sample format where the type can, else the nearest "
    "it offers (said on standard error); a name without such an extension gets IN's type, and "
    "an audio type libsndfile does not write (.mp3, .m4a, ...) is refused. Title, artist, "
    "comment and the other tags of IN are copied where the type holds them.\n"
    "The shifter for recordings does it by default, at every rate: its band runs from 20 Hz (or "
    "0.0005 of the rate, whichever is higher) to 0.45 of the rate (24 .. 21600 Hz at 48000 Hz, "
    "22.05 .. 19845 Hz at 44100 Hz, 20 .. 3600 Hz at 8000 Hz); there the other sideband stays at "
    "least 100 dB down and the level is kept, over any length of file. Shifts go up to just below "
    "half the rate. Its delay depends on the frequency (an allpass pair): about 34 samples at "
    "0.02 of the rate, 300 at 0.002, more lower down.\n"
    "--bench-chain uses the bench programs' chain instead (band filter, 31-tap Hilbert "
    "transformer, phasor; the same bits as they give), which lags by 25 samples and works in "
    "cycles per sample, so its limits scale with the rate. Shifts go up to 0.16 of the sample "
    "rate (1280 Hz at 8000 Hz, 7056 Hz at 44100 Hz, 7680 Hz at 48000 Hz). Its clean band, where "
    "the other sideband stays at least 37.7 dB (1.3 %) below the wanted one and the band filter "
    "passes the input, is 0.04 .. 0.46 of the rate for shifts of up to 0.04 of it: 320 .. 3680 Hz "
    "at 8000 Hz, 1764 .. 20286 Hz at 44100 Hz, 1920 .. 22080 Hz at 48000 Hz; larger shifts narrow "
    "it. Below about 0.03 of the rate the other sideband rises: at 48000 Hz a 1000 Hz tone comes "
    "out at about a quarter of its level with its other sideband only 20 dB down.\n"
    "Either way a note on standard error gives the band for the file at hand. The shift itself "
    "has limits no shifter removes: a component moved below 0 Hz folds back (f shifted by -F "
    "comes out at F - f when F > f), one moved above half the rate aliases (it comes out at the "
    "rate less its frequency); a note on standard error says which part of the file's band a "
    "shift takes past either edge.\n"
    "Output beyond full scale is clipped (not in float files) and the clipped samples are counted "
    "on standard error. OUT is written under a temporary name beside it and renamed when "
    "complete: an error, an interrupt or the file-size limit leaves no partial OUT. A replaced "
    "OUT keeps its permissions; a read-only OUT is replaced only with --force; a symbolic link "
    "is written through to its target. IN is only read; OUT may not be IN.\n"
    "An input that ends before the length its header gives (a file cut short) is shifted as far "
    "as it goes, with a warning and the count in the summary; with --strict it is an error and "
    "OUT is not written."
    "\n"
    "IN '-' is a WAV, AU or FLAC stream on standard input, OUT '-' a WAV or AU stream on "
    "standard output, as in 'sox in.flac -t wav - "
    "| pitchshift shift - - --hz 5 | sox -t wav - out.flac'; standard output takes the type of "
    "IN, or --type wav|au.";

int run_pitch(const std::string& path, const pitch_request& request, bool strict) {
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
  finish_input(in, nullptr, strict);
  return status_ok;
}

struct shift_options {
  bool strict;        // a short input is an error
  bool force;         // replace a read-only OUT
  shift_chain chain;  // the recording shifter or the bench chain
};

int run_shift(const std::string& in_path, const std::string& out_path, float hz,
              const shift_options& options) {
  sound_file in = sound_file::open_for_reading(in_path);
  check_input(in);
  const SF_INFO& info = in.info();
  const shift_plan plan = plan_shift(hz, info.samplerate, options.chain);
  const output_choice choice = choose_output_format(info, in_path, out_path);
  output_file target(out_path, in_path, options.force);
  sound_file out = sound_file::create(target.descriptor(), choice.format, out_path);
  out.copy_strings_from(in);
  if (!choice.note.empty()) note(choice.note);
  note(describe_plan(plan, info.samplerate, info.channels));
  for (const std::string& text : edge_notes(plan, info.samplerate)) note(text);
  progress_line progress(progress_line::stderr_is_terminal(), "shift", info.frames,
                         info.samplerate);
  const shift_result result = shift_audio(in, out, plan, progress, interrupt_requested);
  const std::int64_t missing = finish_input(in, nullptr, options.strict);
  out.close();
  target.commit();
  std::string summary = "wrote " + out_path + ": " + std::to_string(result.frames) + " frames";
  if (missing > 0) {
    summary += " (only what was read: " + std::to_string(missing) + " promised frames missing)";
  }
  summary += ", " + std::to_string(result.clipped) + " samples clipped";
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
  app.set_version_flag("--version", std::string("pitchshift ") + PITCHSHIFT_VERSION,
                       "Prints the version and ends");
  app.footer("Run 'pitchshift pitch --help' or 'pitchshift shift --help' for each.");

  std::string file;
  pitch_request request;
  std::string format_text = "csv";
  CLI::App* pitch =
      app.add_subcommand("pitch", "Prints the pitch track of a sound file, one row per frame.");
  pitch->footer(wrapped(std::string(pitch_description) + "\n\n" + exit_statuses));
  pitch->add_option("FILE", file, "The sound file to analyse; '-' reads a stream.")
      ->required()
      ->type_name("");
  pitch->add_option("--min-hz", request.min_hz, "Lowest pitch searched; default 50")
      ->type_name("F")
      ->transform(positive_number);
  pitch->add_option("--max-hz", request.max_hz, "Highest pitch searched; default 1000")
      ->type_name("F")
      ->transform(positive_number);
  pitch
      ->add_option("--hop-ms", request.hop_ms,
                   "Milliseconds from one frame to the next; default 10")
      ->type_name("T")
      ->transform(positive_number);
  pitch
      ->add_option("--frame-ms", request.frame_ms,
                   "Frame length in milliseconds; default 3 periods of the lowest pitch")
      ->type_name("T")
      ->transform(positive_number);
  pitch
      ->add_option("--size", request.size, "Exact blocks: samples, a power of two from 16 to 16384")
      ->type_name("N")
      ->transform(decimal_number)
      ->check(block_size_rule);
  pitch
      ->add_option("--hop", request.hop,
                   "Exact blocks: samples from one to the next; default size/2")
      ->type_name("H")
      ->transform(decimal_number)
      ->check(CLI::Range(1, INT_MAX).description("").name("a whole number from 1 up"));
  pitch->add_option("--channel", request.channel, "Channel C alone (from 1); default all mixed")
      ->type_name("C")
      ->transform(decimal_number)
      ->check(CLI::Range(1, INT_MAX).description("").name("a channel number from 1 up"));
  pitch->add_option("--format", format_text, "Table format; default csv")
      ->type_name("csv|json|jsonl")
      ->check(CLI::IsMember({"csv", "json", "jsonl"}).description(""));
  bool strict = false;
  pitch->add_flag("--strict", strict,
                  "A file that ends before the length its header gives is an error, not a "
                  "warning");

  std::string in_path;
  std::string out_path;
  float hz = 0.0f;
  bool force = false;
  CLI::App* shift = app.add_subcommand("shift", "Shifts every channel of a sound file by F Hz.");
  shift->footer(wrapped(std::string(shift_description) + "\n\n" + exit_statuses));
  shift->add_option("IN", in_path, "The sound file to shift; only read. '-': a stream.")
      ->required()
      ->type_name("");
  shift
      ->add_option("OUT", out_path,
                   "The file to write; its extension chooses the type. '-': a stream.")
      ->required()
      ->type_name("");
  shift->add_option("--hz", hz, "The shift in Hz; negative moves down.")
      ->type_name("F")
      ->transform(trimmed)
      ->required();
  bool bench_chain = false;
  shift->add_flag("--bench-chain", bench_chain,
                  "The bench programs' chain (band filter, 31-tap Hilbert, phasor) instead of the "
                  "shifter for recordings");
  shift->add_flag("--strict", strict,
                  "A file that ends before the length its header gives is an error, not a "
                  "warning");
  shift->add_flag("--force", force, "Replace OUT even when it is read-only");
  std::string type_text;
  shift->add_option("--type", type_text, "Format of a stream on standard output (OUT '-')")
      ->type_name("wav|au");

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
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "pitchshift: %s; see pitchshift --help\n", e.what());
    return status_usage;
  }

  watch_for_interrupts();
  ignore_broken_pipes();
  try {
    if (pitch->parsed()) {
      request.format = format_text == "json"    ? table_format::json
                       : format_text == "jsonl" ? table_format::jsonl
                                                : table_format::csv;
      if (is_stream_path(file)) return run_pitch_stream(request, strict);
      return run_pitch(file, request, strict);
    }
    const shift_options options{strict, force,
                                bench_chain ? shift_chain::bench : shift_chain::recording};
    if (is_stream_path(in_path) || is_stream_path(out_path) || !type_text.empty()) {
      return run_shift_streams(in_path, out_path, hz, type_text, options.strict, options.force,
                               options.chain);
    }
    return run_shift(in_path, out_path, hz, options);
  } catch (const tool_error& e) {
    std::fflush(stdout);
    if (!e.message.empty()) note(e.message);  // a closed pipe ends quietly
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
