// The bundle's plugins loaded by a host of our own on lilv, from the
// bundle the build wrote (LV2_PATH): the Turtle files against the
// description in code, each plugin against the library object fed the same
// signal in random blocks with control changes, the dry/wet glide, and a
// count of the allocator's calls while run() runs.
#include <gtest/gtest.h>
#include <lilv/lilv.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <pitchshift/contour_tracker.h>
#include <pitchshift/extended.h>
#include <pitchshift/frequency_shifter.h>
#include <pitchshift/recording_shifter.h>

#include "allocation_count.h"
#include "block_splits.h"
#include "lv2/plugin_description.h"

namespace {

using namespace pitchshift_lv2;
using signal = std::vector<float>;

constexpr double rate = 44100.0;

bool same_bits(const float* a, const float* b, std::size_t n) {
  return std::memcmp(a, b, n * sizeof(float)) == 0;
}

// One lilv world for the whole run, loaded from LV2_PATH.
LilvWorld* world() {
  static LilvWorld* const w = [] {
    LilvWorld* created = lilv_world_new();
    lilv_world_load_all(created);
    return created;
  }();
  return w;
}

const LilvPlugin* find_plugin(std::string_view uri) {
  LilvNode* node = lilv_new_uri(world(), std::string(uri).c_str());
  const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world()), node);
  lilv_node_free(node);
  return plugin;
}

// A running plugin with its control values; audio buffers are connected
// for each run.
class host {
 public:
  host(const plugin_info& info, double sample_rate) {
    const LilvPlugin* plugin = find_plugin(info.uri);
    if (plugin == nullptr) return;
    instance_ = lilv_plugin_instantiate(plugin, sample_rate, nullptr);
    if (instance_ == nullptr) return;
    controls_.resize(info.ports.size());
    for (std::size_t p = 0; p < info.ports.size(); ++p) {
      controls_[p] = info.ports[p].standard;
      const port_kind kind = info.ports[p].kind;
      if (kind == port_kind::control_in || kind == port_kind::control_out) {
        lilv_instance_connect_port(instance_, static_cast<std::uint32_t>(p), &controls_[p]);
      }
    }
    lilv_instance_activate(instance_);
  }
  host(const host&) = delete;
  host& operator=(const host&) = delete;
  ~host() {
    if (instance_ != nullptr) {
      lilv_instance_deactivate(instance_);
      lilv_instance_free(instance_);
    }
  }

  bool ready() const { return instance_ != nullptr; }
  float& control(std::size_t port) { return controls_[port]; }

  // Runs one block: audio[p] is the buffer of audio port p.
  void run(const std::vector<float*>& audio, std::size_t port_base, std::size_t frames) {
    for (std::size_t a = 0; a < audio.size(); ++a) {
      lilv_instance_connect_port(instance_, static_cast<std::uint32_t>(port_base + a), audio[a]);
    }
    allocations::counting = true;
    lilv_instance_run(instance_, static_cast<std::uint32_t>(frames));
    allocations::counting = false;
  }

 private:
  LilvInstance* instance_ = nullptr;
  std::vector<float> controls_;
};

// A sawtooth whose period glides, with a stretch of silence and one of
// noise: voiced, silent and unvoiced blocks for the tracker, many
// frequencies for the shifter.
signal test_signal(std::size_t n, unsigned seed) {
  signal x(n);
  const signal hiss = noise(n, seed);
  double phase = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / static_cast<double>(n);
    phase += (90.0 + 140.0 * t) / rate;
    phase -= std::floor(phase);
    if (t > 0.4 && t < 0.5) {
      x[i] = 0.0f;
    } else if (t > 0.7 && t < 0.8) {
      x[i] = 0.3f * hiss[i];
    } else {
      x[i] = static_cast<float>(0.5 * (2.0 * phase - 1.0));
    }
  }
  return x;
}

