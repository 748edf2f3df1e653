#include "audio_tool/notes.h"

#include <cstdio>

namespace audio_tool {
namespace {

bool silenced = false;

}  // namespace

void set_quiet(bool quiet) { silenced = quiet; }

bool quiet() { return silenced; }

void note(const std::string& text) {
  if (!silenced) alert(text);
}

void alert(const std::string& text) { std::fprintf(stderr, "pitchshift: %s\n", text.c_str()); }

}  // namespace audio_tool
