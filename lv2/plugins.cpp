// The bundle's plugins: the frequency shifter for one and for two channels,
// and the pitch tracker. Everything run() touches is taken in instantiate;
// run() does not allocate, lock, do I/O or throw.
#include <lv2/core/lv2.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include <pitchshift/contour_tracker.h>
#include <pitchshift/extended.h>
#include <pitchshift/frequency_shifter.h>

#include "lv2/plugin_description.h"
#include "lv2/shifter_adapter.h"

namespace pitchshift_lv2 {
namespace {

// Sample rates the plugins accept, in Hz (the tool's and the tracker's).
constexpr double lowest_rate = 1000.0;
constexpr double highest_rate = 768000.0;

bool rate_supported(double rate) { return rate >= lowest_rate && rate <= highest_rate; }

// Frames per pass through the shifter: run() cuts longer blocks.
constexpr std::size_t chunk_frames = 1024;

// A frequency shifter of `channels` channels with its dry/wet mix.
//
// The shift is read at every run(): the phase step takes a new value at
// once. A shift the shifter cannot serve without a new start (the bench
// chain's: one that selects another band filter record) starts a
// second shifter at that shift; once its delays are filled (twice the
// shifter's delay) the output crosses over to it in a straight line over
// 10 ms, wet = old * (1 - c) + new * c in double rounded to float, and it
// takes the old one's place. A change that arrives during a crossing waits
// for its end. The dry signal comes from the shifter beside the shifted
// one (the recording shifter's in-phase signal, the bench chain's delayed
// input), lined up with it, so that a mix at shift 0 keeps the level. The mix m moves towards its
// control's value by 1 / (10 ms of samples) per sample; the output is wet * m + dry * (1 - m) in
// double, rounded to float, and exactly the shifted sample while m is 1.
template <std::size_t channels>
struct shifter_ports {
  std::array<std::size_t, channels> in;
  std::array<std::size_t, channels> out;
  std::size_t shift;
  std::size_t mix;
  std::size_t latency;
};

template <std::size_t channels, typename shifter_type>
class shifter_plugin {
 public:
  using port_indexes = shifter_ports<channels>;

  shifter_plugin(double rate, const port_indexes& ports)
      : mix_step_(1.0 / (mix_ramp_seconds * rate)),
        crossing_(static_cast<std::int64_t>(mix_ramp_seconds * rate)),
        ports_(ports) {
    for (shifter_type& s : shifters_) s.prepare(static_cast<float>(rate));
    delay_ = static_cast<std::size_t>(shifters_[0].delay());
    for (std::size_t c = 0; c < channels; ++c) {
      for (std::vector<float>& w : wet_[c]) w.resize(chunk_frames);
      for (std::vector<float>& d : dry_[c]) d.resize(chunk_frames);
    }
  }

  void connect(std::size_t port, void* data) noexcept {
    for (std::size_t c = 0; c < channels; ++c) {
      if (port == ports_.in[c]) in_[c] = static_cast<const float*>(data);
      if (port == ports_.out[c]) out_[c] = static_cast<float*>(data);
    }
    if (port == ports_.shift) shift_ = static_cast<const float*>(data);
    if (port == ports_.mix) mix_ = static_cast<const float*>(data);
    if (port == ports_.latency) latency_ = static_cast<float*>(data);
  }

  void activate() noexcept { started_ = false; }

  void run(std::size_t frames) noexcept {
    if (latency_ != nullptr) *latency_ = static_cast<float>(delay_);
    const float shift_hz = shift_ != nullptr ? *shift_ : 0.0f;
    const double mix_target = mix_target_now();
    if (!started_) {
      shifters_[active_].reset(shift_hz);
      mix_now_ = mix_target;
      last_shift_hz_ = shift_hz;
      crossed_ = -1;
      started_ = true;
    } else if (std::bit_cast<std::uint32_t>(shift_hz) !=
               std::bit_cast<std::uint32_t>(last_shift_hz_)) {
      shifters_[active_].set_shift(shift_hz);
      if (crossed_ >= 0) shifters_[1 - active_].set_shift(shift_hz);
      last_shift_hz_ = shift_hz;
    }
    if (crossed_ < 0 && shifters_[active_].needs_reset(last_shift_hz_)) {
      shifters_[1 - active_].reset(last_shift_hz_);
      crossed_ = 0;
    }
    for (std::size_t c = 0; c < channels; ++c) {
      if (in_[c] == nullptr || out_[c] == nullptr) return;
    }
    for (std::size_t offset = 0; offset < frames; offset += chunk_frames) {
      process_chunk(offset, std::min(chunk_frames, frames - offset));
    }
  }

 private:
  static constexpr std::int64_t warm_up = shifter_type::settling;

