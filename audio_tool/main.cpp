// pitchshift: the pitch estimator and the frequency shifter on sound files.
//   pitchshift pitch FILE... [--min-hz F] [--max-hz F] [--hop-ms T] [--frame-ms T]
//                            [--size N] [--hop H] [--channel C] [--format csv|json|jsonl]
//                            [--strict] [--quiet] [--out-dir DIR] [--jobs N]
//   pitchshift shift IN OUT --hz F [--bench-chain] [--force] [--strict] [--type wav|au] [--quiet]
//   pitchshift shift IN... --out-dir DIR --hz F [--jobs N] ...
//   pitchshift --version
// FILE, IN and OUT may be '-': a sound stream on standard input or output.
#include <CLI/CLI.hpp>

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "audio_tool/audio_io.h"
#include "audio_tool/batch_commands.h"
#include "audio_tool/interruption.h"
#include "audio_tool/notes.h"
#include "audio_tool/offset_command.h"
#include "audio_tool/option_values.h"
#include "audio_tool/pitch_command.h"
#include "audio_tool/progress.h"
#include "audio_tool/shift_command.h"
#include "audio_tool/sound_stream.h"
#include "audio_tool/stream_commands.h"

namespace {

using namespace audio_tool;

// Breaks each paragraph of text into lines of at most width characters
// (CLI11 prints footers as they are).
std::string wrapped(const std::string& text, std::size_t width = 78) {
  // Fills lines greedily. line_start is an index into out, so out.size() - line_start is the
  // length of the current line; word_start is an index into text.
  std::string out;
  std::size_t line_start = 0;
  std::size_t word_start = 0;
  // Runs one step past the end of text, so that the last word is written too.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != ' ' && text[i] != '\n') continue;
    const std::string word = text.substr(word_start, i - word_start);
    // The 1 is the space needed before a word that is not first on its line. At width 78, a line
    // of 74 takes a word of 3 letters (74 + 1 + 3 = 78) but not one of 4.
    if (out.size() - line_start + (out.size() > line_start ? 1 : 0) + word.size() > width) {
      out += '\n';
      line_start = out.size();
    } else if (out.size() > line_start) {
      out += ' ';
    }
    out += word;
    // A line feed in the text ends the line whatever its length. Of two in a row the second
    // follows an empty word, which leaves the blank line between paragraphs.
    if (i < text.size() && text[i] == '\n') {
      out += '\n';
      line_start = out.size();
    }
    word_start = i + 1;
  }
  return out;
}

const char* const pitch_about =
    "Prints one row per frame (every 10 ms by default): the contour's time, pitch, voicing and "
    "confidence, and beside it the exact block estimate nearest the frame (pitch, mistuning, peak "
    "power, silent), then whether the frame holds NaN or infinite samples.";

const char* const shift_about =
    "Shifts every frequency component of IN by F Hz (single sideband) and writes OUT with IN's "
    "rate and channels, in the type OUT's extension names. OUT appears only when complete.";

// Shared by the footers of all four subcommands, so it should hold only what is true of each of
// them.
const char* const terminal_use =
    "Notes on standard error give the plan (the band, what the shift folds or aliases) and a "
    "summary, and a progress line is rewritten in place while standard error is a terminal; "
    "--quiet leaves out both (warnings and errors are still printed).\n"
    "Exit status: 0 done, 1 a file that cannot be read or written, 2 a usage error (also an "
    "option that does not fit the file), 130 interrupted, 141 standard output closed by its "
    "reader.\n"
    "The whole description: section 9 of docs/guide.md in the source.";

