// The tap delays, filters and gains and the mixing matrix, each on its own
// signals.
#include "EarlyTesting.h"

#include "patch/dsp/OnePoleLowpass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

using namespace earlytest;
using Signals = std::vector<std::vector<double>>;

// Runs a block over n samples of the given inputs; returns its outputs.
Signals runBlock(PatcherInterface& block, const Signals& in, Index outputs, Index n)
{
    // The 99.0 fill makes a sample the block fails to write show up as a mismatch, where a zero
    // fill would pass for silence.
    Signals out(outputs, std::vector<double>(n, 99.0));
    // process takes arrays of channel pointers. These point into the vectors of in and out, which
    // must not be resized until the call has returned.
    std::vector<const SampleValue*> ins;
    std::vector<SampleValue*> outs;
    for (const auto& s : in)
        ins.push_back(s.data());
    for (auto& s : out)
        outs.push_back(s.data());
    block.process(ins.data(), ins.size(), outs.data(), outs.size(), n);
    return out;
}

Signals taps8(Index n)
{
    // Each tap gets its own seed, 1 to 8, so swapped taps give different output, and the same n
    // gives the same signals again.
    Signals s;
    for (unsigned k = 0; k < 8; ++k)
        s.push_back(noise(n, k + 1));
    return s;
}

TEST(EarlyTapDelays, EvenTapsDelayTheLeftInputAndOddTapsTheRight)
{
    Rig<> rig(48000, 256);
    EarlyTapDelays& delays = rig.early().delays();
    // 1, 1.25, ... 2.75 ms: 48, 60, ... 132 samples at 48 kHz.
    rig.send(delays, makeList({1, 2.75, 1}));
    std::vector<double> left(256, 0.0), right(256, 0.0);
    // Impulses of opposite sign tell the two inputs apart at the outputs: a tap reading the wrong
    // side gives the wrong sign at the right time.
    left[0] = 1;
    right[0] = -1;
    const Signals out = runBlock(delays, {left, right}, 8, 256);
    for (int k = 0; k < 8; ++k) {
        // For the delays tapValue is in samples, not milliseconds: tap 1 is 1.25 ms, which is 60
        // at 48 kHz. The last tap, at 132, still falls inside the 256-sample block.
        const auto delay = static_cast<Index>(std::lround(delays.tapValue(k)));
        EXPECT_EQ(delay, 48u + 12u * k);
        for (Index i = 0; i < 256; ++i)
            EXPECT_EQ(out[k][i], i == delay ? (k % 2 == 0 ? 1.0 : -1.0) : 0.0) << "tap " << k << " sample " << i;
    }
}

TEST(EarlyTapDelays, ANewSpreadGlidesOverTheCrossfade)
{
    Rig<> rig(48000, 480);
    EarlyTapDelays& delays = rig.early().delays();
    rig.send(delays, makeList({1, 1, 1}));
    const std::vector<double> ones(480, 1.0);
    // Audio runs at the 48-sample delay first, so the next list changes a line already in use.
    runBlock(delays, {ones, ones}, 8, 480);
    rig.send(delays, makeList({2, 2, 1}));
    runBlock(delays, {ones, ones}, 8, 480);
    // The crossfade must outlast one block of 480 samples and be over after five more, 2880
    // samples in all. The delay then stands at 96 samples, which is 2 ms at 48 kHz.
    EXPECT_GT(delays.line(0).crossfadeRemaining(), 0);
    for (int b = 0; b < 5; ++b)
        runBlock(delays, {ones, ones}, 8, 480);
    EXPECT_EQ(delays.line(0).crossfadeRemaining(), 0);
    EXPECT_EQ(delays.line(0).currentDelay(), 96);
}

TEST(EarlyTapFilters, EachTapIsLowPassedAtItsOwnCutoff)
{
    Rig<> rig(44100, 64);
    EarlyTapFilters& filters = rig.early().filters();
    rig.send(filters, makeList({5000, 1500, 1}));
    const Signals in = taps8(64);
    const Signals out = runBlock(filters, in, 8, 64);
    for (int k = 0; k < 8; ++k) {
        const double g = OnePoleLowpass::coefficientFor(filters.tapValue(k), 44100);
        EXPECT_EQ(filters.filter(k).coefficient(), g) << k;
        double y = 0;
        for (Index i = 0; i < 64; ++i) {
            // The comparison is exact, so the filter has to round as this form does. Rewriting
            // either side as y + g * (x - y) is equal on paper but can differ in the last bits.
            y = y * (1 - g) + in[k][i] * g;
            ASSERT_EQ(out[k][i], y) << "tap " << k << " sample " << i;
        }
    }
    // A new rate sets the filters up again: y restarts and g follows the rate.
    rig.top.prepareToProcess(48000, 64, false);
    runBlock(filters, in, 8, 64);
    EXPECT_EQ(filters.filter(3).coefficient(), OnePoleLowpass::coefficientFor(filters.tapValue(3), 48000));
}

