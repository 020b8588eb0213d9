#pragma once

#include "runtime/engine/Engine.h"
#include "runtime/engine/ParameterEvents.h"
#include "runtime/patcher/PatcherInterface.h"
#include "runtime/foundation/Pointers.h"

#include <memory>
#include <vector>

namespace DSPR {

// Per-channel double buffers that a block is converted into or out of.
class AudioBufferConverterData {
public:
    AudioBufferConverterData() = default;
    AudioBufferConverterData(const AudioBufferConverterData&) = delete;
    AudioBufferConverterData& operator=(const AudioBufferConverterData&) = delete;
    ~AudioBufferConverterData();

    // Makes `channels` buffers of `samples` doubles (contents undefined until
    // written); nothing happens when both counts are already held.
    void setup(Index channels, Index samples);
    void release() noexcept;

    Index getChannelCount() const noexcept { return channels_; }
    Index getSampleCount() const noexcept { return samples_; }
    SampleValue* const* getBuffers() noexcept { return table_.data(); }
    SampleValue* getChannel(Index channel) noexcept { return channel < channels_ ? table_[channel] : nullptr; }

private:
    Index channels_ = 0;
    Index samples_ = 0;
    std::vector<SampleValue*> table_;
};

// What the plug-in holds of the runtime: the engine and the plug-in's own
// parameter interface. Descriptions come from the installed patcher through
// the engine; values and changes go through the own interface, so that a
// read never waits for the audio thread and every change becomes a timed
// event.
class CoreObject : public BaseInterface, public ProbingInterface {
public:
    // The engine starts with the placeholder patcher; its own interface is of
    // the multi-producer kind with `handler` receiving the outgoing events.
    explicit CoreObject(EventHandler* handler = nullptr);
    ~CoreObject() override;
    CoreObject(const CoreObject&) = delete;
    CoreObject& operator=(const CoreObject&) = delete;

    ParameterIndex getNumParameters() const override;
    const char* getParameterName(ParameterIndex index) const override;
    const char* getParameterId(ParameterIndex index) const override;
    void getParameterInfo(ParameterIndex index, ParameterInfo* info) const override;
    ParameterValue getParameterValue(ParameterIndex index) override;
    void setParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime time) override;
    void setParameterValueNormalized(ParameterIndex index, ParameterValue normalizedValue, MillisecondTime time) override;
    ParameterValue convertToNormalizedParameterValue(ParameterIndex index, ParameterValue value) const override;
    ParameterValue convertFromNormalizedParameterValue(ParameterIndex index, ParameterValue normalizedValue) const override;
    ParameterValue constrainParameterValue(ParameterIndex index, ParameterValue value) const override;

    Index getNumMidiInputPorts() const override;
    Index getNumMidiOutputPorts() const override;
    Index getNumInputChannels() const override;
    Index getNumOutputChannels() const override;
    Index getProbingChannels(MessageTag outletId) const override;

    // Queues a copy of the event for the engine's next block.
    void scheduleEvent(const EventVariant& event);
    bool prepareToProcess(SampleRate sampleRate, Index maxBlockSize);
    UniquePtr<ParameterEventInterface> createParameterInterface(ParameterEventInterface::Type type, EventHandler* handler);

    Index getNumExternalDataRefs() const noexcept { return engine_->getNumExternalDataRefs(); }
    const char* getExternalDataId(Index index) const noexcept { return engine_->getExternalDataId(index); }

    Engine& getEngine() noexcept { return *engine_; }
    const Engine& getEngine() const noexcept { return *engine_; }
    ParameterEventInterface* getParameterInterface() const noexcept { return parameterInterface_.get(); }
    AudioBufferConverterData& getInputConverter() noexcept { return inputConverter_; }
    AudioBufferConverterData& getOutputConverter() noexcept { return outputConverter_; }

private:
    std::unique_ptr<Engine> engine_;
    UniquePtr<ParameterEventInterface> parameterInterface_;
    AudioBufferConverterData inputConverter_;
    AudioBufferConverterData outputConverter_;
};

// Holds the core object of a host adapter, built with the adapter as handler.
class CoreObjectHolder {
public:
    explicit CoreObjectHolder(EventHandler* handler) : coreObject_(handler) {}
    CoreObject& getCoreObject() noexcept { return coreObject_; }

protected:
    ~CoreObjectHolder() = default;
    CoreObject coreObject_;
};

} // namespace DSPR
