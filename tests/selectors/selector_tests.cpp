// The selector design and its 24 instances in a small top level: selection by
// value and by list, the boxes' protocol, timing, the start and apply steps of
// both groups with the real equaliser stages attached, and every stored list
// reaching its receiver.
#include "SelectorTesting.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace seltest;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
// One past the last choice index, so it equals no real choice and marks the cases that must send
// nothing.
constexpr Index none = numSelectorChoices;

// Builds the trace text of a failing case: {2, 7} gives "[2.000000 7.000000 ]" and an empty list
// "[]".
std::string describeCase(const std::vector<double>& v)
{
    std::string s = "[";
    for (double x : v)
        s += std::to_string(x) + " ";
    return s + "]";
}

// What an equaliser stage holds after taking a nine-item list.
void expectStageTuned(const MidSideEqStage& stage, const std::vector<double>& l)
{
    // A failed ASSERT leaves only this helper, not the calling test; it guards the indexing below.
    // Item 0 sets the selectors, items 1 to 4 tune band A and 5 to 8 band B.
    ASSERT_EQ(l.size(), 9u);
    EXPECT_EQ(stage.choices().inputSelector1, l[0]);
    EXPECT_EQ(stage.choices().inputSelector2, l[0]);
    EXPECT_EQ(stage.choices().outputSelector1, l[0]);
    EXPECT_EQ(stage.choices().outputSelector2, l[0]);
    const MidSideEqStage::Band bands[] = {MidSideEqStage::Band::A, MidSideEqStage::Band::B};
    for (int b = 0; b < 2; ++b) {
        const FilterSettings& f = stage.filter(bands[b]);
        const double* t = l.data() + 1 + 4 * b;
        EXPECT_EQ(f.type, static_cast<FilterType>(t[0]));
        EXPECT_EQ(f.frequency, t[1]);
        // The list holds decibels and the stage a linear factor: -3.5 gives about 0.668, 0 gives
        // 1. EXPECT_EQ is exact, so the stage's result must match to the last bit.
        EXPECT_EQ(f.gain, std::pow(10.0, t[2] * 0.05));
        EXPECT_EQ(f.q, t[3]);
    }
}

// The selector "c[4]" sends to a recording stage.
struct RecordedSelector : Rig<> {
    // Members follow the Rig base, so the top level is already built and filled when these
    // references bind. s must stay declared before got, which uses it.
    SettingsSelector& s = top.selector("c[4]");
    // Refers to the live record, so it grows with each delivery. recordOf returns null for an
    // equaliser stage, so the selector above must be one with a recording receiver.
    const std::vector<Delivery>& got = *top.recordOf(s.instance());
};

TEST(SettingsSelector, SelectsByExactValue)
{
    struct Case {
        double value;
        Index choice;
    };
    // Matching has no tolerance or rounding: the nearest doubles above 1 and below 2 choose
    // nothing. -0.0 compares equal to 0.0 and so chooses 0, while NaN equals nothing.
    const Case cases[] = {{0.0, 0}, {1.0, 1}, {2.0, 2}, {-0.0, 0}, {1.5, none}, {3.0, none}, {-1.0, none}, {nan, none}, {inf, none},
        {-inf, none}, {std::nextafter(1.0, 2.0), none}, {std::nextafter(2.0, 0.0), none}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        RecordedSelector r;
        r.s.selectValue(c.value);
        if (c.choice == none) {
            EXPECT_TRUE(r.got.empty());
            continue;
        }
        ASSERT_EQ(r.got.size(), 1u);
        EXPECT_TRUE(sameBits(r.got[0].values, items(r.s.box(c.choice).contents())));
        EXPECT_TRUE(sameBits(r.got[0].values, items(r.s.instance().lists[c.choice])));
    }
}

