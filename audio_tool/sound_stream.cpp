#include "audio_tool/sound_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <utility>

namespace audio_tool {
namespace {

const std::string input_name = "standard input";
const std::string output_name = "standard output";

// The length libsndfile is told for a stream it reads: more than any
// header can declare, so that the header's own length (or the end of the
// stream) ends the samples.
constexpr sf_count_t unknown_length = std::numeric_limits<sf_count_t>::max() / 4;

// Reads of this many bytes or more while the header is parsed are not
// header fields.
constexpr sf_count_t long_header_read = 256;

// A forward seek past bytes not yet arrived waits for them when it skips
// at most this many (a header chunk); a longer one skips the samples.
constexpr sf_count_t short_skip = 4096;

// Sample bytes from which a header's length is a writer's placeholder.
constexpr sf_count_t placeholder_bytes = 0x7F000000;

// Header lengths of a stream of unknown length.
constexpr std::uint32_t wav_stream_data_length = 0x7ffff000;
constexpr std::uint32_t au_unknown_length = 0xffffffff;

// libsndfile writes an AU header of 24 bytes, without the annotation field
// of at least 4 bytes that readers such as sox expect; streams put 4 zero
// bytes after it and give the samples' offset as 28.
constexpr sf_count_t au_header_bytes = 24;
constexpr sf_count_t au_annotation_bytes = 4;

// Bytes held before they go out: more than libsndfile's WAV and AU headers
// take, so that the first bytes sent hold the whole header.
constexpr std::size_t send_bytes = 4096;

sf_count_t input_length(void*) { return unknown_length; }
sf_count_t input_seek(sf_count_t offset, int whence, void* user) {
  return static_cast<input_stream*>(user)->seek(offset, whence);
}
sf_count_t input_read(void* data, sf_count_t count, void* user) {
  return static_cast<input_stream*>(user)->read(data, count);
}
sf_count_t input_write(const void*, sf_count_t, void*) { return 0; }
sf_count_t input_tell(void* user) { return static_cast<input_stream*>(user)->tell(); }
SF_VIRTUAL_IO input_io{input_length, input_seek, input_read, input_write, input_tell};

sf_count_t output_length(void* user) { return static_cast<output_stream*>(user)->length(); }
sf_count_t output_seek(sf_count_t offset, int whence, void* user) {
  return static_cast<output_stream*>(user)->seek(offset, whence);
}
sf_count_t output_read(void*, sf_count_t, void*) { return 0; }
sf_count_t output_write(const void* data, sf_count_t count, void* user) {
  return static_cast<output_stream*>(user)->write(data, count);
}
sf_count_t output_tell(void* user) { return static_cast<output_stream*>(user)->tell(); }
SF_VIRTUAL_IO output_io{output_length, output_seek, output_read, output_write, output_tell};

void put_le32(unsigned char* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}
void put_be32(unsigned char* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(v >> (8 * (3 - i)));
}
std::uint32_t get_le32(const unsigned char* at) {
  return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
         static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

// Bytes per frame of the encodings whose frames lie in the stream as they
// are, a fixed size each; 0 for the others. FLAC names the width it
// decodes to, not what a frame takes in the stream.
int frame_bytes(const SF_INFO& info) {
  if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC) return 0;
  int sample = 0;
  switch (info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
      sample = 1;
      break;
    case SF_FORMAT_PCM_16:
      sample = 2;
      break;
    case SF_FORMAT_PCM_24:
      sample = 3;
      break;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
      sample = 4;
      break;
    case SF_FORMAT_DOUBLE:
      sample = 8;
      break;
    default:
      return 0;
  }
  return sample * info.channels;
}

// Where the samples of a WAV start: after the header of its data chunk,
// found by a walk over the chunks as the parser walks them; -1 when it
// lies beyond the bytes given.
sf_count_t wav_data_start(const std::vector<unsigned char>& bytes) {
  std::size_t chunk = 12;
  while (chunk + 8 <= bytes.size()) {
    if (std::memcmp(bytes.data() + chunk, "data", 4) == 0)
      return static_cast<sf_count_t>(chunk + 8);
    const std::uint32_t size = get_le32(bytes.data() + chunk + 4);
    chunk += 8 + static_cast<std::size_t>(size) + (size & 1u);
  }
  return -1;
}

}  // namespace

void ignore_broken_pipes() { std::signal(SIGPIPE, SIG_IGN); }

void standard_output_failed() {
  if (errno == EPIPE) throw tool_error{status_pipe_closed, ""};
  throw tool_error{status_file_error, output_name + ": write failed: " + std::strerror(errno)};
}

input_stream::input_stream(int fd) : fd_(fd) {
  if (isatty(fd_) != 0) {
    throw tool_error{
        status_usage,
        "standard input is a terminal: pipe a WAV, AU or FLAC stream into '-', or name "
        "a file"};
  }
  opening_ = true;
  try {
    file_ = sound_file::open_virtual(input_io, this, SFM_READ, SF_INFO{}, input_name);
  } catch (const tool_error&) {
    if (header_unending_) {
      throw tool_error{status_file_error,
                       input_name + ": damaged audio: its header does not end (read for " +
                           std::to_string(header_read_bytes) + " bytes or " +
                           std::to_string(header_seeks) + " seeks)"};
    }
    // libsndfile counts the frames of compressed samples from the data
    // length, which a file's length would trim: from a placeholder for "not
    // known" they overflow.
    const bool riff = prefix_.size() >= 12 && std::memcmp(prefix_.data(), "RIFF", 4) == 0;
    const sf_count_t start = riff ? wav_data_start(prefix_) : -1;
    if (read_errno_ == 0 && start > 0 &&
        get_le32(prefix_.data() + start - 4) >= static_cast<std::uint32_t>(placeholder_bytes)) {
      throw tool_error{status_file_error,
                       input_name +
                           ": a stream of compressed samples whose header gives no length cannot "
                           "be read to its end; pipe PCM, float, u-law or a-law samples, or name "
                           "a file"};
    }
    // Say why the bytes did not come, when they did not.
    if (read_errno_ == 0) throw;
  }
  opening_ = false;
  if (header_unending_) {
    throw tool_error{status_file_error, input_name + ": damaged audio: its header does not end"};
  }
  if (read_errno_ != 0) {
    throw tool_error{status_file_error,
                     input_name + ": read failed: " + std::strerror(read_errno_)};
  }
  // The types whose parsers read a stream as they read a file; others
  // (AIFF, Ogg, MPEG, ...) may seek where a stream cannot go back.
  const int type = file_.info().format & SF_FORMAT_TYPEMASK;
  if (type != SF_FORMAT_WAV && type != SF_FORMAT_WAVEX && type != SF_FORMAT_AU &&
      type != SF_FORMAT_FLAC) {
    throw tool_error{status_file_error, input_name + ": a stream of " + format_name(file_.info()) +
                                            " is not read: pipe WAV, AU or FLAC, or name a file"};
  }
  data_offset_ = position_;
  unit_ = frame_bytes(file_.info());
  // FLAC's decoder reads into a buffer of its own and takes what a read
  // gives.
  buffered_decoder_ = type == SF_FORMAT_FLAC;
  if (unit_ > 0 && file_.info().frames > 0) {
    // A stream that ends before its first whole frame holds no samples, as
    // a file of that header alone does; it is refused before any output.
    while (pending_.size() < static_cast<std::size_t>(unit_) && read_more()) {
    }
    const sf_count_t behind = std::max<sf_count_t>(0, delivered_ - position_);
    if (behind + static_cast<sf_count_t>(pending_.size()) < unit_) {
      check_read();
      throw tool_error{status_file_error, input_name + ": holds no audio samples"};
    }
  }
  if (unit_ > 0 || buffered_decoder_) return;
  // Compressed samples in blocks: libsndfile counts the frames from the
  // header's length, and decodes blocks past the end of a stream that
  // ends sooner from what the block before left. The stream ends the
  // samples where a file of its bytes would end them, once its end shows;
  // the encodings whose blocks are not known so are refused.
  block_ = file_.sample_blocks();
  if (block_.bytes == 0) {
    throw tool_error{status_file_error,
                     input_name + ": a stream of " + format_name(file_.info()) +
                         " is not read: pipe PCM, float, u-law, a-law, ADPCM or GSM samples, "
                         "or name a file"};
  }
  // The decoder has read the first block while libsndfile opened the
  // stream: the samples start where the parser last sought to, its data
  // chunk.
  samples_start_ = last_seek_ > 0 ? last_seek_ : wav_data_start(prefix_);
  if (samples_start_ < 0) {
    throw tool_error{status_file_error,
                     input_name + ": damaged audio: its samples do not start within the first " +
                         std::to_string(stream_prefix_bytes) + " bytes"};
  }
  // A header that gives no length (a placeholder for the data chunk's, as
  // a file's header is judged) leaves them without end.
  if (!length_known() || file_.header_data_bytes() >= placeholder_bytes) {
    throw tool_error{status_file_error,
                     input_name + ": a stream of " + format_name(file_.info()) +
                         " whose header gives no length cannot be read to its end; pipe PCM, "
                         "float, u-law or a-law samples, or name a file"};
  }
  if (at_end_) end_blocks();
}

bool input_stream::read_more() {
  if (at_end_) return false;
  unsigned char buffer[1u << 14];
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n > 0) {
      pending_.insert(pending_.end(), buffer, buffer + n);
      return true;
    }
    if (n == 0) {
      at_end_ = true;
      return false;
    }
    if (errno != EINTR) {
      read_errno_ = errno;
      at_end_ = true;
      return false;
    }
  }
}

