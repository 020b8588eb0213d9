// Test doubles for the client side: an event handler that records what it is
// told, and a recording patcher that reports its parameter changes back to
// the engine as a generated patcher does.
#pragma once

#include "RecordingPatcher.h"

#include <atomic>
#include <functional>
#include <vector>

namespace testsupport {

using namespace DSPR;

class RecordingHandler : public EventHandler {
public:
    explicit RecordingHandler(EngineCore* engine = nullptr) : engine_(engine) {}

    void eventsAvailable() override
    {
        ++available;
        if (engine_ != nullptr)
            availableAt.push_back(engine_->getCurrentTime());
        if (onAvailable)
            onAvailable();
    }
    void handleParameterEvent(const ParameterEvent& event) override { parameters.push_back(event); }
    void handlePresetEvent(const PresetEvent& event) override { presets.push_back(event.type); }
    void handleStartupEvent(const StartupEvent&) override { ++startups; }
    void handleMessageEvent(const MessageEvent&) override { ++messages; }

    void drain() { getParameterInterface()->drainEvents(); }
    std::vector<ParameterValue> values() const
    {
        std::vector<ParameterValue> out;
        for (const auto& e : parameters)
            out.push_back(e.value);
        return out;
    }

    std::atomic<int> available{0};
    std::vector<MillisecondTime> availableAt;
    std::vector<ParameterEvent> parameters;
    std::vector<std::int32_t> presets;
    int startups = 0;
    int messages = 0;
    std::function<void()> onAvailable;

private:
    EngineCore* engine_;
};

// A recording patcher with `count` parameters whose changes it reports to the
// engine, installed and prepared.
inline RecordingPatcher* installReporting(Engine& engine, Log& log, SampleRate rate = 48000, Index block = 64, ParameterIndex count = 3)
{
    auto* p = new RecordingPatcher(log);
    p->parameters = count;
    p->onParameter
        = [](RecordingPatcher& self, ParameterIndex i, ParameterValue v) { self.engine().notifyParameterValueChanged(i, v, false); };
    engine.setPatcher(own(p));
    engine.prepareToProcess(rate, block);
    return p;
}

// The log without the block lines.
inline Log withoutBlocks(const Log& log)
{
    Log out;
    for (const auto& line : log)
        if (line.find(".process ") == std::string::npos)
            out.push_back(line);
    return out;
}

} // namespace testsupport