TEST(SettingsSelector, SelectsByTheFirstItemOfAList)
{
    struct Case {
        std::vector<double> values;
        Index choice;
    };
    // Only the first item counts: {2, 7} chooses 2, and {1.5, 1} chooses nothing although its
    // second item is a valid choice. An empty list chooses nothing.
    const Case cases[]
        = {{{2.0, 7.0}, 2}, {{1.0}, 1}, {{-0.0, 2.0}, 0}, {{}, none}, {{nan}, none}, {{inf, 1.0}, none}, {{1.5, 1.0}, none}, {{3.0}, none}};
    for (const Case& c : cases) {
        SCOPED_TRACE(describeCase(c.values));
        RecordedSelector r;
        list l;
        for (double v : c.values)
            l.push(v);
        r.s.selectList(l);
        if (c.choice == none) {
            EXPECT_TRUE(r.got.empty());
            continue;
        }
        ASSERT_EQ(r.got.size(), 1u);
        EXPECT_TRUE(sameBits(r.got[0].values, items(r.s.instance().lists[c.choice])));
    }
}

TEST(SettingsSelector, SendsEveryTimeAndKeepsItsBoxes)
{
    RecordedSelector r;
    r.s.selectValue(1);
    r.s.selectValue(1);
    r.s.selectList(makeList({1}));
    // Repeating a choice is not filtered out: three selections of 1, by value and by list, make
    // three deliveries.
    ASSERT_EQ(r.got.size(), 3u);
    for (const Delivery& d : r.got)
        EXPECT_TRUE(sameBits(d.values, {-7, 0, 3}));
    for (Index c = 0; c < numSelectorChoices; ++c)
        EXPECT_TRUE(sameBits(items(r.s.box(c).contents()), items(r.s.instance().lists[c])));
}

TEST(SettingsSelector, BoxesAnswerTheListProtocol)
{
    RecordedSelector r;
    const MessageTag box5 = r.s.box(1).tag();
    const MessageTag box6 = r.s.box(2).tag();
    // Drops the reports made while the rig filled its boxes, so the counts below start from zero.
    r.engine.clear();

    // A number replaces a box's list and is reported; the next selection of
    // that value sends it.
    r.top.processNumMessage(Tags::listin, box5, 3.0, 7.0);
    // Of the two numbers above, 3 is the time and 7 the value, and the report carries both.
    ASSERT_EQ(r.engine.messages.size(), 1u);
    EXPECT_EQ(r.engine.messages[0].tag, Tags::listout);
    EXPECT_EQ(r.engine.messages[0].objectId, box5);
    EXPECT_TRUE(sameBits(r.engine.messages[0].items, {7}));
    EXPECT_EQ(r.engine.messages[0].time, 3.0);
    r.s.selectValue(1);
    // A count of 1 also shows that setting the box sent nothing by itself; only the selection did.
    ASSERT_EQ(r.got.size(), 1u);
    EXPECT_TRUE(sameBits(r.got[0].values, {7}));

    // An emptied box sends an empty list.
    r.top.processListMessage(Tags::listin, box5, 4.0, list{});
    r.s.selectValue(1);
    // Empty is different from no choice: the delivery still happens, with no items in it.
    ASSERT_EQ(r.got.size(), 2u);
    EXPECT_TRUE(r.got[1].values.empty());

    // A bang sends the box's list whatever the choice, reports nothing and is
    // stamped with the bang's time.
    r.engine.clear();
    r.top.processBangMessage(Tags::listin, box6, 9.5);
    ASSERT_EQ(r.got.size(), 3u);
    // Box 1 was emptied above, so this list can only have come from box 2, though 2 was never
    // selected.
    EXPECT_TRUE(sameBits(r.got[2].values, {-7, 0, 3}));
    EXPECT_EQ(r.got[2].senderTime, 9.5);
    EXPECT_TRUE(r.engine.messages.empty());

    // Messages for no box of the patch, or with another tag, change nothing.
    r.top.processNumMessage(Tags::listin, tagOf("c[4]/message_obj-7"), 10, 1);
    // listout is the tag boxes report with; coming in, it is ignored even for a box that exists.
    r.top.processListMessage(Tags::listout, box6, 10, makeList({1, 2}));
    r.top.processBangMessage(Tags::listout, box6, 10);
    EXPECT_EQ(r.got.size(), 3u);
    EXPECT_TRUE(r.engine.messages.empty());
    EXPECT_TRUE(sameBits(items(r.s.box(2).contents()), {-7, 0, 3}));
}

