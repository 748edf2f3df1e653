/*
 * Runs a job over many inputs on worker threads while the calling thread hands the results back in
 * input order. Workers claim indices from a shared counter, run the job unlocked and park each
 * outcome in its own slot; the calling thread waits for the slot at `emitted`, passes it to the
 * caller's callback and advances, which lets workers start further files. One mutex guards the
 * counters, the slots and the stop flag, and one condition variable carries the wake-ups in both
 * directions.
 */
#include "audio_tool/batch.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

#include "audio_tool/audio_io.h"
#include "audio_tool/interruption.h"
#include "audio_tool/notes.h"

namespace audio_tool {

unsigned available_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  // hardware_concurrency() may return 0 when the count is unknown, hence the floor of 1.
  return std::max(1u, std::thread::hardware_concurrency());
}

namespace {

// Turns a failure into an outcome, since an exception leaving a thread's function would end the
// process. tool_error has no base class, so it needs its own handler, and bad_alloc must come
// before its base std::exception.
void run_one(std::size_t index, batch_outcome& outcome,
             const std::function<void(std::size_t, batch_outcome&)>& work) {
  const gathered_notes gather(&outcome.notes);
  try {
    work(index, outcome);
  } catch (const tool_error& e) {
    outcome.status = e.status;
    outcome.reason = e.message;
  } catch (const std::bad_alloc&) {
    outcome.status = status_file_error;
    outcome.reason = "failed: out of memory";
  } catch (const std::exception& e) {
    outcome.status = status_file_error;
    outcome.reason = std::string("failed: ") + e.what();
  }
  if (outcome.status != status_ok) outcome.table.clear();  // no partial rows
}

class progress_count {
 public:
  progress_count(bool enabled, std::string label, std::size_t files)
      : enabled_(enabled), label_(std::move(label)), files_(files) {}
  void update(std::size_t done, double audio_s, bool last) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    // The first and last updates skip the 200 ms throttle, so a short run still shows its final
    // count.
    if (!last && printed_ && now - shown_ < std::chrono::milliseconds(200)) return;
    shown_ = now;
    std::fprintf(stderr, "\r%s: %zu of %zu files, %.1f s of audio", label_.c_str(), done, files_,
                 audio_s);
    if (last) std::fputc('\n', stderr);
    std::fflush(stderr);
    printed_ = !last;
  }

 private:
  bool enabled_;
  std::string label_;
  std::size_t files_;
  bool printed_ = false;
  std::chrono::steady_clock::time_point shown_{};
};

}  // namespace

batch_report run_batch(std::size_t count, unsigned jobs, bool progress, const std::string& label,
                       const std::function<void(std::size_t, batch_outcome&)>& work,
                       const std::function<void(std::size_t, batch_outcome&)>& emit) {
  batch_report report;
  if (count == 0) return report;
  if (jobs == 0) jobs = available_cores();
  const std::size_t threads = std::min<std::size_t>(jobs, count);
  // With 4 threads and 100 files the window is 8: files 0 to 7 may start at once, and file 8 waits
  // until file 0 is handed back.
  const std::size_t window = threads * window_per_job;

  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::optional<batch_outcome>> done(count);
  std::size_t next = 0;     // the first file not yet started
  std::size_t emitted = 0;  // the first file not yet handed back
  bool stopping = false;

  const auto worker = [&] {
    for (;;) {
      std::size_t index = 0;
      {
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return stopping || next >= count || next < emitted + window; });
        if (stopping || next >= count || interrupt_requested()) return;
        index = next++;
      }
      batch_outcome outcome;
      run_one(index, outcome, work);
      {
        const std::lock_guard guard(lock);
        done[index] = std::move(outcome);
      }
      // Workers and the calling thread wait on the same condition, so waking just one could pick a
      // thread that cannot proceed.
      changed.notify_all();
    }
  };

  progress_count shown(progress, label, count);
  std::exception_ptr failure;
  {
    std::vector<std::jthread> pool;
    pool.reserve(threads);
    for (std::size_t t = 0; t < threads; ++t) pool.emplace_back(worker);
    while (emitted < count) {
      batch_outcome outcome;
      {
        std::unique_lock guard(lock);
        // An interrupt is seen within a tenth of a second even when no file
        // finishes meanwhile.
        while (!done[emitted]) {
          // A file already claimed (next > emitted) will still deliver its outcome, so the wait
          // goes on for it even after an interrupt.
          if (interrupt_requested() && next <= emitted) break;
          changed.wait_for(guard, std::chrono::milliseconds(100));
        }
        if (!done[emitted]) break;  // interrupted before this file started
        outcome = std::move(*done[emitted]);
        done[emitted].reset();
      }
      if (outcome.status != status_ok) report.failed.push_back(emitted);
      report.audio_s += outcome.audio_s;
      try {
        emit(emitted, outcome);
      } catch (...) {
        // Standard output closed, say: no further file is started, those
        // running finish, and the failure goes on to the caller.
        failure = std::current_exception();
        break;
      }
      {
        // Only this thread changes `emitted`, so it reads it unlocked elsewhere; the write needs
        // the lock because workers read it in their wait condition.
        const std::lock_guard guard(lock);
        ++emitted;
      }
      changed.notify_all();
      shown.update(emitted, report.audio_s, false);
    }
    {
      const std::lock_guard guard(lock);
      // Must precede the pool's destruction: a worker held back by the window would otherwise
      // never wake, and the join would hang.
      stopping = true;
    }
    changed.notify_all();
  }  // the pool joins here
  if (failure) std::rethrow_exception(failure);
  shown.update(emitted, report.audio_s, true);
  report.files = emitted;
  report.interrupted = interrupt_requested() || emitted < count;
  return report;
}

}  // namespace audio_tool
