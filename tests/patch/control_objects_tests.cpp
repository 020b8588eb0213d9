// The control list objects, case by case, with their outputs recorded in the
// order they are sent.
#include "PatchTesting.h"

#include "patch/frame/SubpatcherFrame.h"
#include "patch/objects/ControlObjects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace DSPR;
using namespace DSPR::objects;
using namespace patchtest;

namespace {

using Sent = std::vector<std::vector<number>>;

// The list is copied item by item, so later changes to the object's own list cannot alter what was
// recorded. The vector is captured by reference and has to stay alive while the outlet can still
// send.
ListOutlet& record(ListOutlet& out, Sent& sent)
{
    return out.connect([&sent](const list& l) { sent.push_back(items(l)); });
}

// %g drops trailing zeros and keeps up to six significant digits, so 3 reads "3" and 2.5 reads
// "2.5" in the expected strings.
std::string str(number v)
{
    char b[32];
    std::snprintf(b, sizeof b, "%g", v);
    return b;
}

} // namespace

// The constructor arguments are the starting items, one for each inlet. Setting an inlet sends the
// full list even when its value is unchanged, so the repeated 5 gives two equal lists.
TEST(ControlObjects, PakSendsAllItemsFromEveryInlet)
{
    Pak pak{-12, 0, -3, -6};
    Sent sent;
    record(pak.out, sent);
    pak.set(1, 5);
    pak.set(1, 5);
    pak.set(3, 1);
    pak.set(4, 9); // no such inlet
    EXPECT_EQ(sent, (Sent{{-12, 5, -3, -6}, {-12, 5, -3, -6}, {-12, 5, -3, 1}}));
}

TEST(ControlObjects, PackSendsOnlyFromItsFirstInlet)
{
    Pack pack{0, 0, -3, -6};
    Sent sent;
    record(pack.out, sent);
    // A cold inlet just stores: the -4 is first seen in the list sent by inlet 0, next to the
    // starting values 0 and -6 that were never replaced.
    pack.set(2, -4);
    EXPECT_TRUE(sent.empty());
    pack.set(0, 1);
    EXPECT_EQ(sent, (Sent{{1, 0, -4, -6}}));
}

// Item k goes to outlet k, from the highest used outlet down. Three items leave outlets 3 and 4
// silent, and of seven items the last two have no outlet and are dropped.
TEST(ControlObjects, UnjoinSendsTheLastItemFirstAndIgnoresExtraItems)
{
    Unjoin unjoin(5);
    std::vector<std::string> order;
    for (Index k = 0; k < 5; ++k)
        unjoin.out(k).connect([&order, k](number v) { order.push_back(std::to_string(k) + ":" + str(v)); });

    const struct {
        std::vector<number> in;
        std::vector<std::string> out;
    } cases[] = {
        {{1, 2, 3}, {"2:3", "1:2", "0:1"}},
        {{1, 2, 3, 4, 5, 6, 7}, {"4:5", "3:4", "2:3", "1:2", "0:1"}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        order.clear();
        list l;
        for (number v : c.in)
            l.push(v);
        unjoin.input(l);
        EXPECT_EQ(order, c.out);
    }
}

// Each inlet keeps its list until it is replaced, and a plain number counts as a list of one. The
// 7 set once on inlet 2 therefore ends both results, while {5, 6} replaces the earlier 5.
TEST(ControlObjects, JoinSendsTheConcatenationFromItsFirstInlet)
{
    Join join(3);
    Sent sent;
    record(join.out, sent);
    join.set(2, list{7});
    join.set(1, 5);
    EXPECT_TRUE(sent.empty());
    join.set(0, list{1});
    join.set(1, list{5, 6});
    join.set(0, 2);
    EXPECT_EQ(sent, (Sent{{1, 5, 7}, {2, 5, 6, 7}}));

    // All inlets empty: nothing goes out.
    Join empty(2);
    Sent none;
    record(empty.out, none);
    empty.set(1, list{});
    empty.set(0, list{});
    EXPECT_TRUE(none.empty());
}

// The stored list and the list that is sent are separate: an empty input empties stored(), yet
// that input and the bang after it both send {1, 2} again.
TEST(ControlObjects, ListRegKeepsSendingItsLastNonEmptyList)
{
    ListReg reg;
    Sent sent;
    record(reg.out, sent);
    reg.bang(); // before any list: the empty list
    reg.in1(list{1, 2});
    reg.bang();
    reg.in1(list{});
    EXPECT_TRUE(reg.stored().empty());
    reg.bang();
    EXPECT_EQ(sent, (Sent{{}, {1, 2}, {1, 2}, {1, 2}, {1, 2}}));
}

TEST(ControlObjects, ListGroupSendsEveryCompleteGroup)
{
    ListGroup group(8);
    Sent sent;
    record(group.out, sent);
    for (int i = 1; i <= 7; ++i)
        group.input(i);
    EXPECT_TRUE(sent.empty());
    group.input(8);
    EXPECT_EQ(sent, (Sent{{1, 2, 3, 4, 5, 6, 7, 8}}));
    EXPECT_TRUE(group.collected().empty());
    // Sixteen more numbers complete two groups, 9 to 16 and 17 to 24, which makes three in all.
    for (int i = 9; i <= 24; ++i)
        group.input(i);
    EXPECT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2], (std::vector<number>{17, 18, 19, 20, 21, 22, 23, 24}));

    // A size that is not a whole number is truncated; one below 1 never
    // groups (it would send empty lists forever).
    ListGroup twoAndAHalf(2.5);
    Sent pairs;
    record(twoAndAHalf.out, pairs);
    for (int i = 1; i <= 4; ++i)
        twoAndAHalf.input(i);
    EXPECT_EQ(pairs, (Sent{{1, 2}, {3, 4}}));
    // 0.5 belongs here because it is cut to 0 before it is used.
    for (number size : {0.5, 0.0, -3.0, std::nan("")}) {
        ListGroup bad(size);
        Sent never;
        record(bad.out, never);
        bad.input(1);
        EXPECT_TRUE(never.empty()) << size;
    }
}

