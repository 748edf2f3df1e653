#include <pitchshift/frequency_shifter.h>

#include <algorithm>
#include <cmath>

#include <pitchshift/band_filter.h>
#include <pitchshift/extended.h>
#include <pitchshift/hilbert_transformer.h>

namespace pitchshift {
namespace {

constexpr int block_limit = hilbert_block;
constexpr int inphase_lag = 15;  // matches the Hilbert transformer's delay

float band_buffer[block_limit];
float inphase_buffer[block_limit];
float inphase_delay[inphase_lag];
float hilbert_buffer[block_limit];
float quadrature_buffer[block_limit];
float osc_cos = 1.0f;
float osc_sin = 0.0f;

// Delays band_buffer[0 .. m-1] by 15 samples across blocks: the stream is
// inphase_delay followed by the block, and its last 15 samples are kept.
void delay_inphase(int m) {
  for (int i = 0; i < m; ++i) {
    inphase_buffer[i] = i < inphase_lag ? inphase_delay[i] : band_buffer[i - inphase_lag];
  }
  for (int j = 0; j < inphase_lag; ++j) {
    const int source = j + m;  // position in the stream, never below j
    inphase_delay[j] =
        source < inphase_lag ? inphase_delay[source] : band_buffer[source - inphase_lag];
  }
}

// One block of at most 1024 samples.
void shift_block(std::int16_t resume, float shift, int m, const float* in, float* out) {
  const double angle = arg(ext(pi) * ext(2.0) * ext(shift));
  const float step_cos = store(std::cos(angle));
  const float step_sin = store(std::sin(angle));

  band_filter(resume, shift, static_cast<std::int16_t>(m), in, band_buffer);
  delay_inphase(m);
  hilbert_filter(resume, static_cast<std::int16_t>(m), band_buffer, hilbert_buffer);
  // The Hilbert transformer yields the negative of the transform proper.
  for (int i = 0; i < m; ++i) quadrature_buffer[i] = -hilbert_buffer[i];

  for (int i = 0; i < m; ++i) {
    out[i] =
        store(ext(inphase_buffer[i]) * ext(osc_cos) - ext(quadrature_buffer[i]) * ext(osc_sin));
    const float next_cos = store(ext(step_cos) * ext(osc_cos) - ext(step_sin) * ext(osc_sin));
    osc_sin = store(ext(step_cos) * ext(osc_sin) + ext(step_sin) * ext(osc_cos));
    osc_cos = next_cos;
  }
}

}  // namespace

void shift_frequency(std::int16_t resume, float shift, std::int16_t count, const float* in,
                     float* out) {
  if (resume == 0) {
    std::fill_n(inphase_delay, inphase_lag, 0.0f);
    osc_cos = 1.0f;
    osc_sin = 0.0f;
  }
  // The chain gives the same output for any split of a signal into blocks,
  // so a long block is simply fed in pieces; only the first may reset.
  int done = 0;
  do {
    const int m = std::clamp(count - done, 0, block_limit);
    shift_block(done == 0 ? resume : std::int16_t{1}, shift, m, in + done, out + done);
    done += m;
  } while (done < count);
}

}  // namespace pitchshift
