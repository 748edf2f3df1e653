/*
 * Reports how far a long job has come on one line of standard error. update stores the frame count
 * and calls print for the first report, then at least 200 ms apart; finish prints the stored count
 * once more and ends the line.
 */
#include "audio_tool/progress.h"

#include <sndfile.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

#include "audio_tool/notes.h"

namespace audio_tool {
namespace {
constexpr auto interval = std::chrono::milliseconds(200);
}

progress_line::progress_line(bool enabled, std::string label, std::int64_t total_frames,
                             int sample_rate)
    : enabled_(enabled && !quiet()),
      label_(std::move(label)),
      total_frames_(total_frames),
      sample_rate_(sample_rate) {}

progress_line::~progress_line() { finish(); }

bool progress_line::stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }

void progress_line::update(std::int64_t frames_done) {
  if (!enabled_) return;
  done_ = frames_done;
  const auto now = std::chrono::steady_clock::now();
  // The first update passes whatever last_ holds. A skipped one has already stored done_, so
  // finish still shows it.
  if (printed_ && now - last_ < interval) return;
  last_ = now;
  print(frames_done);
}

void progress_line::print(std::int64_t frames_done) {
  const double done_s = static_cast<double>(frames_done) / sample_rate_;
  // A stream without a length in its header reports 2^63 - 1 frames.
  if (total_frames_ <= 0 || total_frames_ == SF_COUNT_MAX) {
    std::fprintf(stderr, "\r%s: %.1f s", label_.c_str(), done_s);
  } else {
    const double total_s = static_cast<double>(total_frames_) / sample_rate_;
    // 24000 of 96000 frames at 48000 Hz shows as 25 % (0.5 of 2.0 s).
    const double percent =
        100.0 * static_cast<double>(frames_done) / static_cast<double>(total_frames_);
    std::fprintf(stderr, "\r%s: %3.0f %% (%.1f of %.1f s)", label_.c_str(), percent, done_s,
                 total_s);
  }
  std::fflush(stderr);
  printed_ = true;
}

void progress_line::finish() {
  if (!printed_) return;
  print(done_);
  std::fputc('\n', stderr);
  // With both flags cleared, the destructor's second finish and later updates print nothing.
  printed_ = false;
  enabled_ = false;
}

}  // namespace audio_tool
