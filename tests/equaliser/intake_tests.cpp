// The settings intake of the equaliser stages, the stage that mirrors its
// settings in two message boxes, and the table of the thirteen stages.
#include "EqualiserTesting.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <set>
#include <string>

using namespace DSPR;
using namespace eqtest;

namespace {

using Band = MidSideEqStage::Band;
const double notANumber = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

constexpr MessageTag firstBoxTag = tagOf("p_obj-57/message_obj-5");
constexpr MessageTag secondBoxTag = tagOf("p_obj-57/message_obj-8");

bool sameSettings(const FilterSettings& a, const FilterSettings& b)
{
    return a.frequency == b.frequency && a.gain == b.gain && a.q == b.q && a.type == b.type;
}

std::vector<double> items(const list& l) { return std::vector<double>(l.begin(), l.end()); }

// The stage of the top level at `path`, with the mirror boxes.
MirroredEqStage& mirrored(TopLevel& top) { return dynamic_cast<MirroredEqStage&>(top.stage("p_obj-57")); }

} // namespace

// Intake ----------------------------------------------------------------------------------

TEST(EqualiserIntake, ListLengthDecidesWhatIsReached)
{
    // The full list; a list of n items is its first n. Start values are
    // distinct from every item so that a reached field shows.
    const double full[] = {2, 4, 1500, -6, 0.7, 6, 7000, 6, 1.2, 99, 98, 97};
    const FilterSettings start{1000, 1, 1, 15};
    const FilterSettings a{1500, dbToGain(-6), 0.7, 4};
    const FilterSettings b{7000, dbToGain(6), 1.2, 6};
    struct Case {
        Index n;
        double mode;
        FilterSettings wantA, wantB;
    };
    const Case cases[] = {
        {0, 0, start, start},
        {1, 2, start, start},
        {2, 2, {1000, 1, 1, 4}, start},
        {3, 2, {1500, 1, 1, 4}, start},
        {4, 2, {1500, a.gain, 1, 4}, start},
        {5, 2, a, start},
        {6, 2, a, {1000, 1, 1, 6}},
        {7, 2, a, {7000, 1, 1, 6}},
        {8, 2, a, {7000, b.gain, 1, 6}},
        {9, 2, a, b},
        {12, 2, a, b},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        LinkedTopLevel<> rig;
        MidSideEqStage& stage = rig.top.stage("p_obj-120");
        list l;
        for (Index i = 0; i < c.n; ++i)
            l.push(full[i]);
        rig.send(stage, l, 0);
        EXPECT_EQ(stage.choices().inputSelector1, c.mode);
        EXPECT_EQ(stage.choices().inputSelector2, c.mode);
        EXPECT_EQ(stage.choices().outputSelector1, c.mode);
        EXPECT_EQ(stage.choices().outputSelector2, c.mode);
        EXPECT_TRUE(sameSettings(stage.filter(Band::A), c.wantA));
        EXPECT_TRUE(sameSettings(stage.filter(Band::B), c.wantB));
    }
}

