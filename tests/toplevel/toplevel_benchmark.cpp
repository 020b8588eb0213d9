// The whole patch per block (EffectPatch::process through the engine), and the
// same work split by child group, at three rates on their own blocks (the
// patch's block of the rate), and on longer blocks that still fit a transform
// (48 kHz: 745 samples, 192 kHz: 2981) for comparison; the delay network's
// delay banks and biquad banks alone at 48 and 192 kHz; the whole patch while
// a setting changes back and forth. The "OnATimeline" cases run the whole
// patch and the dynamic equalisers with the blocks placed on a host's
// timeline half a block off the patch's own grid, so that the equalisers'
// checking points fall inside the blocks. The "realtime" counter
// is seconds of audio per second of CPU: the real-time factor.
#include "BinaryData.h"
#include "TopLevelTesting.h"

#include "patch/fdn/FeedbackDelayNetwork.h"
#include "runtime/state/PresetRecording.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <xmmintrin.h>

using namespace DSPR;
using namespace topleveltest;

namespace {

struct Rig {
    Engine engine;
    EffectPatch* top;
    SampleRate rate;
    Index block;
    std::vector<double> in1, in2, out1, out2;
    // Where the next block starts on a host's timeline, when it has one.
    std::optional<std::int64_t> timeline;

    // With `onTimeline`, every block after the start-up starts half a block
    // past a whole number of blocks of a host's timeline.
    Rig(SampleRate r, Index b, bool onTimeline = false) : top(new EffectPatch(&BinaryData::getNamedResource)), rate(r), block(b)
    {
        _mm_setcsr(_mm_getcsr() | 0x8040);
        engine.setPatcher(PatcherInterfacePtr(top));
        engine.prepareToProcess(rate, block);
        in1 = noise(block, 1);
        in2 = noise(block, 2);
        out1.resize(block);
        out2.resize(block);
        // Past the start-up and its fades.
        for (Index done = 0; done < static_cast<Index>(rate * 0.5); done += block)
            run();
        if (onTimeline) {
            timeline = static_cast<std::int64_t>(block / 2);
            run();
        }
    }
    // One block. (The children a benchmark runs alone read the position the
    // engine took with the latest.)
    void run()
    {
        const double* ins[] = {in1.data(), in2.data()};
        double* outs[] = {out1.data(), out2.data()};
        engine.setTimelinePosition(timeline);
        engine.process(ins, 2, outs, 2, block);
        if (timeline)
            *timeline += static_cast<std::int64_t>(block);
    }
};

void setRealtime(benchmark::State& state, SampleRate rate, Index block)
{
    state.counters["realtime"]
        = benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(block) / rate, benchmark::Counter::kIsRate);
}

void runWholePatch(benchmark::State& state, bool onTimeline)
{
    const SampleRate rate = static_cast<SampleRate>(state.range(0));
    const Index block = static_cast<Index>(state.range(1));
    Rig rig(rate, block, onTimeline);
    for (auto _ : state) {
        rig.run();
        benchmark::DoNotOptimize(rig.out1.data());
    }
    setRealtime(state, rate, block);
}

const char* const groupNames[] = {"gates", "joint", "equalisers", "dynamics", "limiter", "early", "network", "sends", "selectors"};

int groupOf(ChildKind kind)
{
    switch (kind) {
    case ChildKind::Gate:
        return 0;
    case ChildKind::BinauralJoint:
        return 1;
    case ChildKind::EqualiserStage:
        return 2;
    case ChildKind::DynamicEqualiser:
        return 3;
    case ChildKind::Limiter:
        return 4;
    case ChildKind::EarlyStage:
        return 5;
    case ChildKind::DelayNetwork:
        return 6;
    case ChildKind::CrossFeedbackSend:
        return 7;
    default:
        return 8;
    }
}

// One group's children, each run on noise as the block flow runs it.
void runChildGroup(benchmark::State& state, bool onTimeline)
{
    const int group = static_cast<int>(state.range(0));
    const SampleRate rate = static_cast<SampleRate>(state.range(1));
    const Index block = static_cast<Index>(state.range(2));
    Rig rig(rate, block, onTimeline);
    std::vector<std::vector<double>> buffers(16, noise(block, 3));
    const double* ins[16];
    double* outs[12];
    for (int k = 0; k < 16; ++k)
        ins[k] = buffers[k].data();
    std::vector<std::vector<double>> outBuffers(12, std::vector<double>(block));
    for (int k = 0; k < 12; ++k)
        outs[k] = outBuffers[k].data();
    std::vector<PatcherInterface*> members;
    for (Index i = 0; i < childCount; ++i)
        if (groupOf(childSpecs[i].kind) == group)
            members.push_back(rig.top->member(i));
    for (auto _ : state) {
        for (PatcherInterface* m : members)
            m->process(ins, m->getNumInputChannels() == 8 ? 16 : m->getNumInputChannels(), outs,
                m->getNumOutputChannels() == 4 && m->getNumInputChannels() == 8 ? 12 : m->getNumOutputChannels(), block);
        benchmark::DoNotOptimize(outs[0]);
    }
    state.SetLabel(groupNames[group]);
    setRealtime(state, rate, block);
}

void wholePatch(benchmark::State& state) { runWholePatch(state, false); }
void wholePatchOnATimeline(benchmark::State& state) { runWholePatch(state, true); }
void childGroup(benchmark::State& state) { runChildGroup(state, false); }
void childGroupOnATimeline(benchmark::State& state) { runChildGroup(state, true); }

const char* const networkPartNames[] = {"delay banks", "biquad banks"};

