// An output file that appears whole or not at all: it is written under a
// temporary name in the same directory and renamed over the final name only
// once complete. An error, an exception or an interrupt removes the
// temporary file and leaves any earlier file of the final name as it was.
// A file that is replaced keeps its permissions (and its owner, where the
// process may set it); a symbolic link is written through to its target,
// whose directory receives the temporary file. Only a kill that cannot be
// caught (SIGKILL) leaves the temporary file, named .NAME.partial-XXXXXX.
#pragma once

#include <string>

namespace audio_tool {

class output_file {
 public:
  // Refuses (tool_error, usage status) a path that names the input file,
  // by whatever path, and a directory; refuses (file error status) to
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

}  // namespace audio_tool
