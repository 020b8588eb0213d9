// What the network sounds like: an impulse decays, and a change of settings
// glides the delays without a click.
#include "NetworkRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace DSPR;
using namespace fdntest;

namespace {

constexpr double rate = 48000;
constexpr Index blockSize = 512;
constexpr Index window = 4800; // 100 ms

std::vector<double> windowEnergies(const Channels& out)
{
    std::vector<double> e;
    for (Index at = 0; at + window <= out.size(); at += window) {
        double sum = 0;
        for (const auto& c : out.ch) {
            for (Index i = at; i < at + window; ++i)
                sum += c[i] * c[i];
        }
        e.push_back(sum);
    }
    return e;
}

} // namespace

TEST(NetworkSound, AnImpulseDecaysWithinTheTimeTheLineFiltersSet)
{
    NetworkRig<> rig(rate, blockSize, 1);
    // Let the start-up designs and the re-sends settle on silence.
    Channels silent(8, 9728), settle(4, 9728);
    rig.runAll(silent, settle, blockSize);
    for (const auto& c : settle.ch)
        ASSERT_EQ(c, std::vector<double>(c.size(), 0.0));

    // The slowest decay the loop can have: each pass around it goes through
    // one line filter, whose largest gain is its gain at 0 Hz, 10^(r/20) with
    // r = length / a / -16 dB, and lasts at most the longest loop delay plus
    // one block. The tap path ends after the longest tap delay.
    const LineFilterDesigner& lines = rig.fdn().control().lineFilters();
    const double a = lines.control();
    double shortest = 1e9, longestDelay = 0, longestTap = 0;
    for (double len : lines.lengths())
        shortest = std::min(shortest, len);
    for (Index k = 0; k < 8; ++k) {
        longestDelay = std::max(longestDelay, rig.fdn().loopDelays().delay(k));
        longestTap = std::max(longestTap, rig.fdn().tapDelays().delay(k));
    }
    ASSERT_GT(a, 0);
    const double weakestPassDb = shortest / a / 16; // attenuation per pass, dB
    const double passes = std::ceil(60 / weakestPassDb);
    const double bound = passes * (longestDelay + blockSize) + longestTap + window;

    const Index n = static_cast<Index>(bound) + 4 * window;
    Channels taps(8, n), out(4, n);
    taps.ch[0][0] = 1;
    rig.runAll(taps, out, blockSize);

    const std::vector<double> e = windowEnergies(out);
    const auto peak = std::max_element(e.begin(), e.end());
    ASSERT_GT(*peak, 0);
    // From the loudest window on, every window is quieter than the one
    // before.
    for (auto w = peak + 1; w != e.end(); ++w)
        EXPECT_LT(*w, *(w - 1)) << "window " << (w - e.begin());
    // 60 dB down within the bound.
    const Index boundWindow = static_cast<Index>(std::ceil(bound / window));
    ASSERT_LT(boundWindow, e.size());
    EXPECT_LT(e[boundWindow], *peak * 1e-6) << "bound " << bound / rate << " s";
    std::printf("decay: peak window %ld, bound %.3f s (%g passes of %.0f samples), energy there %.1f dB\n",
        static_cast<long>(peak - e.begin()), bound / rate, passes, longestDelay + blockSize, 10 * std::log10(e[boundWindow] / *peak));
}

TEST(NetworkSound, AContourChangeGlidesTheDelaysWithoutAClick)
{
    NetworkRig<> rig(rate, blockSize, 1);
    // A steady 110 Hz tone on every tap.
    const Index before = 96 * blockSize, after = 96 * blockSize, n = before + after;
    Channels taps(8, n), out(4, n);
    const double pi = 3.141592653589793;
    for (Index k = 0; k < 8; ++k) {
        for (Index i = 0; i < n; ++i)
            taps.ch[k][i] = 0.5 * std::sin(2 * pi * 110 * static_cast<double>(i) / rate + 0.3 * static_cast<double>(k));
    }
    for (Index at = 0; at < n; at += blockSize) {
        if (at == before)
            rig.settings(contourSettings(2));
        rig.block(taps, out, blockSize, at);
        if (at == before) {
            for (Index k = 0; k < 8; ++k)
                EXPECT_GT(rig.fdn().loopDelays().line(k).crossfadeRemaining(), 0) << k;
        }
    }
    for (Index k = 0; k < 8; ++k)
        EXPECT_EQ(rig.fdn().loopDelays().line(k).crossfadeRemaining(), 0) << k;

    // The largest sample-to-sample step of the settled tone, and of the
    // change and the 250 ms glide after it.
    auto largestStep = [&](Index from, Index to) {
        double step = 0;
        for (const auto& c : out.ch) {
            for (Index i = from + 1; i < to; ++i)
                step = std::max(step, std::fabs(c[i] - c[i - 1]));
        }
        return step;
    };
    const double settledBefore = largestStep(before - 24000, before);
    const double settledAfter = largestStep(n - 24000, n);
    const double glide = largestStep(before, before + 12000 + blockSize);
    // The tone's own largest step is its amplitude times 2 pi 110 / rate
    // (about 1/70 of it); a delay that jumped would step by up to twice the
    // amplitude. The glide stays within a quarter above the settled tone's
    // steps, before or after the change.
    std::printf("largest step: settled %.6f before, %.6f after, glide %.6f\n", settledBefore, settledAfter, glide);
    EXPECT_GT(settledBefore, 0);
    EXPECT_LT(glide, 1.25 * std::max(settledBefore, settledAfter))
        << "settled " << settledBefore << " / " << settledAfter << ", glide " << glide;
}
