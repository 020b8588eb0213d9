#include "DspTesting.h"

#include "../patch/PatchTesting.h"
#include "patch/dsp/BiquadBank8.h"
#include "patch/dsp/BiquadSection.h"
#include "patch/dsp/FilterCoefficientGenerator.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace DSPR;
using dsptest::impulse;
using dsptest::makeList;

std::vector<double> runHeld(BiquadSection& section, const std::vector<double>& in)
{
    std::vector<double> out(in.size());
    section.run(in.data(), out.data(), in.size());
    return out;
}

TEST(HeldBiquadSection, CoefficientListsSetTheLeadingItemsOnly)
{
    struct Case {
        const char* what;
        list coefficients;
        BiquadCoefficients expected;
    };
    // Each list lands on a section whose coefficients are all 9.
    const Case cases[] = {
        {"empty", makeList({}), {9, 9, 9, 9, 9}},
        {"one", makeList({0.5}), {0.5, 9, 9, 9, 9}},
        {"two", makeList({1, 2}), {1, 2, 9, 9, 9}},
        {"three", makeList({1, 2, 3}), {1, 2, 3, 9, 9}},
        {"four", makeList({1, 2, 3, 4}), {1, 2, 3, 4, 9}},
        {"five", makeList({1, 2, 3, 4, 5}), {1, 2, 3, 4, 5}},
        {"seven", makeList({1, 2, 3, 4, 5, 6, 7}), {1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        BiquadSection section;
        section.setCoefficients(BiquadCoefficients{9, 9, 9, 9, 9});
        section.setCoefficients(c.coefficients);
        const BiquadCoefficients& k = section.coefficients();
        EXPECT_EQ(k.b0, c.expected.b0) << c.what;
        EXPECT_EQ(k.b1, c.expected.b1) << c.what;
        EXPECT_EQ(k.b2, c.expected.b2) << c.what;
        EXPECT_EQ(k.a1, c.expected.a1) << c.what;
        EXPECT_EQ(k.a2, c.expected.a2) << c.what;
    }
}

TEST(HeldBiquadSection, FreshSectionIsSilentAndSimpleSetsFilterAsStated)
{
    BiquadSection fresh;
    fresh.setUp(false);
    for (double v : runHeld(fresh, {1, -2, 3, 4}))
        EXPECT_EQ(v, 0);

    BiquadSection half;
    half.setUp(false);
    half.setCoefficients(makeList({0.5}));
    EXPECT_EQ(runHeld(half, {1, -2, 3, 4}), (std::vector<double>{0.5, -1, 1.5, 2}));

    BiquadSection decay;
    decay.setUp(false);
    decay.setCoefficients(makeList({1, 0, 0, -0.5, 0}));
    const std::vector<double> out = runHeld(decay, impulse(6));
    EXPECT_EQ(out, (std::vector<double>{1, 0.5, 0.25, 0.125, 0.0625, 0.03125}));
}

TEST(HeldBiquadSection, NewCoefficientsApplyFromTheNextBlockWithoutClearingTheTail)
{
    BiquadSection section;
    section.setUp(false);
    section.setCoefficients(makeList({1, 0, 0, -0.5, 0}));
    std::vector<double> in = impulse(4);
    std::vector<double> first = runHeld(section, in);
    EXPECT_EQ(first.back(), 0.125);
    // Now y = x + 0.25 y1 + ... : the ringing tail carries on from y1 = 0.125.
    section.setCoefficients(makeList({1, 0, 0, -0.25}));
    std::vector<double> second = runHeld(section, std::vector<double>(2, 0.0));
    EXPECT_EQ(second[0], 0.125 * 0.25);
    EXPECT_EQ(second[1], 0.125 * 0.25 * 0.25);
}

TEST(HeldBiquadSection, SetUpClearsTheHistoryFirstOrWhenForcedAndKeepsTheCoefficients)
{
    BiquadSection section;
    EXPECT_FALSE(section.isSetUp());
    section.setCoefficients(makeList({1, 0, 0, -0.5, 0}));
    runHeld(section, impulse(3));
    EXPECT_NE(section.y1(), 0);
    section.setUp(false); // the first set-up clears
    EXPECT_TRUE(section.isSetUp());
    EXPECT_EQ(section.y1(), 0);
    runHeld(section, impulse(3));
    section.setUp(false);
    EXPECT_EQ(section.y1(), 0.25);
    section.setUp(true);
    EXPECT_EQ(section.x1(), 0);
    EXPECT_EQ(section.y1(), 0);
    EXPECT_EQ(section.coefficients().a1, -0.5);
}

TEST(BiquadSection, HeldAndSignalCoefficientsRunTheSameArithmetic)
{
    // A resonant set and a noisy input: both forms must agree to the bit.
    const BiquadCoefficients k{0.2929, 0.5858, 0.2929, -0.3033, 0.1716};
    const Index n = 300;
    std::vector<double> in(n);
    unsigned s = 7;
    for (double& v : in) {
        s = s * 1664525u + 1013904223u;
        v = static_cast<double>(s >> 8) / 16777216.0 - 0.5;
    }
    std::vector<double> b0(n, k.b0), b1(n, k.b1), b2(n, k.b2), a1(n, k.a1), a2(n, k.a2);
    BiquadSection held, signal;
    held.setUp(false);
    signal.setUp(false);
    held.setCoefficients(k);
    std::vector<double> heldOut(n), signalOut(n);
    held.run(in.data(), heldOut.data(), n);
    signal.run(in.data(), {b0.data(), b1.data(), b2.data(), a1.data(), a2.data()}, signalOut.data(), n);
    for (Index i = 0; i < n; ++i)
        ASSERT_EQ(heldOut[i], signalOut[i]) << i;
    // And the grouping is the stated one.
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (Index i = 0; i < n; ++i) {
        const double y = (k.b2 * x2 + (k.b0 * in[i] + k.b1 * x1)) - (k.a1 * y1 + k.a2 * y2);
        ASSERT_EQ(heldOut[i], y) << i;
        x2 = x1;
        x1 = in[i];
        y2 = y1;
        y1 = y;
    }
}

// A bank linked to a recording engine, initialised and prepared.
struct LinkedBank {
    patchtest::FakeEngine engine;
    std::unique_ptr<BiquadBank8> bank = std::make_unique<BiquadBank8>();
    explicit LinkedBank(Index maxBlock = 64)
    {
        bank->setEngineAndPatcher(&engine, nullptr);
        bank->initialize();
        bank->prepareToProcess(48000, maxBlock, false);
    }
    // Every line fed the same input; returns the eight outputs.
    std::vector<std::vector<double>> run(const std::vector<double>& in)
    {
        std::vector<std::vector<double>> out(8, std::vector<double>(in.size()));
        const SampleValue* ins[8];
        SampleValue* outs[8];
        for (int k = 0; k < 8; ++k) {
            ins[k] = in.data();
            outs[k] = out[k].data();
        }
        bank->process(ins, 8, outs, 8, in.size());
        return out;
    }
};

TEST(BiquadBank8, FreshBankIsSilentOnEveryLine)
{
    LinkedBank b;
    for (const auto& line : b.run({1, 2, 3, -4}))
        for (double v : line)
            EXPECT_EQ(v, 0);
}

TEST(BiquadBank8, LineRouterReachesOneLineOrNone)
{
    struct Case {
        const char* what;
        list routed;
        int line; // -1: no line changes
        double b0, b1;
    };
    const Case cases[] = {
        {"line 1", makeList({1, 2, 0, 0, 0, 0}), 0, 2, 0},
        {"line 4", makeList({4, 3, 1, 0, 0, 0}), 3, 3, 1},
        {"line 8", makeList({8, 0.5, 0, 0, 0, 0, 99}), 7, 0.5, 0},
        {"two items", makeList({5, 0.25}), 4, 0.25, 0},
        {"one item", makeList({5}), -1, 0, 0},
        {"empty", makeList({}), -1, 0, 0},
        {"line 0", makeList({0, 1, 0, 0, 0, 0}), -1, 0, 0},
        {"line 9", makeList({9, 1, 0, 0, 0, 0}), -1, 0, 0},
        {"fractional line", makeList({2.5, 1, 0, 0, 0, 0}), -1, 0, 0},
        {"not a number", makeList({std::nan(""), 1}), -1, 0, 0},
    };
    for (const Case& c : cases) {
        LinkedBank b;
        b.bank->routeLineCoefficients(c.routed);
        const auto out = b.run(impulse(3));
        for (int k = 0; k < 8; ++k) {
            const bool target = k == c.line;
            EXPECT_EQ(out[k][0], target ? c.b0 : 0) << c.what << " line " << k;
            EXPECT_EQ(out[k][1], target ? c.b1 : 0) << c.what << " line " << k;
        }
    }
}

TEST(BiquadBank8, SharedSetReachesEveryLineAndLineInputsOnlyTheirOwn)
{
    LinkedBank b;
    b.bank->setSharedCoefficients(makeList({1, 0, 0, 0, 0}));
    b.bank->setLineCoefficients(3, makeList({-1}));
    b.bank->setLineCoefficients(8, makeList({5})); // no such line
    // Nothing has been heard: line 3's second set needs no move.
    b.bank->finishMoves();
    const std::vector<double> in{0.25, -0.5, 1};
    const auto out = b.run(in);
    for (int k = 0; k < 8; ++k) {
        for (Index i = 0; i < in.size(); ++i)
            EXPECT_EQ(out[k][i], k == 3 ? -in[i] : in[i]) << k;
    }
}

TEST(BiquadBank8, ALinesFirstSetAppliesAtOnceAndALaterOneMovesAlongTheCurve)
{
    // Pure gains (b0 only) on a constant input: the output is b0 itself, so
    // each sample shows where the move stands.
    LinkedBank b;
    b.bank->setSharedCoefficients(makeList({1, 0, 0, 0, 0}));
    const std::vector<double> ones(64, 1.0);
    EXPECT_EQ(b.run(ones)[5][0], 1.0);

    b.bank->setLineCoefficients(5, makeList({0.5}));
    const Index length = SmoothMove::lengthAt(48000);
    std::vector<double> heard, other;
    while (heard.size() < length + 64) {
        const auto out = b.run(ones);
        heard.insert(heard.end(), out[5].begin(), out[5].end());
        other.insert(other.end(), out[4].begin(), out[4].end());
    }
    for (Index k = 0; k < length; ++k)
        ASSERT_NEAR(heard[k], 1 - 0.5 * patchtest::smoothMoveShare(k, length), 1e-12) << k;
    for (Index k = length - 1; k < heard.size(); ++k)
        ASSERT_EQ(heard[k], 0.5) << k;
    for (double v : other)
        ASSERT_EQ(v, 1.0);
    EXPECT_FALSE(b.bank->moving(5));
}

// Lines whose moves start together, apart, or again mid-move: every line
// follows its own move sample by sample (pure gains on a constant input, so
// each output sample is the gain the line's move gives there).
TEST(BiquadBank8, LinesMovingTogetherOrApartEachFollowTheirOwnMove)
{
    LinkedBank b;
    b.bank->setSharedCoefficients(makeList({1, 0, 0, 0, 0}));
    const std::vector<double> ones(64, 1.0);
    b.run(ones);
    struct Line {
        SmoothMove move;
        MovingSetting gain;
    };
    std::array<Line, 8> lines;
    for (Line& line : lines) {
        line.move.prepare(SmoothMove::lengthAt(48000));
        line.gain.hold(1);
    }
    auto set = [&](Index k, double gain) {
        b.bank->setLineCoefficients(k, makeList({gain}));
        lines[k].gain.retarget(gain, lines[k].move.share());
        lines[k].move.start();
    };
    std::vector<double> shares(64);
    for (int block = 0; block < 140; ++block) {
        if (block == 0)
            set(1, 0.5), set(2, 0.5), set(6, 0.5);
        if (block == 5)
            set(3, 0.25), set(4, 0.25), set(2, 0.75);
        if (block == 9)
            set(1, 2.0);
        const auto out = b.run(ones);
        for (Index k = 0; k < 8; ++k) {
            lines[k].move.advance(shares.data(), 64);
            for (Index i = 0; i < 64; ++i)
                ASSERT_EQ(out[k][i], lines[k].gain.at(shares[i])) << "line " << k << ", block " << block << ", sample " << i;
        }
    }
}

TEST(BiquadBank8, PreparationClearsStatesOnlyOnAChangeOrWhenForced)
{
    for (const patchtest::PreparationCase& c : patchtest::preparationCases(48000, 64)) {
        LinkedBank b;
        b.bank->setSharedCoefficients(makeList({1, 0, 0, -0.5, 0}));
        b.run(impulse(2));
        b.bank->prepareToProcess(c.rate, c.block, c.force);
        const auto out = b.run({0});
        for (int k = 0; k < 8; ++k) {
            EXPECT_EQ(out[k][0], c.clears ? 0 : 0.25) << c.what;
            EXPECT_EQ(b.bank->section(k).coefficients().a1, -0.5) << c.what;
        }
    }
}

// Lines run side by side against plain sections ------------------------------------------------

// One section written out here as its recurrence reads, sample by sample: the
// reference for the runs that share vector lanes.
struct PlainSection {
    BiquadCoefficients k;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    void run(const double* in, double* out, Index n)
    {
        for (Index i = 0; i < n; ++i) {
            const double x = in[i];
            const double y = (k.b2 * x2 + (k.b0 * x + k.b1 * x1)) - (k.a1 * y1 + k.a2 * y2);
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            out[i] = y;
        }
    }
};

// Random stable sets (poles inside the unit circle, some near it) and random
// inputs with a few values at the edges of the range.
struct RandomLines {
    std::mt19937 random;
    explicit RandomLines(unsigned seed) : random(seed) {}

    BiquadCoefficients set()
    {
        std::uniform_real_distribution<double> b(-2, 2), pole(-0.999, 0.999);
        const double a2 = pole(random);
        const double a1 = std::uniform_real_distribution<double>(-0.999, 0.999)(random) * (1 + a2);
        return {b(random), b(random), b(random), a1, a2};
    }
    std::vector<double> input(Index n)
    {
        std::uniform_real_distribution<double> x(-1, 1);
        std::vector<double> v(n);
        for (double& s : v)
            s = x(random);
        v[n / 3] = 1e-310;
        v[n / 2] = -3e5;
        return v;
    }
};

// The block sizes a run is cut into: single samples, odd sizes that leave a
// part of a vector over, and the patch's blocks (48 and 192 kHz).
const Index blockSizes[] = {1, 2, 3, 5, 8, 64, 233, 932, 7, 4};

template <typename Run>
void expectLinesMatchPlainSections(Index lines, unsigned seed, Run run)
{
    RandomLines r(seed);
    Index total = 0;
    for (Index n : blockSizes)
        total += n;
    std::vector<BiquadCoefficients> sets;
    std::vector<PlainSection> plain(lines);
    std::vector<std::vector<double>> in, out(lines, std::vector<double>(total)), expected(lines, std::vector<double>(total));
    for (Index k = 0; k < lines; ++k) {
        sets.push_back(r.set());
        plain[k].k = sets.back();
        in.push_back(r.input(total));
    }
    Index at = 0;
    for (Index n : blockSizes) {
        std::vector<const SampleValue*> ins;
        std::vector<SampleValue*> outs;
        for (Index k = 0; k < lines; ++k) {
            ins.push_back(in[k].data() + at);
            outs.push_back(out[k].data() + at);
            plain[k].run(in[k].data() + at, expected[k].data() + at, n);
        }
        run(sets, ins.data(), outs.data(), n);
        at += n;
    }
    for (Index k = 0; k < lines; ++k)
        ASSERT_EQ(std::memcmp(out[k].data(), expected[k].data(), total * sizeof(double)), 0) << "seed " << seed << ", line " << k;
}

TEST(LinesSideBySide, EqualPlainSectionsBitForBit)
{
    for (unsigned seed : {1u, 2u, 3u}) {
        // The bank, each line given its own set (the first applies at once).
        {
            LinkedBank b(1024);
            bool given = false;
            expectLinesMatchPlainSections(8, seed,
                [&](const std::vector<BiquadCoefficients>& sets, const SampleValue* const* in, SampleValue* const* out, Index n) {
                    for (Index k = 0; k < 8 && !given; ++k) {
                        const BiquadCoefficients& c = sets[k];
                        b.bank->routeLineCoefficients(makeList({double(k + 1), c.b0, c.b1, c.b2, c.a1, c.a2}));
                    }
                    given = true;
                    b.bank->process(in, 8, out, 8, n);
                });
        }
        // The eight lines in step on every vector width.
        for (Index width : {Index(1), Index(2), Index(4)}) {
            std::array<BiquadSection, 8> sections;
            bool given = false;
            expectLinesMatchPlainSections(8, seed,
                [&](const std::vector<BiquadCoefficients>& sets, const SampleValue* const* in, SampleValue* const* out, Index n) {
                    for (Index k = 0; k < 8 && !given; ++k) {
                        sections[k].setUp(true);
                        sections[k].setCoefficients(sets[k]);
                    }
                    given = true;
                    detail::runBiquadsInStep(width, sections.data(), 8, in, out, n);
                });
        }
        // Two sections in a pair.
        {
            BiquadSection a, b;
            expectLinesMatchPlainSections(2, seed,
                [&](const std::vector<BiquadCoefficients>& sets, const SampleValue* const* in, SampleValue* const* out, Index n) {
                    BiquadSection::runPair(a, sets[0], in[0], out[0], b, sets[1], in[1], out[1], n);
                });
        }
    }
}

// Lines whose sets change while they run: each line's move (its shares and
// the set it starts from) is a CoefficientMove as in the bank, and the plain
// side mixes each sample's set and runs the recurrence itself.
struct PlainMovingLine {
    CoefficientMove move;
    BiquadCoefficients to;
    bool given = false;
    PlainSection section;

    PlainMovingLine() { move.prepare(SmoothMove::lengthAt(48000)); }
    void set(const BiquadCoefficients& c)
    {
        if (c.b0 == to.b0 && c.b1 == to.b1 && c.b2 == to.b2 && c.a1 == to.a1 && c.a2 == to.a2)
            return;
        if (given)
            move.restart(to);
        else
            move.finish();
        given = true;
        to = c;
    }
    void run(const double* in, double* out, Index n)
    {
        std::vector<double> shares(n);
        move.advance(shares.data(), n);
        const BiquadCoefficients& from = move.from();
        for (Index i = 0; i < n; ++i) {
            const double s = shares[i];
            section.k = s < 1 ? BiquadCoefficients{from.b0 + (to.b0 - from.b0) * s, from.b1 + (to.b1 - from.b1) * s,
                            from.b2 + (to.b2 - from.b2) * s, from.a1 + (to.a1 - from.a1) * s, from.a2 + (to.a2 - from.a2) * s}
                              : to;
            section.run(in + i, out + i, 1);
        }
    }
};

TEST(LinesSideBySide, MovingLinesEqualPlainSectionsBitForBit)
{
    // New sets: every line's first at once, then all eight on the move, then
    // two lines again in the middle of their moves, then one after the
    // others have arrived. The blocks run past the moves' ends.
    struct Change {
        Index block;
        std::vector<Index> lines;
    };
    const Change changes[] = {{0, {0, 1, 2, 3, 4, 5, 6, 7}}, {3, {0, 1, 2, 3, 4, 5, 6, 7}}, {7, {1, 4}}, {35, {6}}};
    std::vector<Index> blocks;
    for (int repeat = 0; repeat < 5; ++repeat)
        blocks.insert(blocks.end(), std::begin(blockSizes), std::end(blockSizes));
    Index total = 0;
    for (Index n : blocks)
        total += n;
    for (unsigned seed : {4u, 5u}) {
        for (Index width : {Index(0), Index(1), Index(2), Index(4)}) { // 0: the bank
            RandomLines r(seed);
            std::vector<std::vector<double>> in, out(8, std::vector<double>(total)), expected(8, std::vector<double>(total));
            for (Index k = 0; k < 8; ++k)
                in.push_back(r.input(total));
            LinkedBank bank(1024);
            std::array<BiquadSection, 8> sections;
            std::array<PlainMovingLine, 8> moves, plain;
            for (BiquadSection& s : sections)
                s.setUp(true);
            std::vector<double> shareBuffers(8 * 1024);
            Index at = 0;
            for (Index b = 0; b < blocks.size(); ++b) {
                const Index n = blocks[b];
                for (const Change& c : changes) {
                    for (Index k : c.lines) {
                        if (c.block != b)
                            continue;
                        const BiquadCoefficients set = r.set();
                        bank.bank->routeLineCoefficients(makeList({double(k + 1), set.b0, set.b1, set.b2, set.a1, set.a2}));
                        moves[k].set(set);
                        sections[k].setCoefficients(set);
                        plain[k].set(set);
                    }
                }
                std::vector<const SampleValue*> ins;
                std::vector<SampleValue*> outs;
                for (Index k = 0; k < 8; ++k) {
                    ins.push_back(in[k].data() + at);
                    outs.push_back(out[k].data() + at);
                    plain[k].run(in[k].data() + at, expected[k].data() + at, n);
                }
                if (width == 0) {
                    bank.bank->process(ins.data(), 8, outs.data(), 8, n);
                } else {
                    CoefficientMove lineMoves[8];
                    const SampleValue* shares[8];
                    for (Index k = 0; k < 8; ++k) {
                        moves[k].move.advance(shareBuffers.data() + k * 1024, n);
                        shares[k] = shareBuffers.data() + k * 1024;
                        lineMoves[k] = moves[k].move;
                    }
                    detail::runBiquadsInStep(width, sections.data(), 8, ins.data(), outs.data(), n, lineMoves, shares);
                }
                at += n;
            }
            for (Index k = 0; k < 8; ++k)
                ASSERT_EQ(std::memcmp(out[k].data(), expected[k].data(), total * sizeof(double)), 0)
                    << "seed " << seed << ", width " << width << ", line " << k;
        }
    }
}

// A generator feeding a section through runDesignedSection against the
// straightforward form (the generator's signals, then the section on them):
// equal output bits and equal state across blocks of many sizes, with inputs
// that change now and then, set-ups in between and checking intervals that
// fall inside, at and across block ends, or (blocks of the interval) at
// every block's first sample; some changes of frequency move, and some asks
// for a move come with no change (a settings list that repeats the values):
// the blocks under such an ask run the set in force while it lapses, and a
// change it still covers moves.
TEST(DesignedSection, SteadyBlocksRunTheSetInForceBitForBit)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    struct Case {
        double interval;
        Index block; // 0: blocks of random lengths
    };
    for (const auto [interval, fixedBlock] :
        {Case{1.0, 0}, Case{7.0, 0}, Case{64.0, 0}, Case{512.0, 0}, Case{2.5, 0}, Case{0.25, 0}, Case{233.0, 233}}) {
        FilterCoefficientGenerator fastGenerator, plainGenerator;
        BiquadSection fastSection, plainSection;
        fastGenerator.setUp(48000, interval, true);
        plainGenerator.setUp(48000, interval, true);
        fastSection.setUp(true);
        plainSection.setUp(true);
        FilterSettings settings{1000, 2, 0.7, FilterTypes::peaking};
        std::vector<double> scratch(5 * 600), in(600), fast(600), plain(600);
        const CoefficientSignals signals{&scratch[0], &scratch[600], &scratch[1200], &scratch[1800], &scratch[2400]};
        std::int64_t steadyBlocks = 0, askedSteadyBlocks = 0;
        for (int block = 0; block < 400; ++block) {
            const Index n = fixedBlock > 0 ? fixedBlock : static_cast<Index>(unit(random) * 513);
            for (Index i = 0; i < n; ++i)
                in[i] = unit(random) * 2 - 1;
            const double event = unit(random);
            if (event < 0.1) {
                if (unit(random) < 0.3) {
                    fastGenerator.moveToNextDesign();
                    plainGenerator.moveToNextDesign();
                }
                settings.frequency = 20 + unit(random) * 20000;
            } else if (event < 0.15)
                settings.type = static_cast<FilterType>(unit(random) * 16);
            else if (event < 0.2)
                settings.gain = unit(random) * 4;
            else if (event < 0.22) {
                fastGenerator.setUp(48000, interval, true);
                plainGenerator.setUp(48000, interval, true);
            } else if (event < 0.3) {
                fastGenerator.moveToNextDesign();
                plainGenerator.moveToNextDesign();
            }
            const bool steady = !fastGenerator.moving() && fastGenerator.plan(settings, n).keepsSet;
            steadyBlocks += steady ? 1 : 0;
            askedSteadyBlocks += steady && fastGenerator.movePending() ? 1 : 0;
            runDesignedSection(fastGenerator, settings, fastSection, in.data(), fast.data(), signals, n);
            plainGenerator.run(settings, n, signals);
            plainSection.run(in.data(), signals, plain.data(), n);
            ASSERT_EQ(std::vector<double>(fast.begin(), fast.begin() + n), std::vector<double>(plain.begin(), plain.begin() + n))
                << "interval " << interval << ", block " << block;
            ASSERT_EQ(fastGenerator.countdown(), plainGenerator.countdown());
            ASSERT_EQ(fastSection.y1(), plainSection.y1());
            ASSERT_EQ(fastSection.y2(), plainSection.y2());
            ASSERT_EQ(fastSection.x1(), plainSection.x1());
        }
        // Both forms were exercised, the first also under asks.
        EXPECT_GT(steadyBlocks, 50) << interval;
        EXPECT_LT(steadyBlocks, 400) << interval;
        EXPECT_GT(askedSteadyBlocks, 10) << interval;
    }
}

// One band of a pair that a test runs in a fast form and a plain one.
struct Band {
    FilterCoefficientGenerator generator;
    BiquadSection section;
    FilterSettings settings;
};

// How often a block's random event is, for one band of the pair: a new
// frequency (with a move asked for it in `moveWithFrequency` of those), a
// new gain, or an ask for a move alone; the thresholds add up.
struct EventOdds {
    double frequency, moveWithFrequency, gain, ask;
};

// A block's random event, the same to the fast and the plain pair.
void randomBandEvent(std::mt19937& random, Band (&fast)[2], Band (&plain)[2], const EventOdds& odds)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double event = unit(random);
    const int which = unit(random) < 0.5 ? 0 : 1;
    if (event < odds.frequency) {
        const double frequency = 20 + unit(random) * 20000;
        if (unit(random) < odds.moveWithFrequency) {
            fast[which].generator.moveToNextDesign();
            plain[which].generator.moveToNextDesign();
        }
        fast[which].settings.frequency = plain[which].settings.frequency = frequency;
    } else if (event < odds.gain) {
        const double gain = unit(random) * 4;
        fast[which].settings.gain = plain[which].settings.gain = gain;
    } else if (event < odds.ask) {
        fast[which].generator.moveToNextDesign();
        plain[which].generator.moveToNextDesign();
    }
}

} // namespace

