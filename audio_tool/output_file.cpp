/*
 * Puts finished sound at the path the user named, refusing the input itself. named_output looks at
 * what stands there: a regular file or a new name gets a temporary file that commit renames over
 * the target, while a device or FIFO is opened and written as a stream. Either way a descriptor is
 * opened first and a sound writer is built on it. finish closes the writer before the rename;
 * without a commit the temporary file is unlinked.
 */
#include "audio_tool/output_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "audio_tool/audio_io.h"
#include "audio_tool/interruption.h"
#include "audio_tool/notes.h"
#include "audio_tool/output_format.h"

namespace audio_tool {
namespace {

// Never empty, so that a slash and a name can be added: "out.wav" gives ".", "/out.wav" gives "/".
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
  // The limit ends a loop of links that point to each other.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat status {};
    if (lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return current;
    // The spare 256 bytes allow for links whose reported size is too small, such as 0. A result
    // that fills the buffer may be cut short, so it is not followed.
    std::vector<char> target(static_cast<std::size_t>(status.st_size) + 256);
    const ssize_t length = readlink(current.c_str(), target.data(), target.size());
    if (length < 0 || static_cast<std::size_t>(length) >= target.size()) return current;
    const std::string next(target.data(), static_cast<std::size_t>(length));
    if (next.front() == '/') {
      current = next;
    } else {
      // A relative target counts from the link's own directory: /a/out.wav pointing to b.wav gives
      // /a/b.wav.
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

// Compares device and inode rather than names, so hard links and other spellings of the path are
// recognised. If other cannot be read, the answer is false.
bool same_file(const struct stat& a, const std::string& other) {
  struct stat status {};
  return stat(other.c_str(), &status) == 0 && a.st_dev == status.st_dev &&
         a.st_ino == status.st_ino;
}

// An empty result means "not a special file"; named_output chooses between file and stream by it.
std::string kind_of(mode_t mode) {
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISREG(mode) || S_ISDIR(mode)) return "";
  return "a special file";
}

std::string input_itself(const std::string& path, const std::string& input_path) {
  return path + ": is the input file itself (" + input_path +
         "); the input is never overwritten: name another output";
}

[[noreturn]] void cannot_open(const std::string& path, const std::string& kind, int error) {
  throw tool_error{status_file_error,
                   path + ": cannot open " + kind + " for writing: " + std::strerror(error)};
}

}  // namespace

std::string node_kind(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return "";
  return kind_of(status.st_mode);
}

output_file::output_file(const std::string& path, const std::string& input_path, bool force)
    : path_(path) {
  if (path.empty() || path.back() == '/') {
    throw tool_error{status_usage, "'" + path + "' is not a file name for the output"};
  }
  // A link is written through: the finished file replaces the link's
  // target, beside it, and the link stays.
  target_ = resolve_links(path);
  struct stat output {};
  // For a new name: 0666 under a umask of 022 gives 0644. A file being replaced puts its own mode
  // here instead.
  mode_t mode = new_file_mode();
  bool replacing = false;
  if (stat(target_.c_str(), &output) == 0) {
    if (S_ISDIR(output.st_mode)) {
      throw tool_error{status_usage, path + ": is a directory; name the output file"};
    }
    if (same_file(output, input_path))
      throw tool_error{status_usage, input_itself(path, input_path)};
    const std::string kind = kind_of(output.st_mode);
    if (!kind.empty()) {
      throw tool_error{status_file_error, path + ": is " + kind +
                                              ", which is written into, "
                                              "never replaced"};
    }
    // The write bits are tested as well as access, because access lets root write to a file of
    // mode 0444. The rename itself needs only the directory's permission, so it would replace a
    // read-only file without complaint.
    if (!force && ((output.st_mode & 0222) == 0 || access(target_.c_str(), W_OK) != 0)) {
      char octal[8];
      std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(output.st_mode & 07777));
      throw tool_error{status_file_error,
                       path + ": is read-only (mode " + octal + "); add --force to replace it"};
    }
    mode = output.st_mode & 07777;
    replacing = true;
  }

  // /music/out.wav gives /music/.out.wav.partial-XXXXXX, whose last six letters mkostemp replaces.
  // The same directory means the same file system, which rename needs.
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
  // Must follow fchown, since a change of owner can clear the set-user-ID and set-group-ID bits.
  // It also widens the 0600 that mkostemp gives.
  fchmod(fd_, mode);
}

output_file::~output_file() {
  // An empty name means that no temporary file was made.
  if (!committed_ && !temporary_.empty()) unlink(temporary_.c_str());
}

void output_file::commit() {
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
    throw tool_error{status_file_error,
                     path_ + ": cannot put the finished file in place: " + std::strerror(errno)};
  }
  // Set only after the rename succeeded, so that a failed one still has its temporary file
  // removed.
  committed_ = true;
}

