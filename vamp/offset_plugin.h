// The carrier offset of mistuned speech as a Vamp plugin: offset_estimator
// on the host's blocks.
//
// Outputs, every one of variable rate with a timestamp on each feature:
//   offset            Hz, every `every` seconds of the recording: the
//                     estimate from the evidence so far, older evidence
//                     fading with the time constant `memory`, so that it
//                     follows an offset that drifts; none where it cannot
//                     tell
//   confidence        0 .. 1, at the same times
//   file-offset       Hz, once at the end, at time 0 with the recording's
//                     duration: the estimate from all the evidence; none
//                     where it cannot tell
//   file-confidence   0 .. 1, likewise
//
// Parameters: range (the offsets searched, -range .. +range Hz, as
// `pitchshift offset --range`), every and memory (seconds). Rates from 8000
// to 48000 Hz (offset_estimator.h); initialise refuses others and settings
// the estimator refuses, with the reason on standard error.
//
// Blocks: any block size and any step up to it; the estimator gets only the
// samples each block adds (host_blocks.h), pushed in pieces that end on
// the reporting times, so the features do not depend on the sizes the host
// chose. Channels are mixed down to their mean. Hosts pad the last block
// with zeros: runs of samples that are exactly +0 are held back until a
// sample that is not follows, and a run still held at the end is left out,
// as the contour plugin does (no reading falls in the padding).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <vamp-sdk/Plugin.h>

#include <pitchshift/offset_estimator.h>

#include "vamp/descriptors.h"
#include "vamp/host_blocks.h"

namespace pitchshift_vamp {

class offset_plugin : public time_domain_plugin {
 public:
  explicit offset_plugin(float input_sample_rate);

  // The outputs, in the order of getOutputDescriptors.
  enum output : int { offset, confidence, file_offset, file_confidence };

  // The parameters' defaults: a reading every second, from evidence that
  // fades over two.
  static constexpr float default_every_s = 1.0f;
  static constexpr auto default_memory_s =
      static_cast<float>(pitchshift::default_offset_track_seconds);

  std::string getIdentifier() const override { return "offset"; }
  std::string getName() const override { return "Pitchshift carrier offset"; }
  std::string getDescription() const override;

  ParameterList getParameterDescriptors() const override;
  float getParameter(std::string id) const override;
  void setParameter(std::string id, float value) override;

  OutputList getOutputDescriptors() const override;

  bool initialise(std::size_t channels, std::size_t stepSize, std::size_t blockSize) override;
  void reset() override;
  FeatureSet process(const float* const* inputBuffers, Vamp::RealTime timestamp) override;
  FeatureSet getRemainingFeatures() override;

  // The estimator's settings the parameters give at this rate.
  pitchshift::offset_settings settings() const;
  // Samples from one reading to the next.
  std::int64_t reading_samples() const;

 private:
  void push(const float* samples, std::size_t count, FeatureSet& out);

  float range_hz_, every_s_, memory_s_;

  std::size_t channels_ = 0;
  std::size_t step_ = 0;
  std::size_t block_ = 0;
  std::optional<pitchshift::offset_estimator> estimator_;
  block_cursor cursor_;
  std::int64_t next_reading_ = 0;  // the sample count of the next reading
  held_zeros zeros_;
  std::vector<float> mixed_;
};

}  // namespace pitchshift_vamp
