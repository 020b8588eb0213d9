#pragma once

#include "runtime/foundation/Lists.h"
#include "runtime/foundation/Types.h"

#include <cstdint>

namespace DSPR {

class EngineInterface;
class PatcherStateInterface;
class DataRef;
class PatcherInterface;
class EngineLink;

enum ParameterType : std::int32_t {
    ParameterTypeNumber = 0,
    ParameterTypeBang = 1,
    ParameterTypeList = 2,
    ParameterTypeSignal = 3,
};

enum IOType : std::int32_t {
    IOTypeInput = 0,
    IOTypeOutput = 1,
    IOTypeUndefined = 2,
};

enum TransportState : std::int32_t {
    STOPPED = 0,
    RUNNING = 1,
};

using OutletIndex = std::uint64_t;

// What a patcher reports about one parameter.
struct ParameterInfo {
    ParameterType type = ParameterTypeNumber;
    IOType ioType = IOTypeUndefined;
    double min = 0;
    double max = 1;
    double initialValue = 0;
    double exponent = 1;
    std::int32_t steps = 0;
    bool debug = false;
    bool saveable = false;
    bool transmittable = false;
    bool initialized = false;
    // The host adapter creates a host parameter only for visible parameters.
    bool visible = false;
    const char** enumValues = nullptr;
    const char* displayName = "";
    const char* unit = "";
    std::int64_t signalIndex = -1;
};

// Description of one message port; patchers of this system have none.
struct MessageInfo {
    const char* name = "";
    std::int32_t type = 2;
};

extern const MessageInfo NullMessageInfo;

class ParameterInterface {
public:
    virtual ParameterIndex getNumParameters() const = 0;
    virtual const char* getParameterName(ParameterIndex index) const = 0;
    virtual const char* getParameterId(ParameterIndex index) const = 0;
    virtual void getParameterInfo(ParameterIndex index, ParameterInfo* info) const = 0;
    virtual ParameterValue getParameterValue(ParameterIndex index) = 0;
    virtual void setParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime time) = 0;
    // Default: convertToNormalizedParameterValue(index, getParameterValue(index)).
    virtual ParameterValue getParameterNormalized(ParameterIndex index);
    // Default: setParameterValue(index, convertFromNormalizedParameterValue(index, value), time).
    virtual void setParameterValueNormalized(ParameterIndex index, ParameterValue normalizedValue, MillisecondTime time);
    virtual ParameterValue convertToNormalizedParameterValue(ParameterIndex index, ParameterValue value) const = 0;
    virtual ParameterValue convertFromNormalizedParameterValue(ParameterIndex index, ParameterValue normalizedValue) const = 0;
    virtual ParameterValue constrainParameterValue(ParameterIndex index, ParameterValue value) const = 0;

protected:
    virtual ~ParameterInterface();
};

class BaseInterface : public ParameterInterface {
public:
    virtual void initialize() {}
    virtual Index getNumMidiInputPorts() const = 0;
    virtual Index getNumMidiOutputPorts() const = 0;
    virtual Index getNumInputChannels() const = 0;
    virtual Index getNumOutputChannels() const = 0;

protected:
    ~BaseInterface() override;
};

class ProcessInterface : public BaseInterface {
public:
    virtual void prepareToProcess(SampleRate sampleRate, Index maxBlockSize, bool force = false) = 0;
    virtual void process(ConstSignals inputs, Index numInputs, Signals outputs, Index numOutputs, Index n) = 0;
    // Told that the caller asks for each block's output as it hands it out
    // (finishBlock, from the sample the caller hands out first): a patcher may
    // then leave part of a block's work to those calls and write the rest of
    // its output there. Off until told; takes effect from the next block.
    virtual void setOutputOnDemand(bool) {}
    // Writes the latest block's output that process left, up to sample upTo
    // of the block at least, into outputs at the block's own positions (null
    // outputs: the work is done, nothing written). Nothing when process left
    // nothing; the engine finishes a block whole before the next.
    virtual void finishBlock(Signals /*outputs*/, Index /*numOutputs*/, Index /*upTo*/) {}

protected:
    ~ProcessInterface() override;
};

