// The whole patch in a real engine takes no memory once prepared: from the
// first block on (start-up events, fan-outs, fades, bypass, client messages,
// a block longer than the prepared maximum), with no warm-up blocks. The
// program runs with the maker's log on: the blocks' thread is counted, not
// the log's writer.
#include "BinaryData.h"
#include "TopLevelTesting.h"

#include "AllocationCounter.h"
#include "patch/binaural/BinauralJoint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace DSPR;
using namespace topleveltest;

TEST(TopLevelRealtime, APreparationForFewerSamplesTakesNoMemory)
{
    // Children without memory of their own, so the count is the top level's.
    EffectPatch top([](const ChildSpec& spec) { return std::make_unique<PlaceholderChild>(spec); });
    top.initialize();
    top.prepareToProcess(48000, 512);
    EXPECT_EQ(testsupport::allocationsDuring([&] { top.prepareToProcess(48000, 256); }), 0u);
    EXPECT_EQ(testsupport::allocationsDuring([&] { top.prepareToProcess(48000, 384); }), 0u);
    EXPECT_GT(testsupport::allocationsDuring([&] { top.prepareToProcess(48000, 1024); }), 0u);
}

namespace {

// An engine that delivers the top level's clock events and parameter bangs
// in time order and hands notices to nobody: what is counted is the patch's
// own memory, with events delivered straight to the top level (messages,
// MIDI, start-up bangs).
class DeliveringEngine : public patchtest::QuietEngine {
public:
    struct Pending {
        EventTarget* target;
        ClockId id; // -1 with index >= 0: a parameter bang
        std::int64_t index;
        MillisecondTime time;
        bool hasValue;
        ParameterValue value;
    };
    std::vector<Pending> pending;
    EffectPatch* top = nullptr;
    DeliveringEngine() { pending.reserve(1024); }

    void scheduleClockEvent(EventTarget* t, ClockId id, MillisecondTime time) override { pending.push_back({t, id, -1, time, false, 0}); }
    void scheduleClockEventWithValue(EventTarget* t, ClockId id, MillisecondTime time, ParameterValue v) override
    {
        pending.push_back({t, id, -1, time, true, v});
    }
    void notifyParameterValueChanged(ParameterIndex, ParameterValue, bool) override {}
    void scheduleParameterBang(ParameterIndex index, MillisecondTime offset) override
    {
        pending.push_back({nullptr, 0, static_cast<std::int64_t>(index), now + offset, false, 0});
    }
    // Delivers everything due before `end`, earliest first (equal times in
    // the order scheduled).
    void deliverUntil(MillisecondTime end)
    {
        for (;;) {
            std::size_t best = pending.size();
            for (std::size_t i = 0; i < pending.size(); ++i)
                if (pending[i].time < end && (best == pending.size() || pending[i].time < pending[best].time))
                    best = i;
            if (best == pending.size())
                return;
            const Pending p = pending[best];
            pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(best));
            if (p.index >= 0)
                top->processParameterBangEvent(static_cast<ParameterIndex>(p.index), p.time);
            else
                p.target->processClockEvent(p.time, p.id, p.hasValue, p.value);
        }
    }
};

} // namespace

