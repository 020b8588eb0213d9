// Clients on several threads at once: four producers on the host's
// multi-producer interface, an editor with its single-producer interface on
// a thread of its own, a message thread draining the host's events, and the
// audio thread running blocks. Meant to run under ThreadSanitizer as well.
#include "ClientSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace DSPR;
using testsupport::BlockRunner;

namespace {

constexpr ParameterIndex parameterCount = 5;
constexpr int changesPerProducer = 2000;

// Keeps every value it is given, per parameter, and reports it back.
class CollectingPatcher : public NullPatcher {
public:
    ParameterIndex getNumParameters() const override { return parameterCount; }
    Index getNumInputChannels() const override { return 2; }
    ParameterValue getParameterValue(ParameterIndex i) override { return i < parameterCount ? current[i] : 0; }
    void processParameterEvent(ParameterIndex i, ParameterValue v, MillisecondTime) override
    {
        if (i >= parameterCount)
            return;
        received[i].push_back(v);
        current[i] = v;
        getEngine()->notifyParameterValueChanged(i, v, false);
        // (The last value may come twice, so each parameter counts once.)
        if (v == changesPerProducer)
            finished.fetch_or(1u << i);
    }

    std::vector<double> received[parameterCount];
    double current[parameterCount] = {};
    // One bit per parameter that took its producer's last value.
    std::atomic<unsigned> finished{0};
};

// Wakes its client's thread, which then drains.
class WakingHandler : public EventHandler {
public:
    void eventsAvailable() override { pending.store(true); }
    void handleParameterEvent(const ParameterEvent&) override { ++events; }
    bool drainIfPending()
    {
        if (!pending.exchange(false))
            return false;
        getParameterInterface()->drainEvents();
        return true;
    }

    std::atomic<bool> pending{false};
    long events = 0; // only the draining thread
};

} // namespace

// Changes that pile up between blocks are coalesced: of each producer's
// changes the patch takes a series that never falls and ends with the last.
TEST(InterfaceStress, ChangesFromFourProducersArriveInOrderPerProducerEndingWithTheLast)
{
    Engine engine;
    auto* patcher = new CollectingPatcher();
    engine.setPatcher(PatcherInterfacePtr(patcher));
    engine.prepareToProcess(48000, 64);
    WakingHandler host, editor;
    auto hostPi = engine.createParameterInterface(ParameterEventInterface::MultiProducer, &host);
    auto editorPi = engine.createParameterInterface(ParameterEventInterface::SingleProducer, &editor);
    ASSERT_TRUE(hostPi && editorPi);

    std::atomic<bool> stop{false};
    std::thread audio([&] {
        BlockRunner runner(engine);
        while (!stop.load())
            runner.run(64);
    });
    std::thread messageThread([&] {
        while (!stop.load())
            if (!host.drainIfPending())
                std::this_thread::yield();
    });
    std::thread editorThread([&] {
        for (int k = 1; k <= changesPerProducer; ++k) {
            editorPi->setParameterValue(4, k, 0);
            editor.drainIfPending();
        }
        while (!stop.load())
            if (!editor.drainIfPending())
                std::this_thread::yield();
    });
    std::vector<std::thread> producers;
    for (ParameterIndex p = 0; p < 4; ++p) {
        producers.emplace_back([&hostPi, p] {
            for (int k = 1; k <= changesPerProducer; ++k)
                hostPi->setParameterValue(p, k, 0);
        });
    }
    for (auto& t : producers)
        t.join();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const unsigned allFinished = (1u << parameterCount) - 1;
    while (patcher->finished.load() != allFinished && std::chrono::steady_clock::now() < limit)
        std::this_thread::yield();
    stop.store(true);
    audio.join();
    messageThread.join();
    editorThread.join();

    for (ParameterIndex p = 0; p < parameterCount; ++p) {
        SCOPED_TRACE(p);
        const std::vector<double>& values = patcher->received[p];
        ASSERT_FALSE(values.empty());
        // (A change taken while its producer was making the next may come
        // again with the next block: the same value twice, never an older.)
        for (std::size_t k = 1; k < values.size(); ++k)
            ASSERT_LE(values[k - 1], values[k]) << "an older change after a newer one, at " << k;
        EXPECT_EQ(values.back(), static_cast<double>(changesPerProducer));
    }

    // Past one more push, each client's view holds the other's latest values.
    BlockRunner runner(engine);
    for (int i = 0; i < 16; ++i)
        runner.run(64);
    host.drainIfPending();
    editor.drainIfPending();
    for (ParameterIndex p = 0; p < parameterCount; ++p) {
        EXPECT_EQ(editorPi->getParameterValue(p), static_cast<double>(changesPerProducer)) << p;
        EXPECT_EQ(hostPi->getParameterValue(p), static_cast<double>(changesPerProducer)) << p;
    }
    EXPECT_GT(editor.events, 0);
    EXPECT_GT(host.events, 0);
}
