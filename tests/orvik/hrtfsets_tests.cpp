// The set generator's steps: the direction table and its tie rule, the
// symmetry and energy checks, resampling.
#include "hrtfsets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

using hrtfgen::Measurements;

namespace {

// Rows run over elevations from -90 degrees up, 360 azimuths each, so (-165, 0) becomes 90 * 360 +
// 195 = 32595. An azimuth below -360 or an elevation below -90 would turn negative before the cast
// and wrap to a huge index.
std::uint64_t gridpoint(int azimuthDegrees, int elevationDegrees)
{
    return std::uint64_t(elevationDegrees + 90) * 360 + std::uint64_t((azimuthDegrees + 360) % 360);
}

// Directions with one response pair each: left = {d + 1, 0, ...}, right =
// {0, d + 1, 0, ...}.
Measurements measurements(const std::vector<double>& azimuths, const std::vector<double>& elevations, std::uint64_t length = 8)
{
    Measurements m;
    m.rate = 44100;
    m.length = length;
    m.azimuths = azimuths;
    m.elevations = elevations;
    // Responses lie one after another: sample n of direction d is at d * length + n. The zero fill
    // matters because the loop below sets just one sample per response.
    m.left.assign(azimuths.size() * length, 0.0f);
    m.right.assign(azimuths.size() * length, 0.0f);
    for (std::size_t d = 0; d < azimuths.size(); ++d) {
        // The value d + 1 tells which direction a response came from, and the different sample for
        // the right ear (1, not 0) tells the ears apart.
        m.left[d * length] = static_cast<float>(d + 1);
        m.right[d * length + 1] = static_cast<float>(d + 1);
    }
    return m;
}

// Turns a std::runtime_error into its message so that tests can search the text. Exceptions of
// other types are not caught here and fail the calling test.
template <typename Work>
std::string failure(Work&& work)
{
    try {
        work();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

} // namespace

TEST(HrtfSetGenerator, TableTakesTheNearestDirectionAndBreaksTiesByAFixedRule)
{
    struct Case {
        const char* name;
        std::vector<double> azimuths, elevations;
        int column, row; // grid point, degrees
        // Index into the case's own azimuths and elevations, not an angle.
        std::int32_t expected;
    };
    // In the second case (20, 30) lies about 33 degrees from (0, 60) and about 35.5 from (40, 0),
    // so index 0 wins; comparing azimuth and elevation separately would not settle it. At the pole
    // all four directions are 50 degrees away and the grid point's azimuth of 123 plays no part.
    const std::vector<Case> cases{
        {"nearest by angle", {0, 0}, {0, 12}, 0, 7, 1},
        {"nearest across azimuth and elevation", {0, 40}, {60, 0}, 20, 30, 0},
        {"between two elevations: the one nearer the horizontal plane", {0, 0, 0}, {-10, 0, 10}, 0, -5, 1},
        {"the same above", {0, 0, 0}, {-10, 0, 10}, 0, 5, 1},
        {"between two azimuths: the one nearer the front", {20, 10}, {0, 0}, 15, 0, 1},
        {"the same behind", {-170, -160}, {0, 0}, -165, 0, 1},
        {"between mirror images: the left one", {-176, 176}, {50, 50}, 180, 50, 1},
        {"at a pole, every azimuth: the front", {90, -90, 0, 180}, {-40, -40, -40, -40}, 123, -90, 2},
        {"two directions at one place: the first", {30, 30}, {0, 0}, 30, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto table = hrtfgen::directiontable(c.azimuths, c.elevations);
        // 181 elevations times 360 azimuths. It is an ASSERT because the lookup below relies on
        // this size.
        ASSERT_EQ(table.numel(), 65160u);
        EXPECT_EQ(table(gridpoint(c.column, c.row)), c.expected);
    }
}

TEST(HrtfSetGenerator, SetOfMeasurementsLeadsEveryDirectionBackToItself)
{
    const Measurements m = measurements({0, 45, -45, 180, 90, 0}, {0, 0, 0, 0, -40, 90});
    const hrtfgen::BinoSet set = hrtfgen::makeset(m);
    ASSERT_EQ(set.azimuths.numel(), 6u);
    // Goes through the library's own angle-to-index conversion instead of gridpoint(), so the
    // table's layout and the lookup used with it are checked against each other.
    const vozedi::imatrix positions = vozedi::sph2idx(set.azimuths, set.elevations);
    for (std::uint64_t d = 0; d < 6; ++d)
        EXPECT_EQ(set.table(positions(d)), static_cast<std::int32_t>(d));
    // Direction 4 carries the value 4 + 1 = 5, at sample 0 on the left and sample 1 on the right.
    EXPECT_EQ(set.left(4, 0), 5.0f);
    EXPECT_EQ(set.right(4, 1), 5.0f);
    // The measurements are in degrees, the finished set in radians: -45 becomes -pi / 4.
    EXPECT_FLOAT_EQ(set.azimuths(2), static_cast<float>(-3.14159265358979323846 / 4));

    // Two directions closer than the grid share a grid point.
    const std::string message = failure([] { hrtfgen::makeset(measurements({0, 0.3}, {0, 0})); });
    EXPECT_NE(message.find("leads to direction"), std::string::npos) << message;
}

TEST(HrtfSetGenerator, MirrorCheckNeedsASymmetricHead)
{
    Measurements m = measurements({0, 90, -90, 180}, {0, 10, 10, 0});
    // Direction 1's left ear is direction 2's right ear and the other way round;
    // the median plane's ears are equal.
    const auto pair = [&](std::size_t a, std::size_t b, float value) {
        // Puts one value at sample 2 of a's left and b's right response. pair(1, 2, 0.7f) writes
        // left[10] and right[18].
        m.left[a * m.length + 2] = value;
        m.right[b * m.length + 2] = value;
    };
    // measurements() places the left pulses at sample 0 and the right ones at sample 1, which no
    // symmetric head would give, so they are cleared first.
    std::fill(m.left.begin(), m.left.end(), 0.0f);
    std::fill(m.right.begin(), m.right.end(), 0.0f);
    pair(1, 2, 0.7f);
    pair(2, 1, 0.2f);
    pair(0, 0, 0.5f);
    pair(3, 3, 0.1f);
    EXPECT_NO_THROW(hrtfgen::requiremirrored(m));

    Measurements spoilt = m;
    // One tiny sample without a counterpart in direction 2's right ear is enough: the check must
    // not tolerate even 1e-6.
    spoilt.left[1 * m.length + 5] = 1e-6f;
    EXPECT_NE(failure([&] { hrtfgen::requiremirrored(spoilt); }).find("not symmetric"), std::string::npos);

    // Starts again from the symmetric set, so that the moved direction is the only difference and
    // the other message is reached.
    spoilt = m;
    spoilt.elevations[2] = 20;
    EXPECT_NE(failure([&] { hrtfgen::requiremirrored(spoilt); }).find("has no mirror image"), std::string::npos);
}

TEST(HrtfSetGenerator, ResamplingKeepsTheMeasuredSpanAndTheAmplitude)
{
    Measurements m = measurements({0, 90}, {0, 0}, 64);
    std::fill(m.left.begin(), m.left.end(), 0.0f);
    std::fill(m.right.begin(), m.right.end(), 0.0f);
    m.left[20] = 0.5f;
    m.right[20] = 0.5f;
    m.left[64 + 30] = -0.25f;
    m.right[64 + 30] = -0.25f;

    double kept = 0.0;
    // With the rate unchanged the samples must come back bit for bit, and the kept share of the
    // energy is exactly 1.
    const Measurements same = hrtfgen::resample(m, 44100, &kept);
    EXPECT_EQ(same.left, m.left);
    EXPECT_EQ(kept, 1.0);

    for (const double rate : {48000.0, 88200.0, 192000.0}) {
        SCOPED_TRACE(rate);
        const Measurements r = hrtfgen::resample(m, rate, &kept);
        EXPECT_EQ(r.rate, rate);
        // The length is rounded up so that the whole span stays covered: 64 samples become 70 at
        // 48000, 128 at 88200 and 279 at 192000.
        EXPECT_EQ(r.length, static_cast<std::uint64_t>(std::ceil(64 * rate / 44100)));
        EXPECT_GE(kept, 0.999);
        ASSERT_EQ(r.left.size(), 2 * r.length);
        // Equal responses stay equal; the pulse keeps its time and, close to,
        // its height.
        EXPECT_EQ(r.left, r.right);
        std::size_t peak = 0;
        for (std::size_t n = 0; n < r.length; ++n)
            if (std::abs(r.left[n]) > std::abs(r.left[peak]))
                peak = n;
        // Sample 20 moves to 21.77 at 48000, between two output samples, hence the tolerance of
        // one sample in time and 0.05 in height.
        EXPECT_NEAR(static_cast<double>(peak), 20 * rate / 44100, 1.0);
        EXPECT_NEAR(r.left[peak], 0.5f, 0.05f);
    }

    // A pulse at the very end rings out beyond the span.
    Measurements late = measurements({0}, {0}, 64);
    late.left[63] = 1.0f;
    const std::string message = failure([&] { hrtfgen::resample(late, 96000); });
    EXPECT_NE(message.find("of its energy"), std::string::npos) << message;
}

TEST(HrtfSetGenerator, ReadsTheKemarMeasurements)
{
    const Measurements m = hrtfgen::loadsofa(VANTIDE_KEMAR_SOFA);
    EXPECT_EQ(m.rate, 44100.0);
    EXPECT_EQ(m.length, 512u);
    ASSERT_EQ(m.directions(), 710u);
    for (std::size_t d = 0; d < m.directions(); ++d) {
        // The range is open at -180 and closed at 180, so the direction straight behind has a
        // single spelling.
        EXPECT_GT(m.azimuths[d], -180.0);
        EXPECT_LE(m.azimuths[d], 180.0);
    }
    EXPECT_NO_THROW(hrtfgen::requiremirrored(m));

    const std::string message = failure([] { hrtfgen::loadsofa("/nonexistent/kemar.sofa"); });
    EXPECT_NE(message.find("cannot read the measurements"), std::string::npos) << message;
}
