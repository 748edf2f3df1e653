/*
 * Turns a host's overlapping, multichannel blocks into one mono stream for a contour tracker and
 * the tracker's frames into timestamped features. Parameters are only stored when set; initialise
 * and reset read them through settings() to build the tracker. Each process call then picks the
 * block's new samples, mixes them, passes them through the zero holder and takes the finished
 * frames at once. getRemainingFeatures ends the stream and takes the rest, after which reset is
 * needed before another recording. Without a tracker, the processing calls return empty sets.
 */
#include "vamp/contour_plugin.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <span>
#include <stdexcept>

#include <pitchshift/pitch_tracker.h>

#include "vamp/descriptors.h"
#include "vamp/host_blocks.h"

namespace pitchshift_vamp {
namespace {

// Used by both the constructor and the descriptors, so a fresh plugin's values equal the defaults
// it declares.
const pitchshift::contour_settings defaults{};

constexpr std::size_t take_chunk = 256;  // frames taken at a time

}  // namespace

contour_plugin::contour_plugin(float input_sample_rate)
    : time_domain_plugin(input_sample_rate),
      min_hz_(static_cast<float>(defaults.min_hz)),
      max_hz_(static_cast<float>(defaults.max_hz)),
      hop_ms_(static_cast<float>(defaults.hop_s * 1000.0)),
      frame_ms_(static_cast<float>(defaults.frame_s * 1000.0)) {}

std::string contour_plugin::getDescription() const {
  return "The pitch contour of the recording: pitch, voicing and confidence every hop, from "
         "several candidates per frame and a path through them; beside it the exact block "
         "estimates of pitch and mistuning. The rows of `pitchshift pitch`.";
}

Vamp::Plugin::ParameterList contour_plugin::getParameterDescriptors() const {
  return {
      parameter("min-hz", "Lowest pitch", "Lowest pitch searched", "Hz", 10.0f, 5000.0f,
                static_cast<float>(defaults.min_hz)),
      parameter("max-hz", "Highest pitch",
                "Highest pitch searched; lowered to the tracker's highest for the sample rate",
                "Hz", 20.0f, 20000.0f, static_cast<float>(defaults.max_hz)),
      parameter("hop-ms", "Hop", "Milliseconds from one frame to the next", "ms", 0.1f, 1000.0f,
                static_cast<float>(defaults.hop_s * 1000.0)),
      parameter("frame-ms", "Frame", "Frame length; 0: 3 periods of the lowest pitch", "ms", 0.0f,
                2000.0f, static_cast<float>(defaults.frame_s * 1000.0)),
  };
}

float contour_plugin::getParameter(std::string id) const {
  if (id == "min-hz") return min_hz_;
  if (id == "max-hz") return max_hz_;
  if (id == "hop-ms") return hop_ms_;
  if (id == "frame-ms") return frame_ms_;
  return 0.0f;
}

// An unknown id changes nothing. Values are kept as given and judged by the tracker's constructor;
// a running tracker keeps its old settings until the next initialise or reset.
void contour_plugin::setParameter(std::string id, float value) {
  if (id == "min-hz") min_hz_ = value;
  if (id == "max-hz") max_hz_ = value;
  if (id == "hop-ms") hop_ms_ = value;
  if (id == "frame-ms") frame_ms_ = value;
}

pitchshift::contour_settings contour_plugin::settings() const {
  const float rate = m_inputSampleRate;
  pitchshift::contour_settings s;
  s.min_hz = min_hz_;
  // The tracker's highest pitch is a quarter of the rate (contour_settings).
  s.max_hz = std::min(static_cast<double>(max_hz_), rate / 4.0);
  s.hop_s = hop_ms_ / 1000.0;
  s.frame_s = frame_ms_ / 1000.0;
  // The exact blocks as the tool runs them: the default size, or the
  // largest where no size reaches the default's lowest pitch.
  const int standard = pitchshift::default_pitch_block_size(rate);
  // default_pitch_block_size answers 0 when no size fits the rate, so 0 must not be passed on as a
  // size.
  s.exact_size = standard != 0 ? standard : pitchshift::largest_pitch_block;
  return s;
}

Vamp::Plugin::OutputList contour_plugin::getOutputDescriptors() const {
  // Features come at the frames' own times; the hop is their resolution.
  float frame_rate = 0.0f;
  // The hop in samples is known only to a tracker, so one is built just to ask: 441 samples at
  // 44100 Hz would give 100 frames a second. With refused settings the rate stays 0 and the
  // outputs can still be listed.
  try {
    const pitchshift::contour_tracker probe(m_inputSampleRate, settings());
    frame_rate = m_inputSampleRate / static_cast<float>(probe.hop());
  } catch (const std::invalid_argument&) {
    // initialise refuses these settings and says why.
  }
  const auto output = [frame_rate](const char* id, const char* name, const char* description,
                                   const char* unit) {
    return timed_output(id, name, description, unit, frame_rate);
  };
  // The order must follow the enum output, whose values take_features uses as output numbers.
  OutputList list;
  list.push_back(output("pitch", "Pitch", "Pitch of each voiced frame, at its centre", "Hz"));
  OutputDescriptor voiced = output("voicing", "Voicing", "1 for a voiced frame, 0 otherwise", "");
  voiced.hasKnownExtents = true;
  voiced.minValue = 0.0f;
  voiced.maxValue = 1.0f;
  voiced.isQuantized = true;
  voiced.quantizeStep = 1.0f;
  list.push_back(voiced);
  list.push_back(in_unit_range(
      output("confidence", "Confidence",
             "The normalised autocorrelation at the chosen period, 0 to 1, of every frame", "")));
  list.push_back(output("block-pitch", "Exact block pitch",
                        "The exact estimate of each block beside the frames, at the block's "
                        "start; none for a silent block",
                        "Hz"));
  list.push_back(output("mistuning", "Mistuning",
                        "The common offset of the block's partials from the harmonics, at the "
                        "block's start",
                        "Hz"));
  return list;
}

bool contour_plugin::initialise(std::size_t channels, std::size_t stepSize, std::size_t blockSize) {
  if (!host_sizes_fit("contour", channels, stepSize, blockSize, getMaxChannelCount())) {
    return false;
  }
  try {
    // If the constructor throws, the optional is left empty, also when an earlier initialise had
    // succeeded, so later calls find no tracker.
    tracker_.emplace(m_inputSampleRate, settings());
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "pitchshift contour: %s\n", e.what());
    return false;
  }
  // Stored before reset, which starts the cursor from the step and block sizes.
  channels_ = channels;
  step_ = stepSize;
  block_ = blockSize;
  mixed_.assign(block_, 0.0f);
  // The size of this buffer is the most frames one take can hand over.
  taken_.resize(take_chunk);
  reset();
  return true;
}

