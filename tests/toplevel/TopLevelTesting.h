// Test doubles for the top level: children that tag their outputs and
// record what they read, an engine client that records what comes out of the
// engine, and the top level with its block buffers in reach.
#pragma once

#include "BinaryData.h"
#include "../patch/PatchTesting.h"

#include "patch/toplevel/EffectPatch.h"

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace topleveltest {

using namespace DSPR;

// The top level with its buffers and counters in reach of a test.
class OpenTopLevel : public EffectPatch {
public:
    using EffectPatch::EffectPatch;
    using ObjectHost::processedSamples;
    using ObjectHost::sampleOffset;
    using SubpatcherFrame::blockBuffer;
    using SubpatcherFrame::dummyBuffer;
    using SubpatcherFrame::zeroBuffer;
};

// What the tagging children saw, in the order they ran.
struct ChildCall {
    std::string name;
    std::vector<double> firstInputs; // sample 0 of every input
    Index n;
};

// A child with the row's channel counts that writes (member + 1) x 16 + k + 1
// on every sample of its output k and records sample 0 of each input.
class TagChild : public SubpatcherFrame {
public:
    TagChild(const ChildSpec& spec, std::vector<ChildCall>& calls, std::vector<std::string>* destroyed = nullptr)
        : SubpatcherFrame(FrameShape::ports(spec.inputs, spec.outputs)), name_(spec.name), calls_(calls), destroyed_(destroyed)
    {
    }
    ~TagChild() override
    {
        if (destroyed_ != nullptr)
            destroyed_->push_back(name_);
    }
    static double tag(const char* name, Index k) { return static_cast<double>((childIndex(name) + 1) * 16 + k + 1); }

    std::vector<std::pair<SampleRate, Index>> preparations;
    std::vector<std::pair<DataRefIndex, MillisecondTime>> dataViewUpdates;
    void processDataViewUpdate(DataRefIndex index, MillisecondTime time) override
    {
        dataViewUpdates.emplace_back(index, time);
        SubpatcherFrame::processDataViewUpdate(index, time);
    }
    void prepareToProcess(SampleRate rate, Index maxBlockSize, bool force) override
    {
        preparations.emplace_back(rate, maxBlockSize);
        SubpatcherFrame::prepareToProcess(rate, maxBlockSize, force);
    }

protected:
    void processBlock(const BlockIO& io, Index n) override
    {
        ChildCall call{name_, {}, n};
        for (Index k = 0; k < io.numInputs(); ++k)
            call.firstInputs.push_back(n > 0 ? io.in(k)[0] : 0);
        calls_.push_back(std::move(call));
        for (Index k = 0; k < io.numOutputs(); ++k)
            for (Index i = 0; i < n; ++i)
                io.out(k)[i] = tag(name_.c_str(), k);
    }

private:
    std::string name_;
    std::vector<ChildCall>& calls_;
    std::vector<std::string>* destroyed_;
};

// Records, as text lines, what an engine hands its clients.
class RecordingClient : public EventHandler {
public:
    void eventsAvailable() override {}
    void handleParameterEvent(const ParameterEvent& e) override
    {
        lines.push_back("param " + std::to_string(e.index) + " " + fmt(e.value));
    }
    void handleStartupEvent(const StartupEvent& e) override
    {
        lines.push_back(e.type == StartupEvent::Begin ? "startup begin" : "startup end");
    }
    void handleMessageEvent(const MessageEvent& e) override
    {
        std::string line = name(e.tag) + " " + name(e.objectId);
        if (e.type == MessageEvent::Number)
            line += " " + fmt(e.numValue);
        else if (e.type == MessageEvent::List && e.listValue) {
            line += " [";
            for (Index i = 0; i < e.listValue->length(); ++i)
                line += (i ? ", " : "") + fmt((*e.listValue)[i]);
            line += "]";
        }
        lines.push_back(line);
        times.push_back(e.time);
    }
    static std::string fmt(double v)
    {
        char text[64];
        std::snprintf(text, sizeof text, "%.17g", v);
        return text;
    }
    std::string name(MessageTag tag) const
    {
        if (patcher != nullptr) {
            const char* n = patcher->resolveTag(tag);
            if (n != nullptr && *n != '\0')
                return n;
        }
        char text[16];
        std::snprintf(text, sizeof text, "0x%08x", tag);
        return text;
    }
    void drain() { getParameterInterface()->drainEvents(); }

    PatcherInterface* patcher = nullptr;
    std::vector<std::string> lines;
    std::vector<MillisecondTime> times;
};

// Stereo noise, the same every run.
inline std::vector<double> noise(Index n, unsigned seed, double level = 0.5)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> d(-level, level);
    std::vector<double> v(n);
    for (double& x : v)
        x = d(generator);
    return v;
}

} // namespace topleveltest

