// The plugin library's one exported symbol: the descriptors of its plugins.
#include <vamp-sdk/PluginAdapter.h>
#include <vamp/vamp.h>

#include "vamp/contour_plugin.h"
#include "vamp/offset_plugin.h"

// Hands a host the descriptor for index 0 or 1 and null beyond them, which ends the host's
// enumeration; the adapters are static so that they outlive the call that returns their
// descriptors.
extern "C" __attribute__((visibility("default"))) const VampPluginDescriptor*
vampGetPluginDescriptor(unsigned int hostApiVersion, unsigned int index) {
  if (hostApiVersion < 1) return nullptr;
  static Vamp::PluginAdapter<pitchshift_vamp::contour_plugin> contour;
  static Vamp::PluginAdapter<pitchshift_vamp::offset_plugin> offset;
  switch (index) {
    case 0:
      return contour.getDescriptor();
    case 1:
      return offset.getDescriptor();
    default:
      return nullptr;
  }
}
