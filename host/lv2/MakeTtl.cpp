// Writes the bundle's manifest.ttl and filter.ttl from the port table:
//   filter_lv2_ttl OUTPUT_FOLDER BINARY_NAME
#include "FilterVersion.h"
#include "Ports.h"

#include <cstdio>
#include <string>

using namespace filterlv2;

namespace {

// Formats a port's default or bound as a Turtle number. The text depends on the port's kind, not
// on the value: a frequency of 96000 becomes "96000.0", while an enumeration value of 2 becomes
// "2".
std::string Number(const ControlPort& c, float v) {
    char text[32];
    const bool whole = c.kind == ControlKind::Enumeration || c.kind == ControlKind::Length ||
                       c.kind == ControlKind::Toggle || c.kind == ControlKind::Enabled ||
                       c.kind == ControlKind::Latency;
    // The cast drops any fraction, so the whole kinds need whole values in the table. The others
    // keep one decimal: the lowest frequency, 0.1, comes out exactly, but a bound such as 0.05
    // would not. The program sets no locale, so the decimal separator is the point Turtle needs.
    if (whole)
        std::snprintf(text, sizeof text, "%d", static_cast<int>(v));
    else
        std::snprintf(text, sizeof text, "%.1f", static_cast<double>(v));
    return text;
}

// Writes one control as a blank node in the plug-in's lv2:port list. Every control but number 0
// puts the comma before itself, so control 0 must be the first port written.
void WriteControl(FILE* f, const ControlPort& c, int channels) {
    const bool output = c.kind == ControlKind::Latency;
    std::fprintf(f, "%s    [\n        a lv2:%s , lv2:ControlPort ;\n", c.index == 0 ? "" : " ,\n",
                 output ? "OutputPort" : "InputPort");
    // The index depends on the channel count for controls placed after the audio ports: dry_wet,
    // control 7, is port 9 + 2 + 0 = 11 in mono and 9 + 4 + 0 = 13 in stereo.
    std::fprintf(f,
                 "        lv2:index %u ;\n        lv2:symbol \"%s\" ;\n        lv2:name \"%s\" ;\n",
                 ControlPortIndex(c.index, channels), c.symbol, c.name);
    std::fprintf(f,
                 "        lv2:default %s ;\n        lv2:minimum %s ;\n        lv2:maximum %s ;\n",
                 Number(c, c.defaultValue).c_str(), Number(c, c.minimum).c_str(),
                 Number(c, c.maximum).c_str());
    // Each case adds whole "property value ;" lines, so the closing bracket can follow any of
    // them, or none. There is no default: a kind added without a case here would get a port with
    // only its range and names.
    switch (c.kind) {
    case ControlKind::Enumeration:
        std::fprintf(f, "        lv2:portProperty lv2:integer , lv2:enumeration ;\n");
        for (int i = 0; i < c.pointCount; ++i)
            std::fprintf(f, "        lv2:scalePoint [ rdfs:label \"%s\" ; rdf:value %d ] ;\n",
                         c.points[i].label, c.points[i].value);
        break;
    case ControlKind::Length:
        std::fprintf(f, "        lv2:portProperty lv2:integer , pprops:logarithmic ;\n");
        break;
    case ControlKind::Frequency:
        std::fprintf(
            f, "        lv2:portProperty pprops:logarithmic ;\n        units:unit units:hz ;\n");
        break;
    case ControlKind::Toggle:
        std::fprintf(f, "        lv2:portProperty lv2:toggled , lv2:integer ;\n");
        break;
    case ControlKind::Enabled:
        // An integer 0..1 rather than a toggle: GStreamer makes a toggled port a
        // boolean property that starts false whatever the default, which would leave
        // every pipeline that does not name this port bypassed.
        std::fprintf(f, "        lv2:portProperty lv2:integer ;\n"
                        "        lv2:designation lv2:enabled ;\n");
        break;
    // dry_wet, the one control of this kind, has a pointCount of 0 and null points, so the loop
    // writes nothing and the port stays a plain 0 to 1 range.
    case ControlKind::Fraction:
        for (int i = 0; i < c.pointCount; ++i)
            std::fprintf(f, "        lv2:scalePoint [ rdfs:label \"%s\" ; rdf:value %d ] ;\n",
                         c.points[i].label, c.points[i].value);
        break;
    case ControlKind::Decibels:
        std::fprintf(f, "        units:unit units:db ;\n");
        break;
    case ControlKind::Latency:
        std::fprintf(f,
                     "        lv2:portProperty lv2:reportsLatency , lv2:integer ;\n"
                     "        lv2:designation lv2:latency ;\n        units:unit units:frame ;\n");
        break;
    }
    std::fprintf(f, "    ]");
}

// Writes one plug-in as a single Turtle statement, left open after lv2:port while the ports are
// added in ascending index: early controls, the two atom ports, audio, later controls.
void WritePlugin(FILE* f, const PluginKind& k) {
    std::fprintf(f, "<%s>\n    a lv2:Plugin , lv2:FilterPlugin ;\n    doap:name \"%s\" ;\n", k.uri,
                 k.name);
    // The product's version: LV2 has no major version (the URI stands for it).
    std::fprintf(f, "    lv2:minorVersion %d ;\n    lv2:microVersion %d ;\n", FILTER_VERSION_MINOR,
                 FILTER_VERSION_PATCH);
    std::fprintf(
        f,
        "    lv2:optionalFeature lv2:hardRTCapable , urid:map , work:schedule , log:log ;\n"
        "    lv2:extensionData work:interface , state:interface ;\n"
        "    patch:writable <%s> ;\n    lv2:port\n",
        kCustomFilterUri);
    for (const ControlPort& c : kControls)
        if (c.index < kControlsBeforeAudio) WriteControl(f, c, k.channels);
    // Three strings for each atom port: direction, symbol and name. Entry 3 * i starts port i, so
    // i = 1 reads "OutputPort", "notify", "Notify".
    const char* atom[] = {"InputPort", "control", "Control", "OutputPort", "notify", "Notify"};
    for (int i = 0; i < 2; ++i)
        std::fprintf(
            f,
            " ,\n    [\n        a lv2:%s , atom:AtomPort ;\n        atom:bufferType atom:Sequence ;\n"
            "        atom:supports patch:Message ;\n        lv2:designation lv2:control ;\n"
            "        lv2:portProperty lv2:connectionOptional ;\n"
            "        lv2:index %u ;\n        lv2:symbol \"%s\" ;\n        lv2:name \"%s\"\n    ]",
            atom[3 * i], i == 0 ? unsigned(PORT_CONTROL) : unsigned(PORT_NOTIFY), atom[3 * i + 1],
            atom[3 * i + 2]);
    // Inputs come first, then outputs, numbered as InputPort() and OutputPort() number them. In
    // stereo, c = 2 is the first output: symbol out_l, index 9 + 2 = 11, name "Output Left".
    for (int c = 0; c < 2 * k.channels; ++c) {
        const bool input = c < k.channels;
        const char* symbol = input ? k.inputSymbols[c] : k.outputSymbols[c - k.channels];
        std::fprintf(f,
                     " ,\n    [\n        a lv2:%s , lv2:AudioPort ;\n        lv2:index %u ;\n"
                     "        lv2:symbol \"%s\" ;\n        lv2:name \"%s%s\"\n    ]",
                     input ? "InputPort" : "OutputPort", PORT_AUDIO + unsigned(c), symbol,
                     input ? "Input" : "Output",
                     k.channels == 1 ? "" : (c % k.channels == 0 ? " Left" : " Right"));
    }
    for (const ControlPort& c : kControls)
        if (c.index >= kControlsBeforeAudio) WriteControl(f, c, k.channels);
    // The full stop ends the statement, so nothing more can be added to this plug-in after it.
    std::fprintf(f, " .\n");
    std::fprintf(f, "\n");
}

} // namespace

