// Many input files on a pool of threads: each file is worked on by one
// thread, whole, and what it gives (its table, its notes, its failure) is
// handed back on the calling thread in the order of the inputs, as soon as
// that file and every one before it are done.
//
// Memory: at most `window_per_job` files per thread are started beyond the
// first one not yet handed back, so at most jobs x window_per_job results
// are held at once. A job's own memory is that of one file's run: the tool
// reads in blocks of a few thousand frames, and a table held for the
// combined output takes about 80 bytes per frame row (about 8 kB per
// second of audio at the default 10 ms hop); a shifted file is written
// straight to its own output.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace audio_tool {

// What one file's run gives.
struct batch_outcome {
  int status = 0;        // the exit status the file alone would give
  std::string reason;    // why it failed, when status is not 0
  std::string notes;     // its notes, a line each (notes.h)
  std::string table;     // its rows for a combined table, if any
  double audio_s = 0.0;  // seconds of audio it held
};

struct batch_report {
  std::size_t files = 0;
  std::vector<std::size_t> failed;  // indices of the inputs that failed
  bool interrupted = false;         // stopped early by an interrupt
  double audio_s = 0.0;             // over the files handed back
};

inline constexpr std::size_t window_per_job = 2;

// The cores this process may run on (its CPU affinity), at least 1.
unsigned available_cores();

// Runs work(i, outcome) for i = 0 .. count-1 on `jobs` threads (0: the
// cores available, never more threads than files); work's notes are
// gathered into outcome.notes, a tool_error it throws fills status and
// reason, and any other exception gives the file-error status. emit(i,
// outcome) runs on the calling thread in input order. After an interrupt
// no further file is started, and those not started are not handed back.
// When progress is set, a line on standard error counts the files and
// seconds of audio done, rewritten in place.
batch_report run_batch(std::size_t count, unsigned jobs, bool progress, const std::string& label,
                       const std::function<void(std::size_t, batch_outcome&)>& work,
                       const std::function<void(std::size_t, batch_outcome&)>& emit);

}  // namespace audio_tool