sf_count_t input_stream::fill(unsigned char* data, sf_count_t count) {
  // Reads of header fields and of less than a frame get every byte asked
  // for; once the header is read, whole frames, as many as have arrived
  // (at least one), so that samples leave as they come and no frame is
  // split. Long reads while the header is parsed (libsndfile looks at the
  // first samples) take what has arrived, at least one byte, and so do
  // the reads of decoders that keep their own buffer (FLAC's). The block
  // decoders of WAV and AU (ADPCM, GSM), which read their first block
  // while the header is parsed, take a short read for the end of the
  // samples, as from a file: they get every byte asked for, short only at
  // the end.
  const bool whole_frames = unit_ > 0 && count >= unit_;
  const bool some =
      unit_ == 0 && count >= long_header_read && (opening_ ? !wav_or_au() : buffered_decoder_);
  const auto wanted = static_cast<std::size_t>(count);
  const std::size_t enough = whole_frames ? static_cast<std::size_t>(unit_)
                             : some       ? std::size_t{1}
                                          : wanted;
  while (pending_.size() < enough && read_more()) {
  }
  std::size_t got = std::min(wanted, pending_.size());
  if (whole_frames) got -= got % static_cast<std::size_t>(unit_);
  if (got > 0) std::memcpy(data, pending_.data(), got);
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(got));
  // The stream's first bytes stay for the header parser.
  const auto kept = static_cast<sf_count_t>(prefix_.size());
  const auto n = static_cast<sf_count_t>(got);
  if (delivered_ == kept && kept < static_cast<sf_count_t>(stream_prefix_bytes)) {
    const sf_count_t more = std::min(n, static_cast<sf_count_t>(stream_prefix_bytes) - kept);
    prefix_.insert(prefix_.end(), data, data + more);
  }
  delivered_ += n;
  return n;
}

