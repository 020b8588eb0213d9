// Small impulse-response sets for the reader's tests, written with the set
// generator's own writer.
#pragma once

#include "binowriter.h"
#include "hrirtools.h"
#include "hrtfsets.h"
#include "vozedi_testing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace bino_fixtures {

constexpr double kPi = 3.14159265358979323846;

// Five directions (front, left, back, right, up) of four samples per ear,
// with a table of nearest directions. The ears differ, every row differs.
inline hrtfgen::BinoSet smallset()
{
    const std::vector<double> azimuths{0, 90, 180, -90, 0};
    const std::vector<double> elevations{0, 0, 0, 0, 90};
    hrtfgen::BinoSet set;
    set.headerWord = 7;
    set.azimuths = vozedi::matrix<float>(1, 5);
    set.elevations = vozedi::matrix<float>(1, 5);
    set.left = vozedi::matrix<float>(5, 4);
    set.right = vozedi::matrix<float>(5, 4);
    for (std::uint64_t d = 0; d < 5; ++d) {
        set.azimuths(d) = static_cast<float>(azimuths[d] * kPi / 180.0);
        set.elevations(d) = static_cast<float>(elevations[d] * kPi / 180.0);
        for (std::uint64_t n = 0; n < 4; ++n) {
            set.left(d, n) = 0.05f * static_cast<float>(d + 1) - 0.02f * static_cast<float>(n);
            set.right(d, n) = -0.02f * static_cast<float>(d + n + 1);
        }
    }
    set.left(1, 0) = 0.5f;   // the left ear's peak
    set.right(3, 2) = 0.25f; // the right ear's peak
    set.table = hrtfgen::directiontable(azimuths, elevations);
    return set;
}

struct Read {
    vozedi::hrirtools set{"fixture"};
    std::string printed; // what the read reported
};

inline Read readbytes(const std::vector<char>& bytes)
{
    Read r;
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    vozedi_testing::ReportCapture capture;
    r.set.readstream(in);
    r.printed = capture.take();
    return r;
}

// The report a failed check writes, without its file line number.
inline testing::AssertionResult reported(const std::string& printed, const std::string& function, const std::string& message)
{
    const std::string start = "\nError in orvik/cpp/src/";
    const std::string end = " with function '" + function + "':\n" + message + "\n\n";
    if (printed.rfind(start, 0) != 0 || printed.size() < end.size() || printed.compare(printed.size() - end.size(), end.size(), end) != 0
        || printed.find("Error in", start.size()) != std::string::npos)
        return testing::AssertionFailure() << "printed \"" << printed << "\" instead of one report of '" << function << "': \"" << message
                                           << "\"";
    return testing::AssertionSuccess();
}

} // namespace bino_fixtures
