// Writes the seed inputs of the set reader's fuzz target into a folder: small
// sets that read, plain, with a zero flag and scrambled, with and without
// their ears' peaks.
#include "binowriter.h"
#include "hrtfsets.h"

#include <fstream>
#include <iostream>
#include <string>

namespace {

// Samples follow short repeating patterns: the left ear climbs from -0.02 to 0.04 with period 7,
// the right falls from 0.03 to -0.01 with period 5. Even a set of one sample has sound in both
// ears, -0.02 and 0.03, which the reader demands. Azimuths and elevations are paired by position.
hrtfgen::BinoSet set(const std::vector<double>& azimuths, const std::vector<double>& elevations, std::uint64_t length)
{
    hrtfgen::Measurements m;
    m.rate = 44100;
    m.length = length;
    m.azimuths = azimuths;
    m.elevations = elevations;
    for (std::uint64_t k = 0; k < azimuths.size() * length; ++k) {
        m.left.push_back(0.01f * static_cast<float>(k % 7) - 0.02f);
        m.right.push_back(0.03f - 0.01f * static_cast<float>(k % 5));
    }
    return hrtfgen::makeset(m);
}

// Replaces a file that is already there. If the file cannot be opened, the write does nothing and
// the result is false.
bool write(const std::string& path, const std::vector<char>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: hrirtools_fuzz_seeds <folder>\n";
        return 2;
    }
    const std::string folder = argv[1];
    const hrtfgen::BinoSet one = set({0}, {0}, 1);
    const hrtfgen::BinoSet five = set({0, 90, 180, -90, 0}, {0, 0, 0, 0, 90}, 3);
    bool ok = write(folder + "/one", hrtfgen::encodebino(one, hrtfgen::Flag::absent));
    // The write stands to the left of && so that it still runs after an earlier one has failed,
    // while ok stays false from the first failure on.
    ok = write(folder + "/one-scrambled", hrtfgen::encodebino(one, hrtfgen::Flag::scrambled)) && ok;
    ok = write(folder + "/five", hrtfgen::encodebino(five, hrtfgen::Flag::plain)) && ok;
    ok = write(folder + "/five-scrambled", hrtfgen::encodebino(five, hrtfgen::Flag::scrambled)) && ok;
    ok = write(folder + "/five-peaks", hrtfgen::encodebino(five, hrtfgen::Flag::plain, hrtfgen::Peaks::stored)) && ok;
    ok = write(folder + "/five-scrambled-peaks", hrtfgen::encodebino(five, hrtfgen::Flag::scrambled, hrtfgen::Peaks::stored)) && ok;
    if (!ok)
        std::cerr << "hrirtools_fuzz_seeds: cannot write into " << folder << '\n';
    // 1 tells a failed write from the 2 of a wrong call.
    return ok ? 0 : 1;
}
