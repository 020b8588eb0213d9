// Clients against patcher replacement: while one thread keeps replacing the
// installed patcher (with 0, 3 and 7 parameters in turn) and the audio thread
// runs blocks, the host's multi-producer interface is used from two threads
// and an editor's single-producer interface from a third, through every
// client call, without locks. Meant to run under ThreadSanitizer, which
// sees any unordered access to a patcher being destroyed or a shadow table
// being replaced.
#include "ClientSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

using namespace DSPR;
using testsupport::BlockRunner;

namespace {

// Parameters in 0 .. 1, each starting at its index / 10; reports every
// change back.
class SizedPatcher : public NullPatcher {
public:
    explicit SizedPatcher(ParameterIndex count) : count_(count), values_(count)
    {
        for (ParameterIndex i = 0; i < count; ++i)
            values_[i] = double(i) / 10;
    }
    ParameterIndex getNumParameters() const override { return count_; }
    const char* getParameterName(ParameterIndex) const override { return "level"; }
    const char* getParameterId(ParameterIndex) const override { return "level"; }
    Index getNumInputChannels() const override { return 2; }
    ParameterValue getParameterValue(ParameterIndex i) override { return i < count_ ? values_[i] : 0; }
    ParameterValue constrainParameterValue(ParameterIndex, ParameterValue v) const override { return v < 0 ? 0 : v > 1 ? 1 : v; }
    ParameterValue convertToNormalizedParameterValue(ParameterIndex, ParameterValue v) const override { return v; }
    ParameterValue convertFromNormalizedParameterValue(ParameterIndex, ParameterValue v) const override { return v; }
    void processParameterEvent(ParameterIndex i, ParameterValue v, MillisecondTime) override
    {
        if (i >= count_)
            return;
        values_[i] = v;
        getEngine()->notifyParameterValueChanged(i, v, false);
    }

private:
    ParameterIndex count_;
    std::vector<double> values_;
};

class Drainer : public EventHandler {
public:
    void eventsAvailable() override { pending.store(true); }
    void handleParameterEvent(const ParameterEvent& e) override
    {
        if (!(e.value >= 0 && e.value <= 1))
            ++outOfRange;
    }
    std::atomic<bool> pending{false};
    long outOfRange = 0; // only the draining thread
};

} // namespace

TEST(SwapStress, ClientCallsStaySafeWhilePatchersAreReplaced)
{
    Engine engine;
    engine.setPatcher(PatcherInterfacePtr(new SizedPatcher(3)));
    engine.prepareToProcess(48000, 64);
    Drainer host, editor;
    auto hostPi = engine.createParameterInterface(ParameterEventInterface::MultiProducer, &host);
    auto editorPi = engine.createParameterInterface(ParameterEventInterface::SingleProducer, &editor);

    std::atomic<bool> stop{false};
    std::atomic<long> badReads{0};
    std::atomic<long> calls{0}, blocks{0};
    // Every client call a host or an editor makes, on indices past every
    // patcher's count too.
    auto useInterface = [&](ParameterEventInterface& pi, unsigned seed) {
        unsigned r = seed;
        long lastBlock = -1;
        while (!stop.load()) {
            r = r * 1664525u + 1013904223u;
            const ParameterIndex i = (r >> 8) % 9;
            const double v = double((r >> 4) % 1000) / 500.0 - 0.5;
            // One change per block, as from a host's automation: the
            // queues stay at their working size.
            if (blocks.load() != lastBlock) {
                lastBlock = blocks.load();
                pi.setParameterValue(i, v, 0);
            }
            const double read = pi.getParameterValue(i);
            const ParameterIndex n = pi.getNumParameters();
            const double constrained = pi.constrainParameterValue(i, v);
            const double normalized = pi.convertToNormalizedParameterValue(i, 0.25);
            const char* name = pi.getParameterName(i);
            ParameterInfo info;
            pi.getParameterInfo(i, &info);
            if (!(read >= 0 && read <= 1) || n > 7 || !(constrained >= -0.5 && constrained <= 1.5) || !(normalized >= 0) || name == nullptr
                || std::strlen(name) > 5)
                badReads.fetch_add(1);
            calls.fetch_add(1);
        }
    };

    std::thread audio([&] {
        BlockRunner runner(engine);
        while (!stop.load()) {
            runner.run(64);
            blocks.fetch_add(1);
        }
    });
    std::thread hostA([&] { useInterface(*hostPi, 1); });
    std::thread hostB([&] { useInterface(*hostPi, 2); });
    std::thread messageThread([&] {
        while (!stop.load()) {
            if (host.pending.exchange(false))
                hostPi->drainEvents();
            else
                std::this_thread::yield();
        }
    });
    std::thread editorThread([&] {
        unsigned r = 3;
        long lastBlock = -1;
        while (!stop.load()) {
            r = r * 1664525u + 1013904223u;
            const ParameterIndex i = (r >> 8) % 9;
            if (blocks.load() != lastBlock) {
                lastBlock = blocks.load();
                editorPi->setParameterValue(i, double((r >> 4) % 100) / 100.0, 0);
            }
            if (!(editorPi->getParameterValue(i) >= 0))
                badReads.fetch_add(1);
            if (editor.pending.exchange(false))
                editorPi->drainEvents();
        }
    });

    const ParameterIndex counts[] = {0, 7, 3};
    int installed = 0;
    for (int swap = 0; swap < 120; ++swap) {
        // Clients and blocks get their turn between two replacements.
        const long callMark = calls.load() + 40, blockMark = blocks.load() + 2;
        while (calls.load() < callMark || blocks.load() < blockMark)
            std::this_thread::yield();
        installed += engine.setPatcher(PatcherInterfacePtr(new SizedPatcher(counts[swap % 3]))) ? 1 : 0;
    }
    stop.store(true);
    for (std::thread* t : {&audio, &hostA, &hostB, &messageThread, &editorThread})
        t->join();

    EXPECT_EQ(installed, 120);
    EXPECT_EQ(badReads.load(), 0);
    EXPECT_EQ(host.outOfRange + editor.outOfRange, 0);
    // The last patcher (3 parameters) is the one both clients see, with
    // its values.
    EXPECT_EQ(hostPi->getNumParameters(), 3u);
    EXPECT_EQ(editorPi->getNumParameters(), 3u);
    // (A block first takes what the client threads left: the multi-producer
    // queue keeps order per producer only.)
    BlockRunner(engine).run(64);
    hostPi->setParameterValue(2, 0.75, 0);
    BlockRunner(engine).run(64);
    EXPECT_EQ(engine.getParameterValue(2), 0.75);
    EXPECT_EQ(hostPi->getParameterValue(2), 0.75);
}
