// Once prepared, the network runs its blocks, delivers its start clocks and
// re-sends, and takes settings lists without taking memory.
#include "NetworkRig.h"

#include "AllocationCounter.h"

#include <gtest/gtest.h>

using namespace DSPR;
using namespace fdntest;

namespace {
// Keeps the clocks (in room reserved up front) and counts the notices.
class CountingEngine : public FakeEngine {
public:
    Index notices = 0;
    void sendNumMessage(MessageTag, MessageTag, number, MillisecondTime) override { ++notices; }
    void sendListMessage(MessageTag, MessageTag, const list&, MillisecondTime) override { ++notices; }
    void sendBangMessage(MessageTag, MessageTag, MillisecondTime) override { ++notices; }
    void sendDataRefUpdated(DataRefIndex) override {}
};
} // namespace

TEST(NetworkRealtime, BlocksEventsAndSettingsAllocateNothing)
{
    NetworkRig<CountingEngine> rig(48000, 512, -1, false);
    const Channels taps = noise(8, 512 * 40, 4);
    Channels out(4, 512 * 40);
    const list settings[]
        = {contourSettings(1), contourSettings(2), contourSettings(0), makeList({-50, 10}), makeList({}), makeList({0, 0, 100, 100})};

    const std::size_t taken = testsupport::allocationsDuring([&] {
        rig.deliverClocks(rig.engine.now); // the start clocks, with the first block
        for (Index b = 0; b < 40; ++b) {
            if (b % 6 == 0)
                rig.settings(settings[b / 6 % 6]);
            rig.block(taps, out, b % 3 == 2 ? 100 : 512, b * 512);
        }
        rig.fdn().processBangMessage(Tags::bangin, tagOf("FDN/p_obj-95/p_obj-27/button_obj-17"), rig.engine.now);
        rig.fdn().processNumMessage(Tags::listin, tagOf("FDN/p_obj-95/p_obj-27/message_obj-146"), rig.engine.now, 3);
        rig.fdn().processNumMessage(Tags::valin, tagOf("FDN/p_obj-43/number_obj-10"), rig.engine.now, -7);
        rig.deliverClocks(rig.engine.now + 200);
    });
    EXPECT_EQ(taken, 0u);
    EXPECT_GT(rig.engine.notices, 0u);
}
