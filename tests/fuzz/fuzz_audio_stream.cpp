// Arbitrary bytes as a sound stream on standard input of the pitchshift
// program, decoded twice: through the stream reader (its header seeks, kept
// prefix and hand-over under libsndfile's parsers, over a descriptor) and
// as a file of the same bytes (libsndfile's virtual I/O over memory). The
// two must agree: the same rate, channels and samples, bit for bit, and
// the same verdict on the input's end (finish_input, with --strict), or a
// refusal with the same status. A stream may refuse alone only what the
// stream form documents as beyond it (a type other than WAV, AU and FLAC,
// compressed samples with no length or of another codec, a header that
// does not end); and where a header's chunk lengths run past the input's
// end, or where the input holds a second data chunk, one form may refuse
// as damaged what the other reads, or take another data chunk (only a file
// knows where it ends). Decoding stops at a bound (a small input
// can claim a long signal).
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "audio_tool/audio_io.h"
#include "audio_tool/sound_stream.h"
#include "audio_tool/stream_commands.h"

namespace {

using namespace audio_tool;

constexpr std::size_t largest_samples = std::size_t{1} << 19;

struct decoded {
  bool refused = false;
  int status = 0;
  std::string message;  // the refusal or the end's verdict, its name taken out
  int rate = 0;
  int channels = 0;
  std::vector<float> samples;
  bool bounded = false;          // stopped at largest_samples
  std::int64_t data_bytes = -1;  // the samples' length the parser took from the header
};

// The message without the input's name and with "stream" read as "file".
std::string plain(std::string text, const std::string& name) {
  if (text.rfind(name + ": ", 0) == 0) text.erase(0, name.size() + 2);
  for (const char* word : {"the stream ", "the file "}) {
    const std::size_t at = text.find(word);
    if (at != std::string::npos) text.replace(at, std::strlen(word), "the input ");
  }
  return text;
}

void read_all(sound_file& in, const input_stream* stream, decoded& out) {
  out.data_bytes = in.header_data_bytes();
  check_input(in);
  out.rate = in.info().samplerate;
  out.channels = in.info().channels;
  const auto channels = static_cast<std::size_t>(out.channels);
  std::vector<float> frames(512 * channels);
  for (std::size_t got; (got = in.read(frames)) > 0;) {
    out.samples.insert(out.samples.end(), frames.begin(),
                       frames.begin() + static_cast<std::ptrdiff_t>(got * channels));
    if (out.samples.size() >= largest_samples) {
      out.bounded = true;
      return;
    }
  }
  finish_input(in, stream, true);
}

decoded as_stream(const std::uint8_t* data, std::size_t size) {
  decoded out;
  const int fd = memfd_create("stream", 0);
  if (fd < 0) std::abort();
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
  lseek(fd, 0, SEEK_SET);
  try {
    input_stream in(fd);
    read_all(in.file(), &in, out);
  } catch (const tool_error& e) {
    out.refused = true;
    out.status = e.status;
    out.message = plain(e.message, "standard input");
  }
  close(fd);
  return out;
}

decoded as_file(const std::uint8_t* data, std::size_t size) {
  decoded out;
  memory_file bytes;
  bytes.bytes.assign(data, data + size);
  try {
    sound_file in = sound_file::open_for_reading(bytes, "input");
    read_all(in, nullptr, out);
  } catch (const tool_error& e) {
    out.refused = true;
    out.status = e.status;
    out.message = plain(e.message, "input");
  }
  return out;
}

// A message with each run of digits as one '#'.
std::string without_counts(const std::string& message) {
  std::string out;
  for (const char c : message) {
    const bool digit = c >= '0' && c <= '9';
    if (!digit) {
      out += c;
    } else if (out.empty() || out.back() != '#') {
      out += '#';
    }
  }
  return out;
}

// How many times a data chunk's name stands in the bytes.
int data_chunks(const std::uint8_t* data, std::size_t size) {
  int count = 0;
  for (std::size_t i = 0; i + 4 <= size; ++i) count += std::memcmp(data + i, "data", 4) == 0;
  return count;
}

// Refusals that only the stream form makes, by design.
bool stream_only_refusal(const std::string& message) {
  for (const char* reason :
       {" is not read: pipe ", "whose header gives no length", "its header does not end"}) {
    if (message.find(reason) != std::string::npos) return true;
  }
  return false;
}

[[noreturn]] void disagree(const char* what, const decoded& stream, const decoded& file) {
  std::fprintf(stderr,
               "stream and file disagree on %s:\n  stream: %s%s, %d Hz, %d channels, %zu "
               "samples\n  file:   %s%s, %d Hz, %d channels, %zu samples\n",
               what, stream.refused ? "refused: " : "", stream.message.c_str(), stream.rate,
               stream.channels, stream.samples.size(), file.refused ? "refused: " : "",
               file.message.c_str(), file.rate, file.channels, file.samples.size());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const decoded stream = as_stream(data, size);
  if (stream.refused && stream_only_refusal(stream.message)) return 0;
  const decoded file = as_file(data, size);
  // A header whose chunk lengths run past the input's end: a file's length
  // trims or refuses them, while a stream cannot know where it ends, so
  // libsndfile's parser may resynchronise on later chunks and read what
  // the file form refuses as damaged, or the other way round. Where one
  // form refuses the header as damaged, the other may read it.
  const auto damaged = [](const decoded& d) {
    return d.message.rfind("unsupported or damaged audio", 0) == 0;
  };
  if (damaged(stream) != damaged(file)) return 0;
  // The same: the file's parser stopped at such a chunk, the stream's went
  // on to a later data chunk.
  if (stream.data_bytes >= 0 && file.data_bytes >= 0 && stream.data_bytes != file.data_bytes) {
    return 0;
  }
  // Two data chunks, of whatever lengths: which one the parser settles on
  // depends on whether it knows where the input ends.
  if (data_chunks(data, size) > 1) return 0;
  // The format, where either read a sample (a stream may pass the header's
  // checks and then find that it holds no samples).
  if ((!stream.samples.empty() || !file.samples.empty()) &&
      (stream.rate != file.rate || stream.channels != file.channels)) {
    disagree("the format", stream, file);
  }
  // Up to the bound, when either stopped there.
  const std::size_t compared = stream.bounded || file.bounded
                                   ? std::min(stream.samples.size(), file.samples.size())
                                   : std::max(stream.samples.size(), file.samples.size());
  if (stream.samples.size() < compared || file.samples.size() < compared ||
      (compared > 0 &&
       std::memcmp(stream.samples.data(), file.samples.data(), compared * sizeof(float)) != 0)) {
    disagree("the samples", stream, file);
  }
  // The same verdict: the same status, and where samples were read the
  // same words (decoders may give different reasons for refusing a
  // damaged header). Where the samples end early or inside a frame, the
  // samples above must agree, but which of those two faults a form names
  // first under --strict, and whether it saw the last frame cut, depend on
  // how far a damaged header's lengths let it read: the verdict is not
  // compared there.
  const auto damage = [](const decoded& d) {
    return d.message.find("the input ended early") != std::string::npos ||
           d.message.find("in the middle of a frame") != std::string::npos;
  };
  if (!stream.bounded && !file.bounded && !damage(stream) && !damage(file) &&
      (stream.refused != file.refused || stream.status != file.status ||
       (compared > 0 && without_counts(stream.message) != without_counts(file.message)))) {
    disagree("the verdict", stream, file);
  }
  return 0;
}
