// The bundle's plugins and their ports, described once: the plugins index
// their ports by these tables and the build writes the bundle's Turtle files
// from them (write_turtle.cpp), so the two cannot drift apart.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include <pitchshift/frequency_shifter.h>

namespace pitchshift_lv2 {

enum class port_kind { audio_in, audio_out, control_in, control_out };

// Port properties, as bits.
inline constexpr unsigned reports_latency = 1u;  // the plugin's latency, in samples
inline constexpr unsigned integer_value = 2u;
inline constexpr unsigned toggled = 4u;

struct port_info {
  std::string_view symbol;
  std::string_view name;
  port_kind kind;
  float minimum = 0.0f;  // controls only
  float maximum = 0.0f;
  float standard = 0.0f;  // the default value
  unsigned properties = 0;
  std::string_view unit = {};  // an LV2 units: name, e.g. "hz"; empty for none
  std::string_view comment = {};
};

struct plugin_info {
  std::string_view uri;
  std::string_view name;
  std::string_view plugin_class;  // an lv2: class name (a frequency shifter is a modulator)
  std::string_view comment;
  std::span<const port_info> ports;
};

inline constexpr std::string_view bundle_name = "pitchshift.lv2";
// Every plugin's maker, as hosts show it (doap:maintainer). The project
// states no licence, so the plugins name none.
inline constexpr std::string_view maintainer_name = "The pitchshift developers";
inline constexpr std::string_view binary_name = "pitchshift_lv2.so";

// The shift control's range in the Turtle file: each shifter's limit at
// 48000 Hz. At other rates the plugins hold the shift to the limit at the
// rate (a host shows the range, it cannot make it depend on the rate).
inline constexpr float range_rate = 48000.0f;
inline constexpr float bench_shift_range_hz =
    static_cast<float>(pitchshift::largest_shift * static_cast<double>(range_rate));
inline constexpr float recording_shift_range_hz = 0.5f * range_rate;

// Time over which the dry/wet mix moves to a new setting, in seconds.
inline constexpr double mix_ramp_seconds = 0.01;

inline constexpr port_info bench_shift_port{
    "shift",
    "Shift",
    port_kind::control_in,
    -bench_shift_range_hz,
    bench_shift_range_hz,
    0.0f,
    0,
    "hz",
    "Every frequency moves by this many Hz; negative moves down. Limited to 0.16 of the sample "
    "rate."};
inline constexpr port_info recording_shift_port{
    "shift",
    "Shift",
    port_kind::control_in,
    -recording_shift_range_hz,
    recording_shift_range_hz,
    0.0f,
    0,
    "hz",
    "Every frequency moves by this many Hz; negative moves down. Held below half the sample "
    "rate."};
inline constexpr port_info mix_port{
    "mix",
    "Dry/wet mix",
    port_kind::control_in,
    0.0f,
    1.0f,
    1.0f,
    0,
    "coef",
    "0 passes the input (delayed as the shifted signal is), 1 the shifted signal alone; changes "
    "glide over 10 ms."};
inline constexpr port_info bench_latency_port{"latency",
                                              "Latency",
                                              port_kind::control_out,
                                              0.0f,
                                              static_cast<float>(pitchshift::shifter_delay),
                                              static_cast<float>(pitchshift::shifter_delay),
                                              reports_latency | integer_value,
                                              "frame",
                                              {}};
inline constexpr port_info recording_latency_port{
    "latency",
    "Latency",
    port_kind::control_out,
    0.0f,
    1024.0f,
    0.0f,
    reports_latency | integer_value,
    "frame",
    "The group delay at 1 kHz (30 samples at 48 kHz); lower frequencies are delayed more, "
    "higher ones less."};

// The shifters. Port order is the index order; the enums name the indexes.
// The recording shifter's plugins and the bench chain's have the same
// ports but for the shift's range and the latency.
namespace mono_shifter {
enum port : std::size_t { in, out, shift, mix, latency, port_count };
constexpr std::array<port_info, port_count> ports(const port_info& shift_port,
                                                  const port_info& latency_port) {
  return {{{"in", "In", port_kind::audio_in},
           {"out", "Out", port_kind::audio_out},
           shift_port,
           mix_port,
           latency_port}};
}
inline constexpr auto recording_ports = ports(recording_shift_port, recording_latency_port);
inline constexpr auto bench_ports = ports(bench_shift_port, bench_latency_port);
}  // namespace mono_shifter

namespace stereo_shifter {
enum port : std::size_t { in_left, in_right, out_left, out_right, shift, mix, latency, port_count };
constexpr std::array<port_info, port_count> ports(const port_info& shift_port,
                                                  const port_info& latency_port) {
  return {{{"in_left", "In left", port_kind::audio_in},
           {"in_right", "In right", port_kind::audio_in},
           {"out_left", "Out left", port_kind::audio_out},
           {"out_right", "Out right", port_kind::audio_out},
           shift_port,
           mix_port,
           latency_port}};
}
inline constexpr auto recording_ports = ports(recording_shift_port, recording_latency_port);
inline constexpr auto bench_ports = ports(bench_shift_port, bench_latency_port);
}  // namespace stereo_shifter

// The tracker: audio passes through untouched; the controls carry the
// latest frame of the contour tracker.
namespace tracker {
enum port : std::size_t {
  in,
  out,
  lowest,
  highest,
  threshold,
  pitch,
  voiced,
  confidence,
  mistuning,
  latency,
  port_count
};
// The contour tracker searches 50 .. 1000 Hz (at most a quarter of the
// rate); the range controls narrow what counts as voiced.
inline constexpr float lowest_pitch_hz = 50.0f;
inline constexpr float highest_pitch_hz = 1000.0f;
// Hops (10 ms each) the tracker's path looks ahead before it decides a
// frame: 50 ms, short for a live meter.
inline constexpr int lookahead_frames = 5;
inline constexpr std::array<port_info, port_count> ports{{
    {"in", "In", port_kind::audio_in},
    {"out", "Out", port_kind::audio_out},
    {"lowest", "Lowest pitch", port_kind::control_in, lowest_pitch_hz, highest_pitch_hz,
     lowest_pitch_hz, 0, "hz", "Frames below this pitch count as unvoiced."},
    {"highest", "Highest pitch", port_kind::control_in, lowest_pitch_hz, highest_pitch_hz,
     highest_pitch_hz, 0, "hz", "Frames above this pitch count as unvoiced."},
    {"threshold", "Confidence threshold", port_kind::control_in, 0.0f, 1.0f, 0.0f, 0, "coef",
     "Voiced frames whose confidence is below this count as unvoiced; 0 keeps the tracker's "
     "own voicing."},
    {"pitch", "Pitch", port_kind::control_out, 0.0f, highest_pitch_hz, 0.0f, 0, "hz",
     "The latest frame's pitch; 0 when the tracker found it unvoiced."},
    {"voiced",
     "Voiced",
     port_kind::control_out,
     0.0f,
     1.0f,
     0.0f,
     toggled,
     {},
     "1 when the tracker voiced the latest frame, with a pitch in the range and the "
     "threshold's confidence."},
    {"confidence", "Confidence", port_kind::control_out, 0.0f, 1.0f, 0.0f, 0, "coef",
     "The normalised correlation of the latest frame at its pitch's lag."},
    {"mistuning", "Mistuning", port_kind::control_out, -0.25f * highest_pitch_hz,
     0.75f * highest_pitch_hz, 0.0f, 0, "hz",
     "Common offset of the partials from the harmonics, from the exact block estimate nearest "
     "the latest frame; 0 before the first."},
    {"latency", "Reading delay", port_kind::control_out, 0.0f, 131072.0f, 0.0f, integer_value,
     "frame",
     "Samples from a frame's centre to the run that shows it: the lookahead, half a frame and "
     "the tracker's filter. The audio itself is not delayed."},
}};
}  // namespace tracker

inline constexpr std::array<plugin_info, 5> plugins{{
    {"urn:pitchshift:lv2:shift-mono", "Pitchshift frequency shifter (mono)", "ModulatorPlugin",
     "Single-sideband frequency shifter for recordings: every frequency moves by the same number "
     "of Hz, over the whole audio band.",
     mono_shifter::recording_ports},
    {"urn:pitchshift:lv2:shift-stereo", "Pitchshift frequency shifter (stereo)", "ModulatorPlugin",
     "The frequency shifter for two channels, each through its own shifter.",
     stereo_shifter::recording_ports},
    {"urn:pitchshift:lv2:shift-mono-bench", "Pitchshift frequency shifter, bench chain (mono)",
     "ModulatorPlugin",
     "The bench programs' shifter: band filter, Hilbert transformer and phasor, 25 samples of "
     "delay.",
     mono_shifter::bench_ports},
    {"urn:pitchshift:lv2:shift-stereo-bench", "Pitchshift frequency shifter, bench chain (stereo)",
     "ModulatorPlugin", "The bench programs' shifter for two channels.",
     stereo_shifter::bench_ports},
    {"urn:pitchshift:lv2:track", "Pitchshift pitch tracker", "AnalyserPlugin",
     "Pitch, voicing and mistuning of the input, every 10 ms; the audio passes through.",
     tracker::ports},
}};

// Each table's symbols in their enum's order, checked where they are used.
constexpr bool symbol_at(std::span<const port_info> ports, std::size_t index,
                         std::string_view symbol) {
  return index < ports.size() && ports[index].symbol == symbol;
}
static_assert(symbol_at(mono_shifter::bench_ports, mono_shifter::latency, "latency"));
static_assert(symbol_at(stereo_shifter::recording_ports, stereo_shifter::shift, "shift"));
static_assert(symbol_at(tracker::ports, tracker::latency, "latency"));

}  // namespace pitchshift_lv2
