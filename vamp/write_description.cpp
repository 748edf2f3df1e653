// Writes the plugin library's description files, from the plugins' own
// descriptors: NAME.cat (each plugin's category, for hosts' menus) and
// NAME.n3 (its parameters and outputs in RDF, for hosts and indexes).
//   vamp_write_description DIR NAME
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "vamp/contour_plugin.h"
#include "vamp/offset_plugin.h"

namespace {

// A string literal of Turtle.
std::string quoted(const std::string& text) {
  // Quotes and backslashes get a backslash in front, so that they neither end the literal nor
  // start an escape: a"b comes out as "a\"b".
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

std::string number(float v) {
  // Default stream formatting keeps six significant digits, so 0.1f is written as 0.1 and not with
  // the float's rounding error.
  std::ostringstream s;
  s << v;
  return s.str();
}

// Writes the plugin's own node first, which refers to its parameters and outputs by name, then one
// node for each of them. Both passes must build those names alike, as in
// plugbase:offset_param_range, or the references point at nothing. Turtle lets the last property
// end in a semicolon before the closing full stop.
void describe(std::ostream& n3, const Vamp::Plugin& plugin) {
  const std::string id = plugin.getIdentifier();
  n3 << "plugbase:" << id << " a vamp:Plugin ;\n"
     << "    dc:title " << quoted(plugin.getName()) << " ;\n"
     << "    vamp:name " << quoted(plugin.getName()) << " ;\n"
     << "    dc:description " << quoted(plugin.getDescription()) << " ;\n"
     << "    foaf:maker :maker ;\n"
     << "    dc:rights " << quoted(plugin.getCopyright()) << " ;\n"
     << "    vamp:identifier " << quoted(id) << " ;\n"
     << "    vamp:vamp_API_version vamp:api_version_2 ;\n"
     << "    owl:versionInfo " << quoted(std::to_string(plugin.getPluginVersion())) << " ;\n"
     << "    vamp:input_domain vamp:TimeDomain ;\n";
  for (const auto& p : plugin.getParameterDescriptors())
    n3 << "    vamp:parameter plugbase:" << id << "_param_" << p.identifier << " ;\n";
  for (const auto& o : plugin.getOutputDescriptors())
    n3 << "    vamp:output plugbase:" << id << "_output_" << o.identifier << " ;\n";
  n3 << "    .\n";
  for (const auto& p : plugin.getParameterDescriptors()) {
    n3 << "plugbase:" << id << "_param_" << p.identifier << " a vamp:Parameter ;\n"
       << "    vamp:identifier " << quoted(p.identifier) << " ;\n"
       << "    dc:title " << quoted(p.name) << " ;\n"
       << "    dc:format " << quoted(p.unit) << " ;\n"
       << "    vamp:min_value " << number(p.minValue) << " ;\n"
       << "    vamp:max_value " << number(p.maxValue) << " ;\n"
       << "    vamp:unit " << quoted(p.unit) << " ;\n"
       << "    vamp:default_value " << number(p.defaultValue) << " ;\n"
       << "    vamp:value_names () ;\n"
       << "    .\n";
  }
  // The sparse type, fixed bin count and variable rate are literals here, not read from the
  // descriptor, so an output of another kind needs a change here. The feature type follows the
  // unit: the offset in Hz becomes Pitch, its confidence, with an empty unit, Signal.
  for (const auto& o : plugin.getOutputDescriptors()) {
    n3 << "plugbase:" << id << "_output_" << o.identifier << " a vamp:SparseOutput ;\n"
       << "    vamp:identifier " << quoted(o.identifier) << " ;\n"
       << "    dc:title " << quoted(o.name) << " ;\n"
       << "    dc:description " << quoted(o.description) << " ;\n"
       << "    vamp:fixed_bin_count \"true\" ;\n"
       << "    vamp:unit " << quoted(o.unit) << " ;\n"
       << "    vamp:bin_count " << o.binCount << " ;\n"
       << "    vamp:sample_type vamp:VariableSampleRate ;\n"
       << "    vamp:computes_feature_type af:" << (o.unit == "Hz" ? "Pitch" : "Signal") << " ;\n"
       << "    .\n";
  }
}

}  // namespace

// Returns 2 for wrong usage, 1 when a file could not be written and 0 otherwise.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vamp_write_description DIR NAME\n");
    return 2;
  }
  const std::string dir = argv[1];
  // Must be the plugin library's file name without its extension, because hosts build plugin keys
  // from it as vamp:library:plugin.
  const std::string name = argv[2];
  // The closing # makes plugbase:offset expand to this address followed by offset, so each plugin,
  // parameter and output gets its own fragment.
  const std::string base = "http://pitchshift.invalid/vamp/" + name + "#";
  // The descriptors at a common rate; only the outputs' resolution depends on it.
  const pitchshift_vamp::contour_plugin contour(44100.0f);
  const pitchshift_vamp::offset_plugin offset(44100.0f);

  std::ofstream cat(dir + "/" + name + ".cat");
  // Each line is a plugin key, a double colon and the category under which a host's menu lists the
  // plugin.
  cat << "vamp:" << name << ":" << contour.getIdentifier() << "::Low Level Features\n";
  cat << "vamp:" << name << ":" << offset.getIdentifier() << "::Low Level Features\n";

  std::ofstream n3(dir + "/" + name + ".n3");
  // The prefixes come before the nodes because Turtle needs each one declared ahead of its first
  // use, and describe relies on those written here.
  n3 << "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
     << "@prefix xsd: <http://www.w3.org/2001/XMLSchema#> .\n"
     << "@prefix vamp: <http://purl.org/ontology/vamp/> .\n"
     << "@prefix plugbase: <" << base << "> .\n"
     << "@prefix owl: <http://www.w3.org/2002/07/owl#> .\n"
     << "@prefix dc: <http://purl.org/dc/elements/1.1/> .\n"
     << "@prefix af: <http://purl.org/ontology/af/> .\n"
     << "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
     << "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
     << "@prefix cc: <http://web.resource.org/cc/> .\n"
     << "@prefix : <#> .\n\n"
     << "<> a vamp:PluginDescription ;\n"
     << "    foaf:primaryTopic <http://pitchshift.invalid/vamp/" << name << "> .\n\n"
     << ":maker foaf:name " << quoted(contour.getMaker()) << " .\n\n"
     << "plugbase:library a vamp:PluginLibrary ;\n"
     << "    vamp:identifier " << quoted(name) << " ;\n"
     << "    dc:title \"Pitchshift analysis plugins\" ;\n"
     << "    foaf:maker :maker ;\n"
     << "    vamp:available_plugin plugbase:" << contour.getIdentifier() << " ;\n"
     << "    vamp:available_plugin plugbase:" << offset.getIdentifier() << " ;\n"
     << "    .\n\n";
  // Defines the plugin nodes that the library node above lists as available; both take the name
  // from getIdentifier, so they agree.
  describe(n3, contour);
  describe(n3, offset);
  // Closing flushes what is still buffered, so a full disk shows in the stream state only after
  // it. A failed open shows there too, since writing to such a stream does nothing and leaves the
  // failure set; one test after both closes covers every case.
  cat.close();
  n3.close();
  if (!cat || !n3) {
    std::fprintf(stderr, "vamp_write_description: cannot write into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
