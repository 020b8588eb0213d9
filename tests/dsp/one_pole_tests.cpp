#include "patch/dsp/OnePoleLowpass.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

using namespace DSPR;

struct CoefficientCase {
    double cutoff, rate, expected;
};

TEST(OnePoleLowpass, CoefficientIsClampedIntoTheOpenUnitInterval)
{
    const CoefficientCase cases[] = {
        {10000, 44100, 0.7594334645587038},
        {10000, 48000, 0.7299091618559801},
        {1000, 44100, 0.13279150921095517},
        {0, 44100, 0.00001},
        {-500, 44100, 0.00001},
        {1e-9, 44100, 0.00001},
        {100000, 44100, 0.99999},
        {std::nan(""), 44100, 0.00001},
    };
    for (const CoefficientCase& c : cases) {
        EXPECT_EQ(OnePoleLowpass::coefficientFor(c.cutoff, c.rate), c.expected) << c.cutoff << " Hz at " << c.rate;
        OnePoleLowpass filter;
        filter.setUp(false);
        double x = 0, y = 0;
        filter.run(&x, c.cutoff, &y, 1, c.rate);
        EXPECT_EQ(filter.coefficient(), c.expected) << c.cutoff << " Hz at " << c.rate;
    }
}

TEST(OnePoleLowpass, UnitStepAcrossBlocksFollowsTheRecursion)
{
    OnePoleLowpass filter;
    filter.setUp(false);
    const std::vector<double> ones(5, 1.0);
    std::vector<double> out(5);
    filter.run(ones.data(), 1000, out.data(), 2, 44100);
    filter.run(ones.data() + 2, 1000, out.data() + 2, 3, 44100);
    EXPECT_EQ(out[0], 0.13279150921095517);
    EXPECT_EQ(out[1], 0.24794943350338716);
    EXPECT_EQ(out[2], 0.34781536323142614);
    const double g = 0.13279150921095517;
    for (int i = 3; i < 5; ++i)
        EXPECT_EQ(out[i], out[i - 1] * (1 - g) + 1 * g);
}

TEST(OnePoleLowpass, RecomputesOnlyOnACutoffChangeOrASetUp)
{
    OnePoleLowpass filter;
    filter.setUp(false);
    double x = 1, y = 0;
    filter.run(&x, 1000, &y, 1, 44100);
    const double at44k = filter.coefficient();
    // The same cutoff at another rate keeps g: nothing is recomputed.
    filter.run(&x, 1000, &y, 1, 48000);
    EXPECT_EQ(filter.coefficient(), at44k);
    // A new cutoff is designed at the rate given now.
    filter.run(&x, 2000, &y, 1, 48000);
    EXPECT_EQ(filter.coefficient(), OnePoleLowpass::coefficientFor(2000, 48000));
    // A set-up that is not forced keeps everything; a forced one clears y and
    // designs again on the next sample.
    filter.setUp(false);
    EXPECT_NE(filter.output(), 0);
    filter.setUp(true);
    EXPECT_EQ(filter.output(), 0);
    EXPECT_EQ(filter.coefficient(), 0);
    EXPECT_EQ(filter.lastCutoff(), 2000);
    filter.run(&x, 2000, &y, 1, 44100);
    EXPECT_EQ(filter.coefficient(), OnePoleLowpass::coefficientFor(2000, 44100));
    EXPECT_EQ(y, filter.coefficient());
}

TEST(OnePoleLowpass, NonFiniteCutoffKeepsTheLastDesign)
{
    OnePoleLowpass filter;
    filter.setUp(false);
    std::vector<double> in(4, 1.0), out(4);
    filter.run(in.data(), 3000, out.data(), 2, 48000);
    const double g = filter.coefficient();
    filter.run(in.data(), std::nan(""), out.data() + 2, 1, 48000);
    filter.run(in.data(), std::numeric_limits<double>::infinity(), out.data() + 3, 1, 48000);
    EXPECT_EQ(filter.coefficient(), g);
    for (double v : out)
        EXPECT_TRUE(std::isfinite(v));
    EXPECT_EQ(out[3], out[2] * (1 - g) + g);
}

// Eight filters in step against the same filters one after another: equal
// output bits and state over blocks of many sizes, with cutoffs that change
// (also to values that are not numbers) and set-ups in between; in place and
// with one line's output feeding the next line's input.
TEST(OnePoleLowpass, EightLinesInStepEqualOneLineAfterAnother)
{
    std::mt19937 random(3);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::array<OnePoleLowpass, 8> inStep, oneByOne;
    double cutoffs[8];
    for (Index k = 0; k < 8; ++k) {
        inStep[k].setUp(true);
        oneByOne[k].setUp(true);
        cutoffs[k] = 500 + 1500 * double(k);
    }
    constexpr Index most = 700;
    std::vector<std::vector<double>> a(8, std::vector<double>(most)), b = a;
    for (int block = 0; block < 300; ++block) {
        const Index n = static_cast<Index>(unit(random) * 600);
        const double event = unit(random);
        if (event < 0.2)
            cutoffs[block % 8] = unit(random) < 0.1 ? std::numeric_limits<double>::quiet_NaN() : unit(random) * 30000;
        else if (event < 0.23) {
            inStep[block % 8].setUp(true);
            oneByOne[block % 8].setUp(true);
        }
        for (Index k = 0; k < 8; ++k) {
            for (Index i = 0; i < n; ++i)
                a[k][i] = b[k][i] = unit(random) * 2 - 1;
        }
        a[5][0] = b[5][0] = 1e-310; // subnormal
        // In place, and now and then each line into the next line's block.
        const bool crossed = block % 10 == 9;
        const SampleValue* ins[8];
        SampleValue* outs[8];
        for (Index k = 0; k < 8; ++k) {
            ins[k] = a[k].data();
            outs[k] = a[crossed ? (k + 1) % 8 : k].data();
        }
        OnePoleLowpass::runInStep(inStep.data(), 8, ins, cutoffs, outs, n, 48000);
        for (Index k = 0; k < 8; ++k)
            oneByOne[k].run(b[k].data(), cutoffs[k], b[crossed ? (k + 1) % 8 : k].data(), n, 48000);
        for (Index k = 0; k < 8; ++k) {
            ASSERT_EQ(std::memcmp(a[k].data(), b[k].data(), n * sizeof(double)), 0) << "block " << block << ", line " << k;
            const double sa[] = {inStep[k].output(), inStep[k].coefficient(), inStep[k].lastCutoff()};
            const double sb[] = {oneByOne[k].output(), oneByOne[k].coefficient(), oneByOne[k].lastCutoff()};
            ASSERT_EQ(std::memcmp(sa, sb, sizeof sa), 0) << "state of line " << k;
        }
    }
}

} // namespace