output_node::output_node(const std::string& path, const std::string& input_path,
                         const std::string& kind)
    : path_(path) {
  struct stat status {};
  if (stat(path.c_str(), &status) == 0 && same_file(status, input_path)) {
    throw tool_error{status_usage, input_itself(path, input_path)};
  }
  // If stat failed, status is all zeros and counts as no FIFO; the open below then reports the
  // error.
  const bool fifo = S_ISFIFO(status.st_mode);
  // A FIFO opened without blocking fails (ENXIO) until a process opens it
  // for reading: it is tried again, so that an interrupt can end the wait.
  const int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC | (fifo ? O_NONBLOCK : 0);
  bool noted = false;
  for (;;) {
    fd_ = ::open(path.c_str(), flags);
    if (fd_ >= 0) break;
    if (errno == EINTR) continue;
    if (!(fifo && errno == ENXIO)) cannot_open(path, kind, errno);
    if (!noted) {
      std::string text = path;
      text += ": is ";
      text += kind;
      text += ": waiting for a process to read it";
      note(text);
      noted = true;
    }
    // Checked between tries 20 ms apart, so an interrupt ends the wait quickly.
    if (interrupt_requested()) {
      throw tool_error{status_interrupted, "interrupted; nothing was written to " + path};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Back to blocking once a reader is there: otherwise a full pipe would fail with EAGAIN instead
  // of waiting.
  if (fifo) fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  // Closed by hand because the destructor does not run when the constructor throws.
  if (isatty(fd_) != 0) {
    ::close(std::exchange(fd_, -1));
    throw tool_error{status_usage, path +
                                       ": is a terminal: name a file, or pipe '-' into a "
                                       "program that reads a WAV or AU stream"};
  }
}

output_node::~output_node() {
  if (fd_ >= 0) ::close(fd_);
}

void output_node::close() {
  if (fd_ < 0) return;
  // fd_ is cleared before the result is known, so the destructor cannot close the descriptor a
  // second time.
  if (::close(std::exchange(fd_, -1)) != 0) {
    throw tool_error{status_file_error, path_ + ": write failed: " + std::strerror(errno)};
  }
}

named_output::named_output(const sound_file& in, const std::string& input_path,
                           const std::string& path, const std::string& type, bool force)
    : path_(path) {
  const std::string kind = node_kind(path);
  if (kind.empty()) {
    if (!type.empty()) {
      throw tool_error{status_usage,
                       "--type is the format of a stream: it needs OUT '-', a device or a FIFO "
                       "(a file takes the type its name gives)"};
    }
    // The format is chosen before the temporary file is made, so a refused format creates nothing.
    const output_choice choice = choose_output_format(in.info(), in.name(), path);
    note_ = choice.note;
    target_.emplace(path, input_path, force);
    // The writer works on target_'s descriptor. file_ is declared after target_ and so is
    // destroyed first, before the temporary file is unlinked; stream_ and node_ are ordered the
    // same way.
    file_.emplace(sound_file::create(target_->descriptor(), choice.format, path));
    return;
  }
  const output_choice choice = choose_stream_format(in.info(), in.name(), path, kind, type);
  note_ = choice.note;
  node_.emplace(path, input_path, kind);
  stream_.emplace(choice.format, node_->descriptor(), path);
}

// For a file, e passes through unchanged. For a stream, the descriptor's own error is looked at
// before e, and an interrupt is reworded because the part already sent remains.
void named_output::fail(const tool_error& e) const {
  if (!stream_) throw e;
  stream_->fail_on_write_error();
  if (e.status == status_interrupted) {
    throw tool_error{status_interrupted, "interrupted; " + path_ + " ends early"};
  }
  throw e;
}

void named_output::finish(const std::function<void()>& checks) {
  if (stream_) {
    stream_->finish();
    stream_.reset();
    node_->close();
    checks();
    return;
  }
  // A check that throws skips the commit, so an earlier file stays. The close comes before the
  // rename, so that the final name never shows an unfinished file.
  checks();
  file_->close();
  target_->commit();
}

}  // namespace audio_tool
