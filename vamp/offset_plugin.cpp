/*
 * Turns the host's blocks into carrier offset readings. process takes a block's new samples from
 * the cursor, mixes them to one channel and sends them through the zero holder to push, which
 * feeds the estimator and emits a reading at each reading time; getRemainingFeatures then gives
 * the estimate for the whole recording. Until initialise has built an estimator, the processing
 * calls return no features. reset keeps that estimator but starts its evidence, the cursor and the
 * reading times afresh.
 */
#include "vamp/offset_plugin.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

#include "vamp/descriptors.h"

namespace pitchshift_vamp {

offset_plugin::offset_plugin(float input_sample_rate)
    : time_domain_plugin(input_sample_rate),
      range_hz_(static_cast<float>(pitchshift::default_offset_range_hz)),
      every_s_(default_every_s),
      memory_s_(default_memory_s) {}

std::string offset_plugin::getDescription() const {
  return "The carrier offset of speech or harmonic music: the hertz by which every partial "
         "was moved, as a single-sideband receiver tuned off moves them. The estimate over "
         "time and for the whole recording, as `pitchshift offset` gives them.";
}

Vamp::Plugin::ParameterList offset_plugin::getParameterDescriptors() const {
  return {
      parameter("range", "Range", "Offsets searched, from -range to +range", "Hz",
                static_cast<float>(pitchshift::smallest_offset_range_hz),
                static_cast<float>(pitchshift::largest_offset_range_hz),
                static_cast<float>(pitchshift::default_offset_range_hz)),
      parameter("every", "Every", "Seconds from one reading of the offset to the next", "s", 0.1f,
                600.0f, default_every_s),
      parameter("memory", "Memory",
                "Time constant over which older evidence fades from the readings", "s", 0.5f,
                3600.0f, default_memory_s),
  };
}

float offset_plugin::getParameter(std::string id) const {
  if (id == "range") return range_hz_;
  if (id == "every") return every_s_;
  if (id == "memory") return memory_s_;
  return 0.0f;
}

// An unknown id changes nothing. Range and memory reach the estimator only through settings() when
// initialise builds it, so a later change to them needs another initialise.
void offset_plugin::setParameter(std::string id, float value) {
  if (id == "range") range_hz_ = value;
  if (id == "every") every_s_ = value;
  if (id == "memory") memory_s_ = value;
}

pitchshift::offset_settings offset_plugin::settings() const {
  pitchshift::offset_settings s;
  s.sample_rate = m_inputSampleRate;
  s.range_hz = range_hz_;
  s.track_seconds = memory_s_;
  return s;
}

// At least 1, so that push moves its next reading on each time and its loop ends. 0.1 s at 8000 Hz
// gives 800 samples.
std::int64_t offset_plugin::reading_samples() const {
  return std::max<std::int64_t>(
      1, std::llround(static_cast<double>(every_s_) * static_cast<double>(m_inputSampleRate)));
}

Vamp::Plugin::OutputList offset_plugin::getOutputDescriptors() const {
  const auto output = [this](const char* id, const char* name, const char* description,
                             const char* unit, bool once) {
    // Readings per second, 0.5 for one every 2 s. A host may ask for descriptors before initialise
    // has checked every_s_, so a zero, negative or NaN value gives 0 here instead of being divided
    // by.
    OutputDescriptor d = timed_output(id, name, description, unit,
                                      once || !(every_s_ > 0.0f) ? 0.0f : 1.0f / every_s_);
    d.hasDuration = once;
    return d;
  };
  // The order must match the enum output, whose values index the feature sets that push and
  // getRemainingFeatures fill.
  OutputList list;
  list.push_back(output("offset", "Offset",
                        "The offset from the evidence so far, older evidence fading; none where "
                        "it cannot tell",
                        "Hz", false));
  list.push_back(in_unit_range(
      output("confidence", "Confidence", "How sure the reading is, 0 to 1", "", false)));
  list.push_back(output("file-offset", "Offset of the recording",
                        "The offset from all the evidence, once; none where it cannot tell", "Hz",
                        true));
  list.push_back(in_unit_range(output("file-confidence", "Confidence for the recording",
                                      "How sure the recording's offset is, 0 to 1", "", true)));
  return list;
}

bool offset_plugin::initialise(std::size_t channels, std::size_t stepSize, std::size_t blockSize) {
  if (!host_sizes_fit("offset", channels, stepSize, blockSize, getMaxChannelCount())) {
    return false;
  }
  // Written as a negated range so that NaN is refused too. The estimator's settings do not carry
  // this value, so its constructor cannot check it.
  if (!(every_s_ >= 0.1f && every_s_ <= 600.0f)) {
    std::fprintf(stderr, "pitchshift offset: every %g s: it takes 0.1 to 600 s\n",
                 static_cast<double>(every_s_));
    return false;
  }
  try {
    // A constructor that throws leaves the optional empty, so process returns nothing after such a
    // refusal.
    estimator_.emplace(settings());
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "pitchshift offset: %s\n", e.what());
    return false;
  }
  channels_ = channels;
  step_ = stepSize;
  block_ = blockSize;
  mixed_.assign(block_, 0.0f);
  // Comes last because it needs the estimator and the step and block sizes set above.
  reset();
  return true;
}