TEST(EqualiserIntake, StoredListsSetTheirStages)
{
    LinkedTopLevel<> rig;
    // "c[7]" into "p_obj-16": left/right, both high shelves at 6 kHz, -18 dB.
    MidSideEqStage& p16 = rig.top.stage("p_obj-16");
    rig.send(p16, makeList({1, 6, 6000, -18, 1, 6, 6000, -18, 1}), 0);
    EXPECT_EQ(p16.choices().inputSelector1, 1);
    for (Band band : {Band::A, Band::B}) {
        EXPECT_EQ(p16.filter(band).type, 6);
        EXPECT_EQ(p16.filter(band).frequency, 6000);
        EXPECT_NEAR(p16.filter(band).gain, 0.125893, 5e-7);
        EXPECT_EQ(p16.filter(band).q, 1);
    }
    // "s[10]" for SPHERE 0 into "p_obj-120": mid/side, two peaks at 150 Hz.
    MidSideEqStage& p120 = rig.top.stage("p_obj-120");
    rig.send(p120, makeList({2, 4, 150, -0.3, 3, 4, 150, 0, 3}), 0);
    EXPECT_EQ(p120.choices().outputSelector2, 2);
    EXPECT_TRUE(sameSettings(p120.filter(Band::A), {150, std::pow(10.0, -0.3 * 0.05), 3, 4}));
    EXPECT_NEAR(p120.filter(Band::A).gain, 0.966051, 5e-7);
    EXPECT_TRUE(sameSettings(p120.filter(Band::B), {150, 1, 3, 4}));

    // The same list again changes nothing.
    const FilterSettings a = p120.filter(Band::A), b = p120.filter(Band::B);
    rig.send(p120, makeList({2, 4, 150, -0.3, 3, 4, 150, 0, 3}), 0);
    EXPECT_TRUE(sameSettings(p120.filter(Band::A), a));
    EXPECT_TRUE(sameSettings(p120.filter(Band::B), b));

    // The whole chain of the stage with stored settings does what the
    // settings say: the c[7] stage passes DC and cuts the top by 18 dB.
    Stereo in(24000);
    for (Index i = 0; i < in.size(); ++i) {
        in.left[i] = 1;
        in.right[i] = i % 2 ? -1 : 1;
    }
    const Stereo out = runBlocks(p16, in, 512);
    EXPECT_NEAR(out.left.back(), 1, 1e-9);
    EXPECT_NEAR(20 * std::log10(peak(out.right, 12000)), -18, 1e-6);
}

TEST(EqualiserIntake, ConversionsOfTypeAndGain)
{
    const struct {
        double item;
        FilterType type;
    } types[] = {{4.9, 4}, {-0.5, 0}, {-3, 0}, {15.5, 15}, {99, 15}, {notANumber, 0}, {inf, 15}, {-1e300, 0}};
    for (const auto& t : types) {
        LinkedTopLevel<> rig;
        MidSideEqStage& stage = rig.top.stage("p_obj-8");
        rig.send(stage, makeList({1, t.item}), 0);
        EXPECT_EQ(stage.filter(Band::A).type, t.type) << t.item;
    }
    const struct {
        double db, gain, tolerance;
    } gains[] = {{0, 1, 0}, {-6, 0.501187, 5e-7}, {6, 1.995262, 5e-7}, {-0.3, 0.966051, 5e-7}, {-18, 0.125893, 5e-7}};
    for (const auto& g : gains) {
        LinkedTopLevel<> rig;
        MidSideEqStage& stage = rig.top.stage("p_obj-8");
        rig.send(stage, makeList({1, 4, 1000, g.db}), 0);
        EXPECT_NEAR(stage.filter(Band::A).gain, g.gain, g.tolerance) << g.db;
    }
}

TEST(EqualiserIntake, OutOfRangeValuesAreStoredAndNonFiniteOnesIgnored)
{
    LinkedTopLevel<> rig;
    MidSideEqStage& stage = rig.top.stage("p_obj-41");
    // Frequencies of 0 and above half the rate and a Q of 0 are stored as
    // they are (the generator bounds them); a mode of 1.5 too.
    rig.send(stage, makeList({1.5, 4, 0, 3, 0, 4, 30000, 3, 0}), 0);
    EXPECT_EQ(stage.choices().inputSelector1, 1.5);
    EXPECT_EQ(stage.filter(Band::A).frequency, 0);
    EXPECT_EQ(stage.filter(Band::A).q, 0);
    EXPECT_EQ(stage.filter(Band::B).frequency, 30000);

    // Non-finite modes, frequencies, gains and Qs leave their fields alone;
    // so does a gain in dB too large to be a number.
    const FilterSettings a = stage.filter(Band::A), b = stage.filter(Band::B);
    rig.send(stage, makeList({notANumber, 4, inf, notANumber, -inf, 4, notANumber, 1e6, notANumber}), 0);
    EXPECT_EQ(stage.choices().inputSelector1, 1.5);
    EXPECT_TRUE(sameSettings(stage.filter(Band::A), a));
    EXPECT_TRUE(sameSettings(stage.filter(Band::B), b));
    rig.send(stage, makeList({2, 4, 100, -inf}), 0);
    EXPECT_EQ(stage.filter(Band::A).gain, a.gain);

    // The stage keeps producing finite output.
    const Stereo out = runBlocks(stage, noise(1024), 512);
    for (double v : out.left)
        ASSERT_TRUE(std::isfinite(v));
}