// Receives MIDI and clock events; a clock event names its receiver by this.
class EventTarget {
public:
    virtual void processMidiEvent(MillisecondTime time, int port, const std::uint8_t* data, Index length) = 0;
    virtual void processClockEvent(MillisecondTime time, ClockId index, bool hasValue, ParameterValue value) = 0;

protected:
    virtual ~EventTarget();
};

// How the engine delivers every event to a patcher.
class PatcherEventTarget : public EventTarget {
public:
    virtual void processNormalizedParameterEvent(ParameterIndex index, ParameterValue value, MillisecondTime time) = 0;
    virtual void processParameterEvent(ParameterIndex index, ParameterValue value, MillisecondTime time) = 0;
    virtual void processOutletEvent(EngineLink* sender, OutletIndex index, ParameterValue value, MillisecondTime time) = 0;
    virtual void processOutletAtCurrentTime(EngineLink* sender, OutletIndex index, ParameterValue value) = 0;
    virtual void processDataViewUpdate(DataRefIndex index, MillisecondTime time) = 0;
    virtual void processNumMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, number value) = 0;
    virtual void processListMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, const list& payload) = 0;
    virtual void processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time) = 0;
    virtual void processTempoEvent(MillisecondTime time, double tempo) {}
    virtual void processTransportEvent(MillisecondTime time, TransportState state) {}
    virtual void processBeatTimeEvent(MillisecondTime time, double beatTime) {}
    virtual void processTimeSignatureEvent(MillisecondTime time, std::int32_t numerator, std::int32_t denominator) {}
    virtual void processBBUEvent(MillisecondTime time, double bars, double beats, double units) {}
    virtual void processParameterBangEvent(ParameterIndex index, MillisecondTime time) = 0;

protected:
    ~PatcherEventTarget() override;
};

// The engine a patcher runs in and the patcher that contains it (none for
// the top level). A parent sets both before calling a child's initialize().
class EngineLink {
public:
    virtual EngineInterface* getEngine() const { return engine_; }
    PatcherEventTarget* getPatcherEventTarget() const { return parentTarget_; }
    void setEngineAndPatcher(EngineInterface* engine, PatcherEventTarget* parentTarget)
    {
        engine_ = engine;
        parentTarget_ = parentTarget;
    }

protected:
    virtual ~EngineLink();

private:
    EngineInterface* engine_ = nullptr;
    PatcherEventTarget* parentTarget_ = nullptr;
};

class ProbingInterface {
public:
    virtual Index getProbingChannels(MessageTag outletId) const = 0;

protected:
    virtual ~ProbingInterface();
};

class PatcherInterface : public ProcessInterface, public PatcherEventTarget, public EngineLink, public ProbingInterface {
public:
    ~PatcherInterface() override;

    // Releases the patcher; the only way the engine releases one.
    virtual void destroy() = 0;
    virtual void dump() {}
    virtual void getState(PatcherStateInterface& state) = 0;
    // Default: ignores the state and calls initialize().
    virtual void initialize(PatcherStateInterface& state);
    using BaseInterface::initialize;
    virtual void getPreset(PatcherStateInterface& state) {}
    virtual void setPreset(MillisecondTime time, PatcherStateInterface& state) {}
    virtual Index getNumDataRefs() const = 0;
    virtual DataRef* getDataRef(Index index) = 0;
    virtual Index getNumSignalInParameters() const = 0;
    virtual Index getNumSignalOutParameters() const = 0;
    virtual const char* resolveTag(MessageTag tag) const = 0;
    virtual MessageIndex getNumMessages() const { return 0; }
    virtual const MessageInfo& getMessageInfo(MessageIndex index) const { return NullMessageInfo; }
    virtual Index getMaxBlockSize() const = 0;
    virtual SampleRate getSampleRate() const = 0;
    virtual bool hasFixedVectorSize() const = 0;
    virtual void sendParameter(ParameterIndex index, bool ignoreValue) {}
    // Defaults: ignore the voices and use the single-voice operations.
    virtual ParameterValue getPolyParameterValue(PatcherInterface** voices, ParameterIndex index);
    virtual void setPolyParameterValue(PatcherInterface** voices, ParameterIndex index, ParameterValue value, MillisecondTime time);
};

