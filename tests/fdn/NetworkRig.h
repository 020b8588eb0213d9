// A stand-in top level for the network: it holds a settings sender (the
// selector's place) and "FDN", runs the start-up work a top level does, and
// delivers the clock events the patch schedules as an engine would.
#pragma once

#include "FdnTesting.h"

#include "patch/fdn/FeedbackDelayNetwork.h"

#include <algorithm>

namespace fdntest {

// The three `FdnSettingsList`s of the network's selector, CONTOUR 0, 1, 2.
inline list contourSettings(int contour)
{
    switch (contour) {
    case 0:
        return makeList({-55, -30, 5, 100});
    case 2:
        return makeList({-35, -5, 33, 100});
    default:
        return makeList({-39, -20, 8, 100});
    }
}

class Top : public SubpatcherFrame {
public:
    Top() : SubpatcherFrame(FrameShape::none()) {}
    patchtest::Sender* sender = nullptr;
    FeedbackDelayNetwork* fdn = nullptr;

protected:
    void createChildren() override
    {
        sender = makeChild<patchtest::Sender>("c[2]");
        fdn = makeChild<FeedbackDelayNetwork>("FDN");
    }
};

template <typename EngineType = FakeEngine>
struct NetworkRig {
    EngineType engine;
    Top top;
    SampleRate rate;
    Index maxBlock;
    std::vector<double> zeros;

    FeedbackDelayNetwork& fdn() { return *top.fdn; }

    // Creation, object initialisation, storage, first preparation and the
    // start clocks; then, when `contour` is 0..2, the start-up settings list.
    // With `startNow` false the start clocks stay scheduled for the first
    // block to deliver.
    explicit NetworkRig(SampleRate sampleRate = 48000, Index maxBlockSize = 512, int contour = 1, bool startNow = true)
        : rate(sampleRate), maxBlock(maxBlockSize), zeros(maxBlockSize, 0.0)
    {
        engine.clocks.reserve(256);
        top.setEngineAndPatcher(&engine, nullptr);
        top.initialize();
        fdn().initialiseObjects();
        top.requestStorage();
        top.allocateStorage();
        top.scheduleStartClocks();
        top.prepareToProcess(rate, maxBlock, false);
        if (!startNow)
            return;
        deliverClocks(engine.now);
        if (contour >= 0)
            settings(contourSettings(contour));
    }

    // Delivers, in time order, every scheduled clock event due at or before
    // `upTo` (also those scheduled meanwhile).
    void deliverClocks(MillisecondTime upTo)
    {
        for (;;) {
            auto due = std::find_if(engine.clocks.begin(), engine.clocks.end(), [&](const FakeEngine::Clock& c) { return c.time <= upTo; });
            if (due == engine.clocks.end())
                return;
            for (auto c = due; c != engine.clocks.end(); ++c) {
                if (c->time < due->time)
                    due = c;
            }
            const FakeEngine::Clock clock = *due;
            engine.clocks.erase(due);
            clock.target->processClockEvent(clock.time, clock.id, clock.hasValue, clock.value);
        }
    }

    void settings(const list& l)
    {
        top.sender->setEventTime(engine.now);
        fdn().applySettingsList(*top.sender, l);
    }

    // One block: taps (8 channels) and their outputs (4), optionally the
    // returned loop signals (8); then the engine time advances and the
    // events due before the next block are delivered.
    void block(const Channels& taps, Channels& out, Index n, Index at = 0, Channels* returned = nullptr)
    {
        // Pointers on the stack: the rig itself takes no memory per block.
        const SampleValue* ins[16];
        SampleValue* outs[12];
        for (Index k = 0; k < 8; ++k) {
            ins[k] = taps.ch[k].data() + at;
            ins[8 + k] = zeros.data();
        }
        for (Index k = 0; k < 4; ++k)
            outs[k] = out.ch[k].data() + at;
        for (Index k = 0; k < 8 && returned != nullptr; ++k)
            outs[4 + k] = returned->ch[k].data() + at;
        fdn().process(ins, 16, outs, returned != nullptr ? 12 : 4, n);
        engine.now += static_cast<double>(n) * 1000.0 / rate;
        deliverClocks(engine.now);
    }

    void runAll(const Channels& taps, Channels& out, Index blockSize)
    {
        for (Index at = 0; at < taps.size(); at += blockSize)
            block(taps, out, std::min<Index>(blockSize, taps.size() - at), at);
    }
};

} // namespace fdntest
