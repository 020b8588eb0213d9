// The patch's own defence against samples that are not numbers: a block whose
// output is not finite goes out as silence and clears the signal state of the
// whole tree, and a cleared patch plays on as one that has heard nothing but
// silence since its start-up.
#include "BinaryData.h"
#include "TopLevelTesting.h"

#include "patch/dynamics/LookaheadLimiter.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>

using namespace DSPR;
using namespace topleveltest;

namespace signalstate {

constexpr SampleRate rate = 48000;
constexpr Index second = 48000;

struct Choices {
    int sphere, contour;
};

// The patch in an engine with its choices set, past its start-up: a second of
// silence.
struct Playing : OnItsBlocks {
    explicit Playing(Choices choices) : OnItsBlocks(rate)
    {
        interface->setParameterValue(1, choices.sphere, 0);
        interface->setParameterValue(2, choices.contour, 0);
        const std::vector<double> silence(second, 0.0);
        run(silence, silence);
    }
};

double peak(const std::vector<double>& x, Index from = 0)
{
    double p = 0;
    for (Index i = from; i < x.size(); ++i)
        p = std::max(p, std::fabs(x[i]));
    return p;
}

// The largest difference of two outputs from sample `from` on; infinite
// where either is not finite.
double largestDifference(const std::vector<double>& a, const std::vector<double>& b, Index from)
{
    double d = 0;
    for (Index i = from; i < a.size(); ++i)
        d = std::max(d, std::isfinite(a[i]) && std::isfinite(b[i]) ? std::fabs(a[i] - b[i]) : INFINITY);
    return d;
}

// Damaged input handed to the patch itself (the plug-in's entry turns it into
// silence before it gets there).
struct Damage {
    const char* what;
    Index start, length;
    bool left, right;
    double value;
};

void PrintTo(const Choices& c, std::ostream* os) { *os << "SPHERE " << c.sphere << ", CONTOUR " << c.contour; }
void PrintTo(const Damage& d, std::ostream* os) { *os << d.what; }

std::string name(Choices c) { return "Sphere" + std::to_string(c.sphere) + "Contour" + std::to_string(c.contour); }

const Choices choices[] = {{1, 1}, {2, 0}, {0, 2}};

class ClearedSignalState : public ::testing::TestWithParam<Choices> {};

// Loud noise leaves a tail in every delay line, filter and in the renderer,
// and the limiter's gain down; once cleared, the patch gives a probe what a
// patch that heard silence instead gives it (the limiter's recovered gain
// within its tolerance).
TEST_P(ClearedSignalState, ThePatchPlaysOnAsAfterSilence)
{
    const juce::ScopedNoDenormals noDenormals;
    Playing heard(GetParam()), quiet(GetParam());
    heard.run(noise(second, 31, 8.0), noise(second, 32, 8.0));
    const auto* limiter = dynamic_cast<const LookaheadLimiter*>(heard.top->member("lim"));
    ASSERT_NE(limiter, nullptr);
    ASSERT_LT(limiter->unit(0).smooth1, 0.5) << "the limiter acts";
    heard.top->clearSignalState();
    const std::vector<double> silence(second, 0.0);
    quiet.run(silence, silence);

    const std::vector<double> probe1 = noise(second / 2, 33, 0.05), probe2 = noise(second / 2, 34, 0.05);
    const auto a = heard.run(probe1, probe2);
    const auto b = quiet.run(probe1, probe2);
    for (int c = 0; c < 2; ++c) {
        ASSERT_GT(peak(b[c]), 0.01) << "the patch sounds";
        EXPECT_LE(largestDifference(a[c], b[c], 0), 1e-6 * peak(b[c])) << "channel " << c;
    }
}

std::string choicesName(const ::testing::TestParamInfo<Choices>& p) { return name(p.param); }

INSTANTIATE_TEST_SUITE_P(Choices, ClearedSignalState, ::testing::ValuesIn(choices), choicesName);

const Damage damages[] = {
    {"OneNaN", second / 4, 1, true, false, std::numeric_limits<double>::quiet_NaN()},
    {"OnePlusInf", second / 4, 1, true, false, std::numeric_limits<double>::infinity()},
    {"OneMinusInf", second / 4, 1, false, true, -std::numeric_limits<double>::infinity()},
    {"ABurstOf1000NaN", second / 4, 1000, true, true, std::numeric_limits<double>::quiet_NaN()},
    {"NaNInOneChannel", second / 4, 100, false, true, std::numeric_limits<double>::quiet_NaN()},
};

class NonFiniteBlock : public ::testing::TestWithParam<std::tuple<Choices, Damage>> {};

// The blocks that took damage come out silent; from the next one on, the
// output is what the undamaged input gives when the signal state is cleared
// at the same point: finite, at its level at once.
TEST_P(NonFiniteBlock, CostsTheBlocksItCameInAndNothingAfter)
{
    const juce::ScopedNoDenormals noDenormals;
    const auto& [choices, damage] = GetParam();
    Playing damaged(choices), reference(choices);
    const Index block = damaged.block;
    std::vector<std::vector<double>> in = {noise(second, 41, 0.25), noise(second, 42, 0.25)};
    auto hit = in;
    for (Index i = damage.start; i < damage.start + damage.length; ++i) {
        if (damage.left)
            hit[0][i] = damage.value;
        if (damage.right)
            hit[1][i] = damage.value;
    }
    const Index firstHit = damage.start / block, lastHit = (damage.start + damage.length - 1) / block;
    const auto out = damaged.run(hit[0], hit[1]);
    const auto expected = reference.run(in[0], in[1], (long)lastHit);

    const Index after = (lastHit + 1) * block;
    for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE("channel " + std::to_string(c));
        EXPECT_TRUE(std::all_of(out[c].begin(), out[c].end(), [](double v) { return std::isfinite(v); }));
        EXPECT_EQ(peak(std::vector<double>(out[c].begin() + firstHit * block, out[c].begin() + after)), 0.0) << "the damaged blocks";
        ASSERT_GT(peak(expected[c], after), 0.01);
        EXPECT_LE(largestDifference(out[c], expected[c], after), 1e-9 * peak(expected[c], after));
    }
}

std::string damageName(const ::testing::TestParamInfo<std::tuple<Choices, Damage>>& p)
{
    return name(std::get<0>(p.param)) + "_" + std::get<1>(p.param).what;
}

INSTANTIATE_TEST_SUITE_P(ChoicesAndDamage, NonFiniteBlock, ::testing::Combine(::testing::ValuesIn(choices), ::testing::ValuesIn(damages)),
    damageName);

} // namespace signalstate