TEST(TopLevelRealtime, BlocksAndEventsAllocateNothingAfterPreparation)
{
    const SampleRate rate = 48000;
    const Index block = 512;
    DeliveringEngine engine;
    EffectPatch top(&BinaryData::getNamedResource);
    engine.top = &top;
    top.setEngineAndPatcher(&engine, nullptr);
    top.initialize();
    top.prepareToProcess(rate, block);

    const std::vector<double> in1 = noise(4 * block, 5), in2 = noise(4 * block, 6);
    std::vector<double> out1(in1.size()), out2(in2.size());
    std::size_t taken = 0;
    auto count = [&](auto&& work) {
        const auto used = testsupport::heapUseOnThisThreadDuring(work);
        taken += used.allocations + used.frees;
    };
    auto run = [&](Index n) {
        const double* ins[] = {in1.data(), in2.data()};
        double* outs[] = {out1.data(), out2.data()};
        count([&] {
            engine.deliverUntil(engine.now + n * 1000 / rate);
            top.process(ins, 2, outs, 2, n);
        });
        engine.now += n * 1000 / rate;
    };
    const list twelve{12}; // the client's list is the client's memory
    auto atNow = [&](auto&& event) { count(event); };
    // Start-up, the start fades and their releases.
    for (int i = 0; i < 40; ++i)
        run(block);
    // Choice changes, bypass both ways, messages, MIDI.
    atNow([&] {
        top.setParameterValue(1, 2, engine.now);
        top.setParameterValue(2, 0, engine.now);
    });
    run(block);
    atNow([&] { top.setParameterValue(0, 1, engine.now); });
    run(block);
    atNow([&] {
        top.processNumMessage(Tags::valin, tagOf("toggle_obj-107"), engine.now, 0);
        top.processListMessage(Tags::listin, tagOf("message_obj-106"), engine.now, twelve);
        top.processBangMessage(Tags::listin, tagOf("message_obj-106"), engine.now);
        top.processBangMessage(Tags::startupbang, tagOf("loadmess_obj-119"), engine.now);
        const std::uint8_t cc[] = {0xB0, 1, 127};
        top.processMidiEvent(engine.now, 0, cc, 3);
    });
    for (int i = 0; i < 40; ++i)
        run(block);
    atNow([&] { top.setParameterValue(0, 0, engine.now); });
    run(4 * block); // longer than prepared: silence
    for (int i = 0; i < 20; ++i)
        run(7);
    EXPECT_EQ(taken, 0u);
    EXPECT_TRUE(engine.pending.size() < 16);
}

TEST(TopLevelRealtime, InARealEngineWithAClientNoBlockTakesMemory)
{
    const SampleRate rate = 48000;
    const Index block = 512;
    Engine engine;
    RecordingClient client;
    auto interface = engine.createParameterInterface(ParameterEventInterface::SingleProducer, &client);
    engine.setPatcher(PatcherInterfacePtr(new EffectPatch(&BinaryData::getNamedResource)));
    engine.prepareToProcess(rate, block);

    const std::vector<double> in1 = noise(4 * block, 5), in2 = noise(4 * block, 6);
    std::vector<double> out1(in1.size()), out2(in2.size());
    std::size_t taken = 0;
    auto run = [&](Index n) {
        const double* ins[] = {in1.data(), in2.data()};
        double* outs[] = {out1.data(), out2.data()};
        const auto used = testsupport::heapUseOnThisThreadDuring([&] { engine.process(ins, 2, outs, 2, n); });
        taken += used.allocations + used.frees;
        client.drain();
    };
    // Start-up (boxes, fan-outs with their list notices), the start fades.
    for (int i = 0; i < 40; ++i)
        run(block);
    interface->setParameterValue(1, 2, 0);
    interface->setParameterValue(2, 0, 0);
    interface->setParameterValue(0, 1, 0);
    {
        MessageEvent e;
        e.tag = Tags::listin;
        e.objectId = tagOf("message_obj-106");
        e.type = MessageEvent::List;
        e.listValue = ListPayload::make(list{12});
        interface->scheduleEvent(e);
    }
    for (int i = 0; i < 40; ++i)
        run(block);
    run(4 * block);
    EXPECT_EQ(taken, 0u);
    EXPECT_GT(client.lines.size(), 100u);
}

