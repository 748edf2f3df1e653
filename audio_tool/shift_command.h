// `pitchshift shift`: every channel of a sound file through its own
// shifter, block by block: the recording shifter by default, or the bench
// programs' chain (band filter, 31-tap Hilbert transformer, phasor).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <pitchshift/frequency_shifter.h>

#include "audio_tool/audio_io.h"
#include "audio_tool/progress.h"

namespace audio_tool {

// Largest shift, as a fraction of the sample rate: the chain's own limit.
inline constexpr double largest_shift_fraction = pitchshift::largest_shift;

// Input frequencies whose other sideband stays at or below 1.3 % (37.7 dB
// down) of the wanted one, as fractions of the sample rate
// (frequency_shifter.h).
inline constexpr double clean_band_low_fraction = pitchshift::clean_band_low;
inline constexpr double clean_band_high_fraction = pitchshift::clean_band_high;
inline constexpr double sideband_residue = pitchshift::sideband_residue;

enum class shift_chain {
  recording,  // pitchshift::recording_shifter: the whole audio band
  bench,      // pitchshift::frequency_shifter: the bench programs' bits
};

struct shift_plan {
  shift_chain chain;
  float hz;              // as given
  float cycles;          // per sample: hz / sample rate, rounded to float
  int record;            // bench chain: the band filter record the shift selects
  double clean_low_hz;   // input band that comes out clean: the sideband
  double clean_high_hz;  // figure and (bench chain) the record's pass band
};

// The largest shift in Hz at this rate: 0.16 of it for the bench chain;
// for the recording shifter anything below half the rate.
double shift_limit_hz(int sample_rate, shift_chain chain);

// Refuses (usage status) a shift that is not a number, and shifts beyond
// shift_limit_hz, naming the limit.
shift_plan plan_shift(float hz, int sample_rate, shift_chain chain = shift_chain::recording);

// One line for standard error: the shift, the rate and the clean band in Hz.
std::string describe_plan(const shift_plan& plan, int sample_rate, int channels);

// Lines for standard error on what the shift moves past an edge: below
// 0 Hz (a downward shift: those components fold back, mirrored) or past
// half the rate (an upward one: they alias, mirrored). None for 0 Hz.
std::vector<std::string> edge_notes(const shift_plan& plan, int sample_rate);

struct shift_result {
  std::int64_t frames = 0;
  std::int64_t clipped = 0;            // samples limited to full scale
  std::int64_t beyond_full_scale = 0;  // float output: samples kept beyond +-1
};

// Shifts every channel of in by the plan (plan.cycles on the bench chain)
// into out (same channels and
// rate), in blocks of block_frames. Output beyond full scale is clipped
// to +-1 unless out holds floats. Stops with a tool_error (interrupted
// status) when stop_requested returns true between blocks.
inline constexpr int block_frames = 16384;
shift_result shift_audio(sound_file& in, sound_file& out, const shift_plan& plan,
                         progress_line& progress, bool (*stop_requested)());

// The summary line of a shift into out_name: the frames written, those a
// short input left missing, the samples clipped, and (float output, which
// `holder` names: "file" or "stream") the samples kept beyond full scale.
std::string describe_result(const std::string& out_name, const shift_result& result,
                            std::int64_t missing, const char* holder);

struct shift_file_options {
  shift_chain chain = shift_chain::recording;
  bool strict = false;          // an input cut short is an error, not a warning
  bool force = false;           // replace a read-only OUT
  bool band_notes = true;       // the notes on the band and on what passes an edge
  bool progress = true;         // a progress line while standard error is a terminal
  const char* label = "shift";  // the progress line's
};

// Shifts the sound file in_path by hz into out_path, a file written whole
// or a device or FIFO written as a stream (named_output, output_file.h),
// with the notes of `pitchshift shift`; an input cut short is a warning
// (an error with strict: no OUT). Returns the seconds of audio read;
// throws tool_error.
double shift_file(const std::string& in_path, const std::string& out_path, float hz,
                  const shift_file_options& options);

}  // namespace audio_tool