TEST(Lv2Bundle, TurtleFilesDescribeThePortsInCode) {
  ASSERT_NE(std::getenv("LV2_PATH"), nullptr) << "CTest sets LV2_PATH to the build's bundle";
  for (const plugin_info& info : plugins) {
    SCOPED_TRACE(std::string(info.uri));
    const LilvPlugin* plugin = find_plugin(info.uri);
    ASSERT_NE(plugin, nullptr);
    LilvNode* name = lilv_plugin_get_name(plugin);
    EXPECT_EQ(lilv_node_as_string(name), info.name);
    lilv_node_free(name);
    ASSERT_EQ(lilv_plugin_get_num_ports(plugin), info.ports.size());
    LilvNode* input = lilv_new_uri(world(), LILV_URI_INPUT_PORT);
    LilvNode* audio = lilv_new_uri(world(), LILV_URI_AUDIO_PORT);
    LilvNode* control = lilv_new_uri(world(), LILV_URI_CONTROL_PORT);
    bool has_latency_port = false;
    for (std::size_t p = 0; p < info.ports.size(); ++p) {
      const port_info& port = info.ports[p];
      SCOPED_TRACE(std::string(port.symbol));
      const LilvPort* lp = lilv_plugin_get_port_by_index(plugin, static_cast<std::uint32_t>(p));
      ASSERT_NE(lp, nullptr);
      EXPECT_EQ(lilv_node_as_string(lilv_port_get_symbol(plugin, lp)), port.symbol);
      const bool is_audio = port.kind == port_kind::audio_in || port.kind == port_kind::audio_out;
      const bool is_input = port.kind == port_kind::audio_in || port.kind == port_kind::control_in;
      EXPECT_EQ(lilv_port_is_a(plugin, lp, input), is_input);
      EXPECT_EQ(lilv_port_is_a(plugin, lp, audio), is_audio);
      EXPECT_EQ(lilv_port_is_a(plugin, lp, control), !is_audio);
      if (!is_audio) {
        LilvNode* def = nullptr;
        LilvNode* min = nullptr;
        LilvNode* max = nullptr;
        lilv_port_get_range(plugin, lp, &def, &min, &max);
        ASSERT_TRUE(def != nullptr && min != nullptr && max != nullptr);
        EXPECT_EQ(lilv_node_as_float(def), port.standard);
        EXPECT_EQ(lilv_node_as_float(min), port.minimum);
        EXPECT_EQ(lilv_node_as_float(max), port.maximum);
        lilv_node_free(def);
        lilv_node_free(min);
        lilv_node_free(max);
      }
      if ((port.properties & reports_latency) != 0) {
        has_latency_port = true;
        EXPECT_EQ(lilv_plugin_get_latency_port_index(plugin), p);
      }
    }
    EXPECT_EQ(lilv_plugin_has_latency(plugin), has_latency_port);
    lilv_node_free(input);
    lilv_node_free(audio);
    lilv_node_free(control);
  }
}

TEST(Lv2Bundle, RefusesRatesOutsideItsRange) {
  for (const plugin_info& info : plugins) {
    for (const double bad : {0.0, 999.0, 768001.0, std::nan("")}) {
      const host h(info, bad);
      EXPECT_FALSE(h.ready()) << info.uri << " at " << bad << " Hz";
    }
    const host h(info, rate);
    EXPECT_TRUE(h.ready()) << info.uri;
  }
}

// The library objects a shifter plugin runs, one per channel, driven as
// the plugin drives them: the recording shifter with the shift in Hz, the
// bench chain with it in cycles per sample as the pitchshift program forms
// it (Hz / rate in extended precision, rounded to float), held to its limit.
class reference_shifters {
 public:
  reference_shifters(bool recording, std::size_t channels)
      : recording_(recording), channels_(channels), bench_(channels) {}

  void start(float hz) {
    if (recording_) {
      recorders_.assign(channels_, pitchshift::recording_shifter(hz, rate));
    } else {
      for (pitchshift::frequency_shifter& s : bench_) s.reset(cycles(hz));
    }
  }
  void change(float hz) {
    for (pitchshift::recording_shifter& s : recorders_) s.set_shift(hz);
    for (pitchshift::frequency_shifter& s : bench_) s.set_shift(cycles(hz));
  }
  void process(std::size_t channel, std::span<const float> in, std::span<float> out) {
    if (recording_) {
      recorders_[channel].process(in, out);
    } else {
      bench_[channel].process(in, out);
    }
  }
  // What the latency port reports.
  float latency() const {
    return recording_ ? static_cast<float>(
                            std::lround(pitchshift::recording_shifter::group_delay(1000.0, rate)))
                      : static_cast<float>(pitchshift::shifter_delay);
  }

