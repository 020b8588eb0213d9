// The network's control: the control mapper, the delay length designer, the
// line filter designer and the parent that connects them.
#include "FdnTesting.h"

#include "patch/fdn/FdnControl.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

using namespace DSPR;
using namespace fdntest;

namespace {

using Values = std::vector<double>;
const double notANumber = std::numeric_limits<double>::quiet_NaN();

// What the mapper hands its three siblings, in order.
struct MapperLog {
    // All three callbacks write to this one list, which is how the order between different outlets
    // becomes visible.
    std::vector<std::string> order;
    std::vector<Values> shared, delays;
    Values a;
    // The callbacks keep a pointer to this log, so it has to stay at its address while the mapper
    // sends. Assigning a new value to it is fine.
    void attach(FdnControlMapper& m)
    {
        m.toSharedFilter.connect([this](const list& l) {
            order.push_back("shared");
            shared.push_back(patchtest::items(l));
        });
        m.toDelayLengths.connect([this](const list& l) {
            order.push_back("delays");
            delays.push_back(patchtest::items(l));
        });
        m.toLineFilters.connect([this](number v) {
            order.push_back("line");
            a.push_back(v);
        });
    }
};

// The size check leaves this helper at once on a mismatch, so the loop cannot index past the end;
// the calling test goes on.
void expectNear(const Values& actual, const Values& expected, double tolerance, const std::string& what)
{
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance) << what << " item " << i;
}

// The parent with its mapper's outlets logged, prepared at 48000. The callbacks point into the
// rig's own log, so a rig must not be copied or moved.
struct MapperRig {
    Linked<FdnControlParent> parent;
    MapperLog log;
    FdnControlMapper& mapper() { return parent.block.mapper(); }
    MapperRig()
    {
        log.attach(mapper());
        parent.block.prepareToProcess(48000, 512, false);
    }
    // Sets w, then v, and keeps what the second run (the one with both new
    // values) sent.
    void run(double v, double w)
    {
        // Each box recomputes as soon as it receives a value, so this first run still uses the old
        // v. Its results are cleared before v arrives.
        mapper().wBox().valin(w);
        log.order.clear();
        log.shared.clear();
        log.delays.clear();
        log.a.clear();
        mapper().vBox().valin(v);
    }
};

} // namespace

// Control mapper --------------------------------------------------------------------------

TEST(FdnControlMapper, MapsVAndWToTheThreeDesigners)
{
    struct Case {
        double v, w;
        double t;
        Values delays;
        Values shared; // empty: none sent
        double offset;
        double a;
    };
    // The shared list and a non-zero offset appear in the rows where t is above 2.5. There the
    // offset follows t: 5.5 gives 30 and 3.999999 gives 14.99999, ten times the excess over 2.5.
    // An a of 0 means the value is not checked, and a single delay means just the first item is.
    const Case cases[] = {
        {50, 50, 2.0000006, {20.0000, 39.9192, 20.5585, 65.5747, 53.0075, 200.7797}, {}, 0, 1.9999995},
        {0, 0, 0.0625, {5, 10, 1, 5, 1, 50}, {}, 0, 0.125},
        {100, 100, 5.5, {45, 95, 80, 205, 180, 330}, {-6, 0, -6, -9}, 30, 5},
        {50, 100, 3.999999, {34.6397, 70.4629, 52.7652, 143.1034, 123.2022, 278.4285}, {-3.0000, 0, -4.5000, -7.5000}, 14.999990, 0},
        {5, 100, 0.406863, {13.4824, 20.7973, 5.2037, 15.7663, 9.9297, 114.6744}, {}, 0, 0},
        {33, 100, 2.364805, {19.9999}, {}, 0, 0},
    };
    for (const Case& c : cases) {
        // A new rig for each row, so no box value or offset carries over from the row before.
        MapperRig rig;
        rig.run(c.v, c.w);
        const std::string what = "v " + std::to_string(c.v) + " w " + std::to_string(c.w);
        EXPECT_NEAR(rig.mapper().lastT(), c.t, 1e-6) << what;
        ASSERT_EQ(rig.log.delays.size(), 1u) << what;
        if (c.delays.size() == 1)
            EXPECT_NEAR(rig.log.delays[0][0], c.delays[0], 5e-5) << what;
        else
            expectNear(rig.log.delays[0], c.delays, 5e-5, what);
        if (c.shared.empty()) {
            EXPECT_TRUE(rig.log.shared.empty()) << what;
            EXPECT_EQ(rig.log.order, (std::vector<std::string>{"delays", "line"})) << what;
        } else {
            ASSERT_EQ(rig.log.shared.size(), 1u) << what;
            expectNear(rig.log.shared[0], c.shared, 5e-5, what);
            // The line value has to come last: the line filter designer designs when its control
            // arrives, using the lengths it holds at that moment.
            EXPECT_EQ(rig.log.order, (std::vector<std::string>{"shared", "delays", "line"})) << what;
        }
        EXPECT_NEAR(rig.mapper().offset(), c.offset, 1e-6) << what;
        // Zero marks a row without a known value here, not an expected zero.
        if (c.a != 0) {
            EXPECT_NEAR(rig.log.a.at(0), c.a, 1e-7) << what;
        }
    }
}

