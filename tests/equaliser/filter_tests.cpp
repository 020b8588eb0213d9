// The equaliser band: the coefficient generator's designs, bounds and checking
// cadence, and the biquad section.
#include "EqualiserTesting.h"

#include "patch/dsp/FilterCoefficientGenerator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

using namespace DSPR;

namespace {

constexpr double rate = 48000;
constexpr double pi = 3.141592653589793;

double dbToGain(double db) { return std::pow(10.0, db * 0.05); }

// Five coefficient signals of one block.
struct CoefficientBlock {
    explicit CoefficientBlock(Index n) : b0(n), b1(n), b2(n), a1(n), a2(n) {}
    std::vector<double> b0, b1, b2, a1, a2;
    CoefficientSignals out() { return {b0.data(), b1.data(), b2.data(), a1.data(), a2.data()}; }
    BiquadCoefficients at(Index i) const { return {b0[i], b1[i], b2[i], a1[i], a2[i]}; }
};

bool same(const BiquadCoefficients& a, const BiquadCoefficients& b)
{
    return a.b0 == b.b0 && a.b1 == b.b1 && a.b2 == b.b2 && a.a1 == b.a1 && a.a2 == b.a2;
}

void expectClose(const BiquadCoefficients& got, const BiquadCoefficients& want, double tolerance)
{
    EXPECT_NEAR(got.b0, want.b0, tolerance);
    EXPECT_NEAR(got.b1, want.b1, tolerance);
    EXPECT_NEAR(got.b2, want.b2, tolerance);
    EXPECT_NEAR(got.a1, want.a1, tolerance);
    EXPECT_NEAR(got.a2, want.a2, tolerance);
}

// |H| of a set at a frequency.
double magnitude(const BiquadCoefficients& k, double hz) { return eqtest::magnitudeAt(k, hz, rate); }

// The textbook second-order designs, written independently of the generator:
// numerator and denominator first, then divided by a0. Shelves use the slope
// term beta sin w0 in place of 2 sqrt(A) alpha.
BiquadCoefficients textbook(FilterType type, double f, double gain, double q)
{
    const double g = std::max(gain, 0.0);
    const double qq = std::max(q, 1e-9);
    const double w0 = 2 * pi * f / rate;
    const double c = std::cos(w0), s = std::sin(w0);
    const double alpha = s / (2 * qq);
    const double A = g > 0 ? std::sqrt(g) : 0;
    const double r = (A * A + 1) / qq - (A - 1) * (A - 1);
    const double beta = r > 0 ? std::sqrt(r) : 0;
    double b0 = 0, b1 = 0, b2 = 0, a0 = 1 + alpha, a1 = -2 * c, a2 = 1 - alpha;
    double scale = 1;
    FilterType base = type;
    if (type >= 9 && type <= 14) {
        const FilterType bases[] = {0, 1, 2, 3, 7, 8};
        base = bases[type - 9];
        scale = g;
    }
    switch (base) {
    case 0:
        b0 = (1 - c) / 2, b1 = 1 - c, b2 = (1 - c) / 2;
        break;
    case 1:
        b0 = (1 + c) / 2, b1 = -(1 + c), b2 = (1 + c) / 2;
        break;
    case 2:
        b0 = alpha, b1 = 0, b2 = -alpha;
        break;
    case 3:
        b0 = 1, b1 = -2 * c, b2 = 1;
        break;
    case 4:
        b0 = 1 + alpha * A, b1 = -2 * c, b2 = 1 - alpha * A;
        a0 = 1 + (A > 0 ? alpha / A : 0), a1 = -2 * c, a2 = 1 - (A > 0 ? alpha / A : 0);
        break;
    case 5:
        b0 = A * ((A + 1) - (A - 1) * c + beta * s), b1 = 2 * A * ((A - 1) - (A + 1) * c), b2 = A * ((A + 1) - (A - 1) * c - beta * s);
        a0 = (A + 1) + (A - 1) * c + beta * s, a1 = -2 * ((A - 1) + (A + 1) * c), a2 = (A + 1) + (A - 1) * c - beta * s;
        break;
    case 6:
        b0 = A * ((A + 1) + (A - 1) * c + beta * s), b1 = -2 * A * ((A - 1) + (A + 1) * c), b2 = A * ((A + 1) + (A - 1) * c - beta * s);
        a0 = (A + 1) - (A - 1) * c + beta * s, a1 = 2 * ((A - 1) - (A + 1) * c), a2 = (A + 1) - (A - 1) * c - beta * s;
        break;
    case 7:
        b0 = qq * alpha, b1 = 0, b2 = -qq * alpha;
        break;
    case 8:
        b0 = 1 - alpha, b1 = -2 * c, b2 = 1 + alpha;
        break;
    default:
        return {1, 0, 0, 0, 0};
    }
    return {scale * b0 / a0, scale * b1 / a0, scale * b2 / a0, a1 / a0, a2 / a0};
}

BiquadCoefficients designed(FilterType type, double f, double gain, double q)
{
    return FilterCoefficientGenerator::design({f, gain, q, type}, rate);
}

} // namespace