TEST(EqualiserIntake, TheSendersTimeCrossesIntoTheTopLevelAndTheStage)
{
    LinkedTopLevel<> rig;
    rig.engine.now = 100;
    MidSideEqStage& stage = rig.top.stage("p_obj-46");
    // The sender's time lies 1 ms (48 samples) into the block.
    rig.send(stage, makeList({2, 6, 10000, 1.5, 1, 6, 4500, 2.5, 1}), 101);
    EXPECT_EQ(rig.top.currentTime(), 101);
    EXPECT_EQ(rig.top.sampleOffset(), 48);
    EXPECT_EQ(stage.currentTime(), 101);
    EXPECT_EQ(stage.sampleOffset(), 48);
    // Other stages stay where they were.
    EXPECT_EQ(rig.top.stage("p_obj-42").currentTime(), 0);

    // A stage that was never prepared counts every offset as 0.
    FakeEngine engine;
    TopLevel unprepared;
    unprepared.setEngineAndPatcher(&engine, nullptr);
    unprepared.initialize();
    engine.now = 100;
    unprepared.sender->setEventTime(101);
    unprepared.stage("p_obj-46").applySettingsList(*unprepared.sender, makeList({2}));
    EXPECT_EQ(unprepared.stage("p_obj-46").currentTime(), 101);
    EXPECT_EQ(unprepared.stage("p_obj-46").sampleOffset(), 0);
}

TEST(EqualiserIntake, ModeChangesApplyFromTheNextBlock)
{
    LinkedTopLevel<> rig;
    MidSideEqStage& stage = rig.top.stage("p_obj-90");
    const Stereo in = noise(512);
    EXPECT_EQ(runBlocks(stage, in, 512).left, in.left);
    rig.send(stage, makeList({}), 0); // an empty list mutes
    EXPECT_EQ(peak(runBlocks(stage, in, 512).left), 0);
    rig.send(stage, makeList({1}), 0);
    EXPECT_EQ(runBlocks(stage, in, 512).right, in.right);
}

// Mirrored stage ---------------------------------------------------------------------------

namespace {

// The top level with "p_obj-57" given its load-time contents, and every
// notice recorded with the filters as they stood when it left.
struct MirrorRig {
    struct Notice {
        MessageTag box;
        std::vector<double> contents;
        MillisecondTime time;
        FilterSettings a, b;
    };
    LinkedTopLevel<WatchingEngine> rig;
    MirroredEqStage& stage = mirrored(rig.top);
    std::vector<Notice> notices;

    MirrorRig()
    {
        rig.engine.onList = [this](const FakeEngine::Message& m) {
            ASSERT_EQ(m.tag, Tags::listout);
            notices.push_back({m.objectId, m.items, m.time, stage.filter(Band::A), stage.filter(Band::B)});
        };
        initializeStageObjects(stage);
    }
    void send(const list& l, MillisecondTime time = 0) { rig.send(stage, l, time); }
};

} // namespace