void offset_plugin::reset() {
  if (!estimator_) return;
  estimator_->reset();
  cursor_.start(step_, block_);
  // The first reading falls one full interval into the recording, not at time 0.
  next_reading_ = reading_samples();
  zeros_.drop();
}

void offset_plugin::push(const float* samples, std::size_t count, FeatureSet& out) {
  // In pieces that end on the reading times: each reading sees exactly the
  // samples before it, whatever the blocks.
  while (count > 0) {
    // Above zero on every pass, since next_reading_ moves on as soon as it is reached. With
    // readings every 100 samples, 250 samples after a reset go in as 100, 100 and 50, with
    // readings at 100 and 200.
    const std::int64_t room = next_reading_ - estimator_->samples_pushed();
    const auto piece =
        static_cast<std::size_t>(std::min<std::int64_t>(room, static_cast<std::int64_t>(count)));
    estimator_->push({samples, piece});
    samples += piece;
    count -= piece;
    if (estimator_->samples_pushed() == next_reading_) {
      const pitchshift::offset_estimate e = estimator_->current_estimate();
      const double time_s =
          static_cast<double>(next_reading_) / static_cast<double>(m_inputSampleRate);
      if (e.offset_hz) {
        out[offset].push_back(feature_at(time_s, static_cast<float>(*e.offset_hz)));
        out[confidence].push_back(feature_at(time_s, static_cast<float>(e.confidence)));
      }
      // Moves on even when the estimate held no offset, so a reading that cannot tell leaves a gap
      // in both outputs without shifting later ones.
      next_reading_ += reading_samples();
    }
  }
}

Vamp::Plugin::FeatureSet offset_plugin::process(const float* const* inputBuffers,
                                                Vamp::RealTime /*timestamp*/) {
  FeatureSet out;
  if (!estimator_) return out;
  // With a step of 256 and a block of 1024, the first block gives all 1024 samples and each later
  // one its last 256, from index 768.
  const auto [first, count] = cursor_.next_block();
  if (count == 0) return out;
  float* mix = mixed_.data();
  mix_down(inputBuffers, channels_, first, count, mix);
  // May call push several times for one block, held zeros first, so readings that fall inside a
  // long silence come out with the later block that ends it, at their own times.
  zeros_.feed(mix, count, [&](const float* samples, std::size_t n) { push(samples, n, out); });
  return out;
}

Vamp::Plugin::FeatureSet offset_plugin::getRemainingFeatures() {
  FeatureSet out;
  if (!estimator_) return out;
  const pitchshift::offset_estimate e = estimator_->final_estimate();
  if (e.offset_hz) {
    Feature f = feature_at(0.0, static_cast<float>(*e.offset_hz));
    f.hasDuration = true;
    // Counts only the samples pushed, so zeros still held at the end do not lengthen the
    // recording.
    f.duration =
        Vamp::RealTime::frame2RealTime(static_cast<long>(estimator_->samples_pushed()),
                                       static_cast<unsigned>(std::lround(m_inputSampleRate)));
    out[file_offset].push_back(f);
    // Reuses the feature so that the confidence carries the same time and duration as the offset.
    f.values = {static_cast<float>(e.confidence)};
    out[file_confidence].push_back(f);
  }
  return out;
}

}  // namespace pitchshift_vamp
