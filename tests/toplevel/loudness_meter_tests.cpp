// The loudness meter the sound tests judge by (tests/support/Loudness.h),
// against the figures ITU-R BS.1770-4 gives for its calibration signals.
#include "Loudness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

std::vector<double> sine(double rate, double seconds, double frequency, double amplitude)
{
    std::vector<double> x(static_cast<std::size_t>(rate * seconds));
    for (std::size_t n = 0; n < x.size(); ++n)
        x[n] = amplitude * std::sin(2.0 * kPi * frequency * static_cast<double>(n) / rate);
    return x;
}

} // namespace

TEST(LoudnessMeter, SineAtOneKilohertzReadsItsLevelLessThreeDecibelsPerChannel)
{
    // A full-scale 997 Hz sine in one channel reads -3.01 LUFS. (The
    // K-weighting's analogue prototype matches the standard's 48 kHz filter;
    // at 192 kHz it reads 0.03 dB lower.)
    for (const double rate : {44100.0, 48000.0, 96000.0, 192000.0}) {
        SCOPED_TRACE(rate);
        const std::vector<double> tone = sine(rate, 5.0, 997.0, 0.1), silence(tone.size(), 0.0);
        EXPECT_NEAR(testsupport::integratedLoudness({tone, silence}, rate), -23.01, 0.05);
        EXPECT_NEAR(testsupport::integratedLoudness({tone, tone}, rate), -20.0, 0.05);
    }
}

TEST(LoudnessMeter, GatesLeaveOutSilenceAndPassagesTenUnitsUnder)
{
    const double rate = 48000;
    std::vector<double> x = sine(rate, 10.0, 997.0, 0.1);
    const std::vector<double> quiet = sine(rate, 10.0, 997.0, 0.01), silent(static_cast<std::size_t>(rate * 5), 0.0);
    x.insert(x.end(), quiet.begin(), quiet.end());
    x.insert(x.end(), silent.begin(), silent.end());
    // (The few blocks across the step hold some of both and stay in.)
    EXPECT_NEAR(testsupport::integratedLoudness({x}, rate), -23.01, 0.1);
    // Silence alone reads minus infinity.
    EXPECT_TRUE(std::isinf(testsupport::integratedLoudness({silent}, rate)));

    // The K-weighting lifts high frequencies by about 4 dB (3.3 dB more than
    // at 1 kHz) and cuts deep bass.
    const std::vector<double> high = sine(rate, 5.0, 8000.0, 0.1), low = sine(rate, 5.0, 30.0, 0.1);
    EXPECT_NEAR(testsupport::integratedLoudness({high}, rate) + 23.01, 3.3, 0.2);
    EXPECT_LT(testsupport::integratedLoudness({low}, rate) + 23.01, -1.0);
}
