/*
 * Moves the frequencies of a sound file by a fixed number of Hz and reports what was done.
 * shift_file drives it: it opens the input, has plan_shift check the shift and work out its
 * parameters, opens the output, prints the notes and hands both files to shift_audio. That loop
 * reads a block, splits it into channel buffers, shifts them in place, joins them again and
 * writes, while a shift_result gathers the counts for describe_result. The plan's chain decides
 * which shifter runs, and the output's sample format decides how samples are clipped and written.
 */
#include "audio_tool/shift_command.h"

#include <cmath>
#include <cstdio>
#include <type_traits>
#include <vector>

#include <pitchshift/band_filter.h>
#include <pitchshift/extended.h>
#include <pitchshift/frequency_shifter.h>
#include <pitchshift/recording_shifter.h>

#include "audio_tool/integer_pcm.h"
#include "audio_tool/interruption.h"
#include "audio_tool/notes.h"
#include "audio_tool/output_file.h"
#include "audio_tool/stream_commands.h"

namespace audio_tool {
namespace {

std::string format_hz(double hz) {
  char text[64];
  std::snprintf(text, sizeof text, "%.0f Hz", hz);
  return text;
}

}  // namespace

// At 48000 Hz the recording chain gives 24000 Hz, and the bench chain 0.16 of the rate, 7680 Hz.
// Whether the limit itself is allowed is settled in plan_shift, not here.
double shift_limit_hz(int sample_rate, shift_chain chain) {
  return chain == shift_chain::bench ? largest_shift_fraction * sample_rate : 0.5 * sample_rate;
}

// Throws before anything is computed when the shift cannot be served, so a returned plan is within
// its chain's limit. The NaN test comes first to get a message of its own; the range test below
// would otherwise report it as too large.
shift_plan plan_shift(float hz, int sample_rate, shift_chain chain) {
  const double limit = shift_limit_hz(sample_rate, chain);
  const bool recording = chain == shift_chain::recording;
  // The recording shifter serves shifts below half the rate, the band
  // filter bank up to its largest shift, inclusive.
  if (std::isnan(hz))
    throw tool_error{status_usage, "--hz nan: not a number; give the shift in Hz"};
  const double magnitude = std::fabs(static_cast<double>(hz));
  // The comparisons are negated so that whatever does not compare as inside the limit is refused,
  // an infinite shift included. At 48000 Hz the recording chain takes 23999 Hz but refuses 24000
  // Hz.
  if (recording ? !(magnitude < limit) : !(magnitude <= limit)) {
    char text[200];
    if (recording) {
      std::snprintf(text, sizeof text,
                    "--hz %g is beyond what the recording shifter serves at %d Hz: shifts below "
                    "%g Hz in magnitude (half the sample rate)",
                    static_cast<double>(hz), sample_rate, limit);
    } else {
      std::snprintf(text, sizeof text,
                    "--hz %g is beyond what the band filter bank serves at %d Hz: shifts of up "
                    "to +-%.0f Hz (0.16 of the sample rate)",
                    static_cast<double>(hz), sample_rate, limit);
    }
    throw tool_error{status_usage, text};
  }
  // Zeroes every field, so record stays 0 on the recording chain, which returns before one is
  // chosen.
  shift_plan plan{};
  plan.chain = chain;
  plan.hz = hz;
  // The division is done in the library's extended type and rounded to float once, by store. 100
  // Hz at 48000 Hz gives about 0.00208333 cycles per sample.
  plan.cycles =
      pitchshift::store(pitchshift::ext(hz) / pitchshift::ext(static_cast<float>(sample_rate)));
  if (recording) {
    plan.clean_low_hz = pitchshift::recording_shifter::band_low_hz(sample_rate);
    plan.clean_high_hz = pitchshift::recording_shifter::band_high_hz(sample_rate);
    return plan;
  }
  plan.record = pitchshift::record_for_shift(plan.cycles);
  const pitchshift::pass_band band =
      pitchshift::record_pass_bands[static_cast<std::size_t>(plan.record)];
  // The clean band is the overlap of two ranges, the record's pass band and the band where the
  // other sideband is low: the higher of the lower edges and the lower of the upper ones. Both are
  // fractions of the rate until multiplied here.
  plan.clean_low_hz = std::fmax(band.low, clean_band_low_fraction) * sample_rate;
  plan.clean_high_hz = std::fmin(band.high, clean_band_high_fraction) * sample_rate;
  return plan;
}

std::string describe_plan(const shift_plan& plan, int sample_rate, int channels) {
  char text[400];
  if (plan.chain == shift_chain::recording) {
    std::snprintf(text, sizeof text,
                  "shifting %d channel%s at %d Hz by %+g Hz; band %g Hz .. %g Hz: there the "
                  "other sideband stays at least %.0f dB down and the level is kept; below it the "
                  "other sideband rises",
                  channels, channels == 1 ? "" : "s", sample_rate, static_cast<double>(plan.hz),
                  plan.clean_low_hz, plan.clean_high_hz,
                  pitchshift::recording_shifter::other_sideband_db);
    return text;
  }
  std::snprintf(text, sizeof text,
                "shifting %d channel%s at %d Hz by %+g Hz (%.6g cycles per sample); clean band "
                "for this file %s .. %s: there the band filter passes it (gain 0.83 .. 1.17) "
                "and the other sideband stays at least 37.7 dB down; outside it the other sideband "
                "rises",
                channels, channels == 1 ? "" : "s", sample_rate, static_cast<double>(plan.hz),
                static_cast<double>(plan.cycles), format_hz(plan.clean_low_hz).c_str(),
                format_hz(plan.clean_high_hz).c_str());
  return text;
}

std::vector<std::string> edge_notes(const shift_plan& plan, int sample_rate) {
  // Hides the file's format_hz within this function: %g keeps fractions, so a shift of 0.5 Hz
  // reads "0.5 Hz" where %.0f would print "0 Hz".
  const auto format_hz = [](double hz) {
    char text[64];
    std::snprintf(text, sizeof text, "%g Hz", hz);
    return std::string(text);
  };
  std::vector<std::string> notes;
  const double hz = plan.hz;
  const double half = 0.5 * sample_rate;
  if (hz > 0.0) {
    // At 48000 Hz with a shift of +1000 Hz the edge is 23000 Hz: a component at 23500 Hz moves to
    // 24500 Hz and comes back at 23500 Hz.
    notes.push_back("components above " + format_hz(half - hz) + " move past half the rate (" +
                    format_hz(half) + ") and alias: they come back below it, mirrored");
  } else if (hz < 0.0) {
    // With a shift of -100 Hz, a component at 30 Hz moves to -70 Hz and is heard at 70 Hz, which
    // is 100 less 30.
    notes.push_back("components below " + format_hz(-hz) +
                    " move below 0 Hz and fold back: they come out mirrored, at " + format_hz(-hz) +
                    " less their frequency");
  }
  return notes;
}

namespace {

// libsndfile's float for a 16-bit sample: s / 32768, exact (a power of two).
constexpr float short_scale = 1.0f / 32768.0f;

// The channels of interleaved frames into one buffer each.
template <typename sample>
void split_channels(const sample* frames, std::size_t count, std::size_t channels,
                    std::vector<std::vector<float>>& channel) {
  // Floats pass unchanged; a 16-bit sample of 16384 becomes 0.5. The type is known at compile
  // time, so the factor is fixed for each instantiation.
  const float scale = std::is_same_v<sample, float> ? 1.0f : short_scale;
  // Stereo fills both buffers in one pass over the frames; the general loop below gives the same
  // values with one pass per channel.
  if (channels == 2) {
    float* left = channel[0].data();
    float* right = channel[1].data();
    for (std::size_t i = 0; i < count; ++i) {
      left[i] = static_cast<float>(frames[2 * i]) * scale;
      right[i] = static_cast<float>(frames[2 * i + 1]) * scale;
    }
    return;
  }
  for (std::size_t c = 0; c < channels; ++c) {
    float* to = channel[c].data();
    for (std::size_t i = 0; i < count; ++i)
      to[i] = static_cast<float>(frames[i * channels + c]) * scale;
  }
}

// The samples for an integer file, in place: beyond full scale limited to
// +-1, a NaN (from a float input) 0; returns how many were changed. Written
// as selects, so that it runs in vectors.
std::int64_t clip_samples(float* v, std::size_t count) {
  std::int32_t changed = 0;
  for (std::size_t i = 0; i < count; ++i) {
    float x = v[i];
    const bool over = x > 1.0f;
    const bool under = x < -1.0f;
    const bool nan = !(x == x);
    // At most one of the three flags is set for a sample, since a NaN fails both range
    // comparisons, so each changed sample counts once. A sample of exactly +-1 is left alone and
    // not counted.
    changed += static_cast<std::int32_t>(over) + static_cast<std::int32_t>(under) +
               static_cast<std::int32_t>(nan);
    x = over ? 1.0f : x;
    x = under ? -1.0f : x;
    x = nan ? 0.0f : x;
    v[i] = x;
  }
  return changed;
}

// The channels, clipped, into interleaved integer samples of `bits`
// rounded to nearest (integer_pcm.h).
void join_channels_pcm(std::vector<std::vector<float>>& channel, std::size_t count, int bits,
                       std::int32_t* frames, shift_result& result) {
  const std::size_t channels = channel.size();
  // Clipping covers every channel before the conversion starts, so pcm_of is given only values
  // within +-1 and no NaN. It changes the channel buffers themselves, which the next block
  // overwrites.
  for (std::size_t c = 0; c < channels; ++c)
    result.clipped += clip_samples(channel[c].data(), count);
  if (channels == 2) {
    const float* left = channel[0].data();
    const float* right = channel[1].data();
    for (std::size_t i = 0; i < count; ++i) {
      frames[2 * i] = pcm_of(left[i], bits);
      frames[2 * i + 1] = pcm_of(right[i], bits);
    }
    return;
  }
  for (std::size_t c = 0; c < channels; ++c) {
    const float* from = channel[c].data();
    for (std::size_t i = 0; i < count; ++i) frames[i * channels + c] = pcm_of(from[i], bits);
  }
}

// The channels back into interleaved frames, clipped for an integer file.
void join_channels(std::vector<std::vector<float>>& channel, std::size_t count, bool clip,
                   float* frames, shift_result& result) {
  const std::size_t channels = channel.size();
  for (std::size_t c = 0; c < channels; ++c) {
    float* from = channel[c].data();
    if (clip) {
      result.clipped += clip_samples(from, count);
    } else {
      std::int64_t beyond = 0;
      for (std::size_t i = 0; i < count; ++i) {
        // The negated test counts a NaN as beyond full scale too. The samples are only counted
        // here and go out unchanged.
        beyond += static_cast<std::int64_t>(!(std::fabs(from[i]) <= 1.0f));
      }
      result.beyond_full_scale += beyond;
    }
    for (std::size_t i = 0; i < count; ++i) frames[i * channels + c] = from[i];
  }
}

}  // namespace

// Expects both files open and the plan made for the input's rate. Frames are counted after their
// block is written, and the function returns only if no stop was requested, so a returned result
// covers all that was read.
shift_result shift_audio(sound_file& in, sound_file& out, const shift_plan& plan,
                         progress_line& progress, bool (*stop_requested)()) {
  const auto channels = static_cast<std::size_t>(in.info().channels);
  const bool clip = !float_samples(out.info());
  std::vector<pitchshift::frequency_shifter> shifters;
  std::vector<pitchshift::recording_shifter> recording;
  if (plan.chain == shift_chain::bench) {
    // Each channel gets its own copy of a freshly built shifter. The copies live outside the block
    // loop, so what a shifter keeps from one block is there for the next. The vector of the other
    // chain stays empty.
    shifters.assign(channels, pitchshift::frequency_shifter(plan.cycles));
  } else {
    recording.assign(channels, pitchshift::recording_shifter(plan.hz, in.info().samplerate));
  }
  // A 16-bit file is read as its integers and scaled here as libsndfile
  // would (the same floats, one pass less).
  const bool shorts = in.holds_16_bit_pcm();
  // An integer PCM file is written as integers rounded to nearest here
  // (integer_pcm.h), which libsndfile stores as they are.
  const int bits_out = out.integer_pcm_bits();
  std::vector<float> frames(block_frames * channels);
  // The 16-bit and integer buffers stay empty when their path is not taken; the tests on shorts
  // and bits_out in the loop keep them from being used then.
  std::vector<std::int16_t> short_frames(shorts ? block_frames * channels : 0);
  std::vector<std::int32_t> int_frames(bits_out != 0 ? block_frames * channels : 0);
  // One buffer per channel; the channels' shifters run side by side (their
  // phasor chains overlap), with the bits of each shifter alone.
  std::vector<std::vector<float>> channel(channels, std::vector<float>(block_frames));
  std::vector<const float*> channel_in(channels);
  std::vector<float*> channel_out(channels);
  for (std::size_t c = 0; c < channels; ++c) {
    // Input and output point to the same buffer, so the shifters work in place. The pointers stay
    // valid because the channel buffers are never resized after this.
    channel_in[c] = channel[c].data();
    channel_out[c] = channel[c].data();
  }
  shift_result result;

  for (;;) {
    // Polled once per block before the read, so a stop takes effect after at most one more block.
    // A null stop_requested means the run cannot be interrupted.
    if (stop_requested != nullptr && stop_requested()) {
      throw tool_error{status_interrupted, "interrupted; " + out.name() + " is not written"};
    }
    const std::size_t count = shorts ? in.read(short_frames) : in.read(frames);
    if (count == 0) break;
    if (shorts) {
      split_channels(short_frames.data(), count, channels, channel);
    } else {
      split_channels(frames.data(), count, channels, channel);
    }
    if (plan.chain == shift_chain::bench) {
      pitchshift::frequency_shifter::process_together(shifters, channel_in, channel_out, count);
    } else {
      pitchshift::recording_shifter::process_together(recording, channel_in, channel_out, count);
    }
    if (bits_out != 0) {
      join_channels_pcm(channel, count, bits_out, int_frames.data(), result);
      // Only the filled part of the buffer is written: a last block of 1000 stereo frames sends
      // 2000 values, not the whole buffer.
      out.write(std::span<const std::int32_t>{int_frames.data(), count * channels});
    } else {
      join_channels(channel, count, clip, frames.data(), result);
      out.write(std::span<const float>{frames.data(), count * channels});
    }
    result.frames += static_cast<std::int64_t>(count);
    progress.update(result.frames);
  }
  // Ends the progress line before the check below can throw, so that a message after it starts on
  // a line of its own.
  progress.finish();
  // An interrupt during the last read can end it early: the file would be
  // short, so it is not finished.
  if (stop_requested != nullptr && stop_requested()) {
    throw tool_error{status_interrupted, "interrupted; " + out.name() + " is not written"};
  }
  return result;
}

// The frame and clipped counts are always given, even when zero; the missing and beyond-full-scale
// parts appear only when their counts are above zero. holder is used only in the latter.
std::string describe_result(const std::string& out_name, const shift_result& result,
                            std::int64_t missing, const char* holder) {
  std::string summary = "wrote " + out_name + ": " + std::to_string(result.frames) + " frames";
  if (missing > 0) {
    summary += " (only what was read: " + std::to_string(missing) + " promised frames missing)";
  }
  summary += ", " + std::to_string(result.clipped) + " samples clipped";
  if (result.beyond_full_scale > 0) {
    summary += ", " + std::to_string(result.beyond_full_scale) +
               " samples beyond full scale kept (the " + holder + " holds floats)";
  }
  return summary;
}

double shift_file(const std::string& in_path, const std::string& out_path, float hz,
                  const shift_file_options& options) {
  sound_file in = sound_file::open_for_reading(in_path);
  check_input(in);
  const SF_INFO& info = in.info();
  // The plan is made before the output is opened, so a refused shift throws without touching
  // out_path.
  const shift_plan plan = plan_shift(hz, info.samplerate, options.chain);
  named_output out(in, in_path, out_path, "", options.force);
  out.file().copy_strings_from(in);
  if (!out.note().empty()) note(out.note());
  if (options.band_notes) {
    note(describe_plan(plan, info.samplerate, info.channels));
    for (const std::string& text : edge_notes(plan, info.samplerate)) note(text);
  }
  progress_line progress(options.progress && progress_line::stderr_is_terminal(), options.label,
                         info.frames, info.samplerate);
  shift_result result;
  try {
    // Only a tool_error goes through out.fail, which gets the chance to deal with the output;
    // other exceptions leave the function directly.
    result = shift_audio(in, out.file(), plan, progress, interrupt_requested);
  } catch (const tool_error& e) {
    out.fail(e);
  }
  std::int64_t missing = 0;
  // The lambda stores the number of missing frames in missing, so the summary has to be built
  // after finish.
  out.finish([&] { missing = finish_input(in, nullptr, options.strict); });
  note(describe_result(out_path, result, missing, "file"));
  // Taken from the frames read from the input, not from the header's length, so a short input
  // gives the shorter time: 96000 frames at 48000 Hz return 2.0.
  return static_cast<double>(in.frames_read()) / info.samplerate;
}

}  // namespace audio_tool