// The words of a command's arguments that look like options it does not
// have, before CLI11 sees them: it would read "-hz" as -h (the help, status
// 0) followed by "z", and name an unknown long option only after a
// required one missing. The message names the word and, when one is close
// (another case, one dash for two, one letter off), the option meant.
std::string unknown_option(const CLI::App& command, int argc, char** argv) {
  const auto lower = [](std::string text) {
    // tolower is defined for unsigned char values and EOF, so a negative char has to be converted
    // first.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  // Whether one edit (a letter inserted, deleted or replaced) or none turns
  // one word into the other.
  const auto one_letter_off = [](const std::string& a, const std::string& b) {
    // One edit changes the length by at most one.
    if (a.size() > b.size() + 1 || b.size() > a.size() + 1) return false;
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    // After the common beginning, the common end is taken off, stopping at i so that the two do
    // not overlap. What remains is the part that differs, at most one letter on each side: "hop"
    // and "hp" leave "o" and nothing, which passes; "jobs" and "jbos" leave "ob" and "bo", so
    // swapped letters do not.
    std::size_t ja = a.size(), jb = b.size();
    while (ja > i && jb > i && a[ja - 1] == b[jb - 1]) --ja, --jb;
    return ja - i <= 1 && jb - i <= 1;
  };
  // Starts after the program's name and the subcommand.
  for (int i = 2; i < argc; ++i) {
    const std::string word = argv[i];
    // Everything after "--" is a positional, even when it starts with a dash.
    if (word == "--") break;
    // Positionals, '-' (a stream) and negative numbers are not options.
    if (word.size() < 2 || word[0] != '-' ||
        std::isdigit(static_cast<unsigned char>(word[1])) != 0 || word[1] == '.') {
      continue;
    }
    // Cuts off a value given in the same word: "--hz=5" is looked up as "--hz". Without '=' find
    // returns npos and the whole word is taken.
    const std::string name = word.substr(0, word.find('='));
    const CLI::Option* option = command.get_option_no_throw(name);
    // Flags expect no value and "--hz=5" brings its own, so after either of them the next word is
    // still examined.
    if (option != nullptr) {
      // Its value is the next word, whatever it looks like.
      if (option->get_items_expected_min() > 0 && name.size() == word.size()) ++i;
      continue;
    }
    std::string meant;
    // Without its dashes and in lower case, "-HZ" becomes "hz" and so finds "--hz".
    const std::string bare = lower(name.substr(name.find_first_not_of('-')));
    for (const CLI::Option* known : command.get_options()) {
      for (const std::string& long_name : known->get_lnames()) {
        // The search goes on after a match, so of several close names the last one listed is
        // suggested.
        if (lower(long_name) == bare || one_letter_off(long_name, bare)) meant = "--" + long_name;
      }
    }
    return name + ": unknown option of pitchshift " + command.get_name() +
           (meant.empty() ? std::string() : " (did you mean " + meant + "?)");
  }
  // An empty result means that every word was accepted here; values and missing options are left
  // for CLI11 to check.
  return {};
}

const char* const offset_description =
    "Estimates, for each FILE, the carrier offset of the speech or harmonic music it holds: the "
    "number of hertz by which every partial has been moved, as a single-sideband receiver tuned "
    "off by that much moves them (partials at h f0 + offset instead of h f0). One row a file: "
    "the file, the offset in Hz (empty when it cannot tell: noise only, too little harmonic "
    "sound, or one steady pitch, for which the offset and the offset plus that pitch fit "
    "alike), a confidence from 0 to 1, the voiced seconds used, the mean pitch of those frames, "
    "the best other candidate (an alias offset +- j f0 as a rule) and its score over the "
    "best's, and the count of NaN or infinite samples (read as 0). The channels are mixed to "
    "their mean. Rates from 8000 to 48000 Hz; offsets are searched from -500 to +500 Hz unless "
    "--range says otherwise (20 .. 1500).\n"
    "--track SECONDS prints a row every SECONDS of the file instead, with its time, from the "
    "evidence so far with an exponential memory of 2 s, so that the rows follow an offset that "
    "drifts. JSON gives an array of row objects, null for every missing value. A file that "
    "cannot be read is reported on standard error and the other files are still read.";

const char* const retune_description =
    "Estimates the carrier offset of IN (as 'pitchshift offset' does) and shifts every channel "
    "by its negative with the shifter for recordings, writing OUT as 'pitchshift shift' does; "
    "the estimate used is said on standard error. --hz F shifts by F Hz instead, without "
    "estimating. When there is no estimate nothing is written and the status is 1, unless "
    "--force, which writes OUT shifted by 0 Hz.";

// The table of one file into out; returns the seconds of audio read.
double track_path(const std::string& path, const pitch_request& request, bool strict,
                  std::FILE* out, bool show_progress) {
  // The order matters: the plan needs the rate and length from the opened file, the tracking needs
  // the plan with its program level, and the input is finished only after the last row. Failures
  // leave as exceptions, which run_program or the batch turns into a message and a status.
  sound_file in = sound_file::open_for_reading(path);
  check_input(in);
  // Made anew for every file, because one request may meet files of different rates.
  pitch_plan plan = plan_pitch(request, in.info());
  for (const std::string& text : plan.notes) note(text);
  plan.program_level = file_program_level(path, plan, interrupt_requested);
  // The line needs both the caller's consent and a terminal. A batch passes false, since it shows
  // one line for all its files.
  progress_line progress(show_progress && progress_line::stderr_is_terminal(), "pitch",
                         in.info().frames, in.info().samplerate);
  track_file(in, plan, request.format, out, progress, interrupt_requested);
  // out is standard output for a single file and a memory stream in a batch. Flushing here brings
  // out a failed write before the file counts as done.
  if (std::fflush(out) != 0 || std::ferror(out) != 0) {
    throw tool_error{status_file_error, "standard output: write failed"};
  }
  // The rows have been flushed by now, so an error raised here for a single file comes after its
  // table is printed; in a batch the exception makes table_of drop the table.
  finish_input(in, nullptr, strict);
  // Counts the frames read rather than those the header promises: 441000 frames at 44100 Hz are 10
  // seconds. The cast keeps the division from being done in integers.
  return static_cast<double>(in.frames_read()) / in.info().samplerate;
}

int run_pitch(const std::string& path, const pitch_request& request, bool strict) {
  // The seconds of audio matter only to a batch, so they are dropped here.
  track_path(path, request, strict, stdout, true);
  return status_ok;
}

// Works in three stages: declare the options, check and parse the words, then run the one
// subcommand that was given. CLI11 keeps references to the local variables and fills them in
// during app.parse, so they must live until then, and before it they hold only their defaults.
int run_program(int argc, char** argv) {
  CLI::App app{
      "Tracks the pitch of sound files, shifts them in frequency, and finds and undoes the "
      "carrier offset of mistuned speech.",
      "pitchshift"};
  // Exactly one subcommand is accepted, which lets the code after parsing treat the four as
  // alternatives.
  app.require_subcommand(1, 1);
  app.set_version_flag("--version", std::string("pitchshift ") + PITCHSHIFT_VERSION,
                       "Prints the version and ends");
  app.footer("Run 'pitchshift COMMAND --help' for each: pitch, shift, offset, retune.");

  std::vector<std::string> files;
  pitch_request request;
  // pitch, shift and offset all bind --out-dir and --jobs to this one request; that works because
  // only one of them can be parsed in a run.
  batch_request batch;
  std::string format_text = "csv";
  CLI::App* pitch =
      app.add_subcommand("pitch", "Prints the pitch track of a sound file, one row per frame.");
  pitch->footer(wrapped(std::string(pitch_about) + "\n\n" + terminal_use));
  pitch
      ->add_option("FILE", files,
                   "Sound files; '-' alone: a stream. Several: one table, or --out-dir")
      ->required()
      ->type_name("");
  // Captures batch by reference and is called for the three commands that take several files;
  // retune has one IN and one OUT and goes without.
  const auto add_batch_options = [&](CLI::App* command, const char* outputs) {
    command->add_option("--out-dir", batch.out_dir, outputs)->type_name("DIR");
    command
        ->add_option("--jobs", batch.jobs, "Files worked on at once; default: the cores available")
        ->type_name("N")
        ->transform(decimal_number)
        ->check(CLI::Range(1, 4096).description("").name("a whole number from 1 to 4096"));
  };
  add_batch_options(pitch, "One table per FILE in DIR, named after it (NAME.csv, .json, .jsonl)");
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
                   "Frame length in milliseconds; default 3 periods of --min-hz")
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
  pitch->add_flag("--strict", strict, "A file cut short is an error, not a warning");
  // Bound to the --quiet flag of every subcommand and handed to set_quiet after parsing. strict is
  // shared in the same way by pitch and shift.
  bool quiet_run = false;
  pitch->add_flag("-q,--quiet", quiet_run, "No notes and no progress line; errors still shown");

  // retune binds its two positionals to these paths directly; shift fills them from shift_paths
  // once it is known that there are exactly two.
  std::string in_path;
  std::string out_path;
  float hz = 0.0f;
  bool force = false;
  CLI::App* shift = app.add_subcommand("shift", "Shifts every channel of a sound file by F Hz.");
  shift->footer(wrapped(std::string(shift_about) + "\n\n" + terminal_use));
  // One list for IN and OUT, because with --out-dir every word in it is an input. The parser
  // cannot tell the two uses apart, so the count is checked after parsing.
  std::vector<std::string> shift_paths;
  shift
      ->add_option("IN OUT", shift_paths, "IN (only read) and OUT; '-': a stream. --out-dir: IN...")
      ->required()
      ->type_name("");
  add_batch_options(shift, "Shift every IN into DIR, each under its own name");
  // Not limited to positive numbers as the pitch options are, because a negative shift is valid.
  // "--hz -5" also passes unknown_option, which steps over the value.
  shift->add_option("--hz", hz, "The shift in Hz; negative moves down.")
      ->type_name("F")
      ->transform(trimmed)
      ->required();
  bool bench_chain = false;
  shift->add_flag("--bench-chain", bench_chain,
                  "The bench programs' chain instead of the recording shifter");
  shift->add_flag("--strict", strict, "An input cut short is an error (no OUT), not a warning");
  shift->add_flag("-q,--quiet", quiet_run, "No notes and no progress line; errors still shown");
  shift->add_flag("--force", force, "Replace OUT even when it is read-only");
  std::string type_text;
  shift->add_option("--type", type_text, "Format of a stream: OUT '-', a device or a FIFO")
      ->type_name("wav|au");

  // The carrier offset: estimated (offset) and undone (retune).
  std::vector<std::string> offset_files;
  offset_request offset_options;
  std::string offset_format_text = "csv";
  CLI::App* offset = app.add_subcommand(
      "offset", "Estimates the carrier offset of each file: the Hz every partial was moved by.");
  offset->footer(wrapped(std::string(offset_description) + "\n\n" + terminal_use));
  offset->add_option("FILE", offset_files, "The sound files to analyse")->required()->type_name("");
  add_batch_options(offset, "One table per FILE in DIR, named after it (NAME.csv, .json)");
  offset->add_option("--range", offset_options.range_hz, "Search -HZ .. +HZ; default 500")
      ->type_name("HZ")
      ->transform(positive_number);
  offset
      ->add_option("--track", offset_options.track_every_s,
                   "Print the current estimate every SECONDS")
      ->type_name("SECONDS")
      ->transform(positive_number);
  // Has its own text variable and list of names, since offset has no jsonl format.
  offset->add_option("--format", offset_format_text, "Table format; default csv")
      ->type_name("csv|json")
      ->check(CLI::IsMember({"csv", "json"}).description(""));
  retune_request retune_options;
  double retune_hz = 0.0;
  CLI::App* retune = app.add_subcommand(
      "retune", "Estimates the carrier offset of a file and shifts it back by it.");
  retune->footer(wrapped(std::string(retune_description) + "\n\n" + terminal_use));
  retune->add_option("IN", in_path, "The sound file to retune; only read")
      ->required()
      ->type_name("");
  retune->add_option("OUT", out_path, "The file to write; its extension chooses the type")
      ->required()
      ->type_name("");
  // The option itself is kept so that its count can tell "--hz 0" from no --hz at all; retune_hz
  // is 0 in both cases.
  CLI::Option* retune_hz_option =
      retune->add_option("--hz", retune_hz, "Shift by F Hz instead of the estimate's negative")
          ->type_name("F")
          ->transform(trimmed);
  retune->add_option("--range", retune_options.range_hz, "Search -HZ .. +HZ; default 500")
      ->type_name("HZ")
      ->transform(positive_number);
  offset->add_flag("-q,--quiet", quiet_run, "No notes and no progress line; errors still shown");
  retune->add_flag("-q,--quiet", quiet_run, "No notes and no progress line; errors still shown");
  retune->add_flag("--force", retune_options.force,
                   "Write OUT, shifted by 0 Hz, even when there is no estimate");

  // CLI11 would call an unknown word a missing subcommand.
  if (argc > 1 && argv[1][0] != '-' && std::string(argv[1]) != "pitch" &&
      std::string(argv[1]) != "shift" && std::string(argv[1]) != "offset" &&
      std::string(argv[1]) != "retune") {
    // Words that start with a dash do not come here, so that --help and --version still reach
    // CLI11.
    std::fprintf(stderr,
                 "pitchshift: '%s' is not a subcommand: pitch, shift, offset or retune; see "
                 "pitchshift --help\n",
                 argv[1]);
    return status_usage;
  }
  // The check needs at least one word after the subcommand.
  if (argc > 2) {
    const std::string name = argv[1];
    CLI::App* command = name == "pitch"    ? pitch
                        : name == "shift"  ? shift
                        : name == "offset" ? offset
                                           : retune;
    const std::string unknown = unknown_option(*command, argc, argv);
    if (!unknown.empty()) {
      std::fprintf(stderr, "pitchshift: %s; see pitchshift %s --help\n", unknown.c_str(), argv[1]);
      return status_usage;
    }
  }
  // Help and version requests arrive as exceptions derived from ParseError, so they must be caught
  // before it. app.exit prints their text and returns 0; real errors get the tool's own message
  // and usage status instead of CLI11's codes.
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

  // These settings hold for the whole process. They come after parsing, which supplies quiet_run,
  // and before any input is opened, so that they cover all the work that follows.
  set_quiet(quiet_run);
  // Progress is rewritten in place, which suits only a terminal, and --quiet turns it off as well.
  batch.progress = !quiet() && progress_line::stderr_is_terminal();
  watch_for_interrupts();
  ignore_broken_pipes();
  try {
    // At most one of these tests is true; shift has none of its own and is what remains after the
    // other three.
    if (offset->parsed()) {
      offset_options.format =
          offset_format_text == "json" ? offset_format::json : offset_format::csv;
      batch.inputs = offset_files;
      return run_offset(offset_options, batch);
    }
    if (retune->parsed()) {
      // Set only when --hz was typed, so that a shift of 0 Hz that was asked for differs from a
      // shift left to the estimate.
      if (retune_hz_option->count() > 0) retune_options.hz = retune_hz;
      return run_retune(in_path, out_path, retune_options);
    }
    if (pitch->parsed()) {
      // The parser has limited the text to three names, so the last case can only be csv.
      request.format = format_text == "json"    ? table_format::json
                       : format_text == "jsonl" ? table_format::jsonl
                                                : table_format::csv;
      batch.inputs = files;
      // A single file with --out-dir is a batch too, since it is the batch code that writes tables
      // into a directory. A '-' among several files, or together with --out-dir, also goes this
      // way and is refused by check_batch.
      if (files.size() > 1 || !batch.out_dir.empty()) {
        // request and strict are captured by reference and only read, because the callback may run
        // for several files at once. They outlive it, as run_pitch_batch returns before this scope
        // ends.
        return run_pitch_batch(batch, request.format, [&](const std::string& path, std::FILE* out) {
          return track_path(path, request, strict, out, false);
        });
      }
      // front is valid because FILE is a required option.
      if (is_stream_path(files.front())) return run_pitch_stream(request, strict);
      return run_pitch(files.front(), request, strict);
    }
    shift_file_options options;
    options.chain = bench_chain ? shift_chain::bench : shift_chain::recording;
    options.strict = strict;
    options.force = force;
    if (!batch.out_dir.empty()) {
      // Refused rather than ignored: in a batch every output keeps its input's name, and no stream
      // is written that --type could describe.
      if (!type_text.empty()) {
        throw tool_error{status_usage,
                         "--type is the format of a stream on standard output; --out-dir writes "
                         "files, each of its input's type"};
      }
      batch.inputs = shift_paths;
      return run_shift_batch(batch, [&](const std::string& in, const std::string& out) {
        // Each call works on its own copy, so files shifted at the same time do not write to
        // shared options. The single-file progress is turned off because the batch reports for all
        // of them.
        shift_file_options each = options;
        each.progress = false;
        return shift_file(in, out, hz, each);
      });
    }
    // "shift a.wav --hz 5" gets past the parser with one path and is stopped here, as are three
    // paths without --out-dir.
    if (shift_paths.size() != 2) {
      throw tool_error{status_usage, "shift takes IN and OUT (" +
                                         std::to_string(shift_paths.size()) +
                                         " given), or IN... with --out-dir DIR"};
    }
    in_path = shift_paths[0];
    out_path = shift_paths[1];
    // --type alone is enough to take the stream route, even when neither path is '-', because OUT
    // may be a device or a FIFO.
    if (is_stream_path(in_path) || is_stream_path(out_path) || !type_text.empty()) {
      return run_shift_streams(in_path, out_path, hz, type_text, options.strict, options.force,
                               options.chain);
    }
    shift_file(in_path, out_path, hz, options);
    return status_ok;
  } catch (const tool_error& e) {
    // Rows still in the buffer go out before the message, so that the two appear in order when
    // both streams lead to the same terminal.
    std::fflush(stdout);
    if (!e.message.empty()) alert(e.message);  // a closed pipe ends quietly
    // Each tool_error carries its own exit status, so code further down decides between a usage
    // error and a file error.
    return e.status;
  } catch (const std::exception& e) {
    // Covers library exceptions such as a failed allocation, which carry no status and are
    // reported as status_file_error.
    alert(std::string("failed: ") + e.what());
    return status_file_error;
  }
}
}  // namespace

int main(int argc, char** argv) {
  // An exception that left main would end the process through std::terminate, with neither this
  // message nor an exit status of the tool's own.
  try {
    return run_program(argc, argv);
  } catch (...) {
    // Only the setting up of the command line is left to throw here.
    std::fputs("pitchshift: failed to start\n", stderr);
    return audio_tool::status_file_error;
  }
}
