// What the tool says on standard error, each line starting "pitchshift: ".
// Notes (the plan, the band, the output's format, the summary) and the
// progress line are silenced by --quiet; warnings (samples that are not
// finite, channels that cancel, an input cut short) and errors are printed
// whatever it says.
//
// While a batch job runs on a thread, that thread's lines are gathered for
// its file instead, so that each file's lines come out together and
// prefixed with its name, whatever the other threads print meanwhile.
#pragma once

#include <string>

namespace audio_tool {

// Set once, from the command line, before any work starts.
void set_quiet(bool quiet);
bool quiet();

// A note: printed unless quiet.
void note(const std::string& text);

// A warning or an error: always printed.
void alert(const std::string& text);

// Gathers this thread's lines into *lines (text and a line feed each) for
// as long as it lives; they are printed later through alert, as they were
// already passed by the quiet setting.
class gathered_notes {
 public:
  explicit gathered_notes(std::string* lines);
  gathered_notes(const gathered_notes&) = delete;
  gathered_notes& operator=(const gathered_notes&) = delete;
  ~gathered_notes();

 private:
  std::string* previous_;
};

}  // namespace audio_tool
