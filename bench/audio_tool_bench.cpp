// Speed of the pitchshift program's two jobs on 48 kHz stereo audio:
//  - shift: seconds of audio shifted per second of run time (counter
//    audio_seconds, i.e. x real time), the whole path of the program (16-bit WAV decoded by
//    libsndfile, both channels through their shifters, clipped, encoded)
//    between files in memory, for the recording shifter (the default) and
//    the bench chain (--bench-chain), and both kinds of shifter alone on
//    float samples (the recording shifters channel after channel and side
//    by side);
//  - pitch: blocks analysed per second by the pitch tracker at the default
//    size for 48 kHz (2048 samples, hop 1024), and the same as x real time.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

#include <pitchshift/frequency_shifter.h>
#include <pitchshift/pitch_tracker.h>
#include <pitchshift/recording_shifter.h>
#include "audio_tool/audio_io.h"
#include "audio_tool/progress.h"
#include "audio_tool/shift_command.h"

namespace {

constexpr int rate = 48000;
constexpr int channels = 2;
constexpr int seconds = 10;
constexpr std::size_t frames = static_cast<std::size_t>(rate) * seconds;

// A 150 Hz band-limited sawtooth on the left, a 220 Hz one on the right,
// interleaved, at half full scale.
std::vector<float> test_audio() {
  std::vector<float> v(frames * channels);
  for (std::size_t i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) {
      const double pitch = c == 0 ? 150.0 : 220.0;
      double sum = 0.0;
      for (int h = 1; h * pitch < rate / 2 && h <= 40; ++h) {
        sum += std::sin(2 * std::numbers::pi * h * pitch * static_cast<double>(i) / rate) / h;
      }
      v[i * channels + static_cast<std::size_t>(c)] = static_cast<float>(0.3 * sum);
    }
  }
  return v;
}

audio_tool::memory_file wav_file(const std::vector<float>& audio) {
  audio_tool::memory_file file;
  SF_INFO format{};
  format.samplerate = rate;
  format.channels = channels;
  format.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  audio_tool::sound_file out = audio_tool::sound_file::create(file, format, "bench.wav");
  out.write(audio);
  out.close();
  return file;
}

void report_real_time(benchmark::State& state, double audio_seconds_per_iteration) {
  state.counters["audio_seconds"] =
      benchmark::Counter(audio_seconds_per_iteration * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

void shift_wav_file_48k_stereo(benchmark::State& state, audio_tool::shift_chain chain) {
  audio_tool::memory_file in_bytes = wav_file(test_audio());
  const audio_tool::shift_plan plan = audio_tool::plan_shift(5.0f, rate, chain);
  for (auto _ : state) {
    audio_tool::sound_file in = audio_tool::sound_file::open_for_reading(in_bytes, "in.wav");
    SF_INFO format = in.info();
    format.frames = 0;
    audio_tool::memory_file out_bytes;
    out_bytes.bytes.reserve(in_bytes.bytes.size());
    audio_tool::sound_file out = audio_tool::sound_file::create(out_bytes, format, "out.wav");
    audio_tool::progress_line quiet(false, "shift", in.info().frames, rate);
    const audio_tool::shift_result result = audio_tool::shift_audio(in, out, plan, quiet, nullptr);
    out.close();
    benchmark::DoNotOptimize(result.clipped);
  }
  report_real_time(state, seconds);
}
BENCHMARK_CAPTURE(shift_wav_file_48k_stereo, recording, audio_tool::shift_chain::recording)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(shift_wav_file_48k_stereo, bench_chain, audio_tool::shift_chain::bench)
    ->Unit(benchmark::kMillisecond);

void shifters_alone_48k_stereo(benchmark::State& state) {
  const std::vector<float> audio = test_audio();
  std::vector<std::vector<float>> channel(channels, std::vector<float>(frames));
  for (std::size_t i = 0; i < frames; ++i) {
    for (std::size_t c = 0; c < channels; ++c) channel[c][i] = audio[i * channels + c];
  }
  std::vector<std::vector<float>> out(channels, std::vector<float>(frames));
  for (auto _ : state) {
    // As the program runs them: the channels' shifters side by side.
    std::vector<pitchshift::frequency_shifter> shifters(channels,
                                                        pitchshift::frequency_shifter(5.0f / rate));
    for (std::size_t at = 0; at < frames; at += 4096) {
      const std::size_t m = std::min<std::size_t>(4096, frames - at);
      std::vector<const float*> in(channels);
      std::vector<float*> to(channels);
      for (std::size_t c = 0; c < channels; ++c) {
        in[c] = channel[c].data() + at;
        to[c] = out[c].data() + at;
      }
      pitchshift::frequency_shifter::process_together(shifters, in, to, m);
    }
    benchmark::DoNotOptimize(out[0].data());
  }
  report_real_time(state, seconds);
}
BENCHMARK(shifters_alone_48k_stereo)->Unit(benchmark::kMillisecond);

// The recording shifters on float samples: each channel's process one after
// the other (together = false), or side by side as the program runs them
// (process_together: a shared oscillator, both filters in one pass where
// the CPU has AVX-512).
void recording_shifters_alone_48k_stereo(benchmark::State& state, bool together) {
  const std::vector<float> audio = test_audio();
  std::vector<std::vector<float>> channel(channels, std::vector<float>(frames));
  for (std::size_t i = 0; i < frames; ++i) {
    for (std::size_t c = 0; c < channels; ++c) channel[c][i] = audio[i * channels + c];
  }
  std::vector<std::vector<float>> out(channels, std::vector<float>(frames));
  for (auto _ : state) {
    std::vector<pitchshift::recording_shifter> shifters(channels,
                                                        pitchshift::recording_shifter(5.0, rate));
    for (std::size_t at = 0; at < frames; at += audio_tool::block_frames) {
      const std::size_t m = std::min<std::size_t>(audio_tool::block_frames, frames - at);
      if (together) {
        std::vector<const float*> in(channels);
        std::vector<float*> to(channels);
        for (std::size_t c = 0; c < channels; ++c) {
          in[c] = channel[c].data() + at;
          to[c] = out[c].data() + at;
        }
        pitchshift::recording_shifter::process_together(shifters, in, to, m);
      } else {
        for (std::size_t c = 0; c < channels; ++c) {
          shifters[c].process({channel[c].data() + at, m}, {out[c].data() + at, m});
        }
      }
    }
    benchmark::DoNotOptimize(out[0].data());
  }
  report_real_time(state, seconds);
}
BENCHMARK_CAPTURE(recording_shifters_alone_48k_stereo, each, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(recording_shifters_alone_48k_stereo, together, true)
    ->Unit(benchmark::kMillisecond);

void pitch_track_48k(benchmark::State& state) {
  const std::vector<float> audio = test_audio();
  std::vector<float> left(frames);
  for (std::size_t i = 0; i < frames; ++i) left[i] = audio[i * channels];
  std::size_t blocks = 0;
  for (auto _ : state) {
    pitchshift::pitch_tracker tracker(static_cast<float>(rate), 0, 0);
    for (std::size_t at = 0; at < frames; at += 4096) {
      tracker.push({left.data() + at, std::min<std::size_t>(4096, frames - at)});
      blocks += tracker.take_frames().size();
    }
  }
  state.counters["blocks_per_s"] =
      benchmark::Counter(static_cast<double>(blocks), benchmark::Counter::kIsRate);
  report_real_time(state, seconds);
}
BENCHMARK(pitch_track_48k)->Unit(benchmark::kMillisecond);

}  // namespace
