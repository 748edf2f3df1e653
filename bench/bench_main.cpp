// Runs the benchmarks with Google Benchmark's usual output and flags, keeps
// every measured run, and prints at the end our two jobs beside the same
// jobs done with the float peer libraries: the time per job (median of the
// repetitions, with their range) and the ratio of our time to the peer's.
//
//   .ci/install-deps   # once: the peers' Debian packages among the rest
//   cmake --preset default && cmake --build --preset default --target pitchshift_bench
//   build/default/bench/pitchshift_bench --benchmark_repetitions=5
//
// A peer whose Debian package was missing at build time is not compiled in,
// and its column shows "-". Every peer pipeline checks its result once
// before it is timed and aborts with a message if it did not find the tone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <pitchshift/detail/kernel_selection.h>

namespace {

// Real time per iteration of every run, in microseconds, by benchmark name
// (function and arguments, e.g. "peer_job_a_fftw/512").
class collecting_reporter : public benchmark::BenchmarkReporter {
 public:
  explicit collecting_reporter(benchmark::BenchmarkReporter* display) : display_(display) {}

  bool ReportContext(const Context& context) override { return display_->ReportContext(context); }

  void ReportRuns(const std::vector<Run>& runs) override {
    display_->ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      std::string name = run.run_name.function_name;
      if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
      const double us =
          run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e6;
      times_[name].push_back(us);
    }
  }

  void Finalize() override { display_->Finalize(); }

  const std::vector<double>* times(const std::string& name) const {
    const auto it = times_.find(name);
    return it == times_.end() ? nullptr : &it->second;
  }
  bool empty() const { return times_.empty(); }

 private:
  benchmark::BenchmarkReporter* display_;  // the library's own, not owned
  std::map<std::string, std::vector<double>> times_;
};

struct column {
  const char* label;
  const char* job_a;  // benchmark name without the size, or nullptr
  const char* job_b;  // benchmark name, or nullptr
};

// Ours first; the ratios divide our time by each peer's.
constexpr column columns[] = {
    {"ours", "job_a_correlation_and_estimate", "job_b_shift_pass"},
    {"FFTW 3 float", "peer_job_a_fftw", nullptr},
    {"KissFFT", "peer_job_a_kissfft", nullptr},
    {"aubio yinfft", "peer_job_a_aubio_yinfft", nullptr},
    {"liquid-dsp + FFTW", nullptr, "peer_job_b_liquid_fftw"},
};

struct job_row {
  const char* label;
  const char* size;  // appended to the job-A names; nullptr for job B
  const char* ours;  // our benchmark for the row, where not the column's
};

// Job A per call (the functions as the bench programs call them, nothing
// kept between calls) and through a transform_plan made beforehand; the
// peers keep their own plans in both rows.
constexpr job_row rows[] = {
    {"A per call, n = 512", "512", nullptr},
    {"A in pitch_bench's own loop, n = 512", "512", "job_a_pitch_bench_loop"},
    {"A through a plan, n = 512", "512", "job_a_through_a_plan"},
    {"A per call, n = 2048", "2048", nullptr},
    {"A in pitch_bench's own loop, n = 2048", "2048", "job_a_pitch_bench_loop"},
    {"A through a plan, n = 2048", "2048", "job_a_through_a_plan"},
    {"B: one shift_bench pass (1 s of signal)", nullptr, nullptr},
};

struct summary {
  double median, low, high;
};

bool summarise(const collecting_reporter& r, const column& c, const job_row& row, summary* s) {
  const char* base = row.size ? c.job_a : c.job_b;
  if (base == nullptr) return false;
  if (&c == &columns[0] && row.ours != nullptr) base = row.ours;
  std::string name = base;
  if (row.size) name += std::string("/") + row.size;
  const std::vector<double>* t = r.times(name);
  if (t == nullptr || t->empty()) return false;
  std::vector<double> sorted = *t;
  std::sort(sorted.begin(), sorted.end());
  const std::size_t m = sorted.size();
  s->median = m % 2 ? sorted[m / 2] : (sorted[m / 2 - 1] + sorted[m / 2]) / 2;
  s->low = sorted.front();
  s->high = sorted.back();
  return true;
}

std::string micros(double us) {
  char text[32];
  std::snprintf(text, sizeof text, us >= 100 ? "%.0f" : us >= 10 ? "%.1f" : "%.2f", us);
  return text;
}

void print_tables(const collecting_reporter& r) {
  std::printf(
      "\nOur jobs beside the float peers (real time per job, median of the runs [min - max]); "
      "our kernels: %s\n\n",
      pitchshift::selected_kernel_level());
  std::printf("| job |");
  for (const column& c : columns) std::printf(" %s |", c.label);
  std::printf("\n|---|");
  for (std::size_t i = 0; i < std::size(columns); ++i) std::printf("---|");
  std::printf("\n");
  for (const job_row& row : rows) {
    std::printf("| %s |", row.label);
    for (const column& c : columns) {
      summary s{};
      if (summarise(r, c, row, &s)) {
        std::printf(" %s µs [%s - %s] |", micros(s.median).c_str(), micros(s.low).c_str(),
                    micros(s.high).c_str());
      } else {
        std::printf(" - |");
      }
    }
    std::printf("\n");
  }

  std::printf("\nRatio: our time / peer time (medians; below 1 we are faster)\n\n| job |");
  for (const column& c : columns) {
    if (&c != &columns[0]) std::printf(" %s |", c.label);
  }
  std::printf("\n|---|");
  for (std::size_t i = 1; i < std::size(columns); ++i) std::printf("---|");
  std::printf("\n");
  for (const job_row& row : rows) {
    summary ours{};
    const bool have_ours = summarise(r, columns[0], row, &ours);
    std::printf("| %s |", row.label);
    for (const column& c : columns) {
      if (&c == &columns[0]) continue;
      summary peer{};
      if (have_ours && summarise(r, c, row, &peer)) {
        std::printf(" %.2f |", ours.median / peer.median);
      } else {
        std::printf(" - |");
      }
    }
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  collecting_reporter reporter(benchmark::CreateDefaultDisplayReporter());
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (!reporter.empty()) print_tables(reporter);
  benchmark::Shutdown();
  return 0;
}