sf_count_t input_stream::read(void* data, sf_count_t count) {
  if (opening_) {
    // A header that does not end reads as the end of the stream.
    if (header_unending_ || header_read_ + count > static_cast<sf_count_t>(header_read_bytes)) {
      header_unending_ = true;
      return 0;
    }
    header_read_ += std::max<sf_count_t>(count, 0);
  }
  auto* out = static_cast<unsigned char*>(data);
  sf_count_t done = 0;
  // Beyond the bytes read lies what a seek ahead skipped: nothing to read.
  if (count <= 0 || position_ > delivered_) return 0;
  if (position_ < delivered_) {
    // Only the kept prefix lies behind the stream's position.
    const auto kept = static_cast<sf_count_t>(prefix_.size());
    if (position_ >= kept) return 0;
    const sf_count_t n = std::min(count, kept - position_);
    std::memcpy(out, prefix_.data() + position_, static_cast<std::size_t>(n));
    done = n;
    position_ += n;
    if (position_ < delivered_ || done == count) return done;
    if (unit_ > 0) {
      // What has arrived goes out now, up to the end of a frame.
      const sf_count_t into_frame = (position_ - data_offset_) % unit_;
      if (into_frame == 0) return done;
      const sf_count_t got = fill(out + done, std::min(count - done, unit_ - into_frame));
      position_ += got;
      return done + got;
    }
  }
  const sf_count_t got = fill(out + done, count - done);
  position_ += got;
  if (block_.bytes > 0 && at_end_) end_blocks();
  return done + got;
}