// The base of every concrete patcher.
class PatcherInterfaceImpl : public PatcherInterface {
public:
    ~PatcherInterfaceImpl() override;
    void destroy() override { delete this; }
};

// The placeholder the engine holds whenever no real patcher is installed: it
// answers every query harmlessly and outputs silence.
class NullPatcher : public PatcherInterfaceImpl {
public:
    NullPatcher();
    ~NullPatcher() override;

    ParameterIndex getNumParameters() const override { return 0; }
    const char* getParameterName(ParameterIndex) const override { return ""; }
    const char* getParameterId(ParameterIndex) const override { return ""; }
    void getParameterInfo(ParameterIndex, ParameterInfo*) const override {}
    ParameterValue getParameterValue(ParameterIndex) override { return 0; }
    void setParameterValue(ParameterIndex, ParameterValue, MillisecondTime) override {}
    ParameterValue convertToNormalizedParameterValue(ParameterIndex, ParameterValue) const override { return 0; }
    ParameterValue convertFromNormalizedParameterValue(ParameterIndex, ParameterValue) const override { return 0; }
    ParameterValue constrainParameterValue(ParameterIndex, ParameterValue value) const override { return value; }

    void initialize() override {}
    Index getNumMidiInputPorts() const override { return 0; }
    Index getNumMidiOutputPorts() const override { return 0; }
    Index getNumInputChannels() const override { return 0; }
    Index getNumOutputChannels() const override { return 2; }

    void prepareToProcess(SampleRate sampleRate, Index maxBlockSize, bool force = false) override;
    void process(ConstSignals inputs, Index numInputs, Signals outputs, Index numOutputs, Index n) override;

    void getState(PatcherStateInterface&) override {}
    Index getNumDataRefs() const override { return 0; }
    DataRef* getDataRef(Index) override { return nullptr; }
    Index getNumSignalInParameters() const override { return 0; }
    Index getNumSignalOutParameters() const override { return 0; }
    const char* resolveTag(MessageTag) const override { return ""; }
    Index getMaxBlockSize() const override { return maxBlockSize_; }
    SampleRate getSampleRate() const override { return sampleRate_; }
    bool hasFixedVectorSize() const override { return false; }

    void processMidiEvent(MillisecondTime, int, const std::uint8_t*, Index) override {}
    void processClockEvent(MillisecondTime, ClockId, bool, ParameterValue) override {}
    void processNormalizedParameterEvent(ParameterIndex, ParameterValue, MillisecondTime) override {}
    void processParameterEvent(ParameterIndex, ParameterValue, MillisecondTime) override {}
    void processOutletEvent(EngineLink*, OutletIndex, ParameterValue, MillisecondTime) override {}
    void processOutletAtCurrentTime(EngineLink*, OutletIndex, ParameterValue) override {}
    void processDataViewUpdate(DataRefIndex, MillisecondTime) override {}
    void processNumMessage(MessageTag, MessageTag, MillisecondTime, number) override {}
    void processListMessage(MessageTag, MessageTag, MillisecondTime, const list&) override {}
    void processBangMessage(MessageTag, MessageTag, MillisecondTime) override {}
    void processParameterBangEvent(ParameterIndex, MillisecondTime) override {}

    Index getProbingChannels(MessageTag) const override { return 0; }

private:
    SampleRate sampleRate_ = 0;
    Index maxBlockSize_ = 0;
};

// A processor outside the patch that has an engine link and receives MIDI
// and clock events without being a patcher (loaded from an external module).
class ExternalBase : public ProcessInterface, public EngineLink, public EventTarget {
public:
    ~ExternalBase() override;
};

} // namespace DSPR
