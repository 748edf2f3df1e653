/*
 * Filters text by one process-wide flag, then sends it to the calling thread's string or to
 * standard error.
 */
#include "audio_tool/notes.h"

#include <cstdio>

namespace audio_tool {
namespace {

bool silenced = false;
thread_local std::string* gathered = nullptr;

}  // namespace

void set_quiet(bool quiet) { silenced = quiet; }

bool quiet() { return silenced; }

void note(const std::string& text) {
  if (!silenced) alert(text);
}

void alert(const std::string& text) {
  if (gathered != nullptr) {
    *gathered += text;
    *gathered += '\n';
    return;
  }
  std::fprintf(stderr, "pitchshift: %s\n", text.c_str());
}

gathered_notes::gathered_notes(std::string* lines) : previous_(gathered) { gathered = lines; }

// Scopes can nest: the outer string gathers again once the inner scope ends.
gathered_notes::~gathered_notes() { gathered = previous_; }

}  // namespace audio_tool