TEST(FdnControlMapper, TheMessageBoxSetsTheOffsetOnlyUpToTwoAndAHalf)
{
    MapperRig rig;
    FdnControlMapper& m = rig.mapper();
    const MessageTag box = tagOf("FDN/p_obj-95/p_obj-27/message_obj-146");
    m.initialiseObjects();
    EXPECT_EQ(patchtest::items(m.offsetBox().contents()), Values{0});
    // The number is stored in the box without starting a run; it takes effect the next time v or w
    // arrives.
    rig.parent.block.processNumMessage(Tags::listin, box, 0, 10);
    EXPECT_TRUE(rig.log.delays.empty()); // nothing recomputed yet
    rig.run(5, 100);
    // The row for 5 and 100 in the test above with 10 added to each delay: 13.4824 becomes
    // 23.4824.
    expectNear(rig.log.delays.at(0), {23.4824, 30.7973, 15.2037, 25.7663, 19.9297, 124.6744}, 5e-5, "offset 10");
    // Above 2.5 the box is ignored.
    rig.run(100, 100);
    // Here t is 5.5, so the offset of 30 replaces the stored 10; were the box still used, the
    // first delay would be 25 instead of 45.
    expectNear(rig.log.delays.at(0), {45, 95, 80, 205, 180, 330}, 1e-9, "t 5.5");
    // An empty box fires 0.
    rig.parent.block.processListMessage(Tags::listin, box, 0, list{});
    rig.run(0, 0);
    // With the old offset still in place these would be 15, 20, 11 and so on.
    expectNear(rig.log.delays.at(0), {5, 10, 1, 5, 1, 50}, 1e-9, "empty box");
}

TEST(FdnControlMapper, OneSettingsListRunsTwiceAndNonFiniteValuesAreIgnored)
{
    MapperRig rig;
    // Empties the log in place; the callbacks still point at the same object.
    rig.log = MapperLog{};
    FdnControlMapper& m = rig.mapper();
    m.wBox().valin(100); // the previous v, 50
    // The second run has both new values. A list that sets both therefore passes through an
    // intermediate result, here the one for v 50 and w 100.
    m.vBox().valin(100);
    ASSERT_EQ(rig.log.delays.size(), 2u);
    expectNear(rig.log.delays[0], {34.6397, 70.4629, 52.7652, 143.1034, 123.2022, 278.4285}, 5e-5, "first run");
    expectNear(rig.log.delays[1], {45, 95, 80, 205, 180, 330}, 1e-9, "second run");
    m.vBox().valin(notANumber);
    m.wBox().valin(std::numeric_limits<double>::infinity());
    // Still two runs: a non-finite value neither triggers a run nor replaces what the box holds.
    EXPECT_EQ(rig.log.delays.size(), 2u);
    EXPECT_EQ(m.vBox().value(), 100);
}