bool input_stream::wav_or_au() const {
  if (prefix_.size() < 4) return false;
  for (const char* magic : {"RIFF", "RIFX", ".snd"}) {
    if (std::memcmp(prefix_.data(), magic, 4) == 0) return true;
  }
  return false;
}

void input_stream::end_blocks() {
  // Blocks past the stream's end are not there: the samples end with the
  // last block begun, as in a file of these bytes.
  const sf_count_t held = delivered_ + static_cast<sf_count_t>(pending_.size()) - samples_start_;
  const std::int64_t pad = block_.pad_counts ? file_.header_data_bytes() & 1 : 0;
  file_.limit_frames(sound_file::block_frames(block_, std::max<sf_count_t>(0, held) + pad));
}

sf_count_t input_stream::tell() {
  // Past the bound the stream's position seems to be its end, which ends
  // the parser's walk over the chunks.
  if (opening_ && (header_unending_ || ++header_seeks_made_ > header_seeks)) {
    header_unending_ = true;
    return unknown_length;
  }
  return position_;
}

sf_count_t input_stream::seek(sf_count_t offset, int whence) {
  if (opening_ && (header_unending_ || ++header_seeks_made_ > header_seeks)) {
    header_unending_ = true;
    return -1;
  }
  sf_count_t target = offset;
  if (whence == SEEK_CUR) target = position_ + offset;
  if (whence == SEEK_END) return -1;
  if (target < 0) return -1;
  if (opening_) last_seek_ = target;
  if (target <= delivered_) {
    if (target < static_cast<sf_count_t>(prefix_.size()) || target == delivered_) {
      position_ = target;
      return position_;
    }
    return -1;
  }
  const auto limit = static_cast<sf_count_t>(stream_prefix_bytes);
  const sf_count_t arrived = delivered_ + static_cast<sf_count_t>(pending_.size());
  if (target > limit || delivered_ > static_cast<sf_count_t>(prefix_.size()) ||
      (target > arrived && target - delivered_ > short_skip)) {
    // Far ahead: the header parser looking past the samples for more
    // chunks (a WAV reader does). The stream looks as if it ended there,
    // until the parser seeks back to the samples.
    position_ = target;
    return position_;
  }
  // A skip over bytes that have arrived, or a short one (a header chunk):
  // read and kept.
  position_ = delivered_;
  unsigned char scratch[4096];
  while (position_ < target) {
    const sf_count_t n = fill(scratch, std::min<sf_count_t>(sizeof scratch, target - position_));
    if (n == 0) break;
    position_ += n;
  }
  return position_ == target ? position_ : -1;
}

void input_stream::check_read() const {
  if (read_errno_ != 0) {
    throw tool_error{status_file_error,
                     input_name + ": read failed: " + std::strerror(read_errno_)};
  }
}

