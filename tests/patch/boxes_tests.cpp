// Message tags, the number box, the message box and the load-time objects.
#include "PatchTesting.h"

#include "patch/frame/SubpatcherFrame.h"
#include "patch/objects/LoadTimeObjects.h"
#include "patch/objects/MessageBox.h"
#include "patch/objects/NumberBox.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace DSPR;
using namespace patchtest;

// The expected tags are fixed numbers, so a change to the hash breaks this table even where the
// code would still agree with itself. Each step multiplies the running value by 65599 and adds the
// next character, modulo 2^32, so button_obj-117 and button_obj-167 differ by 5 * 65599 = 0x5013b:
// 0x99bbe034 + 0x5013b = 0x99c0e16f.
TEST(Tags, AreTheSdbmHashOfTheirNames)
{
    const struct {
        const char* name;
        MessageTag tag;
    } cases[] = {
        {"setup", 0x17f32c7d},
        {"message_obj-106", 0x1c1eef49},
        {"valin", 0x25a08786},
        {"format", 0x374297d7},
        {"listout", 0x41b39b70},
        {"xFadePreset_FadeTime", 0x42230eb5},
        {"listin", 0x56c3e483},
        {"bangin", 0x6a9c42bd},
        {"toggle_obj-107", 0x7b77d457},
        {"bangout", 0x822ccbb6},
        {"button_obj-117", 0x99bbe034},
        {"button_obj-167", 0x99c0e16f},
        {"xFadePreset_SilenceTime", 0x9f3c0ea2},
        {"number_obj-164", 0xc44673a3},
        {"valout", 0xcd02b92d},
        {"toggle_obj-77", 0xd4b72561},
        {"loadmess_obj-118", 0xe04d21a1},
        {"loadmess_obj-119", 0xe04d21a2},
        {"startupbang", 0xf18a7415},
        {"DUMMY/number_obj-13", 0x4b084627},
        {"DUMMY/number_obj-27", 0x4b09466a},
        {"s[10]/message_obj-38", 0x220f0dac},
        {"s[10]/message_obj-5", 0x3812558e},
        {"s[10]/message_obj-6", 0x3812558f},
        {"c[1]/message_obj-38", 0xe23e863e},
        {"c[2]/message_obj-5", 0xec460c3b},
        {"c[12]/message_obj-5", 0x17e284fc},
        {"gate[3]/loadmess_obj-1", 0xe316b92f},
        {"gate/loadmess_obj-1", 0x5fdd659e},
        {"FDN/p_obj-59/loadbang_obj-14", 0x2f23f7f3},
        {"", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tagOf(c.name), c.tag) << c.name;

    // These checks fail the build rather than the test run, and they compile only while the hash
    // and the clock id conversion stay usable in constant expressions.
    static_assert("valin"_tag == 0x25a08786, "computed at compile time");
    static_assert(Tags::startupbang == 0xf18a7415, "the protocol names");
    // Clock ids are signed, so an id written in hex with its top bit set wraps to a negative one:
    // 0xCC0BCC09 is 3423325193, and 3423325193 - 4294967296 = -871642103.
    static_assert(clockId(0xCC0BCC09) == -871642103, "sign extension");
    static_assert(clockId(0x35360389) == 892732297, "positive ids stay");
}

// A format is cut to a whole number and held within 0 to 6. Under formats 0 and 3 the box drops
// the fraction of its input, while 6 keeps it.
TEST(NumberBox, HoldsWholeNumbersUnlessItsFormatIsSix)
{
    FakeEngine engine;
    TestHost host(&engine);
    NumberBox box(host, "FDN/p_obj-43/number_obj-8", 0);
    std::vector<number> passed;
    box.out.connect([&passed](number v) { passed.push_back(v); });

    // The fraction is cut, not rounded: 5.99 must give 5, because rounding it to 6 would switch
    // the box to keeping fractions.
    const struct {
        number format;
        std::int64_t clamped;
    } formats[] = {{9, 6}, {-2, 0}, {2.9, 2}, {6, 6}, {0, 0}, {-0.5, 0}, {5.99, 5}};
    for (const auto& f : formats) {
        box.setFormat(f.format);
        EXPECT_EQ(box.format(), f.clamped) << f.format;
    }

    // Values are cut toward zero, so -39.7 becomes -39 and not -40. The last row leaves the box at
    // format 6, which the checks after the loop count on.
    const struct {
        std::int64_t format;
        number in, value;
    } values[] = {{0, -39.7, -39}, {0, 2.7, 2}, {3, 2.7, 2}, {6, 2.7, 2.7}, {6, -39.7, -39.7}};
    for (const auto& v : values) {
        box.setFormat(static_cast<number>(v.format));
        // Clearing after setFormat leaves just what valin sends to be counted below.
        engine.clear();
        passed.clear();
        // The engine's own time stays 0 here, so finding 12.5 in the message shows that the report
        // is stamped with the host's event time.
        host.setEventTime(12.5);
        box.valin(v.in);
        EXPECT_EQ(box.value(), v.value);
        ASSERT_EQ(engine.messages.size(), 1u);
        EXPECT_EQ(engine.messages[0].tag, Tags::valout);
        EXPECT_EQ(engine.messages[0].objectId, tagOf("FDN/p_obj-43/number_obj-8"));
        EXPECT_EQ(engine.messages[0].value, v.value);
        EXPECT_EQ(engine.messages[0].time, 12.5);
        EXPECT_EQ(passed, std::vector<number>{v.value});
    }

    // Every valin reports and passes, also an unchanged one; a value that is
    // not a finite number is ignored, and so is such a format.
    engine.clear();
    // Two reports for four calls: the repeated 1 is reported again, while the NaN and the infinity
    // leave both the value and the message count alone.
    box.valin(1);
    box.valin(1);
    box.valin(std::nan(""));
    box.valin(INFINITY);
    box.setFormat(std::nan(""));
    EXPECT_EQ(engine.messages.size(), 2u);
    EXPECT_EQ(box.value(), 1.0);
    EXPECT_EQ(box.format(), 6);

    // Object initialisation reports "setup" 1.
    engine.clear();
    // The reported 1 is a fixed value and not the format, which is 0 at this point.
    box.initialiseFormat(0);
    EXPECT_EQ(box.format(), 0);
    ASSERT_EQ(engine.messages.size(), 1u);
    EXPECT_EQ(engine.messages[0].tag, Tags::setup);
    EXPECT_EQ(engine.messages[0].value, 1.0);
}

// Both boxes share one host, so a message has to be routed by its object id. The format change
// reaches the second box alone: the same 0.25 then stays 0.25 in the first and is cut to 0 in the
// second.
TEST(NumberBox, AnswersValinAndFormatThroughItsHolder)
{
    FakeEngine engine;
    TestHost host(&engine);
    NumberBox x(host, "FDN/p_obj-43/number_obj-8", 6);
    NumberBox u(host, "FDN/p_obj-43/number_obj-10", 6);
    host.dispatchNumber(Tags::valin, x.tag(), 0.25);
    host.dispatchNumber(Tags::format, u.tag(), 0);
    host.dispatchNumber(Tags::valin, u.tag(), 0.25);
    // No box has this id, so the 3 must not show up in either value checked below.
    host.dispatchNumber(Tags::valin, tagOf("FDN/p_obj-43/number_obj-9"), 3);
    EXPECT_EQ(x.value(), 0.25);
    EXPECT_EQ(u.value(), 0.0);
    for (const char* name : {"FDN/p_obj-43/number_obj-8", "FDN/p_obj-43/number_obj-10", "valin", "valout", "format", "setup"})
        EXPECT_STREQ(host.ownTagName(tagOf(name)), name);
}

// Setting the contents sends a listout report but nothing through the outlet, and a bang does the
// reverse. The fired lists are never cleared, so the check after the bangs also proves that none
// of the earlier listin messages fired the box.
TEST(MessageBox, ListinSetsOrFiresAndEveryChangeIsReported)
{
    FakeEngine engine;
    TestHost host(&engine);
    MessageBox box(host, "s[10]/message_obj-5");
    std::vector<std::vector<number>> fired;
    box.out.connect([&fired](const list& l) { fired.push_back(items(l)); });
    const MessageTag tag = tagOf("s[10]/message_obj-5");
    // The messages below are addressed with this tag, so the test stops here if the box computes
    // another one.
    ASSERT_EQ(box.tag(), 0x3812558eu);
    // Empty, with room reserved for the settings lists before any message.
    EXPECT_TRUE(box.contents().empty());
    EXPECT_EQ(box.contents().allocatedLength(), 16u);

    host.setEventTime(3);
    // A single number is stored as a list of one item. Its capacity by the rule below would be 8,
    // but the 16 already reserved are kept.
    host.dispatchNumber(Tags::listin, tag, 7);
    EXPECT_EQ(items(box.contents()), std::vector<number>{7});
    EXPECT_EQ(box.contents().allocatedLength(), 16u);
    ASSERT_EQ(engine.messages.size(), 1u);
    EXPECT_EQ(engine.messages[0].kind, 'l');
    EXPECT_EQ(engine.messages[0].tag, Tags::listout);
    EXPECT_EQ(engine.messages[0].objectId, tag);
    EXPECT_EQ(engine.messages[0].items, std::vector<number>{7});
    EXPECT_EQ(engine.messages[0].time, 3.0);

    // The capacity rule: (n + 8) rounded down to a multiple of 8, never less.
    const struct {
        Index items;
        Index capacity;
    } sizes[] = {{10, 16}, {20, 24}, {3, 24}, {30, 32}, {0, 32}};
    // One box goes through all the rows, so their order matters. 10 items give 18, rounded down to
    // 16; 20 give 28, so 24; 3 would give 8 but the 24 stay; 30 give 38, so 32; and 0 keeps the
    // 32.
    for (const auto& s : sizes) {
        list l;
        for (Index i = 0; i < s.items; ++i)
            l.push(double(i));
        host.dispatchList(Tags::listin, tag, l);
        EXPECT_EQ(box.contents().length(), s.items);
        EXPECT_EQ(box.contents().allocatedLength(), s.capacity) << s.items;
        EXPECT_EQ(engine.messages.back().items.size(), s.items);
    }

    // A bang fires (also an empty box) without a report.
    engine.clear();
    // The last size row left the box empty, so this first bang sends an empty list.
    host.dispatchBang(Tags::listin, tag);
    box.set(list{1, 2});
    host.dispatchBang(Tags::listin, tag);
    EXPECT_EQ(fired, (std::vector<std::vector<number>>{{}, {1, 2}}));
    EXPECT_EQ(engine.messages.size(), 1u); // the set only

    // Other tags, other boxes, "listout" into the patch and values that are
    // not finite change nothing.
    engine.clear();
    host.dispatchNumber(Tags::listin, tagOf("s[10]/message_obj-6"), 9);
    host.dispatchList(Tags::listout, tag, list{9});
    host.dispatchNumber(Tags::listin, tag, std::nan(""));
    // One item that is not finite discards the whole list: the box keeps {1, 2} instead of taking
    // over the leading 1.
    host.dispatchList(Tags::listin, tag, list{1, INFINITY});
    EXPECT_EQ(items(box.contents()), (std::vector<number>{1, 2}));
    EXPECT_TRUE(engine.messages.empty());
    EXPECT_STREQ(host.ownTagName(tag), "s[10]/message_obj-5");
    EXPECT_STREQ(host.ownTagName(Tags::listin), "listin");
    EXPECT_STREQ(host.ownTagName(Tags::listout), "listout");
}

namespace {

// A subpatcher holding a loadbang and a loadmess with per-instance clocks.
class LoadTimeHolder : public SubpatcherFrame {
public:
    // Each outlet logs its object and the sample offset within the block, so one list of strings
    // shows both the order and the timing of what fired. The callbacks capture this, which holds
    // because the outlets belong to members of the holder.
    LoadTimeHolder()
        : SubpatcherFrame(FrameShape::none()), bang_(*this, "p_obj-9/p_obj-24/loadbang_obj-3", clockId(0xCE463D8B)),
          mess_(*this, "FDN/p_obj-60/loadmess_obj-1", clockId(0x35360389), {0.5, 1})
    {
        bang_.out.connect([this] { fired.push_back("bang @" + std::to_string(sampleOffset())); });
        mess_.out.connect(
            [this](const list& l) { fired.push_back("list " + std::to_string(l.length()) + " @" + std::to_string(sampleOffset())); });
    }
    std::vector<std::string> fired;
    LoadBang& loadbang() { return bang_; }
    LoadMess& loadmess() { return mess_; }

protected:
    // With the clocks scheduled from here, initialize is enough to start both objects; the tests
    // below make no separate call for it.
    void setInitialValues() override { scheduleStartClocks(); }

private:
    // Members are constructed in the order of their declaration, loadbang first, and the tests
    // expect the start clocks and the first block's log in that same order.
    LoadBang bang_;
    LoadMess mess_;
};

} // namespace

TEST(LoadTimeObjects, FireOnTheirOwnStartClocksAndOnStartupbang)
{
    Engine engine;
    // The engine receives the holder through a PatcherInterfacePtr, so the pointer kept here is a
    // borrowed one and must not be deleted by the test.
    auto* holder = install(engine, new LoadTimeHolder, 48000, 512);
    EXPECT_EQ(holder->loadbang().startClock(), -834257525);
    EXPECT_EQ(holder->loadmess().stored().length(), 2u);

    std::vector<double> l(512), r(512);
    double* outs[] = {l.data(), r.data()};
    // A block of 512 samples at 48000 Hz lasts about 10.67 ms, so the events scheduled up to 5 ms
    // ahead below all fall into the next block.
    auto block = [&] { engine.process(nullptr, 0, outs, 0, 512); };
    block();
    EXPECT_EQ(holder->fired, (std::vector<std::string>{"bang @0", "list 2 @0"}));

    auto bangMessage = [&](MessageTag objectId, MillisecondTime later) {
        scheduleBang(engine, Tags::startupbang, objectId, engine.getCurrentTime() + later);
    };
    // Without this the start-up entries would still be in the log and the exact comparison below
    // would fail.
    holder->fired.clear();
    // At 48 samples per millisecond the delays of 1, 2 and 3 ms land on offsets 48, 96 and 144.
    // Two bangs to the same object fire it twice.
    bangMessage(tagOf("FDN/p_obj-60/loadmess_obj-1"), 1);
    bangMessage(tagOf("FDN/p_obj-60/loadmess_obj-1"), 2);
    bangMessage(tagOf("p_obj-9/p_obj-24/loadbang_obj-3"), 3);
    bangMessage(tagOf("p_obj-9/p_obj-24/loadbang_obj-2"), 4); // nobody's
    block();
    EXPECT_EQ(holder->fired, (std::vector<std::string>{"list 2 @48", "list 2 @96", "bang @144"}));

    // A clock with another id only brings the holder's time up to date.
    holder->fired.clear();
    // The empty log also shows that the start clocks do not fire a second time.
    engine.scheduleClockEvent(holder, clockId(0x01BE208A), engine.getCurrentTime() + 5);
    block();
    EXPECT_TRUE(holder->fired.empty());

    EXPECT_STREQ(holder->resolveTag(Tags::startupbang), "startupbang");
    EXPECT_STREQ(holder->resolveTag(tagOf("FDN/p_obj-60/loadmess_obj-1")), "FDN/p_obj-60/loadmess_obj-1");
    EXPECT_STREQ(holder->resolveTag(tagOf("p_obj-9/p_obj-24/loadbang_obj-3")), "p_obj-9/p_obj-24/loadbang_obj-3");
}

// FakeEngine records clocks without running them, so the scheduled times can be read directly.
// They must be the engine's 250 and not the 0 a holder would have if it scheduled before taking
// over the engine's time.
TEST(LoadTimeObjects, StartClocksTakeTheEnginesTimeFirst)
{
    FakeEngine engine;
    engine.now = 250;
    LoadTimeHolder holder;
    holder.setEngineAndPatcher(&engine, nullptr);
    holder.initialize();
    ASSERT_EQ(engine.clocks.size(), 2u);
    EXPECT_EQ(engine.clocks[0].id, clockId(0xCE463D8B));
    EXPECT_EQ(engine.clocks[1].id, 892732297);
    // The cast makes both sides pointers to the same base, the type the engine stores.
    EXPECT_EQ(engine.clocks[0].target, static_cast<EventTarget*>(&holder));
    EXPECT_EQ(engine.clocks[0].time, 250.0);
    EXPECT_EQ(holder.currentTime(), 250.0);

    // Without an engine nothing is scheduled and nothing breaks.
    LoadTimeHolder unlinked;
    unlinked.initialize();
    // The single entry comes from this direct call, so initialize itself fired nothing.
    unlinked.loadbang().fire();
    EXPECT_EQ(unlinked.fired.size(), 1u);
}