 private:
  static float cycles(float hz) {
    const auto limit = static_cast<float>(pitchshift::largest_shift * rate);
    const float held = std::clamp(hz, -limit, limit);
    return pitchshift::store(pitchshift::ext(held) / pitchshift::ext(static_cast<float>(rate)));
  }

  bool recording_;
  std::size_t channels_;
  std::vector<pitchshift::recording_shifter> recorders_;
  std::vector<pitchshift::frequency_shifter> bench_;
};

// The index of a plugin in the descriptions' table.
std::size_t plugin_index(std::string_view uri) {
  for (std::size_t i = 0; i < plugins.size(); ++i) {
    if (plugins[i].uri == uri) return i;
  }
  return plugins.size();
}
const std::size_t mono_bench = plugin_index("urn:pitchshift:lv2:shift-mono-bench");
const std::size_t track_plugin = plugin_index("urn:pitchshift:lv2:track");

// The shifter plugins at full wet against frequency_shifter objects, with
// a new shift at the start of most blocks, all of them served by the band
// filter record of the first (a shift of another record starts a crossing,
// tested below); block sizes 1 .. 8192, and every fourth block run in place
// (output buffer = input buffer).
struct shifter_case {
  const char* name;
  const char* uri;
  bool recording;  // the recording shifter's plugin, else the bench chain's
  std::size_t channels;
  float first_hz;  // the shift of the first block
  int lowest_hz;   // the others, from lowest_hz to highest_hz
  int highest_hz;
};

class ShifterPlugin : public testing::TestWithParam<shifter_case> {};

TEST_P(ShifterPlugin, MatchesTheLibraryShifterInRandomBlocksWithShiftChanges) {
  const shifter_case c = GetParam();
  ASSERT_LT(plugin_index(c.uri), plugins.size());
  host h(plugins[plugin_index(c.uri)], rate);
  ASSERT_TRUE(h.ready());
  const std::size_t shift_port =
      c.channels == 1 ? std::size_t{mono_shifter::shift} : std::size_t{stereo_shifter::shift};
  const std::size_t latency_port =
      c.channels == 1 ? std::size_t{mono_shifter::latency} : std::size_t{stereo_shifter::latency};
  constexpr std::size_t total = 120000;
  std::vector<signal> x;
  for (std::size_t ch = 0; ch < c.channels; ++ch) x.push_back(test_signal(total, 7 + ch));
  std::vector<signal> got(c.channels, signal(total));
  std::vector<signal> want(c.channels, signal(total));

  std::mt19937 gen(11);
  const std::vector<int> blocks = random_blocks(static_cast<int>(total), 1, 8192, 5);
  reference_shifters reference(c.recording, c.channels);
  std::size_t done = 0;
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    const auto m = static_cast<std::size_t>(blocks[b]);
    if (b == 0 || gen() % 4 != 0) {
      const auto span = static_cast<unsigned>(c.highest_hz - c.lowest_hz + 1);
      const float hz =
          b == 0 ? c.first_hz : static_cast<float>(c.lowest_hz + static_cast<int>(gen() % span));
      h.control(shift_port) = hz;
      if (b == 0) {
        reference.start(hz);
      } else {
        reference.change(hz);
      }
    }
    const bool in_place = b % 4 == 3;
    std::vector<float*> audio;
    for (std::size_t ch = 0; ch < c.channels; ++ch) {
      std::copy_n(x[ch].begin() + static_cast<std::ptrdiff_t>(done), m,
                  got[ch].begin() + static_cast<std::ptrdiff_t>(done));
      audio.push_back(in_place ? got[ch].data() + done : x[ch].data() + done);
    }
    for (std::size_t ch = 0; ch < c.channels; ++ch) audio.push_back(got[ch].data() + done);
    h.run(audio, 0, m);
    EXPECT_EQ(h.control(latency_port), reference.latency());
    for (std::size_t ch = 0; ch < c.channels; ++ch) {
      reference.process(ch, std::span(x[ch]).subspan(done, m),
                        std::span(want[ch]).subspan(done, m));
    }
    done += m;
  }
  for (std::size_t ch = 0; ch < c.channels; ++ch) {
    EXPECT_TRUE(same_bits(got[ch].data(), want[ch].data(), total)) << "channel " << ch;
  }
}

