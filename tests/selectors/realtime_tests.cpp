// Once the boxes are filled and the patch prepared, selecting, sending through
// the real stages, the boxes' protocol and the selectors' blocks take no memory.
#include "SelectorTesting.h"

#include "AllocationCounter.h"

#include <gtest/gtest.h>

using namespace seltest;

using patchtest::CountingEngine;

TEST(SelectorRealtime, SelectionsSendsAndBoxMessagesAllocateNothing)
{
    Rig<CountingEngine> r;
    r.top.setRecording(false);
    const list start = makeList({1.0});
    const list replacement = makeList({2, 4, 150, -0.3, 3, 4, 150, 0, 3, 1, 2, 3, 4, 5, 6, 7});
    list twenty;
    for (int i = 0; i < 20; ++i)
        twenty.push(i);
    const MessageTag box = r.top.selector("s[10]").box(2).tag();
    r.engine.notices = 0;

    const std::size_t taken = testsupport::allocationsDuring([&] {
        r.at(0);
        for (SettingsSelector* s : r.top.selectors)
            s->selectList(start);
        for (int round = 0; round < 3; ++round) {
            for (double value : {0.0, 1.0, 2.0, 1.5}) {
                r.at(round * 10 + value);
                r.top.feed(SelectorGroup::Sphere, value);
                r.top.feed(SelectorGroup::Contour, value);
                r.top.process(nullptr, 0, nullptr, 0, 512);
            }
        }
        r.top.processNumMessage(Tags::listin, box, 50, 4);
        r.top.processListMessage(Tags::listin, box, 51, replacement);
        r.top.processBangMessage(Tags::listin, box, 52);
        // A dynamic equaliser's box has room for its 20 items since filling.
        r.top.processListMessage(Tags::listin, tagOf("s[2]/message_obj-5"), 53, twenty);
    });
    EXPECT_EQ(taken, 0u);
    // The mirror boxes report each send of "s[9]" twice; each listin set once.
    EXPECT_EQ(r.engine.notices, 2u * (1 + 3 * 3) + 3);
}
