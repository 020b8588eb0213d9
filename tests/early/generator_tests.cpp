// The tap spread generators, seen through the blocks they fill.
#include "EarlyTesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using namespace earlytest;

// Names the three blocks that share the list-of-three settings form, so one table can mix cases
// for all of them. Both the lookup of the block and the conversion to its unit switch on this
// value.
enum class Block { delays, cutoffs, gains };

// Returns a reference into the rig's own stage, so lists sent to it change that stage. The
// reference must not outlive the rig.
TapSpreadBlock& blockOf(EarlyTapStage& e, Block b)
{
    switch (b) {
    case Block::delays:
        return e.delays();
    case Block::cutoffs:
        return e.filters();
    case Block::gains:
        // The gains case leaves the switch and reaches the return below it, so every path through
        // the function ends in a return.
        break;
    }
    return e.gains();
}

// An independent reading of a spread: low + (high - low) (k / 7)^e, converted.
double expectedTap(Block b, double low, double high, double e, int k, double rate)
{
    // Eight taps make seven steps: tap 0 gives exactly 0 and tap 7 exactly 1, so both ends of the
    // range are reached.
    const double n = k / 7.0;
    // n = 0 takes the negative branch of the curve: -(0^e).
    const double curved = e == 1 ? n : n > 0 ? std::pow(n, e) : -std::pow(-n, e);
    // With exponent 0 the first tap lands outside the range: for [1000, 3000, 0], n = 0 gives
    // -(0^0) = -1, hence 1000 - 2000 = -1000, while every later tap has n^0 = 1 and gives 3000.
    // Equal ends cancel the curve whatever the exponent.
    const double v = low + (high - low) * curved;
    switch (b) {
    case Block::delays:
        // Milliseconds become samples: 30 ms at 44100 Hz is 30 / 1000 * 44100 = 1323.
        return v / 1000 * rate;
    case Block::cutoffs:
        return v;
    case Block::gains:
        break;
    }
    // Decibels become a linear gain: 0 dB gives 1 and -12 dB about 0.251.
    return std::pow(10.0, v / 20);
}

// Each tap is checked twice: against the formula above, and where a figure is written in the
// table, against that figure too. The second check does not depend on the formula, so an error
// shared by the formula and the generator would still show.
TEST(TapSpreadGenerator, SpreadsEachSettingsListOverTheEightTaps)
{
    struct Case {
        const char* what;
        Block block;
        double rate;
        double low, high, exponent;
        // Figures stated to a few places, tap by tap (NaN: not stated).
        std::vector<double> stated;
        double statedTolerance;
    };
    // Placeholder for a tap without a figure. It must be found with isnan, because NaN compares
    // unequal even to itself.
    const double _ = std::nan("");
    const Case cases[] = {
        {"times [5, 30, 1.5] at 44.1 kHz", Block::delays, 44100, 5, 30, 1.5, {220.5, 280.029, 388.875, _, _, _, _, 1323}, 1e-3},
        {"times [3, 35, 1.3] at 48 kHz", Block::delays, 48000, 3, 35, 1.3, {144, 266.395, _, _, _, _, _, 1680}, 1e-3},
        {"times [5, 30, 1.5] at 48 kHz", Block::delays, 48000, 5, 30, 1.5, {240, _, _, _, _, _, _, 1440}, 1e-9},
        {"cutoffs [5000, 1500, 1]", Block::cutoffs, 48000, 5000, 1500, 1, {5000, 4500, 4000, 3500, 3000, 2500, 2000, 1500}, 1e-9},
        {"cutoffs [5500, 1700, 1]", Block::cutoffs, 48000, 5500, 1700, 1, {5500, _, _, _, _, _, _, 1700}, 1e-9},
        {"gains [-3, -12, 1]", Block::gains, 48000, -3, -12, 1,
            {std::pow(10.0, -3.0 / 20), std::pow(10.0, -4.285714285714286 / 20), std::pow(10.0, -5.571428571428571 / 20),
                std::pow(10.0, -6.857142857142857 / 20), std::pow(10.0, -8.142857142857142 / 20), std::pow(10.0, -9.428571428571427 / 20),
                std::pow(10.0, -10.714285714285714 / 20), std::pow(10.0, -12.0 / 20)},
            1e-12},
        {"gains [-7.7, 0, 3]", Block::gains, 48000, -7.7, 0, 3, {0.4121, 0.41316, 0.42071, 0.44188, 0.48622, 0.56925, 0.72019, 1}, 1e-4},
        {"gains [0, -12, 2]", Block::gains, 48000, 0, -12, 2, {1, _, _, _, _, _, _, _}, 0},
        {"equal ends, any exponent", Block::gains, 48000, -6, -6, 7.5, std::vector<double>(8, std::pow(10.0, -6.0 / 20)), 1e-12},
        {"exponent 0", Block::cutoffs, 48000, 1000, 3000, 0, {-1000, 3000, 3000, 3000, 3000, 3000, 3000, 3000}, 0},
    };
    for (const Case& c : cases) {
        // A new rig for each case carries the case's sample rate and keeps fields of the previous
        // list from leaking in.
        Rig<> rig(c.rate);
        TapSpreadBlock& block = blockOf(rig.early(), c.block);
        rig.send(block, makeList({c.low, c.high, c.exponent}));
        const std::vector<double> taps = tapValues(block);
        for (int k = 0; k < 8; ++k) {
            // The tolerance is relative above 1 and absolute below it: about 1.3e-9 for a delay of
            // 1323 samples, 1e-12 for a gain of 0.5.
            EXPECT_NEAR(taps[k], expectedTap(c.block, c.low, c.high, c.exponent, k, c.rate), 1e-12 * std::max(1.0, std::fabs(taps[k])))
                << c.what << " tap " << k;
            if (!std::isnan(c.stated[k])) {
                EXPECT_NEAR(taps[k], c.stated[k], c.statedTolerance) << c.what << " tap " << k;
            }
        }
    }
}

