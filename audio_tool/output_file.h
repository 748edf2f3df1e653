// An output file that appears whole or not at all: it is written under a
// temporary name in the same directory and renamed over the final name only
// once complete. An error, an exception or an interrupt removes the
// temporary file and leaves any earlier file of the final name as it was.
// A file that is replaced keeps its permissions (and its owner, where the
// process may set it); a symbolic link is written through to its target,
// whose directory receives the temporary file. Only a kill that cannot be
// caught (SIGKILL) leaves the temporary file, named .NAME.partial-XXXXXX.
//
// A device or FIFO named as OUT is never replaced: output_node opens it and
// the sound goes into it as a stream, as on standard output; named_output
// chooses between the two for a name.
#pragma once

#include <sndfile.h>

#include <functional>
#include <optional>
#include <string>

#include "audio_tool/audio_io.h"
#include "audio_tool/sound_stream.h"

namespace audio_tool {

// What an existing OUT is when it is neither a regular file nor a
// directory, following symbolic links: "a character device", "a block
// device", "a FIFO", "a socket"; empty for a regular file, a directory and
// a name not taken.
std::string node_kind(const std::string& path);

class output_file {
 public:
  // Refuses (tool_error, usage status) a path that names the input file,
  // by whatever path, and a directory; refuses (file error status) a
  // device or FIFO (node_kind), which is never replaced, and to
  // replace a read-only file unless force; creates the temporary file (file
  // error status when the directory does not allow it).
  output_file(const std::string& path, const std::string& input_path, bool force);
  output_file(const output_file&) = delete;
  output_file& operator=(const output_file&) = delete;
  ~output_file();

  // The temporary file's descriptor, open for reading and writing; the
  // caller closes it before commit.
  int descriptor() const { return fd_; }
  const std::string& temporary_path() const { return temporary_; }

  // Renames the finished temporary file to the final name.
  void commit();

 private:
  std::string path_;
  std::string target_;  // path_ with its symbolic links followed
  std::string temporary_;
  int fd_ = -1;
  bool committed_ = false;
};

// A device or FIFO opened for writing as it is (not truncated, not
// replaced). A FIFO that no process reads yet is waited for, with a note on
// standard error, until a reader comes or interrupt_requested (tool_error,
// interrupted status). Refuses (usage status) IN itself and a terminal;
// file status when it cannot be opened.
class output_node {
 public:
  output_node(const std::string& path, const std::string& input_path, const std::string& kind);
  output_node(const output_node&) = delete;
  output_node& operator=(const output_node&) = delete;
  ~output_node();

  int descriptor() const { return fd_; }
  // Closes the descriptor; throws tool_error (file status) on failure.
  void close();

 private:
  std::string path_;
  int fd_ = -1;
};

// OUT as a shift writes it: a regular file (or a new name) through
// output_file, in the format its name gives (choose_output_format); a
// device or FIFO through output_node, as a stream (choose_stream_format).
// type is the stream type of --type, refused (usage status) for a file.
class named_output {
 public:
  named_output(const sound_file& in, const std::string& input_path, const std::string& path,
               const std::string& type, bool force);
  named_output(const named_output&) = delete;
  named_output& operator=(const named_output&) = delete;

  sound_file& file() { return stream_ ? stream_->file() : *file_; }
  // For standard error: how the format was chosen; may be empty.
  const std::string& note() const { return note_; }
  bool is_stream() const { return stream_.has_value(); }

  // The tool_error to end with when writing failed with e: for a stream
  // the error of its descriptor (a reader that has gone ends quietly, as
  // on standard output) and an interrupt that leaves what was sent.
  [[noreturn]] void fail(const tool_error& e) const;

  // Finishes OUT once checks (which may throw) pass: a file is put in place
  // only after them; a stream is finished first, since what it sent stays
  // sent.
  void finish(const std::function<void()>& checks);

 private:
  std::string path_;
  std::string note_;
  std::optional<output_file> target_;
  std::optional<sound_file> file_;
  std::optional<output_node> node_;
  std::optional<output_stream> stream_;
};

}  // namespace audio_tool