TEST(FilterDesign, WorkedExamplesAt48kHz)
{
    struct Case {
        const char* what;
        FilterSettings settings;
        BiquadCoefficients want;
    };
    const Case cases[] = {
        {"high shelf 6 kHz -18 dB", {6000, dbToGain(-18), 1, 6}, {0.220296, -0.0922342, 0.0446611, -1.33227, 0.504995}},
        {"peak 1 kHz +6 dB", {1000, dbToGain(6), 1, 4}, {1.04395, -1.89532, 0.867722, -1.89532, 0.911675}},
        {"low-pass 1 kHz Q 0.707", {1000, 1, 0.707, 0}, {0.00391608, 0.00783215, 0.00391608, -1.81532, 0.830982}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const BiquadCoefficients got = FilterCoefficientGenerator::design(c.settings, rate);
        // Six significant digits.
        EXPECT_NEAR(got.b0, c.want.b0, 5e-6 * std::abs(c.want.b0));
        EXPECT_NEAR(got.b1, c.want.b1, 5e-6 * std::abs(c.want.b1));
        EXPECT_NEAR(got.b2, c.want.b2, 5e-6 * std::abs(c.want.b2));
        EXPECT_NEAR(got.a1, c.want.a1, 5e-6 * std::abs(c.want.a1));
        EXPECT_NEAR(got.a2, c.want.a2, 5e-6 * std::abs(c.want.a2));
    }
    // The peak's b1 and a1 are one value.
    const BiquadCoefficients peak = designed(4, 1000, dbToGain(6), 1);
    EXPECT_EQ(peak.b1, peak.a1);
}

TEST(FilterDesign, EveryTypeMatchesTheTextbookDesignDividedByA0)
{
    const double frequencies[] = {20, 150, 1000, 6000, 18000};
    const double gains[] = {0, 0.125893, 1, 1.995262, 4};
    const double qs[] = {0.3, 0.707, 1, 3};
    for (FilterType type = 0; type <= 15; ++type) {
        for (double f : frequencies) {
            for (double g : gains) {
                for (double q : qs) {
                    SCOPED_TRACE(testing::Message() << "type " << type << " f " << f << " g " << g << " q " << q);
                    expectClose(designed(type, f, g, q), textbook(type, f, g, q), 1e-9);
                }
            }
        }
    }
}

TEST(FilterDesign, IdentitiesAndExactValues)
{
    const double f = 2500, w0 = 2 * pi * f / rate;
    // Peaking and both shelves at unity gain are flat.
    for (FilterType type : {4, 5, 6}) {
        SCOPED_TRACE(type);
        const BiquadCoefficients k = designed(type, f, 1, 0.8);
        EXPECT_NEAR(k.b0, 1, 1e-12);
        EXPECT_NEAR(k.b1, k.a1, 1e-12);
        EXPECT_NEAR(k.b2, k.a2, 1e-12);
    }
    // A peak with gain 0: A = 0 and 1/A taken as 0.
    const BiquadCoefficients zeroPeak = designed(4, f, 0, 1);
    EXPECT_EQ(zeroPeak.b0, 1);
    EXPECT_EQ(zeroPeak.b2, 1);
    EXPECT_EQ(zeroPeak.a2, 1);
    EXPECT_NEAR(zeroPeak.b1, -2 * std::cos(w0), 1e-15);
    EXPECT_EQ(zeroPeak.a1, zeroPeak.b1);
    // The gain types: silent at gain 0, their plain type at gain 1.
    const FilterType plain[] = {0, 1, 2, 3, 7, 8};
    for (FilterType type = 9; type <= 14; ++type) {
        SCOPED_TRACE(type);
        const BiquadCoefficients silent = designed(type, f, 0, 1);
        EXPECT_EQ(silent.b0, 0);
        EXPECT_EQ(silent.b1, 0);
        EXPECT_EQ(silent.b2, 0);
        expectClose(designed(type, f, 1, 1), designed(plain[type - 9], f, 1, 1), 1e-15);
    }
    // The all-pass numerator ends in exactly 1, its gain form in exactly g.
    EXPECT_EQ(designed(8, f, 1, 1).b2, 1);
    EXPECT_EQ(designed(14, f, 0.3, 1).b2, 0.3);
    // Pass-through whatever the other inputs.
    const BiquadCoefficients through = designed(15, 123, 7, 0.1);
    EXPECT_TRUE(same(through, {1, 0, 0, 0, 0}));
}

TEST(FilterDesign, BoundsOnFrequencyQAndGain)
{
    struct Case {
        const char* what;
        FilterSettings given;
        FilterSettings as;
    };
    const Case cases[] = {
        {"0 Hz designs at 1 Hz", {0, 1, 1, 0}, {1, 1, 1, 0}},
        {"negative frequency designs at 1 Hz", {-300, 1, 1, 1}, {1, 1, 1, 1}},
        {"above half the rate designs at half the rate", {30000, 1, 1, 3}, {24000, 1, 1, 3}},
        {"Q of 0 designs at the Q floor", {1000, 1, 0, 0}, {1000, 1, 1e-9, 0}},
        {"negative Q designs at the Q floor", {1000, 1, -2, 2}, {1000, 1, 1e-9, 2}},
        {"negative gain designs at gain 0", {1000, -3, 1, 4}, {1000, 0, 1, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(same(FilterCoefficientGenerator::design(c.given, rate), FilterCoefficientGenerator::design(c.as, rate)));
    }
    // At half the rate w0 is pi: a low-pass passes nothing there.
    EXPECT_NEAR(magnitude(designed(0, 30000, 1, 0.707), 24000), 0, 1e-12);
}

TEST(FilterDesign, HighShelfCutsEighteenDecibelsAtNyquistAndPassesDc)
{
    const BiquadCoefficients k = designed(6, 6000, dbToGain(-18), 1);
    EXPECT_NEAR(magnitude(k, 0), 1, 1e-12);
    EXPECT_NEAR(20 * std::log10(magnitude(k, 24000)), -18, 1e-9);
}

TEST(FilterTypeFromSetting, TruncatesThenLimitsAndDefinesEveryValue)
{
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double value;
        FilterType type;
    } cases[] = {
        {4.9, 4},
        {-0.5, 0},
        {-3, 0},
        {15.5, 15},
        {99, 15},
        {0, 0},
        {6, 6},
        {14.999, 14},
        {std::nan(""), 0},
        {inf, 15},
        {-inf, 0},
        {1e300, 15},
        {-1e300, 0},
        {9.3e18, 15},
    };
    for (const auto& c : cases)
        EXPECT_EQ(filterTypeFromSetting(c.value), c.type) << c.value;
}

// The generator over blocks --------------------------------------------------------------

namespace {

// Runs a generator block by block and keeps every sample's set.
struct BlockRun {
    FilterCoefficientGenerator generator;
    FilterSettings settings;
    std::vector<BiquadCoefficients> sets;

    explicit BlockRun(double vectorSize) { generator.setUp(rate, vectorSize, false); }
    void block(Index n)
    {
        CoefficientBlock s(n);
        generator.run(settings, n, s.out());
        for (Index i = 0; i < n; ++i)
            sets.push_back(s.at(i));
    }
    // The first sample from `from` on whose set equals `k`.
    Index firstWith(const BiquadCoefficients& k, Index from = 0) const
    {
        for (Index i = from; i < sets.size(); ++i) {
            if (same(sets[i], k))
                return i;
        }
        return sets.size();
    }
};

} // namespace

TEST(FilterGenerator, FirstSampleAfterSetUpDesignsAndTheSetHoldsBetweenChecks)
{
    BlockRun run(512);
    run.settings = {1000, dbToGain(6), 1, 4};
    const BiquadCoefficients k = designed(4, 1000, dbToGain(6), 1);
    run.block(512);
    for (Index i = 0; i < 512; ++i)
        ASSERT_TRUE(same(run.sets[i], k)) << i;

    // A forced set-up clears the set in force and designs again at the next
    // sample although nothing changed; an unforced one does nothing.
    run.generator.setUp(rate, 512, false);
    EXPECT_TRUE(same(run.generator.coefficientsInForce(), k));
    run.generator.setUp(rate, 512, true);
    EXPECT_TRUE(same(run.generator.coefficientsInForce(), {}));
    run.block(4);
    EXPECT_TRUE(same(run.sets[512], k));
}

TEST(FilterGenerator, SettingsAreComparedOnceEveryVectorCountedAcrossBlocks)
{
    const BiquadCoefficients before = designed(6, 6000, dbToGain(-18), 1);
    const BiquadCoefficients after = designed(6, 6000, dbToGain(-12), 1);

    // Vector 512, blocks of 128: checks at the first sample of every fourth
    // block. A change written after the first block waits until sample 512.
    {
        BlockRun run(512);
        run.settings = {6000, dbToGain(-18), 1, 6};
        run.block(128);
        run.settings.gain = dbToGain(-12);
        for (int b = 0; b < 7; ++b)
            run.block(128);
        EXPECT_EQ(run.firstWith(after), 512u);
        EXPECT_TRUE(same(run.sets[511], before));
    }
    // Vector 512, blocks of 384: a change written before the second block
    // lands on its 129th sample.
    {
        BlockRun run(512);
        run.settings = {6000, dbToGain(-18), 1, 6};
        run.block(384);
        run.settings.gain = dbToGain(-12);
        run.block(384);
        EXPECT_EQ(run.firstWith(after), 384u + 128u);
    }
    // Blocks of the vector size: a change applies from the next block's
    // first sample.
    {
        BlockRun run(256);
        run.settings = {6000, dbToGain(-18), 1, 6};
        run.block(256);
        run.settings.frequency = 3000;
        run.block(256);
        EXPECT_EQ(run.firstWith(designed(6, 3000, dbToGain(-18), 1)), 256u);
    }
}

TEST(FilterGenerator, ATypeChangeAloneDesignsAndAnUnknownTypeKeepsTheLastSet)
{
    BlockRun run(64);
    run.settings = {1000, 1, 0.707, 0};
    run.block(64);
    run.settings.type = 1;
    run.block(64);
    EXPECT_EQ(run.firstWith(designed(1, 1000, 1, 0.707)), 64u);

    run.settings.type = 99;
    run.block(64);
    EXPECT_TRUE(same(run.sets.back(), designed(1, 1000, 1, 0.707)));
}

TEST(FilterGenerator, ABlockOfNoSamplesLeavesTheCountdownAlone)
{
    BlockRun run(512);
    run.block(100);
    const double countdown = run.generator.countdown();
    CoefficientBlock none(1);
    run.generator.run(run.settings, 0, none.out());
    EXPECT_EQ(run.generator.countdown(), countdown);
    EXPECT_EQ(run.generator.interval(), 512);
}

// Told where its next sample lies on a timeline, a generator checks where
// the timeline's position is a whole number of intervals, and keeps that pace;
// a design its set-up asks for still comes at the next sample, and an
// interval that is not whole is left alone.
TEST(FilterGenerator, AlignedChecksFallAtTheTimelinesWholeIntervals)
{
    const struct {
        double interval;
        std::int64_t position;
        bool setUpPending;
        Index first; // the first checking point from the next sample on
    } cases[] = {
        {233, 0, false, 0},
        {233, 1, false, 232},
        {233, 5 * 233 + 100, false, 133},
        {233, -1, false, 1},
        {233, -5 * 233 - 100, false, 100},
        {233, -1000000000000007, false, 1000000000000007 % 233},
        {256, 300, false, 212},
        {233, 100, true, 0},
        {100.5, 30, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.interval) + " at " + std::to_string(c.position));
        BlockRun run(c.interval);
        if (!c.setUpPending)
            run.block(101);
        run.generator.alignChecks(c.position);
        std::vector<Index> checks;
        run.generator.forEachCheckingPoint(800, [&](Index i) { checks.push_back(i); });
        ASSERT_FALSE(checks.empty());
        EXPECT_EQ(checks[0], c.first);
        for (std::size_t k = 1; k < checks.size(); ++k)
            EXPECT_EQ(checks[k] - checks[k - 1], Index(std::ceil(c.interval))) << k;
    }
}

TEST(FilterGenerator, ASignalGainIsReadAtTheCheckingSamples)
{
    FilterCoefficientGenerator generator;
    generator.setUp(rate, 4, false);
    const FilterSettings settings{1000, 99, 1, 4}; // the number gain is not used
    std::vector<double> gain(12);
    for (Index i = 0; i < gain.size(); ++i)
        gain[i] = 0.5 + 0.1 * static_cast<double>(i);
    CoefficientBlock s(12);
    generator.run(settings, gain.data(), 12, s.out());
    for (Index i = 0; i < 12; ++i) {
        const Index checked = i - i % 4;
        EXPECT_TRUE(same(s.at(i), designed(4, 1000, gain[checked], 1))) << i;
    }
    // A gain equal to the last design's at the next check designs nothing.
    std::vector<double> flat(4, gain[8]);
    generator.run(settings, flat.data(), 4, s.out());
    EXPECT_TRUE(same(s.at(0), designed(4, 1000, gain[8], 1)));
}

// Moves ----------------------------------------------------------------------------------

namespace {

// Where a coefficient stands k samples into a move of `length` from `from` to
// `to`, along the smooth move's curve.
double alongTheCurve(double from, double to, Index k, Index length)
{
    return from + (to - from) * patchtest::smoothMoveShare(k, length);
}

} // namespace

TEST(FilterGenerator, AnAskedDesignMovesAlongTheCurveAndEndsExactlyOnItsSet)
{
    const BiquadCoefficients before = designed(6, 6000, dbToGain(-18), 1);
    const BiquadCoefficients after = designed(6, 6000, dbToGain(-6), 1);
    const Index length = SmoothMove::lengthAt(rate);

    BlockRun run(64);
    run.settings = {6000, dbToGain(-18), 1, 6};
    run.block(64);
    run.generator.moveToNextDesign();
    run.settings.gain = dbToGain(-6);
    while (run.sets.size() < 64 + length + 64)
        run.block(64);

    for (Index k = 0; k + 1 < length; k += 97) {
        const BiquadCoefficients& got = run.sets[64 + k];
        EXPECT_NEAR(got.b0, alongTheCurve(before.b0, after.b0, k, length), 1e-12) << k;
        EXPECT_NEAR(got.a1, alongTheCurve(before.a1, after.a1, k, length), 1e-12) << k;
        EXPECT_NEAR(got.a2, alongTheCurve(before.a2, after.a2, k, length), 1e-12) << k;
    }
    // No sample steps by more than the curve's steepest slope allows.
    const double steepest = 2 * std::abs(after.b0 - before.b0) / static_cast<double>(length);
    for (Index i = 1; i < run.sets.size(); ++i)
        ASSERT_LE(std::abs(run.sets[i].b0 - run.sets[i - 1].b0), steepest * 1.001) << i;
    EXPECT_EQ(run.firstWith(after), 64 + length - 1);
    EXPECT_TRUE(same(run.sets.back(), after));
    EXPECT_FALSE(run.generator.moving());
}

TEST(FilterGenerator, AnAskCoversTheChecksOfAboutOneMoveAndThenLapses)
{
    // A settings list whose change reaches the inputs a few checks after the
    // ask (a gain that glides from the event's sample) still moves.
    const Index length = SmoothMove::lengthAt(rate);
    {
        BlockRun run(64);
        run.settings = {6000, dbToGain(-18), 1, 6};
        run.block(64);
        run.generator.moveToNextDesign();
        run.block(64);
        run.block(64);
        run.settings.gain = dbToGain(-12);
        run.block(64);
        EXPECT_TRUE(run.generator.moving());
        EXPECT_EQ(run.firstWith(designed(6, 6000, dbToGain(-12), 1)), run.sets.size());
    }
    // A dynamic gain that changes once the ask has lapsed steps at its
    // checking point, as without the ask.
    {
        BlockRun run(64);
        run.settings = {6000, dbToGain(-18), 1, 6};
        run.block(64);
        run.generator.moveToNextDesign();
        while (run.sets.size() < 64 + length + 128)
            run.block(64);
        EXPECT_FALSE(run.generator.movePending());
        const Index changedAt = run.sets.size();
        run.settings.gain = dbToGain(-12);
        run.block(64);
        EXPECT_EQ(run.firstWith(designed(6, 6000, dbToGain(-12), 1)), changedAt);
    }
    // endMove drops an ask and ends a move at its set.
    {
        BlockRun run(64);
        run.settings = {6000, dbToGain(-18), 1, 6};
        run.block(64);
        run.generator.moveToNextDesign();
        run.settings.gain = dbToGain(-3);
        run.block(64);
        ASSERT_TRUE(run.generator.moving());
        run.generator.endMove();
        run.block(1);
        EXPECT_TRUE(same(run.sets.back(), designed(6, 6000, dbToGain(-3), 1)));
        run.generator.moveToNextDesign();
        run.generator.endMove();
        EXPECT_FALSE(run.generator.movePending());
    }
}

TEST(FilterGenerator, RunSectionDuringAMoveIsBitForBitTheSignalsPath)
{
    // One generator runs the section itself, the other writes the coefficient
    // signals a section then runs on, over blocks that straddle the checks.
    const Index blocks[] = {64, 37, 1, 200, 511, 64};
    FilterCoefficientGenerator fast, plain;
    fast.setUp(rate, 64, false);
    plain.setUp(rate, 64, false);
    BiquadSection fastSection, plainSection;
    fastSection.setUp(false);
    plainSection.setUp(false);
    const FilterSettings settings{800, 99, 0.7, 4};
    std::vector<double> in(512), gain(512), fastOut(512), plainOut(512);
    unsigned seed = 1;
    bool moved = false;
    for (int round = 0; round < 12; ++round) {
        for (int b = 0; b < 6; ++b) {
            const Index n = blocks[b];
            // A gain that changes from block to block, as a detector's would.
            const double db = static_cast<double>((round * 5 + b * 2) % 13 - 6);
            for (Index i = 0; i < n; ++i) {
                seed = seed * 1664525u + 1013904223u;
                in[i] = static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
                gain[i] = dbToGain(db);
            }
            if (round % 3 == 1 && b == 1) {
                fast.moveToNextDesign();
                plain.moveToNextDesign();
            }
            fast.runSection(settings, gain.data(), fastSection, in.data(), fastOut.data(), n);
            CoefficientBlock c(n);
            plain.run(settings, gain.data(), n, c.out());
            plainSection.run(in.data(), c.out(), plainOut.data(), n);
            for (Index i = 0; i < n; ++i)
                ASSERT_EQ(fastOut[i], plainOut[i]) << "round " << round << " block " << n << " sample " << i;
            moved = moved || fast.moving();
        }
    }
    EXPECT_TRUE(moved);
}

// The section ------------------------------------------------------------------------------

TEST(BiquadSection, PassThroughIsBitExactAndTheHistoryCarriesAcrossBlocks)
{
    std::vector<double> in(300);
    for (Index i = 0; i < in.size(); ++i)
        in[i] = std::sin(0.37 * static_cast<double>(i)) * 0.8 + (i % 7 == 0 ? 1e-300 : 0);

    // Type 15 gives the input back bit for bit.
    {
        FilterCoefficientGenerator g;
        BiquadSection section;
        g.setUp(rate, 300, false);
        section.setUp(false);
        CoefficientBlock k(300);
        std::vector<double> out(300);
        g.run({}, 300, k.out());
        section.run(in.data(), k.out(), out.data(), 300);
        EXPECT_EQ(out, in);
    }

    // A low shelf run as one block or as three equals itself sample for
    // sample: the coefficients and the history continue across blocks.
    auto filtered = [&](std::initializer_list<Index> blocks) {
        FilterCoefficientGenerator g;
        BiquadSection section;
        g.setUp(rate, 300, false);
        section.setUp(false);
        std::vector<double> out(in.size());
        Index at = 0;
        for (Index n : blocks) {
            CoefficientBlock k(n);
            g.run({200, dbToGain(-9), 0.7, 5}, n, k.out());
            section.run(in.data() + at, k.out(), out.data() + at, n);
            at += n;
        }
        return out;
    };
    EXPECT_EQ(filtered({300}), filtered({100, 37, 163}));
}

TEST(BiquadSection, FollowsTheFrequencyResponseOfItsDesign)
{
    // A tone through a 1 kHz peak of +6 dB comes out at the designed level.
    const FilterSettings peak{1000, dbToGain(6), 1, 4};
    const BiquadCoefficients k = designed(4, 1000, dbToGain(6), 1);
    FilterCoefficientGenerator g;
    BiquadSection section;
    g.setUp(rate, 512, false);
    section.setUp(false);
    const Index n = 48000;
    std::vector<double> in(n), out(n);
    for (Index i = 0; i < n; ++i)
        in[i] = std::sin(2 * pi * 1000 * static_cast<double>(i) / rate);
    for (Index at = 0; at < n; at += 480) {
        CoefficientBlock s(480);
        g.run(peak, 480, s.out());
        section.run(in.data() + at, s.out(), out.data() + at, 480);
    }
    double peakOut = 0;
    for (Index i = n / 2; i < n; ++i)
        peakOut = std::max(peakOut, std::abs(out[i]));
    EXPECT_NEAR(peakOut, magnitude(k, 1000), 1e-3);
    EXPECT_NEAR(20 * std::log10(peakOut), 6, 0.01);
}

TEST(BiquadSection, ASetUpClearsTheHistoryOnlyWhenForcedOrFirst)
{
    BiquadSection section;
    section.setUp(false);
    std::vector<double> one{1}, out(1), b0{0.5}, b1{0.25}, b2{0}, a1{-0.5}, a2{0};
    const CoefficientSignals k{b0.data(), b1.data(), b2.data(), a1.data(), a2.data()};
    section.run(one.data(), k, out.data(), 1);
    EXPECT_EQ(section.x1(), 1);
    EXPECT_EQ(section.y1(), 0.5);
    section.setUp(false);
    EXPECT_EQ(section.y1(), 0.5);
    section.setUp(true);
    EXPECT_EQ(section.x1(), 0);
    EXPECT_EQ(section.y1(), 0);
}
