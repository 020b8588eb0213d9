// Converts the KEMAR measurements into the impulse-response set of one
// sample rate, diffuse-field equalised (equalisation.h), stored scrambled in
// the ".bino" layout:
//
//   vantide_hrtfgen --sofa <file.sofa> --rate <Hz> --output <file.bino> [--report]
//
// The set is read back through the renderer's own reader before it is
// written; nothing is written when any step fails.
#include "binowriter.h"
#include "equalisation.h"
#include "hrirtools.h"
#include "hrtfsets.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <numeric>
#include <sstream>
#include <string>

namespace {

// Gives back exit code 2, so main can end with `return usage()` and a wrong command line stays
// distinct from a failed conversion, which ends with 1.
int usage()
{
    std::cerr << "usage: vantide_hrtfgen --sofa <file.sofa> --rate <Hz> --output <file.bino> [--report]\n";
    return 2;
}

// Throws when the file cannot be written or renamed, which main's catch turns into a message and
// exit code 1. The temporary file sits in the target's own folder, so the rename stays on one file
// system.
void writefile(const std::string& path, const std::vector<char>& bytes)
{
    // Written beside the target and renamed, so that a failed run leaves no
    // partial set behind.
    const std::string temporary = path + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closing flushes what the stream still buffers, so the test after it also sees a late
        // error such as a full disk.
        out.close();
        if (!out)
            throw std::runtime_error("cannot write " + temporary);
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        throw std::runtime_error("cannot rename " + temporary + " to " + path);
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::string sofa, output;
    double rate = 0.0;
    bool report = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--report") {
            report = true;
        } else if (i + 1 < argc && arg == "--sofa") {
            sofa = argv[++i];
        } else if (i + 1 < argc && arg == "--output") {
            output = argv[++i];
        } else if (i + 1 < argc && arg == "--rate") {
            char* end = nullptr;
            rate = std::strtod(argv[++i], &end);
            // strtod stops at the first character it cannot use: "48000Hz" leaves `end` at the H
            // and is refused. An empty argument passes here with rate 0 and fails the range test
            // below.
            if (end == nullptr || *end != '\0')
                return usage();
        } else {
            // Reached for an unknown option and also for a known one given last without its value,
            // since i + 1 < argc is then false.
            return usage();
        }
    }
    // The negated form also refuses NaN, which strtod accepts as "nan" and which fails both
    // comparisons. A missing --rate leaves 0 and is refused too.
    if (sofa.empty() || output.empty() || !(rate >= 1000.0 && rate <= 768000.0))
        return usage();

    try {
        const hrtfgen::Measurements measured = hrtfgen::loadsofa(sofa);
        hrtfgen::requiremirrored(measured);
        hrtfgen::Equalisation equalisation;
        const hrtfgen::Measurements equalised = hrtfgen::equalise(measured, &equalisation);
        double energyKept = 1.0;
        const hrtfgen::Measurements converted = hrtfgen::resample(hrtfgen::alignpeak(equalised, rate), rate, &energyKept);
        // Checked again because equalising, aligning and resampling have computed new samples
        // since the first check, and the ears must still match sample for sample.
        hrtfgen::requiremirrored(converted);
        const hrtfgen::BinoSet set = hrtfgen::makeset(converted);
        const std::vector<char> bytes = hrtfgen::encodebino(set, hrtfgen::Flag::scrambled, hrtfgen::Peaks::stored);

        // The check reads the very bytes that writefile stores later, not the set they were
        // encoded from.
        vozedi::hrirtools check;
        std::istringstream in(std::string(bytes.begin(), bytes.end()));
        check.readstream(in);
        if (!check.ready)
            throw std::runtime_error("the set does not read back");
        // With the stored peaks, the responses read direction by direction
        // hold the values of the whole read.
        vozedi::hrirtools byDirection;
        // The callback names the directions to read, here all of them: with 3 directions it
        // returns 0, 1, 2.
        byDirection.readdirections(bytes.data(), bytes.size(), [](const vozedi::hrirtools& index) {
            std::vector<std::int32_t> all(index.directionCount());
            std::iota(all.begin(), all.end(), 0);
            return all;
        });
        // The shapes are compared first because memcmp takes its length from `a` alone. Comparing
        // bits is stricter than ==, as 0.0 and -0.0 count as different.
        const auto samebits = [](const vozedi::matrix<float>& a, const vozedi::matrix<float>& b) {
            return a.rows() == b.rows() && a.columns() == b.columns() && std::memcmp(a.data(), b.data(), a.numel() * sizeof(float)) == 0;
        };
        if (!byDirection.ready || !samebits(check.leftResponses, byDirection.leftResponses)
            || !samebits(check.rightResponses, byDirection.rightResponses))
            throw std::runtime_error("the directions do not read back on their own as in the whole set");

        // Last step that can fail the run, placed after both read-backs so that an earlier failure
        // leaves an existing output untouched.
        writefile(output, bytes);
        if (report)
            std::cout << output << ": " << converted.directions() << " directions x " << converted.length << " samples at " << rate
                      << " Hz, " << bytes.size() << " bytes, peaks " << norm(set.left, "inf") << " (left) " << norm(set.right, "inf")
                      << " (right), at least " << 100.0 * equalisation.smallestEnergyShare
                      << " % of every response's energy kept in equalisation and " << 100.0 * energyKept
                      << " % in resampling; equaliser from " << equalisation.largestCut << " to +" << equalisation.largestBoost
                      << " dB against 1 kHz; far ear at most " << equalisation.largestDelay << " samples late\n";
    } catch (const std::exception& e) {
        std::cerr << "vantide_hrtfgen: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
