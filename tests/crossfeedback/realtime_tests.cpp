// Once prepared, the feedback delay sends run their blocks, take their start
// events and settings lists, mute and unmute without taking memory.
#include "CrossFeedbackTesting.h"

#include "AllocationCounter.h"

#include <gtest/gtest.h>

using namespace DSPR;
using namespace xfbtest;

TEST(CrossFeedbackRealtime, BlocksEventsAndSettingsListsAllocateNothing)
{
    Rig<patchtest::QuietEngine> rig(48000, 512);
    const list settings[] = {
        listOf(storedLists[0]),
        makeList({1, 8000, 0.4}),
        makeList({0}),
        makeList({}),
        makeList({0, 5000}),
    };
    const Stereo in = noise(512);
    Stereo out(512);
    const SampleValue* ins[] = {in.left.data(), in.right.data()};
    SampleValue* outs[] = {out.left.data(), out.right.data()};
    SampleValue* inPlace[] = {out.left.data(), out.right.data()};

    const std::size_t taken = testsupport::allocationsDuring([&] {
        // The start of the patch: the start clocks, then the lists.
        for (FeedbackDelaySend* send : rig.top.sends) {
            CrossFeedbackDelay& delay = send->delay();
            for (ClockId id : {send->instance().attenClock, send->instance().feedbackClock, send->instance().delClock})
                delay.processClockEvent(0, id, false, 0);
        }
        for (int round = 0; round < 4; ++round) {
            for (const list& l : settings) {
                for (FeedbackDelaySend* send : rig.top.sends) {
                    rig.sendList(*send, l);
                    send->process(ins, 2, outs, 2, 512);
                    send->process(inPlace, 2, inPlace, 2, 100);
                    rig.top.processBangMessage(Tags::startupbang, tagOf(send->instance().delPath), 0.5);
                    send->delay().setEventTime(1);
                    send->delay().setDelayTime(0.5 + round);
                    send->processDataViewUpdate(round % 2, 0);
                    send->process(ins, 2, outs, 2, 512);
                    send->process(ins, 2, outs, 2, 0);
                }
            }
        }
        // A forced preparation and a new rate at the same size.
        rig.top.prepareToProcess(48000, 512, true);
        rig.top.prepareToProcess(44100, 512, false);
        for (FeedbackDelaySend* send : rig.top.sends)
            send->process(ins, 2, outs, 2, 512);
    });
    EXPECT_EQ(taken, 0u);
}
