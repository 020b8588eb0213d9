// vantide_lv2desc: an LV2 bundle's description of its parameters in the
// units the plug-in reads.
//
//   vantide_lv2desc <bundle>/dsp.ttl
//
// The framework's description writer gives each parameter its range and
// default in the parameter's own units (lv2:minimum, lv2:maximum,
// lv2:default) but its scale points in normalised units (0 to 1), while the
// plug-in takes what a host sends in the parameter's own units: a host that
// offers the points as a menu would choose other values than their labels
// say. Each scale point's rdf:value becomes
// minimum + value x (maximum - minimum). A maintainer's empty e-mail address
// (foaf:mbox <>, which hosts resolve to the description's own file) is left
// out.
//
// The file is rewritten in place once: the rewritten text begins with a
// comment line that says so, and such a file is left as it is. The tool
// fails with a message when the file cannot be read or written, names no
// parameter, or has a scale point outside a parameter with a range.
#include <charconv>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const std::string marker = "# Parameter scale points in the parameters' own units.";

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

bool startsWith(const std::string& line, const std::string& prefix) { return line.compare(0, prefix.size(), prefix) == 0; }

// The number after `prefix` on the line (what follows it: " ;", a tab).
double numberAfter(const std::string& line, const std::string& prefix, int lineNumber)
{
    const char* begin = line.c_str() + prefix.size();
    char* end = nullptr;
    const double value = std::strtod(begin, &end);
    if (end == begin)
        throw Failure("line " + std::to_string(lineNumber) + ": no number after \"" + prefix + "\"");
    return value;
}

std::string shortest(double value)
{
    char text[64];
    const auto written = std::to_chars(text, text + sizeof text, value);
    return std::string(text, written.ptr);
}

std::string rewrite(const std::string& text)
{
    std::istringstream in(text);
    std::ostringstream out;
    out << marker << '\n';
    const std::string parameter = "\ta lv2:Parameter ;";
    const std::string minimumKey = "\tlv2:minimum ";
    const std::string maximumKey = "\tlv2:maximum ";
    const std::string valueKey = "\t\trdf:value ";
    bool inParameter = false, hasMinimum = false, hasMaximum = false;
    double minimum = 0, maximum = 0;
    int parameters = 0, lineNumber = 0;
    std::string line;
    while (std::getline(in, line)) {
        ++lineNumber;
        if (line == parameter) {
            inParameter = true;
            hasMinimum = hasMaximum = false;
            ++parameters;
        } else if (inParameter && startsWith(line, minimumKey)) {
            minimum = numberAfter(line, minimumKey, lineNumber);
            hasMinimum = true;
        } else if (inParameter && startsWith(line, maximumKey)) {
            maximum = numberAfter(line, maximumKey, lineNumber);
            hasMaximum = true;
        } else if (startsWith(line, valueKey)) {
            if (!inParameter || !hasMinimum || !hasMaximum)
                throw Failure("line " + std::to_string(lineNumber) + ": a scale point outside a parameter with a range");
            const double normalised = numberAfter(line, valueKey, lineNumber);
            line = valueKey + shortest(minimum + normalised * (maximum - minimum)) + " ;";
        } else if (line.find("foaf:mbox <>") != std::string::npos) {
            continue;
        }
        // A parameter's statement ends with the line that ends in " .".
        if (inParameter && line.size() >= 2 && line.compare(line.size() - 2, 2, " .") == 0)
            inParameter = false;
        out << line << '\n';
    }
    if (parameters == 0)
        throw Failure("no parameter described");
    return out.str();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: vantide_lv2desc <bundle>/dsp.ttl\n";
        return 2;
    }
    const std::string path = argv[1];
    try {
        std::ifstream file(path, std::ios::binary);
        if (!file)
            throw Failure("cannot read it");
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        file.close();
        if (startsWith(text, marker + "\n"))
            return 0;
        // Written beside it and renamed over it: a write cut short leaves the
        // description as it was, never a part of it that looks done.
        const std::string rewritten = rewrite(text);
        const std::string written = path + ".new";
        std::ofstream out(written, std::ios::binary | std::ios::trunc);
        out << rewritten;
        out.close();
        if (!out || std::rename(written.c_str(), path.c_str()) != 0) {
            std::remove(written.c_str());
            throw Failure("cannot write it");
        }
    } catch (const Failure& failure) {
        std::cerr << "vantide_lv2desc: " << path << ": " << failure.what() << "\n";
        return 1;
    }
    return 0;
}
