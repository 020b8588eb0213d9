// What the top level's object initialisation leaves behind: the notices it
// sends, in order, and the size every delay line of the patch asks for.
#include "TopLevelTesting.h"

#include "patch/objects/CrossfadeDelayLine.h"
#include "patch/selectors/SettingsSelector.h"
#include "patch/selectors/SettingsVocabulary.h"

#include <gtest/gtest.h>

#include <map>

using namespace DSPR;
using namespace topleveltest;

// The engine's recorded messages are rendered as text and filtered on the "setup " prefix, so list
// notices sent in between don't disturb the comparison. The expected strings pin both the order of
// the boxes and the trailing 1.
TEST(TopLevelInitialState, SetupNoticesInOrderEachWithOne)
{
    Installed p;
    std::vector<std::string> setups;
    for (const std::string& line : p.engine.lines(*p.top))
        if (line.rfind("setup ", 0) == 0)
            setups.push_back(line);
    EXPECT_EQ(setups,
        (std::vector<std::string>{"setup number_obj-164 1", "setup DUMMY/number_obj-13 1", "setup DUMMY/number_obj-27 1",
            "setup FDN/p_obj-43/number_obj-8 1", "setup FDN/p_obj-43/number_obj-10 1", "setup FDN/p_obj-95/p_obj-27/number_obj-29 1",
            "setup FDN/p_obj-95/p_obj-27/number_obj-31 1"}));
    EXPECT_EQ(p.top->fadeTimeBox().format(), 0);
    for (const auto& m : p.engine.messages) {
        if (m.tag == Tags::setup || m.tag == Tags::listout) {
            EXPECT_EQ(m.time, 0.0);
        }
    }

    // The formats set here: whole numbers on the joint's boxes, fractions
    // on the network's.
    p.engine.clear();
    // The same 2.7 goes to one box of each kind. The first drops the fraction and answers 2, not a
    // rounded 3; the second keeps it, printed with enough digits to show the nearest double,
    // 2.7000000000000002. Without the clear above, lines[0] would still be a start-up notice.
    p.top->processNumMessage(Tags::valin, tagOf("DUMMY/number_obj-27"), 0, 2.7);
    p.top->processNumMessage(Tags::valin, tagOf("FDN/p_obj-43/number_obj-8"), 0, 2.7);
    const std::vector<std::string> lines = p.engine.lines(*p.top);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "valout DUMMY/number_obj-27 2");
    EXPECT_EQ(lines[1], "valout FDN/p_obj-43/number_obj-8 2.7000000000000002");
}

namespace {

// One delay line as found in the tree: the path of the frame that owns it, then its size in bytes,
// its longest delay in samples and its index mask.
struct LineSize {
    std::string where;
    Index requestedBytes;
    std::uint64_t maxDelay;
    std::int64_t wrapMask;
};

// Walks the tree depth first, a frame's own lines before those of its children. Owners that aren't
// delay lines, and children that aren't frames, fail the cast and are passed over. The root's path
// is empty, so every deeper path starts with a slash, as in "/early/delay".
void collectLines(const SubpatcherFrame& frame, const std::string& path, std::vector<LineSize>& out)
{
    for (Index i = 0; i < frame.numDataRefOwners(); ++i) {
        if (auto* line = dynamic_cast<CrossfadeDelayLine*>(frame.dataRefOwner(i)))
            out.push_back({path, line->dataRef().getRequestedSize(), line->maxDelay(), line->wrapMask()});
    }
    for (Index i = 0; i < frame.numChildren(); ++i)
        if (auto* child = dynamic_cast<const SubpatcherFrame*>(frame.child(i)))
            collectLines(*child, path + "/" + frame.childName(i), out);
}

} // namespace

