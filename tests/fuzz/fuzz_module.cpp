// The module's routines with arbitrary counts, parameters and float data.
//
// Input layout: one byte choosing the routine, two 16-bit counts, three
// float parameters, then float data (raw bit patterns) repeated to fill the
// buffers. Every buffer is allocated with exactly the size the routine's
// contract names, so the sanitizer reports any access beyond it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include <pitchshift/band_filter.h>
#include <pitchshift/frequency_shifter.h>
#include <pitchshift/hilbert_transformer.h>
#include <pitchshift/pitch_estimator.h>
#include <pitchshift/shift_histogram.h>
#include <pitchshift/spectral_correlation.h>
#include <pitchshift/transforms.h>

#include "fuzz_input.h"

namespace {

// A buffer of exactly `count` floats filled from the remaining input.
struct buffer {
  std::unique_ptr<float[]> values;
  int count;

  buffer(const fuzz_input& in, int wanted)
      : values(new float[std::max(wanted, 0)]), count(std::max(wanted, 0)) {
    const std::size_t start = std::min(in.at, in.size);
    const std::size_t floats = (in.size - start) / sizeof(float);
    for (int i = 0; i < count; ++i) {
      float v = 0.0f;
      if (floats > 0) std::memcpy(&v, in.data + start + (i % floats) * sizeof v, sizeof v);
      values[i] = v;
    }
  }
  float* get() { return values.get(); }
};

void require(bool property) {
  if (!property) __builtin_trap();
}

bool same_bits(const float* a, const float* b, int count) {
  return std::memcmp(a, b, sizeof(float) * static_cast<std::size_t>(count)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_input in{data, size};
  const auto routine = in.take<std::uint8_t>();
  const auto n = in.take<std::int16_t>();
  const auto second = in.take<std::int16_t>();
  const auto p1 = in.take<float>();
  const auto p2 = in.take<float>();
  const auto p3 = in.take<float>();

  switch (routine % 15) {
    case 0:
    case 1:
    case 2: {
      buffer re(in, n), im(in, n), re0(in, n), im0(in, n);
      if (routine % 15 == 0) pitchshift::fft(n, re.get(), im.get());
      if (routine % 15 == 1) pitchshift::ifft_bitrev(n, re.get(), im.get());
      if (routine % 15 == 2) pitchshift::bit_reverse(n, re.get(), im.get());
      // Sizes without a transform leave the pair as it was.
      if (!pitchshift::is_transform_size(n)) {
        require(same_bits(re.get(), re0.get(), re.count) &&
                same_bits(im.get(), im0.get(), im.count));
      }
      break;
    }
    case 3: {
      buffer x(in, n), w(in, n), re(in, std::max<int>(n, 2)), im(in, std::max<int>(n, 2));
      pitchshift::spectral_correlation(n, x.get(), w.get(), re.get(), im.get());
      break;
    }
    case 4:
      pitchshift::approx_magnitude(p1, p2);
      break;
    case 5: {
      buffer re(in, std::max<int>(n, 6)), im(in, std::max<int>(n, 6));
      float peak_power, pitch, mistuning;
      pitchshift::estimate_pitch(n, re.get(), im.get(), p1, &peak_power, &pitch, &mistuning);
      break;
    }
    case 6: {
      const int ntaps = 3 + 2 * ((second & 0x7fff) % 30);
      buffer taps(in, ntaps), state(in, ntaps - 1);
      pitchshift::fir_step(p1, taps.get(), static_cast<std::int16_t>(ntaps), state.get());
      break;
    }
    case 7: {
      buffer x(in, n), y(in, n);
      pitchshift::band_filter(second, p1, n, x.get(), y.get());
      break;
    }
    case 8: {
      const int m = std::clamp<int>(n, 0, pitchshift::hilbert_block);
      buffer x(in, m), y(in, m);
      pitchshift::hilbert_filter(second, n, x.get(), y.get());
      break;
    }
    case 9: {
      buffer x(in, n), y(in, n);
      pitchshift::shift_frequency(second, p1, n, x.get(), y.get());
      break;
    }
    case 10: {
      buffer x(in, n);
      pitchshift::shift_frequency(second, p1, n, x.get(), x.get());
      break;
    }
    case 11: {
      buffer hist(in, n);
      pitchshift::hist_add(n, hist.get(), p1, p2, p3);
      break;
    }
    case 12: {
      buffer hist(in, n);
      std::int16_t width = -1;
      float centre = -1.0f;
      pitchshift::hist_peak(n, hist.get(), p1, &width, &centre);
      require(width >= 0 || n < 0);
      break;
    }
    case 13: {
      // The shifter object on a signal of up to 65535 samples, once whole
      // and once split at an arbitrary point, in place: the same bits.
      const int length = static_cast<std::uint16_t>(n);
      const int cut = length == 0 ? 0 : static_cast<std::uint16_t>(second) % (length + 1);
      buffer whole(in, length), pieces(in, length);
      pitchshift::frequency_shifter one{p1}, two{p1};
      const auto all = static_cast<std::size_t>(length);
      const auto head = static_cast<std::size_t>(cut);
      one.process({whole.get(), all}, {whole.get(), all});
      two.process({pieces.get(), head}, {pieces.get(), head});
      two.process({pieces.get() + head, all - head}, {pieces.get() + head, all - head});
      require(same_bits(whole.get(), pieces.get(), length));
      break;
    }
    case 14: {
      // Three blocks correlated together, the second in place: each with
      // the bits of a call of its own.
      const int pair = std::max<int>(n, 2);
      buffer w(in, n), a(in, pair), b(in, pair), c(in, pair);
      buffer b_alone(in, pair);
      std::memcpy(b_alone.get(), b.get(), sizeof(float) * static_cast<std::size_t>(pair));
      buffer re_a(in, pair), im_a(in, pair), im_b(in, pair), re_c(in, pair), im_c(in, pair);
      const float* blocks[] = {a.get(), b.get(), c.get()};
      float* re[] = {re_a.get(), b.get(), re_c.get()};
      float* im[] = {im_a.get(), im_b.get(), im_c.get()};
      pitchshift::spectral_correlation_together(n, blocks, w.get(), re, im);
      const float* inputs[] = {a.get(), b_alone.get(), c.get()};
      for (int j = 0; j < 3; ++j) {
        // The routine writes all max(n, 2) entries of the pair.
        buffer re_one(in, pair), im_one(in, pair);
        pitchshift::spectral_correlation(n, inputs[j], w.get(), re_one.get(), im_one.get());
        require(same_bits(re_one.get(), re[j], pair) && same_bits(im_one.get(), im[j], pair));
      }
      break;
    }
  }
  return 0;
}
