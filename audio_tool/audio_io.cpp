#include "audio_tool/audio_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <utility>

namespace audio_tool {
namespace {

// libsndfile's virtual I/O over a memory_file.
sf_count_t memory_length(void* user) {
  return static_cast<sf_count_t>(static_cast<memory_file*>(user)->bytes.size());
}

// A whence other than SEEK_CUR or SEEK_END counts from the start, because base stays 0. The target
// may lie past the bytes held, up to limit: a read there gives 0 and a write fills the gap. A
// refused seek returns -1 and leaves position as it was.
sf_count_t memory_seek(sf_count_t offset, int whence, void* user) {
  auto& file = *static_cast<memory_file*>(user);
  sf_count_t base = 0;
  if (whence == SEEK_CUR) base = static_cast<sf_count_t>(file.position);
  if (whence == SEEK_END) base = static_cast<sf_count_t>(file.bytes.size());
  const sf_count_t target = base + offset;
  if (target < 0 || target > static_cast<sf_count_t>(file.limit)) return -1;
  file.position = static_cast<std::size_t>(target);
  return target;
}

sf_count_t memory_read(void* data, sf_count_t count, void* user) {
  auto& file = *static_cast<memory_file*>(user);
  // This test also keeps the subtraction below from wrapping when a seek has gone past the end.
  // With 100 bytes held and position 90, a request for 20 copies 10, and the next request gets 0.
  if (count <= 0 || file.position >= file.bytes.size()) return 0;
  const std::size_t n =
      std::min(static_cast<std::size_t>(count), file.bytes.size() - file.position);
  std::memcpy(data, file.bytes.data() + file.position, n);
  file.position += n;
  return static_cast<sf_count_t>(n);
}

sf_count_t memory_write(const void* data, sf_count_t count, void* user) {
  auto& file = *static_cast<memory_file*>(user);
  if (count <= 0) return 0;
  const auto n = static_cast<std::size_t>(count);
  // A write that does not fit is refused whole, with nothing stored. Comparing n with the room
  // left, rather than position + n with limit, cannot overflow, and the first test keeps that
  // subtraction from wrapping.
  if (file.position > file.limit || n > file.limit - file.position) return 0;
  // Overwriting earlier bytes, as when a header is rewritten, leaves the size alone. If a seek
  // left position past the end, resize fills the gap with zeros.
  if (file.position + n > file.bytes.size()) file.bytes.resize(file.position + n);
  std::memcpy(file.bytes.data() + file.position, data, n);
  file.position += n;
  return count;
}

sf_count_t memory_tell(void* user) {
  return static_cast<sf_count_t>(static_cast<memory_file*>(user)->position);
}

SF_VIRTUAL_IO memory_io{memory_length, memory_seek, memory_read, memory_write, memory_tell};

// libsndfile keeps the error of a failed open in one process-wide place
// (sf_error(nullptr)): opens run one at a time, each read back its own
// error under this lock, so that files opened on several threads at once
// (batch.h) each get their own reason.
std::mutex& open_lock() {
  static std::mutex lock;
  return lock;
}

// Why libsndfile did not open a file for reading, in the user's words.
std::string open_failure(const std::string& name) {
  // With no handle to ask, a null one makes libsndfile give the error of its last failed open, so
  // this has to run before another library call replaces it.
  const int code = sf_error(nullptr);
  if (code == SF_ERR_UNRECOGNISED_FORMAT) {
    return name + ": not an audio file in a format libsndfile reads";
  }
  if (code == SF_ERR_UNSUPPORTED_ENCODING) {
    return name + ": unsupported format: an encoding libsndfile cannot decode";
  }
  return name + ": unsupported or damaged audio: " + sf_strerror(nullptr);
}

std::string format_part_name(int format) {
  // libsndfile looks up one part at a time, a major type or a subtype, by the value placed in
  // info.format; sf_command returns 0 when it knows it.
  SF_FORMAT_INFO info{};
  info.format = format;
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) != 0 || info.name == nullptr) {
    return "format 0x" + std::to_string(format);
  }
  return info.name;
}

}  // namespace

