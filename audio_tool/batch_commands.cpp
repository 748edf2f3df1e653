/*
 * Runs one command over many input files and gathers what became of each. check_batch first
 * refuses inputs that clash; run_batch then gets two callbacks, one that does a file's work and
 * fills its batch_outcome, and one that takes the finished outcome, records its status and prints
 * its notes. For a combined table the second callback also appends the file's piece to standard
 * output, using shared state without a lock, so it has to be called for one file at a time and in
 * input order. At the end finish turns the report and the recorded statuses into the summary lines
 * and the exit status.
 */
#include "audio_tool/batch_commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "audio_tool/audio_io.h"
#include "audio_tool/batch.h"
#include "audio_tool/notes.h"
#include "audio_tool/output_file.h"
#include "audio_tool/sound_stream.h"

namespace audio_tool {
namespace {

// Trailing slashes go first, so "a/b//" gives "b" rather than an empty name; "/" alone gives an
// empty one.
std::string base_name(const std::string& path) {
  std::string name = path;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  const std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string extension_of(table_format format) {
  switch (format) {
    case table_format::json:
      return ".json";
    case table_format::jsonl:
      return ".jsonl";
    case table_format::csv:
      break;
  }
  return ".csv";
}

// One file's table with the file named in every row: CSV rows gain a
// first field (its header line is left out: the combined table has one),
// JSON objects a first member "file".
std::string with_file_column(const std::string& table, table_format format,
                             const std::string& file) {
  std::string out;
  if (format == table_format::json) {
    // A table that does not open an object yields an empty piece, which run_table_batch leaves out
    // of the array.
    if (table.empty() || table.front() != '{') return out;
    // The table's own brace is dropped because the prefix opens the object: {"a": 1} becomes
    // {"file": "x.wav", "a": 1}. Line feeds at the end go too, since the caller puts the
    // separators between elements.
    out = "{\"file\": " + json_string(file) + ", " + table.substr(1);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  const std::string prefix = format == table_format::csv ? csv_field(file) + ","
                                                         : "{\"file\": " + json_string(file) + ", ";
  std::size_t start = 0;
  // Skips the file's own header line; a table without any line feed is all header and adds no
  // rows.
  if (format == table_format::csv) {
    start = table.find('\n');
    start = start == std::string::npos ? table.size() : start + 1;
  }
  while (start < table.size()) {
    std::size_t end = table.find('\n', start);
    // end lies one past the line feed, so that each row is copied with its own; a last row without
    // one is copied as it is.
    end = end == std::string::npos ? table.size() : end + 1;
    out += prefix;
    // For JSON lines the copy starts one character later, past the row's opening brace, which the
    // prefix already holds.
    out.append(table, format == table_format::csv ? start : start + 1,
               end - (format == table_format::csv ? start : start + 1));
    start = end;
  }
  return out;
}

// Bytes into a file that appears whole or not at all.
void write_whole(const std::string& path, const std::string& input, const std::string& bytes) {
  output_file target(path, input, false);
  const int fd = target.descriptor();
  std::size_t done = 0;
  while (done < bytes.size()) {
    // write may take fewer bytes than it was given, so done moves on by what was taken and the
    // loop offers the rest.
    const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    // A result of 0 counts as a failure as well; trying again could loop without end.
    if (wrote <= 0) {
      // The reason is copied before close, which may change errno.
      const std::string reason = wrote < 0 ? std::strerror(errno) : "nothing written";
      ::close(fd);
      std::string message = path;
      message += ": write failed: ";
      message += reason;
      throw tool_error{status_file_error, message};
    }
    done += static_cast<std::size_t>(wrote);
  }
  // Some file systems report a failed write only at close, so the result is checked before commit
  // lets the file appear under its name.
  if (::close(fd) != 0) {
    throw tool_error{status_file_error, path + ": write failed: " + std::strerror(errno)};
  }
  target.commit();
}

// What one file wrote to a FILE*, held in memory.
std::string table_of(const track_one& track, const std::string& path, double& audio_s) {
  // open_memstream allocates the buffer and keeps data and size up to date; the caller has to free
  // it after closing the stream.
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* memory = open_memstream(&data, &size);
  if (memory == nullptr) throw tool_error{status_file_error, "failed: out of memory"};
  std::string table;
  try {
    audio_s = track(path, memory);
    // data and size are valid only after a flush or a close, so the flush must come before the
    // copy.
    if (std::fflush(memory) != 0) throw tool_error{status_file_error, "failed: out of memory"};
    table.assign(data, size);
  } catch (...) {
    // The stream is closed before the buffer is freed, because closing may still write to the
    // buffer or move it. The stream and buffer have no owning object, so this path repeats the
    // release for any exception.
    std::fclose(memory);
    std::free(data);
    throw;
  }
  std::fclose(memory);
  std::free(data);
  return table;
}

// A file's notes, each line naming the file; then its failure.
void report_file(const std::string& input, const batch_outcome& outcome) {
  std::size_t start = 0;
  while (start < outcome.notes.size()) {
    std::size_t end = outcome.notes.find('\n', start);
    if (end == std::string::npos) end = outcome.notes.size();
    std::string line = outcome.notes.substr(start, end - start);
    // A line that names its file already is left alone: for a.wav, "a.wav: clipped" stays and
    // "clipped" becomes "a.wav: clipped".
    if (line.rfind(input + ":", 0) != 0) line.insert(0, input + ": ");
    alert(line);  // the quiet setting passed it already
    start = end + 1;
  }
  if (outcome.status == status_ok || outcome.reason.empty()) return;
  if (outcome.reason.rfind(input + ":", 0) == 0) {
    alert(outcome.reason);
  } else {
    alert(input + ": " + outcome.reason);
  }
}

int finish(const batch_request& request, const batch_report& report,
           const std::vector<int>& statuses) {
  if (!report.failed.empty()) {
    std::string names;
    for (const std::size_t i : report.failed) {
      if (!names.empty()) names += ", ";
      names += request.inputs[i];
    }
    alert(std::to_string(report.failed.size()) + " of " + std::to_string(request.inputs.size()) +
          " files failed: " + names);
  }
  // An interruption outranks failures: the status is status_interrupted even when the failed files
  // were listed just above.
  if (report.interrupted) {
    alert("interrupted after " + std::to_string(report.files) + " of " +
          std::to_string(request.inputs.size()) + " files");
    return status_interrupted;
  }
  // The entries of failed are indices into inputs, and so into statuses, which has one element per
  // input.
  return report.failed.empty() ? status_ok : statuses[report.failed.front()];
}

}  // namespace

// A CSV field: quoted when it holds a separator, a quote or a line break.
std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (const char c : text) {
    // A quote inside a quoted field is doubled: a"b becomes "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// A JSON string (bytes at and above 0x80 pass as they are).
std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    // Where char is signed, a byte of 0x80 or more would compare as negative and be escaped as a
    // control character.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// dir must not be empty, since its last character is read; callers in this file come here only
// when an output directory is set.
std::string output_in_directory(const std::string& dir, const std::string& input,
                                const std::string& extension) {
  std::string name = base_name(input);
  if (!extension.empty()) {
    const std::size_t dot = name.rfind('.');
    // Only the last extension is replaced, so "a.b.wav" gives "a.b.csv". A dot in first place
    // starts a hidden name, not an extension: ".wav" gives ".wav.csv".
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    name += extension;
  }
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

void check_batch(const batch_request& request, const std::string& extension) {
  std::map<std::string, std::string> outputs;
  for (const std::string& input : request.inputs) {
    if (is_stream_path(input)) {
      throw tool_error{status_usage,
                       "'-' (standard input) cannot be one of several inputs: give it alone"};
    }
    if (request.out_dir.empty()) continue;
    const std::string out = output_in_directory(request.out_dir, input, extension);
    // emplace keeps an entry that is there already, so place->second is the earlier input and both
    // can be named. With ".csv", "a/x.wav" and "b/x.flac" clash on "x.csv"; with an empty
    // extension they do not.
    const auto [place, fresh] = outputs.emplace(out, input);
    if (!fresh) {
      std::string message = place->second;
      message += " and ";
      message += input;
      message += " would both be written to ";
      message += out;
      message += "; give inputs whose names differ";
      throw tool_error{status_usage, message};
    }
  }
  // The directory is made only after every input has passed, so a refused batch leaves none
  // behind.
  if (request.out_dir.empty()) return;
  struct stat status {};
  if (stat(request.out_dir.c_str(), &status) != 0) {
    if (mkdir(request.out_dir.c_str(), 0777) != 0) {
      throw tool_error{status_file_error,
                       request.out_dir + ": cannot make the directory: " + std::strerror(errno)};
    }
  } else if (!S_ISDIR(status.st_mode)) {
    throw tool_error{status_usage, request.out_dir + ": --out-dir names a file, not a directory"};
  }
}

int run_table_batch(const batch_request& request, const table_batch& layout) {
  check_batch(request, layout.extension);
  const bool combined = request.out_dir.empty();
  // Files that are not reached before an interruption keep status_ok here.
  std::vector<int> statuses(request.inputs.size(), status_ok);
  bool first = true;
  // Written before any file is read, so the table has its header or opening bracket even when
  // every file fails.
  if (combined) std::fputs(layout.json ? "[" : layout.header.c_str(), stdout);
  const batch_report report = run_batch(
      request.inputs.size(), request.jobs, request.progress, layout.label,
      [&](std::size_t i, batch_outcome& outcome) {
        const std::string& input = request.inputs[i];
        std::string table = table_of(layout.track, input, outcome.audio_s);
        // The piece waits in the outcome until the second callback prints it; separate files need
        // no such order and are written at once.
        if (combined) {
          outcome.table = layout.combine(table, input);
        } else {
          write_whole(output_in_directory(request.out_dir, input, layout.extension), input, table);
        }
      },
      [&](std::size_t i, batch_outcome& outcome) {
        statuses[i] = outcome.status;
        report_file(request.inputs[i], outcome);
        if (!combined || outcome.status != status_ok || outcome.table.empty()) return;
        if (layout.json) {
          // The separator goes before an element, not after it, so failed files and empty pieces
          // leave no stray comma.
          std::fputs(first ? "\n" : ",\n", stdout);
          first = false;
        }
        std::fwrite(outcome.table.data(), 1, outcome.table.size(), stdout);
        if (std::ferror(stdout) != 0) standard_output_failed();
      });
  // With no elements the output is "[]"; otherwise the closing bracket gets a line of its own.
  if (combined && layout.json) std::fputs(first ? "]\n" : "\n]\n", stdout);
  // Buffered output may fail only when it is flushed, so success is not reported before this
  // check.
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) standard_output_failed();
  return finish(request, report, statuses);
}

int run_pitch_batch(const batch_request& request, table_format format, const track_one& track) {
  table_batch layout;
  layout.label = "pitch";
  layout.extension = extension_of(format);
  if (format == table_format::csv) {
    layout.header = std::string("file,") + pitch_csv_header;
  }
  layout.json = format == table_format::json;
  layout.track = track;
  layout.combine = [format](const std::string& table, const std::string& input) {
    return with_file_column(table, format, input);
  };
  return run_table_batch(request, layout);
}

int run_shift_batch(const batch_request& request, const shift_one& shift) {
  // The empty extension keeps each input's whole name, here and in the call below; the two must
  // agree, or the clash check would test other names than those written.
  check_batch(request, "");
  std::vector<int> statuses(request.inputs.size(), status_ok);
  const batch_report report = run_batch(
      request.inputs.size(), request.jobs, request.progress, "shift",
      [&](std::size_t i, batch_outcome& outcome) {
        const std::string& input = request.inputs[i];
        outcome.audio_s = shift(input, output_in_directory(request.out_dir, input, ""));
      },
      [&](std::size_t i, batch_outcome& outcome) {
        statuses[i] = outcome.status;
        report_file(request.inputs[i], outcome);
      });
  return finish(request, report, statuses);
}

}  // namespace audio_tool
