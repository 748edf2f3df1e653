// `pitchshift shift`: every channel of a sound file through its own
// frequency shifter, block by block.
#pragma once

#include <cstdint>
#include <string>

#include <pitchshift/frequency_shifter.h>

#include "audio_tool/audio_io.h"
#include "audio_tool/progress.h"

namespace audio_tool {

// Largest shift, as a fraction of the sample rate: the chain's own limit.
inline constexpr double largest_shift_fraction = pitchshift::largest_shift;

// Input frequencies whose other sideband stays at or below 1.3 % (37.7 dB
// down) of the wanted one: 0.03 .. 0.47 of the sample rate.
inline constexpr double clean_band_low_fraction = 0.03;
inline constexpr double clean_band_high_fraction = 0.47;
inline constexpr double sideband_residue = 0.013;

struct shift_plan {
  float hz;              // as given
  float cycles;          // per sample: hz / sample rate, rounded to float
  int record;            // the band filter record the shift selects
  double clean_low_hz;   // input band that comes out clean: the sideband
  double clean_high_hz;  // figure and the record's pass band together
};

// The largest shift in Hz at this rate.
double shift_limit_hz(int sample_rate);

// Refuses (usage status) shifts beyond shift_limit_hz, naming the limit.
shift_plan plan_shift(float hz, int sample_rate);

// One line for standard error: the shift, the rate and the clean band in Hz.
std::string describe_plan(const shift_plan& plan, int sample_rate, int channels);

struct shift_result {
  std::int64_t frames = 0;
  std::int64_t clipped = 0;            // samples limited to full scale
  std::int64_t beyond_full_scale = 0;  // float output: samples kept beyond +-1
};

// Shifts every channel of in by plan.cycles into out (same channels and
// rate), in blocks of block_frames. Output beyond full scale is clipped
// to +-1 unless out holds floats. Stops with a tool_error (interrupted
// status) when stop_requested returns true between blocks.
inline constexpr int block_frames = 4096;
shift_result shift_audio(sound_file& in, sound_file& out, const shift_plan& plan,
                         progress_line& progress, bool (*stop_requested)());

}  // namespace audio_tool