// The fields persist between lists, so what a short list does depends on the one before it. Here
// {500} after [2000, 6000, 2] runs as [500, 6000, 2], and tap 1 becomes 500 + 5500 / 49, about
// 612.2.
TEST(TapSpreadGenerator, ShortListsReplaceOnlyTheirLeadingFields)
{
    struct Case {
        const char* what;
        std::initializer_list<double> list;
        double low, high, exponent; // the fields after the list
    };
    // Each list follows [2000, 6000, 2].
    const Case cases[] = {
        {"two items keep the exponent", {1000, 3000}, 1000, 3000, 2},
        {"one item keeps high and the exponent", {500}, 500, 6000, 2},
        {"empty runs with the fields as they are", {}, 2000, 6000, 2},
        {"a fourth item is ignored", {1, 2, 3, 4}, 1, 2, 3},
    };
    for (const Case& c : cases) {
        Rig<> rig;
        EarlyTapFilters& filters = rig.early().filters();
        rig.send(filters, makeList({2000, 6000, 2}));
        rig.send(filters, makeList(c.list));
        const RangeScale& scale = filters.generator().scale();
        EXPECT_EQ(scale.outputLow(), c.low) << c.what;
        EXPECT_EQ(scale.outputHigh(), c.high) << c.what;
        EXPECT_EQ(scale.exponent(), c.exponent) << c.what;
        // A second rig gets all three fields in one list. Exact equality of the taps shows that
        // the merged fields were also used for the run, not just stored.
        Rig<> direct;
        direct.send(direct.early().filters(), makeList({c.low, c.high, c.exponent}));
        EXPECT_EQ(tapValues(filters), tapValues(direct.early().filters())) << c.what;
    }
}

// Follows the blocks from construction through their start events, then checks which later start
// messages leave the taps alone.
TEST(TapSpreadGenerator, StartEventsRunWithTheDefaults)
{
    Rig<> rig;
    EarlyTapStage& e = rig.early();
    // Before the start events: the blocks' own initial values.
    EXPECT_EQ(tapValues(e.delays()), std::vector<double>(8, 0.0));
    EXPECT_EQ(tapValues(e.filters()), std::vector<double>(8, 10000.0));
    EXPECT_EQ(tapValues(e.gains()), std::vector<double>(8, 1.0));

    rig.fireStartClocks();
    const std::vector<double> delays = tapValues(e.delays());
    // 25 ms at 48 samples per millisecond is 1200 samples, and 40 ms is 1920.
    EXPECT_NEAR(delays[0], 1200, 1e-9);
    EXPECT_NEAR(delays[7], 1920, 1e-9);
    for (int k = 0; k < 8; ++k)
        EXPECT_NEAR(delays[k], expectedTap(Block::delays, 25, 40, 1.41, k, 48000), 1e-9) << k;
    EXPECT_EQ(tapValues(e.filters()), std::vector<double>(8, 10000.0));
    // 10^0.05 is a level of 1 dB, about 1.122, the same on all eight taps.
    for (double g : tapValues(e.gains()))
        EXPECT_EQ(g, std::pow(10.0, 0.05));

    // "startupbang" runs a generator only when addressed to its run loadbang.
    rig.send(e.gains(), makeList({-6, -6, 1}));
    const std::vector<double> before = tapValues(e.gains());
    e.processBangMessage(Tags::startupbang, tagOf("early/gains/p_obj-19/loadbang_obj-2"), 0);
    e.processBangMessage(Tags::startupbang, tagOf("early/filters/p_obj-19/loadbang_obj-1"), 0);
    EXPECT_EQ(tapValues(e.gains()), before);
    rig.send(e.delays(), makeList({5, 30, 1.5}));
    rig.early().delays().generator().processBangMessage(Tags::startupbang, tagOf("early/delay/p_obj-27/loadbang_obj-16"), 0);
    EXPECT_NEAR(e.delays().tapValue(7), 1440, 1e-9); // loading the rate does not run it

    // The tag made from a path must come back as that same full path, found from the stage down
    // through a block to its generator.
    EXPECT_EQ(std::string(e.resolveTag(tagOf("early/delay/p_obj-27/loadbang_obj-16"))), "early/delay/p_obj-27/loadbang_obj-16");
    EXPECT_EQ(std::string(e.resolveTag(tagOf("early/gains/p_obj-19/loadbang_obj-1"))), "early/gains/p_obj-19/loadbang_obj-1");
}

