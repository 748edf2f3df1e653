// A progress line on standard error for long files: rewritten in place a few
// times a second, and only when standard error is a terminal and the tool
// is not quiet (notes.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace audio_tool {

class progress_line {
 public:
  // total_frames of audio at sample_rate; enabled false (or quiet()) prints
  // nothing.
  progress_line(bool enabled, std::string label, std::int64_t total_frames, int sample_rate);
  progress_line(const progress_line&) = delete;
  progress_line& operator=(const progress_line&) = delete;
  ~progress_line();

  // True when standard error is a terminal.
  static bool stderr_is_terminal();

  void update(std::int64_t frames_done);
  // Shows the last state and ends the line (nothing if none was printed).
  void finish();

 private:
  void print(std::int64_t frames_done);

  bool enabled_;
  std::string label_;
  std::int64_t total_frames_;
  int sample_rate_;
  bool printed_ = false;
  std::int64_t done_ = 0;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace audio_tool
