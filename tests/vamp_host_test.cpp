// The Vamp plugin loaded by a host of our own on the Vamp host SDK, from
// the folder the build wrote (VAMP_PATH): its features against the contour
// tracker on the same samples, bit for bit, for every block and step size a
// host may choose, with the padding hosts add at the end; its parameters;
// and the settings it refuses.
#include <gtest/gtest.h>
#include <vamp-hostsdk/PluginLoader.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <numbers>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <pitchshift/contour_tracker.h>
#include <pitchshift/offset_estimator.h>

namespace {

using Vamp::Plugin;
using Vamp::HostExt::PluginLoader;

constexpr float rate = 44100.0f;

// A glide with vibrato, a stretch of noise, digital silence inside the
// recording, and a low tone: voiced and unvoiced frames, silent blocks.
std::vector<float> recording() {
  // The recording is built from four stretches of 44100, 8000, 6000 and 20000 samples, 78100 in
  // all, about 1.77 s at this rate.
  std::vector<float> s;
  double phase = 0.0;
  for (int i = 0; i < 44100; ++i) {
    const double t = i / double{rate};
    const double hz = 150.0 + 100.0 * t + 8.0 * std::sin(2.0 * std::numbers::pi * 5.0 * t);
    // The phase is summed sample by sample because hz changes all the time: the sine then runs at
    // hz at each instant, which a plain product of hz and t would not give.
    phase += 2.0 * std::numbers::pi * hz / rate;
    s.push_back(static_cast<float>(0.5 * std::sin(phase) + 0.2 * std::sin(2.0 * phase)));
  }
  // Unsigned arithmetic wraps at 32 bits by definition and the seed is fixed, so each run of the
  // test gets the same noise.
  unsigned noise = 12345;
  for (int i = 0; i < 8000; ++i) {
    noise = noise * 1664525u + 1013904223u;
    // The shift leaves 24 bits, which fit an int without a sign; the remainder 0 to 2000 less
    // 1000, times 1e-4, gives samples from -0.1 to 0.1.
    s.push_back(static_cast<float>(static_cast<int>(noise >> 8) % 2001 - 1000) * 1e-4f);
  }
  // These zeros have sound after them, so the plugin has to pass them on to the tracker, unlike
  // the zeros that close a recording.
  s.insert(s.end(), 6000, 0.0f);
  // The last sample is at 90 * 19999 / 44100 = 40.81 turns, well away from 0. That matters: the
  // plugin leaves out closing zeros while the expected tracks cover the signal to its end.
  for (int i = 0; i < 20000; ++i)
    s.push_back(static_cast<float>(0.4 * std::sin(2.0 * std::numbers::pi * 90.0 * i / rate)));
  return s;
}

// Each output's features as (time in ns, value) pairs.
using track = std::vector<std::pair<long long, float>>;
using tracks = std::vector<track>;
// Counts the contour plugin's outputs; expected fills them by index, in the order of
// contour_plugin::output.
constexpr int output_count = 5;

// Whole nanoseconds can be compared exactly. The LL factor makes the product 64 bits wide, since 3
// s is already 3000000000 and too large for a 32-bit int.
long long ns(const Vamp::RealTime& t) { return t.sec * 1000000000LL + t.nsec; }

// The cases fill this by position, so the order of the fields matters: {1000, 1000, 1,
// parameters}. Channels and parameters may be left off.
struct run_settings {
  std::size_t block, step;
  int channels = 1;
  std::vector<std::pair<std::string, float>> parameters{};
};

// Returns null when the loader cannot give the plugin, so callers check before use. The adapter
// flags are 0: no host adapter stands between the test and the plugin, which sees the very block,
// step and channel count of the case.
std::unique_ptr<Plugin> load(const char* id = "contour") {
  PluginLoader* loader = PluginLoader::getInstance();
  const auto key = PluginLoader::PluginKey(loader->composePluginKey("pitchshift_vamp", id));
  return std::unique_ptr<Plugin>(loader->loadPlugin(key, rate, 0));
}

// Adds to the tracks already there, so the results of successive calls join up in order. It
// returns void because ASSERT_EQ leaves the function on failure, which keeps values[0] from being
// read when a feature has no value.
void collect(const Plugin::FeatureSet& set, tracks& out) {
  for (const auto& [index, list] : set) {
    for (const Plugin::Feature& f : list) {
      EXPECT_TRUE(f.hasTimestamp);
      ASSERT_EQ(f.values.size(), 1u);
      out.at(static_cast<std::size_t>(index)).emplace_back(ns(f.timestamp), f.values[0]);
    }
  }
}

// Runs the plugin as hosts do: blocks `step` apart, the last ones padded
// with zeros, every channel the same signal.
tracks run(Plugin& plugin, const std::vector<float>& signal, const run_settings& r) {
  // One track for each declared output, also for those that never get a feature, so that the
  // number of tracks can be compared.
  tracks out(plugin.getOutputDescriptors().size());
  std::vector<std::vector<float>> buffers(static_cast<std::size_t>(r.channels),
                                          std::vector<float>(r.block));
  // The pointers are gathered once and stay valid because the loop refills the buffers without
  // resizing them.
  std::vector<const float*> pointers(buffers.size());
  std::transform(buffers.begin(), buffers.end(), pointers.begin(),
                 [](const std::vector<float>& b) { return b.data(); });
  // Goes on while a block starts inside the signal, so overlapping blocks can give several padded
  // ones. For 78100 samples with block 2048 and step 1024, the last two start at 76800 and 77824
  // and hold 1300 and 276 samples.
  for (std::size_t start = 0; start < signal.size(); start += r.step) {
    for (auto& b : buffers) {
      // Cleared each time, or a short last block would keep samples of the block before it after
      // its own.
      std::fill(b.begin(), b.end(), 0.0f);
      const std::size_t n = std::min(r.block, signal.size() - start);
      std::copy_n(signal.begin() + static_cast<std::ptrdiff_t>(start), n, b.begin());
    }
    collect(
        plugin.process(pointers.data(), Vamp::RealTime::frame2RealTime(
                                            static_cast<long>(start), static_cast<unsigned>(rate))),
        out);
  }
  // Frames that were still waiting for more samples come out here; without this call the ends of
  // the tracks would be missing.
  collect(plugin.getRemainingFeatures(), out);
  return out;
}

tracks run(const std::vector<float>& signal, const run_settings& r, const char* id = "contour") {
  const std::unique_ptr<Plugin> plugin = load(id);
  if (!plugin) {
    ADD_FAILURE() << "no plugin pitchshift_vamp:" << id << " on VAMP_PATH";
    return {};
  }
  // Parameters go in before initialise, which builds the tracker from them.
  for (const auto& [id, value] : r.parameters) plugin->setParameter(id, value);
  if (!plugin->initialise(static_cast<std::size_t>(r.channels), r.step, r.block)) {
    ADD_FAILURE() << "initialise refused block " << r.block << ", step " << r.step;
    // An empty result also fails expect_same on the number of tracks, so a refused case cannot
    // pass.
    return {};
  }
  return run(*plugin, signal, r);
}

// The features the tracker's frames give, by the outputs' definitions.
tracks expected(const std::vector<float>& signal, const pitchshift::contour_settings& s) {
  tracks out(output_count);
  const auto at = [](double time_s, float v) {
    // The same conversion from seconds as in the plugin's feature_at, so both sides round to the
    // same nanosecond.
    return std::pair{ns(Vamp::RealTime::fromSeconds(time_s)), v};
  };
  // Below any block's start, so that a block at time 0 still counts as new.
  double last_block = -1.0;
  for (const pitchshift::contour_frame& f : pitchshift::track_contour(signal, rate, s)) {
    if (f.voiced) out[0].push_back(at(f.time_s, f.pitch_hz));
    out[1].push_back(at(f.time_s, f.voiced ? 1.0f : 0.0f));
    out[2].push_back(at(f.time_s, f.confidence));
    // Neighbouring frames carry the same block, and the strict comparison lets it through once.
    // The time moves on for a silent block too, though that gives no feature.
    if (f.has_exact && f.exact.time_s > last_block) {
      last_block = f.exact.time_s;
      if (!f.exact.silent) {
        out[3].push_back(at(f.exact.time_s, f.exact.pitch_hz));
        out[4].push_back(at(f.exact.time_s, f.exact.mistuning_hz));
      }
    }
  }
  return out;
}

// Compares floats with plain equality, no tolerance. Sizes are checked before elements, which
// keeps the indices in range, and the first difference ends the comparison instead of printing
// thousands.
void expect_same(const tracks& got, const tracks& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t o = 0; o < want.size(); ++o) {
    ASSERT_EQ(got[o].size(), want[o].size()) << what << ", output " << o;
    for (std::size_t i = 0; i < want[o].size(); ++i) {
      ASSERT_EQ(got[o][i].first, want[o][i].first) << what << ", output " << o << ", feature " << i;
      ASSERT_EQ(got[o][i].second, want[o][i].second)
          << what << ", output " << o << ", feature " << i;
    }
  }
}