TEST(MirroredEqualiser, LoadTimeContentsAreReportedAndLeaveTheFilters)
{
    MirrorRig m;
    ASSERT_EQ(m.notices.size(), 2u);
    EXPECT_EQ(m.notices[0].box, firstBoxTag);
    EXPECT_EQ(m.notices[0].contents, (std::vector<double>{5, 350, -3.5, 0.5}));
    EXPECT_EQ(m.notices[1].box, secondBoxTag);
    EXPECT_EQ(m.notices[1].contents, (std::vector<double>{5, 90, 0, 1}));
    EXPECT_EQ(m.notices[0].time, 0);
    EXPECT_EQ(m.stage.filter(Band::A).type, 15);
    EXPECT_EQ(m.stage.filter(Band::B).type, 15);
    // Room enough for a regular tuple, so later lists do not allocate.
    EXPECT_GE(m.stage.firstBox().contents().allocatedLength(), 8u);

    // The stage resolves its boxes and the two message names, nothing else.
    EXPECT_STREQ(m.stage.resolveTag(firstBoxTag), "p_obj-57/message_obj-5");
    EXPECT_STREQ(m.stage.resolveTag(secondBoxTag), "p_obj-57/message_obj-8");
    EXPECT_STREQ(m.stage.resolveTag(Tags::listin), "listin");
    EXPECT_STREQ(m.stage.resolveTag(Tags::listout), "listout");
    EXPECT_EQ(m.stage.resolveTag(tagOf("p_obj-57/message_obj-6")), nullptr);
    EXPECT_EQ(static_cast<const char*>(nullptr), m.rig.top.stage("p_obj-46").resolveTag(firstBoxTag));
}

TEST(MirroredEqualiser, EachBoxIsSetAndReportedBeforeItsFilterChanges)
{
    MirrorRig m;
    m.notices.clear();
    const FilterSettings fresh{};
    m.rig.engine.now = 20;
    m.send(makeList({2, 5, 195, -3.5, 0.7, 5, 75, 0, 1}), 20.5);
    ASSERT_EQ(m.notices.size(), 2u);
    // The second box first, while neither filter has changed yet.
    EXPECT_EQ(m.notices[0].box, secondBoxTag);
    EXPECT_EQ(m.notices[0].contents, (std::vector<double>{5, 75, 0, 1}));
    EXPECT_TRUE(sameSettings(m.notices[0].b, fresh));
    EXPECT_TRUE(sameSettings(m.notices[0].a, fresh));
    EXPECT_EQ(m.notices[0].time, 20.5);
    // Then the first box, after filter B and before filter A.
    EXPECT_EQ(m.notices[1].box, firstBoxTag);
    EXPECT_EQ(m.notices[1].contents, (std::vector<double>{5, 195, -3.5, 0.7}));
    EXPECT_TRUE(sameSettings(m.notices[1].b, {75, 1, 1, 5}));
    EXPECT_TRUE(sameSettings(m.notices[1].a, fresh));
    EXPECT_TRUE(sameSettings(m.stage.filter(Band::A), {195, dbToGain(-3.5), 0.7, 5}));

    // The same list again: two more notices with the same contents.
    m.send(makeList({2, 5, 195, -3.5, 0.7, 5, 75, 0, 1}));
    ASSERT_EQ(m.notices.size(), 4u);
    EXPECT_EQ(m.notices[2].contents, m.notices[0].contents);
    EXPECT_EQ(m.notices[3].contents, m.notices[1].contents);
}