// Returns 2 for wrong arguments and 1 when a file cannot be opened or closed. The output folder
// must already exist, since fopen creates files but not folders.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER BINARY_NAME\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const char* prefixes = "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
                           "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
                           "@prefix log: <http://lv2plug.in/ns/ext/log#> .\n"
                           "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                           "@prefix patch: <http://lv2plug.in/ns/ext/patch#> .\n"
                           "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
                           "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                           "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                           "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                           "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
                           "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n"
                           "@prefix work: <http://lv2plug.in/ns/ext/worker#> .\n\n";

    FILE* m = std::fopen((folder + "/manifest.ttl").c_str(), "w");
    FILE* f = std::fopen((folder + "/filter.ttl").c_str(), "w");
    FILE* presets = std::fopen((folder + "/presets.ttl").c_str(), "w");
    if (!m || !f || !presets) {
        std::fprintf(stderr, "cannot write into %s\n", folder.c_str());
        return 1;
    }
    std::fprintf(m, "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                    "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n");
    // The binary's name goes in as a relative URI, resolved against the manifest's own location,
    // so it has to be written as it is named beside manifest.ttl.
    for (const PluginKind& k : kPlugins)
        std::fprintf(
            m,
            "<%s>\n    a lv2:Plugin ;\n    lv2:binary <%s> ;\n    rdfs:seeAlso <filter.ttl> .\n\n",
            k.uri, argv[2]);
    std::fprintf(presets, "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                          "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                          "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n");
    // A preset applies to one plug-in URI, so each is written once for mono and once for stereo,
    // for example urn:firfilter:lv2:mono#rumble. The manifest entry only announces it; the label
    // and values go into presets.ttl.
    for (const PluginKind& k : kPlugins)
        for (const Preset& p : kPresets) {
            std::fprintf(m,
                         "<%s#%s>\n    a pset:Preset ;\n    lv2:appliesTo <%s> ;\n"
                         "    rdfs:seeAlso <presets.ttl> .\n\n",
                         k.uri, p.id, k.uri);
            std::fprintf(presets,
                         "<%s#%s>\n    a pset:Preset ;\n    lv2:appliesTo <%s> ;\n"
                         "    rdfs:label \"%s\" ;\n    lv2:port",
                         k.uri, p.id, k.uri, p.label);
            // Runs over the whole fixed array. A preset given fewer than five values would have
            // zeros in the rest, and so would also set control 0, filtering, to 0. Indexing
            // kControls by control number relies on the ControlsInOrder() assertion in Ports.h.
            for (size_t i = 0; i < sizeof p.values / sizeof p.values[0]; ++i)
                std::fprintf(presets, "%s [\n        lv2:symbol \"%s\" ;\n        pset:value %.1f\n    ]",
                             i ? " ," : "", kControls[p.values[i].control].symbol,
                             static_cast<double>(p.values[i].value));
            std::fprintf(presets, " .\n\n");
        }

    std::fputs(prefixes, f);
    // Describes the parameter that each plug-in's patch:writable names. Its range, atom:Path,
    // matches DecodePatch(), which ignores a patch:Set whose value has another type.
    std::fprintf(f,
                 "<%s>\n    a lv2:Parameter ;\n    rdfs:label \"Custom Filter\" ;\n"
                 "    rdfs:comment \"A .flt file: raw little-endian 64-bit taps\" ;\n"
                 "    rdfs:range atom:Path .\n\n",
                 kCustomFilterUri);
    for (const PluginKind& k : kPlugins)
        WritePlugin(f, k);
    // fclose writes out what is still buffered, so a disk that fills up at this point is reported
    // through the exit status.
    const bool ok = std::fclose(m) == 0 && std::fclose(f) == 0 && std::fclose(presets) == 0;
    return ok ? 0 : 1;
}