std::size_t input_stream::partial_frame_bytes() const {
  // Samples end where the header's length or the stream ends, whichever
  // comes first, as a file's do; what lies there beyond the last whole
  // frame (delivered to libsndfile, which drops it, or still pending) is
  // a frame cut short.
  if (unit_ == 0) return 0;
  const sf_count_t held = delivered_ + static_cast<sf_count_t>(pending_.size()) - data_offset_;
  const std::int64_t given = file_.header_data_bytes();
  const bool given_known = given > 0 && given < placeholder_bytes;
  sf_count_t bytes = 0;
  if (at_end_ && (!given_known || held < given)) {
    bytes = held;
  } else if (given_known) {
    bytes = given;
  }
  return bytes > 0 ? static_cast<std::size_t>(bytes % unit_) : 0;
}

bool header_promises_length(const SF_INFO& info) {
  // Compressed encodings in WAV and AU take at most a byte a frame.
  const int unit = frame_bytes(info);
  if (unit == 0) return info.frames < placeholder_bytes;
  return info.frames < placeholder_bytes / unit;
}

bool input_stream::length_known() const { return header_promises_length(file_.info()); }

output_stream::output_stream(const SF_INFO& format)
    : output_stream(format, STDOUT_FILENO, output_name) {}

output_stream::output_stream(const SF_INFO& format, int fd, std::string name)
    : major_type_(format.format & SF_FORMAT_TYPEMASK),
      fd_(fd),
      name_(std::move(name)),
      gap_(major_type_ == SF_FORMAT_AU ? au_annotation_bytes : 0) {
  struct stat status {};
  seekable_ = fstat(fd_, &status) == 0 && S_ISREG(status.st_mode) && lseek(fd_, 0, SEEK_CUR) >= 0;
  try {
    file_ = sound_file::open_virtual(output_io, this, SFM_WRITE, format, name_);
  } catch (const tool_error&) {
    fail_on_write_error();
    throw;
  }
}

void output_stream::fail_on_write_error() const {
  if (write_errno_ == 0) return;
  if (write_errno_ == EPIPE) throw tool_error{status_pipe_closed, ""};
  throw tool_error{status_file_error, name_ + ": write failed: " + std::strerror(write_errno_)};
}

