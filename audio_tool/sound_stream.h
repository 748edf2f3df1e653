// Sound streams on standard input and output, for pipelines such as
//   sox in.flac -t wav - | pitchshift shift - - --hz 5 | sox -t wav - out.mp3
// libsndfile reads and writes them through its virtual I/O over the
// descriptors, with bounded memory:
// - reading passes on whole frames as they arrive; it keeps the stream's
//   first stream_prefix_bytes, so that the header
//   parser may seek back within them; beyond, it only reads forward (a
//   forward seek reads and drops). WAV, AU and FLAC streams parse so;
//   streams of other types are refused.
// - writing to a pipe holds the bytes until the header is complete, then
//   sends them with the header's lengths marked unknown, as streaming
//   writers do (WAV: a data length of 0x7ffff000; AU: 0xffffffff); a stream
//   that ends before then gets its exact header. Later seeks back, by which
//   libsndfile would rewrite the header, are dropped. Standard output that
//   is a regular file is written as a file, header lengths included. An
//   AU stream's header has a 4-byte annotation of zeros (28 bytes in all,
//   which every reader takes; libsndfile's own has none).
#pragma once

#include <sndfile.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "audio_tool/audio_io.h"

namespace audio_tool {

// Exit status when the reader of standard output has gone (EPIPE): the
// status a shell gives a program ended by SIGPIPE. The program ends quietly.
inline constexpr int status_pipe_closed = 141;

inline constexpr std::size_t stream_prefix_bytes = 1u << 16;

// While libsndfile parses a stream's header, the bytes it may read and the
// times it may seek or ask for the position: far more than any header
// takes, and a bound on a parser that a damaged header sends round in
// circles (a chunk length that points back at its own chunk makes it
// parse the same chunk again and again, keeping a record of each).
inline constexpr std::size_t header_read_bytes = 16 * stream_prefix_bytes;
inline constexpr int header_seeks = 4096;

// The path that names a standard stream.
inline bool is_stream_path(const std::string& path) { return path == "-"; }

// Makes writes to a closed pipe fail with EPIPE instead of ending the
// process, so that the tool can end with status_pipe_closed.
void ignore_broken_pipes();

// Throws the tool_error for a failed write on standard output: quiet with
// status_pipe_closed when errno is EPIPE, else the file error.
[[noreturn]] void standard_output_failed();

// Standard input read as a sound stream.
class input_stream {
 public:
  // Refuses (usage status) a terminal; opens the stream with libsndfile
  // (file status, naming "standard input", when it is not audio it reads,
  // a type other than WAV, AU and FLAC, compressed samples in WAV or AU
  // with no length in the header, or a stream that ends before its first
  // whole frame).
  // fd is standard input but for tests.
  explicit input_stream(int fd = 0);
  input_stream(const input_stream&) = delete;
  input_stream& operator=(const input_stream&) = delete;

  sound_file& file() { return file_; }

  // After the last read: throws a tool_error (file status) when reading
  // failed.
  void check_read() const;
  // After the last read: the bytes of a last frame that the stream cut
  // short (dropped), 0 when it ended on a whole frame or at the header's
  // length. frame_size() is the bytes of a whole one; 0 for encodings of
  // no fixed size (ADPCM, GSM, FLAC), whose decoders drop a cut block.
  std::size_t partial_frame_bytes() const;
  int frame_size() const { return unit_; }

  // False when the header's length is a placeholder for "not known" (as
  // writers that cannot seek back put there: 2^31 bytes or more of
  // samples).
  bool length_known() const;

  // libsndfile's callbacks.
  sf_count_t read(void* data, sf_count_t count);
  sf_count_t seek(sf_count_t offset, int whence);
  sf_count_t tell();

 private:
  sf_count_t fill(unsigned char* data, sf_count_t count);  // from the descriptor
  bool read_more();        // one read of the descriptor into pending_; false at its end
  void end_blocks();       // at the stream's end: the frames of the blocks it holds
  bool wav_or_au() const;  // by the stream's first bytes