TEST(FdnControlMapper, LoadPreparationAndButtonScheduleResends)
{
    Linked<FdnControlParent> parent;
    FdnControlMapper& m = parent.block.mapper();
    MapperLog log;
    log.attach(m);
    const MessageTag button = tagOf("FDN/p_obj-95/p_obj-27/button_obj-17");
    // Counts the re-sends recorded by the engine. Clocks are not delivered in this test, so the
    // count grows by one with each new schedule.
    auto resends = [&] {
        Index n = 0;
        for (const auto& c : parent.engine.clocks)
            n += c.id == FdnControlMapper::resendClock && c.target == &m ? 1 : 0;
        return n;
    };
    auto bangouts = [&] {
        Index n = 0;
        for (const auto& msg : parent.engine.messages)
            n += msg.kind == 'b' && msg.tag == Tags::bangout && msg.objectId == button ? 1 : 0;
        return n;
    };
    parent.block.prepareToProcess(48000, 512, false);
    EXPECT_EQ(resends(), 1u);
    // The mapper depends on the rate alone, so neither another block size nor the force flag
    // schedules a re-send.
    parent.block.prepareToProcess(48000, 256, true); // block size and force alone
    EXPECT_EQ(resends(), 1u);
    parent.block.prepareToProcess(44100, 256, false);
    EXPECT_EQ(resends(), 2u);
    m.processClockEvent(0, loadBangStartClock, false, 0);
    EXPECT_EQ(resends(), 3u);
    parent.block.processBangMessage(Tags::bangin, button, 0);
    EXPECT_EQ(resends(), 4u);
    // Each of the four re-sends, whatever caused it, has also sent one bang out of the button.
    EXPECT_EQ(bangouts(), 4u);
    // The re-send is due at 100 milliseconds, not at once.
    EXPECT_EQ(parent.engine.clocks.back().time, 100);
    // A re-send recomputes from the stored [50, 50].
    m.processClockEvent(100, FdnControlMapper::resendClock, false, 0);
    ASSERT_EQ(log.delays.size(), 1u);
    EXPECT_NEAR(log.delays[0][5], 200.7797, 5e-5);
    for (const char* name : {"FDN/p_obj-95/p_obj-27/loadbang_obj-14", "FDN/p_obj-95/p_obj-27/button_obj-17",
             "FDN/p_obj-95/p_obj-27/message_obj-146", "FDN/p_obj-95/p_obj-27/number_obj-29", "FDN/p_obj-95/p_obj-27/number_obj-31", "setup",
             "valin", "valout", "format", "listin", "listout", "bangin", "bangout", "startupbang"})
        EXPECT_STREQ(parent.block.resolveTag(tagOf(name)), name);
}

// Delay length designer ---------------------------------------------------------------------

namespace {
// Keeps the lists of all three outlets in one sequence with their names, so that order and content
// can be checked together.
struct DelayRig {
    Linked<DelayLengthDesigner> d;
    std::vector<std::pair<std::string, Values>> sent;
    DelayRig()
    {
        d.block.loopMilliseconds.connect([this](const list& l) { sent.emplace_back("ms", patchtest::items(l)); });
        d.block.loopSamples.connect([this](const list& l) { sent.emplace_back("loop", patchtest::items(l)); });
        d.block.tapSamples.connect([this](const list& l) { sent.emplace_back("tap", patchtest::items(l)); });
    }
};
} // namespace

