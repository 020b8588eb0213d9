// The cost of the client side: a block served to two clients with parameter
// traffic both ways (64 frames at 48 kHz, real-time budget 1.333 ms;
// "x_realtime" is how many times faster than real time it runs), a client's
// parameter set, and a preset of the patch's shape through the JSON codec.
#include "runtime/DSPR.h"

#include <nlohmann/json.hpp>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace DSPR;

namespace {

constexpr Index frames = 64;
constexpr double rate = 48000;

// Three parameters whose changes it reports back, as the patch does.
class ReportingPatcher : public NullPatcher {
public:
    ParameterIndex getNumParameters() const override { return 3; }
    Index getNumInputChannels() const override { return 2; }
    ParameterValue getParameterValue(ParameterIndex i) override { return i < 3 ? values_[i] : 0; }
    void processParameterEvent(ParameterIndex i, ParameterValue v, MillisecondTime) override
    {
        if (i >= 3)
            return;
        values_[i] = v;
        getEngine()->notifyParameterValueChanged(i, v, false);
    }

private:
    double values_[3] = {};
};

class CountingHandler : public EventHandler {
public:
    void eventsAvailable() override { ++wakes; }
    void handleParameterEvent(const ParameterEvent& e) override { benchmark::DoNotOptimize(e.value); }
    long wakes = 0;
};

void BM_BlockWithTwoClients(benchmark::State& state)
{
    Engine engine;
    engine.setPatcher(PatcherInterfacePtr(new ReportingPatcher()));
    engine.prepareToProcess(rate, frames);
    CountingHandler host, editor;
    auto hostPi = engine.createParameterInterface(ParameterEventInterface::MultiProducer, &host);
    auto editorPi = engine.createParameterInterface(ParameterEventInterface::SingleProducer, &editor);
    std::vector<double> left(frames), right(frames);
    double* buffers[] = {left.data(), right.data()};
    double v = 0;
    for (auto _ : state) {
        v += 1;
        hostPi->setParameterValue(0, v, 0);
        editorPi->setParameterValue(1, v, 0);
        engine.process(buffers, 2, buffers, 2, frames);
        hostPi->drainEvents();
        editorPi->drainEvents();
    }
    state.counters["x_realtime"] = benchmark::Counter(double(state.iterations()) * frames / rate, benchmark::Counter::kIsRate);
}

// One client's parameter set; a block every 64 sets empties the queue.
void BM_ClientSetParameter(benchmark::State& state)
{
    const auto type = static_cast<ParameterEventInterface::Type>(state.range(0));
    Engine engine;
    engine.setPatcher(PatcherInterfacePtr(new ReportingPatcher()));
    engine.prepareToProcess(rate, frames);
    CountingHandler handler;
    auto pi = engine.createParameterInterface(type, &handler);
    std::vector<double> left(frames), right(frames);
    double* buffers[] = {left.data(), right.data()};
    long n = 0;
    for (auto _ : state) {
        pi->setParameterValue(2, double(n), 0);
        if (++n % 64 == 0) {
            engine.process(buffers, 2, buffers, 2, frames);
            pi->drainEvents();
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// A preset of the patch's shape: three parameters and 49 children, some
// with children of their own.
void fillPatchPreset(PatcherState& preset)
{
    preset.getSubState("bypass").add("value", 0.0);
    preset.getSubState("SPHERE").add("value", 1.0);
    preset.getSubState("CONTOUR").add("value", 2.0);
    preset.add("__presetid", "dspr");
    PatcherStateInterface& children = preset.getSubState("__sps");
    for (int i = 0; i < 49; ++i) {
        PatcherStateInterface& child = children.getSubState(("p_obj-" + std::to_string(i)).c_str());
        if (i % 5 == 0)
            child.getSubState("__sps").getSubState("p_obj-29").add("value", 0.5);
    }
}

void BM_PresetJsonRoundTrip(benchmark::State& state)
{
    PatcherState preset;
    fillPatchPreset(preset);
    for (auto _ : state) {
        const std::string text = convertPresetToJSONObj(preset).dump();
        PatcherState back;
        convertJSONObjToPreset(nlohmann::json::parse(text), back);
        benchmark::DoNotOptimize(back.size());
    }
}

void BM_PresetCopy(benchmark::State& state)
{
    PatcherState preset;
    fillPatchPreset(preset);
    for (auto _ : state) {
        PatcherState copy;
        copyPreset(preset, copy);
        benchmark::DoNotOptimize(copy.size());
    }
}

} // namespace

BENCHMARK(BM_BlockWithTwoClients);
BENCHMARK(BM_ClientSetParameter)->Arg(ParameterEventInterface::SingleProducer)->Arg(ParameterEventInterface::MultiProducer);
BENCHMARK(BM_PresetJsonRoundTrip);
BENCHMARK(BM_PresetCopy);
