// Job A with aubio: its yinfft pitch detector on the same block of the
// same tone (block size = hop size = n, 6400 Hz). yinfft windows the block
// itself, transforms it, weights the squared spectrum, transforms back to a
// difference function and picks its minimum with a parabola, so it gives a
// pitch directly (no mistuning).
#include <aubio/aubio.h>
#include <benchmark/benchmark.h>

#include <algorithm>

#include "peer_common.h"

namespace {

class aubio_yinfft {
 public:
  explicit aubio_yinfft(int n)
      : n_(n),
        detector_(new_aubio_pitch("yinfft", static_cast<uint_t>(n), static_cast<uint_t>(n),
                                  static_cast<uint_t>(peers::pitch_rate_hz))),
        block_(new_fvec(static_cast<uint_t>(n))),
        pitch_(new_fvec(1)) {
    aubio_pitch_set_unit(detector_, "Hz");
  }
  ~aubio_yinfft() {
    del_fvec(pitch_);
    del_fvec(block_);
    del_aubio_pitch(detector_);
  }
  aubio_yinfft(const aubio_yinfft&) = delete;
  aubio_yinfft& operator=(const aubio_yinfft&) = delete;

  float pitch_hz(const float* x) {
    std::copy_n(x, n_, block_->data);
    aubio_pitch_do(detector_, block_, pitch_);
    return pitch_->data[0];
  }

 private:
  int n_;
  aubio_pitch_t* detector_;
  fvec_t* block_;
  fvec_t* pitch_;
};

void peer_job_a_aubio_yinfft(benchmark::State& state) {
  const peers::pitch_block block(static_cast<int>(state.range(0)));
  aubio_yinfft detector(block.n);
  peers::require_pitch_tone("aubio yinfft", block.n, detector.pitch_hz(block.tone.data()), 1.0f);
  for (auto _ : state) {
    const float pitch = detector.pitch_hz(block.tone.data());
    benchmark::DoNotOptimize(pitch);
  }
}
BENCHMARK(peer_job_a_aubio_yinfft)->Arg(512)->Arg(2048);

}  // namespace
