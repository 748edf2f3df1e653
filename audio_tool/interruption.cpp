#include "audio_tool/interruption.h"

#include <csignal>
#include <initializer_list>

namespace audio_tool {
namespace {

volatile std::sig_atomic_t interrupted = 0;

extern "C" void note_interrupt(int /*signal*/) { interrupted = 1; }

}  // namespace

void watch_for_interrupts() {
  struct sigaction action {};
  action.sa_handler = note_interrupt;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
  // A file-size limit (ulimit -f) would end the process where it stands;
  // ignored, it makes the write fail instead, and that failure cleans up.
  std::signal(SIGXFSZ, SIG_IGN);
}

bool interrupt_requested() { return interrupted != 0; }

}  // namespace audio_tool