TEST(SettingsSelector, ListsCarryTheTimeOfTheEventThatSelectedThem)
{
    RecordedSelector r;
    r.engine.now = 100;
    // Sets the block's start time, from which sample offsets are counted: 104 - 100 = 4 ms, times
    // 48 samples per ms, gives the 192 below.
    r.top.process(nullptr, 0, nullptr, 0, 512); // a block at engine time 100
    r.at(104.0);
    r.s.selectValue(0);
    ASSERT_EQ(r.got.size(), 1u);
    EXPECT_EQ(r.got[0].senderTime, 104.0);
    EXPECT_EQ(r.got[0].receiverTime, 104.0);
    EXPECT_EQ(r.s.currentTime(), 104.0);
    EXPECT_EQ(r.top.currentTime(), 104.0);
    EXPECT_EQ(r.s.sampleOffset(), 192); // 4 ms at 48 kHz

    // The selector took the top level's time even when nothing matched.
    r.at(105.0);
    r.s.selectValue(1.5);
    EXPECT_EQ(r.s.currentTime(), 105.0);

    // A route in the top level hands the time to the top level.
    SettingsSelector& wet = r.top.selector("c");
    r.at(106.0);
    wet.selectValue(2);
    // The route has no clock of its own; its receiver time is read from the top level, which holds
    // it.
    ASSERT_EQ(r.top.wetReturn.deliveries.size(), 1u);
    EXPECT_EQ(r.top.wetReturn.deliveries[0].receiverTime, 106.0);
}

TEST(SettingsSelector, ResolvesItsOwnNamesOnly)
{
    Rig<> r;
    const SettingsSelector& s10 = r.top.selector("s[10]");
    EXPECT_STREQ(s10.resolveTag(0x3812558F), "s[10]/message_obj-6");
    EXPECT_STREQ(s10.resolveTag(0x220F0DAC), "s[10]/message_obj-38");
    EXPECT_STREQ(s10.resolveTag(0x56C3E483), "listin");
    EXPECT_STREQ(s10.resolveTag(0x41B39B70), "listout");
    EXPECT_EQ(s10.resolveTag(0xE23E863E), nullptr); // "c[1]/message_obj-38"
    // Ends like one of this selector's own boxes; only the prefix differs, so the whole path has
    // to match.
    EXPECT_EQ(s10.resolveTag(tagOf("s[1]/message_obj-6")), nullptr);
    EXPECT_EQ(s10.resolveTag(tagOf("valin")), nullptr);
}

TEST(SettingsSelector, AnswersAsAPatcherWithoutParametersOrAudio)
{
    Rig<> r;
    SettingsSelector& s = r.top.selector("c[9]");
    EXPECT_EQ(s.getNumParameters(), 0u);
    EXPECT_STREQ(s.getParameterName(0), "bogus");
    EXPECT_STREQ(s.getParameterId(5), "bogus");
    EXPECT_EQ(s.getParameterValue(0), 0.0);
    s.setParameterValue(0, 1, 0);
    EXPECT_EQ(s.getParameterValue(0), 0.0);
    // Converting from normalized clamps to 0..1, so 1.5 gives 1 and -0.5 gives 0; the other
    // direction passes 7 through unchanged.
    EXPECT_EQ(s.convertFromNormalizedParameterValue(0, 1.5), 1.0);
    EXPECT_EQ(s.convertFromNormalizedParameterValue(0, -0.5), 0.0);
    EXPECT_EQ(s.convertToNormalizedParameterValue(0, 7), 7.0);
    EXPECT_EQ(s.getNumInputChannels() + s.getNumOutputChannels() + s.getNumMidiInputPorts() + s.getNumMidiOutputPorts(), 0u);
    EXPECT_EQ(s.getNumDataRefs(), 0u);
    EXPECT_EQ(s.getSampleRate(), rate);
    EXPECT_EQ(s.getMaxBlockSize(), 512u);
    EXPECT_EQ(s.getPatcher(), &r.top);

    // The block only keeps its clock: the engine's time, offset 0.
    r.engine.now = 250;
    // Called on the selector directly, with 64 samples rather than the prepared maximum of 512, so
    // the block size below is that of this call.
    s.process(nullptr, 0, nullptr, 0, 64);
    EXPECT_EQ(s.currentTime(), 250.0);
    EXPECT_EQ(s.sampleOffset(), 0);
    EXPECT_EQ(s.blockSize(), 64u);
}