// Two bands through runDesignedSections against the straightforward form (a
// over the whole block, then b, each through its generator's signals), with
// b writing over a's input as the equaliser stage does: equal bits and state,
// whichever of the two designs in a block, while either, both or neither
// moves to a new design, and while an ask with no change lapses.
TEST(DesignedSection, PairsInStepEqualTwoBandsOneAfterTheOther)
{
    std::mt19937 random(13);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // Checking every 64 samples across blocks of random lengths, and at the
    // first sample of every block of 233.
    for (const Index fixedBlock : {Index{0}, Index{233}}) {
        SCOPED_TRACE(fixedBlock);
        Band fast[2], plain[2];
        for (Band* bands : {fast, plain}) {
            for (Band& band : {std::ref(bands[0]), std::ref(bands[1])}) {
                band.generator.setUp(48000, fixedBlock > 0 ? static_cast<double>(fixedBlock) : 64.0, true);
                band.section.setUp(true);
            }
            bands[0].settings = {800, 2, 0.7, FilterTypes::peaking};
            bands[1].settings = {3000, 0.5, 1.2, FilterTypes::highShelf};
        }
        constexpr Index most = 600;
        std::vector<double> scratch(5 * most), fastIn(2 * most), plainIn(2 * most), fastOut(most), plainOut(most);
        const CoefficientSignals signals{&scratch[0], &scratch[most], &scratch[2 * most], &scratch[3 * most], &scratch[4 * most]};
        int blocksMoving[3] = {};
        for (int block = 0; block < 500; ++block) {
            const Index n = fixedBlock > 0 ? fixedBlock : static_cast<Index>(unit(random) * 513);
            for (Index i = 0; i < 2 * most; ++i)
                fastIn[i] = plainIn[i] = unit(random) * 2 - 1;
            randomBandEvent(random, fast, plain, {0.1, 0.6, 0.15, 0.25});
            // a: in0 -> out; b: in1 -> in0 (over a's input).
            runDesignedSections({fast[0].generator, fast[0].settings, fast[0].section, &fastIn[0], fastOut.data(), signals},
                {fast[1].generator, fast[1].settings, fast[1].section, &fastIn[most], &fastIn[0], signals}, n);
            plain[0].generator.run(plain[0].settings, n, signals);
            plain[0].section.run(&plainIn[0], signals, plainOut.data(), n);
            plain[1].generator.run(plain[1].settings, n, signals);
            plain[1].section.run(&plainIn[most], signals, &plainIn[0], n);
            ASSERT_EQ(std::vector<double>(fastOut.begin(), fastOut.begin() + n),
                std::vector<double>(plainOut.begin(), plainOut.begin() + n))
                << "block " << block;
            ASSERT_EQ(std::vector<double>(fastIn.begin(), fastIn.begin() + n), std::vector<double>(plainIn.begin(), plainIn.begin() + n))
                << "block " << block;
            for (int k = 0; k < 2; ++k) {
                ASSERT_EQ(fast[k].section.y1(), plain[k].section.y1());
                ASSERT_EQ(fast[k].section.x2(), plain[k].section.x2());
                ASSERT_EQ(fast[k].generator.countdown(), plain[k].generator.countdown());
                ASSERT_EQ(fast[k].generator.moving(), plain[k].generator.moving());
            }
            const int moving = (fast[0].generator.moving() ? 1 : 0) + (fast[1].generator.moving() ? 1 : 0);
            ++blocksMoving[moving];
        }
        // Blocks after which neither, one or both bands were still moving.
        for (const int count : blocksMoving)
            EXPECT_GT(count, 10);
    }
}