// A block whose output is not a number clears the signal state of the whole
// tree (delay lines, filters, the network, the renderer): in the block, with
// no memory taken.
TEST(TopLevelRealtime, ANonFiniteBlockAndTheClearingItCausesTakeNoMemory)
{
    const SampleRate rate = 48000;
    const Index block = EffectPatch::blockSizeFor(rate);
    Engine engine;
    RecordingClient client;
    auto interface = engine.createParameterInterface(ParameterEventInterface::SingleProducer, &client);
    engine.setPatcher(PatcherInterfacePtr(new EffectPatch(&BinaryData::getNamedResource)));
    engine.prepareToProcess(rate, block);

    std::vector<double> in1 = noise(block, 7), in2 = noise(block, 8), out1(block), out2(block);
    auto run = [&] {
        const double* ins[] = {in1.data(), in2.data()};
        double* outs[] = {out1.data(), out2.data()};
        const auto used = testsupport::heapUseOnThisThreadDuring([&] { engine.process(ins, 2, outs, 2, block); });
        client.drain();
        return used.allocations + used.frees;
    };
    for (int i = 0; i < 200; ++i)
        run();
    in1[block / 2] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(run(), 0u);
    EXPECT_TRUE(std::all_of(out1.begin(), out1.end(), [](double v) { return v == 0; })) << "the block went out as silence";
    in1[block / 2] = 0;
    EXPECT_EQ(run(), 0u);
    EXPECT_TRUE(std::all_of(out1.begin(), out1.end(), [](double v) { return std::isfinite(v); }));
}

// While a choice is on its way (from the host's change until the block its
// clock falls in), the joint keeps the voice that will render it ready in
// memory; at no other time, so that steady blocks do no such work. Two
// choices close together keep it ready until the later one lands.
TEST(TopLevelRealtime, TheJointReadiesItsOtherVoiceOnlyWhileAChoiceIsOnItsWay)
{
    for (const SampleRate rate : {48000.0, 192000.0}) {
        SCOPED_TRACE(rate);
        const Index block = EffectPatch::blockSizeFor(rate);
        Engine engine;
        RecordingClient client;
        auto interface = engine.createParameterInterface(ParameterEventInterface::SingleProducer, &client);
        auto* top = new EffectPatch(&BinaryData::getNamedResource);
        engine.setPatcher(PatcherInterfacePtr(top));
        engine.prepareToProcess(rate, block);
        auto& joint = dynamic_cast<BinauralJoint&>(*top->member("DUMMY"));

        std::vector<double> in1 = noise(block, 9), in2 = noise(block, 10), out1(block), out2(block);
        // Per block: whether the joint expected a choice, and whether both
        // of its boxes held the values asked for.
        struct Seen {
            bool expected, landed;
        };
        auto run = [&](Index blocks, double sphere, double contour) {
            std::vector<Seen> seen;
            for (Index k = 0; k < blocks; ++k) {
                const double* ins[] = {in1.data(), in2.data()};
                double* outs[] = {out1.data(), out2.data()};
                engine.process(ins, 2, outs, 2, block);
                client.drain();
                seen.push_back(
                    {joint.layoutChoiceExpected(), joint.sphereBox().value() == sphere && joint.contourBox().value() == contour});
            }
            return seen;
        };
        const Index second = static_cast<Index>(rate) / block;
        // Past the start-up and its fades: nothing is on its way.
        interface->setParameterValue(1, 1, 0);
        interface->setParameterValue(2, 1, 0);
        run(2 * second, 1, 1);
        for (const Seen& s : run(second, 1, 1))
            ASSERT_TRUE(!s.expected && s.landed);

        struct Case {
            const char* name;
            double sphere, contour;
        };
        for (const Case& c : {Case{"CONTOUR", 1, 2}, Case{"CONTOUR, then SPHERE two blocks later", 2, 0}}) {
            SCOPED_TRACE(c.name);
            interface->setParameterValue(2, c.contour, 0);
            std::vector<Seen> seen = run(2, c.sphere, c.contour);
            interface->setParameterValue(1, c.sphere, 0);
            const std::vector<Seen> rest = run(second, c.sphere, c.contour);
            seen.insert(seen.end(), rest.begin(), rest.end());
            // Expected in every block before the one the last choice lands
            // in, and in none from then on.
            const auto landing = std::find_if(seen.begin(), seen.end(), [](const Seen& s) { return s.landed; });
            ASSERT_NE(landing, seen.end());
            ASSERT_GT(landing - seen.begin(), 2);
            for (Index k = 0; k < seen.size(); ++k)
                EXPECT_EQ(seen[k].expected, !seen[k].landed) << "block " << k;
            for (const Seen& s : run(second, c.sphere, c.contour))
                EXPECT_TRUE(!s.expected && s.landed);
        }
    }
}