TEST(VampContour, EveryBlockAndStepGiveTheTrackersFrames) {
  const std::vector<float> signal = recording();
  const tracks want = expected(signal, {});
  // Two empty results would compare as equal, so these checks make sure that the signal gives
  // every kind of feature the cases are to compare.
  ASSERT_GT(want[0].size(), 50u);             // voiced frames
  ASSERT_LT(want[0].size(), want[1].size());  // and unvoiced ones
  ASSERT_GT(want[3].size(), 20u);             // exact blocks
  // Block and step sizes a host may choose: the plugin's preferred ones,
  // one sample, sizes that divide nothing, overlaps, one block larger than
  // the recording.
  const run_settings cases[] = {
      {4096, 4096}, {1, 1},     {7, 7},     {64, 64},         {1000, 1000},    {2048, 1024},
      {1024, 256},  {513, 100}, {300, 299}, {131072, 131072}, {4096, 4096, 2},
  };
  for (const run_settings& r : cases) {
    expect_same(run(signal, r), want,
                "block " + std::to_string(r.block) + ", step " + std::to_string(r.step) + ", " +
                    std::to_string(r.channels) + " channels");
  }
}

TEST(VampContour, ParametersSetTheTrackersSettings) {
  const std::vector<float> signal = recording();
  struct row {
    std::vector<std::pair<std::string, float>> parameters{};
    pitchshift::contour_settings settings;
  };
  pitchshift::contour_settings narrow;
  narrow.min_hz = 80.0;
  narrow.max_hz = 600.0;
  pitchshift::contour_settings fine;
  // The plugin gets 5 and 40 ms and divides by 1000.0 in double, which rounds to the same doubles
  // as these literals; the frames can therefore match exactly.
  fine.hop_s = 0.005;
  fine.frame_s = 0.040;
  const row rows[] = {
      {{{"min-hz", 80.0f}, {"max-hz", 600.0f}}, narrow},
      {{{"hop-ms", 5.0f}, {"frame-ms", 40.0f}}, fine},
  };
  const tracks standard = expected(signal, {});
  for (const row& r : rows) {
    const tracks want = expected(signal, r.settings);
    const std::string what = r.parameters[0].first + " and " + r.parameters[1].first;
    expect_same(run(signal, {1000, 1000, 1, r.parameters}), want, what);
    // The settings change the frames: the parameters reached the tracker.
    EXPECT_NE(want[1], standard[1]) << what;
  }
}

