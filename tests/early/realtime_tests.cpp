// Once prepared, the early stage runs its start events, takes every settings
// list and processes its blocks without taking memory.
#include "EarlyTesting.h"

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>

#include <vector>

using namespace earlytest;

// Everything that needs memory, the lists and the signal buffers, is built before the counted
// section, so only the stage's own work is measured.
TEST(EarlyRealtime, StartEventsSettingsListsAndBlocksAllocateNothing)
{
    Rig<patchtest::QuietEngine> rig(48000, 512);
    EarlyTapStage& e = rig.early();

    std::vector<list> times, cutoffs, gains, matrix;
    for (int c = 0; c < 3; ++c) {
        times.push_back(storedList("c[6]", c));
        cutoffs.push_back(storedList("c[5]", c));
        gains.push_back(storedList("c[4]", c));
        matrix.push_back(storedList("c[3]", c));
    }
    // These three take other paths than the stored lists: nothing to store, a list with NaN as its
    // first item, and a list that sets one field.
    const list empty;
    const list refused = makeList({std::nan(""), 1, 1});
    const list shortList = makeList({-20});
    const std::vector<double> left = noise(512, 1), right = noise(512, 2);
    std::vector<std::vector<double>> out(10, std::vector<double>(512));
    const SampleValue* ins[] = {left.data(), right.data()};
    SampleValue* outs[10];
    for (int k = 0; k < 10; ++k)
        outs[k] = out[k].data();

    // The lambda captures by reference, since capturing the prepared lists by value would copy
    // them.
    const std::size_t taken = testsupport::allocationsDuring([&] {
        rig.fireStartClocks();
        e.processBangMessage(Tags::startupbang, tagOf("early/matrice/p_obj-29/loadbang_obj-3"), 0);
        // Repeating the round sends each list again after the others have replaced it, so a buffer
        // that grows only on a later change is counted too.
        for (int round = 0; round < 3; ++round) {
            for (int c = 0; c < 3; ++c) {
                rig.send(e.delays(), times[c]);
                rig.send(e.filters(), cutoffs[c]);
                rig.send(e.gains(), gains[c]);
                rig.send(e.matrix(), matrix[c]);
                e.process(ins, 2, outs, 10, 512);
                // A block shorter than the prepared 512 samples must not cause buffers to be
                // resized.
                e.process(ins, 2, outs, 10, 77);
            }
            // The casts give both pointers the common base type, without which the braced list has
            // no single element type to loop over.
            for (SettingsIntake* intake : {static_cast<SettingsIntake*>(&e.delays()), static_cast<SettingsIntake*>(&e.matrix())}) {
                rig.send(*intake, empty);
                rig.send(*intake, refused);
                rig.send(*intake, shortList);
            }
            e.process(ins, 2, outs, 10, 512);
        }
    });
    EXPECT_EQ(taken, 0u);
    // The count sees the platform's memory: a list that grows is counted.
    EXPECT_GT(testsupport::allocationsDuring([] {
        list grown;
        grown.push(1);
    }),
        0u);
}
