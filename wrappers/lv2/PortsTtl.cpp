// Writes the plug-ins' Turtle with the ports of the core's controls table
// (controls/Controls.h) in place of each line "#sondrell-table-ports FIRST"
// of the template (FIRST: the first port's index), so that the LV2 ports'
// names, ranges, defaults and units are the table's. Run at build time.
//   sondrell-lv2-ports TEMPLATE OUTPUT
//   sondrell-lv2-ports --list   (symbol|minimum|maximum|default|unit|name of
//                                every port the table describes, for tests)
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "SondrellLv2.h"
#include "controls/Controls.h"

namespace sondrell::lv2 {
namespace {

// Ties a control of the core's table to its LV2 port. Range, default and unit are not kept here:
// FactsOf fetches them. The note is joined straight onto the table's description, so a non-empty
// one starts with a space.
struct TablePort {
    sondrell::Control control;
    const char* symbol;  // the LV2 port's
    const char* note;    // after the table's description
};
// In the order of the ports (SondrellLv2.h, from kSemitones on).
constexpr TablePort kTablePorts[] = {
    {sondrell::Control::Pitch, "semitones",
     " Beside the pitch amount: whichever of the two was moved last sets the pitch; pitch_factor shows the factor "
     "heard. Pitch change on off leaves the pitch unchanged."},
    {sondrell::Control::Formant, "formant_semitones",
     " Beside the timbre amount: whichever of the two was moved last sets the formants; timbre_factor shows the "
     "factor heard. Timbre change on off leaves the formants unchanged."},
    {sondrell::Control::Mix, "mix", ""},
    {sondrell::Control::OutputGain, "gain", ""},
    {sondrell::Control::Bypass, "enabled", " Faded over 10 ms."},
};
// Compares counts only: 11 - 6 = 5 rows. The order has to be kept by hand, because WritePorts
// numbers the rows consecutively.
static_assert(sizeof kTablePorts / sizeof kTablePorts[0] == kControlCount - kSemitones, "a port per table control");
// Ports written by hand that the table also describes: checked, not written.
constexpr TablePort kCheckedPorts[] = {
    {sondrell::Control::AdvancedTune, "advanced_tune", ""},
    {sondrell::Control::SoundMode, "quality", ""},
};

// Nine significant digits are enough for a float to read back unchanged, and %g drops trailing
// zeros, so 100 is written as "100".
std::string Number(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    return text;
}

// Matches the table's unit text exactly. Any other unit gives an empty string, for which
// WritePorts leaves out units:unit.
const char* UnitUri(const char* unit) {
    if (std::strcmp(unit, "st") == 0) return "http://lv2plug.in/ns/extensions/units#semitone12TET";
    if (std::strcmp(unit, "%") == 0) return "http://lv2plug.in/ns/extensions/units#pc";
    if (std::strcmp(unit, "dB") == 0) return "http://lv2plug.in/ns/extensions/units#db";
    return "";
}

// Puts a backslash before quotes and backslashes, so that the text cannot end its Turtle string
// early. Line breaks pass through unchanged, so the table's texts must not hold them.
std::string Escaped(const char* text) {
    std::string out;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c == '"' || *c == '\\') out += '\\';
        out += *c;
    }
    return out;
}

// The port as LV2 sees it: the bypass is the host's lv2:enabled, its values
// the other way round.
struct PortFacts {
    std::string symbol, name, comment, unit;
    float minimum, maximum, defaultValue;
    bool enabled, integer, toggled;
};
PortFacts FactsOf(const TablePort& port) {
    const ControlInfo& info = InfoOf(port.control);
    // Filled by position, in the order of PortFacts' members. A toggle gets both integer and
    // toggled, since integer covers every kind but Continuous.
    PortFacts facts{port.symbol, info.name, std::string(info.description) + port.note, UnitUri(info.unit),
                    info.minimum, info.maximum, info.defaultValue, false, info.kind != ControlKind::Continuous,
                    info.kind == ControlKind::Toggle};
    if (port.control == sondrell::Control::Bypass) {
        facts.enabled = true;
        facts.name = "Enabled";
        std::string described = facts.comment;
        // The cast matters: tolower is undefined for negative char values.
        described[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(described[0])));
        facts.comment = "Off gives " + described;
        // Mirrors the default within a range that starts at 0: with a maximum of 1, a bypass
        // default of 0 becomes an enabled default of 1.
        facts.defaultValue = info.maximum - info.defaultValue;
    }
    return facts;
}