  void process_chunk(std::size_t offset, std::size_t count) noexcept {
    const bool crossing = crossed_ >= 0;
    for (int s = 0; s < (crossing ? 2 : 1); ++s) {
      const int which = s == 0 ? active_ : 1 - active_;
      std::array<float*, channels> wet{}, dry{};
      for (std::size_t c = 0; c < channels; ++c) {
        // The input is copied before anything is written: in and out may be
        // the same buffer.
        std::memcpy(wet_[c][which].data(), in_[c] + offset, count * sizeof(float));
        wet[c] = wet_[c][which].data();
        dry[c] = dry_[c][which].data();
      }
      shifters_[which].process(wet, dry, count);
    }
    const int old_one = active_;
    for (std::size_t i = 0; i < count; ++i) {
      // The weight of the new shifter while crossing: 0 while it warms up.
      double weight = active_ != old_one ? 1.0 : 0.0;  // 1 once crossed in this chunk
      if (crossed_ >= 0) {
        weight = std::clamp(
            static_cast<double>(crossed_ - warm_up) / static_cast<double>(crossing_), 0.0, 1.0);
        ++crossed_;
        if (crossed_ >= warm_up + crossing_) {
          active_ = 1 - old_one;
          crossed_ = -1;
        }
      }
      if (mix_now_ < mix_target_) {
        mix_now_ = std::min(mix_target_, mix_now_ + mix_step_);
      } else if (mix_now_ > mix_target_) {
        mix_now_ = std::max(mix_target_, mix_now_ - mix_step_);
      }
      for (std::size_t c = 0; c < channels; ++c) {
        float w = wet_[c][old_one][i];
        if (weight >= 1.0) {
          w = wet_[c][1 - old_one][i];
        } else if (weight > 0.0) {
          w = static_cast<float>(static_cast<double>(w) * (1.0 - weight) +
                                 static_cast<double>(wet_[c][1 - old_one][i]) * weight);
        }
        out_[c][offset + i] =
            mix_now_ == 1.0
                ? w
                : static_cast<float>(static_cast<double>(w) * mix_now_ +
                                     static_cast<double>(dry_[c][old_one][i]) * (1.0 - mix_now_));
      }
    }
  }

  double mix_target_now() noexcept {
    if (mix_ != nullptr) {
      const double m = static_cast<double>(*mix_);
      // NaN keeps the last setting.
      if (m == m) mix_target_ = std::clamp(m, 0.0, 1.0);
    }
    return mix_target_;
  }

  std::array<shifter_type, 2> shifters_{};  // first: the recording shifter's state is aligned
  std::size_t delay_ = 0;                   // of the shifter: the latency port's
  double mix_step_;
  std::int64_t crossing_;      // samples of a crossing from one shifter to the other
  std::int64_t crossed_ = -1;  // samples since the other shifter started; -1: none
  const float* shift_ = nullptr;
  const float* mix_ = nullptr;
  float* latency_ = nullptr;
  double mix_target_ = 1.0;
  double mix_now_ = 1.0;
  std::array<const float*, channels> in_{};
  std::array<float*, channels> out_{};
  port_indexes ports_;
  // Per channel, one buffer per shifter: its shifted and its dry signal.
  std::array<std::array<std::vector<float>, 2>, channels> wet_;
  std::array<std::array<std::vector<float>, 2>, channels> dry_;
  int active_ = 0;
  float last_shift_hz_ = 0.0f;
  bool started_ = false;
};

using mono_plugin = shifter_plugin<1, recording_chain_shifter<1>>;
using stereo_plugin = shifter_plugin<2, recording_chain_shifter<2>>;
using mono_bench_plugin = shifter_plugin<1, bench_chain_shifter<1>>;
using stereo_bench_plugin = shifter_plugin<2, bench_chain_shifter<2>>;

constexpr shifter_ports<1> mono_ports{{mono_shifter::in},
                                      {mono_shifter::out},
                                      mono_shifter::shift,
                                      mono_shifter::mix,
                                      mono_shifter::latency};
constexpr shifter_ports<2> stereo_ports{{stereo_shifter::in_left, stereo_shifter::in_right},
                                        {stereo_shifter::out_left, stereo_shifter::out_right},
                                        stereo_shifter::shift,
                                        stereo_shifter::mix,
                                        stereo_shifter::latency};

// The tracker: audio through, the latest frame of a contour tracker on the
// controls. The tracker searches tracker::lowest_pitch_hz ..
// tracker::highest_pitch_hz (at most a quarter of the rate) and decides its
// path tracker::lookahead_frames hops late, a short delay for a meter. The
// outputs show a frame as voiced when the tracker voiced it, its confidence
// reaches the threshold and its pitch lies in the range controls' range.
// Pushes are cut to the tracker's max_push and every waiting frame is taken
// after each, into a buffer taken here: run() allocates nothing.
class tracker_plugin {
 public:
  explicit tracker_plugin(double rate) : tracker_(static_cast<float>(rate), settings(rate)) {}

  void connect(std::size_t port, void* data) noexcept {
    if (port < tracker::port_count) ports_[port] = static_cast<float*>(data);
  }

  void activate() noexcept {}

