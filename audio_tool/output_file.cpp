#include "audio_tool/output_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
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

// The file a path finally names, following symbolic links (also one that
// points to a file not yet made); the path itself when it is no link.
std::string resolve_links(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat status {};
    if (lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return current;
    std::vector<char> target(static_cast<std::size_t>(status.st_size) + 256);
    const ssize_t length = readlink(current.c_str(), target.data(), target.size());
    if (length < 0 || static_cast<std::size_t>(length) >= target.size()) return current;
    const std::string next(target.data(), static_cast<std::size_t>(length));
    if (next.front() == '/') {
      current = next;
    } else {
      std::string joined = directory_of(current);
      joined += '/';
      joined += next;
      current = std::move(joined);
    }
  }
  throw tool_error{status_file_error, path + ": too many levels of symbolic links"};
}

// The process's umask, read once while the program starts: setting it to
// read it back would, for that moment, give the files that other threads
// create the wrong permissions.
const mode_t process_umask = [] {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}();

// The permissions a new file gets from the process's umask.
mode_t new_file_mode() { return 0666 & ~process_umask; }

}  // namespace

output_file::output_file(const std::string& path, const std::string& input_path, bool force)
    : path_(path) {
  if (path.empty() || path.back() == '/') {
    throw tool_error{status_usage, "'" + path + "' is not a file name for the output"};
  }
  // A link is written through: the finished file replaces the link's
  // target, beside it, and the link stays.
  target_ = resolve_links(path);
  struct stat input {};
  struct stat output {};
  mode_t mode = new_file_mode();
  bool replacing = false;
  if (stat(target_.c_str(), &output) == 0) {
    if (S_ISDIR(output.st_mode)) {
      throw tool_error{status_usage, path + ": is a directory; name the output file"};
    }
    if (stat(input_path.c_str(), &input) == 0 && input.st_dev == output.st_dev &&
        input.st_ino == output.st_ino) {
      throw tool_error{status_usage, path + ": is the input file itself (" + input_path +
                                         "); the input is never overwritten: name another output"};
    }
    if (!force && ((output.st_mode & 0222) == 0 || access(target_.c_str(), W_OK) != 0)) {
      char octal[8];
      std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(output.st_mode & 07777));
      throw tool_error{status_file_error,
                       path + ": is read-only (mode " + octal + "); add --force to replace it"};
    }
    mode = output.st_mode & 07777;
    replacing = true;
  }

  std::string pattern = directory_of(target_) + "/." + base_name_of(target_) + ".partial-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  fd_ = mkostemp(name.data(), O_CLOEXEC);
  if (fd_ < 0) {
    throw tool_error{status_file_error, path + ": cannot create a file in " +
                                            directory_of(target_) + ": " + std::strerror(errno)};
  }
  temporary_ = name.data();
  // The replacement keeps the owner where the process may give it (root),
  // and the permissions in any case.
  if (replacing && fchown(fd_, output.st_uid, output.st_gid) != 0) {
    // Not permitted for an ordinary user: the file is then the user's own.
  }
  fchmod(fd_, mode);
}

output_file::~output_file() {
  if (!committed_ && !temporary_.empty()) unlink(temporary_.c_str());
}

void output_file::commit() {
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
    throw tool_error{status_file_error,
                     path_ + ": cannot put the finished file in place: " + std::strerror(errno)};
  }
  committed_ = true;
}

}  // namespace audio_tool
