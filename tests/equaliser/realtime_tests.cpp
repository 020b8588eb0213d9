// Once prepared, the thirteen stages run their blocks and take their settings
// lists (and the mirror boxes their notices) without taking memory.
#include "EqualiserTesting.h"

#include "AllocationCounter.h"

#include <gtest/gtest.h>

using namespace DSPR;
using namespace eqtest;

using patchtest::CountingEngine;

TEST(EqualiserRealtime, BlocksAndSettingsListsAllocateNothing)
{
    LinkedTopLevel<CountingEngine> rig;
    auto& mirror = dynamic_cast<MirroredEqStage&>(rig.top.stage("p_obj-57"));
    for (MidSideEqStage* stage : rig.top.stages)
        initializeStageObjects(*stage);

    const list settings[] = {
        makeList({2, 5, 195, -3.5, 0.7, 5, 75, 0, 1}),
        makeList({1, 6, 6000, -18, 1, 6, 6000, -18, 1}),
        makeList({2, 4, 150, -0.3, 3}),
        makeList({}),
    };
    const Stereo in = noise(512);
    Stereo out(512);
    const SampleValue* ins[] = {in.left.data(), in.right.data()};
    SampleValue* outs[] = {out.left.data(), out.right.data()};

    const std::size_t taken = testsupport::allocationsDuring([&] {
        for (int round = 0; round < 3; ++round) {
            for (const list& l : settings) {
                for (MidSideEqStage* stage : rig.top.stages) {
                    rig.top.sender->setEventTime(0);
                    stage->applySettingsList(*rig.top.sender, l);
                    stage->process(ins, 2, outs, 2, 512);
                    stage->process(ins, 2, outs, 2, 100);
                }
            }
        }
        mirror.processNumMessage(Tags::listin, tagOf("p_obj-57/message_obj-5"), 0, 3);
    });
    EXPECT_EQ(taken, 0u);
    // The count sees the platform's memory: a list that grows is counted.
    EXPECT_GT(testsupport::allocationsDuring([] {
        list grown;
        grown.push(1);
    }),
        0u);
    EXPECT_EQ(rig.engine.notices, 2u + 3 * 4 * 2 + 1);
}
