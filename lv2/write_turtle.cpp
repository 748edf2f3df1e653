// Writes the bundle's manifest.ttl and pitchshift.ttl from the plugin
// descriptions, into the directory given as the only argument.
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "lv2/plugin_description.h"

namespace {

using namespace pitchshift_lv2;

// Wraps text as a Turtle string literal, putting a backslash before each quote and backslash: say
// "hi" becomes "say \"hi\"". Other characters pass unchanged, so the text must hold no line
// breaks, which a literal in single quote marks cannot contain.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

// A float as Turtle reads it back to the same value.
std::string number(float value) {
  char text[64];
  // Nine significant digits are enough to identify any float. The value must be finite, as Turtle
  // numbers have no form for infinity or NaN.
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  std::string out = text;
  // Without a point or an exponent Turtle would read an integer, so 20 becomes 20.0, while 0.5 and
  // 1e+10 stay as they are.
  if (out.find_first_of(".e") == std::string::npos) out += ".0";
  return out;
}

void write_port(std::ofstream& out, const port_info& port, std::size_t index) {
  const bool audio = port.kind == port_kind::audio_in || port.kind == port_kind::audio_out;
  const bool input = port.kind == port_kind::audio_in || port.kind == port_kind::control_in;
  out << "\t\ta lv2:" << (input ? "InputPort" : "OutputPort")
      << " , lv2:" << (audio ? "AudioPort" : "ControlPort") << " ;\n";
  out << "\t\tlv2:index " << index << " ;\n";
  out << "\t\tlv2:symbol " << quoted(port.symbol) << " ;\n";
  // The statement stays open here: each optional property below writes its own leading semicolon,
  // so none is left dangling whichever of them is last.
  out << "\t\tlv2:name " << quoted(port.name);
  if (!audio) {
    out << " ;\n\t\tlv2:default " << number(port.standard) << " ;\n";
    out << "\t\tlv2:minimum " << number(port.minimum) << " ;\n";
    out << "\t\tlv2:maximum " << number(port.maximum);
    // The property bits are tested independently, so one port can receive several of these
    // statements.
    if ((port.properties & reports_latency) != 0) {
      out << " ;\n\t\tlv2:designation lv2:latency ;\n\t\tlv2:portProperty lv2:reportsLatency";
    }
    if ((port.properties & integer_value) != 0) out << " ;\n\t\tlv2:portProperty lv2:integer";
    if ((port.properties & toggled) != 0) out << " ;\n\t\tlv2:portProperty lv2:toggled";
    if (!port.unit.empty()) out << " ;\n\t\tunits:unit units:" << port.unit;
  }
  if (!port.comment.empty()) out << " ;\n\t\trdfs:comment " << quoted(port.comment);
  out << "\n";
}

const char* const prefixes =
    "@prefix doap:  <http://usefulinc.com/ns/doap#> .\n"
    "@prefix foaf:  <http://xmlns.com/foaf/0.1/> .\n"
    "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: write_turtle BUNDLE_DIRECTORY\n", stderr);
    return 2;
  }
  const std::string dir = argv[1];
  // Opening does not create the directory. A failed open sets the stream's error state, later
  // writes do nothing, and the check at the end reports it.
  std::ofstream manifest(dir + "/manifest.ttl");
  std::ofstream plugins_file(dir + "/pitchshift.ttl");
  manifest << "# Written by the build from lv2/plugin_description.h.\n" << prefixes;
  plugins_file << "# Written by the build from lv2/plugin_description.h.\n" << prefixes;
  for (const plugin_info& plugin : plugins) {
    manifest << "<" << plugin.uri << ">\n\ta lv2:Plugin ;\n\tlv2:binary <" << binary_name
             << "> ;\n\trdfs:seeAlso <pitchshift.ttl> .\n\n";
    plugins_file << "<" << plugin.uri
                 << ">\n\ta lv2:Plugin , doap:Project , lv2:" << plugin.plugin_class
                 << " ;\n\tdoap:name " << quoted(plugin.name)
                 << " ;\n\tdoap:maintainer [\n\t\tfoaf:name " << quoted(maintainer_name)
                 << "\n\t] ;\n\trdfs:comment " << quoted(plugin.comment)
                 << " ;\n\tlv2:optionalFeature lv2:hardRTCapable ;\n\tlv2:port [\n";
    // The ports form one comma-separated list of bracketed nodes; the separator goes before every
    // port but the first. The position in plugin.ports becomes lv2:index, so reordering the array
    // renumbers the ports for hosts.
    for (std::size_t i = 0; i < plugin.ports.size(); ++i) {
      if (i > 0) plugins_file << "\t] , [\n";
      write_port(plugins_file, plugin.ports[i], i);
    }
    plugins_file << "\t] .\n\n";
  }
  // Closing flushes the buffers, so a write that fails only now, as on a full disk, still shows in
  // the test below.
  manifest.close();
  plugins_file.close();
  if (!manifest || !plugins_file) {
    std::fprintf(stderr, "write_turtle: cannot write the Turtle files in %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
