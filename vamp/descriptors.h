// Pieces every plugin of the library builds its descriptors and features
// from.
#pragma once

#include <vamp-sdk/Plugin.h>

namespace pitchshift_vamp {

// A parameter that takes any value from low to high.
Vamp::PluginBase::ParameterDescriptor parameter(const char* id, const char* name,
                                                const char* description, const char* unit,
                                                float low, float high, float standard);

// A feature of one value at a time.
Vamp::Plugin::Feature feature_at(double time_s, float value);

}  // namespace pitchshift_vamp