TEST(DelayLengthDesigner, SpreadsBothBanksAlongItsCurve)
{
    DelayRig rig;
    rig.d.block.prepareToProcess(48000, 512, false);
    // Items 2 and 3 are the low and high ends of the tap bank, items 4 and 5 those of the loop
    // bank, in milliseconds.
    rig.d.block.input(makeList({0, 0, 20, 60, 50, 200}));
    ASSERT_EQ(rig.sent.size(), 3u);
    EXPECT_EQ(rig.sent[0].first, "ms");
    EXPECT_EQ(rig.sent[1].first, "loop");
    EXPECT_EQ(rig.sent[2].first, "tap");
    // Both banks share one curve that rises slowly at first. Its second point lies about 0.0643 of
    // the way up: 50 + 150 * 0.0643 is 59.65 for the loop, and 20 + 40 * 0.0643 is 22.57 for the
    // taps.
    const Values loopMs{50, 59.6495, 75.6422, 95.4197, 118.1409, 143.3363, 170.6969, 200};
    const Values tapMs{20, 22.5732, 26.8379, 32.1119, 38.1709, 44.8897, 52.1859, 60};
    expectNear(rig.sent[0].second, loopMs, 5e-5, "loop ms");
    for (std::size_t k = 0; k < 8; ++k) {
        EXPECT_NEAR(rig.sent[1].second[k], 48 * loopMs[k], 48 * 5e-5) << k;
        EXPECT_NEAR(rig.sent[2].second[k], 48 * tapMs[k], 48 * 5e-5) << k;
        // Milliseconds are first turned into seconds and then multiplied by the rate. Multiplying
        // by 48 directly could round differently and fail the exact comparison.
        EXPECT_EQ(rig.sent[1].second[k], (rig.sent[0].second[k] * 0.001) * 48000) << k;
    }
    EXPECT_EQ(rig.sent[1].second.front(), 2400);
    EXPECT_EQ(rig.sent[1].second.back(), 9600);
    EXPECT_EQ(rig.sent[2].second.front(), 960);
    EXPECT_EQ(rig.sent[2].second.back(), 2880);

    // Items 0, 1 and past the sixth change nothing.
    const auto first = rig.sent;
    rig.sent.clear();
    rig.d.block.input(makeList({9, 9, 20, 60, 50, 200, 7, 7}));
    EXPECT_EQ(rig.sent, first);
    // A new rate: the next list gives twice the samples.
    rig.sent.clear();
    rig.d.block.prepareToProcess(96000, 512, false);
    // A new rate alone sends nothing; the lengths in samples change when the next list arrives.
    EXPECT_TRUE(rig.sent.empty());
    rig.d.block.input(makeList({0, 0, 20, 60, 50, 200}));
    EXPECT_EQ(rig.sent[1].second.back(), 19200);
}

TEST(DelayLengthDesigner, ShortListsRunWhatTheyReach)
{
    DelayRig rig;
    rig.d.block.prepareToProcess(48000, 512, false);
    rig.d.block.input(makeList({0, 0, 20, 60, 50}));
    ASSERT_EQ(rig.sent.size(), 3u);
    // The list stops before the loop's high end, which is still at its initial 1, so the curve
    // runs downwards from 50 to 1.
    expectNear(rig.sent[0].second, {50, 46.8478, 41.6235, 35.1629, 27.7407, 19.5101, 10.5723, 1}, 5e-5, "loop high 1");
    rig.sent.clear();
    rig.d.block.input(makeList({0, 0, 30, 30}));
    // Four items reach the tap bank alone, so one list is sent. With equal ends the curve is flat
    // at 30 * 48 = 1440 samples.
    ASSERT_EQ(rig.sent.size(), 1u);
    EXPECT_EQ(rig.sent[0].second, Values(8, 30 * 48.0));
    rig.sent.clear();
    rig.d.block.input(makeList({1, 2}));
    // The NaN is skipped and the low end stays at 30, while the 40 after it still takes effect.
    // The two-item list before it reaches neither bank.
    rig.d.block.input(makeList({0, 0, notANumber, 40}));
    ASSERT_EQ(rig.sent.size(), 1u); // the tap chain, its low end kept at 30
    EXPECT_EQ(rig.sent[0].second.front(), 30 * 48.0);
    EXPECT_EQ(rig.sent[0].second.back(), 40 * 48.0);
}

TEST(DelayLengthDesigner, DeliversNoDelaysBeforeARate)
{
    DelayRig rig;
    rig.d.block.input(makeList({0, 0, 20, 60, 50, 200}));
    // Milliseconds need no rate, so that list goes out, while the two lists in samples are held
    // back.
    ASSERT_EQ(rig.sent.size(), 1u);
    EXPECT_EQ(rig.sent[0].first, "ms");
    // The load action reports the rate (44100 before any preparation).
    rig.d.fireStartClock(loadBangStartClock);
    EXPECT_EQ(rig.d.block.rate(), 44100);
}