// Uzi sends 1 to 8, and Trigger passes each on from its right outlet before its left. Both entries
// for 1 come before any for 2, so the eight counts give 16 entries ending with "left 8".
TEST(ControlObjects, UziCountsEachDownstreamFinishingFirst)
{
    Uzi uzi(8, 1);
    Trigger trigger(2);
    std::vector<std::string> order;
    uzi.out.connect([&trigger](number i) { trigger.input(i); });
    trigger.out(0).connect([&order](number v) { order.push_back("left " + str(v)); });
    trigger.out(1).connect([&order](number v) { order.push_back("right " + str(v)); });
    uzi.bang();
    ASSERT_EQ(order.size(), 16u);
    EXPECT_EQ(order[0], "right 1");
    EXPECT_EQ(order[1], "left 1");
    EXPECT_EQ(order[15], "left 8");

    // The offset is per instance; a count of 0 or less, or one that is not
    // finite, sends nothing.
    const struct {
        number count, offset;
        std::vector<number> out;
    } cases[] = {
        {8, 0, {0, 1, 2, 3, 4, 5, 6, 7}},
        {2.5, 1, {1, 2, 3}},
        {0, 1, {}},
        {-2, 1, {}},
        {INFINITY, 0, {}},
        {NAN, 0, {}},
    };
    for (const auto& c : cases) {
        Uzi u(c.count, c.offset);
        std::vector<number> out;
        u.out.connect([&out](number v) { out.push_back(v); });
        u.bang();
        EXPECT_EQ(out, c.out) << c.count << " " << c.offset;
    }
}

// The reversed operations put the argument on the left: subtract gives 2 - 3 = -1, while
// reverseSubtract gives 8 - 3 = 5. Division by 0 and the root of a negative number give 0, so no
// infinity or NaN is passed on. For dB to gain, -20 gives 10^(-20 / 20) = 0.1.
TEST(ControlObjects, ArithmeticObjectsComputeFromTheHotInlet)
{
    const struct {
        const char* name;
        Arith::Op op;
        number argument, in1, result;
    } cases[] = {
        {"add", ops::add, 0.5, 2, 2.5},
        {"subtract", ops::subtract, 3, 2, -1},
        {"8 - x", ops::reverseSubtract, 8, 3, 5},
        {"multiply", ops::multiply, 0.125, 5, 0.625},
        {"divide", ops::divide, 4, 2, 0.5},
        {"divide by 0", ops::divide, 0, 2, 0},
        {"1000 / x", ops::reverseDivide, 1000, 48000, 1000.0 / 48000},
        {"1000 / 0", ops::reverseDivide, 1000, 0, 0},
        {"tangent", ops::tangent, 0, 0.25, std::tan(0.25)},
        {"square root", ops::squareRoot, 0, 16, 4},
        {"square root of 0", ops::squareRoot, 0, 0, 0},
        {"square root of -1", ops::squareRoot, 0, -1, 0},
        {"dB to gain", ops::dbToGain, 0, -20, std::pow(10.0, -1.0)},
    };
    for (const auto& c : cases) {
        Arith a(c.op, c.argument);
        std::vector<number> out;
        a.out.connect([&out](number v) { out.push_back(v); });
        a.in1(c.in1);
        EXPECT_EQ(out, std::vector<number>{c.result}) << c.name;
        EXPECT_EQ(a.result(), c.result) << c.name;
    }

    // in2 is cold: it stores the argument for the next in1.
    Arith add(ops::add, 1);
    std::vector<number> out;
    add.out.connect([&out](number v) { out.push_back(v); });
    // The 10 replaces the constructor's 1 without sending, so the next in1 gives 1 + 10 = 11.
    add.in2(10);
    EXPECT_TRUE(out.empty());
    add.in1(1);
    EXPECT_EQ(out, std::vector<number>{11});
}

