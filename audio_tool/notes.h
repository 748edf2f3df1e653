// What the tool says on standard error, each line starting "pitchshift: ".
// Notes (the plan, the band, the output's format, the summary) and the
// progress line are silenced by --quiet; warnings (samples that are not
// finite, channels that cancel, an input cut short) and errors are printed
// whatever it says.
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

}  // namespace audio_tool
