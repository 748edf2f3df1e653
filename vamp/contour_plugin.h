// The pitch contour as a Vamp plugin: contour_tracker on the host's blocks.
//
// Outputs, every one of variable rate with a timestamp on each feature:
//   pitch        Hz, on the voiced frames only, at each frame's centre
//   voicing      1 or 0 on every frame
//   confidence   0 .. 1 on every frame
//   block-pitch  Hz, the exact block estimate carried beside the frames,
//                once per block, at the block's start; none for a silent
//                block
//   mistuning    Hz, the same block's mistuning, likewise
// These are the columns of `pitchshift pitch`, with its times and values.
//
// Parameters carry the names and defaults of the tool's options: min-hz and
// max-hz (the range), hop-ms and frame-ms (0: the tracker's default frame).
// A max-hz above the tracker's highest for the rate is lowered to it.
// Settings the tracker refuses make initialise fail, with its reason on
// standard error.
//
// Blocks: the plugin takes samples in the time domain, any block size and
// any step up to the block size. It feeds the tracker only the samples a
// block adds to those of the blocks before (a step below the block size
// repeats the rest), so the frames do not depend on the sizes the host
// chose. Several channels are mixed down to their mean, summed in extended
// precision, as the tool does.
//
// The end: hosts pad the last block with zeros to the block size, which
// the plugin cannot tell from zeros of the recording. Runs of samples that
// are exactly +0 are therefore held back (as a count) until a sample that
// is not follows; a run still held at the end is left out. A recording that
// ends in digital silence is analysed up to its last sample that is not 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <vamp-sdk/Plugin.h>

#include <pitchshift/contour_tracker.h>

#include "vamp/descriptors.h"
#include "vamp/host_blocks.h"

namespace pitchshift_vamp {

class contour_plugin : public time_domain_plugin {
 public:
  explicit contour_plugin(float input_sample_rate);

  // The outputs, in the order of getOutputDescriptors.
  enum output : int { pitch, voicing, confidence, block_pitch, mistuning };

  std::string getIdentifier() const override { return "contour"; }
  std::string getName() const override { return "Pitchshift pitch contour"; }
  std::string getDescription() const override;

  ParameterList getParameterDescriptors() const override;
  float getParameter(std::string id) const override;
  void setParameter(std::string id, float value) override;

  OutputList getOutputDescriptors() const override;

  bool initialise(std::size_t channels, std::size_t stepSize, std::size_t blockSize) override;
  void reset() override;
  FeatureSet process(const float* const* inputBuffers, Vamp::RealTime timestamp) override;
  FeatureSet getRemainingFeatures() override;

  // The settings the parameters give at this rate.
  pitchshift::contour_settings settings() const;

 private:
  void take_features(FeatureSet& out);

  float min_hz_, max_hz_, hop_ms_, frame_ms_;

  std::size_t channels_ = 0;
  std::size_t step_ = 0;
  std::size_t block_ = 0;
  std::optional<pitchshift::contour_tracker> tracker_;
  block_cursor cursor_;
  held_zeros zeros_;
  double last_block_time_ = -1.0;  // start of the latest exact block output
  std::vector<float> mixed_;
  std::vector<pitchshift::contour_frame> taken_;
};

}  // namespace pitchshift_vamp