// At 44100 Hz the band filter's record 3 serves shifts of -1764 .. 1764 Hz
// and record 6 those from 5292 Hz; the bench chain's limit is 7056 Hz, and
// shifts beyond it are held there. The recording shifter serves shifts
// below 22050 Hz in magnitude.
INSTANTIATE_TEST_SUITE_P(
    Lv2Bundle, ShifterPlugin,
    testing::Values(
        shifter_case{"Mono", "urn:pitchshift:lv2:shift-mono", true, 1, 0.0f, -20000, 20000},
        shifter_case{"Stereo", "urn:pitchshift:lv2:shift-stereo", true, 2, 37.0f, -20000, 20000},
        shifter_case{"MonoBench", "urn:pitchshift:lv2:shift-mono-bench", false, 1, 0.0f, -1700,
                     1700},
        shifter_case{"StereoBench", "urn:pitchshift:lv2:shift-stereo-bench", false, 2, 37.0f, -1700,
                     1700},
        shifter_case{"MonoBenchBeyondTheLimit", "urn:pitchshift:lv2:shift-mono-bench", false, 1,
                     20000.0f, 5400, 12000}),
    [](const auto& info) { return info.param.name; });

TEST(Lv2Bundle, MixGlidesFromDryToWetAndDryIsTheDelayedInput) {
  host dry_run(plugins[mono_bench], rate);
  host glide(plugins[mono_bench], rate);
  ASSERT_TRUE(dry_run.ready() && glide.ready());
  constexpr std::size_t total = 8000;
  const signal x = test_signal(total, 3);
  signal wet(total);
  pitchshift::frequency_shifter shifter(
      pitchshift::store(pitchshift::ext(300.0f) / pitchshift::ext(static_cast<float>(rate))));
  shifter.process(x, wet);

  // Dry alone: the input delayed by the shifter's delay, bit for bit.
  signal out(total);
  dry_run.control(mono_shifter::shift) = 300.0f;
  dry_run.control(mono_shifter::mix) = 0.0f;
  signal in = x;
  dry_run.run({in.data(), out.data()}, 0, total);
  constexpr auto delay = static_cast<std::size_t>(pitchshift::shifter_delay);
  EXPECT_TRUE(std::all_of(out.begin(), out.begin() + delay, [](float v) { return v == 0.0f; }));
  EXPECT_TRUE(same_bits(out.data() + delay, x.data(), total - delay));

  // From dry to wet at sample 2000: each output lies between the dry and
  // the wet sample (no jump outside them), the glide lasts 10 ms, then the
  // output is the wet signal's bits.
  glide.control(mono_shifter::shift) = 300.0f;
  glide.control(mono_shifter::mix) = 0.0f;
  glide.run({in.data(), out.data()}, 0, 2000);
  glide.control(mono_shifter::mix) = 1.0f;
  glide.run({in.data() + 2000, out.data() + 2000}, 0, total - 2000);
  const auto ramp = static_cast<std::size_t>(mix_ramp_seconds * rate);
  for (std::size_t i = 2000; i < 2000 + ramp; ++i) {
    const float dry = x[i - delay];
    EXPECT_GE(out[i], std::min(dry, wet[i])) << i;
    EXPECT_LE(out[i], std::max(dry, wet[i])) << i;
  }
  EXPECT_FALSE(same_bits(out.data() + 2000 + ramp - 50, wet.data() + 2000 + ramp - 50, 40));
  EXPECT_TRUE(same_bits(out.data() + 2000 + ramp + 1, wet.data() + 2000 + ramp + 1,
                        total - 2000 - ramp - 1));
}