TEST(TopLevelInitialState, EveryDelayLineIsSizedForTheRateBeforePreparation)
{
    Installed p;
    std::vector<LineSize> lines;
    collectLines(*p.top, "", lines);
    ASSERT_EQ(lines.size(), 30u);
    std::map<std::string, int> longLines, shortLines;
    // The three figures of a line hang together: a longest delay of 22050 needs 22051 samples, the
    // next power of two is 32768, and the mask is one less, 32767. Likewise 4410 needs 4411, which
    // gives 8192 and 8191.
    for (const LineSize& l : lines) {
        const bool isLong = l.where.rfind("/early", 0) == 0 || l.where.rfind("/FDN", 0) == 0;
        if (isLong) {
            ++longLines[l.where];
            EXPECT_EQ(l.requestedBytes, 22051u * sizeof(float)) << l.where;
            EXPECT_EQ(l.maxDelay, 22050u) << l.where;
            EXPECT_EQ(l.wrapMask, 32767) << l.where;
        } else {
            ++shortLines[l.where];
            EXPECT_EQ(l.requestedBytes, 4411u * sizeof(float)) << l.where;
            EXPECT_EQ(l.maxDelay, 4410u) << l.where;
            EXPECT_EQ(l.wrapMask, 8191) << l.where;
        }
    }
    // Comparing whole maps also catches a line under an unexpected path; the counts, 24 long and 6
    // short, add up to the 30 above.
    EXPECT_EQ(longLines, (std::map<std::string, int>{{"/early/delay", 8}, {"/FDN/p_obj-59", 8}, {"/FDN/p_obj-32", 8}}));
    EXPECT_EQ(shortLines, (std::map<std::string, int>{{"/lim", 2}, {"/p_obj-9/p_obj-24", 2}, {"/p_obj-49/p_obj-24", 2}}));
}

TEST(TopLevelInitialState, SeventySixBoxesTakeTheVocabularyInOrder)
{
    Installed p;
    std::vector<std::string> notices;
    std::vector<std::vector<double>> lists;
    for (const auto& m : p.engine.messages) {
        if (m.tag == Tags::setup)
            notices.push_back(std::string("setup ") + p.top->resolveTag(m.objectId));
        // The contents are kept in a list of their own, so lists[b] belongs to the b-th list
        // notice whatever setups come between.
        if (m.tag == Tags::listout) {
            notices.push_back(std::string("listout ") + p.top->resolveTag(m.objectId));
            lists.push_back(m.items);
        }
    }
    // The order: the top level's own, then the children in member order.
    std::vector<std::string> expected
        = {"setup number_obj-164", "listout message_obj-106", "setup DUMMY/number_obj-13", "setup DUMMY/number_obj-27"};
    const auto& boxes = initialBoxContents();
    // Entry 0 is message_obj-106, already written out above because it falls between two setups.
    // Entries 1 to 5 come before the network's four setups, the rest after them.
    for (Index b = 1; b < 6; ++b)
        expected.push_back(std::string("listout ") + boxes[b].path);
    for (const char* box : {"FDN/p_obj-43/number_obj-8", "FDN/p_obj-43/number_obj-10", "FDN/p_obj-95/p_obj-27/number_obj-29",
             "FDN/p_obj-95/p_obj-27/number_obj-31"})
        expected.push_back(std::string("setup ") + box);
    for (Index b = 6; b < numStoredBoxes; ++b)
        expected.push_back(std::string("listout ") + boxes[b].path);
    EXPECT_EQ(notices, expected);

    // Each list as the vocabulary stores it, and as the box now holds it.
    ASSERT_EQ(lists.size(), numStoredBoxes);
    for (Index b = 0; b < numStoredBoxes; ++b)
        EXPECT_EQ(lists[b], std::vector<double>(boxes[b].contents->begin(), boxes[b].contents->end())) << boxes[b].path;
    auto* selector = dynamic_cast<SettingsSelector*>(p.top->member("c[2]"));
    ASSERT_NE(selector, nullptr);
    // Read from the boxes themselves, since a correct notice alone wouldn't show that the contents
    // were kept.
    EXPECT_EQ(patchtest::items(selector->box(2).contents()), (std::vector<double>{-35, -5, 33, 100}));
    EXPECT_EQ(patchtest::items(p.top->bypassTimeBox().contents()), (std::vector<double>{30}));
}
