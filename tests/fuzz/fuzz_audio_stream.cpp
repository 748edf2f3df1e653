// Arbitrary bytes as a sound stream on standard input of the pitchshift
// program: the stream reader's header seeks, kept prefix and whole-frame
// hand-over under libsndfile's parsers, then the frames read (up to a
// bound: a compressed stream, MPEG say, decodes to more samples than it
// has bytes) and the end of the stream checked.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "audio_tool/audio_io.h"
#include "audio_tool/sound_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace audio_tool;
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
    check_input(in.file());
    const auto channels = static_cast<std::size_t>(in.file().info().channels);
    std::vector<float> frames(512 * channels);
    std::size_t samples = 0;
    constexpr std::size_t largest_samples = std::size_t{1} << 19;
    for (std::size_t got; samples < largest_samples && (got = in.file().read(frames)) > 0;) {
      samples += got * channels;
    }
    if (samples < largest_samples) in.check_complete();
  } catch (const tool_error&) {
  }
  close(fd);
  return 0;
}