// The source keeps a null handle and descriptor -1, so its destructor closes nothing and each
// resource has a single owner.
sound_file::sound_file(sound_file&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      fd_(std::exchange(other.fd_, -1)),
      info_(other.info_),
      name_(std::move(other.name_)),
      frames_read_(other.frames_read_) {}

sound_file& sound_file::operator=(sound_file&& other) noexcept {
  if (this != &other) {
    // What this object held is closed first, without reporting errors; an output whose result
    // matters must be closed before it is assigned over. The self-assignment test keeps this from
    // closing the handle about to be moved.
    release();
    handle_ = std::exchange(other.handle_, nullptr);
    fd_ = std::exchange(other.fd_, -1);
    info_ = other.info_;
    name_ = std::move(other.name_);
    frames_read_ = other.frames_read_;
  }
  return *this;
}

sound_file::~sound_file() { release(); }

void sound_file::release() noexcept {
  // The handle goes before the descriptor, since sf_close may still write headers or buffered
  // samples through it. Resetting both members makes a second call harmless.
  if (handle_ != nullptr) sf_close(handle_);
  handle_ = nullptr;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

sound_file sound_file::open_for_reading(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    throw tool_error{status_file_error, path + ": cannot open it: " + std::strerror(errno)};
  }
  sound_file file(nullptr, SF_INFO{}, path);
  file.fd_ = fd;
  struct stat status {};
  if (fstat(fd, &status) != 0) {
    throw tool_error{status_file_error, path + ": cannot read it: " + std::strerror(errno)};
  }
  if (S_ISDIR(status.st_mode)) {
    throw tool_error{status_file_error, path + ": is a directory, not an audio file"};
  }
  if (S_ISREG(status.st_mode) && status.st_size == 0) {
    throw tool_error{status_file_error, path + ": is empty (0 bytes), not an audio file"};
  }
  const std::lock_guard guard(open_lock());
  file.handle_ = sf_open_fd(fd, SFM_READ, &file.info_, SF_FALSE);
  if (file.handle_ == nullptr) {
    // A failed open has closed the descriptor already, although it was
    // asked not to: closing it again could close another thread's file
    // that has taken its number meanwhile.
    file.fd_ = -1;
    throw tool_error{status_file_error, open_failure(path)};
  }
  return file;
}

sound_file sound_file::open_for_reading(memory_file& bytes, const std::string& name) {
  bytes.position = 0;
  if (bytes.bytes.empty()) {
    throw tool_error{status_file_error, name + ": is empty (0 bytes), not an audio file"};
  }
  SF_INFO info{};
  const std::lock_guard guard(open_lock());
  SNDFILE* handle = sf_open_virtual(&memory_io, SFM_READ, &info, &bytes);
  if (handle == nullptr) throw tool_error{status_file_error, open_failure(name)};
  return {handle, info, name};
}

sound_file sound_file::create(int fd, const SF_INFO& format, const std::string& name) {
  sound_file file(nullptr, format, name);
  file.fd_ = fd;
  const std::lock_guard guard(open_lock());
  file.handle_ = sf_open_fd(fd, SFM_WRITE, &file.info_, SF_FALSE);
  if (file.handle_ == nullptr) {
    file.fd_ = -1;  // closed by the failed open, as above
    throw tool_error{status_file_error, name + ": cannot write it: " + sf_strerror(nullptr)};
  }
  sf_command(file.handle_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  return file;
}

sound_file sound_file::create(memory_file& bytes, const SF_INFO& format, const std::string& name) {
  SF_INFO info = format;
  const std::lock_guard guard(open_lock());
  SNDFILE* handle = sf_open_virtual(&memory_io, SFM_WRITE, &info, &bytes);
  if (handle == nullptr) {
    throw tool_error{status_file_error, name + ": cannot write it: " + sf_strerror(nullptr)};
  }
  sf_command(handle, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  return {handle, info, name};
}

sound_file sound_file::open_virtual(SF_VIRTUAL_IO& io, void* user, int mode, const SF_INFO& format,
                                    const std::string& name) {
  SF_INFO info = mode == SFM_WRITE ? format : SF_INFO{};
  const std::lock_guard guard(open_lock());
  SNDFILE* handle = sf_open_virtual(&io, mode, &info, user);
  if (handle == nullptr) {
    if (mode == SFM_READ) throw tool_error{status_file_error, open_failure(name)};
    throw tool_error{status_file_error, name + ": cannot write it: " + sf_strerror(nullptr)};
  }
  if (mode == SFM_WRITE) sf_command(handle, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  return {handle, info, name};
}

namespace {

sf_count_t read_frames(SNDFILE* handle, float* frames, sf_count_t wanted) {
  return sf_readf_float(handle, frames, wanted);
}

sf_count_t read_frames(SNDFILE* handle, std::int16_t* frames, sf_count_t wanted) {
  return sf_readf_short(handle, frames, wanted);
}

// Whole frames into the span; 0 at the end, tool_error on a read error.
template <typename sample>
sf_count_t read_whole_frames(SNDFILE* handle, const std::string& name, int channels,
                             std::span<sample> frames) {
  // The channel count must be at least 1. Leftover elements are not filled: a span of 1000 at 6
  // channels asks for 166 frames and leaves the last 4 alone.
  const auto wanted = static_cast<sf_count_t>(frames.size() / static_cast<std::size_t>(channels));
  const sf_count_t got = read_frames(handle, frames.data(), wanted);
  // The error state is looked at only when nothing came, so frames read before a failure still
  // reach the caller.
  if (got <= 0 && sf_error(handle) != SF_ERR_NO_ERROR) {
    throw tool_error{status_file_error, name + ": read failed: " + sf_strerror(handle)};
  }
  return got <= 0 ? 0 : got;
}

}  // namespace

std::size_t sound_file::read(std::span<float> frames) {
  sf_count_t got = read_whole_frames(handle_, name_, info_.channels, frames);
  if (frame_limit_ >= 0) got = std::min(got, std::max<sf_count_t>(0, frame_limit_ - frames_read_));
  frames_read_ += got;
  return static_cast<std::size_t>(got);
}

std::size_t sound_file::read(std::span<std::int16_t> frames) {
  sf_count_t got = read_whole_frames(handle_, name_, info_.channels, frames);
  if (frame_limit_ >= 0) got = std::min(got, std::max<sf_count_t>(0, frame_limit_ - frames_read_));
  frames_read_ += got;
  return static_cast<std::size_t>(got);
}

namespace {

// libsndfile's log of the file's header.
std::vector<char> header_log(SNDFILE* handle) {
  std::vector<char> log(16384);
  sf_command(handle, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
  log.back() = '\0';
  return log;
}

// The number after "name ... :" in the log; -1 when there is none.
long long logged_number(const std::vector<char>& log, const char* name) {
  const char* line = std::strstr(log.data(), name);
  if (line == nullptr) return -1;
  const char* colon = std::strchr(line, ':');
  long long value = -1;
  if (colon == nullptr || std::sscanf(colon + 1, "%lld", &value) != 1) return -1;
  return value;
}

// The samples' length the header gives and what the file holds, from the
// log: "data : 4876" or, where the file holds less, "data : 4876 (should
// be 76)". given < 0 when there is none.
struct logged_length {
  long long given = -1;
  long long held = -1;
};
logged_length data_length(const std::vector<char>& log, const char* chunk) {
  logged_length length;
  // The last such line: the parser takes the last data chunk it meets.
  const char* line = std::strstr(log.data(), chunk);
  if (line == nullptr) return length;
  for (const char* next; (next = std::strstr(line + 1, chunk)) != nullptr;) line = next;
  long long present = 0;
  const int fields =
      std::sscanf(line + std::strlen(chunk), "%lld (should be %lld)", &length.given, &present);
  if (fields < 1) return logged_length{};
  length.held =
      fields == 2 && (length.given < 0 || present < length.given) ? present : length.given;
  return length;
}

}  // namespace

std::int64_t sound_file::header_data_bytes() const {
  const int type = info_.format & SF_FORMAT_TYPEMASK;
  if (handle_ == nullptr) return -1;
  if (type == SF_FORMAT_AU) return data_length(header_log(handle_), "Data Size   : ").given;
  if (type != SF_FORMAT_WAV && type != SF_FORMAT_WAVEX) return -1;
  return data_length(header_log(handle_), "data : ").given;
}

sound_file::sample_block sound_file::sample_blocks() const {
  const int type = info_.format & SF_FORMAT_TYPEMASK;
  if (handle_ == nullptr || (type != SF_FORMAT_WAV && type != SF_FORMAT_WAVEX)) return {};
  switch (info_.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_IMA_ADPCM:
    case SF_FORMAT_MS_ADPCM:
    case SF_FORMAT_GSM610:
      break;
    default:
      return {};
  }
  const std::vector<char> log = header_log(handle_);
  const long long bytes = logged_number(log, "Block Align");
  const long long frames = logged_number(log, "Samples/Block");
  if (bytes <= 0 || frames <= 0) return {};
  const int codec = info_.format & SF_FORMAT_SUBMASK;
  return {bytes, frames, codec != SF_FORMAT_MS_ADPCM, codec == SF_FORMAT_GSM610};
}

std::int64_t sound_file::promised_frames() const {
  // A stream's placeholder for "length not known".
  if (info_.frames == SF_COUNT_MAX) return unknown_length;
  const sample_block block = sample_blocks();
  if (block.bytes > 0) {
    // Blocks of a file cut short are counted from the length its header
    // gives.
    const logged_length length = data_length(header_log(handle_), "data : ");
    if (length.given < 0 || length.given <= length.held) return info_.frames;
    if (length.given >= 0x7F000000ll) return unknown_length;
    // GSM counts an odd length's pad byte in (block_frames).
    return block_frames(block, length.given + (block.pad_counts ? length.given & 1 : 0));
  }
  const int bytes = sample_bytes(info_);
  if (handle_ == nullptr || bytes == 0) return info_.frames;
  // libsndfile trims the length of a data chunk that runs past the end of
  // the file to what is there and logs both, e.g. "data : 176400 (should
  // be 88156)" (WAV), "Data Size   : 48000 (should be 9957)" (AU) or
  // "SSND : 8008 (should be 4920)" (AIFF).
  std::vector<char> log(16384);
  sf_command(handle_, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
  log.back() = '\0';
  for (const char* chunk : {"data : ", "Data Size   : ", "SSND : "}) {
    const char* line = std::strstr(log.data(), chunk);
    if (line == nullptr) continue;
    unsigned long long given = 0;
    unsigned long long present = 0;
    if (std::sscanf(line + std::strlen(chunk), "%llu (should be %llu)", &given, &present) != 2 ||
        given <= present) {
      continue;
    }
    // Writers that cannot seek back put a placeholder near 2^31 or 2^32
    // there: no length is promised.
    if (given >= 0x7F000000ull) return unknown_length;
    const auto frame_bytes =
        static_cast<unsigned long long>(bytes) * static_cast<unsigned long long>(info_.channels);
    // Whole frames of what the header gives (AIFF's length counts 8 bytes
    // before the samples).
    const unsigned long long before = std::strcmp(chunk, "SSND : ") == 0 ? 8 : 0;
    return static_cast<std::int64_t>((given - std::min(given, before)) / frame_bytes);
  }
  return info_.frames;
}

std::int64_t sound_file::partial_frame_bytes() const {
  const int type = info_.format & SF_FORMAT_TYPEMASK;
  const int bytes = sample_bytes(info_);
  if (handle_ == nullptr || bytes == 0 ||
      (type != SF_FORMAT_WAV && type != SF_FORMAT_WAVEX && type != SF_FORMAT_AU)) {
    return 0;
  }
  // libsndfile logs the samples' length as the header gives it, and what
  // the file holds where that is less: "data : 48000 (should be 9957)"
  // (WAV), "Data Size   : 48000 (should be 9957)" (AU).
  const logged_length length =
      data_length(header_log(handle_), type == SF_FORMAT_AU ? "Data Size   : " : "data : ");
  if (length.held < 0) return 0;
  return length.held % (static_cast<long long>(bytes) * info_.channels);
}

void sound_file::copy_strings_from(const sound_file& other) {
  for (int type = SF_STR_FIRST; type <= SF_STR_LAST; ++type) {
    const char* text = sf_get_string(other.handle_, type);
    // A type that cannot hold this string refuses it; the rest still go.
    if (text != nullptr) sf_set_string(handle_, type, text);
  }
}

namespace {

sf_count_t write_frames(SNDFILE* handle, const float* frames, sf_count_t count) {
  return sf_writef_float(handle, frames, count);
}

sf_count_t write_frames(SNDFILE* handle, const std::int32_t* frames, sf_count_t count) {
  return sf_writef_int(handle, frames, count);
}

// Whole frames from the span; tool_error when any is not written.
template <typename sample>
void write_whole_frames(SNDFILE* handle, const std::string& name, int channels,
                        std::span<const sample> frames) {
  const auto count = static_cast<sf_count_t>(frames.size() / static_cast<std::size_t>(channels));
  // Cleared so that an EFBIG left by an earlier call is not taken for the cause of this failure.
  // The limit shows up as an error only because watch_for_interrupts ignores SIGXFSZ.
  errno = 0;
  // A partial write counts as a failure, while an empty span succeeds, with 0 frames asked for and
  // 0 written.
  if (write_frames(handle, frames.data(), count) == count) return;
  if (errno == EFBIG) {
    throw tool_error{status_file_error,
                     name +
                         ": write failed: the file has reached the size limit of this "
                         "process (ulimit -f)"};
  }
  throw tool_error{status_file_error, name + ": write failed: " + sf_strerror(handle)};
}

}  // namespace

void sound_file::write(std::span<const float> frames) {
  write_whole_frames(handle_, name_, info_.channels, frames);
}

void sound_file::write(std::span<const std::int32_t> frames) {
  write_whole_frames(handle_, name_, info_.channels, frames);
}

// ALAC is counted here but not in sample_bytes: its samples come back as exact integers, yet their
// size in the file varies.
int sound_file::integer_pcm_bits() const {
  switch (info_.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
      return 8;
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_ALAC_16:
      return 16;
    case SF_FORMAT_ALAC_20:
      return 20;
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_ALAC_24:
      return 24;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_ALAC_32:
      return 32;
    default:
      return 0;
  }
}

void sound_file::close() {
  if (handle_ == nullptr) return;
  // Both members are emptied before anything can throw, so the destructor and a repeated close
  // find nothing left to do. The descriptor is closed even if sf_close failed, which avoids a
  // leak.
  const int code = sf_close(std::exchange(handle_, nullptr));
  const int fd = std::exchange(fd_, -1);
  const bool fd_failed = fd >= 0 && ::close(fd) != 0;
  if (code != 0) {
    // The handle is gone by now, so the text is looked up from the returned code.
    throw tool_error{status_file_error,
                     name_ + ": cannot finish the file: " + sf_error_number(code)};
  }
  if (fd_failed) {
    throw tool_error{status_file_error,
                     name_ + ": cannot finish the file: " + std::strerror(errno)};
  }
}

void check_input(const sound_file& in) {
  const SF_INFO& info = in.info();
  // A stream of unknown length passes, since its placeholder SF_COUNT_MAX is positive. Both rate
  // limits are themselves accepted.
  if (info.frames <= 0) throw tool_error{status_file_error, in.name() + ": holds no audio samples"};
  if (info.channels < 1) throw tool_error{status_file_error, in.name() + ": has no channels"};
  if (info.samplerate < lowest_rate || info.samplerate > highest_rate) {
    throw tool_error{status_file_error,
                     in.name() + ": its sample rate, " + std::to_string(info.samplerate) +
                         " Hz, lies outside the " + std::to_string(lowest_rate) + " .. " +
                         std::to_string(highest_rate) + " Hz this tool works at"};
  }
}

bool writable_format(const SF_INFO& format) {
  SF_INFO probe = format;
  probe.frames = 0;
  return sf_format_check(&probe) != 0;
}

// The two masks take the major type and the encoding out of one format word; the byte order bits
// fall outside both and are not named.
std::string format_name(const SF_INFO& info) {
  return format_part_name(info.format & SF_FORMAT_TYPEMASK) + ", " +
         format_part_name(info.format & SF_FORMAT_SUBMASK);
}

// promised_frames divides by this size, so an encoding belongs here only if each sample takes a
// fixed number of bytes; u-law and A-law do, at one byte, whereas block codecs such as ADPCM must
// give 0.
int sample_bytes(const SF_INFO& info) {
  switch (info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
      return 1;
    case SF_FORMAT_PCM_16:
      return 2;
    case SF_FORMAT_PCM_24:
      return 3;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
      return 4;
    case SF_FORMAT_DOUBLE:
      return 8;
    default:
      return 0;
  }
}

bool float_samples(const SF_INFO& info) {
  const int subtype = info.format & SF_FORMAT_SUBMASK;
  return subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
}

}  // namespace audio_tool