// The recording shifter's plugins at shift 0 and mix 0.5, for steady sines
// from 20 Hz to 0.45 of the rate at 16, 44.1, 48 and 96 kHz: the output's
// level is the input's within 0.01 dB (measured over one second, whole
// periods, after 1.5 s of settling), since the dry signal runs through the
// same phase network as the shifted one; and at mix 0 the output is the
// recording shifter's output at shift 0, bit for bit.
TEST(Lv2Bundle, RecordingShifterMixIsFlatAtShiftZero) {
  struct plugin_case {
    const char* uri;
    std::size_t channels;
  };
  const plugin_case cases[] = {{"urn:pitchshift:lv2:shift-mono", 1},
                               {"urn:pitchshift:lv2:shift-stereo", 2}};
  for (const plugin_case& c : cases) {
    for (const double sample_rate : {16000.0, 44100.0, 48000.0, 96000.0}) {
      for (const double hz : {20.0, 50.0, 1000.0, 5000.0, 0.45 * sample_rate}) {
        SCOPED_TRACE(std::string(c.uri) + ", " + std::to_string(hz) + " Hz at " +
                     std::to_string(sample_rate));
        const auto second = static_cast<std::size_t>(sample_rate);
        const std::size_t settle = 3 * second / 2;
        const std::size_t total = settle + second;
        signal x(total);
        for (std::size_t i = 0; i < total; ++i) {
          const double turns = std::fmod(hz * static_cast<double>(i) / sample_rate, 1.0);
          x[i] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * turns));
        }
        signal alone(total);
        pitchshift::recording_shifter(0.0, sample_rate).process(x, alone);
        for (const float mix : {0.5f, 0.0f}) {
          host h(plugins[plugin_index(c.uri)], sample_rate);
          ASSERT_TRUE(h.ready());
          h.control(c.channels == 1 ? std::size_t{mono_shifter::shift}
                                    : std::size_t{stereo_shifter::shift}) = 0.0f;
          h.control(c.channels == 1 ? std::size_t{mono_shifter::mix}
                                    : std::size_t{stereo_shifter::mix}) = mix;
          std::vector<signal> out(c.channels, signal(total));
          std::vector<float*> audio(c.channels, const_cast<float*>(x.data()));
          for (signal& o : out) audio.push_back(o.data());
          for (std::size_t done = 0; done < total; done += 4096) {
            const std::size_t m = std::min<std::size_t>(4096, total - done);
            std::vector<float*> block = audio;
            for (float*& p : block) p += done;
            h.run(block, 0, m);
          }
          for (std::size_t ch = 0; ch < c.channels; ++ch) {
            if (mix == 0.0f) {
              EXPECT_TRUE(same_bits(out[ch].data(), alone.data(), total)) << "channel " << ch;
              continue;
            }
            double in_energy = 0.0, out_energy = 0.0;
            for (std::size_t i = settle; i < total; ++i) {
              in_energy += static_cast<double>(x[i]) * x[i];
              out_energy += static_cast<double>(out[ch][i]) * out[ch][i];
            }
            EXPECT_NEAR(10.0 * std::log10(out_energy / in_energy), 0.0, 0.01) << "channel " << ch;
          }
        }
      }
    }
  }
}

// A shift of another band filter record: a second shifter starts at it
// and, once its delays are filled (50 samples), the output crosses over to
// it in 10 ms; before, it is the first shifter's (with the new phase step),
// during, between the two, after, the second's bits.
TEST(Lv2Bundle, ShiftOfAnotherRecordCrossesOverToANewShifter) {
  host h(plugins[mono_bench], rate);
  ASSERT_TRUE(h.ready());
  constexpr std::size_t total = 12000;
  constexpr std::size_t change = 5000;
  const signal x = test_signal(total, 21);
  const auto to_cycles = [](float hz) {
    return pitchshift::store(pitchshift::ext(hz) / pitchshift::ext(static_cast<float>(rate)));
  };
  // The first shifter goes on with the new step; the second starts at the change.
  signal first(total);
  pitchshift::frequency_shifter a(to_cycles(100.0f));
  a.process(std::span(x).first(change), std::span(first).first(change));
  a.set_shift(to_cycles(-3000.0f));
  a.process(std::span(x).subspan(change), std::span(first).subspan(change));
  signal second(total - change);
  pitchshift::frequency_shifter b(to_cycles(-3000.0f));
  b.process(std::span(x).subspan(change), second);

  signal in = x;
  signal out(total);
  h.control(mono_shifter::shift) = 100.0f;
  h.run({in.data(), out.data()}, 0, change);
  h.control(mono_shifter::shift) = -3000.0f;
  for (std::size_t done = change; done < total; done += 700) {
    const std::size_t m = std::min<std::size_t>(700, total - done);
    h.run({in.data() + done, out.data() + done}, 0, m);
  }
  const std::size_t warm = 2 * pitchshift::shifter_delay;
  const auto crossing = static_cast<std::size_t>(mix_ramp_seconds * rate);
  EXPECT_TRUE(same_bits(out.data(), first.data(), change + warm + 1));
  for (std::size_t i = change + warm; i < change + warm + crossing; ++i) {
    const float p = first[i];
    const float q = second[i - change];
    EXPECT_GE(out[i], std::min(p, q)) << i;
    EXPECT_LE(out[i], std::max(p, q)) << i;
  }
  const std::size_t after = change + warm + crossing;
  EXPECT_TRUE(same_bits(out.data() + after, second.data() + (after - change), total - after));
  EXPECT_FALSE(same_bits(first.data() + after, second.data() + (after - change), 100));
}