// The spread is kept in milliseconds and the taps in samples, so a rate change must recompute the
// taps without a new list: 5 ms goes from 240 to 480 samples and 30 ms from 1440 to 2880.
TEST(TapSpreadGenerator, ARateChangeKeepsTheTapTimesInMilliseconds)
{
    Rig<> rig(48000);
    EarlyTapDelays& delays = rig.early().delays();
    rig.send(delays, makeList({5, 30, 1.5}));
    EXPECT_NEAR(delays.tapValue(7), 1440, 1e-9);

    rig.top.prepareToProcess(96000, 512, false);
    EXPECT_NEAR(delays.tapValue(0), 480, 1e-9);
    EXPECT_NEAR(delays.tapValue(7), 2880, 1e-9);
    EXPECT_EQ(delays.generator().rateFactor(), 96000);

    // A new block size alone, or a forced preparation at the same rate, leaves
    // the delays as they are.
    rig.send(delays, makeList({}));
    // The empty list sent just before reruns the generator with its kept fields, so this snapshot
    // can be compared exactly after the two preparations.
    const std::vector<double> at96k = tapValues(delays);
    rig.top.prepareToProcess(96000, 256, false);
    rig.top.prepareToProcess(96000, 256, true);
    EXPECT_EQ(tapValues(delays), at96k);
}

// A refusal is all or nothing: neither the taps nor the fields may move, even when only one item
// is bad. In {1000, inf} the low end is finite, yet it must not be taken either.
TEST(TapSpreadGenerator, RefusesListsThatWouldNotGiveFiniteValues)
{
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        Block block;
        std::initializer_list<double> list;
    };
    // The last two lists hold finite numbers and overflow only in conversion: 1e308 / 1000 * 48000
    // exceeds the largest double, and so does 10^(1e6 / 20). Checking the items alone would not
    // catch them.
    const Case cases[] = {
        {"not a number low", Block::delays, {nan, 30, 1.5}},
        {"infinite high", Block::cutoffs, {1000, inf}},
        {"not a number exponent", Block::gains, {-3, -12, nan}},
        {"times beyond any buffer", Block::delays, {1e308, 1e308, 1}},
        {"levels beyond any gain", Block::gains, {1e6}},
    };
    for (const Case& c : cases) {
        Rig<> rig;
        TapSpreadBlock& block = blockOf(rig.early(), c.block);
        rig.send(block, makeList({10, 20, 1}));
        const std::vector<double> good = tapValues(block);
        // A copy, not a reference: a reference would follow the generator's scale and the
        // comparison below would pass whatever the list did.
        const RangeScale scale = block.generator().scale();
        rig.send(block, makeList(c.list));
        EXPECT_EQ(tapValues(block), good) << c.what;
        EXPECT_EQ(block.generator().scale().outputLow(), scale.outputLow()) << c.what;
        EXPECT_EQ(block.generator().scale().exponent(), scale.exponent()) << c.what;
    }
}

// The engine clock stands at 1000 ms and the list is stamped 1002.5 ms. The generator turns the
// 2.5 ms between them into 2.5 * 48 = 120 samples, and the block and the stage report the same
// stamped time.
TEST(TapSpreadGenerator, TheSendersTimeIsHandedDownToTheGeneratorAndBack)
{
    Rig<> rig;
    rig.engine.now = 1000;
    rig.send(rig.early().gains(), makeList({-1, -2, 1}), 1002.5);
    EXPECT_EQ(rig.early().currentTime(), 1002.5);
    EXPECT_EQ(rig.early().gains().currentTime(), 1002.5);
    EXPECT_EQ(rig.early().gains().generator().currentTime(), 1002.5);
    EXPECT_EQ(rig.early().gains().generator().sampleOffset(), 120);
}

} // namespace
