// Sound files through libsndfile: reading from a path or from bytes in
// memory, writing to an open descriptor or to memory, and the checks every
// input passes before the tool works on it.
#pragma once

#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace audio_tool {

// Exit statuses of the program.
inline constexpr int status_ok = 0;
inline constexpr int status_file_error = 1;  // a file cannot be read or written
inline constexpr int status_usage = 2;       // the command line does not fit
inline constexpr int status_interrupted = 130;

// A failure the program reports in one line and ends with.
struct tool_error {
  int status;
  std::string message;
};

// Sample rates the tool works at, in Hz.
inline constexpr int lowest_rate = 1000;
inline constexpr int highest_rate = 768000;

// Bytes held in memory as a file for libsndfile's virtual I/O. Writing past
// the end grows it, up to `limit` bytes (writes beyond fail).
struct memory_file {
  std::vector<unsigned char> bytes;
  std::size_t position = 0;
  std::size_t limit = 1u << 26;
};

// An open sound file; closes on destruction.
class sound_file {
 public:
  sound_file() = default;
  sound_file(const sound_file&) = delete;
  sound_file& operator=(const sound_file&) = delete;
  sound_file(sound_file&& other) noexcept;
  sound_file& operator=(sound_file&& other) noexcept;
  ~sound_file();

  // Opens a file for reading only. Throws tool_error naming the file when it
  // is missing, unreadable, a directory, empty or not audio libsndfile reads.
  static sound_file open_for_reading(const std::string& path);
  // The same from bytes in memory (the file must outlive the sound_file).
  static sound_file open_for_reading(memory_file& file, const std::string& name);
  // Creates a sound file of the given format on an open descriptor, which it
  // then owns.
  static sound_file create(int fd, const SF_INFO& format, const std::string& name);
  static sound_file create(memory_file& file, const SF_INFO& format, const std::string& name);
  // Opens a file through libsndfile's virtual I/O (SFM_READ or SFM_WRITE;
  // format is read for SFM_WRITE); io and user must outlive the sound_file.
  static sound_file open_virtual(SF_VIRTUAL_IO& io, void* user, int mode, const SF_INFO& format,
                                 const std::string& name);

  const SF_INFO& info() const { return info_; }
  const std::string& name() const { return name_; }

  // Reads up to frames.size() / channels whole frames, interleaved; returns
  // the number of frames read, 0 at the end.
  std::size_t read(std::span<float> frames);
  // The same as 16-bit integers, as libsndfile gives them: the file's own
  // samples when it holds 16-bit PCM (holds_16_bit_pcm).
  std::size_t read(std::span<std::int16_t> frames);
  bool holds_16_bit_pcm() const { return (info_.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16; }
  // The bits per sample of an integer PCM file (8, 16, 20, 24 or 32, in
  // any container, lossless codecs included); 0 for floats and for the
  // codecs that turn samples into something else (u-law, ADPCM, ...).
  int integer_pcm_bits() const;
  // The frames read so far.
  std::int64_t frames_read() const { return frames_read_; }
  // The frames the file's header promises, which can exceed what the file
  // holds when it was cut short (libsndfile then reports only what is
  // there, and logs the header's length); unknown_length when the header
  // gives none (a stream written without seeking back).
  static constexpr std::int64_t unknown_length = -1;
  std::int64_t promised_frames() const;
  // Block-coded samples in WAV (ADPCM, GSM): the bytes of a block and the
  // frames it decodes to, as the header gives them; zeros for the others.
  // n bytes of samples hold block_frames(n) frames: libsndfile decodes a
  // block begun as a whole one (the rest of it from what the block before
  // left) in IMA ADPCM and GSM, and drops it in MS ADPCM. In GSM it counts
  // the pad byte of an odd length given in the header among the n
  // (pad_counts), whether the file holds it or not.
  struct sample_block {
    std::int64_t bytes = 0;
    std::int64_t frames = 0;
    bool begun_counts = true;
    bool pad_counts = false;
  };
  sample_block sample_blocks() const;
  // A WAV's or AU's samples' length in bytes as its header gives it; -1
  // for others.
  std::int64_t header_data_bytes() const;
  static std::int64_t block_frames(const sample_block& block, std::int64_t bytes) {
    const std::int64_t begun = block.begun_counts ? block.bytes - 1 : 0;
    return (bytes + begun) / block.bytes * block.frames;
  }
  // Makes read() hand out at most this many frames in all and drop the
  // rest: for a stream found to hold fewer than its header gives.
  void limit_frames(std::int64_t frames) { frame_limit_ = frames; }
  // The bytes of a last frame that the file cuts short, which libsndfile
  // drops: a WAV or AU whose samples end inside a frame. 0 otherwise, and
  // for the encodings of no fixed frame size.
  std::int64_t partial_frame_bytes() const;
  // Copies the strings of another file (title, artist, comment, ...) that
  // this file's type can hold; call before the first write.
  void copy_strings_from(const sound_file& other);
  // Writes whole interleaved frames; throws tool_error if the file refuses.
  void write(std::span<const float> frames);
  // The same from 32-bit integers, of which libsndfile stores the top
  // integer_pcm_bits() as they are in an integer PCM file.
  void write(std::span<const std::int32_t> frames);
  // Finishes the file (headers, codec trailers); throws tool_error on
  // failure. Called by the destructor otherwise, without the check.
  void close();

 private:
  sound_file(SNDFILE* handle, const SF_INFO& info, std::string name)
      : handle_(handle), info_(info), name_(std::move(name)) {}
  void release() noexcept;

  SNDFILE* handle_ = nullptr;
  int fd_ = -1;  // the descriptor under handle_, when opened from one
  SF_INFO info_{};
  std::string name_;
  std::int64_t frames_read_ = 0;
  std::int64_t frame_limit_ = -1;  // none
};

// Refuses, with a tool_error naming the file, audio the tool does not work
// on: no samples, a sample rate outside lowest_rate .. highest_rate, no
// channels.
void check_input(const sound_file& in);

// True when libsndfile can write this format (major type, subtype,
// channels and rate together).
bool writable_format(const SF_INFO& format);

// A short name of the file's format, e.g. "WAV, 16-bit PCM".
std::string format_name(const SF_INFO& info);

// Bytes per sample of an uncompressed encoding; 0 for the others.
int sample_bytes(const SF_INFO& info);

// True when the file holds float or double samples, which do not clip.
bool float_samples(const SF_INFO& info);

}  // namespace audio_tool