TEST(SettingsSelector, FillsItsBoxesInOrderWithOneReportEach)
{
    // Boxes stay unfilled at first, so the three reports counted below come from this selector's
    // own fillBoxes.
    Rig<> r(false);
    SettingsSelector& s = r.top.selector("s[3]");
    s.fillBoxes();
    ASSERT_EQ(r.engine.messages.size(), 3u);
    for (Index c = 0; c < numSelectorChoices; ++c) {
        const auto& m = r.engine.messages[c];
        EXPECT_EQ(m.tag, Tags::listout);
        EXPECT_EQ(m.objectId, tagOf(s.instance().boxPaths[c]));
        EXPECT_EQ(m.time, 0.0);
        EXPECT_TRUE(sameBits(m.items, items(s.instance().lists[c])));
        EXPECT_TRUE(sameBits(items(s.box(c).contents()), items(s.instance().lists[c])));
    }
}

TEST(SettingsSelector, TheVocabularyFillsAll76BoxesWithOneNoticeEachInOrder)
{
    Rig<> r(false);
    r.top.fillBoxes();
    const auto& boxes = initialBoxContents();
    // One notice per box, so the notice at index i belongs to vocabulary entry i. The mirrored
    // stage fills two boxes in one step and must still report them in that order.
    ASSERT_EQ(r.engine.messages.size(), boxes.size());
    for (Index i = 0; i < boxes.size(); ++i) {
        SCOPED_TRACE(boxes[i].path);
        const auto& m = r.engine.messages[i];
        EXPECT_EQ(m.tag, Tags::listout);
        EXPECT_EQ(m.objectId, tagOf(boxes[i].path));
        EXPECT_TRUE(sameBits(m.items, items(*boxes[i].contents)));
    }
    // The mirror boxes hold the band records of "s[9]"'s list for 0.
    const auto& stage = dynamic_cast<const MirroredEqStage&>(r.top.eqStage("p_obj-57"));
    EXPECT_TRUE(sameBits(items(stage.firstBox().contents()), {5, 350, -3.5, 0.5}));
    EXPECT_TRUE(sameBits(items(stage.secondBox().contents()), {5, 90, 0, 1}));
}