TEST(EarlyTapGains, EachTapIsScaledByItsGain)
{
    Rig<> rig(48000, 64);
    EarlyTapGains& gains = rig.early().gains();
    const Signals in = taps8(64);
    // Before any list arrives the gains pass their input through bit for bit.
    const Signals unity = runBlock(gains, in, 8, 64);
    EXPECT_EQ(unity, in);
    rig.send(gains, makeList({-3, -12, 1}));
    const Signals out = runBlock(gains, in, 8, 64);
    for (int k = 0; k < 8; ++k) {
        // tapValue is the linear factor itself here, so no conversion stands between it and the
        // product.
        for (Index i = 0; i < 64; ++i)
            ASSERT_EQ(out[k][i], in[k][i] * gains.tapValue(k));
    }
}

TEST(EarlyMixMatrix, MixesTheTapsInTheStatedOrderAndIsSilentUntilItsFirstSet)
{
    Rig<> rig(48000, 64);
    EarlyMixMatrix& matrix = rig.early().matrix();
    const Signals in = taps8(64);
    for (const auto& channel : runBlock(matrix, in, 2, 64))
        for (double v : channel)
            EXPECT_EQ(v, 0);

    // With b0 at 1 and the rest at 0 the sections pass their input unchanged, which leaves the
    // bare sums of the taps at the outputs.
    matrix.setCoefficients(makeList({1, 0, 0, 0, 0}));
    const Signals out = runBlock(matrix, in, 2, 64);
    for (Index i = 0; i < 64; ++i) {
        // The brackets fix the order of the additions, since floating-point sums depend on it. Tap
        // 0 feeds both outputs, at -0.5 here and at full level in the other.
        ASSERT_EQ(out[0][i], (((in[7][i] + -0.5 * in[0][i]) + in[4][i]) + in[2][i]) + in[1][i]) << i;
        ASSERT_EQ(out[1][i], ((in[6][i] + in[5][i]) + in[3][i]) + in[0][i]) << i;
    }
    // A short set changes only its leading coefficients, in both sections.
    matrix.setCoefficients(makeList({1, 0, 0, -0.5, 0.25}));
    matrix.setCoefficients(makeList({2, 1, 0.5}));
    for (Index s = 0; s < 2; ++s) {
        EXPECT_EQ(matrix.section(s).coefficients().b0, 2);
        EXPECT_EQ(matrix.section(s).coefficients().b2, 0.5);
        EXPECT_EQ(matrix.section(s).coefficients().a1, -0.5);
        EXPECT_EQ(matrix.section(s).coefficients().a2, 0.25);
    }
}

TEST(EarlyMixMatrix, MatrixListRunsTheDesignFourTimesAndTheLastSetCounts)
{
    Rig<> rig(48000, 64);
    EarlyMixMatrix& matrix = rig.early().matrix();
    std::vector<std::vector<double>> levels, sets;
    // The listeners are connected before the list is sent, so they record every intermediate set
    // and not just the final one.
    matrix.mapper().levels().connect([&levels](const list& l) { levels.emplace_back(l.begin(), l.end()); });
    matrix.designer().coefficients.connect([&sets](const list& l) { sets.emplace_back(l.begin(), l.end()); });

    rig.send(matrix, storedList("c[3]", 1));
    ASSERT_EQ(levels.size(), 4u);
    EXPECT_EQ(levels.back(), (std::vector<double>{-12, -0.0, -3, -6}));
    // -0.0 compares equal to 0.0, so the vector comparison above cannot see the sign and it is
    // checked separately.
    EXPECT_TRUE(std::signbit(levels.back()[1]));
    ASSERT_EQ(sets.size(), 4u);
    const double at48k[] = {0.1293275472, -0.2350278735, 0.1064135481, -1.868305726, 0.8711451134};
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(sets.back()[i], at48k[i], 5e-10) << i;
    const BiquadCoefficients& k = matrix.section(0).coefficients();
    EXPECT_EQ((std::vector<double>{k.b0, k.b1, k.b2, k.a1, k.a2}), sets.back());
    const BiquadCoefficients& k1 = matrix.section(1).coefficients();
    EXPECT_EQ((std::vector<double>{k1.b0, k1.b1, k1.b2, k1.a1, k1.a2}), sets.back());

    // A rate change redesigns from the remembered list, without a new list.
    rig.top.prepareToProcess(44100, 64, false);
    // The rate change adds one design, not four: the count goes from 4 to 5.
    ASSERT_EQ(sets.size(), 5u);
    // These values carry six decimals, so the tolerance is half a unit of the last one.
    const double at44k[] = {0.129619, -0.233597, 0.104818, -1.857190, 0.860535};
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(sets.back()[i], at44k[i], 5e-7) << i;
    EXPECT_EQ(matrix.section(0).coefficients().b0, sets.back()[0]);
    EXPECT_EQ(matrix.section(0).y1(), 0);

    // An empty list does nothing; a one-value list runs one design; a list with
    // a non-finite item is refused.
    rig.send(matrix, makeList({}));
    EXPECT_EQ(sets.size(), 5u);
    rig.send(matrix, makeList({-50}));
    EXPECT_EQ(sets.size(), 6u);
    // Adding -0.0 leaves any number as it is, so the expected level is levelFor(-50) less 12.
    EXPECT_EQ(levels.back()[0], (matrix.mapper().levelFor(-50) + -0.0) - 12);
    // The first item here is valid, yet no design runs: one bad item refuses the whole list,
    // wherever it stands.
    rig.send(matrix, makeList({0, std::nan("")}));
    rig.send(matrix, makeList({std::nan(""), 3}));
    EXPECT_EQ(sets.size(), 6u);
}

