// Notes on standard error ("pitchshift: ..."), one line each. While a batch
// job runs on a thread, that thread's notes are gathered for its file
// instead, so that each file's notes come out together and prefixed with
// its name, whatever the other threads print meanwhile.
#pragma once

#include <string>

namespace audio_tool {

// Prints "pitchshift: text" on standard error, or adds it to the notes
// gathered on this thread.
void note(const std::string& text);

// Gathers this thread's notes into *lines (text and a line feed each) for
// as long as it lives.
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
