// Test rigs for the equaliser stages: a stage linked to a recording engine,
// and a small top level that holds a settings sender and the stages.
#pragma once

#include "../patch/PatchTesting.h"

#include "patch/equaliser/EqualiserStages.h"
#include "patch/selectors/SettingsVocabulary.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace eqtest {

using namespace DSPR;
using patchtest::FakeEngine;
using patchtest::makeList;
using patchtest::noise;
using patchtest::Sender;
using patchtest::Stereo;

constexpr double rate = 48000;
constexpr double pi = 3.141592653589793;
// What an encode followed by a decode does to each channel.
constexpr double roundTrip = 2 * 0.707 * 0.707;

inline double dbToGain(double db) { return std::pow(10.0, db * 0.05); }

// |H| of a coefficient set at a frequency.
inline double magnitudeAt(const BiquadCoefficients& k, double hz, SampleRate sampleRate)
{
    const double w = 2 * pi * hz / sampleRate;
    const double nr = k.b0 + k.b1 * std::cos(w) + k.b2 * std::cos(2 * w);
    const double ni = -(k.b1 * std::sin(w) + k.b2 * std::sin(2 * w));
    const double dr = 1 + k.a1 * std::cos(w) + k.a2 * std::cos(2 * w);
    const double di = -(k.a1 * std::sin(w) + k.a2 * std::sin(2 * w));
    return std::sqrt((nr * nr + ni * ni) / (dr * dr + di * di));
}

inline Stereo tone(Index n, double hz, double leftGain, double rightGain)
{
    Stereo s(n);
    for (Index i = 0; i < n; ++i) {
        const double v = std::sin(2 * pi * hz * static_cast<double>(i) / rate);
        s.left[i] = leftGain * v;
        s.right[i] = rightGain * v;
    }
    return s;
}

// Runs a stage block by block over a whole signal.
inline Stereo runBlocks(PatcherInterface& stage, const Stereo& in, Index block)
{
    Stereo out(in.size());
    for (Index at = 0; at < in.size(); at += block) {
        const Index n = std::min<Index>(block, in.size() - at);
        const SampleValue* ins[] = {in.left.data() + at, in.right.data() + at};
        SampleValue* outs[] = {out.left.data() + at, out.right.data() + at};
        stage.process(ins, 2, outs, 2, n);
    }
    return out;
}

inline double peak(const std::vector<double>& v, Index from = 0)
{
    double p = 0;
    for (Index i = from; i < v.size(); ++i)
        p = std::max(p, std::abs(v[i]));
    return p;
}

// A stage of the given kind linked to a recording engine, initialised and
// prepared at 48 kHz with blocks of up to 512 samples.
template <typename Stage = MidSideEqStage>
struct LinkedStage {
    FakeEngine engine;
    std::unique_ptr<Stage> stage;

    template <typename... Args>
    explicit LinkedStage(Args&&... args) : stage(std::make_unique<Stage>(std::forward<Args>(args)...))
    {
        stage->setEngineAndPatcher(&engine, nullptr);
        stage->initialize();
        stage->prepareToProcess(rate, 512, false);
    }
    Stage& operator*() { return *stage; }
    Stage* operator->() { return stage.get(); }
};

// An engine that lets a test look at the patch whenever a list leaves it.
class WatchingEngine : public FakeEngine {
public:
    std::function<void(const Message&)> onList;
    void sendListMessage(MessageTag tag, MessageTag objectId, const list& value, MillisecondTime time) override
    {
        FakeEngine::sendListMessage(tag, objectId, value, time);
        if (onList)
            onList(messages.back());
    }
};

// A small top level: a sender (the selector) and the thirteen stages under
// their patch names, in the top level's member order.
class TopLevel : public SubpatcherFrame {
public:
    TopLevel() : SubpatcherFrame(FrameShape::ports(2, 2)) {}

    Sender* sender = nullptr;
    std::vector<MidSideEqStage*> stages;

    MidSideEqStage& stage(const char* path)
    {
        for (Index i = 0; i < numEqualiserStages; ++i) {
            if (std::string(equaliserStages[i].path) == path)
                return *stages[i];
        }
        throw std::out_of_range(path);
    }

protected:
    void createChildren() override
    {
        sender = makeChild<Sender>("s[9]");
        stages.clear();
        for (const EqualiserStageInstance& instance : equaliserStages)
            stages.push_back(adoptChild(instance.path, makeEqualiserStage(instance)));
    }
};

// The top level's load-time step for a stage: a mirroring stage's boxes take
// the stored lists the settings vocabulary holds for them, each reported.
inline void initializeStageObjects(MidSideEqStage& stage)
{
    if (auto* mirrored = dynamic_cast<MirroredEqStage*>(&stage)) {
        const auto stored = [](const char* path) {
            const StoredList* found = findStoredList(path);
            return found != nullptr ? found->toList() : list{};
        };
        mirrored->setLoadTimeContents(stored(mirrored->firstBox().path()), stored(mirrored->secondBox().path()));
    }
}

// The top level linked to an engine, initialised and prepared.
template <typename Engine = FakeEngine>
struct LinkedTopLevel : patchtest::LinkedParent<TopLevel, Engine> {
    explicit LinkedTopLevel(Index maxBlock = 512)
        : patchtest::LinkedParent<TopLevel, Engine>(rate, maxBlock, patchtest::StartSteps::initialise)
    {
    }
};

} // namespace eqtest