void contour_plugin::reset() {
  if (!tracker_) return;
  // A new tracker drops all samples and frames of the last recording, also after finish. The
  // cursor, the held zeros and the last block time belong to the same stream and have to start
  // over with it.
  tracker_.emplace(m_inputSampleRate, settings());
  cursor_.start(step_, block_);
  zeros_.drop();
  last_block_time_ = -1.0;
}

Vamp::Plugin::FeatureSet contour_plugin::process(const float* const* inputBuffers,
                                                 Vamp::RealTime /*timestamp*/) {
  FeatureSet out;
  if (!tracker_) return out;
  // The position comes from counting blocks, not from the timestamp, so blocks must arrive in
  // order, one step apart. With block 1024 and step 256, a later block adds 256 samples.
  const auto [first, count] = cursor_.next_block();
  if (count == 0) return out;

  float* mix = mixed_.data();
  mix_down(inputBuffers, channels_, first, count, mix);
  // Each piece's frames are taken at once: a long silence does not pile up
  // frames inside the tracker.
  zeros_.feed(mix, count, [&](const float* samples, std::size_t n) {
    tracker_->push({samples, n});
    take_features(out);
  });
  return out;
}

Vamp::Plugin::FeatureSet contour_plugin::getRemainingFeatures() {
  FeatureSet out;
  if (!tracker_) return out;
  zeros_.drop();  // the host's padding, or the recording's closing silence
  // Comes after the held zeros are dropped and before the last take: finishing lets the tracker
  // complete the frames at the end, which are then collected.
  tracker_->finish();
  take_features(out);
  return out;
}

void contour_plugin::take_features(FeatureSet& out) {
  // Repeats until the tracker has nothing ready. A take may fill only part of the buffer, and the
  // entries after the first got are left from earlier takes.
  while (const std::size_t got = tracker_->take(taken_)) {
    for (const pitchshift::contour_frame& f : std::span(taken_).first(got)) {
      if (f.voiced) out[pitch].push_back(feature_at(f.time_s, f.pitch_hz));
      out[voicing].push_back(feature_at(f.time_s, f.voiced ? 1.0f : 0.0f));
      out[confidence].push_back(feature_at(f.time_s, f.confidence));
      // Frames near one another carry the same block: each block once.
      if (f.has_exact && f.exact.time_s > last_block_time_) {
        // Set before the silence check, so a silent block also counts as seen. Starting from -1
        // lets a block at time 0 through.
        last_block_time_ = f.exact.time_s;
        if (!f.exact.silent) {
          out[block_pitch].push_back(feature_at(f.exact.time_s, f.exact.pitch_hz));
          out[mistuning].push_back(feature_at(f.exact.time_s, f.exact.mistuning_hz));
        }
      }
    }
  }
}

}  // namespace pitchshift_vamp
