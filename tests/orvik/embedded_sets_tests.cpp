// The five impulse-response sets embedded in the plug-in, read the way the
// binaural joint reads them: through the resource table.
#include "BinaryData.h"
#include "hrirtools.h"
#include "membuf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <istream>
#include <map>
#include <ostream>
#include <memory>
#include <numeric>
#include <string>

using vozedi::hrirtools;

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Embedded {
    int rate;
    std::uint64_t length; // the measurement's 512 samples at 44100 Hz, at this rate
};
const std::vector<Embedded> kSets{{44100, 512}, {48000, 558}, {88200, 1024}, {96000, 1115}, {192000, 2230}};

// Names the cases by their rate (the test runner lists them so).
void PrintTo(const Embedded& e, std::ostream* out) { *out << e.rate << "Hz"; }

struct Resource {
    const char* data = nullptr;
    int size = 0;
};

Resource resource(int rate)
{
    Resource r;
    r.data = BinaryData::getNamedResource(("hrtf_" + std::to_string(rate) + "_bino").c_str(), r.size);
    return r;
}

// Each set is read once for all the tests.
const hrirtools& embedded(int rate)
{
    static std::map<int, std::unique_ptr<hrirtools>> sets;
    auto& set = sets[rate];
    if (set == nullptr) {
        set = std::make_unique<hrirtools>("hrtf_" + std::to_string(rate));
        const Resource r = resource(rate);
        membuf buffer(r.data, r.data != nullptr ? static_cast<std::size_t>(r.size) : 0);
        std::istream in(&buffer);
        set->readstream(in);
    }
    return *set;
}

double degrees(float radians) { return static_cast<double>(radians) * 180.0 / kPi; }

// The direction at (-azimuth, elevation).
std::uint64_t mirrorof(const hrirtools& set, std::uint64_t d)
{
    const double az = degrees(set.measuredAzimuths(d));
    const double el = degrees(set.measuredElevations(d));
    for (std::uint64_t e = 0; e < set.measuredAzimuths.numel(); ++e)
        if (std::abs(std::remainder(degrees(set.measuredAzimuths(e)) + az, 360.0)) < 1e-4
            && std::abs(degrees(set.measuredElevations(e)) - el) < 1e-4)
            return e;
    return set.measuredAzimuths.numel();
}

bool samerow(const vozedi::matrix<float>& a, std::uint64_t i, const vozedi::matrix<float>& b, std::uint64_t j)
{
    return std::equal(a.data() + i * a.columns(), a.data() + (i + 1) * a.columns(), b.data() + j * b.columns());
}

class EmbeddedSet : public testing::TestWithParam<Embedded> {};

} // namespace

TEST_P(EmbeddedSet, ReadsThroughTheResourceTable)
{
    const Embedded e = GetParam();
    const Resource r = resource(e.rate);
    ASSERT_NE(r.data, nullptr);
    const hrirtools& set = embedded(e.rate);
    ASSERT_TRUE(set.ready);
    EXPECT_EQ(set.setName, "hrtf_" + std::to_string(e.rate));
    EXPECT_EQ(set.measuredAzimuths.numel(), 710u);
    EXPECT_EQ(set.leftResponses.rows(), 710u);
    EXPECT_EQ(set.leftResponses.columns(), e.length);
    EXPECT_EQ(set.directionTable.numel(), 65160u);
    EXPECT_NE(set.scrambled, 0) << "the sets are stored scrambled";
    // A complete stream: header, angles, both ears, table and flag, then the
    // tag and the two ears' peaks.
    EXPECT_EQ(static_cast<std::uint64_t>(r.size), 20 + 8 * 710 + 8 * 710 * e.length + 4 * 65160 + 12);
    EXPECT_FLOAT_EQ(norm(set.leftResponses, "inf"), 0.9f);
    EXPECT_FLOAT_EQ(norm(set.rightResponses, "inf"), 0.9f);
}

// Read by chosen directions (as the binaural joint reads it), a set gives
// every direction, bit for bit, the responses of the whole read; a few
// directions take memory for those few.
TEST_P(EmbeddedSet, ChosenDirectionsReadAsInTheWholeSet)
{
    const Embedded e = GetParam();
    const Resource r = resource(e.rate);
    ASSERT_NE(r.data, nullptr);
    const hrirtools& whole = embedded(e.rate);
    ASSERT_TRUE(whole.ready);
    std::int32_t tag = 0;
    std::memcpy(&tag, r.data + r.size - 12, 4);
    EXPECT_EQ(tag, hrirtools::kPeaksTag) << "the peaks after the flag, which spare a read of every response";

    const auto samebits = [&](const hrirtools& set, std::int32_t d) {
        return std::memcmp(set.leftResponse(d), whole.leftResponse(d), e.length * sizeof(float)) == 0
            && std::memcmp(set.rightResponse(d), whole.rightResponse(d), e.length * sizeof(float)) == 0;
    };
    hrirtools all("all");
    all.readdirections(r.data, static_cast<std::size_t>(r.size), [](const hrirtools& index) {
        std::vector<std::int32_t> every(index.directionCount());
        std::iota(every.begin(), every.end(), 0);
        return every;
    });
    ASSERT_TRUE(all.ready);
    EXPECT_TRUE(all.heldDirections.empty());
    for (std::int32_t d = 0; d < 710; ++d)
        ASSERT_TRUE(samebits(all, d)) << "direction " << d;

    std::vector<std::int32_t> some;
    for (std::int32_t d = 709; d >= 0; d -= 37)
        some.push_back(d);
    hrirtools few("few");
    few.readdirections(r.data, static_cast<std::size_t>(r.size), [&](const hrirtools&) { return some; });
    ASSERT_TRUE(few.ready);
    std::sort(some.begin(), some.end());
    EXPECT_EQ(few.heldDirections, some);
    EXPECT_EQ(few.leftResponses.numel(), some.size() * e.length);
    for (const std::int32_t d : some)
        EXPECT_TRUE(samebits(few, d)) << "direction " << d;
    EXPECT_EQ(few.leftResponse(1), nullptr);
}

