// Once prepared, the dynamic equalisers and the limiter run their blocks and
// take their settings lists, glides included, without taking memory.
#include "DynamicsTesting.h"

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <limits>

using namespace DSPR;
using namespace dyntest;

TEST(DynamicsRealtime, BlocksAndSettingsListsAllocateNothing)
{
    Rig<patchtest::QuietEngine> rig(48000, 512);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<list> eqLists, limiterLists;
    for (const auto& l : sphere2Lists)
        eqLists.push_back(toList(l));
    for (const auto& l : sphere3Lists)
        eqLists.push_back(toList(l));
    eqLists.push_back(makeList({}));
    eqLists.push_back(makeList({1, 2, 0.5, 200, nan, -30}));
    for (const auto& l : sphere1Lists)
        limiterLists.push_back(toList(l));
    limiterLists.push_back(makeList({0, 0, 0, 0, 0, 0, 1}));
    limiterLists.push_back(makeList({nan, 3}));

    const Stereo in = noise(512, 4);
    std::vector<double> o1(512), o2(512), o3(512), o4(512);
    const SampleValue* ins[] = {in.left.data(), in.right.data()};
    SampleValue* outs[] = {o1.data(), o2.data(), o3.data(), o4.data()};
    PatcherInterface* stages[] = {rig.top.p68, rig.top.p86, rig.top.limiter};

    const std::size_t taken = testsupport::allocationsDuring([&] {
        for (int round = 0; round < 3; ++round) {
            for (Index k = 0; k < eqLists.size(); ++k) {
                // Lists at several offsets, one of them while glides run.
                const double at = rig.engine.now + double(k % 3) * 2.0;
                rig.send(*rig.top.p68, eqLists[k], at);
                rig.send(*rig.top.p86, eqLists[eqLists.size() - 1 - k], at + 1);
                rig.send(*rig.top.limiter, limiterLists[k % limiterLists.size()], at);
                for (Index n : {Index(512), Index(100), Index(0)}) {
                    for (PatcherInterface* stage : stages)
                        stage->process(ins, 2, outs, 4, n);
                    rig.engine.now += double(n) / 48.0;
                }
            }
        }
        rig.top.processDataViewUpdate(0, rig.engine.now);
    });
    EXPECT_EQ(taken, 0u);
    // The count sees the platform's memory: a list that grows is counted.
    EXPECT_GT(testsupport::allocationsDuring([] {
        list grown;
        grown.push(1);
    }),
        0u);
}