TEST(VampContour, DefaultsAreTheTrackers) {
  const std::unique_ptr<Plugin> plugin = load();
  ASSERT_TRUE(plugin);
  const pitchshift::contour_settings s{};
  const std::pair<const char*, double> rows[] = {{"min-hz", s.min_hz},
                                                 {"max-hz", s.max_hz},
                                                 {"hop-ms", s.hop_s * 1000.0},
                                                 {"frame-ms", s.frame_s * 1000.0}};
  // The plugin keeps floats, in milliseconds for the two times, so the tracker's doubles are
  // scaled first and then narrowed in the same way.
  for (const auto& [id, value] : rows) {
    EXPECT_EQ(plugin->getParameter(id), static_cast<float>(value)) << id;
  }
  // Counts the descriptors found: a parameter missing from the list would otherwise go unnoticed,
  // since the loop only checks those that are there.
  std::size_t matched = 0;
  for (const auto& p : plugin->getParameterDescriptors()) {
    for (const auto& [id, value] : rows) {
      if (p.identifier == id) {
        EXPECT_EQ(p.defaultValue, static_cast<float>(value)) << id;
        ++matched;
      }
    }
  }
  EXPECT_EQ(matched, std::size(rows));
}

TEST(VampContour, ZerosAtTheEndAreLeftOutAndResetStartsAgain) {
  std::vector<float> signal = recording();
  const tracks want = expected(signal, {});
  std::vector<float> padded = signal;
  // The expected tracks come from the signal without these 3000 zeros, more than five blocks of
  // 512, so extra frames over them would fail the test.
  padded.insert(padded.end(), 3000, 0.0f);
  const std::unique_ptr<Plugin> plugin = load();
  ASSERT_TRUE(plugin);
  ASSERT_TRUE(plugin->initialise(1, 512, 512));
  expect_same(run(*plugin, padded, {512, 512}), want, "closing silence");
  // The first run finished the tracker and moved the time of the latest block to the end. Without
  // a full restart the second run would lose its early block features.
  plugin->reset();
  expect_same(run(*plugin, signal, {512, 512}), want, "after reset");
}

TEST(VampContour, RefusesWhatItCannotRun) {
  const std::unique_ptr<Plugin> plugin = load();
  ASSERT_TRUE(plugin);
  EXPECT_FALSE(plugin->initialise(1, 1024, 512)) << "a step above the block leaves gaps";
  EXPECT_FALSE(plugin->initialise(0, 512, 512)) << "no channel";
  plugin->setParameter("min-hz", 700.0f);
  plugin->setParameter("max-hz", 600.0f);
  EXPECT_FALSE(plugin->initialise(1, 512, 512)) << "min-hz above max-hz";
  // The refused settings left the plugin without a tracker, and ending the recording in that state
  // gives an empty set.
  const Plugin::FeatureSet nothing = plugin->getRemainingFeatures();
  EXPECT_TRUE(nothing.empty());
}