namespace topleveltest {

// The fake engine, also counting preset touches and parameter bangs.
class CountingEngine : public patchtest::FakeEngine {
public:
    int touches = 0;
    std::vector<std::pair<ParameterIndex, MillisecondTime>> bangs;
    std::vector<std::pair<ParameterIndex, ParameterValue>> notified;
    void presetTouched() override { ++touches; }
    void scheduleParameterBang(ParameterIndex index, MillisecondTime offset) override { bangs.emplace_back(index, offset); }
    void notifyParameterValueChanged(ParameterIndex index, ParameterValue value, bool ignore) override
    {
        FakeEngine::notifyParameterValueChanged(index, value, ignore);
        notified.emplace_back(index, value);
    }
    // Messages as text: "valout toggle_obj-107 1".
    std::vector<std::string> lines(const PatcherInterface& patcher) const
    {
        std::vector<std::string> out;
        for (const Message& m : messages) {
            std::string line = std::string(patcher.resolveTag(m.tag)) + " " + patcher.resolveTag(m.objectId);
            if (m.kind == 'n')
                line += " " + RecordingClient::fmt(m.value);
            if (m.kind == 'l') {
                line += " [";
                for (Index i = 0; i < m.items.size(); ++i)
                    line += (i ? ", " : "") + RecordingClient::fmt(m.items[i]);
                line += "]";
            }
            out.push_back(line);
        }
        return out;
    }
};

// The patch in an engine on its own blocks, as the plug-in runs it, with a
// client that takes what comes out.
struct OnItsBlocks {
    Engine engine;
    RecordingClient client;
    UniquePtr<ParameterEventInterface> interface;
    EffectPatch* top = nullptr;
    const Index block;

    explicit OnItsBlocks(SampleRate rate) : block(EffectPatch::blockSizeFor(rate))
    {
        interface = engine.createParameterInterface(ParameterEventInterface::NotThreadSafe, &client);
        top = new EffectPatch(&BinaryData::getNamedResource);
        client.patcher = top;
        engine.setPatcher(PatcherInterfacePtr(top));
        engine.prepareToProcess(rate, block);
    }
    // Runs the input through in whole blocks; after block `clearAfter` (when
    // not negative) clears the signal state.
    std::vector<std::vector<double>> run(const std::vector<double>& in1, const std::vector<double>& in2, long clearAfter = -1)
    {
        std::vector<std::vector<double>> out(2, std::vector<double>(in1.size(), 0.0));
        for (Index done = 0, k = 0; done + block <= in1.size(); done += block, ++k) {
            const double* ins[] = {in1.data() + done, in2.data() + done};
            double* outs[] = {out[0].data() + done, out[1].data() + done};
            engine.process(ins, 2, outs, 2, block);
            client.drain();
            if ((long)k == clearAfter)
                top->clearSignalState();
        }
        return out;
    }
};

// A top level on the counting engine, initialised (and prepared when asked).
struct Installed {
    CountingEngine engine;
    std::unique_ptr<OpenTopLevel> top;
    explicit Installed(EffectPatch::ChildFactory factory = {}, SampleRate rate = 0, Index block = 0)
    {
        top = factory ? std::make_unique<OpenTopLevel>(factory) : std::make_unique<OpenTopLevel>(&BinaryData::getNamedResource);
        top->setEngineAndPatcher(&engine, nullptr);
        top->initialize();
        if (rate > 0)
            top->prepareToProcess(rate, block);
    }
};

} // namespace topleveltest