bool output_stream::write_all(const unsigned char* data, std::size_t count) {
  while (count > 0) {
    const ssize_t n = ::write(fd_, data, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      write_errno_ = errno;
      return false;
    }
    data += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

sf_count_t output_stream::to_stream(sf_count_t at) const {
  return at < au_header_bytes ? at : at + gap_;
}

sf_count_t output_stream::from_stream(sf_count_t at) const {
  if (at < au_header_bytes) return at;
  return std::max(au_header_bytes, at - gap_);
}

sf_count_t output_stream::tell() const { return position_; }

sf_count_t output_stream::length() const {
  if (seekable_) {
    struct stat status {};
    return fstat(fd_, &status) == 0 ? from_stream(status.st_size) : -1;
  }
  return from_stream(committed_ + static_cast<sf_count_t>(held_.size()));
}

sf_count_t output_stream::seek(sf_count_t offset, int whence) {
  sf_count_t target = offset;
  if (whence == SEEK_CUR) target = position_ + offset;
  if (whence == SEEK_END) target = length() + offset;
  if (target < 0) return -1;
  if (seekable_ && lseek(fd_, to_stream(target), SEEK_SET) < 0) return -1;
  position_ = target;
  return position_;
}

sf_count_t output_stream::write(const void* data, sf_count_t count) {
  if (count <= 0 || write_errno_ != 0) return 0;
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::vector<unsigned char> patched;
  if (gap_ > 0 && position_ < 8 && position_ + count > 4) {
    // The samples' offset in the AU header counts the annotation too.
    patched.assign(bytes, bytes + count);
    unsigned char field[4];
    put_be32(field, static_cast<std::uint32_t>(au_header_bytes + gap_));
    for (sf_count_t k = std::max<sf_count_t>(4, position_);
         k < std::min<sf_count_t>(8, position_ + count); ++k) {
      patched[static_cast<std::size_t>(k - position_)] = field[k - 4];
    }
    bytes = patched.data();
  }
  // The header's bytes, then the rest after the annotation.
  const sf_count_t in_header = std::clamp<sf_count_t>(au_header_bytes - position_, 0, count);
  if ((in_header > 0 && !place(to_stream(position_), bytes, in_header)) ||
      (count > in_header &&
       !place(to_stream(position_ + in_header), bytes + in_header, count - in_header))) {
    return 0;
  }
  position_ += count;
  // Once the samples have begun (libsndfile writes them after the whole
  // header), the held bytes go out.
  if (!seekable_ && held_.size() >= send_bytes && !send(false)) return 0;
  return count;
}

bool output_stream::place(sf_count_t at, const unsigned char* bytes, sf_count_t count) {
  if (seekable_) {
    // Bytes not written before (the annotation) read as zeros.
    return lseek(fd_, at, SEEK_SET) >= 0 && write_all(bytes, static_cast<std::size_t>(count));
  }
  // What falls before the bytes sent is a header rewrite: dropped.
  const sf_count_t skip = std::max<sf_count_t>(0, std::min(count, committed_ - at));
  const sf_count_t from = at + skip - committed_;
  const sf_count_t end = from + (count - skip);
  if (end > static_cast<sf_count_t>(held_.size())) held_.resize(static_cast<std::size_t>(end));
  if (count > skip) {
    std::memcpy(held_.data() + from, bytes + skip, static_cast<std::size_t>(count - skip));
  }
  return true;
}

bool output_stream::send(bool header_final) {
  if (committed_ == 0 && !header_final) {
    // The header's lengths are not known yet: mark them unknown.
    if (major_type_ == SF_FORMAT_AU && held_.size() >= 12) {
      put_be32(held_.data() + 8, au_unknown_length);
    } else if ((major_type_ == SF_FORMAT_WAV || major_type_ == SF_FORMAT_WAVEX) &&
               held_.size() >= 12) {
      std::size_t chunk = 12;
      while (chunk + 8 <= held_.size()) {
        const std::uint32_t size = get_le32(held_.data() + chunk + 4);
        if (std::memcmp(held_.data() + chunk, "data", 4) == 0) {
          put_le32(held_.data() + chunk + 4, wav_stream_data_length);
          // The RIFF length counts every byte after its own field.
          put_le32(held_.data() + 4, wav_stream_data_length + static_cast<std::uint32_t>(chunk));
          break;
        }
        chunk += 8 + size + (size & 1u);
      }
    }
  }
  const bool sent = write_all(held_.data(), held_.size());
  committed_ += static_cast<sf_count_t>(held_.size());
  held_.clear();
  return sent;
}

void output_stream::finish() {
  try {
    file_.close();
  } catch (const tool_error&) {
    fail_on_write_error();
    throw;
  }
  if (!seekable_ && !send(true)) fail_on_write_error();
}

int parse_stream_type(const std::string& text) {
  if (text == "wav") return SF_FORMAT_WAV;
  if (text == "au") return SF_FORMAT_AU;
  throw tool_error{status_usage, "--type '" + text + "': not a stream type: wav or au"};
}

SF_INFO stream_format(const SF_INFO& input, int type) {
  const int input_type = input.format & SF_FORMAT_TYPEMASK;
  if (type == 0) {
    // WAVEX is WAV with the extensible format header (more than 16 bits or
    // two channels, as sox writes them).
    if (input_type != SF_FORMAT_WAV && input_type != SF_FORMAT_WAVEX &&
        input_type != SF_FORMAT_AU) {
      throw tool_error{status_usage, "standard output takes a WAV or AU stream, and the input is " +
                                         format_name(input) + ": give --type wav or --type au"};
    }
    type = input_type;
  }
  SF_INFO format = input;
  format.frames = 0;
  format.format = type | (input.format & SF_FORMAT_SUBMASK);
  if (!writable_format(format)) format.format = type | SF_FORMAT_FLOAT;
  return format;
}

}  // namespace audio_tool
