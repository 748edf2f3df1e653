// Runs a built program with the given standard input, as a script would.
#pragma once

#include <string>

struct program_run {
  std::string output;  // everything written to standard output
  int exit_status;     // -1 if the program did not exit normally
  bool timed_out;      // killed after the time limit
};

// The program is killed after `seconds`; a run that needs that long hangs.
program_run run_program(const std::string& path, const std::string& input, int seconds = 10);