  int fd_ = 0;
  std::vector<unsigned char> prefix_;   // the stream's first bytes
  std::vector<unsigned char> pending_;  // read from the descriptor, not yet delivered
  int unit_ = 0;                        // bytes per frame once the header is read
  bool buffered_decoder_ = false;       // the decoder takes short reads (FLAC)
  sound_file::sample_block block_;      // block-coded samples (ADPCM, GSM)
  sf_count_t samples_start_ = 0;        // where their data chunk's bytes start
  sf_count_t last_seek_ = -1;           // the parser's last seek: to the samples
  sf_count_t position_ = 0;             // libsndfile's position in the stream
  sf_count_t delivered_ = 0;            // bytes read from the descriptor
  sf_count_t data_offset_ = 0;          // where the samples start
  bool at_end_ = false;
  int read_errno_ = 0;
  bool opening_ = false;          // libsndfile is parsing the header
  sf_count_t header_read_ = 0;    // bytes it has read meanwhile
  int header_seeks_made_ = 0;     // seeks and position queries meanwhile
  bool header_unending_ = false;  // it went past either bound
  sound_file file_;
};

// Standard output written as a sound stream of the given format; or, given
// a descriptor and its name, a device or FIFO (which stays the caller's to
// close).
class output_stream {
 public:
  explicit output_stream(const SF_INFO& format);
  output_stream(const SF_INFO& format, int fd, std::string name);
  output_stream(const output_stream&) = delete;
  output_stream& operator=(const output_stream&) = delete;

  sound_file& file() { return file_; }

  // Finishes the stream: the file's trailer and every byte held. Throws the
  // tool_error of standard_output_failed when the pipe refuses.
  void finish();
  // True once a write failed because the reader has gone.
  bool pipe_closed() const { return write_errno_ == EPIPE; }
  // Throws the tool_error of standard_output_failed (naming this stream)
  // for the error of a failed write, if one failed.
  void fail_on_write_error() const;

  // libsndfile's callbacks.
  sf_count_t write(const void* data, sf_count_t count);
  sf_count_t seek(sf_count_t offset, int whence);
  sf_count_t tell() const;
  sf_count_t length() const;

 private:
  bool send(bool header_final);
  bool write_all(const unsigned char* data, std::size_t count);
  // Puts bytes at an offset of the stream: held, or written to the file.
  bool place(sf_count_t at, const unsigned char* bytes, sf_count_t count);
  // libsndfile's offsets to the stream's and back: the stream has an AU
  // annotation (gap_ bytes) after the header that libsndfile writes.
  sf_count_t to_stream(sf_count_t at) const;
  sf_count_t from_stream(sf_count_t at) const;

  int major_type_;
  int fd_;
  std::string name_;
  sf_count_t gap_ = 0;
  bool seekable_ = false;            // the descriptor is a regular file
  std::vector<unsigned char> held_;  // bytes from committed_ on, not yet sent
  sf_count_t committed_ = 0;         // bytes sent
  sf_count_t position_ = 0;          // libsndfile's position
  int write_errno_ = 0;
  sound_file file_;
};

// Whether a header's length is one: a length of 0x7F000000 bytes or more
// (a writer's placeholder, 0xFFFFFFFF or near it, or a field that says
// nothing true) promises nothing, as a file and as a stream.
bool header_promises_length(const SF_INFO& info);

// The major type for a stream: "wav" or "au" (usage status otherwise).
int parse_stream_type(const std::string& text);

// The format written on standard output for input of the given format:
// type (SF_FORMAT_WAV or SF_FORMAT_AU, 0 for the input's own: WAV, WAV
// with the extensible header, or AU), the input's
// encoding where the type holds it, float samples otherwise. Refuses
// (usage status) an input of another type without a type given.
SF_INFO stream_format(const SF_INFO& input, int type);

}  // namespace audio_tool