TEST_P(EmbeddedSet, EarsMirrorEachOtherAtMirroredAzimuths)
{
    const hrirtools& set = embedded(GetParam().rate);
    ASSERT_TRUE(set.ready);
    const std::uint64_t n = set.measuredAzimuths.numel();
    for (std::uint64_t d = 0; d < n; ++d) {
        const std::uint64_t m = mirrorof(set, d);
        ASSERT_LT(m, n) << "direction " << d << " has no mirror image";
        EXPECT_TRUE(samerow(set.leftResponses, d, set.rightResponses, m)) << d;
        EXPECT_TRUE(samerow(set.rightResponses, d, set.leftResponses, m)) << d;
    }
}

TEST_P(EmbeddedSet, TableIsMirrorSymmetric)
{
    // Away from the median plane, the grid point at -a leads to the mirror
    // image of the direction at a.
    const hrirtools& set = embedded(GetParam().rate);
    ASSERT_TRUE(set.ready);
    for (std::uint64_t row = 0; row < 181; ++row)
        for (std::uint64_t column = 1; column < 180; ++column) {
            const auto d = static_cast<std::uint64_t>(set.directionTable(row * 360 + column));
            const auto m = static_cast<std::uint64_t>(set.directionTable(row * 360 + 360 - column));
            ASSERT_EQ(mirrorof(set, d), m) << row << ", " << column;
        }
}

TEST_P(EmbeddedSet, SourcesOfTheLayoutsFindTheirNearestMeasurement)
{
    // The renderer looks a source up by its absolute azimuth, in radians
    // converted as it converts its layouts.
    struct Case {
        float az, el;            // the layout's degrees
        double foundAz, foundEl; // the measured direction
    };
    const std::vector<Case> cases{
        {45, 0, 45, 0},
        {63, 0, 65, 0},
        {89, 0, 90, 0},
        {30, -5, 30, 0},
        {30, 5, 30, 0},
        {53, -7, 55, -10},
        {53, 7, 55, 10},
        {75, -7, 75, -10},
        {95, 5, 95, 0},
        {135, 7, 135, 10},
        {150, 7, 150, 10},
        {100, 0, 100, 0},
        {0, 0, 0, 0},
        {180, 0, 180, 0},
        {0, 90, 0, 90},
    };
    const hrirtools& set = embedded(GetParam().rate);
    ASSERT_TRUE(set.ready);
    for (const Case& c : cases) {
        const std::int32_t d = set.sph2mes(c.az * 0.0174532924f, c.el * 0.0174532924f);
        EXPECT_NEAR(degrees(set.measuredAzimuths(static_cast<std::uint64_t>(d))), c.foundAz, 1e-4) << c.az << ", " << c.el;
        EXPECT_NEAR(degrees(set.measuredElevations(static_cast<std::uint64_t>(d))), c.foundEl, 1e-4) << c.az << ", " << c.el;
    }
}

TEST_P(EmbeddedSet, GainMatchesTheFirstRateOnceScaledByTheRenderer)
{
    // The renderer scales by 44100 / rate, which makes a response's spectrum
    // match the 44100 Hz set's. Each set's largest peak falls on its own
    // sample grid, so the reader's peak normalisation scales every rate's
    // set alike; what remains is the converter's filter at the top of the
    // band.
    const Embedded e = GetParam();
    const hrirtools& set = embedded(e.rate);
    const hrirtools& first = embedded(44100);
    ASSERT_TRUE(set.ready);
    ASSERT_TRUE(first.ready);
    const auto energy = [](const hrirtools& s, std::uint64_t d, int rate) {
        const double scale = 44100.0 / rate;
        double sum = 0.0;
        for (const auto* ear : {&s.leftResponses, &s.rightResponses})
            for (std::uint64_t n = 0; n < ear->columns(); ++n) {
                const double v = static_cast<double>((*ear)(d, n)) * scale;
                sum += v * v;
            }
        // Parseval: the energy of the response's spectrum over the band.
        return sum * rate;
    };
    for (const float az : {0.0f, 45.0f, 90.0f, 135.0f}) {
        const std::int32_t d = set.sph2mes(az * 0.0174532924f, 0.0f);
        const std::int32_t d0 = first.sph2mes(az * 0.0174532924f, 0.0f);
        const double decibels = 10.0 * std::log10(energy(set, std::uint64_t(d), e.rate) / energy(first, std::uint64_t(d0), 44100));
        EXPECT_NEAR(decibels, 0.0, 0.15) << az;
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, EmbeddedSet, testing::ValuesIn(kSets),
    [](const testing::TestParamInfo<Embedded>& param) { return std::to_string(param.param.rate); });