  void run(std::size_t frames) noexcept {
    const float* in = ports_[tracker::in];
    float* out = ports_[tracker::out];
    if (in != nullptr) {
      if (out != nullptr && out != in) std::memmove(out, in, frames * sizeof(float));
      const std::size_t most = std::min(max_push, frames);
      for (std::size_t done = 0; done < frames; done += most) {
        tracker_.push({in + done, std::min(most, frames - done)});
        std::size_t got = 0;
        while ((got = tracker_.take(taken_)) > 0) latest_ = taken_[got - 1];
      }
    }
    const float lowest = control(tracker::lowest);
    const float highest = control(tracker::highest);
    const bool voiced = latest_.voiced && latest_.confidence >= control(tracker::threshold) &&
                        latest_.pitch_hz >= lowest && latest_.pitch_hz <= highest;
    set(tracker::pitch, latest_.pitch_hz);
    set(tracker::voiced, voiced ? 1.0f : 0.0f);
    set(tracker::confidence, latest_.confidence);
    set(tracker::mistuning, latest_.has_exact ? latest_.exact.mistuning_hz : 0.0f);
    set(tracker::latency, static_cast<float>(tracker_.latency_samples()));
  }

 private:
  static constexpr std::size_t max_push = 8192;

  static pitchshift::contour_settings settings(double rate) {
    pitchshift::contour_settings s;
    s.min_hz = tracker::lowest_pitch_hz;
    s.max_hz = std::min<double>(tracker::highest_pitch_hz, rate / 4.0);
    s.lookahead = tracker::lookahead_frames;
    s.max_push = max_push;
    return s;
  }
  float control(std::size_t port) const noexcept {
    const float* p = ports_[port];
    return p != nullptr ? *p : tracker::ports[port].standard;
  }
  void set(std::size_t port, float value) noexcept {
    if (ports_[port] != nullptr) *ports_[port] = value;
  }

  pitchshift::contour_tracker tracker_;
  std::array<pitchshift::contour_frame, 64> taken_{};
  pitchshift::contour_frame latest_{};
  std::array<float*, tracker::port_count> ports_{};
};

// The LV2 entry points of one plugin type.
template <typename plugin>
struct entry {
  static void connect_port(LV2_Handle h, uint32_t port, void* data) {
    static_cast<plugin*>(h)->connect(port, data);
  }
  static void activate(LV2_Handle h) { static_cast<plugin*>(h)->activate(); }
  static void run(LV2_Handle h, uint32_t frames) { static_cast<plugin*>(h)->run(frames); }
  static void cleanup(LV2_Handle h) { delete static_cast<plugin*>(h); }
};

template <typename plugin, typename... arguments>
LV2_Handle make(double rate, const arguments&... args) {
  if (!rate_supported(rate)) return nullptr;
  try {
    return new plugin(rate, args...);
  } catch (...) {
    return nullptr;
  }
}

LV2_Handle instantiate_mono(const LV2_Descriptor*, double rate, const char*,
                            const LV2_Feature* const*) {
  return make<mono_plugin>(rate, mono_ports);
}
LV2_Handle instantiate_stereo(const LV2_Descriptor*, double rate, const char*,
                              const LV2_Feature* const*) {
  return make<stereo_plugin>(rate, stereo_ports);
}
LV2_Handle instantiate_mono_bench(const LV2_Descriptor*, double rate, const char*,
                                  const LV2_Feature* const*) {
  return make<mono_bench_plugin>(rate, mono_ports);
}
LV2_Handle instantiate_stereo_bench(const LV2_Descriptor*, double rate, const char*,
                                    const LV2_Feature* const*) {
  return make<stereo_bench_plugin>(rate, stereo_ports);
}
LV2_Handle instantiate_tracker(const LV2_Descriptor*, double rate, const char*,
                               const LV2_Feature* const*) {
  return make<tracker_plugin>(rate);
}

const void* no_extension(const char*) { return nullptr; }

template <typename plugin>
constexpr LV2_Descriptor descriptor(std::string_view uri,
                                    LV2_Handle (*instantiate)(const LV2_Descriptor*, double,
                                                              const char*,
                                                              const LV2_Feature* const*)) {
  return {uri.data(),         instantiate, entry<plugin>::connect_port, entry<plugin>::activate,
          entry<plugin>::run, nullptr,     entry<plugin>::cleanup,      no_extension};
}

// In the order of the descriptions' table; its URIs are NUL-terminated
// literals.
const std::array<LV2_Descriptor, plugins.size()> descriptors{{
    descriptor<mono_plugin>(plugins[0].uri, instantiate_mono),
    descriptor<stereo_plugin>(plugins[1].uri, instantiate_stereo),
    descriptor<mono_bench_plugin>(plugins[2].uri, instantiate_mono_bench),
    descriptor<stereo_bench_plugin>(plugins[3].uri, instantiate_stereo_bench),
    descriptor<tracker_plugin>(plugins[4].uri, instantiate_tracker),
}};

}  // namespace
}  // namespace pitchshift_lv2

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
  return index < pitchshift_lv2::descriptors.size() ? &pitchshift_lv2::descriptors[index] : nullptr;
}
