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

#include <pitchshift/extended.h>
#include <pitchshift/frequency_shifter.h>

#include "lv2/live_tracker.h"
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
// once; the band filter's record is the one chosen by the shift at the
// first run() after activate(). The dry signal is delayed with the shifted
// one, so that the mix lines them up. The mix m moves towards its control's
// value by 1 / (10 ms of samples) per sample; the output is
// wet * m + dry * (1 - m) in double, rounded to float, and exactly the
// shifted sample while m is 1.
template <std::size_t channels, typename shifter_type>
class shifter_plugin {
 public:
  struct port_indexes {
    std::array<std::size_t, channels> in;
    std::array<std::size_t, channels> out;
    std::size_t shift;
    std::size_t mix;
    std::size_t latency;
  };

  shifter_plugin(double rate, const port_indexes& ports)
      : ports_(ports),
        rate_(static_cast<float>(rate)),
        limit_hz_(pitchshift::largest_shift * static_cast<double>(rate_)),
        mix_step_(1.0 / (mix_ramp_seconds * rate)) {
    for (std::size_t c = 0; c < channels; ++c) {
      wet_[c].resize(chunk_frames);
      dry_[c].resize(shifter_type::delay + chunk_frames);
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
    if (latency_ != nullptr) *latency_ = static_cast<float>(shifter_type::delay);
    const float shift_hz = shift_ != nullptr ? *shift_ : 0.0f;
    const double mix_target = mix_target_now();
    if (!started_) {
      shifter_.reset(cycles(shift_hz));
      for (std::vector<float>& d : dry_) std::fill(d.begin(), d.end(), 0.0f);
      mix_now_ = mix_target;
      last_shift_hz_ = shift_hz;
      started_ = true;
    } else if (std::bit_cast<std::uint32_t>(shift_hz) !=
               std::bit_cast<std::uint32_t>(last_shift_hz_)) {
      shifter_.set_shift(cycles(shift_hz));
      last_shift_hz_ = shift_hz;
    }
    for (std::size_t c = 0; c < channels; ++c) {
      if (in_[c] == nullptr || out_[c] == nullptr) return;
    }
    constexpr std::size_t delay = shifter_type::delay;
    for (std::size_t offset = 0; offset < frames; offset += chunk_frames) {
      const std::size_t count = std::min(chunk_frames, frames - offset);
      std::array<float*, channels> wet{};
      for (std::size_t c = 0; c < channels; ++c) {
        // The input is copied before anything is written: in and out may be
        // the same buffer.
        std::memcpy(dry_[c].data() + delay, in_[c] + offset, count * sizeof(float));
        std::memcpy(wet_[c].data(), in_[c] + offset, count * sizeof(float));
        wet[c] = wet_[c].data();
      }
      shifter_.process(wet, count);
      for (std::size_t i = 0; i < count; ++i) {
        if (mix_now_ < mix_target) {
          mix_now_ = std::min(mix_target, mix_now_ + mix_step_);
        } else if (mix_now_ > mix_target) {
          mix_now_ = std::max(mix_target, mix_now_ - mix_step_);
        }
        for (std::size_t c = 0; c < channels; ++c) {
          const float w = wet_[c][i];
          out_[c][offset + i] =
              mix_now_ == 1.0
                  ? w
                  : static_cast<float>(static_cast<double>(w) * mix_now_ +
                                       static_cast<double>(dry_[c][i]) * (1.0 - mix_now_));
        }
      }
      for (std::size_t c = 0; c < channels; ++c) {
        std::memmove(dry_[c].data(), dry_[c].data() + count, delay * sizeof(float));
      }
    }
  }

 private:
  // The shift in cycles per sample as the pitchshift program forms it:
  // Hz over the rate in extended precision, rounded to float. Shifts
  // beyond the shifter's limit at this rate are held at the limit; NaN
  // counts as 0.
  float cycles(float hz) const noexcept {
    double held = static_cast<double>(hz);
    if (!(held == held)) held = 0.0;
    held = std::clamp(held, -limit_hz_, limit_hz_);
    return pitchshift::store(pitchshift::ext(static_cast<float>(held)) / pitchshift::ext(rate_));
  }

  double mix_target_now() const noexcept {
    if (mix_ == nullptr) return 1.0;
    const double m = static_cast<double>(*mix_);
    if (!(m == m)) return mix_now_;
    return std::clamp(m, 0.0, 1.0);
  }

  port_indexes ports_;
  float rate_;
  double limit_hz_;
  double mix_step_;
  shifter_type shifter_{};
  std::array<std::vector<float>, channels> wet_;
  std::array<std::vector<float>, channels> dry_;  // delay older samples, then the chunk
  std::array<const float*, channels> in_{};
  std::array<float*, channels> out_{};
  const float* shift_ = nullptr;
  const float* mix_ = nullptr;
  float* latency_ = nullptr;
  bool started_ = false;
  float last_shift_hz_ = 0.0f;
  double mix_now_ = 1.0;
};

using mono_plugin = shifter_plugin<1, bench_chain_shifter<1>>;
using stereo_plugin = shifter_plugin<2, bench_chain_shifter<2>>;

constexpr mono_plugin::port_indexes mono_ports{{mono_shifter::in},
                                               {mono_shifter::out},
                                               mono_shifter::shift,
                                               mono_shifter::mix,
                                               mono_shifter::latency};
constexpr stereo_plugin::port_indexes stereo_ports{
    {stereo_shifter::in_left, stereo_shifter::in_right},
    {stereo_shifter::out_left, stereo_shifter::out_right},
    stereo_shifter::shift,
    stereo_shifter::mix,
    stereo_shifter::latency};

// The tracker: audio through, the latest block's reading on the controls.
// A reading is voiced when its block was not silent, its confidence reaches
// the threshold and its pitch lies in the range of the two range controls.
class tracker_plugin {
 public:
  explicit tracker_plugin(double rate) : tracker_(static_cast<float>(rate)) {}