// Two bands on the mid and side of a left/right pair through
// runMidSideSections (or, in the blocks it refuses, the encoder, the pair and
// the decoder one after another) against the straightforward form: the
// matrix written out over the whole block, each band through its generator's
// signals, the matrix again. Equal bits and state while either, both or
// neither band moves or designs, with the outputs apart from the inputs, over
// them, over them crosswise, and both in one buffer (which ends up holding
// the second output).
TEST(DesignedSection, MidSidePairsEqualTheMatrixAroundTwoBands)
{
    constexpr double scale = 0.707;
    auto matrix = [](const double* first, const double* second, double* sum, double* difference, Index n) {
        for (Index i = 0; i < n; ++i) {
            const double s = first[i] + second[i];
            const double d = first[i] - second[i];
            sum[i] = s * scale;
            difference[i] = d * scale;
        }
    };
    std::mt19937 random(31);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    enum class Outputs { apart, overInputs, crosswise, shared };
    for (const Outputs outputs : {Outputs::apart, Outputs::overInputs, Outputs::crosswise, Outputs::shared}) {
        SCOPED_TRACE(static_cast<int>(outputs));
        // The stage's checking interval: every block's first sample.
        constexpr Index block = 233;
        Band fast[2], plain[2];
        for (Band* bands : {fast, plain}) {
            for (Band& band : {std::ref(bands[0]), std::ref(bands[1])}) {
                band.generator.setUp(48000, static_cast<double>(block), true);
                band.section.setUp(true);
            }
            bands[0].settings = {800, 2, 0.7, FilterTypes::peaking};
            bands[1].settings = {3000, 0.5, 1.2, FilterTypes::highShelf};
        }
        std::vector<double> scratch(5 * block), left(block), right(block), spare(2 * block);
        std::vector<double> mid(block), side(block), expected1(block), expected2(block);
        const CoefficientSignals signals{&scratch[0], &scratch[block], &scratch[2 * block], &scratch[3 * block], &scratch[4 * block]};
        int fused[3] = {};
        int refused = 0;
        for (int round = 0; round < 400; ++round) {
            for (Index i = 0; i < block; ++i) {
                left[i] = unit(random) * 2 - 1;
                right[i] = unit(random) * 2 - 1;
            }
            randomBandEvent(random, fast, plain, {0.1, 0.7, 0.13, 0.2});

            // The straightforward form.
            matrix(left.data(), right.data(), mid.data(), side.data(), block);
            plain[0].generator.run(plain[0].settings, block, signals);
            plain[0].section.run(mid.data(), signals, mid.data(), block);
            plain[1].generator.run(plain[1].settings, block, signals);
            plain[1].section.run(side.data(), signals, side.data(), block);
            matrix(mid.data(), side.data(), expected1.data(), expected2.data(), block);

            // The pair, on the stage's buffers.
            std::vector<double> l = left, r = right;
            const double* in1 = l.data();
            const double* in2 = r.data();
            double* out1 = spare.data();
            double* out2 = spare.data() + block;
            switch (outputs) {
            case Outputs::apart:
                break;
            case Outputs::overInputs:
                out1 = l.data();
                out2 = r.data();
                break;
            case Outputs::crosswise:
                out1 = r.data();
                out2 = l.data();
                break;
            case Outputs::shared:
                out1 = out2;
                break;
            }
            const int moving = (fast[0].generator.moving() ? 1 : 0) + (fast[1].generator.moving() ? 1 : 0);
            if (runMidSideSections({fast[0].generator, fast[0].settings, fast[0].section, in1, out1, signals},
                    {fast[1].generator, fast[1].settings, fast[1].section, in2, out2, signals}, scale, block)) {
                ++fused[moving];
            } else {
                ++refused;
                std::vector<double> m(block), d(block);
                matrix(in1, in2, m.data(), d.data(), block);
                runDesignedSections({fast[0].generator, fast[0].settings, fast[0].section, m.data(), m.data(), signals},
                    {fast[1].generator, fast[1].settings, fast[1].section, d.data(), d.data(), signals}, block);
                matrix(m.data(), d.data(), out1, out2, block);
            }
            if (outputs != Outputs::shared) {
                ASSERT_EQ(std::vector<double>(out1, out1 + block), expected1) << "round " << round;
            }
            ASSERT_EQ(std::vector<double>(out2, out2 + block), expected2) << "round " << round;
            for (int k = 0; k < 2; ++k) {
                ASSERT_EQ(fast[k].section.y1(), plain[k].section.y1());
                ASSERT_EQ(fast[k].section.y2(), plain[k].section.y2());
                ASSERT_EQ(fast[k].section.x1(), plain[k].section.x1());
                ASSERT_EQ(fast[k].section.x2(), plain[k].section.x2());
                ASSERT_EQ(fast[k].generator.countdown(), plain[k].generator.countdown());
                ASSERT_EQ(fast[k].generator.moving(), plain[k].generator.moving());
            }
        }
        // The pair ran with neither, one and both bands on the move, and was
        // refused where a band designs.
        for (const int count : fused)
            EXPECT_GT(count, 10);
        EXPECT_GT(refused, 10);
    }
}

