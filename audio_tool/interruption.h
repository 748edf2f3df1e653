// Interrupts (Ctrl-C, termination, hang-up) turned into a request that the
// work loops see between blocks, so that they can clean up and end.
#pragma once

namespace audio_tool {

// Installs the handlers for SIGINT, SIGTERM and SIGHUP, and ignores
// SIGXFSZ so that a write beyond the file-size limit fails as an error. The request lives
// in one process-wide flag because a signal handler can reach nothing else.
void watch_for_interrupts();

// True once an interrupt has arrived.
bool interrupt_requested();

}  // namespace audio_tool
