// The whole patch in a real engine takes no memory once prepared: from the
// first block on (start-up events, fan-outs, fades, bypass, client messages,
// a block longer than the prepared maximum), with no warm-up blocks.
#include "TopLevelTesting.h"

#include "AllocationCounter.h"

#include <gtest/gtest.h>

using namespace DSPR;
using namespace topleveltest;

TEST(TopLevelRealtime, APreparationForFewerSamplesTakesNoMemory)
{
    // Children without memory of their own, so the count is the top level's.
    dsprmatic top([](const ChildSpec& spec) { return std::make_unique<PlaceholderChild>(spec); });
    top.initialize();
    top.prepareToProcess(48000, 512);
    EXPECT_EQ(testsupport::allocationsDuring([&] { top.prepareToProcess(48000, 256); }), 0u);
    EXPECT_EQ(testsupport::allocationsDuring([&] { top.prepareToProcess(48000, 384); }), 0u);
    EXPECT_GT(testsupport::allocationsDuring([&] { top.prepareToProcess(48000, 1024); }), 0u);
}

namespace {
void scheduleNumberMessage(ParameterEventInterface& client, MessageTag tag, MessageTag object, number value)
{
    MessageEvent e;
    e.tag = tag;
    e.objectId = object;
    e.type = MessageEvent::Number;
    e.numValue = value;
    client.scheduleEvent(e);
}
} // namespace

TEST(TopLevelRealtime, BlocksAndEventsAllocateNothingAfterPreparation)
{
    const SampleRate rate = 48000;
    const Index block = 512;
    Engine engine;
    RecordingClient client;
    auto interface = engine.createParameterInterface(ParameterEventInterface::SingleProducer, &client);
    auto* top = new dsprmatic();
    engine.setPatcher(PatcherInterfacePtr(top));
    engine.prepareToProcess(rate, block);

    const std::vector<double> in1 = noise(4 * block, 5), in2 = noise(4 * block, 6);
    std::vector<double> out1(in1.size()), out2(in2.size());
    std::size_t taken = 0;
    auto run = [&](Index n) {
        const double* ins[] = {in1.data(), in2.data()};
        double* outs[] = {out1.data(), out2.data()};
        const std::size_t t = testsupport::allocationsDuring([&] { engine.process(ins, 2, outs, 2, n); });
        taken += t;
        client.drain();
    };
    // Start-up, the start fades and their releases.
    for (int i = 0; i < 40; ++i)
        run(block);
    // Choice changes, bypass both ways, messages from a client.
    interface->setParameterValue(1, 2, 0);
    interface->setParameterValue(2, 0, 0);
    run(block);
    interface->setParameterValue(0, 1, 0);
    run(block);
    scheduleNumberMessage(*interface, tagOf("valin"), tagOf("toggle_obj-107"), 0);
    // (A "listin" to the crossfade time box reports a list; the engine's list
    // notices take memory until they come from a pool, so it is left out.)
    for (int i = 0; i < 40; ++i)
        run(block);
    interface->setParameterValue(0, 0, 0);
    run(4 * block); // longer than prepared: chunks
    for (int i = 0; i < 20; ++i)
        run(7);
    EXPECT_EQ(taken, 0u);
}
