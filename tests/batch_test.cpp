// The pool that runs many files: results in input order whatever order the
// threads finish in, failures kept apart with their reasons, notes gathered
// per file, and no more files in flight than its window allows.
#include "audio_tool/batch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "audio_tool/audio_io.h"
#include "audio_tool/notes.h"

namespace {

using audio_tool::batch_outcome;
using audio_tool::run_batch;

TEST(BatchThreads, HandsResultsBackInInputOrderWithTheirNotes) {
  for (const unsigned jobs : {1u, 3u, 8u}) {
    std::vector<std::size_t> order;
    std::vector<std::string> notes;
    const auto report = run_batch(
        40, jobs, false, "test",
        [](std::size_t i, batch_outcome& out) {
          // Later files finish first: the order must come from the pool.
          std::this_thread::sleep_for(std::chrono::microseconds(200 * ((40 - i) % 7)));
          audio_tool::note("file " + std::to_string(i));
          out.table = std::to_string(i) + "\n";
          out.audio_s = 0.5;
        },
        [&](std::size_t i, batch_outcome& out) {
          // The vectors have no lock, so this counts on the pool making these calls one at a time.
          order.push_back(i);
          notes.push_back(out.notes);
          EXPECT_EQ(out.table, std::to_string(i) + "\n");
        });
    ASSERT_EQ(order.size(), 40u) << jobs;
    for (std::size_t i = 0; i < order.size(); ++i) {
      EXPECT_EQ(order[i], i);
      EXPECT_EQ(notes[i], "file " + std::to_string(i) + "\n");
    }
    EXPECT_EQ(report.files, 40u);
    EXPECT_TRUE(report.failed.empty());
    EXPECT_FALSE(report.interrupted);
    // 40 files of 0.5 s each; halves add exactly in binary, so the order of summing cannot change
    // the total.
    EXPECT_DOUBLE_EQ(report.audio_s, 20.0);
  }
}

TEST(BatchThreads, FailuresKeepTheirReasonAndDropTheirRows) {
  std::vector<batch_outcome> seen(6);
  const auto report = run_batch(
      6, 4, false, "test",
      [](std::size_t i, batch_outcome& out) {
        // Set before the throws, so that an empty table in the rows below shows the pool dropped
        // what a failed file had already written.
        out.table = "partial\n";
        if (i == 1) throw audio_tool::tool_error{audio_tool::status_file_error, "damaged"};
        // A tool_error keeps its own status and reason; other exceptions get status_file_error and
        // a reason starting with "failed: ", where bad_alloc reads "out of memory".
        if (i == 3) throw std::runtime_error("vector too long");
        if (i == 4) throw std::bad_alloc();
        out.table = "whole\n";
      },
      [&](std::size_t i, batch_outcome& out) { seen[i] = out; });
  EXPECT_EQ(report.failed, (std::vector<std::size_t>{1, 3, 4}));
  const struct {
    std::size_t index;
    int status;
    const char* reason;
    const char* table;
  } rows[] = {
      {0, 0, "", "whole\n"},
      {1, audio_tool::status_file_error, "damaged", ""},
      {3, audio_tool::status_file_error, "failed: vector too long", ""},
      {4, audio_tool::status_file_error, "failed: out of memory", ""},
      {5, 0, "", "whole\n"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(seen[row.index].status, row.status) << row.index;
    EXPECT_EQ(seen[row.index].reason, row.reason) << row.index;
    EXPECT_EQ(seen[row.index].table, row.table) << row.index;
  }
}

TEST(BatchThreads, NoMoreFilesInFlightThanTheWindow) {
  constexpr unsigned jobs = 3;
  std::atomic<std::size_t> highest_started{0};
  std::atomic<bool> too_far{false};
  std::atomic<std::size_t> handed_back{0};
  run_batch(
      60, jobs, false, "test",
      [&](std::size_t i, batch_outcome&) {
        // File 0 is slow: nothing may run far past it meanwhile.
        if (i == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // With nothing handed back yet, the first index too far is 3 * window_per_job. The count
        // rises only inside the hand-back call, so a place must not open for a new file before
        // that call has stored it.
        if (i >= handed_back.load() + jobs * audio_tool::window_per_job) too_far = true;
        std::size_t seen = highest_started.load();
        // A failed exchange reloads seen, so the maximum never drops: if file 5 read 3 but file 7
        // stored first, seen becomes 7 and the loop ends.
        while (i > seen && !highest_started.compare_exchange_weak(seen, i)) {
        }
      },
      [&](std::size_t i, batch_outcome&) { handed_back = i + 1; });
  EXPECT_FALSE(too_far.load());
  EXPECT_EQ(highest_started.load(), 59u);
}

TEST(BatchThreads, NotesOutsideAJobGoStraightOut) {
  std::string lines;
  {
    const audio_tool::gathered_notes gather(&lines);
    audio_tool::note("one");
    {
      std::string inner;
      // The innermost gatherer alone receives notes; when its scope ends, the outer one takes over
      // again, so "two" never reaches lines.
      const audio_tool::gathered_notes nested(&inner);
      audio_tool::note("two");
      EXPECT_EQ(inner, "two\n");
    }
    audio_tool::note("three");
  }
  EXPECT_EQ(lines, "one\nthree\n");
  EXPECT_GE(audio_tool::available_cores(), 1u);
}

}  // namespace
