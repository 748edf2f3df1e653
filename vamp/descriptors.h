// Pieces every plugin of the library builds its descriptors and features
// from.
#pragma once

#include <vamp-sdk/Plugin.h>

#include <cstddef>
#include <string>

namespace pitchshift_vamp {

// What the library's plugins share: samples in the time domain, any block
// size (4096 preferred), 1 to 64 channels mixed down, the maker and the
// rights.
class time_domain_plugin : public Vamp::Plugin {
 public:
  using Vamp::Plugin::Plugin;

  std::string getMaker() const override { return "pitchshift"; }
  std::string getCopyright() const override { return "Freely redistributable"; }
  int getPluginVersion() const override { return 1; }

  InputDomain getInputDomain() const override { return TimeDomain; }
  std::size_t getPreferredBlockSize() const override { return 4096; }
  std::size_t getPreferredStepSize() const override { return 4096; }
  std::size_t getMinChannelCount() const override { return 1; }
  std::size_t getMaxChannelCount() const override { return 64; }
};

// A parameter that takes any value from low to high.
Vamp::PluginBase::ParameterDescriptor parameter(const char* id, const char* name,
                                                const char* description, const char* unit,
                                                float low, float high, float standard);

// An output of one value a feature, each feature with its own time; rate
// is the features' resolution per second (0: none stated).
Vamp::Plugin::OutputDescriptor timed_output(const char* id, const char* name,
                                            const char* description, const char* unit, float rate);

// The same output known to lie in 0 .. 1.
Vamp::Plugin::OutputDescriptor in_unit_range(Vamp::Plugin::OutputDescriptor d);

// Whether a host's channels and sizes suit a plugin (1 .. most channels, a
// step from 1 sample up to the block size); says why not on standard error,
// naming the plugin.
bool host_sizes_fit(const char* plugin, std::size_t channels, std::size_t step, std::size_t block,
                    std::size_t most_channels);

// A feature of one value at a time.
Vamp::Plugin::Feature feature_at(double time_s, float value);

}  // namespace pitchshift_vamp