// The contour tracker the tracker plugin runs, with its settings.
pitchshift::contour_tracker plugin_tracker() {
  pitchshift::contour_settings s;
  s.min_hz = tracker::lowest_pitch_hz;
  s.max_hz = tracker::highest_pitch_hz;
  s.lookahead = tracker::lookahead_frames;
  return pitchshift::contour_tracker(static_cast<float>(rate), s);
}

bool same_float(float a, float b) {
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

// The tracker plugin after every block: the audio passed through, and the
// latest frame of a contour tracker fed the same pieces on its controls,
// voiced only within the range controls and above the threshold.
TEST(Lv2Bundle, TrackerReportsTheContourTrackersLatestFrame) {
  host h(plugins[track_plugin], rate);
  ASSERT_TRUE(h.ready());
  constexpr std::size_t total = 200000;
  const signal x = test_signal(total, 9);
  signal out(total);
  pitchshift::contour_tracker reference = plugin_tracker();
  pitchshift::contour_frame latest{};
  std::mt19937 gen(13);
  std::size_t done = 0;
  std::size_t voiced_runs = 0;
  std::size_t unvoiced_runs = 0;
  std::size_t filtered_runs = 0;
  for (const int b : random_blocks(static_cast<int>(total), 1, 8192, 17)) {
    const auto m = static_cast<std::size_t>(b);
    // Every other block with the defaults: the tracker's own voicing.
    const bool defaults = gen() % 2 == 0;
    h.control(tracker::lowest) = defaults ? 50.0f : 60.0f + static_cast<float>(gen() % 60);
    h.control(tracker::highest) = defaults ? 1000.0f : 150.0f + static_cast<float>(gen() % 100);
    h.control(tracker::threshold) = defaults ? 0.0f : static_cast<float>(gen() % 100) / 100.0f;
    signal in(x.begin() + static_cast<std::ptrdiff_t>(done),
              x.begin() + static_cast<std::ptrdiff_t>(done + m));
    h.run({in.data(), out.data() + done}, 0, m);
    reference.push(in);
    for (const pitchshift::contour_frame& f : reference.take_frames()) latest = f;
    EXPECT_TRUE(same_float(h.control(tracker::pitch), latest.pitch_hz));
    EXPECT_TRUE(same_float(h.control(tracker::confidence), latest.confidence));
    EXPECT_TRUE(same_float(h.control(tracker::mistuning),
                           latest.has_exact ? latest.exact.mistuning_hz : 0.0f));
    const bool voiced = latest.voiced && latest.confidence >= h.control(tracker::threshold) &&
                        latest.pitch_hz >= h.control(tracker::lowest) &&
                        latest.pitch_hz <= h.control(tracker::highest);
    if (defaults) {
      EXPECT_EQ(voiced, latest.voiced);
    }
    if (latest.voiced && !voiced) ++filtered_runs;
    EXPECT_EQ(h.control(tracker::voiced), voiced ? 1.0f : 0.0f);
    (voiced ? voiced_runs : unvoiced_runs) += 1;
    EXPECT_EQ(h.control(tracker::latency), static_cast<float>(reference.latency_samples()));
    done += m;
  }
  EXPECT_TRUE(same_bits(out.data(), x.data(), total));
  EXPECT_GT(voiced_runs, 0u);
  EXPECT_GT(unvoiced_runs, 0u);
  EXPECT_GT(filtered_runs, 0u);
}

// The meter reads a tone and tells it from noise and silence: a 150 Hz and
// a 700 Hz sawtooth, white noise, digital silence.
TEST(Lv2Bundle, TrackerReadsToneAndTellsItFromNoise) {
  constexpr std::size_t total = 16384;
  auto saw = [](double hz) {
    signal s(total);
    for (std::size_t i = 0; i < total; ++i) {
      const double phase = std::fmod(hz * static_cast<double>(i) / rate, 1.0);
      s[i] = static_cast<float>(0.5 * (2.0 * phase - 1.0));
    }
    return s;
  };
  struct source {
    signal samples;
    float pitch_hz;  // 0: unvoiced
  };
  std::vector<source> sources = {
      {saw(150.0), 150.0f}, {saw(700.0), 700.0f}, {noise(total, 4), 0.0f}, {signal(total), 0.0f}};
  for (source& s : sources) {
    SCOPED_TRACE(s.pitch_hz);
    host h(plugins[track_plugin], rate);
    ASSERT_TRUE(h.ready());
    signal out(total);
    h.run({s.samples.data(), out.data()}, 0, total);
    if (s.pitch_hz > 0.0f) {
      EXPECT_EQ(h.control(tracker::voiced), 1.0f);
      EXPECT_NEAR(h.control(tracker::pitch), s.pitch_hz, 0.01f * s.pitch_hz);
      EXPECT_GT(h.control(tracker::confidence), 0.6f);
    } else {
      EXPECT_EQ(h.control(tracker::voiced), 0.0f);
      EXPECT_EQ(h.control(tracker::pitch), 0.0f);
      EXPECT_LT(h.control(tracker::confidence), 0.5f);
    }
  }
}

// No call of the allocator while run() runs, for block sizes from 1 to
// 8192, with every input control changed before every block and every
// other block run in place.
TEST(Lv2Bundle, RunNeverAllocates) {
#ifdef PITCHSHIFT_TEST_ASAN
  ASSERT_EQ(hooks_installed, 1);
#endif
  const std::vector<std::size_t> sizes = {1,    2,    3,    31,   64,   255,  1023, 1024, 1025,
                                          2048, 4095, 4096, 4097, 8191, 8192, 1,    8192, 7};
  for (const plugin_info& info : plugins) {
    SCOPED_TRACE(std::string(info.uri));
    host h(info, rate);
    ASSERT_TRUE(h.ready());
    std::size_t audio_ports = 0;
    std::size_t inputs = 0;
    for (const port_info& p : info.ports) {
      if (p.kind == port_kind::audio_in) ++inputs;
      if (p.kind == port_kind::audio_in || p.kind == port_kind::audio_out) ++audio_ports;
    }
    std::vector<signal> buffers(audio_ports, test_signal(8192, 2));
    std::mt19937 gen(19);
    allocations::calls = 0;
    for (std::size_t k = 0; k < sizes.size(); ++k) {
      for (std::size_t p = 0; p < info.ports.size(); ++p) {
        const port_info& port = info.ports[p];
        if (port.kind != port_kind::control_in) continue;
        const float t = static_cast<float>(gen() % 1001) / 1000.0f;
        h.control(p) = port.minimum + t * (port.maximum - port.minimum);
      }
      std::vector<float*> audio;
      for (std::size_t a = 0; a < audio_ports; ++a) {
        const bool in_place = k % 2 == 1 && a >= inputs;
        audio.push_back(buffers[in_place ? a - inputs : a].data());
      }
      h.run(audio, 0, sizes[k]);
    }
    EXPECT_EQ(allocations::calls, 0);
  }
}

// The counter itself counts: an allocation in a shared library (lilv)
// while counting is seen.
TEST(Lv2Bundle, AllocationCounterSeesAllocations) {
  LilvWorld* w = world();
  allocations::calls = 0;
  allocations::counting = true;
  LilvNode* node = lilv_new_uri(w, "urn:pitchshift:test");
  allocations::counting = false;
  lilv_node_free(node);
  EXPECT_GE(allocations::calls, 1);
}

}  // namespace