TEST(MirroredEqualiser, BoxesHoldTheTuplesAsTheyArrive)
{
    struct Case {
        std::vector<double> list;
        std::vector<double> first, second;
    };
    const Case cases[] = {
        {{2, 4, 900}, {4, 900}, {}},
        {{2}, {}, {}},
        {{}, {}, {}},
        {{2, 5, 145, -3.3, 1, 5, 50, 0, 1, 7, 8}, {5, 145, -3.3, 1}, {5, 50, 0, 1, 7, 8}},
        {{2, 5, 145, -3.3, 1, 5, 50, 0, 1, 7, 8, 9}, {5, 145, -3.3, 1}, {5, 50, 0, 1, 7, 8, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list.size());
        MirrorRig m;
        m.notices.clear();
        const FilterSettings before = m.stage.filter(Band::B);
        list l;
        for (double v : c.list)
            l.push(v);
        m.send(l);
        ASSERT_EQ(m.notices.size(), 2u);
        EXPECT_EQ(m.notices[0].box, secondBoxTag);
        EXPECT_EQ(m.notices[0].contents, c.second);
        EXPECT_EQ(m.notices[1].box, firstBoxTag);
        EXPECT_EQ(m.notices[1].contents, c.first);
        EXPECT_EQ(items(m.stage.secondBox().contents()), c.second);
        EXPECT_EQ(items(m.stage.firstBox().contents()), c.first);
        if (c.second.empty()) {
            EXPECT_TRUE(sameSettings(m.stage.filter(Band::B), before));
        }
    }
    // Three items: filter A takes type and frequency only.
    MirrorRig m;
    m.send(makeList({2, 4, 900}));
    EXPECT_TRUE(sameSettings(m.stage.filter(Band::A), {900, 1, 1, 4}));
    // Eleven items: filter B uses the first four of its six.
    m.send(makeList({2, 5, 145, -3.3, 1, 5, 50, 0, 1, 7, 8}));
    EXPECT_TRUE(sameSettings(m.stage.filter(Band::B), {50, 1, 1, 5}));
}

TEST(MirroredEqualiser, ClientsSetTheBoxesWithoutTouchingTheAudio)
{
    MirrorRig m;
    m.send(makeList({2, 5, 195, -3.5, 0.7, 5, 75, 0, 1}));
    const Stereo in = noise(1024);
    const Stereo before = runBlocks(m.stage, in, 512);
    m.stage.prepareToProcess(rate, 512, true);
    m.notices.clear();

    // "listin" with a number: the box becomes [3], one notice.
    m.stage.processNumMessage(Tags::listin, firstBoxTag, 0, 3);
    ASSERT_EQ(m.notices.size(), 1u);
    EXPECT_EQ(m.notices[0].box, firstBoxTag);
    EXPECT_EQ(m.notices[0].contents, std::vector<double>{3});
    EXPECT_TRUE(sameSettings(m.stage.filter(Band::A), {195, dbToGain(-3.5), 0.7, 5}));

    // A list of nine into the second box grows it to room for 16; eight more
    // reuse that room.
    m.stage.processListMessage(Tags::listin, secondBoxTag, 0, makeList({1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(m.stage.secondBox().contents().length(), 9u);
    EXPECT_EQ(m.stage.secondBox().contents().allocatedLength(), 16u);
    const double* storage = m.stage.secondBox().contents().data();
    m.stage.processListMessage(Tags::listin, secondBoxTag, 0, makeList({1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(m.stage.secondBox().contents().data(), storage);
    EXPECT_EQ(m.notices.size(), 3u);

    // An empty list empties the box and reports it.
    m.stage.processListMessage(Tags::listin, firstBoxTag, 0, list{});
    EXPECT_TRUE(m.stage.firstBox().contents().empty());
    ASSERT_EQ(m.notices.size(), 4u);
    EXPECT_TRUE(m.notices[3].contents.empty());

    // A bang, another object or another tag: nothing.
    m.stage.processBangMessage(Tags::listin, firstBoxTag, 0);
    m.stage.processBangMessage(Tags::listin, secondBoxTag, 0);
    m.stage.processNumMessage(Tags::listin, tagOf("p_obj-57/message_obj-6"), 0, 4);
    m.stage.processNumMessage(Tags::valin, firstBoxTag, 0, 4);
    EXPECT_EQ(m.notices.size(), 4u);
    EXPECT_TRUE(m.stage.firstBox().contents().empty());

    // The audio is what it was.
    const Stereo after = runBlocks(m.stage, in, 512);
    EXPECT_EQ(after.left, before.left);
    EXPECT_EQ(after.right, before.right);
}

TEST(MirroredEqualiser, PresetsNeitherHoldNorTouchTheBoxes)
{
    MirrorRig m;
    PatcherState state;
    m.stage.getPreset(state);
    const PatcherState& written = state;
    EXPECT_EQ(std::distance(written.begin(), written.end()), 1);
    m.stage.setPreset(0, state);
    EXPECT_EQ(items(m.stage.firstBox().contents()), (std::vector<double>{5, 350, -3.5, 0.5}));
    EXPECT_EQ(items(m.stage.secondBox().contents()), (std::vector<double>{5, 90, 0, 1}));
}

// The thirteen stages ----------------------------------------------------------------------

TEST(EqualiserStages, TheThirteenInstances)
{
    // Path, class, MS leaf, ST leaf, selector.
    const char* const expected[][5] = {
        {"p_obj-8", "DSPRSubpatcher_1970", "DSPRSubpatcher_1927", "DSPRSubpatcher_1928", "c[1]"},
        {"p_obj-1", "DSPRSubpatcher_1971", "DSPRSubpatcher_1929", "DSPRSubpatcher_1930", "c[12]"},
        {"p_obj-4", "DSPRSubpatcher_1972", "DSPRSubpatcher_1931", "DSPRSubpatcher_1932", "c[11]"},
        {"p_obj-23", "DSPRSubpatcher_1982", "DSPRSubpatcher_1934", "DSPRSubpatcher_1935", "c[8]"},
        {"p_obj-16", "DSPRSubpatcher_1984", "DSPRSubpatcher_1937", "DSPRSubpatcher_1938", "c[7]"},
        {"p_obj-57", "DSPRSubpatcher_1950", "DSPRSubpatcher_1898", "DSPRSubpatcher_1899", "s[9]"},
        {"p_obj-46", "DSPRSubpatcher_1943", "DSPRSubpatcher_1880", "DSPRSubpatcher_1881", "s[8]"},
        {"p_obj-39", "DSPRSubpatcher_1949", "DSPRSubpatcher_1896", "DSPRSubpatcher_1897", "s[7]"},
        {"p_obj-40", "DSPRSubpatcher_1948", "DSPRSubpatcher_1894", "DSPRSubpatcher_1895", "s[6]"},
        {"p_obj-41", "DSPRSubpatcher_1947", "DSPRSubpatcher_1892", "DSPRSubpatcher_1893", "s[5]"},
        {"p_obj-42", "DSPRSubpatcher_1946", "DSPRSubpatcher_1890", "DSPRSubpatcher_1891", "s[4]"},
        {"p_obj-90", "DSPRSubpatcher_1942", "DSPRSubpatcher_1878", "DSPRSubpatcher_1879", "s"},
        {"p_obj-120", "DSPRSubpatcher_1941", "DSPRSubpatcher_1876", "DSPRSubpatcher_1877", "s[10]"},
    };
    std::set<std::string> paths;
    for (const auto& row : expected) {
        SCOPED_TRACE(row[0]);
        const EqualiserStageInstance* s = findEqualiserStage(row[0]);
        ASSERT_NE(s, nullptr);
        EXPECT_STREQ(s->className, row[1]);
        EXPECT_STREQ(s->decoderClass, row[2]);
        EXPECT_STREQ(s->encoderClass, row[3]);
        EXPECT_STREQ(s->selector, row[4]);
        EXPECT_EQ(s->firstMirrorBox != nullptr, std::strcmp(row[0], "p_obj-57") == 0);
        paths.insert(row[0]);
    }
    EXPECT_EQ(paths.size(), numEqualiserStages);
    EXPECT_EQ(findEqualiserStage("p_obj-9"), nullptr);
    // The top level holds "p_obj-120", "p_obj-90", "p_obj-46" before "p_obj-42"
    // and "p_obj-57" after it.
    EXPECT_STREQ(equaliserStages[0].path, "p_obj-120");
    EXPECT_STREQ(equaliserStages[3].path, "p_obj-42");
    EXPECT_STREQ(equaliserStages[7].path, "p_obj-57");

    // Only the mirroring instance is built with boxes; all pass audio through
    // until their first list.
    LinkedTopLevel<> rig;
    const Stereo in = noise(512);
    for (Index i = 0; i < numEqualiserStages; ++i) {
        SCOPED_TRACE(equaliserStages[i].path);
        const bool mirrors = equaliserStages[i].firstMirrorBox != nullptr;
        EXPECT_EQ(dynamic_cast<MirroredEqStage*>(rig.top.stages[i]) != nullptr, mirrors);
        rig.engine.clear();
        initializeStageObjects(*rig.top.stages[i]);
        EXPECT_EQ(rig.engine.messages.size(), mirrors ? 2u : 0u);
        EXPECT_EQ(runBlocks(*rig.top.stages[i], in, 512).left, in.left);
    }
}
