#include <pitchshift/detail/shifter_kernels.h>

#include <pitchshift/detail/kernel_table.h>
#include <pitchshift/extended.h>

namespace pitchshift {

float hilbert_output_reference(const float* taps, const float* window) {
  const float* centre = window + 15;
  float acc = 0.0f;
  for (int k = 0; k < 8; ++k) {
    const int d = 2 * k + 1;
    acc = store((ext(centre[d]) - ext(centre[-d])) * ext(taps[7 - k]) + ext(acc));
  }
  // Which NaN a sum or product of two NaNs gives differs between the
  // extended format and float lanes, and between compilers (an operation
  // may be compiled to either), so every NaN output is the one quiet NaN
  // hilbert_nan: the output then depends only on whether a NaN came in.
  return acc != acc ? hilbert_nan : acc;
}

void hilbert_outputs_reference(const float* taps, const float* history, int count, float* out) {
  for (int i = 0; i < count; ++i) out[i] = hilbert_output_reference(taps, history + i);
}

void hilbert_outputs(const float* taps, const float* history, int count, float* out) {
  detail::kernels().hilbert_outputs(taps, history, count, out);
}

void phasor_lanes_reference(int lanes, const float* step_cos, const float* step_sin, float* osc_cos,
                            float* osc_sin, int count, float* cos_table, float* sin_table) {
  const int stride = phasor_stride(lanes);
  for (int j = 0; j < lanes; ++j) {
    float c = osc_cos[j];
    float s = osc_sin[j];
    for (int n = 0; n < count; ++n) {
      cos_table[n * stride + j] = c;
      sin_table[n * stride + j] = s;
      const float next_cos = store(ext(step_cos[j]) * ext(c) - ext(step_sin[j]) * ext(s));
      s = store(ext(step_cos[j]) * ext(s) + ext(step_sin[j]) * ext(c));
      c = next_cos;
    }
    osc_cos[j] = c;
    osc_sin[j] = s;
  }
}

void phasor_lanes(int lanes, const float* step_cos, const float* step_sin, float* osc_cos,
                  float* osc_sin, int count, float* cos_table, float* sin_table) {
  detail::kernels().phasor_lanes(lanes, step_cos, step_sin, osc_cos, osc_sin, count, cos_table,
                                 sin_table);
}

namespace {

// The mixer's one definition; internal so that the block loop inlines it
// (an exported function may be interposed, which keeps the compiler from
// inlining it into a loop of the library).
float mix(float inphase, float quadrature, float cos, float sin) {
  return store(ext(inphase) * ext(cos) - ext(quadrature) * ext(sin));
}

}  // namespace

float mix_reference(float inphase, float quadrature, float cos, float sin) {
  return mix(inphase, quadrature, cos, sin);
}

void mix_block_reference(const float* inphase, const float* quadrature, const float* phase_cos,
                         const float* phase_sin, int stride, int count, float* out) {
  for (int i = 0; i < count; ++i) {
    out[i] = mix(inphase[i], quadrature[i], phase_cos[i * stride], phase_sin[i * stride]);
  }
}

void mix_lanes_reference(int lanes, int stride, const float* const* inphase,
                         const float* const* quadrature, const float* cos_table,
                         const float* sin_table, int count, float* const* out) {
  for (int j = 0; j < lanes; ++j) {
    mix_block_reference(inphase[j], quadrature[j], cos_table + j, sin_table + j, stride, count,
                        out[j]);
  }
}

void mix_lanes(int lanes, int stride, const float* const* inphase, const float* const* quadrature,
               const float* cos_table, const float* sin_table, int count, float* const* out) {
  detail::kernels().mix_lanes(lanes, stride, inphase, quadrature, cos_table, sin_table, count, out);
}

}  // namespace pitchshift