TEST(EarlyMixMatrix, BothSectionsInStepEqualTheSumsThroughTwoSectionsInTurn)
{
    // Separate outputs run the two sections in step; against the sums of the
    // taps through two sections of their own, one after the other: the same
    // bits over blocks of several sizes, the coefficients changing between
    // blocks.
    Rig<> rig(48000, 256);
    EarlyMixMatrix& matrix = rig.early().matrix();
    // The reference sections live across all the blocks, so their states carry over from one block
    // to the next as the matrix's must.
    BiquadSection first, second;
    first.setUp(true);
    second.setUp(true);
    const double sets[3][5] = {{0.4818, -0.4937, 0.0265, -1.4238, 0.4413}, {1, 0, 0, -0.5, 0.25}, {0.2, 0.3, 0.1, -1.6, 0.65}};
    for (Index block = 0; block < 24; ++block) {
        // Sizes run 1, 98, 195, 36 and so on. The remainder keeps them between 1 and 256, never
        // empty and never above the prepared maximum.
        const Index n = 1 + (block * 97) % 256;
        // Blocks 0, 8 and 16 take sets 0, 1 and 2. Running more than 24 blocks would need more
        // sets.
        if (block % 8 == 0) {
            const list set = makeList({sets[block / 8][0], sets[block / 8][1], sets[block / 8][2], sets[block / 8][3], sets[block / 8][4]});
            matrix.setCoefficients(set);
            first.setCoefficients(set);
            second.setCoefficients(set);
        }
        Signals in;
        for (unsigned k = 0; k < 8; ++k)
            in.push_back(noise(n, 8 * unsigned(block) + k + 1));
        const Signals out = runBlock(matrix, in, 2, n);
        std::vector<double> a(n), b(n), y0(n), y1(n);
        for (Index i = 0; i < n; ++i) {
            a[i] = (((in[7][i] + -0.5 * in[0][i]) + in[4][i]) + in[2][i]) + in[1][i];
            b[i] = ((in[6][i] + in[5][i]) + in[3][i]) + in[0][i];
        }
        first.run(a.data(), y0.data(), n);
        second.run(b.data(), y1.data(), n);
        // memcmp compares bits, so it is stricter than ==: even 0.0 against -0.0 fails.
        ASSERT_EQ(std::memcmp(out[0].data(), y0.data(), n * sizeof(double)), 0) << block;
        ASSERT_EQ(std::memcmp(out[1].data(), y1.data(), n * sizeof(double)), 0) << block;
    }
}

TEST(EarlyMixMatrix, PreparationClearsTheStatesOnlyOnAChangeOrWhenForced)
{
    for (const patchtest::PreparationCase& c : patchtest::preparationCases(48000, 64)) {
        // Each case gets a fresh rig, so no preparation or state from an earlier case affects it.
        Rig<> rig(48000, 64);
        EarlyMixMatrix& matrix = rig.early().matrix();
        matrix.setCoefficients(makeList({1, 0, 0, -0.5, 0}));
        runBlock(matrix, taps8(16), 2, 16);
        // Without a non-zero state beforehand, the checks below could not tell a cleared section
        // from one that never ran.
        ASSERT_NE(matrix.section(0).y1(), 0);
        rig.top.prepareToProcess(c.rate, c.block, c.force);
        // This checks both directions: the state must be zero when the case clears and must
        // survive when it does not.
        EXPECT_EQ(matrix.section(0).y1() == 0, c.clears) << c.what;
        EXPECT_EQ(matrix.section(1).y1() == 0, c.clears) << c.what;
    }
}

} // namespace