// A generator with a gain signal feeding a section through runSection against
// the straightforward form (the generator's signals, then the section on
// them), in place and not, over checking intervals that fall inside, at and
// across block ends. The gain holds for a while, then moves every sample, and
// is not a number wherever forEachCheckingPoint says the generator will not
// read it: a read there would show in the output.
TEST(DesignedSection, ASignalGainRunsTheSetInForceBitForBit)
{
    std::mt19937 random(29);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double notANumber = std::numeric_limits<double>::quiet_NaN();
    for (const double interval : {1.0, 7.0, 64.0, 233.0, 512.0, 2.5, 0.25}) {
        FilterCoefficientGenerator fastGenerator, plainGenerator;
        BiquadSection fastSection, plainSection;
        fastGenerator.setUp(48000, interval, true);
        plainGenerator.setUp(48000, interval, true);
        fastSection.setUp(true);
        plainSection.setUp(true);
        FilterSettings settings{1000, 99, 0.7, FilterTypes::peaking}; // the number gain is not used
        constexpr Index most = 600;
        std::vector<double> scratch(5 * most), gain(most), sparseGain(most), in(most), fast(most), plain(most);
        const CoefficientSignals signals{&scratch[0], &scratch[most], &scratch[2 * most], &scratch[3 * most], &scratch[4 * most]};
        double level = 1;
        for (int block = 0; block < 300; ++block) {
            const Index n = static_cast<Index>(unit(random) * 513);
            const bool moving = unit(random) < 0.5;
            for (Index i = 0; i < n; ++i) {
                in[i] = unit(random) * 2 - 1;
                if (moving)
                    level = 0.25 + unit(random) * 3;
                gain[i] = level;
                sparseGain[i] = notANumber;
            }
            if (unit(random) < 0.1)
                settings.frequency = 20 + unit(random) * 20000;
            Index checks = 0;
            fastGenerator.forEachCheckingPoint(n, [&](Index i) {
                sparseGain[i] = gain[i];
                ++checks;
            });
            const bool inPlace = block % 3 == 0;
            if (inPlace)
                fast = in;
            fastGenerator.runSection(settings, sparseGain.data(), fastSection, inPlace ? fast.data() : in.data(), fast.data(), n);
            plainGenerator.run(settings, gain.data(), n, signals);
            plainSection.run(in.data(), signals, plain.data(), n);
            ASSERT_EQ(std::vector<double>(fast.begin(), fast.begin() + n), std::vector<double>(plain.begin(), plain.begin() + n))
                << "interval " << interval << ", block " << block << ", checks " << checks;
            ASSERT_EQ(fastGenerator.countdown(), plainGenerator.countdown());
            ASSERT_EQ(fastGenerator.coefficientsInForce().b0, plainGenerator.coefficientsInForce().b0);
            ASSERT_EQ(fastGenerator.coefficientsInForce().a2, plainGenerator.coefficientsInForce().a2);
            ASSERT_EQ(fastSection.y1(), plainSection.y1());
            ASSERT_EQ(fastSection.y2(), plainSection.y2());
            ASSERT_EQ(fastSection.x1(), plainSection.x1());
            ASSERT_EQ(fastSection.x2(), plainSection.x2());
        }
    }
}
