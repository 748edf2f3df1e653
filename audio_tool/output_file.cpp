#include "audio_tool/output_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "audio_tool/audio_io.h"

namespace audio_tool {
namespace {

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string base_name_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The permissions a new file gets from the process's umask.
mode_t new_file_mode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

output_file::output_file(const std::string& path, const std::string& input_path) : path_(path) {
  if (path.empty() || path.back() == '/') {
    throw tool_error{status_usage, "'" + path + "' is not a file name for the output"};
  }
  struct stat input {};
  struct stat output {};
  if (stat(path.c_str(), &output) == 0) {
    if (S_ISDIR(output.st_mode)) {
      throw tool_error{status_usage, path + ": is a directory; name the output file"};
    }
    if (stat(input_path.c_str(), &input) == 0 && input.st_dev == output.st_dev &&
        input.st_ino == output.st_ino) {
      throw tool_error{status_usage, path + ": is the input file itself (" + input_path +
                                         "); the input is never overwritten: name another output"};
    }
  }

  std::string pattern = directory_of(path) + "/." + base_name_of(path) + ".partial-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  fd_ = mkostemp(name.data(), O_CLOEXEC);
  if (fd_ < 0) {
    throw tool_error{status_file_error, path + ": cannot create a file in " + directory_of(path) +
                                            ": " + std::strerror(errno)};
  }
  temporary_ = name.data();
  fchmod(fd_, new_file_mode());
}

output_file::~output_file() {
  if (!committed_ && !temporary_.empty()) unlink(temporary_.c_str());
}

void output_file::commit() {
  if (std::rename(temporary_.c_str(), path_.c_str()) != 0) {
    throw tool_error{status_file_error,
                     path_ + ": cannot put the finished file in place: " + std::strerror(errno)};
  }
  committed_ = true;
}

}  // namespace audio_tool