// The feedback delay network's own parts in the running patch, each run on
// noise on the patch's block: its two delay banks, or its three biquad banks.
void networkParts(benchmark::State& state)
{
    const int part = static_cast<int>(state.range(0));
    const SampleRate rate = static_cast<SampleRate>(state.range(1));
    const Index block = static_cast<Index>(state.range(2));
    Rig rig(rate, block);
    auto& network = dynamic_cast<FeedbackDelayNetwork&>(*rig.top->member("FDN"));
    std::vector<PatcherInterface*> members;
    if (part == 0)
        members = {&network.tapDelays(), &network.loopDelays()};
    else
        members = {&network.inputBiquads(), &network.tapBiquads(), &network.loopBiquads()};
    std::vector<std::vector<double>> inBuffers(8, noise(block, 5)), outBuffers(8, std::vector<double>(block));
    const double* ins[8];
    double* outs[8];
    for (int k = 0; k < 8; ++k) {
        ins[k] = inBuffers[k].data();
        outs[k] = outBuffers[k].data();
    }
    for (auto _ : state) {
        for (PatcherInterface* m : members)
            m->process(ins, 8, outs, 8, block);
        benchmark::DoNotOptimize(outs[0]);
    }
    state.SetLabel(networkPartNames[part]);
    setRealtime(state, rate, block);
}

// The whole patch per block while a client changes a parameter before every
// block (to a value it already has: no fade, only the engine's bookkeeping,
// the patch's report and the recording of its preset after the block).
void wholePatchWithAChangeEveryBlock(benchmark::State& state)
{
    const SampleRate rate = static_cast<SampleRate>(state.range(0));
    const Index block = static_cast<Index>(state.range(1));
    Rig rig(rate, block);
    auto client = rig.engine.createParameterInterface(ParameterEventInterface::MultiProducer, nullptr);
    const ParameterValue sphere = rig.top->getParameterValue(1);
    for (auto _ : state) {
        client->setParameterValue(1, sphere, 0);
        rig.run();
        benchmark::DoNotOptimize(rig.out1.data());
    }
    setRealtime(state, rate, block);
}

// The whole patch per block while CONTOUR changes back and forth every half
// second (the layout crossfades, the settings move): the mean over all
// blocks, and ("after_change_us") over the blocks of the first 0.2 s after
// each change, which hold the moves.
void wholePatchWhileSettingsChange(benchmark::State& state)
{
    const SampleRate rate = static_cast<SampleRate>(state.range(0));
    const Index block = static_cast<Index>(state.range(1));
    Rig rig(rate, block);
    auto client = rig.engine.createParameterInterface(ParameterEventInterface::MultiProducer, nullptr);
    const Index period = static_cast<Index>(rate * 0.5) / block;
    const Index changing = static_cast<Index>(rate * 0.2) / block;
    Index count = 0;
    double changingTime = 0;
    Index changingBlocks = 0;
    for (auto _ : state) {
        const Index phase = count % period;
        if (phase == 0)
            client->setParameterValue(parameters::contour, (count / period) % 2 == 0 ? 2 : 1, 0);
        ++count;
        const auto start = std::chrono::steady_clock::now();
        rig.run();
        const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
        if (phase < changing) {
            changingTime += took.count();
            ++changingBlocks;
        }
        benchmark::DoNotOptimize(rig.out1.data());
    }
    state.counters["after_change_us"] = changingBlocks > 0 ? changingTime / static_cast<double>(changingBlocks) : 0;
    setRealtime(state, rate, block);
}

// What a block adds when the preset changed: the whole patch's preset
// recorded into the memory taken at preparation (the audio thread's share).
void presetRecording(benchmark::State& state)
{
    Rig rig(48000, 233);
    PresetRecording measure;
    rig.top->getPreset(measure.start(true));
    PresetRecording recording;
    recording.reserve(2 * measure.entriesUsed() + 64, 2 * measure.textBytesUsed() + 1024, 2 * measure.listValuesUsed() + 256);
    for (auto _ : state) {
        rig.top->getPreset(recording.start(false));
        benchmark::DoNotOptimize(recording.entriesUsed());
    }
    state.counters["entries"] = static_cast<double>(recording.entriesUsed());
}

// A host's save: the engine's preset read on the client thread (the recording
// turned into a state store, with a client's newer value written over).
void presetRead(benchmark::State& state)
{
    Rig rig(48000, 233);
    auto client = rig.engine.createParameterInterface(ParameterEventInterface::MultiProducer, nullptr);
    client->setParameterValue(2, 0, 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(rig.engine.getPresetSync());
}

} // namespace

BENCHMARK(wholePatchWithAChangeEveryBlock)->Args({48000, 233})->Args({192000, 932})->Unit(benchmark::kMicrosecond);
BENCHMARK(wholePatchWhileSettingsChange)->Args({48000, 233})->Args({192000, 932})->Unit(benchmark::kMicrosecond);
BENCHMARK(presetRecording)->Unit(benchmark::kMicrosecond);
BENCHMARK(presetRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(wholePatch)
    ->Args({48000, 233})
    ->Args({96000, 466})
    ->Args({192000, 932})
    ->Args({48000, 745})
    ->Args({192000, 2981})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(wholePatchOnATimeline)->Args({48000, 233})->Args({96000, 466})->Args({192000, 932})->Unit(benchmark::kMicrosecond);
BENCHMARK(networkParts)->ArgsProduct({{0, 1}, {48000}, {233}})->ArgsProduct({{0, 1}, {192000}, {932}})->Unit(benchmark::kMicrosecond);
BENCHMARK(childGroup)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7, 8}, {48000}, {233}})
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7, 8}, {96000}, {466}})
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7, 8}, {192000}, {932}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(childGroupOnATimeline)->Args({3, 48000, 233})->Args({3, 96000, 466})->Args({3, 192000, 932})->Unit(benchmark::kMicrosecond);
