// One thread runs blocks without pause while another replaces the patcher,
// gets and sets presets and prepares again, and a third registers and removes
// a client interface. Meant to run under ThreadSanitizer as well.
//
// Getting and setting presets never holds a block back; replacing the patcher
// and preparing may.
#include "RecordingPatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

using namespace DSPR;
using testsupport::CountingInterface;

namespace {

std::atomic<int> inside{0};
std::atomic<int> overlaps{0};

// Marks one call into a patcher; two at once would be an overlap.
struct Entry {
    Entry()
    {
        if (inside.fetch_add(1) != 0)
            overlaps.fetch_add(1);
    }
    ~Entry() { inside.fetch_sub(1); }
};

class GuardedPatcher : public NullPatcher {
public:
    ParameterIndex getNumParameters() const override { return 1; }
    ParameterValue getParameterValue(ParameterIndex) override { return value_; }
    void setParameterValue(ParameterIndex, ParameterValue v, MillisecondTime) override { value_ = v; }
    Index getNumInputChannels() const override { return 2; }

    void initialize() override
    {
        Entry e;
        getEngine()->scheduleClockEvent(this, 1, getEngine()->getCurrentTime());
    }
    void prepareToProcess(SampleRate rate, Index block, bool force) override
    {
        Entry e;
        NullPatcher::prepareToProcess(rate, block, force);
    }
    void process(ConstSignals, Index, Signals outputs, Index numOutputs, Index n) override
    {
        Entry e;
        for (Index c = 0; c < numOutputs; ++c)
            for (Index s = 0; s < n; ++s)
                outputs[c][s] = 0.25;
        const MillisecondTime now = getEngine()->getCurrentTime();
        for (int k = 0; k < 4; ++k)
            getEngine()->scheduleClockEvent(this, k, now + 1.5 + 0.1 * k);
    }
    void processClockEvent(MillisecondTime, ClockId, bool, ParameterValue) override
    {
        Entry e;
        getEngine()->notifyParameterValueChanged(0, value_, false);
    }
    void getState(PatcherStateInterface& state) override
    {
        Entry e;
        state.add("value", value_);
    }
    void getPreset(PatcherStateInterface& state) override
    {
        Entry e;
        state.add("value", value_);
    }
    void setPreset(MillisecondTime, PatcherStateInterface& state) override
    {
        Entry e;
        value_ = state.getDouble("value");
        getEngine()->presetTouched();
    }
    ~GuardedPatcher() override { Entry e; }

private:
    double value_ = 0;
};

} // namespace

TEST(EngineStress, BlocksNeverOverlapInstallationsPresetsOrPreparation)
{
    Engine engine;
    engine.setPatcher(PatcherInterfacePtr(new GuardedPatcher()));
    engine.prepareToProcess(48000, 64);
    CountingInterface client;

    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0}, silentBlocks{0}, badSamples{0};

    std::thread audio([&] {
        std::vector<double> left(64), right(64);
        double* outs[] = {left.data(), right.data()};
        while (!stop.load()) {
            std::fill(left.begin(), left.end(), std::nan(""));
            std::fill(right.begin(), right.end(), std::nan(""));
            engine.process(outs, 2, outs, 2, 64);
            for (int s = 0; s < 64; ++s) {
                if (!(left[s] == 0.25 || left[s] == 0.0) || !(right[s] == 0.25 || right[s] == 0.0))
                    badSamples.fetch_add(1);
            }
            if (left[0] == 0.0)
                silentBlocks.fetch_add(1);
            blocks.fetch_add(1);
        }
    });

    std::thread clients([&] {
        for (int i = 0; i < 200 && !stop.load(); ++i) {
            engine.postServiceNotification({ServiceNotification::ParameterInterfaceCreated, &client});
            std::this_thread::yield();
            engine.postServiceNotification({ServiceNotification::ParameterInterfaceDeleted, &client});
        }
    });

    // At least this many rounds, and on until the audio thread has run a
    // good number of blocks beside them.
    constexpr int minimumRounds = 300;
    constexpr long minimumBlocks = 3000;
    int rounds = 0;
    int installed = 0;
    for (int i = 0; i < minimumRounds || (blocks.load() < minimumBlocks && i < 100000); ++i, ++rounds) {
        if (engine.setPatcher(PatcherInterfacePtr(new GuardedPatcher())))
            ++installed;
        auto preset = UniquePtr<PatcherState>(new PatcherState());
        preset->add("value", double(i));
        engine.setPresetSync(std::move(preset));
        engine.getPresetSync();
        engine.prepareToProcess(i % 2 == 0 ? 44100 : 48000, 64);
        std::this_thread::yield();
    }
    // Let the audio thread run a little more after the last replacement:
    // the last preset set is applied and read back.
    auto last = UniquePtr<PatcherState>(new PatcherState());
    last->add("value", -1.0);
    engine.setPresetSync(std::move(last));
    const long seen = blocks.load();
    while (blocks.load() < seen + 20)
        std::this_thread::yield();
    EXPECT_EQ(engine.getPresetSync()->getDouble("value"), -1.0);

    stop.store(true);
    clients.join();
    audio.join();
    engine.postServiceNotification({ServiceNotification::ParameterInterfaceDeleted, &client});
    engine.process(nullptr, 0, nullptr, 0, 0);

    std::printf("%d rounds beside %ld blocks, %ld of them silent\n", rounds, blocks.load(), silentBlocks.load());
    EXPECT_EQ(installed, rounds);
    EXPECT_EQ(overlaps.load(), 0) << "no call overlapped a block or another call";
    EXPECT_EQ(badSamples.load(), 0) << "every block wrote its outputs: the patch's or zeros";
    EXPECT_GT(blocks.load() - silentBlocks.load(), 0) << "blocks ran the patch between the other calls";
    EXPECT_FALSE(engine.isBusy());
    EXPECT_FALSE(engine.isSwapping());
}