// Line filter designer -----------------------------------------------------------------------

namespace {
struct LineRig {
    Linked<LineFilterDesigner> d;
    std::vector<Values> sent;
    LineRig()
    {
        d.block.out.connect([this](const list& l) { sent.push_back(patchtest::items(l)); });
    }
};
// Each list the designer sends starts with its line number, counted from 1, followed by the five
// coefficients.
Values numbered(double i, const Values& set)
{
    Values v{i};
    v.insert(v.end(), set.begin(), set.end());
    return v;
}
} // namespace

TEST(LineFilterDesigner, DesignsOneShelfPerLine)
{
    const Values flat{0.6459138272279252, -0.6907444004173141, 0.06351625440710106, -1.3875148486011963, 0.4062005298189086};
    LineRig rig;
    // Preparing at a new rate designs all eight lines at once. With the control still at 0, the
    // length plays no part and each line gets the same set.
    rig.d.block.prepareToProcess(48000, 512, false); // a = 0
    ASSERT_EQ(rig.sent.size(), 8u);
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_EQ(rig.sent[i], numbered(static_cast<double>(i + 1), flat)) << i;

    rig.sent.clear();
    rig.d.block.setLengths(makeList({50, 60, 70}));
    // Lengths are stored without a design; the control that follows triggers it. Sending them the
    // other way round would design with the old lengths.
    EXPECT_TRUE(rig.sent.empty());
    rig.d.block.setControl(2);
    ASSERT_EQ(rig.sent.size(), 8u);
    EXPECT_EQ(rig.sent[0],
        numbered(1, {0.4818186558905092, -0.4937312877024268, 0.026544436778903675, -1.4238543956433711, 0.4413699103384833}));
    for (std::size_t i = 3; i < 8; ++i) {
        Values expected = rig.sent[2];
        expected[0] = static_cast<double>(i + 1);
        EXPECT_EQ(rig.sent[i], expected) << "line " << i + 1 << " keeps the last length found";
    }

    rig.sent.clear();
    rig.d.block.prepareToProcess(48000, 512, true); // same rate, forced: nothing
    rig.d.block.prepareToProcess(48000, 256, false);
    EXPECT_TRUE(rig.sent.empty());
    // The new rate designs again from the stored lengths and control, so nothing has to be sent a
    // second time.
    rig.d.block.prepareToProcess(44100, 256, false);
    ASSERT_EQ(rig.sent.size(), 8u);
    EXPECT_EQ(rig.sent[0],
        numbered(1, {0.4920842165481231, -0.4772371003892658, 0.00229236762464776, -1.3787776922060442, 0.39929511167370246}));
    // The load action designs again at the same rate.
    rig.sent.clear();
    rig.d.block.processBangMessage(Tags::startupbang, tagOf("FDN/p_obj-95/p_obj-35/loadbang_obj-1"), 0);
    EXPECT_EQ(rig.sent.size(), 8u);
}

TEST(LineFilterDesigner, DeliversNothingBeforeARateOrForANonFiniteControl)
{
    LineRig rig;
    rig.d.block.setLengths(makeList({50}));
    rig.d.block.setControl(2); // no rate yet: a design at 0 Hz corners would sit on the unit circle
    EXPECT_TRUE(rig.sent.empty());
    rig.d.block.prepareToProcess(48000, 512, false);
    // The preparation has just sent designs for the stored control of 2; they are dropped so that
    // the next check sees the non-finite input alone.
    rig.sent.clear();
    rig.d.block.setControl(notANumber);
    rig.d.block.setLengths(makeList({notANumber}));
    EXPECT_TRUE(rig.sent.empty());
    EXPECT_EQ(rig.d.block.control(), 2);
    // A list with nothing usable in it leaves the stored length of 50 in place.
    EXPECT_EQ(patchtest::items(rig.d.block.lengths()), Values{50});
    // A list at a = 0 is flat at 0 Hz for every line: no division by zero.
    rig.d.block.setControl(0);
    EXPECT_EQ(rig.sent.size(), 8u);
}