// ---- The carrier offset ---------------------------------------------------------

// A voice-like tone whose pitch glides 120 .. 220 Hz, every partial moved
// 60 Hz up, 3.5 s.
std::vector<float> mistuned() {
  std::vector<float> s;
  std::vector<double> phases(12, 0.0);
  // 154350 samples: three full seconds and a half one, which expected_offset relies on.
  for (int i = 0; i < 3 * 44100 + 22050; ++i) {
    const double t = i / double{rate};
    // A raised cosine: 120 Hz at the start, 220 Hz at 1.75 s and 120 Hz again at the end.
    const double f0 = 120.0 + 100.0 * (0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * t / 3.5));
    double x = 0.0;
    for (std::size_t k = 0; k < phases.size(); ++k) {
      // Each partial has its own phase, and the 60 Hz is added after the multiplication: at f0 =
      // 120 the partials lie at 180, 300 and 420 Hz, still 120 apart but no longer multiples of
      // it.
      phases[k] += 2.0 * std::numbers::pi * (static_cast<double>(k + 1) * f0 + 60.0) / rate;
      x += std::sin(phases[k]) / static_cast<double>(k + 1);
    }
    // The amplitudes 1, 1/2 .. 1/12 add up to about 3.10, so the factor 0.3 keeps the sum within
    // 0.94.
    s.push_back(static_cast<float>(0.3 * x));
  }
  return s;
}

// The features the estimator gives on the signal by the outputs'
// definitions: a reading every second, the recording's estimate at the end.
tracks expected_offset(const std::vector<float>& signal) {
  // The offset cases set no parameters, so the plugin's own defaults have to amount to these
  // settings for the tracks to agree.
  pitchshift::offset_settings settings;
  settings.sample_rate = rate;
  settings.track_seconds = 2.0;
  pitchshift::offset_estimator estimator(settings);
  tracks out(4);
  const auto every = static_cast<std::size_t>(rate);
  for (std::size_t start = 0; start < signal.size(); start += every) {
    const std::size_t n = std::min(every, signal.size() - start);
    estimator.push(std::span(signal).subspan(start, n));
    // A last piece shorter than a second gives no reading, but its samples are already pushed and
    // count in the final estimate. The 3.5 s signal thus gives readings at 1, 2 and 3 s.
    if (n < every) break;
    const pitchshift::offset_estimate e = estimator.current_estimate();
    const long long at = ns(Vamp::RealTime::fromSeconds(static_cast<double>(start + n) / rate));
    if (e.offset_hz) {
      out[0].emplace_back(at, static_cast<float>(*e.offset_hz));
      out[1].emplace_back(at, static_cast<float>(e.confidence));
    }
  }
  const pitchshift::offset_estimate e = estimator.final_estimate();
  if (e.offset_hz) {
    // The final estimate stands for the whole recording, so its time is 0.
    out[2].emplace_back(0, static_cast<float>(*e.offset_hz));
    out[3].emplace_back(0, static_cast<float>(e.confidence));
  }
  return out;
}

TEST(VampOffset, EveryBlockAndStepGiveTheEstimatorsReadings) {
  const std::vector<float> signal = mistuned();
  const tracks want = expected_offset(signal);
  ASSERT_EQ(want[0].size(), 3u);  // a reading every second, each with a number
  ASSERT_EQ(want[2].size(), 1u);
  // The comparisons below only show that plugin and estimator agree; this one ties the estimate to
  // the shift the signal was built with.
  EXPECT_NEAR(want[2][0].second, 60.0f, 2.0f);
  // The block of 262144 holds all 154350 samples, so all three readings fall inside a single
  // block.
  const run_settings cases[] = {{4096, 4096}, {1, 1},       {1000, 1000},     {2048, 1024},
                                {513, 100},   {44100, 441}, {262144, 262144}, {4096, 4096, 2}};
  for (const run_settings& r : cases) {
    expect_same(run(signal, r, "offset"), want,
                "block " + std::to_string(r.block) + ", step " + std::to_string(r.step) + ", " +
                    std::to_string(r.channels) + " channels");
  }
}

TEST(VampOffset, RefusesSettingsTheEstimatorRefuses) {
  for (const auto& [id, value] :
       {std::pair{"range", 5.0f}, std::pair{"memory", 0.1f}, std::pair{"every", 0.0f}}) {
    // A new plugin for each value, so that each refusal comes from that one setting with the
    // others at their defaults.
    const std::unique_ptr<Plugin> plugin = load("offset");
    ASSERT_TRUE(plugin);
    plugin->setParameter(id, value);
    EXPECT_FALSE(plugin->initialise(1, 4096, 4096)) << id << " " << value;
  }
}

}  // namespace