TEST(SettingsSelectors, StartSendsEveryListForOneInMemberOrder)
{
    Rig<> r;
    const auto& mirror = dynamic_cast<const MirroredEqStage&>(r.top.eqStage("p_obj-57"));
    // State before the start step, taken from the list for 0. The check further down expects the
    // list for 1, which shows that the start step rewrote both boxes.
    EXPECT_TRUE(sameBits(items(mirror.firstBox().contents()), {5, 350, -3.5, 0.5}));
    EXPECT_TRUE(sameBits(items(mirror.secondBox().contents()), {5, 90, 0, 1}));

    r.at(20);
    r.top.start(SelectorGroup::Sphere);
    r.top.start(SelectorGroup::Contour);

    // Resolved one after another, in the order the top level feeds them.
    const std::vector<std::string> order = {"lim", "p_obj-120", "p_obj-90", "p_obj-86", "p_obj-68", "p_obj-42", "p_obj-41", "p_obj-40",
        "p_obj-39", "p_obj-46", "p_obj-57", "early/delay/p_obj-27", "early/filters/p_obj-19", "early/gains/p_obj-19", "FDN", "p_obj-8",
        "p_obj-1", "p_obj-4", "early/matrice/p_obj-4", "", "p_obj-9/p_obj-24", "p_obj-23", "p_obj-16", "p_obj-49/p_obj-24"};
    // One resolution per selector. The first eleven names are the Sphere group's and the other
    // thirteen Contour's, as start is called in that order.
    ASSERT_EQ(r.top.resolutions.size(), order.size());
    for (Index i = 0; i < order.size(); ++i)
        EXPECT_EQ(r.top.resolutions[i].receiver, order[i]);

    // The real stages.
    expectStageTuned(r.top.eqStage("p_obj-41"), {2, 4, 2440, 2.2, 2.688189, 4, 2000, 0, 1});
    expectStageTuned(r.top.eqStage("p_obj-8"), {1, 4, 4582.362305, 0, 1, 4, 4582.362305, 0, 1});
    EXPECT_TRUE(sameBits(items(mirror.firstBox().contents()), {5, 195, -3.5, 0.7}));
    EXPECT_TRUE(sameBits(items(mirror.secondBox().contents()), {5, 75, 0, 1}));

    // The recorded receivers, each once, at the start step's time.
    struct Expected {
        const char* selector;
        std::vector<double> list;
    };
    const Expected expected[]
        = {{"c[6]", {5, 30, 1.5}}, {"c[5]", {5000, 1500, 1}}, {"c[4]", {-7, 0, 3}}, {"c[2]", {-39, -20, 8, 100}}, {"c[3]", {0, 0}},
            {"c", {0}}, {"c[10]", {0, 12000, 0.501187}}, {"c[9]", {0, 12000, 0.501187}}, {"s[1]", {12.4, -0.1, 3, -0.2, 5, 400, 0}}};
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.selector);
        // recordOf returns null for an equaliser stage, so only selectors with a recording
        // receiver may be listed in the table above.
        const auto& got = *r.top.recordOf(r.top.selector(e.selector).instance());
        ASSERT_EQ(got.size(), 1u);
        EXPECT_TRUE(sameBits(got[0].values, e.list));
        EXPECT_EQ(got[0].senderTime, 20.0);
        EXPECT_EQ(got[0].receiverTime, 20.0);
    }
}

TEST(SettingsSelectors, AChangeSendsTheNewChoiceToEveryReceiver)
{
    Rig<> r;
    r.top.start(SelectorGroup::Sphere);
    r.top.start(SelectorGroup::Contour);
    // Forgets the start step's resolutions; the counts below are running totals, 11 after Sphere
    // and 11 + 13 = 24 after Contour.
    r.top.resolutions.clear();

    r.at(150);
    r.top.feed(SelectorGroup::Sphere, 2);
    EXPECT_EQ(r.top.resolutions.size(), 11u);
    expectStageTuned(r.top.eqStage("p_obj-39"), {2, 4, 428, 3.6, 2.2, 4, 428, 1.4, 1.4});

    r.top.feed(SelectorGroup::Contour, 2);
    EXPECT_EQ(r.top.resolutions.size(), 24u);
    EXPECT_TRUE(sameBits(r.top.delayNetwork.deliveries.back().values, {-35, -5, 33, 100}));
    expectStageTuned(r.top.eqStage("p_obj-23"), {1, 5, 100, -11.76378, 1, 5, 100, -11.76378, 1});

    // A value that is no choice sends nothing anywhere.
    r.top.resolutions.clear();
    r.top.feed(SelectorGroup::Sphere, 1.5);
    r.top.feed(SelectorGroup::Contour, 1.5);
    // An empty log shows that the receiver is not even looked up when no choice matches.
    EXPECT_TRUE(r.top.resolutions.empty());
    expectStageTuned(r.top.eqStage("p_obj-39"), {2, 4, 428, 3.6, 2.2, 4, 428, 1.4, 1.4});
}