  void connect(std::size_t port, void* data) noexcept {
    if (port < tracker::port_count) ports_[port] = static_cast<float*>(data);
  }

  void activate() noexcept {}

  void run(std::size_t frames) noexcept {
    const float* in = ports_[tracker::in];
    float* out = ports_[tracker::out];
    if (in != nullptr) {
      if (out != nullptr && out != in) std::memmove(out, in, frames * sizeof(float));
      tracker_.push({in, frames});
    }
    const live_reading& r = tracker_.latest();
    const float lowest = control(tracker::lowest);
    const float highest = control(tracker::highest);
    const bool voiced = !r.frame.silent && r.confidence >= control(tracker::threshold) &&
                        r.frame.pitch_hz >= lowest && r.frame.pitch_hz <= highest;
    set(tracker::pitch, r.frame.pitch_hz);
    set(tracker::voiced, voiced ? 1.0f : 0.0f);
    set(tracker::confidence, r.confidence);
    set(tracker::mistuning, r.frame.mistuning_hz);
    const int reading_delay = tracker_.size() / 2;  // the block's size is even
    set(tracker::latency, static_cast<float>(reading_delay));
  }

 private:
  float control(std::size_t port) const noexcept {
    const float* p = ports_[port];
    return p != nullptr ? *p : tracker::ports[port].standard;
  }
  void set(std::size_t port, float value) noexcept {
    if (ports_[port] != nullptr) *ports_[port] = value;
  }

  live_tracker tracker_;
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
const std::array<LV2_Descriptor, 3> descriptors{{
    descriptor<mono_plugin>(plugins[0].uri, instantiate_mono),
    descriptor<stereo_plugin>(plugins[1].uri, instantiate_stereo),
    descriptor<tracker_plugin>(plugins[2].uri, instantiate_tracker),
}};

}  // namespace
}  // namespace pitchshift_lv2

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
  return index < pitchshift_lv2::descriptors.size() ? &pitchshift_lv2::descriptors[index] : nullptr;
}