// Both bounds of Split count as inside. A NaN compares false with everything, so it goes to the
// outside outlet, and Clip turns it into its lower bound.
TEST(ControlObjects, SplitAndClip)
{
    Split split(0, 2.5);
    std::vector<std::string> routes;
    split.inside.connect([&routes](number v) { routes.push_back("in " + str(v)); });
    split.outside.connect([&routes](number v) { routes.push_back("out " + str(v)); });
    // NAN is a float; the cast gives the braced list a single element type, which the loop needs
    // to deduce it.
    for (number v : {2.5, 2.6, 0.0, -0.1, double(NAN)})
        split.input(v);
    EXPECT_EQ(routes, (std::vector<std::string>{"in 2.5", "out 2.6", "in 0", "out -0.1", "out nan"}));

    Clip clip(0.0625, 5.5);
    std::vector<number> out;
    clip.out.connect([&out](number v) { out.push_back(v); });
    for (number v : {10.0, 0.0, 1.0, double(NAN)})
        clip.input(v);
    EXPECT_EQ(out, (std::vector<number>{5.5, 0.0625, 1, 0.0625}));
}

// What counts is a change against the last reported rate, not the flags: the same {true, false} is
// silent at 48000 and reports at 44100. A bang reports again in any case, which gives the second
// 44100.
TEST(ControlObjects, SampleRateReportsOnFirstSetUpAndRateChanges)
{
    TestHost host(nullptr, 48000);
    SampleRateReporter rate(host);
    std::vector<number> reports;
    rate.out.connect([&reports](number v) { reports.push_back(v); });

    rate.setUp({true, false}); // first preparation
    host.setBlock(256);
    rate.setUp({true, false}); // another block size, same rate
    rate.setUp({false, true}); // forced, same rate
    host.setRate(44100);
    rate.setUp({true, false});
    rate.bang();
    EXPECT_EQ(reports, (std::vector<number>{48000, 44100, 44100}));
    EXPECT_EQ(rate.lastReported(), 44100.0);
}

namespace {

// A frame that starts a message delay on a bang "go" and logs the delayed
// bangs with their engine times.
class DelayHolder : public SubpatcherFrame {
public:
    // The object id 0 has to match the one the test passes with "go". Logging currentTime() when
    // the delay fires records the time of the delayed bang, not of the one that started it.
    DelayHolder() : SubpatcherFrame(FrameShape::ports(0, 2)), delay_(*this, clockId(0x12345678), 100)
    {
        onBang(tagOf("go"), 0, [this] { delay_.bang(); });
        delay_.out.connect([this] { fired.push_back(currentTime()); });
    }
    std::vector<MillisecondTime> fired;

private:
    MessageDelay delay_;
};

} // namespace

// The second bang arrives at 10 ms while the first is still waiting for 100. It must neither
// cancel nor move that one, so the results are 0 + 100 and 10 + 100.
TEST(ControlObjects, MessageDelayBangsOnceForEveryBang)
{
    Engine engine;
    auto* holder = install(engine, new DelayHolder, 48000, 48);
    for (double t : {0.0, 10.0})
        scheduleBang(engine, tagOf("go"), 0, t);
    std::vector<double> l(48), r(48);
    double* outs[] = {l.data(), r.data()};
    // A block of 48 samples at 48000 Hz is 1 ms. Running on well past 110 ms would also reveal a
    // bang sent twice.
    for (int block = 0; block < 250; ++block) // 250 ms
        engine.process(nullptr, 0, outs, 2, 48);
    EXPECT_EQ(holder->fired, (std::vector<MillisecondTime>{100, 110}));
}
