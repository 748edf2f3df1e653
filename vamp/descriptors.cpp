/*
 * Fills in the Vamp SDK's descriptor and feature structures for the plugins, and checks the sizes
 * a host asks for. The outputs and features are made to fit each other: timed_output declares one
 * value at a time of its own, and feature_at builds just that.
 */
#include "vamp/descriptors.h"

#include <cstdio>

namespace pitchshift_vamp {

Vamp::PluginBase::ParameterDescriptor parameter(const char* id, const char* name,
                                                const char* description, const char* unit,
                                                float low, float high, float standard) {
  Vamp::PluginBase::ParameterDescriptor p;
  p.identifier = id;
  p.name = name;
  p.description = description;
  p.unit = unit;
  p.minValue = low;
  p.maxValue = high;
  p.defaultValue = standard;
  p.isQuantized = false;
  return p;
}

Vamp::Plugin::OutputDescriptor timed_output(const char* id, const char* name,
                                            const char* description, const char* unit, float rate) {
  Vamp::Plugin::OutputDescriptor d;
  d.identifier = id;
  d.name = name;
  d.description = description;
  d.unit = unit;
  d.hasFixedBinCount = true;
  d.binCount = 1;
  d.hasKnownExtents = false;
  d.isQuantized = false;
  // With this type the host places each feature by its timestamp, so feature_at has to set one;
  // sampleRate then only tells the resolution.
  d.sampleType = Vamp::Plugin::OutputDescriptor::VariableSampleRate;
  d.sampleRate = rate;
  d.hasDuration = false;
  return d;
}

Vamp::Plugin::OutputDescriptor in_unit_range(Vamp::Plugin::OutputDescriptor d) {
  d.hasKnownExtents = true;
  d.minValue = 0.0f;
  d.maxValue = 1.0f;
  return d;
}

bool host_sizes_fit(const char* plugin, std::size_t channels, std::size_t step, std::size_t block,
                    std::size_t most_channels) {
  // A step equal to the block passes; step 1024 with block 512 does not, as 512 samples between
  // blocks would never arrive.
  if (channels >= 1 && channels <= most_channels && block > 0 && step > 0 && step <= block) {
    return true;
  }
  std::fprintf(stderr,
               "pitchshift %s: %zu channels, step %zu, block %zu: it takes 1 to %zu channels and "
               "a step from 1 sample up to the block size\n",
               plugin, channels, step, block, most_channels);
  return false;
}

Vamp::Plugin::Feature feature_at(double time_s, float value) {
  Vamp::Plugin::Feature f;
  f.hasTimestamp = true;
  f.timestamp = Vamp::RealTime::fromSeconds(time_s);
  // Exactly one value, to match the binCount of 1.
  f.values.push_back(value);
  return f;
}

}  // namespace pitchshift_vamp