void WritePorts(std::ostream& out, uint32_t first) {
    uint32_t index = first;
    for (const TablePort& port : kTablePorts) {
        const PortFacts facts = FactsOf(port);
        out << "    [\n"
            << "        a lv2:InputPort , lv2:ControlPort ;\n"
            << "        lv2:index " << index++ << " ;\n"
            << "        lv2:symbol \"" << facts.symbol << "\" ;\n"
            << "        lv2:name \"" << Escaped(facts.name.c_str()) << "\" ;\n"
            << "        rdfs:comment \"" << Escaped(facts.comment.c_str()) << "\" ;\n";
        if (facts.enabled) out << "        lv2:designation lv2:enabled ;\n";
        // The maximum ends without a separator, because each optional property below brings its
        // own leading " ;".
        out << "        lv2:default " << Number(facts.defaultValue) << " ;\n"
            << "        lv2:minimum " << Number(facts.minimum) << " ;\n"
            << "        lv2:maximum " << Number(facts.maximum);
        // Tested before integer, which is also set for toggles.
        if (facts.toggled) {
            out << " ;\n        lv2:portProperty lv2:integer , lv2:toggled";
        } else if (facts.integer) {
            out << " ;\n        lv2:portProperty lv2:integer";
        }
        if (!facts.unit.empty()) out << " ;\n        units:unit <" << facts.unit << ">";
        // Finds the last row by address, which needs the loop to iterate by reference. Its " ;"
        // ends the port list but not the subject, so the template carries on with further
        // properties.
        out << "\n    ]" << (&port == &kTablePorts[sizeof kTablePorts / sizeof kTablePorts[0] - 1] ? " ;" : " ,")
            << "\n";
    }
}

void List(std::ostream& out) {
    // The arrays differ in length, so the loop goes over pointers to their first rows and picks
    // the count by comparing them.
    for (const auto* ports : {&kTablePorts[0], &kCheckedPorts[0]}) {
        const std::size_t count = ports == kTablePorts ? sizeof kTablePorts / sizeof kTablePorts[0]
                                                       : sizeof kCheckedPorts / sizeof kCheckedPorts[0];
        for (std::size_t i = 0; i < count; ++i) {
            const PortFacts facts = FactsOf(ports[i]);
            // Checked ports leave the name field empty, so their lines end in '|'.
            out << facts.symbol << '|' << Number(facts.minimum) << '|' << Number(facts.maximum) << '|'
                << Number(facts.defaultValue) << '|' << facts.unit << '|'
                << (ports == kTablePorts ? facts.name : std::string()) << '\n';
        }
    }
}

}  // namespace
}  // namespace sondrell::lv2

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
        sondrell::lv2::List(std::cout);
        return 0;
    }
    if (argc != 3) {
        std::cerr << "usage: sondrell-lv2-ports TEMPLATE OUTPUT | --list\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::cerr << "cannot read " << argv[1] << "\n";
        return 1;
    }
    const std::string marker = "#sondrell-table-ports ";
    // Collected in memory, so an unreadable template or one without a marker leaves an existing
    // output file untouched.
    std::ostringstream out;
    std::string line;
    int replaced = 0;
    while (std::getline(in, line)) {
        const std::size_t at = line.find(marker);
        if (at == std::string::npos) {
            out << line << '\n';
            continue;
        }
        // Replaces the whole line, including anything before the marker. Each marker starts its
        // own numbering, so one template can serve both layouts: by ControlPort, kSemitones is
        // port 11 with one channel and 13 with two, and FIRST 13 gives ports 13 to 17.
        sondrell::lv2::WritePorts(out, static_cast<uint32_t>(std::stoul(line.substr(at + marker.size()))));
        ++replaced;
    }
    // Fails the build step rather than writing plug-ins that lack the table's ports.
    if (replaced == 0) {
        std::cerr << argv[1] << " has no line " << marker << "FIRST\n";
        return 1;
    }
    std::ofstream file(argv[2]);
    file << out.str();
    // A failed open also leaves the stream in a failed state, so it returns 1 here.
    return file ? 0 : 1;
}