// One row per selector box: selecting its value sends exactly its list, and
// the receiver takes it (the equaliser stages retune to it).
TEST(SettingsSelectors, EveryStoredListReachesItsReceiver)
{
    Rig<> r;
    // Time moves on by 1 for each box, giving 2 to 73 over 24 x 3 boxes, so a delivery left from
    // an earlier row fails the time check.
    MillisecondTime t = 1;
    for (const SelectorInstance& instance : settingsSelectors) {
        SettingsSelector& s = r.top.selector(instance.name);
        for (Index c = 0; c < numSelectorChoices; ++c) {
            SCOPED_TRACE(instance.boxPaths[c]);
            const std::vector<double> stored = items(instance.lists[c]);
            r.top.resolutions.clear();
            r.at(t += 1);
            s.selectValue(static_cast<double>(c));
            ASSERT_EQ(r.top.resolutions.size(), 1u);
            EXPECT_EQ(r.top.resolutions[0].route, instance.route);
            EXPECT_EQ(r.top.resolutions[0].receiver, instance.receiver);
            // Null means the receiver is an equaliser stage, checked below by its settings
            // instead. Records are not cleared between rows, so the latest entry is the one to
            // compare.
            if (const auto* record = r.top.recordOf(instance)) {
                ASSERT_FALSE(record->empty());
                EXPECT_TRUE(sameBits(record->back().values, stored));
                EXPECT_EQ(record->back().receiverTime, t);
                continue;
            }
            MidSideEqStage& stage = r.top.eqStage(instance.receiver);
            expectStageTuned(stage, stored);
            EXPECT_EQ(stage.currentTime(), t);
            if (auto* mirror = dynamic_cast<MirroredEqStage*>(&stage)) {
                // The braces take two iterators and so build a vector from that range: items 1 to
                // 4 for the first box, 5 to 8 for the second.
                EXPECT_TRUE(sameBits(items(mirror->firstBox().contents()), {stored.begin() + 1, stored.begin() + 5}));
                EXPECT_TRUE(sameBits(items(mirror->secondBox().contents()), {stored.begin() + 5, stored.end()}));
            }
        }
    }
}

TEST(SettingsSelectors, WithoutAResolvingParentNothingIsSent)
{
    // A selector whose parent resolves nothing (no receivers at all, or none
    // for this selector), or that has no parent, sends its list nowhere and
    // does not fail; the parent still gets the selector's time.
    struct NoIntake : SettingsIntake {
        int applied = 0;
        void applySettingsList(const SubpatcherFrame&, const list&) override { ++applied; }
    };
    class Parent : public SubpatcherFrame {
    public:
        Parent() : SubpatcherFrame(FrameShape::none()) {}
        // Null until initialize has created the children, so the parent must be initialised before
        // s is used.
        SettingsSelector* s = nullptr;

    protected:
        void createChildren() override { s = makeChild<SettingsSelector>("s[5]", *findSettingsSelector("s[5]")); }
    };
    // Resolves the other selectors only: "s[5]" finds no intake.
    class ReceivingParent : public Parent, public SettingsReceivers {
    public:
        NoIntake other;
        std::vector<std::string> asked;
        SettingsIntake* settingsIntake(const SelectorInstance& selector) noexcept override
        {
            asked.push_back(selector.name);
            // Null for "s[5]" alone. If its list were sent to another selector's intake,
            // other.applied would leave zero.
            return std::string(selector.name) == "s[5]" ? nullptr : &other;
        }
    };

    Parent plain;
    ReceivingParent receiving;
    // The cast gives both entries the type Parent*, which the braced list needs to deduce its
    // element type.
    for (Parent* parent : {&plain, static_cast<Parent*>(&receiving)}) {
        FakeEngine engine;
        parent->setEngineAndPatcher(&engine, nullptr);
        parent->initialize();
        parent->s->fillBoxes();
        parent->setEventTime(12);
        parent->s->selectValue(1);
        parent->s->selectList(makeList({2}));
        EXPECT_EQ(parent->currentTime(), 12.0);
    }
    EXPECT_EQ(receiving.asked, (std::vector<std::string>{"s[5]", "s[5]"})) << "each selection asked for its intake";
    EXPECT_EQ(receiving.other.applied, 0);

    // No parent and no engine here, so nothing gives it an event time: its clock stays at 0 and
    // the selections must still return normally.
    SettingsSelector orphan(*findSettingsSelector("s[5]"));
    orphan.initialize();
    orphan.fillBoxes();
    orphan.selectValue(1);
    orphan.selectList(makeList({2}));
    EXPECT_EQ(orphan.currentTime(), 0.0);
    for (Index c = 0; c < numSelectorChoices; ++c)
        EXPECT_TRUE(sameBits(items(orphan.box(c).contents()), items(findSettingsSelector("s[5]")->lists[c])))
            << "choice " << c << " keeps its list";
}

} // namespace
