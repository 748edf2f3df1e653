#include "vamp/descriptors.h"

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

Vamp::Plugin::Feature feature_at(double time_s, float value) {
  Vamp::Plugin::Feature f;
  f.hasTimestamp = true;
  f.timestamp = Vamp::RealTime::fromSeconds(time_s);
  f.values.push_back(value);
  return f;
}

}  // namespace pitchshift_vamp
